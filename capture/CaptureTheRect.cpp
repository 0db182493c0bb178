// The overlay itself: freezing the screen as it is made, the modal display with the
// pointer and the keyboard its own, the mouse selection and the outline's ticks.
#include "capture/CaptureTheRect.h"
#include "capture/OutlineTicks.h"
#include "platform/screen/Screen.h"
#include "platform/widgets/ErrorBox.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <utility>

TCaptureRectForm* CaptureRectForm = nullptr;

TCaptureRectForm::TCaptureRectForm(QWidget* parent) : TCaptureRectForm(TMadeAhead{}, parent) {
    Freeze();
}

TCaptureRectForm::TCaptureRectForm(TMadeAhead, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // On X11 the window manager neither maps nor places the overlay: the server shows the
    // frozen picture at once (a third of the time under openbox), and no manager moves,
    // decorates or animates it. The grabs give it the keyboard and the pointer.
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    if (x11)
        setWindowFlag(Qt::X11BypassWindowManagerHint);
    setObjectName(QStringLiteral("CaptureRectForm"));
    setWindowTitle(QStringLiteral("CaptureRectForm"));
    setCursor(Qt::CrossCursor);
    // The surface covers every pixel: nothing to erase, so repaints never flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Modal where the window system grants no grabs. On X11 the grabs keep every other
    // window from the pointer and the keyboard, and the keyboard grab gives the overlay
    // the focus; a modal window would also be activated as it maps, with a round trip
    // that waits for the server's copy of the picture.
    if (!x11)
        setWindowModality(Qt::ApplicationModal);
    setFocusPolicy(Qt::StrongFocus);
    // Ticks come from Timer1, or from the source installed in its place while Timer1 is
    // enabled.
    if (TOutlineTickSource* source = TOutlineTickSource::Installed())
        connect(source, &TOutlineTickSource::Ticked, this, [this] {
            if (Timer1.isActive())
                platform::guarded([this] { Timer1Timer(); });
        });
    else
        connect(&Timer1, &QTimer::timeout, this,
                [this] { platform::guarded([this] { Timer1Timer(); }); });
    create();
    windowHandle()->installEventFilter(this);
    if (x11)
        Park();
}

// Mapped ahead beyond the screen's edge at the place and size it will have: after the
// freeze, showing the overlay is one move of a window the server has already, with
// nothing for the toolkit to set up or ask.
void TCaptureRectForm::Park() {
    CoverTheMonitors();
    // A hidden widget hands its geometry to its window only as it shows: now, so that the
    // show finds the window in place (beyond the edge) and does not move it.
    windowHandle()->setGeometry(geometry());
    platform::guarded([this] { FParkedWindow = platform::screen().parkWindow(*windowHandle()); });
    if (!FParkedWindow)
        return;
    FParked = true;
    show();
}

void TCaptureRectForm::Freeze() {
    platform::guarded([this] { FormCreate(); });
}

TCaptureRectForm::~TCaptureRectForm() {
    platform::guarded([this] { FormDestroy(); });
}

void TCaptureRectForm::FormCreate() {
    // Runs whether or not the freeze works: the overlay always covers the monitors,
    // starts with no selection and with phase 128. After a failed freeze there is nothing
    // to select on: the overlay is never shown (ShowModal) and its outline never marches.
    auto ending = qScopeGuard([this] {
        // Where the server shows the picture, the window paints nothing at all: no
        // backing store, nothing flushed over the picture.
        setAttribute(Qt::WA_PaintOnScreen, FShownByServer);
        FOutlineSteps.clear();
        CoverTheMonitors();
        FAnchorX = 0;
        FAnchorY = 0;
        FCurrentX = 0;
        FCurrentY = 0;
        DashPhase = 128;
        Timer1.setInterval(100);
        // Without a frozen picture the overlay never comes up: there is no outline to march,
        // and a tick meanwhile (while the error box is up, say) would only move the phase
        // every overlay starts from.
        if (FFrozen)
            Timer1.start();
        else if (isVisible())
            hide(); // nor does its window stay mapped, on the screen or beyond its edge
    });

    // The window made ahead comes over the screen as it freezes, above every other window
    // (the picture may be read from under it once the input is asked: ShowModal).
    // Palette step: Qt's X11 platform draws on true-colour visuals only, so the program
    // does not run on a colormap display and there is no palette to give the picture.
    std::unique_ptr<platform::FrozenScreen> picture =
        std::exchange(FParked, false) ? platform::screen().freezeUnder(*FParkedWindow)
                                      : platform::screen().freezeInServer();
    FShownByServer = picture->showIn(*windowHandle());
    FScreenBitmap = std::move(picture);
    FFrozen = true;
}

