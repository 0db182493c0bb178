// The folder picker under a window manager: where it appears, where it comes back after
// the user moved it, and what the caption's close button does.
#include "app/Unit2.h"
#include "tests/support/FixtureHome.h"
#include "tests/support/Peers.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using testing_support::FixtureHome;
using testing_support::runCommand;
using testing_support::waitUntil;

namespace {

QString windowId(const QWidget& w) {
    return QString::number(w.winId());
}

void showAndWait(TForm2& form) {
    form.show();
    form.raise();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The frame is known once the window manager has reparented the window.
    ASSERT_TRUE(waitUntil([&] { return form.frameGeometry() != form.geometry(); }));
}

class PickerUnderWm : public ::testing::Test {
protected:
    FixtureHome fixture;
    TForm2 form;
};

TEST_F(PickerUnderWm, FirstShownCentredThenWhereTheUserLeftIt) {
    showAndWait(form);
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    const QPoint centred((desktop.width() - 313) / 2, (desktop.height() - 374) / 2);
    ASSERT_TRUE(waitUntil([&] { return form.frameGeometry().topLeft() == centred; }))
        << form.frameGeometry().x() << "," << form.frameGeometry().y();

    // Drag the title bar, as a user moves a window.
    const QRect frame = form.frameGeometry();
    const QPoint grip(frame.center().x(), (frame.top() + form.geometry().top()) / 2);
    const QPoint moved = frame.topLeft() + QPoint(-150, 90);
    auto xdotool = [](const QStringList& args) { ASSERT_TRUE(runCommand("xdotool", args).ok()); };
    xdotool({"mousemove", QString::number(grip.x()), QString::number(grip.y())});
    xdotool({"mousedown", "1"});
    xdotool({"mousemove", QString::number(grip.x() - 75), QString::number(grip.y() + 45)});
    xdotool({"mousemove", QString::number(grip.x() - 150), QString::number(grip.y() + 90)});
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(waitUntil([&] { return form.frameGeometry().topLeft() == moved; }))
        << form.frameGeometry().x() << "," << form.frameGeometry().y();

    QTest::mouseClick(form.xpButton2, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !form.isVisible(); }));
    showAndWait(form);
    ASSERT_TRUE(waitUntil([&] { return form.isActiveWindow(); }));
    EXPECT_EQ(form.frameGeometry().topLeft(), moved);
}

TEST_F(PickerUnderWm, CaptionCloseOnlyHides) {
    showAndWait(form);
    form.Edit1->setText("/var/tmp/typed");
    ASSERT_TRUE(runCommand("xdotool", {"windowactivate", "--sync", windowId(form)}).ok());
    ASSERT_TRUE(waitUntil([&] { return form.isActiveWindow(); }));
    // The window manager's close (Alt+F4 in openbox) asks the window to close.
    ASSERT_TRUE(runCommand("xdotool", {"key", "--clearmodifiers", "alt+F4"}).ok());
    ASSERT_TRUE(waitUntil([&] { return !form.isVisible(); }));
    EXPECT_EQ(form.Edit1->text(), "/var/tmp/typed");
    showAndWait(form);
    EXPECT_EQ(form.Edit1->text(), "/var/tmp/typed");
}

} // namespace
