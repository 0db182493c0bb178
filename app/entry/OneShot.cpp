#include "app/entry/OneShot.h"

#include "app/entry/DesktopFolder.h"
#include "app/entry/WindowProgram.h"
#include "platform/oneshot/Jpeg.h"
#include "platform/oneshot/NewFile.h"
#include "platform/oneshot/WaylandGrab.h"
#include "platform/oneshot/X11Grab.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace entry {

namespace {

struct Request {
    bool window = false; // the active window, else the screen
    std::optional<std::string> folder;
    std::optional<std::string> name;
    int delay = 500;
};

std::optional<int> wholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    for (const char ch : text)
        if (ch < '0' || ch > '9')
            return std::nullopt;
    return std::atoi(text.c_str());
}

// The requests taken here: --capture screen or window with --folder, --name and a plain
// --delay, each as "--option value" or "--option=value". Anything else (toolkit options,
// usage errors, a selection) is the window program's.
std::optional<Request> parse(int argc, char* argv[]) {
    Request request;
    bool mode = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value;
        if (const std::size_t equals = option.find('='); equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.resize(equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return std::nullopt;
        }
        if (option == "--capture" && (value == "screen" || value == "window")) {
            mode = true;
            request.window = value == "window";
        } else if (option == "--folder") {
            request.folder = value;
        } else if (option == "--name") {
            request.name = value;
        } else if (option == "--delay") {
            const std::optional<int> delay = wholeNumber(value);
            if (!delay)
                return std::nullopt;
            request.delay = *delay;
        } else {
            return std::nullopt;
        }
    }
    if (!mode)
        return std::nullopt;
    return request;
}

bool empty(const char* variable) {
    const char* value = std::getenv(variable);
    return !value || !*value;
}

// The window program's choice of back end would be the X11 one, on a display of its own.
bool plainX11Session() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* screen = std::getenv("QUORBEL_SCREEN");
    return !empty("DISPLAY") && empty("WAYLAND_DISPLAY") &&
           (!platform || !*platform || std::strcmp(platform, "xcb") == 0) &&
           (!screen || !*screen || std::strcmp(screen, "x11") == 0);
}

bool is(const char* variable, const char* value) {
    const char* set = std::getenv(variable);
    return set && std::strcmp(set, value) == 0;
}

// The window program would run as a Wayland program and read the screen through the
// compositor's screen copy where there is one (whether there is, the connection tells).
bool waylandSession() {
    // Unset, the toolkit follows the session's type, else takes X11 where there is one.
    const bool toolkitOnWayland = is("QT_QPA_PLATFORM", "wayland") ||
                                  (empty("QT_QPA_PLATFORM") && !is("XDG_SESSION_TYPE", "x11") &&
                                   (empty("DISPLAY") || is("XDG_SESSION_TYPE", "wayland")));
    return !empty("WAYLAND_DISPLAY") && toolkitOnWayland &&
           (empty("QUORBEL_SCREEN") || is("QUORBEL_SCREEN", "wayland")) &&
           (empty("QUORBEL_WAYLAND_GRAB") || is("QUORBEL_WAYLAND_GRAB", "screencopy"));
}

std::string fileName(const std::string& savePath, const std::string& baseName, int n) {
    return savePath + baseName + std::to_string(n) + ".jpg";
}

// The window program with the same request, its wait already spent here.
RunWindowProgram windowProgramNow(char* argv[], const Request& request) {
    RunWindowProgram run{
        {argv[0], "--capture", request.window ? "window" : "screen", "--delay", "0"}};
    if (request.folder)
        run.arguments.insert(run.arguments.end(), {"--folder", *request.folder});
    if (request.name)
        run.arguments.insert(run.arguments.end(), {"--name", *request.name});
    return run;
}

// The keeper shows as the window program's keeper does: "quorbel --keep-clipboard".
void nameAsKeeper(int argc, char* argv[]) {
    char* const begin = argv[0];
    char* const end = argv[argc - 1] + std::strlen(argv[argc - 1]) + 1;
    static constexpr char keep[] = "--keep-clipboard";
    char* const at = begin + std::strlen(argv[0]) + 1;
    if (at + sizeof keep > end)
        return;
    std::memcpy(at, keep, sizeof keep);
    std::memset(at + sizeof keep, 0, std::size_t(end - at) - sizeof keep);
}

// The file for `jpeg` at the first free name from `n` on, its path printed; false when it
// could not be written (nothing is left at any name then).
bool saveAndPrint(const std::string& jpeg, const std::string& savePath, const std::string& baseName,
                  int n) {
    std::string path;
    for (;; ++n) {
        path = fileName(savePath, baseName, n);
        const oneshot::Written written = oneshot::writeNewFile(path, jpeg);
        if (written == oneshot::Written::Done)
            break;
        if (written == oneshot::Written::Failed || n == INT_MAX)
            return false;
    }
    path += '\n';
    std::fwrite(path.data(), 1, path.size(), stdout);
    std::fflush(stdout);
    return true;
}

