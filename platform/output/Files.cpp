#include "platform/output/Files.h"

#include "platform/output/HiddenFileGuard.h"

#include <QStringView>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr char16_t kFirstEscape = 0xDC80; // stands for byte 0x80
constexpr char16_t kLastEscape = 0xDCFF;  // stands for byte 0xff

// The length of the valid UTF-8 sequence at p (its code point in `cp`), or 0 when the
// bytes there are not one: no overlong forms, no surrogates, nothing above U+10FFFF.
int validSequence(const unsigned char* p, qsizetype left, char32_t& cp) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            low = 0xA0;
        else if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            low = 0x90;
        else if (b0 == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    return length;
}

// The bytes for the system, refused when they would say less than the text does: a
// NUL would end the name early.
QByteArray nativeName(const QString& fileName) {
    QByteArray native = toNativePath(fileName);
    if (native.contains('\0'))
        throw EFCreateError::fromErrno(displayPath(fileName), EINVAL);
    return native;
}

// The folder part of a native file name, as the system resolves it.
QByteArray folderOf(const QByteArray& native) {
    const qsizetype slash = native.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : native.left(slash);
}

// The name is taken; the message says by what: a directory (or a link to one) is "Is a
// directory", anything else (a file, a dangling link, a fifo...) "File exists".
// A directory at the name (or a link to one) is no file: the capture cannot be created
// there, and says so (it does not move on to another number). Anything else at the
// name takes it, as a file does.
bool isDirectory(const QByteArray& native) {
    struct stat st;
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[noreturn]] void throwNameTaken(const QString& fileName, const QByteArray& native) {
    if (isDirectory(native))
        throw EFCreateError(displayPath(fileName), systemReason(EISDIR));
    throw EFileExists(displayPath(fileName), systemReason(EEXIST));
}

// The file system cannot make unnamed files (older kernels say EISDIR, some file
// systems EOPNOTSUPP or EINVAL).
bool noUnnamedFiles(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

int openRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A name no one else is likely to pick: ".quorbel-" and 12 random letters and digits.
QByteArray hiddenNameIn(const QByteArray& native) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 12> random{};
    if (::getrandom(random.data(), random.size(), 0) != ssize_t(random.size())) {
        static unsigned counter = 0; // without randomness O_EXCL still keeps names apart
        for (std::size_t i = 0; i < random.size(); ++i)
            random[i] = static_cast<unsigned char>((::getpid() >> (i % 4 * 8)) + counter++ + i);
    }
    QByteArray name = native.left(native.lastIndexOf('/') + 1) + ".quorbel-";
    for (const unsigned char r : random)
        name += kAlphabet[r % (sizeof kAlphabet - 1)];
    return name;
}

} // namespace

QByteArray toNativePath(const QString& path) {
    const QStringView text(path);
    QByteArray native;
    native.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i; // a pair: a character of its own, never an escaped byte
            continue;
        }
        if (unit >= kFirstEscape && unit <= kLastEscape) {
            native += text.sliced(runStart, i - runStart).toUtf8();
            native += char(unit - 0xDC00);
            runStart = i + 1;
        }
    }
    native += text.sliced(runStart).toUtf8();
    return native;
}

QString fromNativePath(const QByteArray& native) {
    QString text = QString::fromUtf8(native);
    if (text.toUtf8() == native)
        return text;
    text.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(native.constData());
    const qsizetype size = native.size();
    for (qsizetype i = 0; i < size;) {
        char32_t cp;
        if (const int length = validSequence(p + i, size - i, cp)) {
            text += QString::fromUcs4(&cp, 1);
            i += length;
        } else {
            text += QChar(char16_t(0xDC00 + p[i]));
            ++i;
        }
    }
    return text;
}

QString displayPath(const QString& path) {
    if (path.startsWith(u'/'))
        return path;
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return path; // no current directory to name (it was removed, say)
        buffer.resize(buffer.size() * 2);
    }
    QString folder = fromNativePath(QByteArray(buffer.data()));
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder + path;
}

bool nameTaken(const QString& fileName) {
    const QByteArray native = toNativePath(fileName);
    struct stat st;
    return !native.contains('\0') && ::lstat(native.constData(), &st) == 0 && !isDirectory(native);
}

