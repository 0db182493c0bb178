// x-server: --screen 2560x1024x24 --monitors 2
// Where the windows come up under a window manager that frames them (openbox), on a
// desktop of two monitors: the main window centred on the whole desktop by its outer
// frame, and the folder picker kept wholly inside the monitor it is moved onto.
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "tests/support/FixtureHome.h"
#include "tests/support/Peers.h"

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

    // Once shown and framed.
    static bool Framed(QWidget& w) {
        return QTest::qWaitForWindowExposed(&w) &&
               waitUntil([&] { return w.frameGeometry() != w.geometry(); });
    }

    testing_support::FixtureHome home;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
};

} // namespace

TEST_F(Placement, TheMainWindowIsCentredByItsOuterFrame) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    ASSERT_EQ(desktop, QRect(0, 0, 2560, 1024));
    form1->show();
    ASSERT_TRUE(Framed(*form1));
    auto centred = [&] {
        const QRect frame = form1->frameGeometry();
        return frame.topLeft() == QPoint((desktop.width() - frame.width()) / 2,
                                         (desktop.height() - frame.height()) / 2);
    };
    EXPECT_TRUE(waitUntil(centred))
        << form1->frameGeometry().x() << "," << form1->frameGeometry().y() << " "
        << form1->frameGeometry().width() << "x" << form1->frameGeometry().height();

    // Back after a capture took it off the screen: where it was.
    const QPoint placed = form1->frameGeometry().topLeft();
    form1->hide();
    form1->show();
    ASSERT_TRUE(Framed(*form1));
    EXPECT_TRUE(waitUntil([&] { return form1->frameGeometry().topLeft() == placed; }))
        << form1->frameGeometry().x() << "," << form1->frameGeometry().y();
}

TEST_F(Placement, ThePickerMovedOntoTheActiveWindowsMonitorLiesWhollyInsideIt) {
    form1->show();
    ASSERT_TRUE(Framed(*form1));
    form1->move(100, 100); // the left monitor
    form2->show();
    ASSERT_TRUE(Framed(*form2));
    form2->move(2560 - 200, 1024 - 100); // mostly off the right monitor's corner
    ASSERT_TRUE(waitUntil([&] { return form2->pos() == QPoint(2560 - 200, 1024 - 100); }));
    form2->hide();

    form1->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == form1.get(); }));
    form2->show();
    ASSERT_TRUE(Framed(*form2));
    const QRect left(0, 0, 1280, 1024);
    EXPECT_TRUE(waitUntil([&] {
        return left.contains(form2->frameGeometry()) &&
               form2->frameGeometry().bottomRight() == left.bottomRight();
    })) << form2->frameGeometry().x()
        << "," << form2->frameGeometry().y() << " " << form2->frameGeometry().width() << "x"
        << form2->frameGeometry().height();
}
