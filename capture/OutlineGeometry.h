#pragma once
// The outline's geometry: the selection's rectangle, ordering and growing it, the band
// that erasing an outline repaints, and the line stepper the dashes are drawn with.
#include <QRect>
#include <QRegion>

// A rectangle as the selection speaks of it: right and bottom lie just outside.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    // The same pixels as a QRect (empty when the rectangle is not ordered).
    QRect toQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
    friend bool operator==(const TRect&, const TRect&) = default;
};

// The callback LineDDA calls for each pixel.
using TLineDDAProc = void (*)(int X, int Y, void* Data);

// Calls Proc for every pixel of the line from (X1, Y1) up to, not including, (X2, Y2);
// not at all when the two are equal. Diagonals step like the classic Windows LineDDA.
void LineDDA(int X1, int Y1, int X2, int Y2, TLineDDAProc Proc, void* Data);

// The rectangle with left <= right and top <= bottom.
TRect OrderedRect(const TRect& Source);

// Grows the rectangle by dx, dy on each side (shrinks it for negative amounts).
void InflateRect(TRect& Rect, int dx, int dy);

// The band EraseOutline repaints for an ordered rectangle: the rectangle grown by 1,
// less the rectangle shrunk by 1 inside it (nothing is taken away where no inner
// rectangle remains).
QRegion EraseBand(const TRect& Ordered);
