#pragma once
// The default folder text of a one-shot capture, by its bytes: the user's desktop folder
// with a "/" at its end, found as the folder picker finds it.
#include <string>

namespace entry {

std::string desktopFolderText();

// A path without "." and ".." parts, doubled separators or a separator at its end, as
// the toolkit cleans it (an absolute path never goes above "/").
std::string cleanPath(const std::string& path);

} // namespace entry
