// Files on their way to their names: a new file appears only complete, whatever comes to
// its name meanwhile is never replaced nor followed, and a hidden draft goes on a
// termination signal.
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
