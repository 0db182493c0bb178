// The main window in-process on a private X server: its layout, the mode rule, its keys,
// Browse and Close, and the capture command with its files and error boxes.
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/core/Exceptions.h"
#include "platform/output/Files.h"
#include "tests/support/NativeNames.h"
#include "tests/support/Peers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using testing_support::decodeWithDjpeg;

namespace {

// What an error box showed, copied out while it was open. Once the click handler has returned the
// box is closed, so the tests compare these copies and not the widget.
struct ErrorBoxSeen {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
};

// Runs `action`; every error box that opens meanwhile (they are modal) is read and
// closed with its OK button.
std::vector<ErrorBoxSeen> collectErrorBoxes(const std::function<void()>& action) {
    // A modal box runs its own event loop inside `action`, and `action` does not return until the
    // box is closed. The timer keeps firing in that inner loop, which makes it the one place here
    // that can read and close the box.
    std::vector<ErrorBoxSeen> seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Another modal widget, or an error box not on the screen yet, is left alone; the next
        // tick 10 ms later looks again.
        if (!box || box->objectName() != QLatin1String("ErrorBox") || !box->isVisible())
            return;
        // Read before the click below, which closes the box. Two boxes shown one after the other
        // give two entries, in that order.
        seen.push_back({box->windowTitle(), box->text(), box->icon(),
                        static_cast<int>(box->buttons().size())});
        // A box without an OK button still has to go, or `action` would hang; its absence from the
        // box can then be told from the number of buttons.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    });
    poll.start();
    action();
    poll.stop();
    return seen;
}

// The three mode boxes as one string, box 1 first: "100" means that just xpCheckBox1 is ticked,
// "000" that none is.
QString states(const TForm1& form) {
    QString s;
    for (const TxpCheckBox* box : {form.xpCheckBox1, form.xpCheckBox2, form.xpCheckBox3})
        s += box->Checked() ? u'1' : u'0';
    return s;
}

// The files directly in `folder`, by name.
QStringList filesIn(const QString& folder) {
    // Without QDir::Hidden, names that start with a dot are not listed. A folder that does not
    // exist gives an empty list, the same as an empty one.
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// Gives each test its own main window, picker and temporary folder. The windows belong to the
// unique_ptrs; the globals Form1 and Form2 merely point at them for the program code that uses
// them.
class MainWindow : public ::testing::Test {
protected:
    // A failed ASSERT in here makes googletest skip the test body, so the tests can rely on a main
    // window that is shown and active. The active state matters: without it
    // QApplication::focusWidget() is null and the keyboard tests have no target.
    void SetUp() override {
        // Created as at start-up: the main window first, then the folder picker.
        form1 = std::make_unique<TForm1>();
        // Set before the picker is constructed, so TForm2 is built with Form1 already pointing at
        // the main window.
        Form1 = form1.get();
        form2 = std::make_unique<TForm2>();
        Form2 = form2.get();
        form1->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form1.get()));
        form1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form1.get()));
        ASSERT_TRUE(tmp.isValid());
    }

    void TearDown() override {
        // The globals are cleared while both windows still exist, so they do not dangle during the
        // destruction, which goes in the reverse order of creation.
        Form2 = nullptr;
        Form1 = nullptr;
        form2.reset();
        form1.reset();
    }

    // Captures that stay in place and take no time; the command is the same.
    void quickCaptures() {
        // At start-up the component minimizes and waits 500 ms. With both switched off the main
        // window stays visible through the capture, which some tests check afterwards.
        form1->DwenScreenCapture1->setMinimize(false);
        form1->DwenScreenCapture1->setDelay(0);
    }

    // The folder for captures is the text of the picker's edit field, so it can be set without
    // showing the picker. It goes in as it is, without a check or an added slash.
    void setFolderText(const QString& text) { form2->Edit1->setText(text); }

    // Returns when the click has been handled completely, with the boxes it opened closed again,
    // so the files can be checked straight away. An empty result means that no error was shown.
    std::vector<ErrorBoxSeen> pressCapture() {
        return collectErrorBoxes([this] { QTest::mouseClick(form1->xpButton1, Qt::LeftButton); });
    }

    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    QTemporaryDir tmp;
};

} // namespace

