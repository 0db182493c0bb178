#pragma once
// The one-shot's files, by their bytes: the test that picks a free name and a new file that
// appears under its name only complete, as the window program's files do. Only the
// unnamed way (O_TMPFILE) is taken here; a folder without it is left to the window
// program, which has the fallback.
#include <cstddef>
#include <string>

namespace oneshot {

// True when anything but a directory (or a link to one) is at `path`.
bool nameTaken(const std::string& path);

// Whether the folder of `path` takes unnamed files.
bool folderTakesUnnamedFiles(const std::string& path);

enum class Written { Done, NameTaken, Failed };

// Writes `data` as a new file at `path` (mode 0666 less the umask), never replacing
// anything there. Nothing is left at the name unless Done.
Written writeNewFile(const std::string& path, const std::string& data);

} // namespace oneshot