NewFile NewFile::create(const QString& fileName, Staging staging) {
    const QByteArray native = nativeName(fileName);
    const QByteArray folder = folderOf(native);
    // Whatever is at the name now gives its error before any work is done; publishing
    // checks again, since something may come to the name meanwhile.
    struct stat st;
    if (::lstat(native.constData(), &st) == 0)
        throwNameTaken(fileName, native);

    int fd = -1;
    if (staging != Staging::HiddenName) {
        fd = openRetrying(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 && (staging == Staging::Unnamed || !noUnnamedFiles(errno)))
            throw EFCreateError::fromErrno(displayPath(fileName), errno);
    }
    if (fd >= 0) {
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            throw EFCreateError::fromErrno(displayPath(fileName), err);
        }
        return NewFile(fileName, fd, folder, {}, false, st.st_dev, st.st_ino);
    }

    // The fallback. From before the hidden file exists until its name is gone, a
    // termination signal removes it first.
    const bool guarded = hiddenfile::beginGuard();
    auto fail = [&](int err) {
        if (guarded)
            hiddenfile::noFileMade();
        throw EFCreateError::fromErrno(displayPath(fileName), err);
    };
    QByteArray hiddenName;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        hiddenName = hiddenNameIn(native);
        // O_EXCL with O_CREAT also refuses a symbolic link at the name, dangling or not.
        fd = openRetrying(hiddenName.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST)
            fail(errno);
    }
    if (fd < 0)
        fail(EEXIST);
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(hiddenName.constData()); // just made with O_EXCL: ours
        fail(err);
    }
    if (guarded)
        hiddenfile::fileMade(hiddenName.constData(), st.st_dev, st.st_ino);
    return NewFile(fileName, fd, folder, hiddenName, guarded, st.st_dev, st.st_ino);
}

NewFile::NewFile(QString fileName, int fd, QByteArray folder, QByteArray hiddenName, bool guarded,
                 dev_t device, ino_t inode) noexcept
    : m_fileName(std::move(fileName)), m_fd(fd), m_folder(std::move(folder)),
      m_hiddenName(std::move(hiddenName)), m_guarded(guarded), m_device(device), m_inode(inode) {}

NewFile::NewFile(NewFile&& other) noexcept
    : m_fileName(std::move(other.m_fileName)), m_fd(std::exchange(other.m_fd, -1)),
      m_folder(std::move(other.m_folder)), m_hiddenName(std::exchange(other.m_hiddenName, {})),
      m_guarded(std::exchange(other.m_guarded, false)), m_device(other.m_device),
      m_inode(other.m_inode) {}

NewFile::~NewFile() {
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1)); // an unnamed file goes with its last descriptor
    discard();
}

void NewFile::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(m_fd, p, size);
        if (written < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            throw EFCreateError::fromErrno(displayPath(m_fileName), err);
        }
        if (written == 0) // not expected of a regular file; never loop on it
            throw EFCreateError::fromErrno(displayPath(m_fileName), EIO);
        p += written;
        size -= static_cast<std::size_t>(written);
    }
}

void NewFile::publish(const QString& fileName) {
    const QByteArray native = nativeName(fileName);
    if (folderOf(native) != m_folder)
        throw EFCreateError::fromErrno(displayPath(fileName), EXDEV);

    // On Linux the descriptor is gone after close() whatever it returns, so it is never
    // retried; EINTR says nothing about the data, only other errors are failures.
    auto closeReportingErrors = [this] {
        return ::close(std::exchange(m_fd, -1)) == 0 || errno == EINTR ? 0 : errno;
    };

    if (m_hiddenName.isEmpty()) {
        char procPath[64];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", m_fd);
        // linkat never replaces what is at the name, nor follows a link planted there.
        int result = ::linkat(AT_FDCWD, procPath, AT_FDCWD, native.constData(), AT_SYMLINK_FOLLOW);
        if (result != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
            result = ::linkat(m_fd, "", AT_FDCWD, native.constData(), AT_EMPTY_PATH);
        if (result != 0) {
            if (errno == EEXIST)
                throwNameTaken(fileName, native);
            throw EFCreateError::fromErrno(displayPath(fileName), errno);
        }
        if (const int err = closeReportingErrors()) {
            struct stat st;
            if (::lstat(native.constData(), &st) == 0 && st.st_dev == m_device &&
                st.st_ino == m_inode)
                ::unlink(native.constData());
            throw EFCreateError::fromErrno(displayPath(fileName), err);
        }
        return;
    }

    // The fallback: the hidden file is complete once closed, then takes the name.
    if (m_fd >= 0) {
        if (const int err = closeReportingErrors())
            throw EFCreateError::fromErrno(displayPath(fileName), err);
    }
    int result = ::renameat2(AT_FDCWD, m_hiddenName.constData(), AT_FDCWD, native.constData(),
                             RENAME_NOREPLACE);
    if (result == 0) {
        m_hiddenName.clear();
        if (std::exchange(m_guarded, false))
            hiddenfile::endGuard();
        return;
    }
    if (errno == EINVAL || errno == ENOSYS) { // no RENAME_NOREPLACE here; link never replaces
        result = ::link(m_hiddenName.constData(), native.constData());
        if (result == 0) {
            discard();
            return;
        }
    }
    if (errno == EEXIST)
        throwNameTaken(fileName, native);
    throw EFCreateError::fromErrno(displayPath(fileName), errno);
}

void NewFile::discard() noexcept {
    if (m_hiddenName.isEmpty())
        return;
    struct stat st;
    if (::lstat(m_hiddenName.constData(), &st) == 0 && st.st_dev == m_device &&
        st.st_ino == m_inode)
        ::unlink(m_hiddenName.constData());
    m_hiddenName.clear();
    if (std::exchange(m_guarded, false)) // only now: the file is gone
        hiddenfile::endGuard();
}

} // namespace platform