// Compares each control with its row in the table. The rectangles are relative to the parent in
// that row: xpButton3 at (40, 32) is measured from the corner of GroupBox2, not from the window.
TEST_F(MainWindow, ControlsSitWhereTheLayoutPutsThem) {
    const struct {
        QWidget* control;
        const char* name;
        const char* kind;
        QWidget* parent;
        const char* text;
        QRect rect;
    } layout[] = {
        {form1->xpButton1, "xpButton1", "TxpButton", form1.get(), "Capture", {160, 80, 75, 25}},
        {form1->GroupBox1,
         "GroupBox1",
         "QGroupBox",
         form1.get(),
         "Capture What?",
         {160, 0, 153, 73}},
        {form1->xpCheckBox1,
         "xpCheckBox1",
         "TxpCheckBox",
         form1->GroupBox1,
         "Entire Screen",
         {16, 16, 97, 17}},
        {form1->xpCheckBox2,
         "xpCheckBox2",
         "TxpCheckBox",
         form1->GroupBox1,
         "Active Window",
         {16, 32, 97, 17}},
        {form1->xpCheckBox3,
         "xpCheckBox3",
         "TxpCheckBox",
         form1->GroupBox1,
         "Selection",
         {16, 48, 97, 17}},
        {form1->xpButton2, "xpButton2", "TxpButton", form1.get(), "Close", {240, 80, 75, 25}},
        {form1->GroupBox2, "GroupBox2", "QGroupBox", form1.get(), "Settings", {0, 0, 153, 105}},
        {form1->Label1,
         "Label1",
         "QLabel",
         form1->GroupBox2,
         "Name for captured image",
         {8, 64, 119, 13}},
        {form1->Label2,
         "Label2",
         "QLabel",
         form1->GroupBox2,
         "Path to save captured image",
         {8, 16, 136, 13}},
        {form1->xpButton3, "xpButton3", "TxpButton", form1->GroupBox2, "Browse", {40, 32, 75, 25}},
        {form1->Edit1, "Edit1", "QLineEdit", form1->GroupBox2, "capture", {32, 80, 97, 21}},
    };
    for (const auto& row : layout) {
        ASSERT_NE(row.control, nullptr) << row.name;
        EXPECT_EQ(row.control->objectName(), QLatin1String(row.name));
        // The class name from the meta object must match exactly; a qobject_cast would also accept
        // a derived class.
        EXPECT_STREQ(row.control->metaObject()->className(), row.kind) << row.name;
        EXPECT_EQ(row.control->parentWidget(), row.parent) << row.name;
        // A QGroupBox keeps its caption in "title", while the other controls in the table have a
        // "text" property.
        const char* textProperty = qobject_cast<QGroupBox*>(row.control) ? "title" : "text";
        EXPECT_EQ(row.control->property(textProperty).toString(), QString::fromUtf8(row.text))
            << row.name;
        // In place; a label or check box may only widen, to fit its caption in this font.
        const bool mayWiden =
            qobject_cast<QLabel*>(row.control) || qobject_cast<QCheckBox*>(row.control);
        // For Label1, 119 wide in the table, a size hint of 130 makes 130 the expected width, and
        // a hint of 100 leaves it at 119. Buttons, the group boxes and the edit field must have
        // the table's width whatever the font.
        const int width = mayWiden ? std::max(row.rect.width(), row.control->sizeHint().width())
                                   : row.rect.width();
        EXPECT_EQ(row.control->geometry(),
                  QRect(row.rect.topLeft(), QSize(width, row.rect.height())))
            << row.name;
        // Every caption fits, and inside its parent.
        if (mayWiden) {
            EXPECT_LE(row.control->sizeHint().width(), row.control->width()) << row.name;
        }
        // QRect::right() is x + width - 1. For xpButton2 that is 240 + 75 - 1 = 314, in a window
        // 315 wide.
        EXPECT_LE(row.control->geometry().right(), row.parent->width()) << row.name;
        EXPECT_TRUE(row.control->isVisible()) << row.name;
        // No accelerators anywhere: no control has a shortcut or a mnemonic in its text.
        if (auto* button = qobject_cast<QAbstractButton*>(row.control)) {
            EXPECT_TRUE(button->shortcut().isEmpty()) << row.name;
        }
        if (auto* label = qobject_cast<QLabel*>(row.control)) {
            EXPECT_EQ(label->buddy(), nullptr) << row.name;
        }
        EXPECT_FALSE(row.control->property(textProperty).toString().contains(u'&')) << row.name;
        // Every control speaks the window's font, 11 pixels high.
        EXPECT_EQ(row.control->font().pixelSize(), 11) << row.name;
        // font() gives the size that was asked for, QFontInfo the size of the font really found. A
        // bitmap font without an 11 pixel size would pass the first check and fail this one.
        EXPECT_EQ(QFontInfo(row.control->font()).pixelSize(), 11) << row.name;
    }
    // Stacking follows creation order: the layout table's.
    const QObjectList& top = form1->children();
    // Siblings later in children() are drawn above earlier ones, so the index stands for the
    // stacking: each button lies below the group box it is compared with.
    EXPECT_LT(top.indexOf(form1->xpButton1), top.indexOf(form1->GroupBox1));
    EXPECT_LT(top.indexOf(form1->xpButton2), top.indexOf(form1->GroupBox2));
}

