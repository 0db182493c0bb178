// When the XP-styled button and check box fire OnClick, driven by the toolkit's own
// mouse and key events on a real X server.
#include "platform/widgets/XpControls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The sequence Qt delivers for a real double-click on X11: press, release, double-click
// (in place of the second press), release.
void doubleClick(QWidget* w) {
    // The first click and the release that ends the double-click each count, so a control should
    // fire twice. The closing release is sent separately to complete the sequence.
    QTest::mouseClick(w, Qt::LeftButton);
    QTest::mouseDClick(w, Qt::LeftButton);
    QTest::mouseRelease(w, Qt::LeftButton);
}

void pressAndRelease(QWidget* w, Qt::Key key) {
    QTest::keyPress(w, key);
    QTest::keyRelease(w, key);
}

// clicks is the number of OnClick calls expected from one performance; zero marks a gesture that
// must not fire.
struct Gesture {
    const char* name;
    std::function<void(QWidget*)> perform;
    int clicks;
};

// A window with one control that has the focus, counting its OnClick calls.
class Controls : public ::testing::Test {
protected:
    // The control joins the window before the window is shown, so it appears with it, and from
    // then on the window owns it. The focus is set last, once the window is active. The waits use
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    template <class Control> Control* shown(Control* control) {
        control->setParent(&window);
        control->setText(QStringLiteral("Control"));
        control->setGeometry(10, 10, 120, 25);
        control->OnClick = [this, control](QObject* sender) {
            EXPECT_EQ(sender, control);
            ++clicks;
        };
        window.resize(200, 60);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        control->setFocus();
        return control;
    }

    QWidget window;
    int clicks = 0;
};

const Gesture commonGestures[] = {
    {"left click", [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }, 1},
    {"double-click", doubleClick, 2},
    {"Space", [](QWidget* w) { pressAndRelease(w, Qt::Key_Space); }, 1},
    {"right click", [](QWidget* w) { QTest::mouseClick(w, Qt::RightButton); }, 0},
    {"pressed here, released outside",
     [](QWidget* w) {
         // Positions are relative to the control, so the release at (-30, -30) lies above and to
         // the left of it. A press alone must not count as a click.
         QTest::mousePress(w, Qt::LeftButton);
         QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(-30, -30));
     },
     0},
    {"Escape", [](QWidget* w) { pressAndRelease(w, Qt::Key_Escape); }, 0},
};

} // namespace

TEST_F(Controls, ButtonFiresOnClickForClicksSpaceAndEnter) {
    // A copy, because the button adds the two Enter keys while the check box expects nothing from
    // Enter.
    std::vector<Gesture> gestures(std::begin(commonGestures), std::end(commonGestures));
    gestures.push_back({"Enter", [](QWidget* w) { pressAndRelease(w, Qt::Key_Return); }, 1});
    gestures.push_back({"keypad Enter", [](QWidget* w) { pressAndRelease(w, Qt::Key_Enter); }, 1});
    TxpButton* button = shown(new TxpButton);
    for (const auto& g : gestures) {
        clicks = 0;
        g.perform(button);
        EXPECT_EQ(clicks, g.clicks) << g.name;
        // Catches a gesture that leaves the button pressed, such as the release outside.
        EXPECT_FALSE(button->isDown()) << g.name;
    }
}

TEST_F(Controls, ButtonFiresOnReleaseOfEnterOnly) {
    TxpButton* button = shown(new TxpButton);
    QTest::keyPress(button, Qt::Key_Return);
    // Held down, the key repeats; none of that is a click.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(button, &repeat);
    EXPECT_EQ(clicks, 0);
    QTest::keyRelease(button, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
}

TEST_F(Controls, EnterReleasedAfterTheFocusMovedOnClicksNothing) {
    TxpButton* button = shown(new TxpButton);
    // Added to a window that is already visible, so it needs its own show() before it can take the
    // focus. It has no OnClick, so only the first button can raise the count.
    auto* other = new TxpButton(&window);
    other->setGeometry(10, 35, 120, 20);
    other->show();
    QTest::keyPress(button, Qt::Key_Return);
    other->setFocus();
    QTest::keyRelease(other, Qt::Key_Return);
    button->setFocus();
    // A release with no press since the focus came back. The earlier press must have been
    // forgotten when the focus left, or this would count as a click.
    QTest::keyRelease(button, Qt::Key_Return);
    EXPECT_EQ(clicks, 0);
}

TEST_F(Controls, CheckBoxFlipsThenFiresForClicksAndSpace) {
    std::vector<Gesture> gestures(std::begin(commonGestures), std::end(commonGestures));
    gestures.push_back({"Enter", [](QWidget* w) { pressAndRelease(w, Qt::Key_Return); }, 0});
    TxpCheckBox* box = shown(new TxpCheckBox);
    bool checkedWhenFired = false;
    // Replaces the counting handler from shown(), so it has to count as well as note the state at
    // the time of firing.
    box->OnClick = [&](QObject*) {
        ++clicks;
        checkedWhenFired = box->Checked();
    };
    for (const bool startTicked : {false, true}) {
        for (const auto& g : gestures) {
            box->setChecked(startTicked);
            clicks = 0;
            // An odd number of clicks inverts the box and an even one restores it: starting
            // ticked, one click leaves it unticked, while a double-click flips it twice and ends
            // ticked.
            g.perform(box);
            EXPECT_EQ(clicks, g.clicks) << g.name;
            // Every click flips the box once, before OnClick sees it.
            EXPECT_EQ(box->Checked(), startTicked != (g.clicks % 2 == 1)) << g.name;
            // Without a click, checkedWhenFired still holds the value from an earlier gesture and
            // says nothing about this one.
            if (g.clicks > 0) {
                EXPECT_EQ(checkedWhenFired, box->Checked()) << g.name;
            }
        }
    }
}

TEST_F(Controls, AssigningCheckedFiresNothing) {
    TxpCheckBox* box = shown(new TxpCheckBox);
    box->setChecked(true);
    box->setChecked(false);
    // Goes through the base class, whose setChecked() is not virtual, so code that knows only a
    // QAbstractButton must be just as silent and still show in Checked().
    static_cast<QAbstractButton*>(box)->setChecked(true);
    EXPECT_TRUE(box->Checked());
    EXPECT_EQ(clicks, 0);
}
