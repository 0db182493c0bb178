#include "platform/widgets/ShellTreeView.h"

#include "platform/core/Exceptions.h"
#include "platform/output/Files.h"
#include "platform/widgets/ErrorBox.h"

#include <QApplication>
#include <QCollator>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLocale>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStyle>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

bool isFolder(const QString& path) {
    const QByteArray native = toNativePath(path);
    struct stat st;
    return !native.contains('\0') && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The home folder the password database gives the user; empty when it gives none.
QString homeFromPasswordDatabase() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    return fromNativePath(QByteArray(found->pw_dir));
}

// The value of a quoted line of user-dirs.dirs, its backslash escapes undone.
QByteArray unquoted(const QByteArray& value) {
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"'))
        return {};
    QByteArray out;
    for (qsizetype i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

// XDG_DESKTOP_DIR from user-dirs.dirs: "$HOME/..." or an absolute path; empty when the
// file says nothing usable.
QString desktopFromUserDirs(const QString& home) {
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    const QString config =
        configHome.startsWith('/') ? fromNativePath(configHome) : home + QStringLiteral("/.config");
    QFile file;
    const int fd = ::open(toNativePath(config + QStringLiteral("/user-dirs.dirs")).constData(),
                          O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    QString desktop;
    const QByteArray key = "XDG_DESKTOP_DIR=";
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (!line.startsWith(key))
            continue;
        const QByteArray value = unquoted(line.mid(key.size()));
        if (value == "$HOME" || value.startsWith("$HOME/"))
            desktop = home + fromNativePath(value.mid(5));
        else if (value.startsWith('/'))
            desktop = fromNativePath(value);
    }
    return desktop;
}

} // namespace

QString homeDirectory() {
    const QByteArray home = qgetenv("HOME");
    if (home.startsWith('/'))
        return QDir::cleanPath(fromNativePath(home));
    const QString fromDatabase = homeFromPasswordDatabase();
    return fromDatabase.isEmpty() ? QStringLiteral("/") : QDir::cleanPath(fromDatabase);
}

QString userDesktopDirectory() {
    const QString home = homeDirectory();
    QString desktop = desktopFromUserDirs(home);
    if (desktop.isEmpty())
        desktop = home + QStringLiteral("/Desktop");
    return isFolder(desktop) ? QDir::cleanPath(desktop) : home;
}

} // namespace platform

namespace {

QString childPath(const QString& dir, const QString& name) {
    return dir == u"/" ? u'/' + name : dir + u'/' + name;
}

bool isAtOrUnder(const QString& path, const QString& base) {
    return base == u"/" || path == base || path.startsWith(base + u'/');
}

// A folder's entry: its name as shown, and its name as the file system has it.
struct Subfolder {
    QString shown;
    QString name; // fromNativePath: every byte kept
};

// The folders in `folder` (symbolic links to folders too), hidden ones left out; none
// when it cannot be read. Names are bytes and may not be valid UTF-8: such a folder is
// still listed, shown with a replacement character, and reached by its own bytes.
std::vector<Subfolder> subfoldersOf(const QString& folder) {
    std::vector<Subfolder> found;
    const QByteArray native = platform::toNativePath(folder);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(native.constData()), ::closedir);
    if (native.contains('\0') || !dir)
        return found;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isDir =
                ::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir) {
            const QByteArray name(entry->d_name);
            found.push_back({QString::fromUtf8(name), platform::fromNativePath(name)});
        }
    }
    return found;
}

// Case-insensitive natural order ("shot2" before "Shot10"), as file managers sort;
// names that differ only in case keep a fixed order.
void sortLikeAFileManager(std::vector<Subfolder>& folders) {
    // The "C" locale's collation is a plain code-point compare that ignores numeric
    // mode; file managers still sort naturally there.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(folders.begin(), folders.end(), [&collator](const Subfolder& a, const Subfolder& b) {
        const int order = collator.compare(a.shown, b.shown);
        if (order != 0)
            return order < 0;
        return a.shown != b.shown ? a.shown < b.shown : a.name < b.name;
    });
}

