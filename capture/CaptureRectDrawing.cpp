// The overlay's pixels: erasing and drawing the outline on the frozen picture, painting
// the window where the program shows the picture itself, and the surface tests read.
#include "capture/CaptureTheRect.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The rectangles of a QRegion never overlap, so no pixel counts twice. One wholly outside the
// bounds intersects to an empty rectangle and adds 0. Widening before the product keeps it from
// overflowing int.
qint64 AreaOf(const QRegion& region, const QRect& bounds) {
    qint64 area = 0;
    for (const QRect& r : region) {
        const QRect on = r & bounds;
        area += qint64(on.width()) * on.height();
    }
    return area;
}

} // namespace

// Replays FOutlineSteps in order on a copy of the frozen picture: an erase step copies its band
// back from the untouched picture, a drawing step runs the outline again with its recorded corners
// and phase. The row copies count on four bytes per pixel.
QImage TCaptureRectForm::Surface() const {
    const QImage frozen = ScreenBitmap();
    QImage surface = frozen.copy();
    TImageCanvas canvas(surface);
    // DashMask is shared with the live drawing and each replayed step overwrites it, so it is put
    // back at the end.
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

// Goes with WA_PaintOnScreen, which FormCreate sets from the same flag: without an engine no
// QPainter can draw over the server's picture.
QPaintEngine* TCaptureRectForm::paintEngine() const {
    return FShownByServer ? nullptr : QWidget::paintEngine();
}

// The area comes in picture pixels; origin is the window's corner in the picture and scale the
// picture pixels per logical pixel.
void TCaptureRectForm::RepaintPicture(QWidget& window, const QRegion& pictureArea, QPoint origin,
                                      qreal scale) {
    const QRect shown(QPoint(0, 0), (QSizeF(window.size()) * scale).toSize());
    // One rectangle at a time: Qt repaints and flushes a region of thin bands far
    // apart (an outline, say) several times slower than the bands one by one.
    for (const QRect& whole : pictureArea.translated(-origin)) {
        const QRect r = whole & shown; // the part on this window's monitor
        if (r.isEmpty())
            continue;
        // The logical pixels that cover the device pixels.
        const int left = int(std::floor(r.left() / scale));
        const int top = int(std::floor(r.top() / scale));
        // Right and bottom are inclusive, hence the + 1 before rounding outwards. At scale 1.5,
        // pixels 10 to 12 give left floor(6.67) = 6 and right ceil(8.67) = 9: three logical pixels
        // that cover them all.
        const int right = int(std::ceil((r.right() + 1) / scale));
        const int bottom = int(std::ceil((r.bottom() + 1) / scale));
        window.repaint(QRect(left, top, right - left, bottom - top));
    }
}

void TCaptureRectForm::RepaintNow(const QRegion& deviceArea) {
    // A layer beneath a window has shown the change already.
    if (!FPictureBeneath)
        RepaintPicture(*this, deviceArea, FWindowOrigin, Scale());
    for (TCaptureRectMonitor* w : FMonitorWindows)
        if (w->isVisible() && !w->PictureBeneath())
            RepaintPicture(*w, deviceArea, w->Monitor().topLeft(), w->Scale());
}

// Source mode replaces the window's pixels; with the default blending a transparent fill would
// change nothing and the layer beneath would stay hidden.
void TCaptureRectForm::PaintTransparent(QWidget& window, const QRegion& logicalArea) {
    QPainter painter(&window);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : logicalArea)
        painter.fillRect(r, Qt::transparent);
}

// Needs the windows shown at their final size, since the part of the picture is worked out from
// it. Each window keeps its own answer: where no layer was made, it goes on painting the picture
// itself.
void TCaptureRectForm::ShowPictureBeneath() {
    if (!FScreenBitmap)
        return;
    const auto beneath = [this](QWidget& window, QPoint origin, qreal scale) {
        if (!Fractional(scale) || !window.windowHandle())
            return false;
        const QRect part(origin, (QSizeF(window.size()) * scale).toSize());
        return FScreenBitmap->showBeneath(*window.windowHandle(), part, window.size());
    };
    FPictureBeneath = beneath(*this, FWindowOrigin, Scale());
    for (TCaptureRectMonitor* w : FMonitorWindows)
        w->FPictureBeneath = w->isVisible() && beneath(*w, w->Monitor().topLeft(), w->Scale());
}

// The flags fall together with the layers, or the windows would go on painting themselves
// transparent with nothing beneath. ShowModal may run this twice.
void TCaptureRectForm::RemovePictureBeneath() {
    if (FScreenBitmap)
        FScreenBitmap->removeLayers();
    FPictureBeneath = false;
    for (TCaptureRectMonitor* w : FMonitorWindows)
        w->FPictureBeneath = false;
}

qint64 TCaptureRectForm::PaintPicture(QWidget& window, const QImage* content,
                                      const QRegion& logicalArea, QPoint origin, qreal scale) {
    qint64 painted = 0;
    QPainter painter(&window);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : logicalArea) {
        // With origin (1920, 0) and scale 1.5, the logical rectangle at (10, 20) sized 100 by 40
        // reads the picture at (1935, 30), 150 by 60, and counts 9000 pixels.
        const QRectF source(origin.x() + r.x() * scale, origin.y() + r.y() * scale,
                            r.width() * scale, r.height() * scale);
        if (!content || content->isNull())
            painter.fillRect(r, Qt::black);
        else if (scale == 1.0)
            painter.drawImage(r.topLeft(), *content,
                              r.translated(origin)); // a plain copy, no scaling path
        else
            painter.drawImage(QRectF(r), *content, source);
        painted += qint64(source.width() * source.height());
    }
    return painted;
}

void TCaptureRectForm::FormPaint(const QRegion& logicalArea) {
    const qreal ratio = Scale();
    if (FShownByServer) {
        // The server has just shown this part from the frozen picture.
        for (const QRect& r : logicalArea)
            FPaintedArea += qint64(r.width() * ratio) * qint64(r.height() * ratio);
        return;
    }
    if (FPictureBeneath) {
        PaintTransparent(*this, logicalArea);
        return;
    }
    FPaintedArea += PaintPicture(*this, FScreenBitmap ? FScreenBitmap->content() : nullptr,
                                 logicalArea, FWindowOrigin, ratio);
}

// Works from the present corners, so callers erase before they move them.
void TCaptureRectForm::EraseOutline() {
    const QRegion band = EraseBand(OrderedRect({FAnchorX, FAnchorY, FCurrentX, FCurrentY}));
    FErasedRegion = band;
    if (!FScreenBitmap)
        return;
    FScreenBitmap->clearBand(band);
    // The band covers every pixel of the outlines drawn at the present corners.
    const bool allGone =
        std::all_of(FOutlineSteps.begin(), FOutlineSteps.end(), [this](const auto& s) {
            // An empty list passes too, so erasing when nothing is drawn records no step. One
            // earlier erase, or an outline at other corners, keeps the whole history and adds this
            // band to it.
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

// Each timer tick comes here without an erase, so an outline at rest must replace its last step or
// the list would grow with every tick.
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
    // Corners (10, 10) and (14, 13) give 5 by 4 pixels less an inner 3 by 2, leaving a border of
    // 14. At a width or height of 1 or less there is no inside to take out.
    QRegion outline(QRect(r.Left, r.Top, r.Width() + 1, r.Height() + 1));
    if (r.Width() > 1 && r.Height() > 1)
        outline -= QRegion(QRect(r.Left + 1, r.Top + 1, r.Width() - 1, r.Height() - 1));
    RepaintNow(outline);
}
