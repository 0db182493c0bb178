#pragma once
// What the benchmarks put on the screen: something like a busy desktop (panels of text,
// gradients and photo-like noise), set as the root window's background so that the
// encoder has real work and every grab sees the same pixels.
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdlib>

#include <xcb/xcb.h>

namespace bench {

inline QImage desktopLikePicture(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(30, 60, 120));
    sky.setColorAt(1, QColor(200, 120, 60));
    p.fillRect(picture.rect(), sky);
    QRandomGenerator random(20261216);
    const int cell = std::max(8, width / 240);
    for (int y = height / 2; y < height; y += cell)
        for (int x = 0; x < width / 2; x += cell)
            p.fillRect(x, y, cell, cell, QColor::fromRgb(random.generate() | 0xff000000));
    p.fillRect(width / 2, 40, width / 2 - 40, height - 80, Qt::white);
    p.setPen(Qt::black);
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(std::max(10, height / 80));
    p.setFont(font);
    const int line = font.pixelSize() + 4;
    for (int y = 60, n = 0; y < height - 60; y += line, ++n)
        p.drawText(width / 2 + 20, y,
                   QStringLiteral("%1  The quick brown fox jumps over the lazy dog; "
                                  "0123456789 (capture %2) {}[]<>")
                       .arg(n, 4)
                       .arg(random.bounded(100000)));
    return picture;
}

// Sets `picture` (the root's size) as the root background, in strips that fit one
// request, and waits until the server has it.
inline void showOnRoot(xcb_connection_t* c, const QImage& picture) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, root, uint16_t(width), uint16_t(height));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    const uint32_t maxBytes = xcb_get_maximum_request_length(c) * 4 - 64;
    const int rowsPerStrip = std::max<int>(1, int(maxBytes / (uint32_t(width) * 4u)));
    for (int y = 0; y < height; y += rowsPerStrip) {
        const int rows = std::min<int>(rowsPerStrip, height - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(width), uint16_t(rows), 0,
                      int16_t(y), 0, screen->root_depth, uint32_t(width) * 4 * uint32_t(rows),
                      picture.constScanLine(y));
    }
    xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace bench
