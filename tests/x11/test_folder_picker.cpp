// The folder picker window: the folder text it offers the capture command, its layout,
// and showing and hiding it.
#include "app/Unit2.h"
#include "tests/support/FixtureHome.h"
#include "tests/support/FolderTree.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using testing_support::FixtureHome;
using testing_support::nodeAt;

namespace {

// A user's click on a node of the tree.
void clickNode(TForm2& form, const QStringList& route) {
    const QModelIndex node = nodeAt(*form.ShellTreeView1, route);
    // A failed assertion leaves only this helper. The calling test goes on, without the click
    // having been made.
    ASSERT_TRUE(node.isValid()) << route.join(" > ").toStdString();
    // Scrolled into view first, so that the centre of the node's rectangle lies inside the
    // viewport, which is the widget that receives the click.
    form.ShellTreeView1->scrollTo(node);
    QTest::mouseClick(form.ShellTreeView1->viewport(), Qt::LeftButton, {},
                      form.ShellTreeView1->visualRect(node).center());
}

// Waits until the window is exposed, not until it is active. A test that depends on real keyboard
// focus has to wait for activation as well, as TabOrder does.
void showAndWait(TForm2& form) {
    form.show();
    form.raise();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
}

// Gives each test a fresh home with a few known folders and a hidden picker built on it.
class FolderPicker : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = std::make_unique<FixtureHome>();
        // The folders are made before the form, because the tree lists a folder once and would not
        // pick up later additions.
        fixture->mkdir(QStringLiteral("Pictures/2026/June"));
        fixture->mkdir(QStringLiteral(".cache/thumbnails"));
        form = std::make_unique<TForm2>();
    }
    // The form goes first, so it never outlives the home directory its tree shows.
    void TearDown() override {
        form.reset();
        fixture.reset();
    }

    std::unique_ptr<FixtureHome> fixture;
    std::unique_ptr<TForm2> form;
};

// Does not use the FolderPicker fixture, since each case needs a home with a different desktop
// name before its form is built. With "" there is no desktop folder, so the home itself is
// expected, with a slash added.
TEST(FolderPickerStartUp, FolderTextIsTheDesktopDirectoryWithASlash) {
    const struct {
        const char* desktopName; // "" for a home without a desktop folder
    } cases[] = {{"Desktop"}, {"Work Desk"}, {""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktopName);
        FixtureHome fixture{QString::fromUtf8(c.desktopName)};
        TForm2 form;
        const QString expected = c.desktopName[0] ? fixture.desktop() : fixture.home();
        EXPECT_EQ(form.Edit1->text(), expected + "/");
        EXPECT_EQ(form.ShellTreeView1->SelectedPath(), expected);
        EXPECT_FALSE(form.isVisible()) << "created hidden";
    }
}

// Where building left the field empty, the creation handler falls back to "/".
TEST_F(FolderPicker, CreationHandlerFillsAnEmptyFieldWithTheRoot) {
    form->FormCreate(form.get());
    EXPECT_EQ(form->Edit1->text(), fixture->desktop() + "/") << "a filled field is left alone";
    form->Edit1->clear();
    form->FormCreate(form.get());
    EXPECT_EQ(form->Edit1->text(), "/");
    EXPECT_EQ(form->ShellTreeView1->SelectedPath(), "/");
}

TEST_F(FolderPicker, SelectingAFolderWritesItsPathWithOneSlash) {
    const QString home = fixture->home();
    const struct {
        QString written;
        QString text;
    } cases[] = {
        {"/", "/"},
        {home + "/Pictures/2026/June", home + "/Pictures/2026/June/"},
        {home + "/Pictures/", home + "/Pictures/"},
        {home, home + "/"},
        {fixture->desktop(), fixture->desktop() + "/"},
    };
    // One form takes all the cases in turn, so each has to replace the text of the one before. A
    // slash is added only where it is missing: "/" does not become "//", and "Pictures/" stays as
    // it is. The desktop is the starting selection, so it comes last, when selecting it is a real
    // change.
    for (const auto& c : cases) {
        form->ShellTreeView1->setSelectedPath(c.written);
        EXPECT_EQ(form->Edit1->text(), c.text) << c.written.toStdString();
    }
}

TEST_F(FolderPicker, ClickingFoldersInTheTree) {
    showAndWait(*form);
    clickNode(*form, {"Desktop", "File System"});
    EXPECT_EQ(form->Edit1->text(), "/");
    clickNode(*form, {"Desktop", "Home"});
    EXPECT_EQ(form->Edit1->text(), fixture->home() + "/");
    // A child of a collapsed node has no rectangle to click, so Home is opened before Pictures is
    // clicked.
    form->ShellTreeView1->expand(nodeAt(*form->ShellTreeView1, {"Desktop", "Home"}));
    clickNode(*form, {"Desktop", "Home", "Pictures"});
    EXPECT_EQ(form->Edit1->text(), fixture->home() + "/Pictures/");
}

