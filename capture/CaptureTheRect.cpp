#include "capture/CaptureTheRect.h"
#include "capture/OutlineTicks.h"

#include "platform/core/Exceptions.h"
#include "platform/screen/Screen.h"
#include "platform/widgets/ErrorBox.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

TCaptureRectForm* CaptureRectForm = nullptr;
std::uint8_t DashPhase = 128;
std::uint8_t DashMask = 0;

namespace {

constexpr QRgb DashRed = 0xffff0000;
constexpr QRgb DashWhite = 0xffffffff;

// A canvas over a picture: pixels off it are left out.
class TImageCanvas final : public TCanvas {
public:
    explicit TImageCanvas(QImage& image) : FImage(image) {}
    void SetPixel(int X, int Y, QRgb Colour) override {
        if (X < 0 || Y < 0 || X >= FImage.width() || Y >= FImage.height())
            return;
        reinterpret_cast<QRgb*>(FImage.scanLine(Y))[X] = Colour;
    }

private:
    QImage& FImage;
};

// A canvas that collects one outline's pixels, to be set on the window in two requests,
// one per colour.
class TOutlinePixels final : public TCanvas {
public:
    void SetPixel(int X, int Y, QRgb Colour) override { FPixels.push_back({QPoint(X, Y), Colour}); }

    // Sets the pixels on `frozen`; returns how many lie on it.
    qint64 DrawOn(platform::FrozenScreen& frozen) {
        // Only an outline without width or height visits a pixel twice; the last colour
        // set stays, as on a canvas.
        QHash<quint64, qsizetype> last;
        const bool revisits = HasRevisits();
        if (revisits)
            for (qsizetype i = 0; i < qsizetype(FPixels.size()); ++i)
                last.insert(Key(FPixels[std::size_t(i)].first), i);
        std::vector<QPoint> red, white;
        const QRect bounds(QPoint(0, 0), frozen.size());
        qint64 shown = 0;
        for (qsizetype i = 0; i < qsizetype(FPixels.size()); ++i) {
            const auto& [point, colour] = FPixels[std::size_t(i)];
            if (revisits && last.value(Key(point)) != i)
                continue;
            (colour == DashRed ? red : white).push_back(point);
            if (bounds.contains(point))
                ++shown;
        }
        frozen.drawPixels(red, DashRed);
        frozen.drawPixels(white, DashWhite);
        return shown;
    }

private:
    static quint64 Key(QPoint p) { return (quint64(quint32(p.x())) << 32) | quint32(p.y()); }
    bool HasRevisits() const {
        if (FPixels.size() < 2)
            return false;
        const QPoint first = FPixels.front().first;
        const bool sameX = std::all_of(FPixels.begin(), FPixels.end(),
                                       [&](const auto& p) { return p.first.x() == first.x(); });
        const bool sameY = std::all_of(FPixels.begin(), FPixels.end(),
                                       [&](const auto& p) { return p.first.y() == first.y(); });
        return sameX || sameY;
    }

    std::vector<std::pair<QPoint, QRgb>> FPixels;
};

qint64 AreaOf(const QRegion& region, const QRect& bounds) {
    qint64 area = 0;
    for (const QRect& r : region) {
        const QRect on = r & bounds;
        area += qint64(on.width()) * on.height();
    }
    return area;
}

// The four runs of an outline, each leaving out its end point.
void DrawOutlineRuns(int AnchorX, int AnchorY, int X, int Y, TCanvas* Canvas) {
    LineDDA(AnchorX, AnchorY, X, AnchorY, DashPixelProc, Canvas);
    LineDDA(X, AnchorY, X, Y, DashPixelProc, Canvas);
    LineDDA(X, Y, AnchorX, Y, DashPixelProc, Canvas);
    LineDDA(AnchorX, Y, AnchorX, AnchorY, DashPixelProc, Canvas);
}

} // namespace

