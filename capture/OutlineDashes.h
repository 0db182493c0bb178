#pragma once
// The marching outline's dashes: the red-and-white mask that every outline starts from and
// runs along, and the canvases the dashes are set on (a picture, or the pixels of one
// outline gathered for the frozen screen).
#include "capture/OutlineGeometry.h"
#include "platform/screen/Screen.h"

#include <QImage>
#include <QPoint>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

// The mask every outline starts with: 128 for a new overlay, then 32, 8, 2, 128, ...
extern std::uint8_t DashPhase;
// The running mask while one outline is drawn.
extern std::uint8_t DashMask;

constexpr QRgb DashRed = 0xffff0000;
constexpr QRgb DashWhite = 0xffffffff;

// The overlay's drawing surface, as DashPixelProc sets its pixels.
class TCanvas {
public:
    virtual ~TCanvas() = default;
    virtual void SetPixel(int X, int Y, QRgb Colour) = 0;
};

// One pixel of the outline: the next bit of the dash mask says red or white. Data is the
// drawing surface (a TCanvas).
void DashPixelProc(int X, int Y, void* Data);

// The four runs of an outline from the anchor to the current point, in the order the
// dashes march: each run leaves out its end point, so every corner is drawn once.
void DrawOutlineRuns(int AnchorX, int AnchorY, int X, int Y, TCanvas* Canvas);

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
    qint64 DrawOn(platform::FrozenScreen& frozen);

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
