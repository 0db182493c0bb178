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
#include "tests/unit/FileFolders.h"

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

using namespace file_fixture;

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