void TCaptureRectForm::FormDestroy() {
    Timer1.stop();
    FScreenBitmap.reset();
    FSelBitmap = QImage();
    FOutlineSteps.clear();
}

namespace {

// A screen's rectangle in device pixels: Qt keeps its top-left corner in device pixels
// and scales only its size.
QRect DeviceRectOf(const QScreen& screen) {
    const QRect logical = screen.geometry();
    return QRect(logical.topLeft(), (QSizeF(logical.size()) * screen.devicePixelRatio()).toSize());
}

} // namespace

void TCaptureRectForm::CoverTheMonitors() {
    FWindowOrigin = QPoint(0, 0);
    FScale = 0;
    try {
        FMonitors = platform::screen().monitorRects();
    } catch (const std::exception&) {
        FMonitors.clear(); // the window's own rectangle stands in (MonitorAt)
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        CoverEachMonitor(primary);
        return;
    }
    // One window over the root as far as the monitors reach, from its origin: the root's
    // pixels are the picture's.
    QRect device;
    for (const QScreen* s : QGuiApplication::screens())
        device |= DeviceRectOf(*s);
    device = QRect(0, 0, device.right() + 1, device.bottom() + 1);
    // Qt gives a window the screen under its logical centre and scales its geometry
    // around that screen's top-left corner: the screen that keeps the window's centre
    // under the conversion is the one that places it on exactly these device pixels.
    for (QScreen* s : QGuiApplication::screens()) {
        const qreal ratio = s->devicePixelRatio();
        const QPoint origin = s->geometry().topLeft();
        const QPointF topLeft = QPointF(origin) + QPointF(device.topLeft() - origin) / ratio;
        const QRect logical(topLeft.toPoint(), (QSizeF(device.size()) / ratio).toSize());
        if (s->geometry().contains(logical.center())) {
            // Set once when the window was mapped ahead (Park): set again, Qt would move it.
            if (screen() != s)
                setScreen(s);
            if (geometry() != logical)
                setGeometry(logical);
            return;
        }
    }
    setGeometry(primary->geometry());
}

// The window system puts each full-screen window on a monitor of its own: the form on
// the primary monitor, a window of its own on every other one. The toolkit's screens
// and the back end's monitors are the same layout, one in logical pixels and the other
// in picture pixels, so they pair up in the order of their places.
void TCaptureRectForm::CoverEachMonitor(QScreen* primary) {
    setGeometry(primary->geometry());
    // The toolkit's device pixel ratio is the output's scale rounded up: the primary
    // monitor's own size gives the picture pixels per logical pixel.
    if (!FMonitors.empty()) {
        FWindowOrigin = FMonitors.front().topLeft();
        if (primary->geometry().width() > 0)
            FScale = qreal(FMonitors.front().width()) / primary->geometry().width();
    }
    // Transparent where a layer beneath shows the picture (ShowPictureBeneath).
    auto translucentIfFractional = [](QWidget& window, qreal scale) {
        if (Fractional(scale))
            window.setAttribute(Qt::WA_TranslucentBackground);
    };
    auto primaryDone = qScopeGuard([&] { translucentIfFractional(*this, Scale()); });
    QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<QRect> monitors = FMonitors;
    if (screens.size() != qsizetype(monitors.size()) || screens.size() < 2)
        return; // the primary monitor alone
    auto before = [](QPoint a, QPoint b) {
        return a.y() < b.y() || (a.y() == b.y() && a.x() < b.x());
    };
    std::sort(screens.begin(), screens.end(), [&](const QScreen* a, const QScreen* b) {
        return before(a->geometry().topLeft(), b->geometry().topLeft());
    });
    std::sort(monitors.begin(), monitors.end(),
              [&](const QRect& a, const QRect& b) { return before(a.topLeft(), b.topLeft()); });
    for (qsizetype i = 0; i < screens.size(); ++i) {
        QScreen* s = screens[i];
        const QRect& m = monitors[std::size_t(i)];
        const qreal scale =
            s->geometry().width() > 0 ? qreal(m.width()) / s->geometry().width() : 1;
        if (s == primary) {
            FWindowOrigin = m.topLeft();
            FScale = scale;
        } else {
            FMonitorWindows.push_back(new TCaptureRectMonitor(*this, s, m));
            translucentIfFractional(*FMonitorWindows.back(), scale);
        }
    }
    for (const TCaptureRectMonitor* w : FMonitorWindows)
        FScalesDiffer = FScalesDiffer || !qFuzzyCompare(w->Scale(), FScale);
}