void LineDDA(int X1, int Y1, int X2, int Y2, TLineDDAProc Proc, void* Data) {
    int dx = X2 - X1;
    int dy = Y2 - Y1;
    const int stepX = dx < 0 ? -1 : 1;
    const int stepY = dy < 0 ? -1 : 1;
    dx = std::abs(dx);
    dy = std::abs(dy);
    int x = X1;
    int y = Y1;
    // Bresenham along the major axis; the minor axis steps only while the error is
    // positive, so a tie stays on the row (column) it started on.
    if (dx > dy) {
        int err = 2 * dy - dx;
        for (int i = 0; i < dx; ++i) {
            Proc(x, y, Data);
            if (err > 0) {
                y += stepY;
                err += 2 * dy - 2 * dx;
            } else {
                err += 2 * dy;
            }
            x += stepX;
        }
    } else {
        int err = 2 * dx - dy;
        for (int i = 0; i < dy; ++i) {
            Proc(x, y, Data);
            if (err > 0) {
                x += stepX;
                err += 2 * dx - 2 * dy;
            } else {
                err += 2 * dx;
            }
            y += stepY;
        }
    }
}

void DashPixelProc(int X, int Y, void* Data) {
    DashMask = std::uint8_t(DashMask << 1);
    if (DashMask == 0)
        DashMask = 1;
    // The mask runs on over pixels off the surface, as it would over a clipped canvas.
    static_cast<TCanvas*>(Data)->SetPixel(X, Y, (DashMask & 0xE0) ? DashRed : DashWhite);
}

TRect OrderedRect(const TRect& Source) {
    TRect r = Source;
    if (Source.Right < Source.Left) {
        r.Left = Source.Right;
        r.Right = Source.Left;
    }
    if (Source.Bottom < Source.Top) {
        r.Top = Source.Bottom;
        r.Bottom = Source.Top;
    }
    return r;
}

void InflateRect(TRect& Rect, int dx, int dy) {
    Rect.Left -= dx;
    Rect.Top -= dy;
    Rect.Right += dx;
    Rect.Bottom += dy;
}

QRegion EraseBand(const TRect& Ordered) {
    TRect r = Ordered;
    InflateRect(r, 1, 1);
    QRegion band(r.toQRect());
    InflateRect(r, -2, -2);
    if (r.Left < r.Right && r.Top < r.Bottom)
        band -= QRegion(r.toQRect());
    return band;
}

TCaptureRectForm::TCaptureRectForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("CaptureRectForm"));
    setWindowTitle(QStringLiteral("CaptureRectForm"));
    setCursor(Qt::CrossCursor);
    // The surface covers every pixel: nothing to erase, so repaints never flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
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
    platform::guarded([this] { FormCreate(); });
    create(); // done by FormCreate unless it failed before
    windowHandle()->installEventFilter(this);
}

TCaptureRectForm::~TCaptureRectForm() {
    platform::guarded([this] { FormDestroy(); });
}

