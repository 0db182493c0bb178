// The program's entry: small on purpose. It answers --help and --version by itself and
// takes a one-shot capture of an X11 screen without loading the toolkit (OneShot.h);
// everything else (the windows, a selection, Wayland, the clipboard keeper, and every
// case the one-shot leaves to it) is the window program, a library loaded only then.
#include "app/entry/OneShot.h"
#include "app/entry/Usage.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The window program's library, found through this binary's run path (next to it in the
// build tree, in the program's own library folder once installed).
constexpr char WindowLibrary[] = "libquorbel-window.so";
constexpr char WindowEntry[] = "quorbel_window_main";
constexpr int ExitFailed = 2;

int runWindowProgram(int argc, char* argv[]) {
    void* library = ::dlopen(WindowLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "quorbel: cannot load the program: %s\n", ::dlerror());
        return ExitFailed;
    }
    using Entry = int (*)(int, char**);
    const auto entry = reinterpret_cast<Entry>(::dlsym(library, WindowEntry));
    if (!entry) {
        std::fprintf(stderr, "quorbel: cannot load the program: %s\n", ::dlerror());
        return ExitFailed;
    }
    return entry(argc, argv);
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
        return ExitFailed;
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
    auto outcome = entry::runOneShot(argc, argv);
    if (const int* exitCode = std::get_if<int>(&outcome))
        return *exitCode;
    std::vector<std::string>& arguments = std::get<entry::RunWindowProgram>(outcome).arguments;
    std::vector<char*> windowArgv;
    for (std::string& argument : arguments)
        windowArgv.push_back(argument.data());
    windowArgv.push_back(nullptr);
    return runWindowProgram(int(arguments.size()), windowArgv.data());
}
