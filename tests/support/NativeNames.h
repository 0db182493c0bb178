#pragma once
// File names as bytes, for fixtures with names that are not valid UTF-8 (which Qt's own
// file functions cannot reach).
#include <QByteArray>
#include <ftw.h>
#include <stdio.h>

namespace testing_support {

// Removes `path` and everything under it, links not followed.
inline void removeTree(const QByteArray& path) {
    ::nftw(
        path.constData(),
        [](const char* entry, const struct stat*, int, FTW*) {
            ::remove(entry); // what cannot go stays; the rest still goes
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

} // namespace testing_support
