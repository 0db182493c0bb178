#pragma once
// The folder tree of the folder picker. Its one root, "Desktop", is the user's desktop
// directory; under it come "Home" (the home directory), "File System" ("/") and then
// the desktop's own folders. Only folders are listed, hidden (dot) folders left out,
// in the order a file manager shows them. Paths are those of platform/Files.h: a folder
// whose name is not valid UTF-8 is listed too, and its path keeps every byte.
//
// Nothing watches the file system: a folder's subfolders are listed once, when its
// node is first expanded, and never again. Until then every folder shows an expand
// indicator (listing a folder just to learn whether it has subfolders would read every
// folder on screen, network mounts included); once listed, the indicator tells the truth.
#include <QStandardItem>
#include <QString>
#include <QTreeView>
#include <functional>

class QStandardItemModel;

using TTreeNode = QStandardItem;
// Raised once per selection change, after it changed; Node is the newly selected node,
// nullptr when the selection was cleared.
using TTVChangedEvent = std::function<void(QObject* Sender, TTreeNode* Node)>;

namespace platform {
// The user's home folder: $HOME when it is set to an absolute path, the password
// database's home folder otherwise ("/" only when neither names one); no trailing "/".
QString homeDirectory();
// XDG's desktop directory (XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, or
// ~/Desktop) where it exists, the home directory otherwise; no trailing "/".
QString userDesktopDirectory();
} // namespace platform

class TShellTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit TShellTreeView(QWidget* parent = nullptr);

    TTVChangedEvent OnChange;

    // The building step, run once the window's controls (and OnChange) are in place:
    // creates the root, lists its folders, expands it and selects it.
    void Loaded();

    // The selected folder's full path without a trailing "/" ("/" itself excepted); the
    // desktop directory for the root; empty when nothing is selected.
    QString SelectedPath() const;

    // Selects the folder `path` names (an absolute path): its ancestors are expanded from
    // the root down, through "Home" for folders under the home directory and through
    // "File System" for the rest (the desktop's own subtree first), and the folder is
    // selected without being expanded. Where no node leads to it (a hidden folder on the
    // way, an unreadable one) the selection is cleared. Nothing happens when it is
    // already selected. Throws platform::EInvalidPath when `path` is not an existing folder.
    void setSelectedPath(const QString& path);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void initViewItemOption(QStyleOptionViewItem* option) const override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    class FolderItem;
    class FolderModel;

    FolderItem* selectedItem() const;
    void selectionChangedTo(FolderItem* item);
    void expandListed(FolderItem* item);

    FolderModel* m_model;
    FolderItem* m_root = nullptr;
    FolderItem* m_home = nullptr;
    FolderItem* m_fileSystem = nullptr;
    FolderItem* m_selected = nullptr;
};
