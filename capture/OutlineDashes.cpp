// DashPhase and DashMask, shared by every overlay, and how one outline steps through them.
#include "capture/OutlineDashes.h"

#include <QHash>
#include <algorithm>

std::uint8_t DashPhase = 128;
std::uint8_t DashMask = 0;

void DashPixelProc(int X, int Y, void* Data) {
    DashMask = std::uint8_t(DashMask << 1);
    if (DashMask == 0)
        DashMask = 1;
    // The mask runs on over pixels off the surface, as it would over a clipped canvas.
    static_cast<TCanvas*>(Data)->SetPixel(X, Y, (DashMask & 0xE0) ? DashRed : DashWhite);
}

void DrawOutlineRuns(int AnchorX, int AnchorY, int X, int Y, TCanvas* Canvas) {
    LineDDA(AnchorX, AnchorY, X, AnchorY, DashPixelProc, Canvas);
    LineDDA(X, AnchorY, X, Y, DashPixelProc, Canvas);
    LineDDA(X, Y, AnchorX, Y, DashPixelProc, Canvas);
    LineDDA(AnchorX, Y, AnchorX, AnchorY, DashPixelProc, Canvas);
}

qint64 TOutlinePixels::DrawOn(platform::FrozenScreen& frozen) {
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
