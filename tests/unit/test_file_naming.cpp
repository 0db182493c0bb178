// The save step on a real file system: which name the search picks, what the save writes
// under it, and that nothing already at a name is ever overwritten, followed or left
// half-written.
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

using namespace platform;
using testing_support::photoLike;

namespace {

QByteArray readAll(const QString& fileName) {
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes a fifo (`socket` false) or a Unix socket, bound and let go, at `path`.
::testing::AssertionResult makeSpecial(const QString& path, bool socket) {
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
    // In each case the search picks number 1, the save fails and the folder is unchanged.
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
        // A relative folder is named in full in the message (it is the current one).
        {"missing folder, typed relative",
         {},
         "missing/",
         "Cannot create file \"<tmp>/missing/capture1.jpg\". No such file or directory"},
        {"a file where the folder should be",
         {"plain"},
         "<tmp>/plain/",
         "Cannot create file \"<tmp>/plain/capture1.jpg\". Not a directory"},
        // A directory at the name is no file: it is chosen, neither replaced nor
        // followed, and the save does not move on to another number.
        {"a directory of that name",
         {"capture1.jpg/"},
         "<tmp>/",
         "Cannot create file \"<tmp>/capture1.jpg\". Is a directory"},
        {"a link to a directory at the name",
         {"elsewhere/", "capture1.jpg@elsewhere"},
         "<tmp>/",
         "Cannot create file \"<tmp>/capture1.jpg\". Is a directory"},
        {"a directory of that name, folder typed relative",
         {"sub/", "sub/capture1.jpg/"},
         "sub/",
         "Cannot create file \"<tmp>/sub/capture1.jpg\". Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        const CurrentDirectory here(folder.path());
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

TEST(FileNaming, WhateverIsAtANameIsPassedByUntouchedAndTheCaptureTakesTheNextNumber) {
    // Anyone who can write to a shared folder can put something at a capture name. It
    // must not stop the captures there, and it is neither followed nor replaced: the
    // name is taken, as by a file, whether it was there at the search or came after it.
    // (A directory is the one exception: the save fails there, see above.)
    const QImage picture = photoLike(8, 8);
    const QByteArray jpeg = testing_support::encodeWithCjpeg(picture);
    const struct {
        const char* what;
        QStringList entries; // as Folder::make describes them
        QString folderText;
    } cases[] = {
        {"a fifo", {"capture1.jpg|"}, "<tmp>/"},
        {"a socket", {"capture1.jpg%"}, "<tmp>/"},
        {"a dangling link", {"capture1.jpg@planted.jpg"}, "<tmp>/"},
        {"a link to a fifo", {"pipe|", "capture1.jpg@pipe"}, "<tmp>/"},
        {"a fifo, folder typed relative", {"sub/capture1.jpg|"}, "sub/"},
    };
    for (const bool afterTheSearch : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (afterTheSearch ? ", put there after the search"
                                                               : ", there before the search"));
            Folder folder;
            const CurrentDirectory here(folder.path());
            folder.make("sub/");
            const QString savePath = QString(c.folderText).replace("<tmp>", folder.path());
            auto putThere = [&] {
                for (const QString& entry : c.entries)
                    folder.make(entry);
            };
            if (!afterTheSearch)
                putThere();
            const int n = FirstFreeNumber(savePath, "capture");
            EXPECT_EQ(n, afterTheSearch ? 1 : 2);
            if (afterTheSearch)
                putThere();
            const QStringList before = folder.contents();

            try {
                EXPECT_EQ(SaveCapture(picture, savePath, "capture", n), savePath + "capture2.jpg");
            } catch (const Exception& e) {
                ADD_FAILURE() << e.message().toStdString();
            }
            QStringList after = folder.contents();
            const QString written = QString(savePath).remove(folder.path() + "/") +
                                    "capture2.jpg=" + QString::fromLatin1(jpeg);
            EXPECT_EQ(after.removeAll(written), 1);
            EXPECT_EQ(after, before);
        }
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

TEST(NativePaths, EveryByteOfANameSurvivesTheRoundTrip) {
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"/home/u/Shots", "/home/u/Shots"},
        {"caf\xc3\xa9", QString::fromUtf8("caf\xc3\xa9")},
        {"\xf0\x9f\x98\x80", QString::fromUtf8("\xf0\x9f\x98\x80")}, // outside the BMP
        {"\xf0\x90\x82\x80", QString::fromUtf8("\xf0\x90\x82\x80")}, // U+10080: a pair whose
                                                                     // low half is U+DC80
        {"\xef\xbf\xbd", QString(QChar(0xFFFD))},                    // a real replacement character
        {"\xff", QString(QChar(0xDCFF))},
        {"a\xff"
         "b\xfe",
         QStringView(u"a\xDCFF"
                     u"b\xDCFE")
             .toString()},
        {"\xc3", QString(QChar(0xDCC3))}, // cut short
        {"\xe2\x82"
         "x",
         QStringView(u"\xDCE2\xDC82"
                     u"x")
             .toString()},                                               // cut short
        {"\xc0\xaf", QStringView(u"\xDCC0\xDCAF").toString()},           // overlong '/'
        {"\xed\xa0\x80", QStringView(u"\xDCED\xDCA0\xDC80").toString()}, // an encoded surrogate
        {"\xf4\x90\x80\x80", QStringView(u"\xDCF4\xDC90\xDC80\xDC80").toString()}, // above U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(fromNativePath(c.bytes), c.text);
        EXPECT_EQ(toNativePath(c.text), c.bytes);
    }
}

TEST(FileNaming, ACaptureLandsInAFolderWhoseNameIsNotUtf8) {
    Folder folder;
    const QByteArray odd = QFile::encodeName(folder.path()) + "/shots\xff";
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
    const QString savePath = fromNativePath(odd + "/");
    const QByteArray jpeg = testing_support::encodeWithCjpeg(photoLike(8, 8));
    for (int run = 1; run <= 2; ++run) {
        const QString written =
            SaveCapture(photoLike(8, 8), savePath, "capture", FirstFreeNumber(savePath, "capture"));
        const QByteArray expected = odd + "/capture" + QByteArray::number(run) + ".jpg";
        EXPECT_EQ(toNativePath(written), expected);
        QFile f;
        const int fd = ::open(expected.constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << "no " << expected.toStdString();
        ASSERT_TRUE(f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        EXPECT_TRUE(f.readAll() == jpeg);
    }
    testing_support::removeTree(odd); // the temporary folder cannot reach it by name
}

namespace {

// Entries of a folder, hidden ones included, with what the files hold.
QStringList everything(const QString& folder) {
    QStringList out;
    for (const QFileInfo& info : QDir(folder).entryInfoList(
             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDir::Name)) {
        struct stat st {};
        ::lstat(QFile::encodeName(info.filePath()).constData(), &st);
        out << info.fileName() + (S_ISFIFO(st.st_mode)   ? " (fifo)"
                                  : S_ISSOCK(st.st_mode) ? " (socket)"
                                  : info.isSymLink()     ? "@"
                                  : info.isDir()
                                      ? "/"
                                      : "=" + QString::fromLatin1(readAll(info.filePath())));
    }
    return out;
}

const NewFile::Staging kStagings[] = {NewFile::Staging::Unnamed, NewFile::Staging::HiddenName};

const char* nameOf(NewFile::Staging staging) {
    return staging == NewFile::Staging::Unnamed ? "unnamed" : "hidden name";
}

} // namespace

TEST(NewFiles, TheNameAppearsOnlyWithTheCompleteFile) {
    for (const NewFile::Staging staging : kStagings) {
        SCOPED_TRACE(nameOf(staging));
        Folder folder;
        const QString name = folder / "capture1.jpg";
        {
            NewFile file = NewFile::create(name, staging);
            file.write("first half, ", 12);
            EXPECT_FALSE(QFileInfo::exists(name));
            file.write("second half", 11);
            EXPECT_FALSE(QFileInfo::exists(name));
            if (staging == NewFile::Staging::Unnamed) {
                EXPECT_EQ(everything(folder.path()), QStringList());
            }
            file.publish(name);
            EXPECT_EQ(everything(folder.path()),
                      QStringList{"capture1.jpg=first half, second half"});
        }
        EXPECT_EQ(everything(folder.path()), QStringList{"capture1.jpg=first half, second half"});
    }
}

TEST(NewFiles, ADraftThatIsNeverPublishedLeavesNothing) {
    for (const NewFile::Staging staging : kStagings) {
        SCOPED_TRACE(nameOf(staging));
        Folder folder;
        {
            NewFile file = NewFile::create(folder / "capture1.jpg", staging);
            file.write("half", 4);
        }
        EXPECT_EQ(everything(folder.path()), QStringList());
    }
}

TEST(NewFiles, WhatComesToTheNameMeanwhileIsNeverReplacedNorFollowed) {
    // Whatever it is, it stays as it is. Anything but a directory takes the name
    // (EFileExists): the caller may take another one. A directory is a file error.
    const struct {
        const char* what;
        QString entry; // as Folder::make describes it
        QString message;
        QStringList after;
        bool nameTaken;
    } cases[] = {
        {"a file", "capture1.jpg", "File exists", {"capture1.jpg=old capture1.jpg"}, true},
        {"a folder", "capture1.jpg/", "Is a directory", {"capture1.jpg/"}, false},
        {"a dangling link", "capture1.jpg@planted.jpg", "File exists", {"capture1.jpg@"}, true},
        {"a link to a file", "capture1.jpg@other", "File exists", {"capture1.jpg@"}, true},
        {"a link to a folder", "capture1.jpg@other/", "Is a directory", {"capture1.jpg@"}, false},
        {"a fifo", "capture1.jpg|", "File exists", {"capture1.jpg (fifo)"}, true},
        {"a socket", "capture1.jpg%", "File exists", {"capture1.jpg (socket)"}, true},
    };
    for (const NewFile::Staging staging : kStagings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(nameOf(staging)) + ", " + c.what);
            Folder folder;
            QStringList after = c.after;
            if (c.entry.endsWith("@other")) {
                folder.make("other");
                after.prepend("other=old other");
            } else if (c.entry.endsWith("@other/")) {
                folder.make("other/");
                after.prepend("other/");
            }
            {
                NewFile file = NewFile::create(folder / "capture1.jpg", staging);
                file.write("new", 3);
                folder.make(c.entry);
                try {
                    file.publish(folder / "capture1.jpg");
                    ADD_FAILURE() << "no error";
                } catch (const EFCreateError& e) {
                    EXPECT_EQ(e.message(), "Cannot create file \"" + folder / "capture1.jpg" +
                                               "\". " + c.message);
                    EXPECT_EQ(dynamic_cast<const EFileExists*>(&e) != nullptr, c.nameTaken);
                }
            }
            after.sort();
            EXPECT_EQ(everything(folder.path()), after);
        }
    }
}

TEST(NewFiles, AWriteThatFailsLeavesNothing) {
    for (const NewFile::Staging staging : kStagings) {
        SCOPED_TRACE(nameOf(staging));
        Folder folder;
        const QByteArray bytes(4000, 'x');
        {
            NewFile file = NewFile::create(folder / "capture1.jpg", staging);
            const FileSizeLimit limit(1000);
            ASSERT_TRUE(limit.ok());
            try {
                file.write(bytes.constData(), std::size_t(bytes.size()));
                ADD_FAILURE() << "no error";
            } catch (const EFCreateError& e) {
                EXPECT_EQ(e.message(),
                          "Cannot create file \"" + folder / "capture1.jpg" + "\". File too large");
            }
        }
        EXPECT_EQ(everything(folder.path()), QStringList());
    }
}

TEST(NewFiles, ModeIsReadWriteForAllLessTheUmask) {
    for (const NewFile::Staging staging : kStagings) {
        for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
            SCOPED_TRACE(std::string(nameOf(staging)) + ", umask " + std::to_string(mask));
            Folder folder;
            const mode_t previous = ::umask(mask);
            {
                NewFile file = NewFile::create(folder / "capture1.jpg", staging);
                file.write("x", 1);
                file.publish(folder / "capture1.jpg");
            }
            ::umask(previous);
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(folder / "capture1.jpg").constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        }
    }
}

namespace {

volatile sig_atomic_t signalsHandled = 0;
void countSignal(int) {
    signalsHandled = signalsHandled + 1;
}

int hiddenFilesIn(const QString& folder) {
    return int(QDir(folder).entryList({".quorbel-*"}, QDir::Files | QDir::Hidden).size());
}

// In a death test's child: a save on its way under a hidden name is interrupted by
// `signal`, which has its default action; with `otherThread`, the signal reaches a
// thread other than the one saving, as it may in a program with threads.
[[noreturn]] void interruptHiddenSave(const QString& fileName, int signal, bool otherThread) {
    NewFile file = NewFile::create(fileName, NewFile::Staging::HiddenName);
    file.write("half", 4);
    if (otherThread) {
        std::thread([] {
            for (;;)
                ::pause();
        }).detach();
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr); // the new thread takes it
        ::kill(::getpid(), signal);
        ::sleep(20);
    } else {
        ::raise(signal);
    }
    ::_exit(3); // the signal did not end the program
}

// In a death test's child: the program handles or ignores `signal` itself; it comes
// during a save under a hidden name. Exits with 0 when the signal went to the program's
// handler (if any) and the hidden file was there until its name was given.
[[noreturn]] void hiddenSaveWithSignalOfItsOwn(const QString& fileName, int signal,
                                               void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    NewFile file = NewFile::create(fileName, NewFile::Staging::HiddenName);
    file.write("complete", 8);
    ::raise(signal);
    const QString folder = QFileInfo(fileName).path();
    const bool ok = (handler == SIG_IGN || signalsHandled == 1) && hiddenFilesIn(folder) == 1;
    file.publish(fileName);
    struct sigaction after {};
    ::sigaction(signal, nullptr, &after);
    ::_exit(ok && after.sa_handler == handler ? 0 : 1);
}

// In a death test's child: after a save under a hidden name, the signal has its default
// action again.
[[noreturn]] void hiddenSaveThenSignal(const QString& fileName, int signal) {
    NewFile file = NewFile::create(fileName, NewFile::Staging::HiddenName);
    file.write("complete", 8);
    file.publish(fileName);
    struct sigaction after {};
    ::sigaction(signal, nullptr, &after);
    ::_exit(after.sa_handler == SIG_DFL ? 0 : 1);
}

} // namespace

