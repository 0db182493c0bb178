// The folder tree on its own: what it lists, when, and what selecting does.
#include "platform/core/Exceptions.h"
#include "platform/output/Files.h"
#include "platform/widgets/ShellTreeView.h"
#include "tests/support/FixtureHome.h"
#include "tests/support/FolderTree.h"
#include "tests/support/NativeNames.h"
#include "tests/support/Unprivileged.h"

#include <QFile>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing_support::FixtureHome;
using testing_support::nodeAt;

namespace {

// Reads column 0 in model order, so comparing the result checks the sorting as well as the
// content. A folder that has not been listed gives an empty list, just as an empty folder does.
QStringList childNames(const TShellTreeView& tree, const QModelIndex& node) {
    QStringList names;
    for (int row = 0; row < tree.model()->rowCount(node); ++row)
        names << tree.model()->index(row, 0, node).data().toString();
    return names;
}

// Display names from the root down to `node`.
QStringList routeOf(QModelIndex node) {
    // Built by climbing from the node to its parents, so an invalid index gives an empty route.
    // Prepending turns the climb round: "deep" below Home becomes Desktop, Home, deep.
    QStringList route;
    for (; node.isValid(); node = node.parent())
        route.prepend(node.data().toString());
    return route;
}

// googletest makes a new fixture object for each test, so the folders and the recorded changes
// start afresh. The handler installed by makeTree captures this object, so a tree must not outlive
// the test that made it.
class ShellTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The names are picked to tell orderings apart: plain text order would put "shot10" before
        // "shot2" and capitals before small letters. The dotted folder is there to be left out of
        // the listing.
        for (const char* folder : {"Desktop/shot10", "Desktop/Shot2", "Desktop/alpha",
                                   "Desktop/Beta", "Desktop/.secret", "deep/er/folder", "Zed"})
            fixture.mkdir(QString::fromLatin1(folder));
        // Both files exist so that a listing without them proves something. notes.txt also serves
        // as the path that exists but is no folder.
        QFile file(fixture.home() + QStringLiteral("/notes.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QFile desktopFile(fixture.desktop() + QStringLiteral("/readme.txt"));
        ASSERT_TRUE(desktopFile.open(QIODevice::WriteOnly));
    }

    // A built tree whose OnChange records the selected path at each raise.
    std::unique_ptr<TShellTreeView> makeTree() {
        // The handler has to be in place before Loaded(), since building the tree already raises
        // OnChange once and the first test counts that raise.
        auto tree = std::make_unique<TShellTreeView>();
        // The handler keeps a plain pointer because the unique_ptr is handed to the caller, while
        // the tree itself stays at the same address.
        TShellTreeView* raw = tree.get();
        raw->OnChange = [this, raw](QObject* Sender, TTreeNode* Node) {
            EXPECT_EQ(Sender, raw);
            // A null node and an empty path must go together: both mean that nothing is selected.
            EXPECT_EQ(Node == nullptr, raw->SelectedPath().isEmpty());
            changes.push_back(raw->SelectedPath());
        };
        raw->Loaded();
        return tree;
    }

    FixtureHome fixture;
    // Grows over the whole test, across several trees too, so a test clears it before the step it
    // wants to observe. An empty string in it records a cleared selection.
    std::vector<QString> changes;
};

TEST_F(ShellTree, BuildingSelectsTheExpandedDesktopRootAndRaisesOnChange) {
    auto tree = makeTree();
    // Comparing the whole vector also checks the count: building raises once, not once for each
    // folder added.
    EXPECT_EQ(changes, std::vector<QString>{fixture.desktop()});
    EXPECT_EQ(tree->SelectedPath(), fixture.desktop());
    const QModelIndex root = nodeAt(*tree, {"Desktop"});
    ASSERT_TRUE(root.isValid());
    // Desktop is the only top-level row; Home and File System hang below it, which is why the
    // routes in these tests begin with "Desktop".
    EXPECT_EQ(tree->model()->rowCount(), 1);
    EXPECT_TRUE(tree->isExpanded(root));
    // Home and File System first, then the desktop's folders: no files, no hidden ones,
    // case-insensitive natural order.
    EXPECT_EQ(childNames(*tree, root),
              QStringList({"Home", "File System", "alpha", "Beta", "Shot2", "shot10"}));
    EXPECT_EQ(tree->indentation(), 19);
    EXPECT_FALSE(tree->rootIsDecorated());
}

TEST_F(ShellTree, ListsAFoldersSubfoldersWhenFirstExpandedAndNeverAgain) {
    auto tree = makeTree();
    const QModelIndex home = nodeAt(*tree, {"Desktop", "Home"});
    const QModelIndex alpha = nodeAt(*tree, {"Desktop", "alpha"});
    // Not listed yet: it may have subfolders, so it offers to expand.
    EXPECT_TRUE(tree->model()->hasChildren(alpha));
    // hasChildren() and rowCount() disagree on purpose until the first expansion: the view needs
    // the indicator, but nothing has been read from disk yet.
    EXPECT_EQ(tree->model()->rowCount(home), 0);

    // Created after the tree was built, so finding it below Home shows that the listing is made on
    // expanding and not earlier.
    fixture.mkdir(QStringLiteral("made-before-expanding"));
    tree->expand(home);
    // The desktop folder turns up here a second time, as an ordinary subfolder of home, besides
    // being the root.
    EXPECT_EQ(childNames(*tree, home),
              QStringList({"deep", "Desktop", "made-before-expanding", "Zed"}));

    tree->expand(alpha);
    EXPECT_FALSE(tree->model()->hasChildren(alpha)) << "an empty folder loses its indicator";

    // No watcher, no re-listing: later folders stay out of the tree.
    fixture.mkdir(QStringLiteral("Desktop/alpha/later"));
    fixture.mkdir(QStringLiteral("made-after-expanding"));
    // Home is closed first because expanding an open node does nothing; only a real second
    // expansion can show that the folder is not read again.
    tree->collapse(home);
    tree->collapse(alpha);
    tree->expand(home);
    tree->expand(alpha);
    EXPECT_EQ(tree->model()->rowCount(alpha), 0);
    EXPECT_FALSE(childNames(*tree, home).contains("made-after-expanding"));
}

TEST_F(ShellTree, AnUnreadableFolderShowsNoChildren) {
    // Root reads every folder: the case runs as an unprivileged user instead.
    if (testing_support::runningAsRoot()) {
        // This run only reports how the unprivileged one went and returns before it touches any
        // permissions.
        EXPECT_TRUE(testing_support::runCurrentTestUnprivileged());
        return;
    }
    // The inner folder makes the zero meaningful: without it, no rows could simply mean that the
    // folder is empty.
    const QString locked = fixture.mkdir(QStringLiteral("Desktop/locked/inside"));
    // Write permission alone lets the owner neither list the folder nor enter it. It is set before
    // the tree is built, so the tree never sees the folder readable.
    QFile::setPermissions(fixture.desktop() + QStringLiteral("/locked"), QFileDevice::WriteOwner);
    auto tree = makeTree();
    const QModelIndex node = nodeAt(*tree, {"Desktop", "locked"});
    tree->expand(node);
    EXPECT_EQ(tree->model()->rowCount(node), 0);
    // Read and execute permission come back so that the temporary home can be emptied afterwards.
    // The checks above are all EXPECTs, so a failed one does not skip this line.
    QFile::setPermissions(fixture.desktop() + QStringLiteral("/locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(ShellTree, WithoutHomeTheHomeFolderComesFromThePasswordDatabase) {
    // getpwuid() returns storage that a later call may overwrite, so the folder is copied into
    // databaseHome at once.
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const QString databaseHome = QDir::cleanPath(platform::fromNativePath(user->pw_dir));
    // With "/" as the home, Home and File System would lead to the same folder and the checks
    // below could not tell them apart.
    ASSERT_NE(databaseHome, "/");
    // The desktop stays where the fixture's user-dirs.dirs says, by an absolute path.
    QFile dirs(fixture.configHome() + QStringLiteral("/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"" + platform::toNativePath(fixture.desktop()) + "\"\n");
    dirs.close();

    const struct {
        const char* what;
        // nullopt removes the variable, while an empty array sets it to nothing. The two are
        // separate cases, and neither may be taken as a home, nor may the relative "home".
        std::optional<QByteArray> home;
    } cases[] = {{"unset", std::nullopt}, {"empty", QByteArray()}, {"relative", "home"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.home)
            qputenv("HOME", *c.home);
        else
            qunsetenv("HOME");
        EXPECT_EQ(platform::homeDirectory(), databaseHome);
        auto tree = makeTree();
        EXPECT_EQ(tree->SelectedPath(), fixture.desktop());
        const QModelIndex home = nodeAt(*tree, {"Desktop", "Home"});
        ASSERT_TRUE(home.isValid());
        // Selecting by index rather than by path checks the folder that the Home node itself
        // stands for, without going through the path lookup.
        tree->selectionModel()->setCurrentIndex(home, QItemSelectionModel::ClearAndSelect);
        EXPECT_EQ(tree->SelectedPath(), databaseHome);
    }
}

TEST_F(ShellTree, TheDesktopIsWhereUserDirsSaysOrTheHomeFolder) {
    const QString home = fixture.home();
    // The space in the name checks that the quoted value is read whole and not cut at the blank.
    fixture.mkdir(QStringLiteral("Pictures/Desk top"));
    const struct {
        const char* what;
        QByteArray userDirs; // empty: no user-dirs.dirs at all
        QString desktop;
    } cases[] = {
        {"relative to $HOME", "XDG_DESKTOP_DIR=\"$HOME/Pictures/Desk top\"\n",
         home + "/Pictures/Desk top"},
        {"absolute, among other lines",
         "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Zed\"\n"
         "XDG_DESKTOP_DIR=\"" +
             platform::toNativePath(home) + "/deep\"\n",
         home + "/deep"},
        {"$HOME itself", "XDG_DESKTOP_DIR=\"$HOME\"\n", home},
        {"a folder that does not exist", "XDG_DESKTOP_DIR=\"$HOME/gone\"\n", home},
        {"no file: ~/Desktop", "", fixture.desktop()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile dirs(fixture.configHome() + QStringLiteral("/user-dirs.dirs"));
        // Clears away what the previous case wrote. The result is ignored because there may be no
        // file to remove, and the last case needs it to stay absent.
        dirs.remove();
        if (!c.userDirs.isEmpty()) {
            ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
            dirs.write(c.userDirs);
            dirs.close();
        }
        // The cases expect different folders within one process, so an answer remembered from an
        // earlier case would fail here. With "$HOME/gone" the folder is missing and the home
        // folder is returned instead.
        EXPECT_EQ(platform::userDesktopDirectory(), c.desktop);
    }
}

TEST_F(ShellTree, FoldersWhoseNamesAreNotUtf8AreListedAndReachedByTheirBytes) {
    // Plain mkdir() takes the raw bytes and makes one level at a time, so the outer \xff folder
    // has to come before the one inside it.
    const QByteArray desktop = platform::toNativePath(fixture.desktop());
    // Two names that look the same on screen, and a folder inside one of them.
    for (const QByteArray& name : {QByteArray("/\xff-shots"), QByteArray("/\xfe-shots"),
                                   QByteArray("/\xff-shots/inner\xc3")})
        ASSERT_EQ(::mkdir((desktop + name).constData(), 0755), 0) << name.toStdString();
    // Neither 0xff nor 0xfe can occur in UTF-8, so each decodes to the replacement character and
    // both folders get the same display text. The assertion after it guards this premise of the
    // test.
    const QString shown = QString::fromUtf8("\xff-shots");
    ASSERT_EQ(shown, QStringLiteral("\uFFFD-shots"));

    auto tree = makeTree();
    const QModelIndex root = nodeAt(*tree, {"Desktop"});
    EXPECT_EQ(childNames(*tree, root).count(shown), 2);
    QList<QByteArray> reached;
    for (int row = 0; row < tree->model()->rowCount(root); ++row) {
        const QModelIndex node = tree->model()->index(row, 0, root);
        if (node.data().toString() != shown)
            continue;
        // The rows cannot be told apart by text, so each is selected and identified by the bytes
        // of its path. Only the \xff folder has a subfolder; a tree that mixed the two up would
        // show it under the wrong one.
        tree->selectionModel()->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect);
        reached << platform::toNativePath(tree->SelectedPath());
        tree->expand(node);
        if (reached.last() == desktop + "/\xff-shots")
            EXPECT_EQ(childNames(*tree, node), QStringList{QString::fromUtf8("inner\xc3")});
        else
            EXPECT_TRUE(childNames(*tree, node).isEmpty());
    }
    // Rows with equal text have no order to rely on, so the paths are sorted before they are
    // compared.
    std::sort(reached.begin(), reached.end());
    EXPECT_EQ(reached, QList<QByteArray>({desktop + "/\xfe-shots", desktop + "/\xff-shots"}));

    // Writing the path selects the folder it came from.
    changes.clear();
    // The path goes from bytes to QString and back again below; losing the odd bytes on the way
    // would lead to the other folder or to none.
    const QString inner = platform::fromNativePath(desktop + "/\xff-shots/inner\xc3");
    tree->setSelectedPath(inner);
    EXPECT_EQ(changes, std::vector<QString>{inner});
    EXPECT_EQ(platform::toNativePath(tree->SelectedPath()), desktop + "/\xff-shots/inner\xc3");
    // The fixture's temporary folder cannot reach them by name.
    testing_support::removeTree(desktop + "/\xff-shots");
    testing_support::removeTree(desktop + "/\xfe-shots");
}

TEST_F(ShellTree, WritingSelectedPath) {
    // Selects finds a node for the path. Clears is for a folder that exists but has no node, since
    // a hidden folder is on the way or is the target. Throws is for a path that names no folder,
    // and leaves the tree as it was.
    enum Outcome { Selects, Clears, Throws };
    const QString home = fixture.home();
    const QString desktop = fixture.desktop();
    const struct {
        const char* what;
        QString path;
        Outcome outcome;
        QStringList route; // the node selected, from the root
    } cases[] = {
        {"deep under home",
         home + "/deep/er/folder",
         Selects,
         {"Desktop", "Home", "deep", "er", "folder"}},
        {"home itself", home, Selects, {"Desktop", "Home"}},
        {"trailing slash", home + "/deep/", Selects, {"Desktop", "Home", "deep"}},
        {"doubled slashes", home + "//deep//er", Selects, {"Desktop", "Home", "deep", "er"}},
        {"desktop folder, through the root", desktop + "/Beta", Selects, {"Desktop", "Beta"}},
        {"the desktop itself", desktop, Selects, {"Desktop"}},
        {"the file-system root", "/", Selects, {"Desktop", "File System"}},
        {"outside home", "/usr/share", Selects, {"Desktop", "File System", "usr", "share"}},
        {"behind a hidden folder", home + "/.config", Clears, {}},
        {"hidden desktop folder", desktop + "/.secret", Clears, {}},
        {"a file", home + "/notes.txt", Throws, {}},
        {"a missing folder", home + "/no/such/folder", Throws, {}},
        {"a relative path", "deep", Throws, {}},
        {"empty", "", Throws, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each case starts with the desktop selected and the deeper folders
        // unlisted, so no case profits from nodes that an earlier one opened. The raise from
        // building is then dropped.
        auto tree = makeTree();
        changes.clear();
        if (c.outcome == Throws) {
            try {
                tree->setSelectedPath(c.path);
                // Reached only when the call returns normally, which would otherwise pass
                // unnoticed.
                ADD_FAILURE() << "no EInvalidPath";
            } catch (const platform::EInvalidPath& e) {
                // The message quotes the path exactly as it was passed, not a tidied form: "deep"
                // gives Error setting path: "deep".
                EXPECT_EQ(e.message(), "Error setting path: \"" + c.path + "\"");
            }
            EXPECT_TRUE(changes.empty());
            EXPECT_EQ(tree->SelectedPath(), desktop) << "the selection stays";
            continue;
        }
        tree->setSelectedPath(c.path);
        const QModelIndex selected = tree->currentIndex();
        if (c.outcome == Clears) {
            // Clearing is itself a change and raises once, with an empty path.
            EXPECT_EQ(changes, std::vector<QString>{QString()});
            EXPECT_TRUE(tree->SelectedPath().isEmpty());
            EXPECT_TRUE(tree->selectionModel()->selectedIndexes().isEmpty());
            continue;
        }
        // The tree reports a tidy path whatever was written: "//deep//er" after the home folder
        // reads back as "/deep/er", and a trailing slash is gone.
        const QString expected = c.path == "/" ? c.path : QDir::cleanPath(c.path);
        EXPECT_EQ(tree->SelectedPath(), expected);
        // Some folders can be reached by two routes. The desktop's Beta also lies below Home,
        // Desktop, but the shorter way straight from the root must win.
        EXPECT_EQ(routeOf(selected), c.route);
        for (QModelIndex above = selected.parent(); above.isValid(); above = above.parent())
            EXPECT_TRUE(tree->isExpanded(above)) << above.data().toString().toStdString();
        // The desktop was selected from the start, so no raise is due. Leaving here also skips the
        // last check, because the root is expanded already.
        if (expected == desktop) {
            EXPECT_TRUE(changes.empty()) << "already selected: nothing happens";
            continue;
        }
        // One raise for the target only, although folders on the way were listed and expanded.
        EXPECT_EQ(changes, std::vector<QString>{expected});
        EXPECT_FALSE(tree->isExpanded(selected)) << "selected without being expanded";
    }
}

TEST_F(ShellTree, WritingTheSelectedFolderAgainRaisesNothing) {
    auto tree = makeTree();
    tree->setSelectedPath(fixture.home() + "/Zed");
    changes.clear();
    // The trailing slash makes the text differ while the folder is the same, so the comparison has
    // to be between folders and not strings.
    tree->setSelectedPath(fixture.home() + "/Zed/");
    EXPECT_TRUE(changes.empty());
}

TEST_F(ShellTree, OnlyTheSelectedFolderShowsTheOpenIcon) {
    auto tree = makeTree();
    // QIcon has no equality operator, so the tests compare cacheKey(), which copies of one icon
    // share.
    const auto icon = [&](const QStringList& route) {
        return tree->model()->data(nodeAt(*tree, route), Qt::DecorationRole).value<QIcon>();
    };
    // Taken while the root is selected, so this is surely the icon of an unselected folder.
    const QIcon closed = icon({"Desktop", "Beta"});
    EXPECT_EQ(icon({"Desktop", "alpha"}).cacheKey(), closed.cacheKey());
    tree->setSelectedPath(fixture.desktop() + "/alpha");
    EXPECT_NE(icon({"Desktop", "alpha"}).cacheKey(), closed.cacheKey());
    tree->setSelectedPath(fixture.desktop() + "/Beta");
    EXPECT_EQ(icon({"Desktop", "alpha"}).cacheKey(), closed.cacheKey());
}

TEST_F(ShellTree, ClicksSelectWithTheLeftButtonOnly) {
    auto tree = makeTree();
    tree->resize(300, 300);
    tree->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tree.get()));
    // visualRect() answers in viewport coordinates, which is why the clicks go to the viewport and
    // not to the tree.
    const QPoint home = tree->visualRect(nodeAt(*tree, {"Desktop", "Home"})).center();
    changes.clear();

    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, home);
    QTest::mouseDClick(tree->viewport(), Qt::RightButton, {}, home);
    QTest::mouseClick(tree->viewport(), Qt::MiddleButton, {}, home);
    // Nor does a click on the empty space below the folders.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      QPoint(5, tree->viewport()->height() - 5));
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(tree->SelectedPath(), fixture.desktop());

    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, home);
    EXPECT_EQ(changes, std::vector<QString>{fixture.home()});
    // Ctrl+click on the selected folder does not leave the tree without a selection.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier, home);
    EXPECT_EQ(tree->SelectedPath(), fixture.home());
    // Still the one entry from the first click: the Ctrl+click neither cleared the selection nor
    // announced it again.
    EXPECT_EQ(changes.size(), 1u);
}

// The selection is painted only while the tree has the focus.
TEST_F(ShellTree, SelectionIsHiddenWithoutFocus) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // The layout gives both widgets to the window, which deletes them with itself. The line edit
    // is there to take the focus while the window stays active.
    auto* tree = new TShellTreeView;
    auto* edit = new QLineEdit;
    layout->addWidget(tree);
    layout->addWidget(edit);
    tree->Loaded();
    window.resize(300, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Counts pixels of the active highlight colour in a fresh rendering of the viewport. Alpha is
    // forced to opaque on both sides, so only red, green and blue decide.
    const auto highlighted = [tree] {
        const QImage picture = tree->viewport()->grab().toImage();
        const QRgb highlight = tree->palette().color(QPalette::Active, QPalette::Highlight).rgb();
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                count += (picture.pixel(x, y) | 0xff000000u) == (highlight | 0xff000000u);
        return count;
    };
    tree->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([tree] { return tree->hasFocus(); }));
    // A loose lower bound, since the size of the painted row depends on the font and the style.
    // Without the focus the count has to be exactly zero.
    EXPECT_GT(highlighted(), 50);
    edit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([edit] { return edit->hasFocus(); }));
    EXPECT_EQ(highlighted(), 0);
}

} // namespace
