#pragma once
// Files as the save step needs them: the existence test that picks a free name, and the
// writing of a new file that appears under its name only complete, and never replaces,
// truncates or follows anything already at the name.
//
// File names are bytes on Linux and need not be valid UTF-8. A name is carried as a
// QString that keeps every byte: valid UTF-8 is decoded as such, and each byte that is
// not part of valid UTF-8 becomes one lone surrogate U+DC80..U+DCFF (no valid UTF-8
// decodes to those), which toNativePath turns back into that byte.
#include "platform/core/Exceptions.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <sys/types.h>

namespace platform {

// The bytes of a path, and a path from its bytes: fromNativePath(toNativePath(p)) == p
// for every path these functions make, and toNativePath(fromNativePath(b)) == b for
// all bytes b.
QByteArray toNativePath(const QString& path);
QString fromNativePath(const QByteArray& native);

// The path as the user reads it in a message: a relative path is put after the current
// directory; nothing else is changed.
QString displayPath(const QString& path);

// True when anything but a directory is at `fileName`: a file, a symbolic link (dangling
// or not) that leads to no directory, a fifo, a socket, a device. Such a name is taken:
// what is there is never followed, replaced or removed, and a capture moves on to the
// next number, so that no such entry put into a shared folder stops the captures there.
// A directory (or a link to one) is not a file: its name is chosen, and creating the
// file there fails with "Is a directory", naming the full path.
bool nameTaken(const QString& fileName);

// The creation failed because the name is taken (see nameTaken). The message is the
// usual "Cannot create file ..." one ("File exists"); the type lets a caller that
// numbers its files move on to the next name. A directory at the name is a plain
// EFCreateError ("Is a directory").
class EFileExists : public EFCreateError {
public:
    using EFCreateError::EFCreateError;
};

// A new file on its way to its name. Its bytes are written where no one can see them:
// an unnamed file in the target folder (O_TMPFILE), or, where the file system has none,
// a hidden temporary name in that folder. Only publish() gives it the name, all at once
// and complete; a draft never published leaves nothing behind, and one interrupted by a
// crash or a kill leaves at most an unnamed file that the file system drops by itself.
// On the fallback, a termination signal with its default action removes the hidden file
// before the program ends (HiddenFileGuard.h); only SIGKILL or a crash can leave it. In
// error messages the file is named by its full path (displayPath).
class NewFile {
public:
    // How the bytes wait for their name. Automatic: unnamed where the file system
    // supports it, a hidden temporary name otherwise.
    enum class Staging { Automatic, Unnamed, HiddenName };

    // Starts a new file for `fileName`, with mode 0666 less the umask. Nothing is at the
    // name yet; what is there already is checked now, so that the usual errors come
    // before any work: EFileExists when the name is taken (nameTaken), EFCreateError with
    // the system's reason for anything else (a missing folder, no permission).
    // Automatic staging takes the hidden name exactly where the file system answers the
    // unnamed open as one without unnamed files does (EOPNOTSUPP; EISDIR or EINVAL from
    // older kernels and some file systems); any other answer is the error.
    static NewFile create(const QString& fileName, Staging staging = Staging::Automatic);

    NewFile(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile();

    // Writes all `size` bytes (a short write or an interrupted one goes on where it
    // stopped). A failure (a full disk, a file size limit, an I/O error) throws
    // EFCreateError with the system's reason.
    void write(const void* data, std::size_t size);

    // Gives the complete file its name, which must be in the folder of the name given to
    // create(). The name is never replaced: if something has come to it since create(),
    // the errors are those of create(). Once published, the object lets go of the file.
    void publish(const QString& fileName);

private:
    NewFile(QString fileName, int fd, QByteArray folder, QByteArray hiddenName, bool guarded,
            dev_t device, ino_t inode) noexcept;
    void discard() noexcept;

    QString m_fileName; // as given to create(), for the messages of write()
    int m_fd = -1;
    QByteArray m_folder;     // native, for the checks of later names
    QByteArray m_hiddenName; // native; empty for an unnamed file
    bool m_guarded = false;  // the hidden file is removed by a termination signal
    // Which file was made, so that a removal never takes a different file that has
    // been put at the hidden name meanwhile.
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

} // namespace platform
