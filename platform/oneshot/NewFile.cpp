/*
 * Creates files that show up under their name only once all bytes are written. writeNewFile fills
 * a nameless file in the target's folder, then links it to the path; nameTaken tells an occupied
 * name from other failures, and Descriptor closes the file on every early return.
 */
#include "platform/oneshot/NewFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oneshot {

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/a.png" gives "/", "/tmp/a.png" gives "/tmp".
    return slash == 0 ? "/" : path.substr(0, slash);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now, reporting a failure (a delayed write error of some file systems).
    bool close() {
        const int fd = m_fd;
        // Cleared first, so the destructor can't close the number again.
        m_fd = -1;
        // Linux has freed the descriptor even on EINTR, so a retry could close someone else's.
        return ::close(fd) == 0 || errno == EINTR;
    }

private:
    int m_fd;
};

int openUnnamed(const std::string& path) {
    int fd;
    do
        fd = ::open(folderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

bool nameTaken(const std::string& path) {
    struct stat st;
    // c_str() would cut a name with a zero byte short and test another path.
    if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0)
        return false;
    // stat follows links: a dangling one fails here and counts as taken.
    return ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

bool folderTakesUnnamedFiles(const std::string& path) {
    const Descriptor probe(openUnnamed(path));
    return probe.get() >= 0;
}

Written writeNewFile(const std::string& path, const std::string& data) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        return nameTaken(path) ? Written::NameTaken : Written::Failed;
    Descriptor file(openUnnamed(path));
    // Keeps the file's device and inode in st for the check after a failed close.
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return Written::Failed;
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(file.get(), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Written::Failed; // the unnamed file goes with its descriptor
        p += n;
        left -= std::size_t(n);
    }
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", file.get());
    // Following the /proc link reaches the open file. linkat fails with EEXIST instead of
    // replacing a name that appeared since the first check.
    if (::linkat(AT_FDCWD, procPath, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return errno == EEXIST && nameTaken(path) ? Written::NameTaken : Written::Failed;
    if (!file.close()) {
        struct stat named;
        // Removes the name only while it still leads to this very file.
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
            named.st_ino == st.st_ino)
            ::unlink(path.c_str());
        return Written::Failed;
    }
    return Written::Done;
}

} // namespace oneshot