// Equal minimum and maximum sizes are what make the window fixed, so all three sizes are checked.
TEST_F(MainWindow, WindowIsQuorbelFixedAndCentredOnTheDesktop) {
    EXPECT_EQ(form1->windowTitle(), "Quorbel");
    EXPECT_EQ(form1->size(), QSize(315, 107));
    EXPECT_EQ(form1->minimumSize(), QSize(315, 107));
    EXPECT_EQ(form1->maximumSize(), QSize(315, 107));
    // family() returns the requested name even where that font is not installed; the style hint
    // then guides the choice of a substitute.
    EXPECT_EQ(form1->font().family(), "MS Sans Serif");
    EXPECT_EQ(form1->font().styleHint(), QFont::SansSerif);
    // No window manager here, so no frame: the window itself is centred.
    const QRect desktop = form1->screen()->virtualGeometry();
    // The division drops the half pixel: on a desktop 1024 by 768 the window goes to ((1024 - 315)
    // / 2, (768 - 107) / 2) = (354, 330). The desktop's own corner is added because a virtual
    // desktop need not begin at (0, 0).
    EXPECT_EQ(form1->geometry().topLeft(),
              desktop.topLeft() +
                  QPoint((desktop.width() - 315) / 2, (desktop.height() - 107) / 2));

    // Back after being taken off the screen (as a capture does), it stays where the user
    // put it: only the first showing centres it.
    form1->move(7, 9);
    form1->hide();
    form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form1.get()));
    EXPECT_EQ(form1->pos(), QPoint(7, 9));
}

TEST_F(MainWindow, StartsWithEntireScreenTickedAndDefaults) {
    EXPECT_EQ(states(*form1), "100");
    EXPECT_EQ(form1->Edit1->text(), "capture");
    EXPECT_FALSE(form2->isVisible());
    // With neither flag set, Enter in another control has no button to fall back on;
    // KeysActOnlyOnTheFocusedButton checks the effect.
    for (const TxpButton* button : {form1->xpButton1, form1->xpButton2, form1->xpButton3}) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    const TDwenScreenCapture* component = form1->DwenScreenCapture1;
    ASSERT_NE(component, nullptr);
    // As a child of the form the component is deleted together with it, so the tests use the plain
    // pointer no longer than the form lives.
    EXPECT_EQ(component->parent(), form1.get());
    EXPECT_TRUE(component->Auto());
    EXPECT_EQ(component->Delay(), 500);
    EXPECT_TRUE(component->Minimize());
    // No handler is set at the start; CaptureFailuresShowOneErrorAndWriteNoFile installs one to
    // make a capture fail.
    EXPECT_FALSE(component->OnCapture);
}

// The order differs from both the layout and the names: xpButton2 comes after the mode boxes and
// before xpButton3, and the name field is last.
TEST_F(MainWindow, TabVisitsCaptureTheModesCloseBrowseThenTheName) {
    const std::vector<QWidget*> expected = {
        form1->xpButton1, form1->xpCheckBox1, form1->xpCheckBox2, form1->xpCheckBox3,
        form1->xpButton2, form1->xpButton3,   form1->Edit1};
    form1->xpButton1->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), form1->xpButton1);
    // Twice round: the chain closes on itself.
    for (size_t i = 1; i <= 2 * expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // With seven controls, step 1 lands on index 1 (xpCheckBox1) and step 7 on 7 % 7 = 0, back
        // at xpButton1. Step 14 ends there too, which is where the backward walk has to start.
        EXPECT_EQ(QApplication::focusWidget(), expected[i % expected.size()])
            << "Tab number " << i << " lands on "
            << QApplication::focusWidget()->objectName().toStdString();
    }
    // Shift+Tab walks the same chain backwards.
    for (size_t i = 1; i <= expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        // Step 1 goes from xpButton1 to index 6, the name field; step 7 is at index 0 again.
        EXPECT_EQ(QApplication::focusWidget(), expected[expected.size() - i])
            << "Shift+Tab number " << i;
    }
}

