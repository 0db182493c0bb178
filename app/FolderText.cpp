/*
 * Ends folder paths with a slash, ready for a file name.
 */
#include "app/FolderText.h"

#include "platform/widgets/ShellTreeView.h"

QString FolderTextFor(const QString& folder) {
    // The root "/" stays "/", not "//".
    if (folder.endsWith(u'/'))
        return folder;
    return folder + u'/';
}

QString InitialFolderText() {
    return FolderTextFor(platform::userDesktopDirectory());
}
