#pragma once
// Pictures for JPEG tests and benchmarks, made from arithmetic so that every run sees the
// same pixels. Header-only, so that bench/ can use them without the test library.
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace testing_support {

// Smooth gradients with noise on top: what the encoder sees in photos and wallpapers.
inline QImage photoLike(int width, int height, std::uint32_t seed = 1) {
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t state = seed;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return int(state >> 27) - 16; // -16..15
    };
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double u = x / 37.0, v = y / 53.0;
            const int r = int(128 + 90 * std::sin(u + v)) + noise();
            const int g = int(128 + 90 * std::cos(u * 0.7 - v)) + noise();
            const int b = int(255.0 * x / std::max(1, width - 1)) / 2 + 64 + noise();
            line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    return image;
}

// Flat colours with hard edges: a desktop with a window, a title bar and a little "text".
inline QImage flatUi(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(0x3a, 0x6e, 0xa5));
    const QRect window(width / 8, height / 8, width * 3 / 4, height * 3 / 4);
    for (int y = window.top(); y <= window.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = window.left(); x <= window.right(); ++x) {
            QRgb c = qRgb(0xec, 0xe9, 0xd8);
            if (y < window.top() + 22)
                c = qRgb(0x00, 0x54, 0xe3);
            else if ((x / 3 + y / 5) % 7 == 0 && y % 14 < 9)
                c = qRgb(0, 0, 0);
            line[x] = c;
        }
    }
    return image;
}

// Every pixel different (for screens up to 4096 pixels wide and high), and none of them
// the selection outline's pure red or white.
inline QImage Pattern(const QSize& size) {
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(x & 0xff, y & 0xff, 0x10 * (x >> 8 & 0x7) + (y >> 8 & 0xf));
    }
    return picture;
}

// The same colour in every pixel, alpha ignored (the X server's pictures leave it
// undefined); a null picture matches nothing.
inline bool sameRgb(const QImage& a, const QImage& b) {
    if (a.isNull() || a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff))
                return false;
    return true;
}

} // namespace testing_support
