// The program's entry: small on purpose. It answers --help and --version by itself and
// takes a one-shot capture of an X11 screen without loading the toolkit (OneShot.h);
// everything else (the windows, a selection, Wayland, the clipboard keeper, and every
// case the one-shot leaves to it) is the window program, a library loaded only then.
#include "app/entry/OneShot.h"
#include "app/entry/Usage.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace {

// The window program's library, found through this binary's run path (next to it in the
// build tree, in the program's own library folder once installed).
constexpr char WindowLibrary[] = "libquorbel-window.so";
constexpr char WindowEntry[] = "quorbel_window_main";

int runWindowProgram(int argc, char* argv[]) {
    void* library = ::dlopen(WindowLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "quorbel: cannot load the program: %s\n", ::dlerror());
        return 2;
    }
    using Entry = int (*)(int, char**);
    const auto entry = reinterpret_cast<Entry>(::dlsym(library, WindowEntry));
    if (!entry) {
        std::fprintf(stderr, "quorbel: cannot load the program: %s\n", ::dlerror());
        return 2;
    }
    return entry(argc, argv);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 2) {
        if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)
            return entry::printVersion();
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
            return entry::printHelp(argv[0]);
    }
    if (const std::optional<int> exitCode = entry::runOneShot(argc, argv))
        return *exitCode;
    return runWindowProgram(argc, argv);
}