struct FolderIcons {
    QIcon closed;
    QIcon open;
};

FolderIcons plainFolderIcons() {
    const QStyle* style = QApplication::style();
    return {
        QIcon::fromTheme(QStringLiteral("folder"), style->standardIcon(QStyle::SP_DirClosedIcon)),
        QIcon::fromTheme(QStringLiteral("folder-open"),
                         style->standardIcon(QStyle::SP_DirOpenIcon))};
}

// The desktop, home and file-system nodes wear the theme's icon for what they are, where
// the theme has one; it has no open variant.
FolderIcons specialFolderIcons(const QString& themeName) {
    if (QIcon::hasThemeIcon(themeName)) {
        const QIcon icon = QIcon::fromTheme(themeName);
        return {icon, icon};
    }
    return plainFolderIcons();
}

} // namespace

class TShellTreeView::FolderItem : public QStandardItem {
public:
    FolderItem(const QString& text, QString folderPath, FolderIcons folderIcons)
        : QStandardItem(folderIcons.closed, text), path(std::move(folderPath)),
          icons(std::move(folderIcons)) {
        setEditable(false);
    }

    const QString path;
    const FolderIcons icons;
    bool listed = false;
};

class TShellTreeView::FolderModel : public QStandardItemModel {
public:
    explicit FolderModel(QObject* parent)
        : QStandardItemModel(parent), m_icons(plainFolderIcons()) {}

    FolderItem* folder(const QModelIndex& index) const {
        return static_cast<FolderItem*>(itemFromIndex(index));
    }

    // A folder not listed yet may have subfolders: it gets an expand indicator.
    bool hasChildren(const QModelIndex& parent) const override {
        const FolderItem* item = folder(parent);
        if (item && !item->listed)
            return true;
        return QStandardItemModel::hasChildren(parent);
    }

    // The view asks for this when it expands a node.
    bool canFetchMore(const QModelIndex& parent) const override {
        const FolderItem* item = folder(parent);
        return item && !item->listed;
    }

    void fetchMore(const QModelIndex& parent) override {
        if (FolderItem* item = folder(parent))
            listSubfolders(item);
    }

    // Once per folder; an unreadable folder simply has none.
    void listSubfolders(FolderItem* item) {
        if (item->listed)
            return;
        item->listed = true;
        std::vector<Subfolder> folders = subfoldersOf(item->path);
        sortLikeAFileManager(folders);
        QList<QStandardItem*> rows;
        rows.reserve(qsizetype(folders.size()));
        for (const Subfolder& folder : folders)
            rows.append(new FolderItem(folder.shown, childPath(item->path, folder.name), m_icons));
        if (!rows.isEmpty())
            item->appendRows(rows);
    }

private:
    const FolderIcons m_icons;
};

TShellTreeView::TShellTreeView(QWidget* parent)
    : QTreeView(parent), m_model(new FolderModel(this)) {
    setModel(m_model);
    setHeaderHidden(true);
    // A long folder name scrolls sideways instead of being cut short.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    setIndentation(19);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChangedTo(selectedItem()); });
    // Expanding by mouse or key lists the folder (the view also fetches; listing is once).
    connect(this, &QTreeView::expanded, this,
            [this](const QModelIndex& index) { m_model->fetchMore(index); });
}

void TShellTreeView::Loaded() {
    if (m_root)
        return;
    m_root = new FolderItem(QStringLiteral("Desktop"), platform::userDesktopDirectory(),
                            specialFolderIcons(QStringLiteral("user-desktop")));
    m_home = new FolderItem(QStringLiteral("Home"), platform::homeDirectory(),
                            specialFolderIcons(QStringLiteral("user-home")));
    m_fileSystem = new FolderItem(QStringLiteral("File System"), QStringLiteral("/"),
                                  specialFolderIcons(QStringLiteral("drive-harddisk")));
    m_model->appendRow(m_root);
    m_root->appendRow(m_home);
    m_root->appendRow(m_fileSystem);
    m_model->listSubfolders(m_root);
    expand(m_root->index());
    selectionModel()->setCurrentIndex(m_root->index(), QItemSelectionModel::ClearAndSelect);
}

