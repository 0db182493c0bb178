#pragma once
// A folder as it is on a file system without unnamed files (vfat, many FUSE and network
// file systems), for the real quorbel binary: the library tests/support/preload/
// NoUnnamedFiles.c, preloaded into it, makes its unnamed opens (O_TMPFILE) in `folder`
// fail with `err`, exactly where such a file system answers. Nothing else changes.
#include <QProcessEnvironment>
#include <QString>

namespace testing_support {

inline void withoutUnnamedFiles(QProcessEnvironment& environment, const QString& folder, int err) {
    environment.insert(QStringLiteral("LD_PRELOAD"),
                       qEnvironmentVariable("QUORBEL_NO_UNNAMED_FILES"));
    environment.insert(QStringLiteral("QUORBEL_TEST_NO_UNNAMED_FILES_IN"), folder);
    environment.insert(QStringLiteral("QUORBEL_TEST_UNNAMED_OPEN_ERRNO"), QString::number(err));
}

} // namespace testing_support