// Runs sequences of actions in which each step starts from the state the last one left.
// Double-clicking box 2 from "100" gives "010" on the first click and "000" on the second, hence
// the "000" in that row.
TEST_F(MainWindow, ModeRuleKeepsAtMostOneBoxTicked) {
    // Each step acts on box 1, 2 or 3 and is followed by the states of the three boxes.
    // The boxes start as at start-up: "Entire Screen" ticked.
    const struct {
        const char* action;
        int box;
        const char* after;
    } steps[][4] = {
        {{"click", 3, "001"}, {"click", 2, "010"}, {"click", 1, "100"}},
        {{"click", 1, "000"}, {"click", 1, "100"}},
        {{"click", 1, "000"}, {"click", 3, "001"}, {"click", 3, "000"}, {"click", 2, "010"}},
        {{"double-click", 2, "000"}, {"double-click", 2, "000"}},
        {{"double-click", 1, "100"}, {"click", 2, "010"}, {"double-click", 2, "010"}},
        {{"click", 1, "000"}, {"double-click", 3, "000"}},
        {{"Space", 3, "001"}, {"Space", 3, "000"}, {"Space", 1, "100"}},
        {{"Space", 2, "010"}, {"click", 1, "100"}, {"double-click", 3, "000"}},
    };
    TxpCheckBox* boxes[] = {form1->xpCheckBox1, form1->xpCheckBox2, form1->xpCheckBox3};
    for (const auto& sequence : steps) {
        // Puts back "100" so that no sequence depends on how the one before it ended.
        form1->xpCheckBox1->setChecked(true);
        form1->xpCheckBox2->setChecked(false);
        form1->xpCheckBox3->setChecked(false);
        QString done;
        for (const auto& step : sequence) {
            // Sequences shorter than four steps are filled up with zeroed entries; the null action
            // marks the end.
            if (!step.action)
                break;
            // The table counts the boxes from 1, the array from 0.
            TxpCheckBox* box = boxes[step.box - 1];
            const QString action = QLatin1String(step.action);
            if (action == "click") {
                QTest::mouseClick(box, Qt::LeftButton);
            } else if (action == "double-click") {
                // As X11 delivers it: press, release, double-click, release.
                QTest::mouseClick(box, Qt::LeftButton);
                QTest::mouseDClick(box, Qt::LeftButton);
                QTest::mouseRelease(box, Qt::LeftButton);
            } else {
                box->setFocus();
                ASSERT_EQ(QApplication::focusWidget(), box);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            }
            // Collects the steps so far, so that a failure names the path that led to it and not
            // just the last action.
            done += QStringLiteral("%1 %2, ").arg(action).arg(step.box);
            EXPECT_EQ(states(*form1), QLatin1String(step.after)) << done.toStdString();
        }
    }
}

// Four states, three boxes and three actions make 36 cases. Unlike the sequences of the test
// before, each case is set up on its own, so a failure points at a single transition.
TEST_F(MainWindow, ModeRuleHoldsFromEveryState) {
    // One action on one box, from each state the rule lets the boxes reach: none ticked,
    // or exactly one. A double-click is two clicks.
    const struct {
        const char* before;
        const char* action;
        int box;
        const char* after;
    } cases[] = {
        {"000", "click", 1, "100"},        {"000", "click", 2, "010"},
        {"000", "click", 3, "001"},        {"100", "click", 1, "000"},
        {"100", "click", 2, "010"},        {"100", "click", 3, "001"},
        {"010", "click", 1, "100"},        {"010", "click", 2, "000"},
        {"010", "click", 3, "001"},        {"001", "click", 1, "100"},
        {"001", "click", 2, "010"},        {"001", "click", 3, "000"},
        {"000", "Space", 1, "100"},        {"000", "Space", 2, "010"},
        {"000", "Space", 3, "001"},        {"100", "Space", 1, "000"},
        {"100", "Space", 2, "010"},        {"100", "Space", 3, "001"},
        {"010", "Space", 1, "100"},        {"010", "Space", 2, "000"},
        {"010", "Space", 3, "001"},        {"001", "Space", 1, "100"},
        {"001", "Space", 2, "010"},        {"001", "Space", 3, "000"},
        {"000", "double-click", 1, "000"}, {"000", "double-click", 2, "000"},
        {"000", "double-click", 3, "000"}, {"100", "double-click", 1, "100"},
        {"100", "double-click", 2, "000"}, {"100", "double-click", 3, "000"},
        {"010", "double-click", 1, "000"}, {"010", "double-click", 2, "010"},
        {"010", "double-click", 3, "000"}, {"001", "double-click", 1, "000"},
        {"001", "double-click", 2, "000"}, {"001", "double-click", 3, "001"},
    };
    TxpCheckBox* boxes[] = {form1->xpCheckBox1, form1->xpCheckBox2, form1->xpCheckBox3};
    for (const auto& c : cases) {
        // Labels the case in failure messages. "100, double-click 2 -> 000" reads: box 2 takes
        // over on the first click and is unticked by the second.
        const std::string step = std::string(c.before) + ", " + c.action + " " +
                                 std::to_string(c.box) + " -> " + c.after;
        // Assigning Checked fires nothing: the state is set as it is.
        for (int i = 0; i < 3; ++i)
            boxes[i]->setChecked(c.before[i] == '1');
        // Confirms that setting the boxes one after another did not set off the mode rule;
        // otherwise the action would be judged from the wrong state.
        ASSERT_EQ(states(*form1), QLatin1String(c.before)) << step;
        TxpCheckBox* box = boxes[c.box - 1];
        const QString action = QLatin1String(c.action);
        if (action == "click") {
            QTest::mouseClick(box, Qt::LeftButton);
        } else if (action == "double-click") {
            // As X11 delivers it: press, release, double-click, release.
            QTest::mouseClick(box, Qt::LeftButton);
            QTest::mouseDClick(box, Qt::LeftButton);
            QTest::mouseRelease(box, Qt::LeftButton);
        } else {
            box->setFocus();
            // Space is meant to arrive as it does for a user, at the box that has the focus.
            ASSERT_EQ(QApplication::focusWidget(), box) << step;
            QTest::keyClick(box, Qt::Key_Space);
        }
        EXPECT_EQ(states(*form1), QLatin1String(c.after)) << step;
    }
}

