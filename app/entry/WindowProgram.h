#pragma once
// Loading and running the window program (the toolkit's part), from the entry or from the
// one-shot once it leaves a capture to it. dlopen searches the run path of the object that
// calls it: each of them has the window program's folder on its own.
#include <cstdio>
#include <dlfcn.h>

namespace entry {

inline constexpr int ExitFailed = 2;

// Runs a library's entry `int name(int, char**)`; ExitFailed when it cannot be loaded.
inline int runLibraryEntry(const char* library, const char* name, int argc, char* argv[]) {
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    using Entry = int (*)(int, char**);
    const auto entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, name)) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "quorbel: cannot load the program: %s\n", ::dlerror());
        return ExitFailed;
    }
    return entry(argc, argv);
}

inline int runWindowProgram(int argc, char* argv[]) {
    return runLibraryEntry("libquorbel-window.so", "quorbel_window_main", argc, argv);
}

} // namespace entry