std::vector<TCaptureRectMonitor*> TCaptureRectForm::MonitorWindows() const {
    return FMonitorWindows;
}

qreal TCaptureRectForm::Scale() const {
    return FScale > 0 ? FScale : devicePixelRatioF();
}

QRect TCaptureRectForm::MonitorAt(QPoint point) const {
    const QRect window(FWindowOrigin, (QSizeF(size()) * Scale()).toSize());
    const QRect* nearest = nullptr;
    int distance = 0;
    for (const QRect& m : FMonitors) {
        if (m.contains(point))
            return m;
        const int dx = std::max({m.left() - point.x(), point.x() - m.right(), 0});
        const int dy = std::max({m.top() - point.y(), point.y() - m.bottom(), 0});
        if (!nearest || dx + dy < distance) {
            nearest = &m;
            distance = dx + dy;
        }
    }
    return nearest ? *nearest : window;
}

QImage TCaptureRectForm::ScreenBitmap() const {
    if (!FScreenBitmap)
        return QImage();
    return FScreenBitmap->readBack(QRect(QPoint(0, 0), FScreenBitmap->size()));
}

QRect TCaptureRectForm::FrozenRect() const {
    return QRect(QPoint(0, 0), FScreenBitmap ? FScreenBitmap->size() : QSize());
}

int TCaptureRectForm::ShowModal() {
    FModalResult = mrNone;
    if (!FFrozen) {
        // The freeze failed and its error has been shown: the capture ends here.
        FModalResult = mrCancel;
        return FModalResult;
    }
    FShowSize = true;
    auto noSize = qScopeGuard([this] {
        FShowSize = false;
        if (FSizeLabel)
            FSizeLabel->hide();
    });
    auto monitorsGone = qScopeGuard([this] {
        for (TCaptureRectMonitor* w : FMonitorWindows)
            w->hide();
    });
    auto layersGone = qScopeGuard([this] { RemovePictureBeneath(); });
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        // A Wayland window cannot place itself; full screen on its output is the one way
        // to cover it: the form on the primary output, a window on each other one.
        for (TCaptureRectMonitor* w : FMonitorWindows)
            w->ShowOnItsMonitor();
        if (QScreen* primary = QGuiApplication::primaryScreen())
            windowHandle()->setScreen(primary);
        showFullScreen();
        ShowPictureBeneath();
    } else {
        show();
    }
    raise();
    // On X11 the keyboard grab (TakeInput) gives the overlay the keyboard's focus.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        activateWindow();
    if (FModalResult == mrNone) {
        QEventLoop loop;
        FModalLoop = &loop;
        auto leave = qScopeGuard([this] {
            FModalLoop = nullptr;
            ReleaseInput();
        });
        TakeInput();
        // Now that the grabs are answered: the server's copy of the picture would have
        // held them up.
        if (FShownByServer && FScreenBitmap)
            platform::guarded([this] { FScreenBitmap->windowShown(); });
        loop.exec(QEventLoop::DialogExec);
    }
    RemovePictureBeneath(); // before the windows it lies under
    hide();
    if (FModalResult == mrNone)
        FModalResult = mrCancel;
    return FModalResult;
}

