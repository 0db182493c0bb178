// The program's entry: small on purpose. It answers --help and --version by itself and
// takes a one-shot capture of an X11 screen or a Wayland compositor's screen copy
// without loading the toolkit (OneShot.h); everything else (the windows, a selection,
// the portal and other Wayland desktops, the clipboard keeper, and every case the
// one-shot leaves to it) is the window program, a library loaded only then.
#include "app/entry/Usage.h"
#include "app/entry/WindowProgram.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A command line that may be a one-shot capture goes to the one-shot's library (the
// display, the encoder and the C++ library come with it); --help and --version load
// nothing at all.
bool mayBeOneShot(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--capture", 9) == 0)
            return true;
    return false;
}

// Started with a standard descriptor closed (`>&-`, as some launchers and key-binding
// daemons start programs), the next file the program opens takes that number: the X
// connection became descriptor 1 and the printed path went into it. /dev/null stands in
// for each one closed, before anything else opens a descriptor.
bool openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: this one, as those below it are open.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    if (!openStandardDescriptors())
        return entry::ExitFailed;
    // A reader of standard output that has gone (`quorbel --capture screen | true`) makes
    // the write fail with EPIPE instead of ending the program before it has handed the
    // clipboard on.
    ::signal(SIGPIPE, SIG_IGN);
    // A file size limit makes a write fail ("File too large", shown like any file
    // error) instead of killing the program.
    ::signal(SIGXFSZ, SIG_IGN);
    if (argc == 2) {
        if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)
            return entry::printVersion();
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
            return entry::printHelp(argv[0]);
    }
    if (mayBeOneShot(argc, argv))
        return entry::runLibraryEntry("libquorbel-oneshot.so", "quorbel_oneshot_main", argc, argv);
    return entry::runWindowProgram(argc, argv);
}
