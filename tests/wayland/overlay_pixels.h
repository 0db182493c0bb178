#pragma once
// What grim reads of the selection overlay on HEADLESS-1 (test_layouts_selection.cpp,
// test_layouts_lone_output.cpp): the frozen picture pixel for pixel, and while a drag goes
// on, the outline's own pixels over it.
#include "tests/wayland/test_layouts.h"

#include <QString>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace testing_support::layouts {

// What grim shows of an output (`seen`, its device pixels) while a drag from `from` to
// `to` (device pixels, the outline's corners) goes on over `frozen`: empty when it is the
// frozen picture and the outline, else what is wrong. The outline is unscaled: every pixel
// near its edges that is not the frozen one is one of its two colours, and far more than
// a few are. `label`: the size label and the pointer, left out.
inline QString outlineFault(const QImage& seen, const QImage& frozen, QPoint from, QPoint to,
                            const QRect& label) {
    if (seen.size() != frozen.size())
        return QStringLiteral("no picture of the output");
    const QRect box = QRect(from, to).normalized();
    const auto near = [](int v, int edge) { return std::abs(v - edge) <= 2; };
    int dashes = 0;
    for (int y = 0; y < seen.height(); ++y) {
        for (int x = 0; x < seen.width(); ++x) {
            const QRgb shown = seen.pixel(x, y);
            if (shown == frozen.pixel(x, y) || label.contains(x, y))
                continue;
            const bool inBox = box.adjusted(-2, -2, 2, 2).contains(x, y);
            const bool band = inBox && (near(x, box.left()) || near(x, box.right()) ||
                                        near(y, box.top()) || near(y, box.bottom()));
            if (!band)
                return QStringLiteral("pixel %1,%2 is not the frozen screen's").arg(x).arg(y);
            if (shown != 0xffff0000u && shown != 0xffffffffu)
                return QStringLiteral("outline pixel %1,%2 is %3, neither red nor white")
                    .arg(x)
                    .arg(y)
                    .arg(shown, 8, 16);
            ++dashes;
        }
    }
    const int perimeter = 2 * (box.width() + box.height());
    if (dashes < perimeter / 2)
        return QStringLiteral("only %1 outline pixels shown").arg(dashes);
    return {};
}

// With the overlay up over HEADLESS-1 (`primary`, in layout pixels, at `scale`), whose
// frozen picture is `frozen` (its device pixels): the output shows that picture as it
// was, and a drag from `from` to `to` (layout pixels) shows it with the outline's own
// pixels until the release.
inline void dragOnTheOverlay(VirtualInput& input, const char* name, const QRect& primary,
                             double scale, const QSize& layoutSize, const QImage& frozen,
                             QPoint from, QPoint to) {
    EXPECT_TRUE(waitUntil([&] { return grimOutput(0) == frozen; }))
        << name << ": the overlay does not show the frozen screen as it was";
    ASSERT_TRUE(input.move(from, layoutSize) && input.press()) << name;
    for (int step = 1; step <= 8; ++step)
        ASSERT_TRUE(input.move(from + (to - from) * step / 8, layoutSize)) << name;
    const auto devicePoint = [&](const QPoint& at) {
        const QPoint local = at - primary.topLeft();
        return QPoint(int(std::floor(local.x() * scale)), int(std::floor(local.y() * scale)));
    };
    // The pointer (a cross about its hot spot, drawn by the compositor until it hides)
    // and the size label below and right of it.
    const int reach = int(std::ceil(32 * scale));
    const QRect label(devicePoint(to) - QPoint(reach, reach), QSize(240, 100) * scale);
    QString fault;
    EXPECT_TRUE(waitUntil([&] {
        fault = outlineFault(grimOutput(0), frozen, devicePoint(from), devicePoint(to), label);
        return fault.isEmpty();
    })) << name
        << ": while dragging, " << fault.toStdString();
    ASSERT_TRUE(input.release()) << name;
}

} // namespace testing_support::layouts
