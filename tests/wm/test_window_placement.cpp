// x-server: --screen 2560x1024x24 --monitors 2
// Where the windows come up under a window manager that frames them (openbox), on a
// desktop of two monitors: the main window centred on the whole desktop by its outer
// frame, and the folder picker kept wholly inside the monitor it is moved onto.
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "tests/support/FixtureHome.h"
#include "tests/support/Peers.h"
#include "tests/support/XFixtures.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

class Placement : public ::testing::Test {
protected:
    void SetUp() override {
        form1 = std::make_unique<TForm1>();
        Form1 = form1.get();
        form2 = std::make_unique<TForm2>();
        Form2 = form2.get();
    }
    void TearDown() override {
        Form2 = nullptr;
        Form1 = nullptr;
        form2.reset();
        form1.reset();
    }

    // The window's outer frame as the window manager says it is; empty until it is
    // shown and framed.
    QRect Frame(const QWidget& w) {
        if (!w.isVisible())
            return {};
        const auto id = uint32_t(w.winId());
        const QList<int> e = x.frameExtents(id); // left, right, top, bottom
        if (e.size() != 4 || x.topLevelOf(id) == id || !x.isViewable(id))
            return {};
        return x.rootGeometry(id).adjusted(-e[0], -e[2], e[1], e[3]);
    }

    // The main window's frame is centred on the whole desktop.
    bool MainWindowCentred() {
        const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
        const QRect frame = Frame(*form1);
        return !frame.isEmpty() &&
               frame.topLeft() == QPoint((desktop.width() - frame.width()) / 2,
                                         (desktop.height() - frame.height()) / 2);
    }

    bool ShownAndFramed(QWidget& w) {
        w.show();
        return waitUntil([&] { return !Frame(w).isEmpty(); });
    }

    testing_support::XClient x;
    testing_support::FixtureHome home;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
};

} // namespace

TEST_F(Placement, TheMainWindowIsCentredByItsOuterFrame) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    ASSERT_EQ(desktop, QRect(0, 0, 2560, 1024));
    ASSERT_TRUE(ShownAndFramed(*form1));
    EXPECT_TRUE(waitUntil([&] { return MainWindowCentred(); }))
        << Frame(*form1).x() << "," << Frame(*form1).y() << " " << Frame(*form1).width() << "x"
        << Frame(*form1).height();

    // Back after a capture took it off the screen: where it was.
    const QPoint placed = Frame(*form1).topLeft();
    form1->hide();
    ASSERT_TRUE(ShownAndFramed(*form1));
    EXPECT_TRUE(waitUntil([&] { return Frame(*form1).topLeft() == placed; }))
        << Frame(*form1).x() << "," << Frame(*form1).y();
}

TEST_F(Placement, ThePickerMovedOntoTheActiveWindowsMonitorLiesWhollyInsideIt) {
    ASSERT_TRUE(ShownAndFramed(*form1));
    ASSERT_TRUE(waitUntil([&] { return MainWindowCentred(); }));
    form1->setGeometry(QRect(QPoint(100, 100), form1->size())); // the left monitor
    ASSERT_TRUE(waitUntil([&] { return Frame(*form1).left() < 1280 / 2; }));
    ASSERT_TRUE(ShownAndFramed(*form2));
    const QPoint corner(2560 - 200, 1024 - 100); // mostly off the right monitor's corner
    // By the inside, which Qt places the same whatever it knows of the frame.
    const QRect frame = Frame(*form2);
    const QPoint inside = x.rootGeometry(uint32_t(form2->winId())).topLeft() - frame.topLeft();
    form2->setGeometry(QRect(corner + inside, form2->size()));
    ASSERT_TRUE(waitUntil([&] { return Frame(*form2).topLeft() == corner; }));
    form2->hide();

    form1->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == form1.get(); }));
    ASSERT_TRUE(ShownAndFramed(*form2));
    const QRect left(0, 0, 1280, 1024);
    EXPECT_TRUE(waitUntil([&] {
        return left.contains(Frame(*form2)) && Frame(*form2).bottomRight() == left.bottomRight();
    })) << Frame(*form2).x()
        << "," << Frame(*form2).y() << " " << Frame(*form2).width() << "x"
        << Frame(*form2).height();
}
