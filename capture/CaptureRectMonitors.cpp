// The overlay's window on each monitor besides the primary one, where the window system
// places full-screen windows one per monitor: it shows its part of the frozen picture
// and hands the mouse and the keyboard to the form, which does the selecting.
#include "capture/CaptureTheRect.h"
#include "platform/widgets/ErrorBox.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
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
    setScreen(screen);
    setGeometry(screen->geometry());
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

void TCaptureRectMonitor::mousePressEvent(QMouseEvent* event) {
    const QPoint p = PicturePoint(event);
    platform::guarded([this, event, p] {
        FForm.PointerEvent(QEvent::MouseButtonPress, event->button(), event->buttons(), p);
    });
}

void TCaptureRectMonitor::mouseMoveEvent(QMouseEvent* event) {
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