TShellTreeView::FolderItem* TShellTreeView::selectedItem() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? nullptr : m_model->folder(selected.first());
}

QString TShellTreeView::SelectedPath() const {
    const FolderItem* item = selectedItem();
    return item ? item->path : QString();
}

void TShellTreeView::expandListed(FolderItem* item) {
    m_model->listSubfolders(item);
    expand(item->index());
}

void TShellTreeView::setSelectedPath(const QString& path) {
    if (!path.startsWith(u'/') || !platform::isFolder(path))
        throw platform::EInvalidPath(path);
    const QString target = QDir::cleanPath(path);
    if (!m_root || SelectedPath() == target)
        return;

    // The desktop's own subtree first, then Home, then File System.
    FolderItem* node = m_root;
    if (!isAtOrUnder(target, m_root->path)) {
        expandListed(m_root);
        node = isAtOrUnder(target, m_home->path) ? m_home : m_fileSystem;
    }
    const QStringList steps = target.mid(node->path.size()).split(u'/', Qt::SkipEmptyParts);
    for (const QString& step : steps) {
        expandListed(node);
        const QString wanted = childPath(node->path, step);
        FolderItem* next = nullptr;
        for (int row = 0; row < node->rowCount() && !next; ++row) {
            auto* child = static_cast<FolderItem*>(node->child(row));
            if (child->path == wanted)
                next = child;
        }
        if (!next) {
            // A hidden or unreadable folder on the way: the tree has no node for it.
            selectionModel()->clear();
            return;
        }
        node = next;
    }
    selectionModel()->setCurrentIndex(node->index(), QItemSelectionModel::ClearAndSelect);
    scrollTo(node->index());
}

void TShellTreeView::selectionChangedTo(FolderItem* item) {
    if (item == m_selected)
        return;
    if (m_selected)
        m_selected->setIcon(m_selected->icons.closed);
    if (item)
        item->setIcon(item->icons.open);
    m_selected = item;
    if (OnChange)
        platform::guarded([this, item] { OnChange(this, item); });
}

// Only the left button on a folder selects: a right-click, or a click on the empty space
// below the folders, leaves the selection as it is.
void TShellTreeView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !indexAt(e->position().toPoint()).isValid()) {
        e->accept();
        return;
    }
    QTreeView::mousePressEvent(e);
}

void TShellTreeView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        e->accept();
        return;
    }
    QTreeView::mouseReleaseEvent(e);
}

void TShellTreeView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        e->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(e);
}

// A folder stays selected: Ctrl+click or Ctrl+Space on it does not deselect it.
QItemSelectionModel::SelectionFlags TShellTreeView::selectionCommand(const QModelIndex& index,
                                                                     const QEvent* event) const {
    const auto command = QTreeView::selectionCommand(index, event);
    return command.testFlag(QItemSelectionModel::Deselect) ? QItemSelectionModel::NoUpdate
                                                           : command;
}

// The selection is shown only while the tree has the focus.
void TShellTreeView::initViewItemOption(QStyleOptionViewItem* option) const {
    QTreeView::initViewItemOption(option);
    if (hasFocus())
        return;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        option->palette.setBrush(group, QPalette::Highlight,
                                 option->palette.brush(group, QPalette::Base));
        option->palette.setBrush(group, QPalette::HighlightedText,
                                 option->palette.brush(group, QPalette::Text));
    }
}

void TShellTreeView::focusInEvent(QFocusEvent* e) {
    QTreeView::focusInEvent(e);
    viewport()->update();
}

void TShellTreeView::focusOutEvent(QFocusEvent* e) {
    QTreeView::focusOutEvent(e);
    viewport()->update();
}