TEST_F(FolderPicker, HiddenFoldersAreNotOffered) {
    const QModelIndex home = nodeAt(*form->ShellTreeView1, {"Desktop", "Home"});
    form->ShellTreeView1->expand(home);
    QStringList names;
    for (int row = 0; row < form->ShellTreeView1->model()->rowCount(home); ++row)
        names << form->ShellTreeView1->model()->index(row, 0, home).data().toString();
    // SetUp also made .cache in this home, so the exact list proves that it was left out.
    EXPECT_EQ(names, QStringList({"Desktop", "Pictures"}));
}

// What the user typed is the folder text, whichever way the window is left.
TEST_F(FolderPicker, TypedTextSurvivesHidingAsTyped) {
    const struct {
        const char* how;
        std::function<void(TForm2&)> leave;
    } ways[] = {
        {"Ok", [](TForm2& f) { QTest::mouseClick(f.xpButton1, Qt::LeftButton); }},
        {"Cancel", [](TForm2& f) { QTest::mouseClick(f.xpButton2, Qt::LeftButton); }},
        {"Space on Cancel",
         [](TForm2& f) {
             // The keyboard way of pressing the button, next to the mouse clicks above.
             f.xpButton2->setFocus();
             QTest::keyClick(f.xpButton2, Qt::Key_Space);
         }},
        {"the caption's close button", [](TForm2& f) { f.close(); }},
    };
    // The same form goes through all four ways, so each round also shows that the way before left
    // it usable.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        showAndWait(*form);
        form->Edit1->clear();
        QTest::keyClicks(form->Edit1, "/tmp/typed shots");
        way.leave(*form);
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->Edit1->text(), "/tmp/typed shots") << "not completed with a slash";
        // The text is checked again after showing, because the field could also be refilled at
        // that point.
        showAndWait(*form);
        EXPECT_EQ(form->Edit1->text(), "/tmp/typed shots");
        form->hide();
    }
}

// Ok and Cancel both hide the window, so a window still visible after the two keys shows that
// neither button was pressed.
TEST_F(FolderPicker, EnterAndEscapeInTheFieldPressNoButton) {
    showAndWait(*form);
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    QTest::keyClick(form->Edit1, Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());
}

// The form starts with the desktop selected, so clicking Home is a change of selection and has to
// write the field.
TEST_F(FolderPicker, ALaterSelectionReplacesTypedText) {
    showAndWait(*form);
    form->Edit1->clear();
    QTest::keyClicks(form->Edit1, "typed");
    clickNode(*form, {"Desktop", "Home"});
    EXPECT_EQ(form->Edit1->text(), fixture->home() + "/");
}

// Cancel does not restore the folder from before the window was opened: the field started as the
// desktop path and must still read "/" afterwards.
TEST_F(FolderPicker, CancelKeepsASelectionMadeWhileOpen) {
    showAndWait(*form);
    clickNode(*form, {"Desktop", "File System"});
    QTest::mouseClick(form->xpButton2, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->Edit1->text(), "/");
}

TEST_F(FolderPicker, RightClickChangesNothing) {
    showAndWait(*form);
    // Home is not the selected node, so a right click that selected it would show in both checks
    // below.
    const QModelIndex home = nodeAt(*form->ShellTreeView1, {"Desktop", "Home"});
    QTest::mouseClick(form->ShellTreeView1->viewport(), Qt::RightButton, {},
                      form->ShellTreeView1->visualRect(home).center());
    EXPECT_EQ(form->ShellTreeView1->SelectedPath(), fixture->desktop());
    EXPECT_EQ(form->Edit1->text(), fixture->desktop() + "/");
}

// A folder the tree has no node for clears the selection; the field keeps its text.
TEST_F(FolderPicker, NoSelectedFolderLeavesTheFieldAsItWas) {
    form->Edit1->setText("typed");
    // This folder exists on disk, but it lies under a hidden one, so the tree has no node for it.
    form->ShellTreeView1->setSelectedPath(fixture->home() + "/.cache/thumbnails");
    EXPECT_TRUE(form->ShellTreeView1->SelectedPath().isEmpty());
    EXPECT_EQ(form->Edit1->text(), "typed");
}

// Folders are listed once: one made after its parent was opened is not offered.
TEST_F(FolderPicker, NoRefreshAfterAFolderWasOpened) {
    form->ShellTreeView1->setSelectedPath(fixture->home() + "/Pictures/2026");
    // Selecting 2026 made it the current node, and expanding it lists its children while June is
    // the only one. July must be made after this step for the test to mean anything.
    form->ShellTreeView1->expand(form->ShellTreeView1->currentIndex());
    fixture->mkdir(QStringLiteral("Pictures/2026/July"));
    const QModelIndex year = nodeAt(*form->ShellTreeView1, {"Desktop", "Home", "Pictures", "2026"});
    // The one row is June; July is already on disk by now.
    EXPECT_EQ(form->ShellTreeView1->model()->rowCount(year), 1);
    form->ShellTreeView1->setSelectedPath(fixture->home() + "/Pictures/2026/July");
    EXPECT_TRUE(form->ShellTreeView1->SelectedPath().isEmpty());
    EXPECT_EQ(form->Edit1->text(), fixture->home() + "/Pictures/2026/") << "left as it was";
}