// The cases share one pair of windows, so each begins by putting them back: the Close case leaves
// the main window hidden, and the Browse cases leave the picker open.
TEST_F(MainWindow, KeysActOnlyOnTheFocusedButton) {
    quickCaptures();
    // The folder exists and can be written to, so a capture started by mistake would leave a file
    // for the last check to find.
    setFolderText(tmp.path() + "/");
    const struct {
        const char* name;
        QWidget* focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // Whether the picker and the main window are visible after the key. Browse is told by the
        // first, Close by the second turning false.
        bool pickerShown;
        bool mainShown;
    } cases[] = {
        {"Enter on Browse", form1->xpButton3, Qt::Key_Return, {}, true, true},
        {"Space on Browse", form1->xpButton3, Qt::Key_Space, {}, true, true},
        {"Enter on Close", form1->xpButton2, Qt::Key_Return, {}, false, false},
        // Neither the name field nor a mode box passes Enter on to a default button.
        {"Enter in the name field", form1->Edit1, Qt::Key_Return, {}, false, true},
        {"Enter on a mode box", form1->xpCheckBox2, Qt::Key_Return, {}, false, true},
        {"Escape", form1->xpButton1, Qt::Key_Escape, {}, false, true},
        {"Alt+C", form1->xpCheckBox3, Qt::Key_C, Qt::AltModifier, false, true},
        {"Alt+B", form1->Edit1, Qt::Key_B, Qt::AltModifier, false, true},
    };
    for (const auto& c : cases) {
        form2->hide();
        form1->show();
        // A window shown again is not active at once, and setFocus() has no effect on
        // QApplication::focusWidget() until it is.
        form1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form1.get())) << c.name;
        c.focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.focus) << c.name;
        QTest::keyClick(c.focus, c.key, c.modifiers);
        EXPECT_EQ(form2->isVisible(), c.pickerShown) << c.name;
        EXPECT_EQ(form1->isVisible(), c.mainShown) << c.name;
        // Also covers Enter on xpCheckBox2, which must not tick the box as Space would.
        EXPECT_EQ(states(*form1), "100") << c.name;
        // The bitmap is still null when no capture has run since the form was created, so this
        // would also show a capture that wrote no file.
        EXPECT_TRUE(form1->DwenScreenCapture1->Bitmap().isNull()) << c.name << ": captured";
        EXPECT_TRUE(filesIn(tmp.path()).isEmpty()) << c.name << ": wrote a file";
    }
}

TEST_F(MainWindow, BrowseTwiceBringsTheOnePickerToTheFront) {
    QTest::mouseClick(form1->xpButton3, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form2.get()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(form2.get()));
    // A place and a text of the test's own: a picker that was created anew or reset by the second
    // Browse would not have them.
    form2->move(40, 30);
    form2->Edit1->setText("/typed/folder");
    const QPoint pickerPlace = form2->pos();

    // Brings the main window to the front first, so that the picker has to become active again
    // through the second click.
    form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form1.get()));
    QTest::mouseClick(form1->xpButton3, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitForWindowActive(form2.get()));

    int pickers = 0;
    // Counts shown pickers among all top-level windows, since a second TForm2 would not be
    // reachable through form2.
    for (QWidget* w : QApplication::topLevelWidgets())
        pickers += qobject_cast<TForm2*>(w) && w->isVisible();
    EXPECT_EQ(pickers, 1);
    EXPECT_EQ(form2->pos(), pickerPlace);
    EXPECT_EQ(form2->Edit1->text(), "/typed/folder");
    EXPECT_TRUE(form1->isVisible());
}