void reportLostDisplay() {
    std::fputs("quorbel: Lost the connection to the display.\n", stderr);
}

} // namespace

std::variant<int, RunWindowProgram> runOneShot(int argc, char* argv[]) {
    std::vector<std::string> all(argv, argv + argc);
    const RunWindowProgram unchanged{all};
    const auto start = std::chrono::steady_clock::now();
    const std::optional<Request> request = parse(argc, argv);
    const bool x11 = plainX11Session();
    if (!request || (!x11 && !waylandSession()))
        return unchanged;

    const std::string folderText = request->folder ? *request->folder : desktopFolderText();
    const std::string savePath = folderText.empty() ? "/" : folderText;
    const std::string baseName = request->name ? *request->name : "capture";
    if (savePath.find('\0') != std::string::npos || baseName.find('\0') != std::string::npos)
        return unchanged;
    // The name is chosen before the wait; what comes to it meanwhile moves the save on.
    int n = 1;
    while (oneshot::nameTaken(fileName(savePath, baseName, n)))
        ++n;
    if (!oneshot::folderTakesUnnamedFiles(fileName(savePath, baseName, n)))
        return unchanged;
    // A capture comes: the encoder's threads start while the display is reached.
    oneshot::startJpegWorkers();
    const auto deadline = start + std::chrono::milliseconds(request->delay);
    const auto asKeeper = [argc, argv] { nameAsKeeper(argc, argv); };

    if (!x11) {
        // The active window on Wayland is the compositor's to tell: sway's IPC is asked
        // here; KWin's interface and the portal are the window program's.
        if (request->window && !oneshot::WaylandDisplay::tellsActiveWindow())
            return unchanged;
        bool lost = false;
        std::unique_ptr<oneshot::WaylandDisplay> display = oneshot::WaylandDisplay::open(lost);
        if (!display && lost) {
            reportLostDisplay();
            return ExitFailed;
        }
        if (!display)
            return unchanged;
        const bool stillThere = display->waitUntil(deadline);
        // The window in front once the wait is over; with none, the desktop itself.
        std::unique_ptr<oneshot::DesktopPicture> picture;
        if (stillThere)
            picture = request->window ? display->grabActiveWindow() : display->grabScreen();
        if (!picture && display->connectionLost()) {
            reportLostDisplay();
            return ExitFailed;
        }
        if (!picture)
            return windowProgramNow(argv, *request);
        std::string jpeg = oneshot::encodeJpeg(picture->pixels, picture->width, picture->height,
                                               picture->bytesPerLine);
        if (jpeg.empty() || !saveAndPrint(jpeg, savePath, baseName, n))
            return windowProgramNow(argv, *request);
        // Taken by another program meanwhile: its newer contents stay.
        oneshot::WaylandDisplay::keepOnClipboard(std::move(picture), std::move(jpeg), asKeeper);
        return 0;
    }

    std::unique_ptr<oneshot::X11Display> display = oneshot::X11Display::open();
    if (!display)
        return unchanged;
    const bool stillThere = display->waitUntil(deadline);
    // The window in front once the wait is over; with none, the desktop itself.
    std::unique_ptr<oneshot::ScreenPicture> picture;
    if (stillThere && request->window) {
        const std::optional<oneshot::X11Display::Area> window = display->activeWindowArea();
        picture = window ? display->grabArea(*window) : display->grabScreen();
    } else if (stillThere) {
        picture = display->grabScreen();
    }
    if (!picture && display->connectionLost()) {
        reportLostDisplay();
        return ExitFailed;
    }
    if (!picture)
        return windowProgramNow(argv, *request);
    std::string jpeg = oneshot::encodeJpeg(picture->pixels(), picture->width(), picture->height(),
                                           picture->bytesPerLine());
    if (jpeg.empty() || !saveAndPrint(jpeg, savePath, baseName, n))
        return windowProgramNow(argv, *request);
    // Taken by another program meanwhile: its newer contents stay.
    display->keepOnClipboard(std::move(picture), std::move(jpeg), asKeeper);
    return 0;
}

} // namespace entry

// The one-shot library's entry, loaded by the program's entry for a --capture.
extern "C" __attribute__((visibility("default"))) int quorbel_oneshot_main(int argc, char* argv[]) {
    auto outcome = entry::runOneShot(argc, argv);
    if (const int* exitCode = std::get_if<int>(&outcome))
        return *exitCode;
    std::vector<std::string>& arguments = std::get<entry::RunWindowProgram>(outcome).arguments;
    std::vector<char*> windowArgv;
    for (std::string& argument : arguments)
        windowArgv.push_back(argument.data());
    windowArgv.push_back(nullptr);
    return entry::runWindowProgram(int(arguments.size()), windowArgv.data());
}
