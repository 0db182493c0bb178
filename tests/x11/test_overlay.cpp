// The selection overlay on a private X server: freezing the screen, the marching
// outline, erasing, the selection taken at the left release, and the ways out.
#include "OverlayFixture.h"
#include "capture/CaptureTheRect.h"
#include "platform/screen/Screen.h"
#include "tests/support/Peers.h"
#include "tests/support/XFixtures.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScopeGuard>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

using namespace overlay_testing;
using testing_support::waitUntil;

namespace {

// Filled once by SetUpTestSuite with the picture put on the root window. The tests take it as the
// expected content of a frozen screen, so nothing may write to it afterwards.
QImage ThePattern;

// Each test gets its own tick source, made before the test body and therefore before the form in
// it. A test that wants the form's real timer must reset `ticks` before it makes the form.
class Overlay : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ThePattern = PutPatternOnRoot(); }

    // The outline marches only when a test ticks it (Timer1Timer, or ticks->Tick()).
    std::unique_ptr<TOutlineTickSource> ticks = std::make_unique<TOutlineTickSource>();
};

// A 24-pixel first edge from (100, 100), as each phase draws it.
const std::map<int, std::string> FirstEdgeAt = {
    {128, "WWWWWRRRWWWWWRRRWWWWWRRR"},
    {32, "RRWWWWWRRRWWWWWRRRWWWWWR"},
    {8, "WRRRWWWWWRRRWWWWWRRRWWWW"},
    {2, "WWWRRRWWWWWRRRWWWWWRRRWW"},
};

// The points run from x = 100 to 123 and stop short of the corner at 124, which belongs to the
// next side. That is 24 pixels, three whole periods of five white and three red.
std::vector<QPoint> FirstEdge() {
    std::vector<QPoint> edge;
    for (int x = 100; x < 124; ++x)
        edge.emplace_back(x, 100);
    return edge;
}

// "W" for an outline white pixel, "R" for red, "." for anything else.
std::string Dashes(const QImage& surface, const std::vector<QPoint>& path) {
    // One letter per point, in the order of `path`, so the caller's order must be the order of
    // drawing for the dashes to read as a pattern. The mask drops the alpha byte, which would
    // otherwise make the comparison with 0xffffff fail on an opaque pixel.
    std::string s;
    for (const QPoint& p : path) {
        const QRgb c = surface.pixel(p) & 0xffffff;
        s += c == 0xffffff ? 'W' : c == 0xff0000 ? 'R' : '.';
    }
    return s;
}

// The pixels where the surface differs from the frozen picture.
std::vector<QPoint> Drawn(const TCaptureRectForm& form) {
    // A pixel counts only if its colour changed. The exact counts in the tests therefore rely on
    // the pattern having no pure white or pure red where a dash of the same colour falls.
    std::vector<QPoint> drawn;
    const QImage& s = form.Surface();
    const QImage& f = form.ScreenBitmap();
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            if ((s.pixel(x, y) & 0xffffff) != (f.pixel(x, y) & 0xffffff))
                drawn.emplace_back(x, y);
    return drawn;
}

// The window handle is null until the native window is made, so it is tested before isExposed.
// ASSERT_TRUE returns from this helper alone: after a timeout the failure is recorded, but the
// calling test runs on.
void WaitShown(TCaptureRectForm& form) {
    form.show();
    ASSERT_TRUE(waitUntil([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }));
}

} // namespace

TEST_F(Overlay, FreezesAndCoversThePrimaryScreen) {
    DashPhase = 2; // as a previous overlay may have left it
    TCaptureRectForm form;

    EXPECT_TRUE(sameRgb(form.ScreenBitmap(), ThePattern));
    EXPECT_TRUE(sameRgb(form.Surface(), ThePattern));
    EXPECT_TRUE(form.SelBitmap().isNull());
    EXPECT_EQ(DashPhase, 128);
    EXPECT_EQ(form.AnchorX() | form.AnchorY() | form.CurrentX() | form.CurrentY(), 0);
    EXPECT_EQ(form.Timer1.interval(), 100);
    EXPECT_TRUE(form.Timer1.isActive());

    EXPECT_EQ(form.windowTitle(), "CaptureRectForm");
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form.cursor().shape(), Qt::CrossCursor);
    // On X11 the grabs keep the program's other windows from the pointer and the keyboard
    // (KeepsThePointerAndTheKeyboardWhileItIsUp), not the toolkit's modality.
    EXPECT_EQ(form.windowModality(), Qt::NonModal);
    EXPECT_EQ(form.geometry(), QGuiApplication::primaryScreen()->geometry());
}

