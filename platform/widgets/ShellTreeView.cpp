#include "platform/widgets/ShellTreeView.h"

#include "platform/core/Exceptions.h"
#include "platform/widgets/ErrorBox.h"

#include <QApplication>
#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QStyle>
#include <algorithm>

namespace platform {

QString userDesktopDirectory() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
        return QDir::cleanPath(QFileInfo(desktop).absoluteFilePath());
    return QDir::cleanPath(QDir::homePath());
}

} // namespace platform

namespace {

QString childPath(const QString& dir, const QString& name) {
    return dir == u"/" ? u'/' + name : dir + u'/' + name;
}

bool isAtOrUnder(const QString& path, const QString& base) {
    return base == u"/" || path == base || path.startsWith(base + u'/');
}

// Case-insensitive natural order ("shot2" before "Shot10"), as file managers sort;
// names that differ only in case keep a fixed order.
void sortLikeAFileManager(QStringList& names) {
    // The "C" locale's collation is a plain code-point compare that ignores numeric
    // mode; file managers still sort naturally there.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), [&collator](const QString& a, const QString& b) {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : a < b;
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
        QStringList names = QDir(item->path).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        sortLikeAFileManager(names);
        QList<QStandardItem*> rows;
        rows.reserve(names.size());
        for (const QString& name : names)
            rows.append(new FolderItem(name, childPath(item->path, name), m_icons));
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
    m_home = new FolderItem(QStringLiteral("Home"), QDir::cleanPath(QDir::homePath()),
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
    if (!QDir::isAbsolutePath(path) || !QFileInfo(path).isDir())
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
