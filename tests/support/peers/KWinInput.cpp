// A pointer and a keyboard on a headless KWin, for tests: KWin's fake input interface
// (org_kde_kwin_fake_input, version 4), which KWin lets any client use when it runs with
// KWIN_WAYLAND_NO_PERMISSION_CHECKS=1. Driven line by line over a unix socket (the path
// is the one argument), in the same words as tests/support/wayland-input.cpp; each
// command is answered "ok" once KWin has handled it, or "error".
//
//   move X Y      pointer to layout position (X, Y)
//   down [BTN]    press a button (evdev code, default 272 = left)
//   up [BTN]      release it
//   key CODE      press and release a key (evdev code)
#include "kde-fake-input-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Globals {
    org_kde_kwin_fake_input* input = nullptr;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
    auto* g = static_cast<Globals*>(data);
    if (!std::strcmp(interface, org_kde_kwin_fake_input_interface.name) && version >= 4)
        g->input = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}

// Carries out one command line; true once KWin has handled it.
bool perform(wl_display* display, org_kde_kwin_fake_input* input, const std::string& text) {
    std::istringstream line(text);
    std::string command;
    line >> command;
    bool ok = true;
    if (command == "move") {
        long x = -1, y = -1;
        line >> x >> y;
        ok = bool(line) && x >= 0 && y >= 0;
        if (ok)
            org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_int(int(x)),
                                                            wl_fixed_from_int(int(y)));
    } else if (command == "down" || command == "up") {
        unsigned button = 272;
        line >> button;
        org_kde_kwin_fake_input_button(input, button,
                                       command == "down" ? WL_POINTER_BUTTON_STATE_PRESSED
                                                         : WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (command == "key") {
        unsigned key = 0;
        line >> key;
        ok = bool(line);
        if (ok) {
            org_kde_kwin_fake_input_keyboard_key(input, key, WL_KEYBOARD_KEY_STATE_PRESSED);
            org_kde_kwin_fake_input_keyboard_key(input, key, WL_KEYBOARD_KEY_STATE_RELEASED);
        }
    } else {
        ok = false;
    }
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
    if (!g.input) {
        std::fprintf(stderr, "KWin offers no fake input (version 4)\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(g.input, "quorbel tests", "drive the desktop in tests");
    if (wl_display_roundtrip(display) < 0) {
        std::fprintf(stderr, "KWin refused the fake input\n");
        return 1;
    }

    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[1]);
    if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(server, 4) != 0) {
        std::perror("socket");
        return 1;
    }

    // Several tests' drivers may hold a connection at once: each is served as it speaks.
    signal(SIGPIPE, SIG_IGN);
    std::vector<pollfd> fds = {{server, POLLIN, 0}};
    std::vector<std::string> pending = {{}};
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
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
                --i;
                continue;
            }
            pending[i].append(chunk, size_t(n));
            size_t end;
            while ((end = pending[i].find('\n')) != std::string::npos) {
                const std::string line = pending[i].substr(0, end);
                pending[i].erase(0, end + 1);
                const bool ok = perform(display, g.input, line);
                const char* answer = ok ? "ok\n" : "error\n";
                if (write(fds[i].fd, answer, std::strlen(answer)) < 0)
                    break;
            }
        }
    }
}
