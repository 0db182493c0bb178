// The save step on a real file system: which name the search picks, what the save writes
// under it, and that nothing already at a name is ever overwritten, followed or left
// half-written.
#include "app/FileNaming.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "tests/support/Peers.h"
#include "tests/support/TestPictures.h"
#include "tests/support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace platform;
using testing_support::photoLike;

namespace {

QByteArray readAll(const QString& fileName) {
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A folder of the test's own. Entries are made from short descriptions:
//   "name"         a regular file holding "old <name>"
//   "name/"        a directory
//   "name@target"  a symbolic link to target
class Folder {
public:
    QString path() const { return dir.path(); }
    QString operator/(const QString& name) const { return dir.filePath(name); }

    void make(const QString& entry) const {
        if (entry.endsWith('/')) {
            ASSERT_TRUE(QDir(path()).mkpath(entry)) << entry.toStdString();
        } else if (const int at = entry.indexOf('@'); at >= 0) {
            const QByteArray target = QFile::encodeName(entry.mid(at + 1));
            const QByteArray link = QFile::encodeName(*this / entry.left(at));
            ASSERT_EQ(::symlink(target.constData(), link.constData()), 0) << entry.toStdString();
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
                if (info.isSymLink())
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

} // namespace

TEST(FileNaming, NamesAreFolderTextBaseNameNumberAndJpg) {
    const struct {
        QString folderText;
        QString baseName;
        int n;
        QString name;
    } cases[] = {
        {"", "capture", 1, "/capture1.jpg"}, // an empty folder text is the root folder
        {"/home/u/Shots", "capture", 1, "/home/u/Shotscapture1.jpg"}, // no separator added
        {"/home/u/Shots/", "", 7, "/home/u/Shots/7.jpg"},
        {" shots ", " a b", 10, " shots  a b10.jpg"}, // nothing trimmed
        {"/", "capture", 2147483647, "/capture2147483647.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileNameFor(SavePathFrom(c.folderText), c.baseName, c.n), c.name);
}

TEST(FileNaming, TheFirstFreeNumberIsSearchedAndWritten) {
    const QImage picture = photoLike(24, 16);
    const QByteArray jpeg = testing_support::encodeWithCjpeg(picture);
    ASSERT_FALSE(jpeg.isEmpty());

    // Two captures in a row in a folder that starts with `present`; `<tmp>` is the folder.
    const struct {
        const char* what;
        QStringList present;
        QString folderText;
        QString baseName;
        QStringList written;
    } cases[] = {
        {"empty folder", {}, "<tmp>/", "capture", {"<tmp>/capture1.jpg", "<tmp>/capture2.jpg"}},
        {"a gap is filled first",
         {"capture2.jpg"},
         "<tmp>/",
         "capture",
         {"<tmp>/capture1.jpg", "<tmp>/capture3.jpg"}},
        {"no leading zeros",
         {"capture1.jpg", "capture2.jpg", "capture3.jpg", "capture4.jpg", "capture5.jpg",
          "capture6.jpg", "capture7.jpg", "capture8.jpg", "capture9.jpg"},
         "<tmp>/",
         "capture",
         {"<tmp>/capture10.jpg", "<tmp>/capture11.jpg"}},
        {"only exact names count",
         {"capture1.png", "Capture1.jpg", "capture01.jpg", "capture1.jpg.jpg"},
         "<tmp>/",
         "capture",
         {"<tmp>/capture1.jpg", "<tmp>/capture2.jpg"}},
        {"a link to a file counts as a file",
         {"target", "capture1.jpg@target"},
         "<tmp>/",
         "capture",
         {"<tmp>/capture2.jpg", "<tmp>/capture3.jpg"}},
        {"folder text without separator",
         {"Shots/"},
         "<tmp>/Shots",
         "capture",
         {"<tmp>/Shotscapture1.jpg", "<tmp>/Shotscapture2.jpg"}},
        {"empty base name", {}, "<tmp>/", "", {"<tmp>/1.jpg", "<tmp>/2.jpg"}},
        {"relative folder text",
         {"sub/", "sub/capture1.jpg"},
         "sub/",
         "capture",
         {"sub/capture2.jpg", "sub/capture3.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        const CurrentDirectory here(folder.path());
        for (const QString& entry : c.present)
            folder.make(entry);
        const QStringList before = folder.contents();

        const QString savePath =
            SavePathFrom(QString(c.folderText).replace("<tmp>", folder.path()));
        QStringList written;
        for (int run = 0; run < 2; ++run)
            written << SaveCapture(picture, savePath, c.baseName,
                                   FirstFreeNumber(savePath, c.baseName));

        EXPECT_EQ(written, QStringList(c.written).replaceInStrings("<tmp>", folder.path()));
        for (const QString& name : written)
            EXPECT_TRUE(readAll(name) == jpeg) << name.toStdString();
        // What was there is untouched, and only the two captures are new.
        QStringList after = folder.contents();
        for (const QString& name : written)
            after.removeOne(
                QDir(folder.path()).relativeFilePath(QFileInfo(name).absoluteFilePath()) + "=" +
                QString::fromLatin1(jpeg));
        EXPECT_EQ(after, before);
    }
}

TEST(FileNaming, WhatCannotBeCreatedIsAnErrorNamingTheFullPath) {
    // In each case the search picks number 1, the save fails and the folder is unchanged:
    // a directory or a link at the name is neither replaced nor followed, and the save
    // does not move on to another number.
    const struct {
        const char* what;
        QStringList present;
        QString folderText;
        QString message;
    } cases[] = {
        {"missing folder",
         {},
         "<tmp>/missing/",
         "Cannot create file \"<tmp>/missing/capture1.jpg\". No such file or directory"},
        {"a directory of that name",
         {"capture1.jpg/"},
         "<tmp>/",
         "Cannot create file \"<tmp>/capture1.jpg\". Is a directory"},
        {"a dangling link at the name",
         {"capture1.jpg@planted.jpg"},
         "<tmp>/",
         "Cannot create file \"<tmp>/capture1.jpg\". File exists"},
        {"a link to a directory at the name",
         {"elsewhere/", "capture1.jpg@elsewhere"},
         "<tmp>/",
         "Cannot create file \"<tmp>/capture1.jpg\". Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        for (const QString& entry : c.present)
            folder.make(entry);
        const QStringList before = folder.contents();
        const QString savePath = QString(c.folderText).replace("<tmp>", folder.path());

        const int n = FirstFreeNumber(savePath, "capture");
        EXPECT_EQ(n, 1);
        try {
            SaveCapture(photoLike(8, 8), savePath, "capture", n);
            ADD_FAILURE() << "no error";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.message(), QString(c.message).replace("<tmp>", folder.path()));
        }
        EXPECT_EQ(folder.contents(), before);
    }
}

TEST(FileNaming, AFileThatAppearedSinceTheSearchIsNeverOverwritten) {
    Folder folder;
    const QString savePath = folder.path() + "/";
    const int n = FirstFreeNumber(savePath, "capture");
    ASSERT_EQ(n, 1);
    // Meanwhile (during the capture's waits) another program saves under the first two
    // names, one of them through a link.
    folder.make("capture1.jpg");
    folder.make("other.jpg");
    folder.make("capture2.jpg@other.jpg");
    const QStringList before = folder.contents();

    EXPECT_EQ(SaveCapture(photoLike(8, 8), savePath, "capture", n), folder / "capture3.jpg");

    QStringList after = folder.contents();
    EXPECT_EQ(after.removeIf([](const QString& e) { return e.startsWith("capture3.jpg="); }), 1);
    EXPECT_EQ(after, before);
}

TEST(FileNaming, AnEmptyPictureWritesNothingAndUsesNoNumber) {
    Folder folder;
    const QString savePath = folder.path() + "/";
    for (const QImage& empty : {QImage(), QImage(0, 0, QImage::Format_RGB32)})
        EXPECT_EQ(SaveCapture(empty, savePath, "capture", 1), QString());
    EXPECT_EQ(folder.contents(), QStringList());
    EXPECT_EQ(FirstFreeNumber(savePath, "capture"), 1);
}

TEST(FileNaming, AnUnwritableFolderIsAFileError) {
    // Root may write into any folder: the case runs as an unprivileged user instead.
    if (testing_support::runningAsRoot()) {
        EXPECT_TRUE(testing_support::runCurrentTestUnprivileged());
        return;
    }
    Folder folder;
    folder.make("locked/");
    ASSERT_TRUE(QFile::setPermissions(folder / "locked", QFile::ReadOwner | QFile::ExeOwner));
    const QString savePath = folder / "locked/";
    try {
        SaveCapture(photoLike(8, 8), savePath, "capture", FirstFreeNumber(savePath, "capture"));
        ADD_FAILURE() << "no error";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.message(),
                  "Cannot create file \"" + savePath + "capture1.jpg\". Permission denied");
    }
    QFile::setPermissions(folder / "locked",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(folder.contents(), QStringList{"locked/"});
}

namespace {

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

} // namespace

TEST(FileNaming, AWriteThatFailsPartWayLeavesNoFile) {
    Folder folder;
    const QString savePath = folder.path() + "/";
    const QImage picture = photoLike(128, 128);
    ASSERT_GT(testing_support::encodeWithCjpeg(picture).size(), 2000);
    {
        const FileSizeLimit limit(1000); // the first 1000 bytes go in, then EFBIG
        ASSERT_TRUE(limit.ok());
        try {
            SaveCapture(picture, savePath, "capture", 1);
            ADD_FAILURE() << "no error";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.message(),
                      "Cannot create file \"" + folder / "capture1.jpg" + "\". File too large");
        }
    }
    EXPECT_EQ(folder.contents(), QStringList());
}
