// A kept-open virtual pointer and keyboard on a Wayland compositor, for tests: a headless
// seat has no input devices, so its clients receive no input until one exists. Driven
// line by line over a unix socket (the path is the one argument); each command is
// answered "ok" once the compositor has handled it, or "error".
//
//   move X Y [W H]  pointer to layout position (X, Y) on a layout of W x H (default: the
//                 first output's logical size)
//   down [BTN]    press a button (evdev code, default 272 = left)
//   up [BTN]      release it
//   key CODE      press and release a key (evdev code)
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>

namespace {

// What the compositor offers, filled by the listeners below. A pointer still null after the first
// roundtrip means the interface is missing, and main stops there. The width and height are the
// current mode in device pixels; they stay 0 until a mode event arrives, and a move without its
// own layout size is refused until then.
struct Globals {
    wl_seat* seat = nullptr;
    wl_output* output = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
    int width = 0, height = 0, scale = 1;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
    auto* g = static_cast<Globals*>(data);
    // The first seat and the first output announced are kept; later ones are ignored.
    if (!std::strcmp(interface, wl_seat_interface.name) && !g->seat)
        g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (!std::strcmp(interface, wl_output_interface.name) && !g->output)
        g->output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, version < 2 ? version : 2));
    else if (!std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name))
        g->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (!std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name))
        g->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
// The empty handlers are needed: libwayland aborts when an event arrives whose listener entry is
// null.
void onGlobalRemove(void*, wl_registry*, uint32_t) {}

void onGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                const char*, int32_t) {}
// An output may announce several modes; just the one flagged as current counts.
void onMode(void* data, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
    auto* g = static_cast<Globals*>(data);
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        g->width = w;
        g->height = h;
    }
}
void onDone(void*, wl_output*) {}
// The scale divides the mode in perform, so it is kept at 1 or more. An output bound at version 1
// sends no scale, and the initial 1 stands.
void onScale(void* data, wl_output*, int32_t s) {
    static_cast<Globals*>(data)->scale = s > 0 ? s : 1;
}

// Event time in milliseconds on the monotonic clock: 3 s and 250000000 ns give 3250. The cast to
// 32 bits makes it wrap after about 49 days.
uint32_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// The default (us) keymap, handed to the compositor in a file.
bool sendKeymap(zwp_virtual_keyboard_v1* keyboard) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // With all names null, libxkbcommon falls back to its default rules, layout and options.
    xkb_rule_names names{};
    xkb_keymap* keymap =
        context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    bool ok = false;
    if (text) {
        // The size counts the terminating NUL, which belongs to the text handed over.
        const size_t size = std::strlen(text) + 1;
        const int fd = memfd_create("keymap", MFD_CLOEXEC);
        if (fd >= 0 && write(fd, text, size) == ssize_t(size)) {
            zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                           uint32_t(size));
            ok = true;
        }
        // libwayland duplicates the descriptor when it queues the request, so this copy can be
        // closed before anything is flushed.
        if (fd >= 0)
            close(fd);
        std::free(text);
    }
    if (keymap)
        xkb_keymap_unref(keymap);
    if (context)
        xkb_context_unref(context);
    return ok;
}

