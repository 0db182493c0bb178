// Small pure functions: no window, no picture.
#include "capture/OutlineGeometry.h"

#include <cstdlib>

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