TEST_F(Overlay, TheWindowShowsThePictureFrozenAtCreationNotTheScreenOfLater) {
    // Without a window manager a window lies in the stacking order where it was made.
    auto greenWindow = [](QWidget& w) { SolidWindow(w, qRgb(0, 255, 0), QRect(0, 0, 200, 200)); };
    auto greenShows = [] {
        return waitUntil(
            [] { return testing_support::grabRootWithImport().pixel(50, 40) == qRgb(0, 255, 0); });
    };
    QWidget below; // made before the overlay: it lies below it
    greenWindow(below);

    TCaptureRectForm form;
    // On X11 the server shows the picture; a paint of the program's would cover it.
    EXPECT_TRUE(form.ShownByServer());
    // Made ahead, the window came over the screen at the freeze: the screen's change after
    // it happens under the window, and the picture, read from under the window, is the
    // screen of the freeze.
    below.show();
    ASSERT_TRUE(waitUntil([&] { return below.windowHandle()->isExposed(); }));
    QCoreApplication::processEvents(); // its paint, sent before the picture is read
    EXPECT_TRUE(sameRgb(form.ScreenBitmap(), ThePattern)) << "the screen after the freeze";
    EXPECT_TRUE(sameRgb(testing_support::grabRootWithImport(), ThePattern));

    WaitShown(form);
    EXPECT_TRUE(
        waitUntil([] { return sameRgb(testing_support::grabRootWithImport(), ThePattern); }));
    Press(form, {10, 20});
    Move(form, {110, 70});
    EXPECT_TRUE(
        waitUntil([&] { return sameRgb(testing_support::grabRootWithImport(), form.Surface()); }));

    // A window over the overlay leaves the picture behind when it goes; the outline pixels
    // it covered come back with the next tick, which draws the whole outline again.
    QWidget over;
    greenWindow(over);
    over.show();
    ASSERT_TRUE(greenShows());
    over.hide();
    ticks->Tick();
    EXPECT_TRUE(
        waitUntil([&] { return sameRgb(testing_support::grabRootWithImport(), form.Surface()); }));
}

// Hidden while it waited beyond the edge, the window is shown as any window after the
// freeze: what the screen drew in between is put right from the picture.
TEST_F(Overlay, ShownAfterTheFreezeItShowsThePictureNotTheScreenOfLater) {
    QWidget below; // made before the overlay: it lies below it
    SolidWindow(below, qRgb(0, 255, 0), QRect(0, 0, 200, 200));

    TCaptureRectForm form{TCaptureRectForm::TMadeAhead{}};
    form.hide();
    form.Freeze();
    below.show(); // the screen changes after the freeze
    ASSERT_TRUE(waitUntil(
        [] { return testing_support::grabRootWithImport().pixel(50, 40) == qRgb(0, 255, 0); }));
    EXPECT_TRUE(sameRgb(form.ScreenBitmap(), ThePattern));

    WaitShown(form);
    EXPECT_TRUE(
        waitUntil([] { return sameRgb(testing_support::grabRootWithImport(), ThePattern); }));
}

