/*
 * Prints the version line and the help text with plain stdio, so that the entry can answer both
 * without loading a library. Each function flushes its output and returns 0, which main passes on
 * as the exit status.
 */
#include "app/entry/Usage.h"

#include <cstdio>

#ifndef QUORBEL_VERSION
// Must be a string literal, because printVersion joins it to its neighbours at compile time. A
// build that defines none prints "Quorbel 0".
#define QUORBEL_VERSION "0"
#endif

namespace entry {

namespace {

// What the window program's parser prints for --help, after its "Usage:" line.
constexpr char HelpBody[] =
    "Captures the screen, the active window or a selection as a JPEG file (first free number: "
    "capture1.jpg, capture2.jpg, ...) and puts the picture on the clipboard.\n"
    "Exit status: 0 captured (the path is printed), 1 selection cancelled, 2 error, 64 usage "
    "error.\n"
    "\n"
    "Options:\n"
    "  -h, --help                           Displays help on commandline options.\n"
    "  --help-all                           Displays help including Qt specific\n"
    "                                       options.\n"
    "  -v, --version                        Displays version information.\n"
    "  --capture <screen|window|selection>  Take one capture without showing any\n"
    "                                       window: the entire screen, the active\n"
    "                                       window, or a selection dragged on the\n"
    "                                       frozen screen.\n"
    "  --folder <text>                      The folder text, used exactly as typed,\n"
    "                                       like the folder picker's field: end it\n"
    "                                       with \"/\". Default: the desktop folder.\n"
    "  --name <base>                        The base name of the file. Default:\n"
    "                                       capture.\n"
    "  --delay <ms>                         Milliseconds to wait before the pixels\n"
    "                                       are taken. Default: 500.\n";

} // namespace

int printVersion() {
    std::fputs("Quorbel " QUORBEL_VERSION "\n", stdout);
    std::fflush(stdout);
    return 0;
}

// The usage line shows the program name just as the caller passed it, which is argv[0] in main.
// The body goes through fputs, so a percent sign added to it later would print as it stands, and
// its line breaks are all its own.
int printHelp(const char* program) {
    std::printf("Usage: %s [options]\n", program);
    std::fputs(HelpBody, stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace entry