TEST_F(MainWindow, CloseEndsTheProgramWithThePickerShownButClosingThePickerDoesNot) {
    // The program's own loop runs here; whoever asks it to end is seen on the way.
    int quitRequests = 0;
    // Counts the quit events on their way to the application. An event filter on qApp sees the
    // events of other objects as well, hence the check of the target; returning false lets the
    // event through, so the program still ends.
    struct QuitSpy : QObject {
        int* count;
        explicit QuitSpy(int* c) : count(c) {}
        bool eventFilter(QObject* target, QEvent* e) override {
            if (target == qApp && e->type() == QEvent::Quit)
                ++*count;
            return false;
        }
    } spy(&quitRequests);
    qApp->installEventFilter(&spy);

    bool pickerClosedAlone = false;
    // Starts at -1 so that a run which stops before the count is taken cannot pass for zero quit
    // requests.
    int quitsAfterPickerClosed = -1;
    // Runs as soon as exec() below has started the loop. A failed ASSERT in here leaves just the
    // lambda; the checks after exec() then notice what was not done.
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(form1->xpButton3, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form2.get()));
        form2->close();
        pickerClosedAlone = !form2->isVisible();
        // A quit request may be posted and not sent, so the queue is delivered before the count is
        // read.
        QCoreApplication::sendPostedEvents();
        quitsAfterPickerClosed = quitRequests;

        // The picker is opened a second time so that Close is pressed while both windows are
        // shown.
        QTest::mouseClick(form1->xpButton3, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form2.get()));
        QTest::mouseClick(form1->xpButton2, Qt::LeftButton);
    });
    // Should the program fail to end, the test still does (and fails below).
    QTimer::singleShot(60000, [] { QCoreApplication::exit(99); });
    // Returns 0 for a normal quit and 99 when the time limit had to end the loop, which the check
    // of the result below tells apart.
    const int result = QApplication::exec();
    qApp->removeEventFilter(&spy);

    EXPECT_TRUE(pickerClosedAlone);
    EXPECT_EQ(quitsAfterPickerClosed, 0);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(form1->isVisible());
}