// Made ahead (within the wait before the freeze), the overlay's window is mapped beyond
// the screen's edge: nothing of it shows, the focus stays where the user had it, and the
// toolkit still has the window where it belongs. Shown, it covers the screen at once.
TEST_F(Overlay, MadeAheadItWaitsUnseenBeyondTheEdgeAndShowsInItsPlace) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    auto closed = qScopeGuard([c] { xcb_disconnect(c); });
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto focus = [c] {
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> r(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
        return r ? r->focus : xcb_window_t(XCB_NONE);
    };
    // Where the server has the window: mapped or not, and its rectangle on the root.
    auto onServer = [c, root](xcb_window_t w) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr),
            &std::free);
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> t(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0),
                                            nullptr),
            &std::free);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        const QRect rect = g && t ? QRect(t->dst_x, t->dst_y, g->width, g->height) : QRect();
        return std::make_pair(viewable, rect);
    };

    QWidget user; // the window the user was working in
    user.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    user.setGeometry(0, 0, 100, 100);
    user.show();
    user.activateWindow();
    const auto userWindow = xcb_window_t(user.winId());
    ASSERT_TRUE(waitUntil([&] { return focus() == userWindow; }));

    TCaptureRectForm form{TCaptureRectForm::TMadeAhead{}};
    const auto window = xcb_window_t(form.winId());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200); // what Qt hears of the map
    const auto [mapped, parked] = onServer(window);
    EXPECT_TRUE(mapped);
    EXPECT_FALSE(parked.intersects(QRect(QPoint(0, 0), screen.size()))) << "shows on the screen";
    EXPECT_EQ(focus(), userWindow) << "the focus left the user's window before the freeze";
    EXPECT_EQ(form.geometry(), screen);
    EXPECT_FALSE(form.windowHandle()->isExposed());

    form.Freeze();
    const QImage frozen = form.ScreenBitmap();
    WaitShown(form);
    const auto [shown, placed] = onServer(window);
    EXPECT_TRUE(shown);
    EXPECT_EQ(placed, QRect(QPoint(0, 0), screen.size()));
    EXPECT_EQ(form.geometry(), screen);
    EXPECT_TRUE(waitUntil([&] { return sameRgb(testing_support::grabRootWithImport(), frozen); }));
}

// Hidden while it waits beyond the edge, the window shows in its place when shown later.
TEST_F(Overlay, HiddenWhileItWaitsItShowsInItsPlaceLater) {
    TCaptureRectForm form{TCaptureRectForm::TMadeAhead{}};
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    form.hide();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    form.Freeze();
    WaitShown(form);
    EXPECT_TRUE(
        waitUntil([&] { return sameRgb(testing_support::grabRootWithImport(), ThePattern); }));
}

// The phase is divided by four at each tick and goes from 2 back to 128. It is checked before the
// tick, so the first entry is the phase of a new form, and the last two prove the wrap.
TEST_F(Overlay, DashPhaseMarchesWithEveryTick) {
    TCaptureRectForm form;
    const int phases[] = {128, 32, 8, 2, 128, 32};
    for (int tick = 0; tick < int(std::size(phases)); ++tick) {
        EXPECT_EQ(DashPhase, phases[tick]) << "after " << tick << " ticks";
        form.Timer1Timer();
    }
}

// The outline's top side runs from (100, 100) to the corner at x = 124, so FirstEdge covers
// exactly that side. Two pixels per tick in a period of eight bring the first picture back after
// four ticks: "WWWWWRRR" becomes "RRWWWWWR", then "WRRRWWWW", "WWWRRRWW" and "WWWWWRRR" again.
TEST_F(Overlay, FirstEdgeDashesMoveTwoPixelsPerTick) {
    TCaptureRectForm form;
    Press(form, {100, 100});
    Move(form, {124, 110});

    // Drawn by the move at phase 128, then by each tick.
    const int phases[] = {128, 32, 8, 2, 128};
    for (int tick = 0; tick < int(std::size(phases)); ++tick) {
        EXPECT_EQ(Dashes(form.Surface(), FirstEdge()), FirstEdgeAt.at(phases[tick]))
            << "after " << tick << " ticks";
        form.Timer1Timer();
    }
}

TEST_F(Overlay, WithNoTickSourceTimer1MarchesTheOutline) {
    // This must come before the form is made, so that the form finds no source when it sets up its
    // timer.
    ticks.reset(); // as the program runs
    TCaptureRectForm form;
    Press(form, {100, 100});
    Move(form, {124, 110});
    ASSERT_EQ(Dashes(form.Surface(), FirstEdge()), FirstEdgeAt.at(128));

    // Whenever the first tick comes, it draws the outline again at the phase it moved to.
    ASSERT_TRUE(waitUntil([] { return DashPhase != 128; }));
    // The expected dashes are looked up by the phase of this moment, not by a fixed 32, because
    // more than one tick may have passed while waiting. A phase outside the four in the map would
    // make at() throw.
    EXPECT_EQ(Dashes(form.Surface(), FirstEdge()), FirstEdgeAt.at(DashPhase));
}