void TCaptureRectForm::setVisible(bool visible) {
    const bool wasVisible = isVisible();
    QWidget::setVisible(visible);
    if (!visible) {
        if (std::exchange(FParked, false)) // hidden unseen: shown again as any window is
            platform::guarded([this] { FParkedWindow->release(); });
        return;
    }
    if (FParked) {
        if (!wasVisible)
            return; // just mapped beyond the screen's edge (Park)
        FParked = false;
        platform::guarded([this] { FParkedWindow->unpark(); });
    } else if (wasVisible) {
        return; // came over the screen at the freeze: shown once the input is asked
    }
    if (FShownByServer && FScreenBitmap)
        platform::guarded([this] { FScreenBitmap->windowShown(); });
}

// The pointer and the keyboard go to the overlay alone while it is up: a click where it
// does not reach (another monitor) must not take the focus away, or Escape would no
// longer end it. The server grants a grab only once the window is on the screen (at
// once without a window manager, else when it has mapped the window), and not while
// another program holds one: until then it is asked again, and when the window shows.
void TCaptureRectForm::TakeInput() {
    QWindow* window = windowHandle();
    // (A Wayland compositor grants no grabs; the full-screen overlay has the focus there.)
    if (!FModalLoop || FInputTaken || !window ||
        QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // Both asked before either answer is awaited.
    const std::function<bool()> keyboardGrabbed = platform::screen().beginGrabKeyboard(*window);
    const bool pointer = window->setMouseGrabEnabled(true);
    const bool keyboard = keyboardGrabbed();
    FInputTaken = keyboard && pointer;
    if (!FInputTaken && !FInputAskedAgain) {
        FInputAskedAgain = true;
        QTimer::singleShot(20, this, [this] {
            FInputAskedAgain = false;
            TakeInput();
        });
    }
}

void TCaptureRectForm::ReleaseInput() {
    if (!FInputTaken)
        return;
    FInputTaken = false;
    if (QWindow* window = windowHandle()) {
        window->setKeyboardGrabEnabled(false);
        window->setMouseGrabEnabled(false);
    }
}

void TCaptureRectForm::setModalResult(int value) {
    FModalResult = value;
    if (value != mrNone && FModalLoop)
        FModalLoop->quit();
}

void TCaptureRectForm::closeEvent(QCloseEvent* event) {
    // The window system's close ends the overlay without a selection.
    platform::guarded([this] {
        if (FModalLoop && FModalResult == mrNone)
            setModalResult(mrCancel);
    });
    event->accept();
}

bool TCaptureRectForm::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Expose:
        // Also shown where the window was shown without the widget (windowShown does
        // nothing a second time); and now the server grants the grabs.
        if (watched == static_cast<QObject*>(windowHandle()) && windowHandle()->isExposed()) {
            if (FShownByServer && FScreenBitmap)
                platform::guarded([this] { FScreenBitmap->windowShown(); });
            TakeInput();
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        if (watched == static_cast<QObject*>(windowHandle())) {
            FWindowPoint = static_cast<QMouseEvent*>(event)->position();
            FWindowPointValid = true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QPoint TCaptureRectForm::DevicePoint(const QMouseEvent* event) const {
    // Input from the window system passed the window first, unrounded. Events made up
    // inside the program are taken as sent, and so is anything the window did not see.
    QPointF logical = event->position();
    if (event->spontaneous() && FWindowPointValid && std::abs(FWindowPoint.x() - logical.x()) < 1 &&
        std::abs(FWindowPoint.y() - logical.y()) < 1)
        logical = FWindowPoint;
    const qreal ratio = Scale();
    return FWindowOrigin +
           QPoint(int(std::floor(logical.x() * ratio)), int(std::floor(logical.y() * ratio)));
}

void TCaptureRectForm::PointerEvent(QEvent::Type type, Qt::MouseButton button,
                                    Qt::MouseButtons buttons, QPoint point) {
    if (type == QEvent::MouseButtonPress) {
        FormMouseDown(button, point.x(), point.y());
        return;
    }
    // Where the monitors' scales differ, the picture holds no rectangle across them that
    // matches what the user saw: the drag stops at its monitor's edge (the far corner of
    // a selection lies just outside its last pixel).
    if (FScalesDiffer && FSelecting && !FDragMonitor.isEmpty())
        point = QPoint(std::clamp(point.x(), FDragMonitor.left(), FDragMonitor.right() + 1),
                       std::clamp(point.y(), FDragMonitor.top(), FDragMonitor.bottom() + 1));
    if (type == QEvent::MouseMove) {
        FormMouseMove(buttons, point.x(), point.y());
        if (buttons & Qt::LeftButton)
            ShowSelectionSize();
    } else {
        FormMouseUp(button, point.x(), point.y());
    }
}

// Only the left button starts, moves and ends a selection, and only on the frozen
// picture: a press beside it (on a monitor the overlay does not cover) starts nothing.
void TCaptureRectForm::FormMouseDown(Qt::MouseButton Button, int X, int Y) {
    if (Button != Qt::LeftButton || !FrozenRect().contains(X, Y))
        return;
    EraseOutline();
    FAnchorX = X;
    FAnchorY = Y;
    FCurrentX = X;
    FCurrentY = Y;
    FSelecting = true;
    FDragMonitor = MonitorAt({X, Y});
}

void TCaptureRectForm::FormMouseMove(Qt::MouseButtons Shift, int X, int Y) {
    if (!FSelecting || !(Shift & Qt::LeftButton))
        return;
    EraseOutline();
    FCurrentX = X;
    FCurrentY = Y;
    DrawOutline();
}

void TCaptureRectForm::FormMouseUp(Qt::MouseButton Button, int, int) {
    if (Button != Qt::LeftButton || !FSelecting)
        return;
    // The rectangle the outline showed, whichever way the drag went, and no more of it
    // than the frozen picture holds.
    const QRect shown =
        OrderedRect({FAnchorX, FAnchorY, FCurrentX, FCurrentY}).toQRect() & FrozenRect();
    FSelRect = shown.isEmpty()
                   ? TRect{}
                   : TRect{shown.left(), shown.top(), shown.right() + 1, shown.bottom() + 1};
    if (shown.isEmpty()) {
        // No pixels selected: the overlay ends as Escape ends it.
        FSelecting = false;
        EraseOutline();
        setModalResult(mrCancel);
        return;
    }
    EraseOutline();
    // From the frozen picture: what the user saw and selected on. The live screen could
    // meanwhile hold a window that popped up over the overlay.
    FSelBitmap = FScreenBitmap->readBack(shown);
    FSelecting = false;
    setModalResult(mrOk);
}

void TCaptureRectForm::Timer1Timer() {
    DashPhase = std::uint8_t(DashPhase >> 2);
    if (DashPhase == 0)
        DashPhase = 128;
    DrawOutline();
}

void TCaptureRectForm::paintEvent(QPaintEvent* event) {
    platform::guarded([this, event] { FormPaint(event->region()); });
}

void TCaptureRectForm::mousePressEvent(QMouseEvent* event) {
    const QPoint p = DevicePoint(event);
    platform::guarded([this, event, p] {
        PointerEvent(QEvent::MouseButtonPress, event->button(), event->buttons(), p);
    });
}

void TCaptureRectForm::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = DevicePoint(event);
    platform::guarded([this, event, p] {
        PointerEvent(QEvent::MouseMove, event->button(), event->buttons(), p);
    });
}

void TCaptureRectForm::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = DevicePoint(event);
    platform::guarded([this, event, p] {
        PointerEvent(QEvent::MouseButtonRelease, event->button(), event->buttons(), p);
    });
}
