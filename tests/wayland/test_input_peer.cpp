// wayland-desktops: gnome
// GNOME's input peer (tests/support/peers/GnomeInput.cpp), as the tests rely on it: a
// pointer moved to a layout position arrives exactly there, wherever it was; a drag goes
// straight from where the button went down (no detour through the corner the peer moves
// from); buttons and keys reach the focused window, a chord with its modifier held; and a
// position off the screen is refused. Every answer comes once the event has arrived: a
// new remote session drops its first events, which the peer must not.
#include "tests/support/Peers.h"
#include "tests/support/WaylandDesktop.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

struct Seen {
    enum Kind { Move, Press, Release, Key } kind;
    QPoint at;
    Qt::MouseButtons buttons = {};
    int key = 0;
    Qt::KeyboardModifiers modifiers = {};
};

// A full-screen window that keeps what it receives.
class Recorder : public QWidget {
public:
    Recorder() { setMouseTracking(true); }
    QList<Seen> seen;

protected:
    void mouseMoveEvent(QMouseEvent* e) override {
        seen << Seen{Seen::Move, e->position().toPoint(), e->buttons(), 0, e->modifiers()};
    }
    void mousePressEvent(QMouseEvent* e) override {
        seen << Seen{Seen::Press, e->position().toPoint(), e->buttons(), 0, e->modifiers()};
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        seen << Seen{Seen::Release, e->position().toPoint(), e->buttons(), 0, e->modifiers()};
    }
    void keyPressEvent(QKeyEvent* e) override {
        seen << Seen{Seen::Key, {}, {}, e->key(), e->modifiers()};
    }
};

class GnomeInputPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (testDesktop() != Desktop::Gnome)
            GTEST_SKIP() << "GNOME's input peer: on GNOME only";
        ASSERT_TRUE(input.connected());
        screen = QGuiApplication::primaryScreen()->geometry().size();
        window.showFullScreen();
        ASSERT_TRUE(
            waitUntil([&] { return window.isActiveWindow() && window.size() == screen; }, 20000));
    }

    // The last thing of `kind` the window received after the first `from`, once there is one.
    std::optional<Seen> lastAfter(qsizetype from, Seen::Kind kind) {
        std::optional<Seen> found;
        waitUntil([&] {
            for (qsizetype i = window.seen.size() - 1; i >= from && !found; --i)
                if (window.seen[i].kind == kind)
                    found = window.seen[i];
            return found.has_value();
        });
        return found;
    }

    // True once the last motion the window received is at `at`.
    bool pointerSeenAt(const QPoint& at) {
        return waitUntil([&] {
            for (qsizetype i = window.seen.size() - 1; i >= 0; --i)
                if (window.seen[i].kind == Seen::Move)
                    return window.seen[i].at == at;
            return false;
        });
    }

    VirtualInput input;
    Recorder window;
    QSize screen;
};

TEST_F(GnomeInputPeer, ThePointerArrivesExactlyWhereItIsSent) {
    const QPoint last(screen.width() - 1, screen.height() - 1);
    const QPoint points[] = {
        {1, 1},        {960, 540}, last,      {0, last.y()}, {0, last.y()},
        {last.x(), 1}, {17, 523},  {17, 524}, {960, 540},
    };
    for (const QPoint& p : points) {
        ASSERT_TRUE(input.move(p)) << p.x() << "," << p.y();
        EXPECT_TRUE(pointerSeenAt(p)) << p.x() << "," << p.y();
    }
}

TEST_F(GnomeInputPeer, ADragGoesStraightFromWhereTheButtonWentDown) {
    const QPoint from(300, 200), to(700, 500);
    ASSERT_TRUE(input.move(from));
    ASSERT_TRUE(pointerSeenAt(from));
    const qsizetype start = window.seen.size();
    ASSERT_TRUE(input.press());
    for (int step = 1; step <= 4; ++step)
        ASSERT_TRUE(input.move(from + (to - from) * step / 4));
    ASSERT_TRUE(input.release());
    ASSERT_TRUE(lastAfter(start, Seen::Release));

    const QRect path = QRect(from, to).normalized();
    QList<QPoint> moves;
    for (qsizetype i = start; i < window.seen.size(); ++i) {
        const Seen& s = window.seen[i];
        if (s.kind == Seen::Press) {
            EXPECT_EQ(s.at, from);
        }
        if (s.kind == Seen::Release) {
            EXPECT_EQ(s.at, to);
        }
        if (s.kind == Seen::Move) {
            moves << s.at;
            EXPECT_TRUE(path.contains(s.at)) << "a detour through " << s.at.x() << "," << s.at.y();
            EXPECT_TRUE(s.buttons & Qt::LeftButton);
        }
    }
    EXPECT_EQ(moves.value(moves.size() - 1), to);
}

TEST_F(GnomeInputPeer, ButtonsAndKeysReachTheFocusedWindow) {
    struct Case {
        const char* name;
        QList<int> keys; // evdev codes, a chord when several
        int qtKey;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"A", {30}, Qt::Key_A, Qt::NoModifier},
        {"Escape", {1}, Qt::Key_Escape, Qt::NoModifier},
        {"Alt+W", {56, 17}, Qt::Key_W, Qt::AltModifier},
        {"Shift+Control+S", {42, 29, 31}, Qt::Key_S, Qt::ShiftModifier | Qt::ControlModifier},
    };
    for (const Case& c : cases) {
        const qsizetype from = window.seen.size();
        ASSERT_TRUE(input.keys(c.keys)) << c.name;
        std::optional<Seen> key;
        waitUntil([&] {
            for (qsizetype i = from; i < window.seen.size(); ++i)
                if (window.seen[i].kind == Seen::Key && window.seen[i].key == c.qtKey)
                    key = window.seen[i];
            return key.has_value();
        });
        ASSERT_TRUE(key) << c.name << ": never arrived";
        EXPECT_EQ(key->modifiers, c.modifiers) << c.name;
    }

    for (const QPoint& at : {QPoint(400, 300), QPoint(401, 300)}) {
        ASSERT_TRUE(input.move(at));
        const qsizetype from = window.seen.size();
        ASSERT_TRUE(input.press() && input.release());
        const std::optional<Seen> press = lastAfter(from, Seen::Press);
        ASSERT_TRUE(press) << at.x();
        EXPECT_EQ(press->at, at);
        EXPECT_EQ(press->buttons, Qt::LeftButton);
    }
}

TEST_F(GnomeInputPeer, PositionsOffTheScreenAreRefused) {
    const QPoint outside[] = {
        {-1, 0},
        {0, -1},
        {screen.width(), 0},
        {0, screen.height()},
        {screen.width(), screen.height()},
    };
    for (const QPoint& p : outside)
        EXPECT_FALSE(input.move(p)) << p.x() << "," << p.y();
    // And the peer goes on working.
    EXPECT_TRUE(input.move(QPoint(10, 10)));
}

} // namespace
