// The overlay's window on each monitor besides the primary one, where the window system
// places full-screen windows one per monitor: it shows its part of the frozen picture
// and hands the mouse and the keyboard to the form, which does the selecting.
//
// A Wayland compositor places such a window when it gets round to it (sway: once the
// window has answered the full-screen size, or after a timeout), and until then gives it
// pointer positions as if it stood where it was before, at the layout's origin. A press
// there would select a rectangle shifted by the monitor's place. So the window takes a
// press only once it stands on its monitor, and only at a position given since.
#include "capture/CaptureTheRect.h"
#include "platform/widgets/ErrorBox.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWindow>
#include <cmath>

TCaptureRectMonitor::TCaptureRectMonitor(TCaptureRectForm& form, QScreen* screen,
                                         const QRect& monitor)
    : QWidget(&form, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), FForm(form),
      FScreen(screen), FMonitor(monitor) {
    setObjectName(QStringLiteral("CaptureRectMonitor"));
    setWindowTitle(QStringLiteral("CaptureRectForm"));
    setCursor(Qt::CrossCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    // Every move, with a button or without, tells whether the pointer's position is one
    // the window got where it stands.
    setMouseTracking(true);
    setScreen(screen);
    setGeometry(screen->geometry());
}

// The toolkit learns where the compositor has put a window (wl_surface.enter) but passes
// it on only as a change of the window's screen. So, once the full-screen request has
// named the monitor's output, the window is said to be on another screen: it comes back
// to its own when the compositor puts it there.
void TCaptureRectMonitor::ShowOnItsMonitor() {
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    // A window shown before has had its screen reported already: a new one hears it anew.
    if (wayland && windowHandle())
        destroy();
    FPositionFresh = false;
    setScreen(FScreen);
    showFullScreen();
    if (!wayland)
        return;
    for (QScreen* s : QGuiApplication::screens())
        if (s != FScreen) {
            windowHandle()->setScreen(s);
            break;
        }
}

bool TCaptureRectMonitor::Placed() const {
    const QWindow* window = windowHandle();
    return window && window->screen() == FScreen && size() == FScreen->geometry().size();
}

qreal TCaptureRectMonitor::Scale() const {
    const int width = FScreen->geometry().width();
    return width > 0 ? qreal(FMonitor.width()) / width : 1.0;
}

QPoint TCaptureRectMonitor::PicturePoint(const QMouseEvent* event) const {
    const qreal scale = Scale();
    const QPointF at = event->position();
    return FMonitor.topLeft() +
           QPoint(int(std::floor(at.x() * scale)), int(std::floor(at.y() * scale)));
}

void TCaptureRectMonitor::paintEvent(QPaintEvent* event) {
    platform::guarded([this, event] {
        if (FPictureBeneath) {
            TCaptureRectForm::PaintTransparent(*this, event->region());
            return;
        }
        const QImage* content = FForm.FScreenBitmap ? FForm.FScreenBitmap->content() : nullptr;
        FForm.FPaintedArea += TCaptureRectForm::PaintPicture(*this, content, event->region(),
                                                             FMonitor.topLeft(), Scale());
    });
}

void TCaptureRectMonitor::enterEvent(QEnterEvent* event) {
    FPositionFresh = Placed();
    QWidget::enterEvent(event);
}

// A press comes at the pointer's last position: one given before the window stood on its
// monitor lies elsewhere, and the press starts nothing. (Events made up inside the
// program carry their own position.)
void TCaptureRectMonitor::mousePressEvent(QMouseEvent* event) {
    if (event->spontaneous() && !(FPositionFresh && Placed()))
        return;
    const QPoint p = PicturePoint(event);
    platform::guarded([this, event, p] {
        FForm.PointerEvent(QEvent::MouseButtonPress, event->button(), event->buttons(), p);
    });
}

void TCaptureRectMonitor::mouseMoveEvent(QMouseEvent* event) {
    FPositionFresh = Placed();
    if (event->buttons() == Qt::NoButton)
        return; // the form follows drags only
    const QPoint p = PicturePoint(event);
    platform::guarded([this, event, p] {
        FForm.PointerEvent(QEvent::MouseMove, event->button(), event->buttons(), p);
    });
}

void TCaptureRectMonitor::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = PicturePoint(event);
    platform::guarded([this, event, p] {
        FForm.PointerEvent(QEvent::MouseButtonRelease, event->button(), event->buttons(), p);
    });
}

// The keyboard's focus may lie on any monitor's window: the form's keys work from each.
void TCaptureRectMonitor::keyPressEvent(QKeyEvent* event) {
    QKeyEvent forwarded(event->type(), event->key(), event->modifiers(), event->text(),
                        event->isAutoRepeat(), ushort(event->count()));
    QCoreApplication::sendEvent(&FForm, &forwarded);
    event->setAccepted(forwarded.isAccepted());
}

// Closed by the window system, it ends the overlay as the form's close does.
void TCaptureRectMonitor::closeEvent(QCloseEvent* event) {
    event->ignore();
    FForm.close();
}