// The file name is folder text + base name + number + ".jpg", joined as typed, and the number is
// the lowest one free. With 1 and 3 present the two presses give 2 and then 4.
TEST_F(MainWindow, CaptureNamesFilesFromFolderTextBaseNameAndFirstFreeNumber) {
    quickCaptures();
    // Geometry is in logical pixels, the picture in device pixels: at a ratio of 2, a screen of
    // 800x600 gives a picture of 1600x1200.
    const QSize screen =
        form1->screen()->virtualGeometry().size() * form1->screen()->devicePixelRatio();
    const struct {
        const char* name;
        const char* folderText; // relative to the temporary folder (which is also the
                                // current directory), or absolute under it with '@'
        const char* baseName;
        // Created in shots/ before the first press. The files stay empty: it is the name that
        // occupies a number, not the content.
        QStringList present;
        QStringList written; // by two presses of Capture, in order
    } cases[] = {
        {"no files yet", "@shots/", "capture", {}, {"shots/capture1.jpg", "shots/capture2.jpg"}},
        {"a gap is filled first",
         "@shots/",
         "capture",
         {"capture2.jpg"},
         {"shots/capture1.jpg", "shots/capture3.jpg"}},
        {"after 1 and 3",
         "@shots/",
         "capture",
         {"capture1.jpg", "capture3.jpg"},
         {"shots/capture2.jpg", "shots/capture4.jpg"}},
        {"ten follows nine",
         "@shots/",
         "capture",
         {"capture1.jpg", "capture2.jpg", "capture3.jpg", "capture4.jpg", "capture5.jpg",
          "capture6.jpg", "capture7.jpg", "capture8.jpg", "capture9.jpg"},
         {"shots/capture10.jpg", "shots/capture11.jpg"}},
        {"no slash is added", "@shots", "capture", {}, {"shotscapture1.jpg", "shotscapture2.jpg"}},
        {"empty base name", "@shots/", "", {}, {"shots/1.jpg", "shots/2.jpg"}},
        {"base name as typed",
         "@shots/",
         "my shot ",
         {},
         {"shots/my shot 1.jpg", "shots/my shot 2.jpg"}},
        {"relative folder", "shots/", "capture", {}, {"shots/capture1.jpg", "shots/capture2.jpg"}},
    };
    const QString before = QDir::currentPath();
    for (const auto& c : cases) {
        // A new folder for each case, so that the numbering starts over and no file of an earlier
        // case is counted.
        QTemporaryDir root;
        ASSERT_TRUE(QDir(root.path()).mkdir("shots"));
        ASSERT_TRUE(QDir::setCurrent(root.path()));
        for (const QString& name : c.present) {
            QFile f(root.path() + "/shots/" + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        QString folder = QString::fromUtf8(c.folderText);
        // "@shots/" becomes root + "/shots/". "@shots" becomes root + "/shots", so its files land
        // beside the folder as shotscapture1.jpg.
        if (folder.startsWith(u'@'))
            folder = root.path() + "/" + folder.mid(1);
        setFolderText(folder);
        form1->Edit1->setText(QString::fromUtf8(c.baseName));

        for (const QString& expected : c.written) {
            const QString path = root.path() + "/" + expected;
            // Checked before the press, so that the file found afterwards is known to come from
            // this press.
            EXPECT_FALSE(QFile::exists(path)) << c.name;
            EXPECT_TRUE(pressCapture().empty()) << c.name;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.name << ": no " << expected.toStdString();
            EXPECT_EQ(decodeWithDjpeg(f.readAll()).size(), screen) << c.name;
        }
        // Nothing besides the expected files may appear in either folder. For the gap case that is
        // 1 present + 2 written = 3; the folder "shots" itself is not a file and does not count.
        EXPECT_EQ(filesIn(root.path() + "/shots").size() + filesIn(root.path()).size(),
                  c.present.size() + c.written.size())
            << c.name;
    }
    QDir::setCurrent(before);
}

// Combines a good or missing folder with a good or failing capture. In each failing case exactly
// one box may appear, even where both things are wrong.
TEST_F(MainWindow, CaptureFailuresShowOneErrorAndWriteNoFile) {
    quickCaptures();
    const QString folder = tmp.path() + "/shots/";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString missing = tmp.path() + "/missing/";
    const struct {
        const char* name;
        QString folderText;
        bool captureFails;
        QString shown; // empty: no box at all
    } cases[] = {
        {"all well", folder, false, {}},
        {"missing folder", missing, false,
         "Cannot create file \"" + missing + "capture1.jpg\". No such file or directory."},
        // Typed relative to the current directory: the message names the full path.
        {"missing folder typed relative", "missing/", false,
         "Cannot create file \"" + missing + "capture1.jpg\". No such file or directory."},
        {"capture fails", folder, true, "Capture refused."},
        // With no picture there is no file to create, so nothing can fail there: the
        // capture's own error is the one shown.
        {"both", missing, true, "Capture refused."},
    };
    const QString before = QDir::currentPath();
    // Makes the relative "missing/" and the absolute path name the same place, so both cases can
    // expect the same message.
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    for (const auto& c : cases) {
        // Empties the folder so that the first free number is 1 again and a leftover is not taken
        // for a file of this case.
        for (const QString& name : filesIn(folder))
            QFile::remove(folder + name);
        // The form is shared by the cases, so a throwing handler from an earlier one has to be
        // taken off first.
        form1->DwenScreenCapture1->OnCapture = nullptr;
        if (c.captureFails)
            form1->DwenScreenCapture1->OnCapture = [](QObject*) {
                // The text has no full stop here, while the box is expected to show "Capture
                // refused.": the stop is added on the way to the box.
                throw platform::Exception(QStringLiteral("Capture refused"));
            };
        setFolderText(c.folderText);

        const auto boxes = pressCapture();

        if (c.shown.isEmpty()) {
            EXPECT_TRUE(boxes.empty()) << c.name;
            EXPECT_EQ(filesIn(folder), QStringList{"capture1.jpg"}) << c.name;
        } else {
            ASSERT_EQ(boxes.size(), 1u) << c.name;
            EXPECT_EQ(boxes[0].caption, "Quorbel") << c.name;
            EXPECT_EQ(boxes[0].icon, QMessageBox::Critical) << c.name;
            EXPECT_EQ(boxes[0].buttons, 1) << c.name;
            EXPECT_EQ(boxes[0].text, c.shown) << c.name;
            EXPECT_TRUE(filesIn(folder).isEmpty()) << c.name;
        }
        // A missing folder is reported, not created.
        EXPECT_FALSE(QFileInfo::exists(missing)) << c.name;
        // The capture itself happened every time, and the window kept its state.
        EXPECT_FALSE(form1->DwenScreenCapture1->Bitmap().isNull()) << c.name;
        EXPECT_TRUE(form1->isVisible()) << c.name;
        EXPECT_EQ(states(*form1), "100") << c.name;
        EXPECT_EQ(form1->Edit1->text(), "capture") << c.name;
    }
    QDir::setCurrent(before);
}

TEST_F(MainWindow, ACaptureLandsInAFolderChosenInThePickerWhoseNameIsNotUtf8) {
    quickCaptures();
    // The byte 0xff does not occur in valid UTF-8, so this name has no ordinary QString form. The
    // folder is made and its files are opened with system calls on the raw bytes.
    const QByteArray odd = platform::toNativePath(tmp.path()) + "/shots\xff";
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
    // Chosen in the tree, which fills the folder text.
    form2->ShellTreeView1->setSelectedPath(platform::fromNativePath(odd));
    // The name went from bytes to a QString, through the tree and the edit field, and back; a
    // lossy step in between would change the last byte. The slash is added by choosing the folder
    // in the tree.
    EXPECT_EQ(platform::toNativePath(form2->Edit1->text()), odd + "/");
    // The second press has to find the first file under this odd name; otherwise it would pick the
    // number 1 again and capture2.jpg would be missing.
    for (const char* name : {"capture1.jpg", "capture2.jpg"}) {
        EXPECT_TRUE(pressCapture().empty()) << name;
        const int fd = ::open((odd + "/" + name).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << "no " << name;
        QFile f;
        // AutoCloseHandle makes the QFile the owner of the descriptor, which is closed when the
        // file goes out of scope.
        ASSERT_TRUE(f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        EXPECT_FALSE(decodeWithDjpeg(f.readAll()).isNull()) << name;
    }
    testing_support::removeTree(odd); // the temporary folder cannot reach it by name
}

TEST_F(MainWindow, AClipboardRefusalIsShownOnceTheFileIsWritten) {
    quickCaptures();
    setFolderText(tmp.path() + "/");
    // Stands in for losing the clipboard to another program: the check reports that the ownership
    // was not gained.
    platform::test_seam::setClipboardOwnershipCheck([] { return false; });
    bool fileThereWhenShown = false;
    // A second timer beside the one in collectErrorBoxes. At 5 ms it ticks more often than that
    // one's 10 ms, to get its look at the folder while the box is still open.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget())
            fileThereWhenShown = QFileInfo::exists(tmp.path() + "/capture1.jpg");
    });
    look.start(5);
    const auto boxes = pressCapture();
    look.stop();
    // The check is shared by the whole process, so it is put back before the first ASSERT, which
    // could leave the test early.
    platform::test_seam::setClipboardOwnershipCheck(nullptr);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot open clipboard.");
    EXPECT_TRUE(fileThereWhenShown);
    QFile f(tmp.path() + "/capture1.jpg");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The refusal must not cost any of the file: it decodes to the full size of the bitmap held by
    // the component.
    EXPECT_EQ(decodeWithDjpeg(f.readAll()).size(), form1->DwenScreenCapture1->Bitmap().size());
}

TEST_F(MainWindow, MissingFolderStillPutsThePictureOnTheClipboard) {
    quickCaptures();
    // Removes a picture left by an earlier capture, which could otherwise pass for the one of this
    // test.
    QGuiApplication::clipboard()->clear();
    setFolderText(tmp.path() + "/missing/");
    const auto boxes = pressCapture();
    ASSERT_EQ(boxes.size(), 1u);
    const QImage onClipboard = QGuiApplication::clipboard()->image();
    EXPECT_FALSE(onClipboard.isNull());
    // Both sides are brought to the same format first, as QImage compares formats too and the
    // clipboard may return another one. RGB32 also leaves the alpha channel out of the comparison.
    EXPECT_EQ(onClipboard.convertToFormat(QImage::Format_RGB32),
              form1->DwenScreenCapture1->Bitmap().convertToFormat(QImage::Format_RGB32));
}

TEST_F(MainWindow, NoBoxTickedCapturesNothingWritesNothingSaysNothing) {
    quickCaptures();
    setFolderText(tmp.path() + "/");
    // Box 1 is ticked at the start, and a click on the ticked box unticks it without ticking
    // another. That is how a user gets to a state with no mode chosen.
    QTest::mouseClick(form1->xpCheckBox1, Qt::LeftButton);
    ASSERT_EQ(states(*form1), "000");
    EXPECT_TRUE(pressCapture().empty());
    // A null bitmap shows that the capture itself was skipped, not just the saving of its picture.
    EXPECT_TRUE(form1->DwenScreenCapture1->Bitmap().isNull());
    EXPECT_TRUE(filesIn(tmp.path()).isEmpty());
}