TEST_F(FolderPicker, Layout) {
    EXPECT_EQ(form->windowTitle(), "Select a folder");
    EXPECT_EQ(form->size(), QSize(305, 345)) << "the client area of a 313 x 374 window";
    // Label1's size depends on the font, so its own width and height are put in the table and only
    // its position is really compared. Its width is checked against the caption further down. The
    // text column is compared for labels and buttons only.
    const struct {
        QWidget* control;
        const char* name;
        QRect geometry;
        QString text;
    } controls[] = {
        {form->Bevel1, "Bevel1", {0, 0, 305, 345}, {}},
        {form->Label1,
         "Label1",
         {8, 8, form->Label1->width(), form->Label1->height()},
         "Browse for folder"},
        {form->ShellTreeView1, "ShellTreeView1", {8, 24, 289, 257}, {}},
        {form->Edit1, "Edit1", {8, 288, 289, 21}, {}},
        {form->xpButton1, "xpButton1", {136, 312, 75, 25}, "Ok"},
        {form->xpButton2, "xpButton2", {224, 312, 75, 25}, "Cancel"},
    };
    form->resize(600, 500); // anchored top-left: resizing moves and stretches nothing
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.control->objectName(), c.name);
        EXPECT_EQ(c.control->geometry(), c.geometry);
        if (auto* label = qobject_cast<QLabel*>(c.control)) {
            EXPECT_EQ(label->text(), c.text);
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(c.text))
                << "the caption is not cut short";
        }
        if (auto* button = qobject_cast<QPushButton*>(c.control)) {
            EXPECT_EQ(button->text(), c.text);
            // Fits EnterAndEscapeInTheFieldPressNoButton: with a default button, Enter in the
            // field could press it.
            EXPECT_FALSE(button->isDefault());
        }
    }
    EXPECT_EQ(form->Bevel1->frameShape(), QFrame::Box);
    EXPECT_EQ(form->Bevel1->frameShadow(), QFrame::Raised);
}

TEST_F(FolderPicker, TabOrder) {
    showAndWait(*form);
    // Qt reports a focus widget only while one of the program's windows is active, and the loop
    // below sends its keys to that widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->ShellTreeView1->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ShellTreeView1->hasFocus(); }));
    // Starts at the tree and ends there again, so the four steps cover the whole cycle and show
    // that nothing else takes the focus.
    const QWidget* expected[] = {form->Edit1, form->xpButton1, form->xpButton2,
                                 form->ShellTreeView1};
    for (const QWidget* next : expected) {
        // Each Tab goes to the widget that has the focus now, so every step continues from the one
        // before.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

// Browse shows the window; doing it again while it is open gives the same one window,
// where it was, with its text.
TEST_F(FolderPicker, ShownTwiceIsOneWindowCentredOnceWithItsText) {
    showAndWait(*form);
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    // Centred by the outer size of 313 x 374, not by the client area. On a 1280 x 1024 desktop
    // this gives (483, 325), with halves cut off.
    const QPoint centred((desktop.width() - 313) / 2, (desktop.height() - 374) / 2);
    // The position may settle only after the window is exposed, so it is waited for instead of
    // being read once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->pos() == centred; }))
        << form->pos().x() << "," << form->pos().y();
    // A text that matches no selection made here, so a second show that rewrote the field would be
    // noticed.
    form->Edit1->setText("/srv/shots/");
    showAndWait(*form);
    int visiblePickers = 0;
    // The list also holds hidden windows, so visibility is tested too. Each match adds 1 to the
    // count.
    for (QWidget* w : QApplication::topLevelWidgets())
        visiblePickers += qobject_cast<TForm2*>(w) && w->isVisible();
    EXPECT_EQ(visiblePickers, 1);
    EXPECT_EQ(form->pos(), centred);
    EXPECT_EQ(form->Edit1->text(), "/srv/shots/");
}

TEST_F(FolderPicker, ShownAgainWhereItWasLeft) {
    showAndWait(*form);
    // Moved away from the centre, so that centring again on the next show would change the
    // position.
    form->move(40, 30);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->pos() == QPoint(40, 30); }));
    QTest::mouseClick(form->xpButton1, Qt::LeftButton);
    ASSERT_FALSE(form->isVisible());
    showAndWait(*form);
    EXPECT_EQ(form->pos(), QPoint(40, 30)) << "not centred again";
}

} // namespace
