#pragma once
// Folders for the save tests: a private temporary folder whose entries are made and
// listed by a short description, the current directory changed for a scope, and a
// file size limit for a scope.
#include "app/FileNaming.h"
#include "platform/core/Exceptions.h"
#include "platform/output/Files.h"
#include "tests/support/NativeNames.h"
#include "tests/support/Peers.h"
#include "tests/support/TestPictures.h"
#include "tests/support/Unprivileged.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace file_fixture {

inline QByteArray readAll(const QString& fileName) {
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes a fifo (`socket` false) or a Unix socket, bound and let go, at `path`.
inline ::testing::AssertionResult makeSpecial(const QString& path, bool socket) {
    const QByteArray native = QFile::encodeName(path);
    if (!socket) {
        if (::mkfifo(native.constData(), 0644) == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "mkfifo " << native.constData();
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(native.size()) >= sizeof address.sun_path)
        return ::testing::AssertionFailure() << "socket path too long: " << native.constData();
    std::copy(native.begin(), native.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    if (bound)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "socket " << native.constData();
}

// A folder of the test's own. Entries are made from short descriptions:
//   "name"         a regular file holding "old <name>"
//   "name/"        a directory
//   "name@target"  a symbolic link to target
//   "name|"        a fifo
//   "name%"        a Unix socket
class Folder {
public:
    QString path() const { return dir.path(); }
    QString operator/(const QString& name) const { return dir.filePath(name); }

    void make(const QString& entry) const {
        if (const int at = entry.indexOf('@'); at >= 0) {
            const QByteArray target = QFile::encodeName(entry.mid(at + 1));
            const QByteArray link = QFile::encodeName(*this / entry.left(at));
            ASSERT_EQ(::symlink(target.constData(), link.constData()), 0) << entry.toStdString();
        } else if (entry.endsWith('/')) {
            ASSERT_TRUE(QDir(path()).mkpath(entry)) << entry.toStdString();
        } else if (entry.endsWith('|') || entry.endsWith('%')) {
            ASSERT_TRUE(makeSpecial(*this / entry.chopped(1), entry.endsWith('%')));
        } else {
            QFile f(*this / entry);
            ASSERT_TRUE(f.open(QIODevice::NewOnly)) << entry.toStdString();
            f.write("old " + entry.toUtf8());
        }
    }

    // Everything in the folder, recursively, with what each entry is and holds.
    QStringList contents() const {
        QStringList out;
        const QDir root(path());
        QStringList pending{path()};
        while (!pending.isEmpty()) {
            const QDir d(pending.takeFirst());
            for (const QFileInfo& info : d.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                         QDir::System | QDir::Hidden)) {
                const QString name = root.relativeFilePath(info.filePath());
                struct stat st {};
                ::lstat(QFile::encodeName(info.filePath()).constData(), &st);
                if (S_ISFIFO(st.st_mode)) // never opened: that would wait for a writer
                    out << name + " (fifo)";
                else if (S_ISSOCK(st.st_mode))
                    out << name + " (socket)";
                else if (info.isSymLink())
                    out << name + "@" + info.symLinkTarget();
                else if (info.isDir()) {
                    out << name + "/";
                    pending << info.filePath();
                } else
                    out << name + "=" + QString::fromLatin1(readAll(info.filePath()));
            }
        }
        out.sort();
        return out;
    }

private:
    QTemporaryDir dir;
};

// Runs in another current directory and comes back.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const QString& dir) : m_previous(QDir::currentPath()) {
        QDir::setCurrent(dir);
    }
    ~CurrentDirectory() { QDir::setCurrent(m_previous); }

private:
    QString m_previous;
};

// A limit on the size of files this process writes, as a full disk would stop it;
// SIGXFSZ is ignored meanwhile so that the write fails with EFBIG instead of killing us.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_limit);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &m_action);
        rlimit lower = m_limit;
        lower.rlim_cur = bytes;
        m_ok = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_limit);
        ::sigaction(SIGXFSZ, &m_action, nullptr);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_limit{};
    struct sigaction m_action {};
    bool m_ok = false;
};

} // namespace file_fixture