void TCaptureRectForm::FormCreate() {
    // Runs whether or not the freeze works: the overlay always covers the primary screen,
    // starts with no selection and with phase 128. After a failed freeze there is nothing
    // to select on: the overlay is never shown (ShowModal) and its outline never marches.
    auto ending = qScopeGuard([this] {
        // Where the server shows the picture, the window paints nothing at all: no
        // backing store, nothing flushed over the picture.
        setAttribute(Qt::WA_PaintOnScreen, FShownByServer);
        FOutlineSteps.clear();
        if (QScreen* primary = QGuiApplication::primaryScreen())
            setGeometry(primary->geometry());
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
    });

    // Palette step: Qt's X11 platform draws on true-colour visuals only, so the program
    // does not run on a colormap display and there is no palette to give the picture.
    std::unique_ptr<platform::FrozenScreen> picture = platform::screen().freezeInServer();
    // The window comes to be while the server copies the screen.
    create();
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

QImage TCaptureRectForm::ScreenBitmap() const {
    if (!FScreenBitmap)
        return QImage();
    return FScreenBitmap->readBack(QRect(QPoint(0, 0), FScreenBitmap->size()));
}

QImage TCaptureRectForm::Surface() const {
    const QImage frozen = ScreenBitmap();
    QImage surface = frozen.copy();
    TImageCanvas canvas(surface);
    const std::uint8_t mask = DashMask;
    for (const TOutlineStep& step : FOutlineSteps) {
        if (step.Erase) {
            const QRect bounds = surface.rect();
            for (const QRect& rect : step.Band) {
                const QRect r = rect & bounds;
                for (int y = r.top(); y <= r.bottom(); ++y)
                    std::memcpy(surface.scanLine(y) + r.left() * 4,
                                frozen.constScanLine(y) + r.left() * 4, std::size_t(r.width()) * 4);
            }
        } else {
            DashMask = step.Phase;
            DrawOutlineRuns(step.AnchorX, step.AnchorY, step.X, step.Y, &canvas);
        }
    }
    DashMask = mask;
    return surface;
}

QRect TCaptureRectForm::FrozenRect() const {
    return QRect(QPoint(0, 0), FScreenBitmap ? FScreenBitmap->size() : QSize());
}

QPaintEngine* TCaptureRectForm::paintEngine() const {
    return FShownByServer ? nullptr : QWidget::paintEngine();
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
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        // A Wayland window cannot place itself; full screen on the primary output is
        // the one way to cover it.
        if (QScreen* primary = QGuiApplication::primaryScreen())
            windowHandle()->setScreen(primary);
        showFullScreen();
    } else {
        show();
    }
    raise();
    activateWindow();
    if (FModalResult == mrNone) {
        QEventLoop loop;
        FModalLoop = &loop;
        auto leave = qScopeGuard([this] {
            FModalLoop = nullptr;
            ReleaseInput();
        });
        TakeInput();
        loop.exec(QEventLoop::DialogExec);
    }
    hide();
    if (FModalResult == mrNone)
        FModalResult = mrCancel;
    return FModalResult;
}

// The pointer and the keyboard go to the overlay alone while it is up: a click where it
// does not reach (another monitor) must not take the focus away, or Escape would no
// longer end it. The server grants a grab only once the window is on the screen, and
// not while another program holds one: until then it is asked again.
void TCaptureRectForm::TakeInput() {
    QWindow* window = windowHandle();
    // (A Wayland compositor grants no grabs; the full-screen overlay has the focus there.)
    if (!FModalLoop || FInputTaken || !window ||
        QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    if (window->isExposed()) {
        const bool keyboard = window->setKeyboardGrabEnabled(true);
        const bool pointer = window->setMouseGrabEnabled(true);
        FInputTaken = keyboard && pointer;
    }
    if (!FInputTaken)
        QTimer::singleShot(20, this, [this] { TakeInput(); });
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

bool TCaptureRectForm::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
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
    const qreal ratio = devicePixelRatioF();
    return QPoint(int(std::floor(logical.x() * ratio)), int(std::floor(logical.y() * ratio)));
}

void TCaptureRectForm::RepaintNow(const QRegion& deviceArea) {
    const qreal ratio = devicePixelRatioF();
    // One rectangle at a time: Qt repaints and flushes a region of thin bands far
    // apart (an outline, say) several times slower than the bands one by one.
    for (const QRect& r : deviceArea) {
        // The logical pixels that cover the device pixels.
        const int left = int(std::floor(r.left() / ratio));
        const int top = int(std::floor(r.top() / ratio));
        const int right = int(std::ceil((r.right() + 1) / ratio));
        const int bottom = int(std::ceil((r.bottom() + 1) / ratio));
        repaint(QRect(left, top, right - left, bottom - top));
    }
}

void TCaptureRectForm::FormPaint(const QRegion& logicalArea) {
    const qreal ratio = devicePixelRatioF();
    if (FShownByServer) {
        // The server has just shown this part from the frozen picture.
        for (const QRect& r : logicalArea)
            FPaintedArea += qint64(r.width() * ratio) * qint64(r.height() * ratio);
        return;
    }
    const QImage* content = FScreenBitmap ? FScreenBitmap->content() : nullptr;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : logicalArea) {
        const QRectF source(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio);
        if (!content || content->isNull())
            painter.fillRect(r, Qt::black);
        else if (ratio == 1.0)
            painter.drawImage(r.topLeft(), *content, r); // a plain copy, no scaling path
        else
            painter.drawImage(QRectF(r), *content, source);
        FPaintedArea += qint64(source.width() * source.height());
    }
}

