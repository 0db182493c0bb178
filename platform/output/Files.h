#pragma once
// Files as the save step needs them: the existence test that picks a free name, and the
// creation of a new file that never replaces, truncates or follows anything already at
// the name. A file is created new (O_EXCL), not checked for and then opened, so nothing
// that appears at the name in between can be overwritten.
#include "platform/core/Exceptions.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <sys/types.h>

namespace platform {

// True when `fileName` names a regular file, directly or through a symbolic link.
// A directory, a dangling link or anything else at the name is not a file.
bool fileExists(const QString& fileName);

// The creation failed because a file (as fileExists sees it) already has the name.
// The message is the usual "Cannot create file ..." one; the type lets a caller that
// numbers its files move on to the next name.
class EFileExists : public EFCreateError {
public:
    using EFCreateError::EFCreateError;
};

// A file this process has just created, open for writing. Until keep() it is only a
// draft: if its owner goes away first (an error on the way), the file is closed and
// removed, so no empty or partial file is left behind.
class NewFile {
public:
    // Creates `fileName` exclusively, for writing, with mode 0666 less the umask.
    // Throws EFileExists when a file already has the name, and EFCreateError with the
    // system's reason for anything else (a missing folder, no permission, a directory
    // or a dangling link at the name: "Is a directory", "File exists").
    static NewFile create(const QString& fileName);

    NewFile(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile();

    // Writes all `size` bytes (a short write or an interrupted one goes on where it
    // stopped). A failure (a full disk, a file size limit, an I/O error) throws
    // EFCreateError with the system's reason; the draft is then removed by its owner.
    void write(const void* data, std::size_t size);

    // Closes the file and keeps it. If closing reports an error, the file is removed
    // and EFCreateError is thrown.
    void keep();

    const QString& fileName() const noexcept { return m_fileName; }

private:
    NewFile(QString fileName, QByteArray native, int fd, dev_t device, ino_t inode) noexcept;
    void discard() noexcept;

    QString m_fileName;
    QByteArray m_nativeName;
    int m_fd = -1;
    // Which file was made, so that a removal never takes a different file that has
    // been put at the name meanwhile.
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

} // namespace platform