TEST(NewFiles, ATerminationSignalRemovesAHiddenFileOnlyWhereItEndsTheProgram) {
    // SIGKILL cannot be caught: a hidden file it interrupts stays. Every signal that can
    // end the program at once is caught while the hidden file exists.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        for (const bool otherThread : {false, true}) {
            SCOPED_TRACE(otherThread ? "on another thread" : "on the saving thread");
            Folder folder;
            // Ended by the signal, as without the save, and nothing is left.
            EXPECT_EXIT(interruptHiddenSave(folder / "capture1.jpg", signal, otherThread),
                        ::testing::KilledBySignal(signal), "");
            EXPECT_EQ(everything(folder.path()), QStringList());
        }
        for (void (*handler)(int) : {countSignal, SIG_IGN}) {
            SCOPED_TRACE(handler == SIG_IGN ? "ignored" : "handled by the program");
            Folder folder;
            // The program's own affair: the save goes on and the file gets its name.
            EXPECT_EXIT(hiddenSaveWithSignalOfItsOwn(folder / "capture1.jpg", signal, handler),
                        ::testing::ExitedWithCode(0), "");
            EXPECT_EQ(everything(folder.path()), QStringList{"capture1.jpg=complete"});
        }
        Folder folder;
        EXPECT_EXIT(hiddenSaveThenSignal(folder / "capture1.jpg", signal),
                    ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(everything(folder.path()), QStringList{"capture1.jpg=complete"});
    }
}