void TCaptureRectForm::EraseOutline() {
    const QRegion band = EraseBand(OrderedRect({FAnchorX, FAnchorY, FCurrentX, FCurrentY}));
    FErasedRegion = band;
    if (!FScreenBitmap)
        return;
    FScreenBitmap->clearBand(band);
    // The band covers every pixel of the outlines drawn at the present corners.
    const bool allGone =
        std::all_of(FOutlineSteps.begin(), FOutlineSteps.end(), [this](const auto& s) {
            return !s.Erase && s.AnchorX == FAnchorX && s.AnchorY == FAnchorY && s.X == FCurrentX &&
                   s.Y == FCurrentY;
        });
    if (allGone) {
        FOutlineSteps.clear();
    } else {
        TOutlineStep step;
        step.Erase = true;
        step.Band = band;
        FOutlineSteps.push_back(step);
    }
    if (FShownByServer)
        FPaintedArea += AreaOf(band, QRect(QPoint(0, 0), FScreenBitmap->size()));
    else
        RepaintNow(band);
}

void TCaptureRectForm::DrawOutline() {
    DashMask = DashPhase;
    TOutlinePixels pixels;
    DrawOutlineRuns(FAnchorX, FAnchorY, FCurrentX, FCurrentY, &pixels);
    if (!FScreenBitmap)
        return;
    const qint64 shown = pixels.DrawOn(*FScreenBitmap);

    TOutlineStep step;
    step.AnchorX = FAnchorX;
    step.AnchorY = FAnchorY;
    step.X = FCurrentX;
    step.Y = FCurrentY;
    step.Phase = DashPhase;
    // Drawn again at the same corners, the outline replaces the one drawn there before.
    if (!FOutlineSteps.empty() && !FOutlineSteps.back().Erase &&
        FOutlineSteps.back().AnchorX == FAnchorX && FOutlineSteps.back().AnchorY == FAnchorY &&
        FOutlineSteps.back().X == FCurrentX && FOutlineSteps.back().Y == FCurrentY)
        FOutlineSteps.back() = step;
    else
        FOutlineSteps.push_back(step);

    if (FShownByServer) {
        FPaintedArea += shown;
        return;
    }
    // Show what was drawn: the rectangle's border, one pixel wide.
    const TRect r = OrderedRect({FAnchorX, FAnchorY, FCurrentX, FCurrentY});
    if (r.Width() == 0 && r.Height() == 0)
        return;
    QRegion outline(QRect(r.Left, r.Top, r.Width() + 1, r.Height() + 1));
    if (r.Width() > 1 && r.Height() > 1)
        outline -= QRegion(QRect(r.Left + 1, r.Top + 1, r.Width() - 1, r.Height() - 1));
    RepaintNow(outline);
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
    platform::guarded([this, event, p] { FormMouseDown(event->button(), p.x(), p.y()); });
}

void TCaptureRectForm::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = DevicePoint(event);
    platform::guarded([this, event, p] {
        FormMouseMove(event->buttons(), p.x(), p.y());
        if (event->buttons() & Qt::LeftButton)
            ShowSelectionSize();
    });
}

void TCaptureRectForm::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = DevicePoint(event);
    platform::guarded([this, event, p] { FormMouseUp(event->button(), p.x(), p.y()); });
}

void TCaptureRectForm::keyPressEvent(QKeyEvent* event) {
    // A full-screen window on top of everything must never trap a keyboard user.
    if (event->key() == Qt::Key_Escape) {
        platform::guarded([this] { setModalResult(mrCancel); });
        return;
    }
    bool handled = false;
    platform::guarded(
        [this, event, &handled] { handled = FormKeyDown(event->key(), event->modifiers()); });
    if (!handled)
        QWidget::keyPressEvent(event);
}