// Each side draws its starting corner and leaves its end to the next side, which gives 4 + 3 + 4 +
// 3 = 14 pixels.
TEST_F(Overlay, FourByThreeDragDrawsFourteenPixelsEachCornerOnce) {
    TCaptureRectForm form;
    Press(form, {50, 60});
    Move(form, {54, 63});

    // Clockwise from the anchor; a corner drawn twice would shift the dashes after it.
    const std::vector<QPoint> clockwise = {{50, 60}, {51, 60}, {52, 60}, {53, 60}, {54, 60},
                                           {54, 61}, {54, 62}, {54, 63}, {53, 63}, {52, 63},
                                           {51, 63}, {50, 63}, {50, 62}, {50, 61}};
    // The dash count runs on round the corners: the first red dash starts at (54, 61), just after
    // the top right corner, and the fourteenth pixel is the first red one of the next dash.
    EXPECT_EQ(Dashes(form.Surface(), clockwise), "WWWWWRRRWWWWWR");
    // Dashes looks at the listed points alone. This count proves that nothing was drawn anywhere
    // else.
    EXPECT_EQ(Drawn(form).size(), 14u);
}

// The two axes are sorted independently, so a drag that is reversed on one axis swaps that pair
// alone. The last case has negative coordinates and no height: -3 and -7 change places, while the
// equal Top and Bottom stay as they are.
TEST(OverlayGeometry, OrderedRect) {
    const struct {
        TRect source, ordered;
    } cases[] = {
        {{10, 20, 5, 8}, {5, 8, 10, 20}}, {{10, 8, 5, 20}, {5, 8, 10, 20}},
        {{5, 20, 10, 8}, {5, 8, 10, 20}}, {{5, 8, 10, 20}, {5, 8, 10, 20}},
        {{-3, 4, -7, 4}, {-7, 4, -3, 4}},
    };
    for (const auto& c : cases) {
        const TRect r = OrderedRect(c.source);
        EXPECT_EQ(r, c.ordered) << c.source.Left << "," << c.source.Top << "," << c.source.Right
                                << "," << c.source.Bottom;
    }
}

// QRect built from two points includes both corners. For (10, 20)-(110, 70) the band holds columns
// 9 and 10 on the left and 109 and 110 on the right, so it covers the outline's lines at x = 10
// and x = 110 with one pixel to spare on the inner or outer side. At a width of 3 the inner part
// is the single column 11; at 2 none is left, and the whole grown rectangle is the band.
TEST(OverlayGeometry, EraseBandIsTheGrownRectangleLessTheInnerOne) {
    const struct {
        TRect ordered;
        QRect invalidated;
        QRect validated; // empty: nothing taken away
    } cases[] = {
        {{10, 20, 110, 70},
         QRect(QPoint(9, 19), QPoint(110, 70)),
         QRect(QPoint(11, 21), QPoint(108, 68))},
        {{10, 20, 13, 70},
         QRect(QPoint(9, 19), QPoint(13, 70)),
         QRect(QPoint(11, 21), QPoint(11, 68))},
        {{10, 20, 12, 70}, QRect(QPoint(9, 19), QPoint(12, 70)), QRect()},   // 2 wide
        {{10, 20, 110, 22}, QRect(QPoint(9, 19), QPoint(110, 22)), QRect()}, // 2 high
        {{0, 0, 0, 0}, QRect(QPoint(-1, -1), QPoint(0, 0)), QRect()},
    };
    for (const auto& c : cases) {
        // An empty QRect makes an empty region, so in the narrow cases the subtraction takes
        // nothing away.
        const QRegion expected = QRegion(c.invalidated) - QRegion(c.validated);
        EXPECT_EQ(EraseBand(c.ordered), expected) << c.ordered.Left << "," << c.ordered.Top << ","
                                                  << c.ordered.Right << "," << c.ordered.Bottom;
    }
}

namespace {
// The callback is a plain function and cannot capture, so it collects into this variable, which
// must be cleared before each line.
std::vector<QPoint> Visited;
void Visit(int X, int Y, void*) {
    Visited.emplace_back(X, Y);
}
} // namespace

