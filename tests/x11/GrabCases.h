#pragma once
// The screen-grab checks, shared by the MIT-SHM and the GetImage server: include after
// defining kGrabThroughShm. A scene of server-painted windows with exactly known pixels
// (a tiled pattern distinct for every pixel, a bordered window, one-pixel corners), then
// grabs of many areas compared with the expected picture pixel for pixel, alpha included.
// The server's screen is 1920x1080: a whole-screen picture is large enough to be copied
// the way large pictures are.
#include "platform/core/Exceptions.h"
#include "platform/screen/Screen.h"
#include "platform/x11/X11Screen.h"
#include "tests/support/Peers.h"
#include "tests/support/XFixtures.h"

#include <QImage>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using testing_support::XClient;

constexpr QRgb kBackground = qRgb(0x20, 0x30, 0x40);
constexpr QRect kPatternRect(100, 50, 400, 300);
constexpr QRect kBorderedInside(605, 405, 50, 40); // border 5 around it
constexpr QRgb kBordered = qRgb(0xf0, 0xe0, 0x10);
constexpr QRgb kBorder = qRgb(0x90, 0x00, 0xa0);
const QRgb kCornerColours[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                qRgb(255, 255, 255)};

class Grab : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        x = new XClient;
        root = platform::screen().desktopRect();
        x->createWindow({.rect = root, .colour = kBackground});
        x->createWindow({.rect = kPatternRect, .patterned = true});
        x->createWindow({.rect = kBorderedInside.translated(-5, -5),
                         .colour = kBordered,
                         .border = 5,
                         .borderColour = kBorder});
        const QPoint corners[4] = {{0, 0},
                                   {root.width() - 1, 0},
                                   {0, root.height() - 1},
                                   {root.width() - 1, root.height() - 1}};
        for (int i = 0; i < 4; ++i)
            x->createWindow({.rect = QRect(corners[i], QSize(1, 1)), .colour = kCornerColours[i]});
    }
    static void TearDownTestSuite() {
        delete x;
        x = nullptr;
    }

    // What the root shows at (px, py), black outside it.
    static QRgb expectedAt(int px, int py) {
        if (!root.contains(px, py))
            return qRgb(0, 0, 0);
        const QPoint corners[4] = {{0, 0},
                                   {root.width() - 1, 0},
                                   {0, root.height() - 1},
                                   {root.width() - 1, root.height() - 1}};
        for (int i = 0; i < 4; ++i)
            if (corners[i] == QPoint(px, py))
                return kCornerColours[i];
        if (kBorderedInside.contains(px, py))
            return kBordered;
        if (kBorderedInside.adjusted(-5, -5, 5, 5).contains(px, py))
            return kBorder;
        if (kPatternRect.contains(px, py))
            return testing_support::patternColour(px - kPatternRect.x(), py - kPatternRect.y());
        return kBackground;
    }

    static QImage expectedPicture(const QRect& area) {
        QImage picture(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                picture.setPixel(x, y, expectedAt(area.x() + x, area.y() + y));
        return picture;
    }

    // Exact bytes, the unused alpha byte included; names the first differing pixel.
    static ::testing::AssertionResult samePixels(const QImage& actual, const QImage& expected) {
        if (actual.size() != expected.size() || actual.format() != expected.format())
            return ::testing::AssertionFailure() << "size or format differs";
        for (int y = 0; y < actual.height(); ++y) {
            const auto* a = reinterpret_cast<const quint32*>(actual.constScanLine(y));
            const auto* e = reinterpret_cast<const quint32*>(expected.constScanLine(y));
            for (int x = 0; x < actual.width(); ++x)
                if (a[x] != e[x])
                    return ::testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << ") is "
                           << QString::number(a[x], 16).toStdString() << ", expected "
                           << QString::number(e[x], 16).toStdString();
        }
        return ::testing::AssertionSuccess();
    }

    static QImage grab(const QRect& area) {
        QImage picture(area.size(), QImage::Format_RGB32);
        picture.fill(qRgb(1, 2, 3)); // anything the grab fails to write shows up
        platform::screen().grab(picture, area);
        return picture;
    }

    static inline XClient* x = nullptr;
    static inline QRect root;
};

TEST_F(Grab, UsesTheExpectedPath) {
    EXPECT_EQ(platform::x11::grabUsesSharedMemory(), kGrabThroughShm);
}

TEST_F(Grab, AreasOnAndOffTheRootComeOutExactly) {
    const QRect cases[] = {
        root,                                                     // the whole desktop
        kPatternRect,                                             // one window exactly
        QRect(97, 47, 333, 77),                                   // odd width across edges
        kBorderedInside.adjusted(-7, -7, 7, 7),                   // border included
        QRect(QPoint(0, 0), QSize(1, 1)),                         // one pixel
        QRect(-30, -20, 200, 100),                                // off the top-left
        QRect(root.width() - 100, root.height() - 50, 300, 200),  // off the bottom-right
        QRect(root.width() + 10, 0, 50, 50),                      // wholly off the root
        QRect(-60, -60, root.width() + 120, root.height() + 120), // the root and all around
        QRect(120, 60, 64, 32),                                   // small again: segment reused
        // Screen-sized pictures (copied with streaming stores) whose rows start and end
        // off any alignment, in the picture and in the server's pixels.
        QRect(1, 0, root.width() - 1, root.height()),
        QRect(-3, -1, root.width() + 5, root.height() + 2),
        QRect(0, 5, 65536 + 100, 2), // wider than X's 16-bit fields hold
    };
    for (const QRect& area : cases)
        EXPECT_TRUE(samePixels(grab(area), expectedPicture(area)))
            << "area " << area.x() << "," << area.y() << " " << area.width() << "x"
            << area.height();
}

TEST_F(Grab, AgreesWithAnotherClientsReadOfTheRoot) {
    // The scene above may be wrong about the root; another client's plain read is not.
    EXPECT_TRUE(samePixels(grab(root), x->rootImage(root)));
    const QImage imported = testing_support::grabRootWithImport();
    ASSERT_FALSE(imported.isNull());
    EXPECT_TRUE(samePixels(grab(root), imported));
}

TEST_F(Grab, FollowsTheScreenFromOneGrabToTheNext) {
    const QRect area = kBorderedInside;
    const QImage before = grab(area);
    const uint32_t w = x->createWindow({.rect = area, .colour = qRgb(1, 200, 3)});
    QImage after(area.size(), QImage::Format_RGB32);
    after.fill(qRgb(1, 200, 3));
    EXPECT_TRUE(samePixels(grab(area), after));
    x->destroyWindow(w);
    EXPECT_TRUE(samePixels(grab(area), before));
}

TEST_F(Grab, RefusesAPictureOfTheWrongSizeOrFormat) {
    QImage wrongSize(10, 10, QImage::Format_RGB32);
    EXPECT_THROW(platform::screen().grab(wrongSize, QRect(0, 0, 11, 10)), platform::Exception);
    QImage wrongFormat(10, 10, QImage::Format_ARGB32);
    EXPECT_THROW(platform::screen().grab(wrongFormat, QRect(0, 0, 10, 10)), platform::Exception);
}

} // namespace
