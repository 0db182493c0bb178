#pragma once
// The folder text the folder picker writes for a folder, shared with the command line so
// that both start from the same save folder.
#include <QString>

// The folder text for a chosen folder: its path followed by exactly one "/".
QString FolderTextFor(const QString& folder);

// The folder text at start-up: the user's desktop folder (the folder tree's root).
QString InitialFolderText();