// Carries out one command line; true once the compositor has handled it.
bool perform(wl_display* display, const Globals& g, zwlr_virtual_pointer_v1* pointer,
             zwp_virtual_keyboard_v1* keyboard, const std::string& text) {
    std::istringstream line(text);
    std::string command;
    line >> command;
    bool ok = true;
    if (command == "move") {
        // The default size is the mode in logical units: 3840 x 2160 at scale 2 gives 1920 x 1080.
        long x = 0, y = 0, w = g.width / g.scale, h = g.height / g.scale;
        line >> x >> y;
        // With no further numbers on the line the extraction fails and the default stays; both W
        // and H must be there to replace it.
        if (long lw = 0, lh = 0; line >> lw >> lh) { // the layout's size, with several outputs
            w = lw;
            h = lh;
        }
        // The far edges are outside: on a width of 1920, x = 1919 is accepted and 1920 is refused.
        // This also keeps negative values out of the unsigned casts below.
        ok = x >= 0 && y >= 0 && x < w && y < h;
        if (ok) {
            // The position is sent together with its extent, and the compositor maps the ratio of
            // the two onto the layout.
            zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), uint32_t(x), uint32_t(y),
                                                    uint32_t(w), uint32_t(h));
            // The frame ends the group of pointer events; the button branch needs one too, while
            // keys have none.
            zwlr_virtual_pointer_v1_frame(pointer);
        }
    } else if (command == "down" || command == "up") {
        unsigned button = 272;
        // On a bare "down" or "up" nothing is left to read, so the button keeps its default.
        line >> button;
        zwlr_virtual_pointer_v1_button(pointer, now(), button,
                                       command == "down" ? WL_POINTER_BUTTON_STATE_PRESSED
                                                         : WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer);
    } else if (command == "key") {
        unsigned key = 0;
        line >> key;
        zwp_virtual_keyboard_v1_key(keyboard, now(), key, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(keyboard, now(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
    } else {
        ok = false;
    }
    // The roundtrip comes first so that it runs for a refused command too. It waits for the
    // requests sent above and also dispatches output events, so a changed mode or scale applies
    // from the next move.
    return wl_display_roundtrip(display) >= 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SOCKET\n", argv[0]);
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    Globals g;
    wl_registry* registry = wl_display_get_registry(display);
    static const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};
    wl_registry_add_listener(registry, &registryListener, &g);
    wl_display_roundtrip(display);
    if (!g.seat || !g.output || !g.pointers || !g.keyboards) {
        std::fprintf(stderr, "the compositor lacks a seat, an output or virtual input\n");
        return 1;
    }
    static const wl_output_listener outputListener = {onGeometry, onMode,  onDone,
                                                      onScale,    nullptr, nullptr};
    // The output was bound during the first roundtrip; this second one brings its mode and scale
    // before any command needs them.
    wl_output_add_listener(g.output, &outputListener, &g);
    wl_display_roundtrip(display);

    zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.pointers, g.seat);
    zwp_virtual_keyboard_v1* keyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.keyboards, g.seat);
    // The keymap has to precede the first key event: the protocol makes a key without one an
    // error.
    if (!sendKeymap(keyboard)) {
        std::fprintf(stderr, "no keymap\n");
        return 1;
    }
    wl_display_roundtrip(display);

    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[1]);
    // bind fails if the path already exists, so a socket file left from an earlier run must be
    // removed first.
    if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(server, 4) != 0) {
        std::perror("socket");
        return 1;
    }

    // Several tests' drivers may hold a connection at once: each is served as it speaks.
    signal(SIGPIPE, SIG_IGN);
    std::vector<pollfd> fds = {{server, POLLIN, 0}};
    // Runs parallel to fds: pending[i] holds the unfinished line of fds[i]. Entry 0 is a filler
    // for the listening socket.
    std::vector<std::string> pending = {{}};
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // The new entry has no revents yet, so the loop below passes over it until the
                // next poll.
                fds.push_back({client, POLLIN, 0});
                pending.emplace_back();
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char chunk[256];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n <= 0) {
                close(fds[i].fd);
                fds.erase(fds.begin() + long(i));
                pending.erase(pending.begin() + long(i));
                // The next client has moved into this slot; stepping back lets ++i land on it
                // instead of skipping it.
                --i;
                continue;
            }
            // A read may end inside a line or hold several: "mo" waits here until "ve 10 20\n"
            // completes it.
            pending[i].append(chunk, size_t(n));
            size_t end;
            while ((end = pending[i].find('\n')) != std::string::npos) {
                const std::string line = pending[i].substr(0, end);
                pending[i].erase(0, end + 1);
                const bool ok = perform(display, g, pointer, keyboard, line);
                const char* answer = ok ? "ok\n" : "error\n";
                // With SIGPIPE ignored, a client that has gone shows up as a failed write. Its
                // entry is removed later, when read reports the end.
                if (write(fds[i].fd, answer, std::strlen(answer)) < 0)
                    break;
            }
        }
    }
}