bool TCaptureRectForm::FormKeyDown(int Key, Qt::KeyboardModifiers Shift) {
    const int step = (Shift & Qt::ShiftModifier) ? 10 : 1;
    QPoint delta;
    switch (Key) {
    case Qt::Key_Left:
        delta = QPoint(-step, 0);
        break;
    case Qt::Key_Right:
        delta = QPoint(step, 0);
        break;
    case Qt::Key_Up:
        delta = QPoint(0, -step);
        break;
    case Qt::Key_Down:
        delta = QPoint(0, step);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: {
        const QPoint p = KeyboardPoint();
        if (!FKeySelecting) {
            FKeySelecting = true;
            FormMouseDown(Qt::LeftButton, p.x(), p.y());
            ShowSelectionSize();
        } else {
            // The pointer may have moved by hand since: that is the drag's last move.
            FKeySelecting = false;
            if (p != QPoint(FCurrentX, FCurrentY))
                FormMouseMove(Qt::LeftButton, p.x(), p.y());
            FormMouseUp(Qt::LeftButton, p.x(), p.y());
        }
        return true;
    }
    default:
        return false;
    }
    // Up to the far edge: a selection ends just outside its last pixel.
    const QPoint p = KeyboardPoint() + delta;
    const QSize size = FScreenBitmap ? FScreenBitmap->size() : QSize();
    const QPoint to(std::clamp(p.x(), 0, size.width()), std::clamp(p.y(), 0, size.height()));
    MovePointerTo(to);
    if (FKeySelecting) {
        FormMouseMove(Qt::LeftButton, to.x(), to.y());
        ShowSelectionSize();
    }
    return true;
}

QPoint TCaptureRectForm::KeyboardPoint() const {
    const QPoint logical = mapFromGlobal(QCursor::pos());
    if (FKeyPointValid && logical == FKeyPointLogical)
        return FKeyPoint;
    const qreal ratio = devicePixelRatioF();
    return QPoint(int(std::floor(logical.x() * ratio)), int(std::floor(logical.y() * ratio)));
}

void TCaptureRectForm::MovePointerTo(QPoint devicePoint) {
    const qreal ratio = devicePixelRatioF();
    FKeyPoint = devicePoint;
    FKeyPointLogical =
        QPoint(int(std::floor(devicePoint.x() / ratio)), int(std::floor(devicePoint.y() / ratio)));
    FKeyPointValid = true;
    QCursor::setPos(mapToGlobal(FKeyPointLogical));
}

void TCaptureRectForm::ShowSelectionSize() {
    if (!FShowSize)
        return;
    if (!FSizeLabel) {
        // Over a picture the server shows, a window of its own: the overlay paints nothing.
        FSizeLabel = FShownByServer ? new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint |
                                                           Qt::WindowTransparentForInput)
                                    : new QLabel(this);
        FSizeLabel->setAttribute(Qt::WA_ShowWithoutActivating);
        FSizeLabel->setObjectName(QStringLiteral("SizeLabel"));
        FSizeLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        FSizeLabel->setStyleSheet(
            QStringLiteral("QLabel { background: #202020; color: white; padding: 2px 4px; }"));
    }
    const TRect r = OrderedRect({FAnchorX, FAnchorY, FCurrentX, FCurrentY});
    FSizeLabel->setText(QStringLiteral("%1 \u00d7 %2").arg(r.Width()).arg(r.Height()));
    FSizeLabel->adjustSize();
    // Below and to the right of the moving corner, kept inside the window.
    const qreal ratio = devicePixelRatioF();
    const QPoint corner(int(FCurrentX / ratio), int(FCurrentY / ratio));
    QPoint at = corner + QPoint(12, 12);
    if (at.x() + FSizeLabel->width() > width())
        at.setX(corner.x() - 12 - FSizeLabel->width());
    if (at.y() + FSizeLabel->height() > height())
        at.setY(corner.y() - 12 - FSizeLabel->height());
    const QPoint inWindow(std::max(0, at.x()), std::max(0, at.y()));
    FSizeLabel->move(FSizeLabel->isWindow() ? mapToGlobal(inWindow) : inWindow);
    FSizeLabel->show();
    FSizeLabel->raise();
}

void TCaptureRectForm::closeEvent(QCloseEvent* event) {
    // The window system's close ends the overlay without a selection.
    platform::guarded([this] {
        if (FModalLoop && FModalResult == mrNone)
            setModalResult(mrCancel);
    });
    event->accept();
}
