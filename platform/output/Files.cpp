#include "platform/output/Files.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

QByteArray nativeName(const QString& fileName) {
    return QFile::encodeName(fileName);
}

// Why a name that O_EXCL found taken cannot be created, in the user's terms.
[[noreturn]] void throwNameTaken(const QString& fileName, const QByteArray& native) {
    struct stat st;
    if (::stat(native.constData(), &st) == 0) {
        if (S_ISREG(st.st_mode))
            throw EFileExists(fileName, systemReason(EEXIST));
        if (S_ISDIR(st.st_mode))
            throw EFCreateError::fromErrno(fileName, EISDIR);
    }
    // A dangling link, a socket, a fifo...: something is there and is left alone.
    throw EFCreateError::fromErrno(fileName, EEXIST);
}

} // namespace

bool fileExists(const QString& fileName) {
    struct stat st;
    return ::stat(nativeName(fileName).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

NewFile NewFile::create(const QString& fileName) {
    const QByteArray native = nativeName(fileName);
    int fd;
    do {
        // O_EXCL with O_CREAT also refuses a symbolic link at the name, dangling or not.
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        if (err == EEXIST)
            throwNameTaken(fileName, native);
        throw EFCreateError::fromErrno(fileName, err);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(native.constData());
        throw EFCreateError::fromErrno(fileName, err);
    }
    return NewFile(fileName, native, fd, st.st_dev, st.st_ino);
}

NewFile::NewFile(QString fileName, QByteArray native, int fd, dev_t device, ino_t inode) noexcept
    : m_fileName(std::move(fileName)), m_nativeName(std::move(native)), m_fd(fd), m_device(device),
      m_inode(inode) {}

NewFile::NewFile(NewFile&& other) noexcept
    : m_fileName(std::move(other.m_fileName)), m_nativeName(std::move(other.m_nativeName)),
      m_fd(std::exchange(other.m_fd, -1)), m_device(other.m_device), m_inode(other.m_inode) {}

NewFile::~NewFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        discard();
    }
}

void NewFile::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(m_fd, p, size);
        if (written < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            throw EFCreateError::fromErrno(m_fileName, err);
        }
        if (written == 0) // not expected of a regular file; never loop on it
            throw EFCreateError::fromErrno(m_fileName, EIO);
        p += written;
        size -= static_cast<std::size_t>(written);
    }
}

void NewFile::keep() {
    // On Linux the descriptor is gone after close() whatever it returns, so it is never
    // retried; EINTR says nothing about the data, only other errors are failures.
    const int result = ::close(std::exchange(m_fd, -1));
    if (result != 0 && errno != EINTR) {
        const int err = errno;
        discard();
        throw EFCreateError::fromErrno(m_fileName, err);
    }
}

void NewFile::discard() noexcept {
    struct stat st;
    if (::lstat(m_nativeName.constData(), &st) == 0 && st.st_dev == m_device &&
        st.st_ino == m_inode)
        ::unlink(m_nativeName.constData());
}

} // namespace platform