// The longer axis moves one pixel per step and the other is rounded, with an exact half going
// towards the start. From (0, 0) to (4, 2) the heights 0.5 and 1.5 become 0 and 1, and the
// mirrored line to (-4, -2) gives the mirrored pixels. A line of no length visits nothing. Leaving
// out the end lets joined sides share a corner without drawing it twice.
TEST(OverlayGeometry, LineDDAVisitsEveryPixelButTheEnd) {
    const struct {
        QPoint from, to;
        std::vector<QPoint> pixels;
    } cases[] = {
        {{0, 0}, {3, 0}, {{0, 0}, {1, 0}, {2, 0}}},
        {{3, 0}, {0, 0}, {{3, 0}, {2, 0}, {1, 0}}},
        {{5, 5}, {5, 2}, {{5, 5}, {5, 4}, {5, 3}}},
        {{5, 5}, {5, 5}, {}},
        {{0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}},
        {{0, 0}, {4, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {{0, 0}, {2, 5}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
        {{0, 0}, {-4, -2}, {{0, 0}, {-1, 0}, {-2, -1}, {-3, -1}}},
    };
    for (const auto& c : cases) {
        Visited.clear();
        LineDDA(c.from.x(), c.from.y(), c.to.x(), c.to.y(), Visit, nullptr);
        EXPECT_EQ(Visited, c.pixels)
            << "from " << c.from.x() << "," << c.from.y() << " to " << c.to.x() << "," << c.to.y();
    }
}

TEST_F(Overlay, EraseRepaintsTheBandAroundTheOldOutlineFromTheFrozenPicture) {
    TCaptureRectForm form;
    WaitShown(form);
    Press(form, {10, 20});
    Move(form, {110, 70});
    // The tick redraws the old outline at another phase, so the erase that follows has to clear
    // pixels drawn in more than one dash pattern.
    form.Timer1Timer();
    Move(form, {60, 40}); // erases (10,20)-(110,70), then draws (10,20)-(60,40)

    EXPECT_EQ(form.ErasedRegion(), EraseBand({10, 20, 110, 70}));
    // Only the new outline is left on the surface.
    const std::vector<QPoint> drawn = Drawn(form);
    // The new outline is 50 wide and 20 high, 140 pixels in all. Its lines x = 10 and y = 20 also
    // belonged to the old outline, so remains of that one there would pass the loop below; this
    // count catches them.
    EXPECT_EQ(drawn.size(), 2u * 50 + 2u * 20);
    for (const QPoint& p : drawn)
        EXPECT_TRUE(p.x() == 10 || p.x() == 60 || p.y() == 20 || p.y() == 40)
            << p.x() << "," << p.y();

    // And the window shows exactly the surface, one pixel for one.
    EXPECT_TRUE(
        waitUntil([&] { return sameRgb(testing_support::grabRootWithImport(), form.Surface()); }));
}

// The first part puts events of other buttons into the middle of a left drag and then continues
// it. The second part starts the drag outside the picture.
TEST_F(Overlay, OnlyTheLeftButtonOnThePictureStartsMovesAndEndsASelection) {
    const QSize size = ThePattern.size();
    const struct {
        const char* what;
        std::function<void(TCaptureRectForm&)> meanwhile;
    } cases[] = {
        {"right click",
         [](TCaptureRectForm& f) {
             Press(f, {40, 50}, Qt::RightButton, Qt::LeftButton);
             Release(f, {45, 55}, Qt::RightButton, Qt::LeftButton);
         }},
        {"middle click",
         [](TCaptureRectForm& f) {
             Press(f, {40, 50}, Qt::MiddleButton, Qt::LeftButton);
             Release(f, {40, 50}, Qt::MiddleButton, Qt::LeftButton);
         }},
        {"right press, moves with both held",
         [](TCaptureRectForm& f) {
             Press(f, {40, 50}, Qt::RightButton, Qt::LeftButton);
             Move(f, {75, 85}, Qt::LeftButton | Qt::RightButton);
         }},
    };
    for (const auto& c : cases) {
        TCaptureRectForm form;
        Press(form, {20, 30});
        Move(form, {80, 90});
        c.meanwhile(form);
        EXPECT_EQ(form.ModalResult(), mrNone) << c.what;
        EXPECT_EQ(QPoint(form.AnchorX(), form.AnchorY()), QPoint(20, 30)) << c.what;
        // The drag goes on from the old anchor: (20, 30) to (70, 80) is 50 by 50, hence 200
        // pixels. Had the other button moved the anchor to (40, 50), both this count and the
        // dashes would differ.
        Move(form, {70, 80});
        EXPECT_EQ(Drawn(form).size(), 2u * 50 + 2u * 50) << c.what;
        // At phase 128 the outline starts white, so "W" stands at the anchor. The place where the
        // other button was pressed lies inside the rectangle and keeps its frozen colour.
        EXPECT_EQ(Dashes(form.Surface(), {{20, 30}, {40, 50}}), "W.") << c.what;
    }

    // A left press beside the picture (where another monitor would be) starts nothing,
    // and its release ends nothing.
    for (const QPoint beside : {QPoint(-1, 10), QPoint(size.width(), 10), QPoint(10, -3),
                                QPoint(10, size.height() + 40)}) {
        TCaptureRectForm form;
        // The press is outside on one side in each case; x = width is already the first column
        // beyond the picture. The move and release come back inside, so it is the place of the
        // press that decides.
        Press(form, beside);
        Move(form, {60, 60});
        Release(form, {60, 60});
        EXPECT_EQ(form.ModalResult(), mrNone) << beside.x() << "," << beside.y();
        EXPECT_TRUE(Drawn(form).empty()) << beside.x() << "," << beside.y();
        EXPECT_EQ(form.AnchorX() | form.AnchorY() | form.CurrentX() | form.CurrentY(), 0);
    }
}

TEST_F(Overlay, ErasingAfterADragLeftAndUpLeavesNoOldOutline) {
    TCaptureRectForm form;
    WaitShown(form);
    Press(form, {110, 70});
    Move(form, {10, 20});
    form.Timer1Timer();
    Move(form, {60, 40}); // erases (110,70)-(10,20), then draws (110,70)-(60,40)

    // The band is that of the ordered rectangle, although the drag ran from the bottom right
    // corner to the top left. With the corners left unordered, the grown rectangle would be empty
    // and the old outline would stay.
    EXPECT_EQ(form.ErasedRegion(), EraseBand({10, 20, 110, 70}));
    const std::vector<QPoint> drawn = Drawn(form);
    // From (110, 70) to (60, 40) is 50 by 30, which makes 160 pixels.
    EXPECT_EQ(drawn.size(), 2u * 50 + 2u * 30);
    for (const QPoint& p : drawn)
        EXPECT_TRUE(p.x() == 60 || p.x() == 110 || p.y() == 40 || p.y() == 70)
            << p.x() << "," << p.y();
    EXPECT_TRUE(
        waitUntil([&] { return sameRgb(testing_support::grabRootWithImport(), form.Surface()); }));
}

TEST_F(Overlay, MovesWithoutTheLeftButtonChangeNothing) {
    for (Qt::MouseButtons held : {Qt::MouseButtons(), Qt::MouseButtons(Qt::RightButton),
                                  Qt::MouseButtons(Qt::MiddleButton)}) {
        TCaptureRectForm form;
        // This move comes before any press. The same move is repeated below during a selection,
        // where it must leave the current corner at (30, 40).
        Move(form, {200, 150}, held);
        EXPECT_EQ(form.AnchorX() | form.AnchorY() | form.CurrentX() | form.CurrentY(), 0);
        EXPECT_TRUE(Drawn(form).empty());

        Press(form, {10, 10});
        Move(form, {30, 40});
        // A deep copy is needed, since the form draws on its surface in place and the comparison
        // must be with the earlier pixels.
        const QImage before = form.Surface().copy();
        Move(form, {200, 150}, held);
        EXPECT_EQ(QPoint(form.CurrentX(), form.CurrentY()), QPoint(30, 40));
        EXPECT_TRUE(sameRgb(form.Surface(), before));
    }
}

TEST_F(Overlay, NothingIsDrawnOrRepaintedBeforeTheFirstPress) {
    TCaptureRectForm form;
    WaitShown(form);
    ASSERT_TRUE(waitUntil([&] { return form.PaintedArea() > 0; }));
    // The area is noted after the first paint, so the window's own appearance does not count. Five
    // ticks then take the phase through all four values and one step more.
    const qint64 painted = form.PaintedArea();
    for (int tick = 0; tick < 5; ++tick)
        form.Timer1Timer();
    EXPECT_TRUE(Drawn(form).empty());
    EXPECT_EQ(form.PaintedArea(), painted);
}

TEST_F(Overlay, MovesAndTicksRepaintOnlyTheOutlineBand) {
    TCaptureRectForm form;
    WaitShown(form);
    const QSize size = form.ScreenBitmap().size();
    const qint64 screenArea = qint64(size.width()) * size.height();
    Press(form, {1, 1});
    Move(form, {size.width() - 2.0, size.height() - 2.0});

    const TRect old{1, 1, size.width() - 2, size.height() - 2};
    // This is the size of the outline after the second move, which ends one pixel earlier on both
    // axes; hence the - 1. On a screen of 100 by 80 the old outline is 97 by 77 and the new one 96
    // by 76, so a tick draws 344 pixels.
    const qint64 outline = 2 * (old.Width() - 1) + 2 * (old.Height() - 1);
    // The rectangles of a QRegion do not overlap, so their areas add up to the size of the band.
    qint64 band = 0;
    for (const QRect& r : EraseBand(old))
        band += qint64(r.width()) * r.height();

    qint64 before = form.PaintedArea();
    Move(form, {size.width() - 3.0, size.height() - 3.0});
    const qint64 move = form.PaintedArea() - before;
    EXPECT_GT(move, 0);
    // A move may paint the erased band and the new outline, and the old perimeter is a sufficient
    // limit for the latter.
    EXPECT_LE(move, band + 2 * (old.Width() + old.Height()));
    // This catches a repaint of the whole window, but needs a fairly large screen. At 200 by 150,
    // band and outline could reach 2060 pixels against a limit of 1500.
    EXPECT_LT(move, screenArea / 20);

    before = form.PaintedArea();
    form.Timer1Timer();
    // A tick erases nothing: it draws each outline pixel once in its new colour, and the area is
    // counted before Timer1Timer returns.
    EXPECT_EQ(form.PaintedArea() - before, outline);
}

TEST_F(Overlay, LeftReleaseRightAndDownTakesTheFrozenPixels) {
    TCaptureRectForm form;
    QWidget meanwhile; // a window that turns up over the overlay before the release
    const int result = RunModal(form, [&] {
        // The program's other windows take no input meanwhile: the overlay holds it.
        EXPECT_TRUE(form.InputTaken());
        Press(form, {10, 20});
        Move(form, {60, 45});
        Move(form, {110, 70});
        meanwhile.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        QPalette green;
        green.setColor(QPalette::Window, QColor(0, 255, 0));
        meanwhile.setPalette(green);
        meanwhile.setAutoFillBackground(true);
        meanwhile.setGeometry(0, 0, 200, 200);
        meanwhile.show();
        EXPECT_TRUE(waitUntil(
            [] { return testing_support::grabRootWithImport().pixel(50, 40) == qRgb(0, 255, 0); }));
        Release(form, {110, 70});
    });

    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(form.SelRect(), (TRect{10, 20, 110, 70}));
    EXPECT_TRUE(sameRgb(form.SelBitmap(), ThePattern.copy(10, 20, 100, 50)));
    EXPECT_TRUE(Drawn(form).empty()); // erased before the pixels were taken
    EXPECT_FALSE(form.isVisible());
}

TEST_F(Overlay, EveryDragDirectionTakesTheRectangleTheOutlineShowed) {
    const QSize size = ThePattern.size();
    const struct {
        const char* what;
        QPoint from, to;
        QRect taken;
    } cases[] = {
        {"right and down", {10, 20}, {110, 70}, QRect(10, 20, 100, 50)},
        {"left and up", {110, 70}, {10, 20}, QRect(10, 20, 100, 50)},
        {"right and up", {10, 70}, {110, 20}, QRect(10, 20, 100, 50)},
        {"left and down", {110, 20}, {10, 70}, QRect(10, 20, 100, 50)},
        {"one pixel", {5, 6}, {6, 7}, QRect(5, 6, 1, 1)},
        // Dragged off the picture (onto another monitor): only what the picture holds.
        {"beyond the bottom-right",
         {size.width() - 30, size.height() - 20},
         {size.width() + 300, size.height() + 99},
         QRect(size.width() - 30, size.height() - 20, 30, 20)},
        {"beyond the top-left", {30, 20}, {-50, -60}, QRect(0, 0, 30, 20)},
    };
    for (const auto& c : cases) {
        TCaptureRectForm form;
        const int result = RunModal(form, [&] {
            Press(form, c.from);
            // The halfway move leaves an earlier outline to be erased, so the final check covers a
            // drag of several steps.
            Move(form, (c.from + c.to) / 2);
            Move(form, c.to);
            Release(form, c.to);
        });
        EXPECT_EQ(result, mrOk) << c.what;
        // SelRect is already cut to the picture here. The drag beyond the top left ends at (-50,
        // -60), but the rectangle starts at (0, 0) and keeps 30 by 20 pixels.
        EXPECT_EQ(form.SelRect().toQRect(), c.taken) << c.what;
        EXPECT_TRUE(sameRgb(form.SelBitmap(), ThePattern.copy(c.taken))) << c.what;
        EXPECT_TRUE(Drawn(form).empty()) << c.what;
    }
}

// A drag along one axis has an extent of zero on the other, so it holds no pixels however long it
// is. The last case starts on the picture at x = 0, but its columns -40 to -1 all lie outside, and
// cutting to the picture leaves nothing.
TEST_F(Overlay, ReleasesWithNoPixelsEndAsEscapeDoes) {
    const struct {
        const char* what;
        QPoint from, to;
    } cases[] = {
        {"click in place", {50, 50}, {50, 50}}, {"across only", {100, 100}, {150, 100}},
        {"down only", {100, 100}, {100, 150}},  {"left only", {100, 100}, {20, 100}},
        {"up only", {100, 100}, {100, 20}},     {"wholly off the picture", {0, 10}, {-40, 50}},
    };
    for (const auto& c : cases) {
        TCaptureRectForm form;
        const int result = RunModal(form, [&] {
            Press(form, c.from);
            if (c.to != c.from)
                Move(form, c.to);
            Release(form, c.to);
        });
        EXPECT_EQ(result, mrCancel) << c.what;
        EXPECT_TRUE(form.SelBitmap().isNull()) << c.what;
        EXPECT_TRUE(Drawn(form).empty()) << c.what;
    }
}

TEST_F(Overlay, KeepsThePointerAndTheKeyboardWhileItIsUp) {
    // Another program's grabs are refused while the overlay holds both, and granted
    // again once it is gone.
    using testing_support::grabStatuses;

    TCaptureRectForm form;
    std::pair<int, int> whileUp{-1, -1};
    const int result = RunModal(form, [&] {
        EXPECT_TRUE(waitUntil([&] { return form.InputTaken(); }));
        whileUp = grabStatuses();
        Key(form, Qt::Key_Escape);
    });
    EXPECT_EQ(result, mrCancel);
    EXPECT_EQ(whileUp, std::pair(int(XCB_GRAB_STATUS_ALREADY_GRABBED),
                                 int(XCB_GRAB_STATUS_ALREADY_GRABBED)));
    EXPECT_FALSE(form.InputTaken());
    EXPECT_EQ(grabStatuses(),
              std::pair(int(XCB_GRAB_STATUS_SUCCESS), int(XCB_GRAB_STATUS_SUCCESS)));
}

TEST_F(Overlay, EscapeAndTheWindowSystemsCloseCancel) {
    const struct {
        const char* what;
        std::function<void(TCaptureRectForm&)> leave;
    } cases[] = {
        {"Escape", [](TCaptureRectForm& f) { Key(f, Qt::Key_Escape); }},
        {"close", [](TCaptureRectForm& f) { f.close(); }},
        {"Escape typed on the X server",
         [](TCaptureRectForm& f) {
             // Typed before the overlay holds the keyboard, the key could go elsewhere.
             EXPECT_TRUE(waitUntil([&] { return f.InputTaken(); }));
             // xdotool is a client of its own, so this Escape travels through the X server and
             // arrives by way of the keyboard grab.
             testing_support::runCommand(QStringLiteral("xdotool"),
                                         {"mousemove", "300", "300", "key", "Escape"});
         }},
    };
    for (const auto& c : cases) {
        TCaptureRectForm form;
        const int result = RunModal(form, [&] {
            // A selection is under way when the overlay is left, so the checks below prove that it
            // is thrown away and not taken.
            Press(form, {10, 20});
            Move(form, {110, 70});
            // A right release is no way out.
            Press(form, {110, 70}, Qt::RightButton, Qt::LeftButton);
            Release(form, {110, 70}, Qt::RightButton, Qt::LeftButton);
            c.leave(form);
        });
        EXPECT_EQ(result, mrCancel) << c.what;
        EXPECT_TRUE(form.SelBitmap().isNull()) << c.what;
        EXPECT_FALSE(form.isVisible()) << c.what;
    }
}
