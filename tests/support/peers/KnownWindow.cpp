// A Wayland window with known pixels, as another desktop program would show one: the
// picture of a binary PPM file, pixel for pixel in device pixels, at a buffer scale given
// on the command line (its logical size is the picture's divided by the scale). It asks
// for exactly that size and never paints anything else; with "fullscreen" it asks to be
// shown full screen (the picture then has the output's size), as a desktop's known
// background where the desktop has no wallpaper of its own. The pointer is hidden over
// it: a desktop that draws the pointer into its pictures leaves it out there. Runs until
// killed.
//
//   quorbel_known_window PICTURE.ppm SCALE [fullscreen]
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// A binary PPM (P6, maxval 255) without comments, as the tests write it.
bool readPpm(const char* path, Picture& picture) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> picture.width >> picture.height >> maxval;
    in.get();
    if (!in || magic != "P6" || maxval != 255 || picture.width <= 0 || picture.height <= 0)
        return false;
    picture.rgb.resize(size_t(picture.width) * size_t(picture.height) * 3);
    in.read(reinterpret_cast<char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()));
    return bool(in);
}

struct Client {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    wl_surface* surface = nullptr;
    wl_buffer* buffer = nullptr;
    bool shown = false;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* c = static_cast<Client*>(data);
    if (!std::strcmp(interface, wl_compositor_interface.name))
        c->compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 3));
    else if (!std::strcmp(interface, wl_shm_interface.name))
        c->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (!std::strcmp(interface, xdg_wm_base_interface.name))
        c->wmBase =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    else if (!std::strcmp(interface, wl_seat_interface.name) && !c->seat)
        c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}

void onPing(void*, xdg_wm_base* base, uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}

// Every configure is acknowledged with the same buffer: the window keeps its size.
void onSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    auto* c = static_cast<Client*>(data);
    xdg_surface_ack_configure(surface, serial);
    wl_surface_attach(c->surface, c->buffer, 0, 0);
    wl_surface_damage(c->surface, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_commit(c->surface);
    if (!c->shown) {
        c->shown = true;
        std::printf("shown\n");
        std::fflush(stdout);
    }
}

// No cursor image over the window: the pointer is not drawn there.
void onPointerEnter(void*, wl_pointer* pointer, uint32_t serial, wl_surface*, wl_fixed_t,
                    wl_fixed_t) {
    wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
}
void onPointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) {}
void onPointerMotion(void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {}
void onPointerButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onPointerAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}

void onSeatCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
    auto* c = static_cast<Client*>(data);
    if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !c->pointer) {
        c->pointer = wl_seat_get_pointer(seat);
        static const wl_pointer_listener pointerListener = {
            onPointerEnter, onPointerLeave, onPointerMotion, onPointerButton, onPointerAxis,
            nullptr,        nullptr,        nullptr,         nullptr,         nullptr};
        wl_pointer_add_listener(c->pointer, &pointerListener, c);
    }
}
void onSeatName(void*, wl_seat*, const char*) {}

void onToplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void onToplevelClose(void*, xdg_toplevel*) {}

// The picture in a shared-memory XRGB8888 buffer (B, G, R, X in memory).
wl_buffer* makeBuffer(wl_shm* shm, const Picture& picture) {
    const int stride = picture.width * 4;
    const size_t size = size_t(stride) * size_t(picture.height);
    const int fd = memfd_create("quorbel-known-window", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0)
        return nullptr;
    auto* pixels =
        static_cast<unsigned char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (pixels == MAP_FAILED)
        return nullptr;
    for (size_t i = 0; i < size_t(picture.width) * size_t(picture.height); ++i) {
        pixels[i * 4 + 0] = picture.rgb[i * 3 + 2];
        pixels[i * 4 + 1] = picture.rgb[i * 3 + 1];
        pixels[i * 4 + 2] = picture.rgb[i * 3 + 0];
        pixels[i * 4 + 3] = 0xff;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int32_t(size));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, picture.width, picture.height, stride,
                                                  WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

} // namespace

int main(int argc, char** argv) {
    Picture picture;
    const bool fullscreen = argc == 4 && !std::strcmp(argv[3], "fullscreen");
    const int scale = argc == 3 || fullscreen ? std::atoi(argv[2]) : 0;
    if (scale < 1 || !readPpm(argv[1], picture) || picture.width % scale != 0 ||
        picture.height % scale != 0) {
        std::fprintf(stderr, "usage: quorbel_known_window PICTURE.ppm SCALE [fullscreen] (the "
                             "picture's sides multiples of the scale)\n");
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "known window: no Wayland display\n");
        return 1;
    }
    Client c;
    wl_registry* registry = wl_display_get_registry(display);
    static const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};
    wl_registry_add_listener(registry, &registryListener, &c);
    wl_display_roundtrip(display);
    if (!c.compositor || !c.shm || !c.wmBase) {
        std::fprintf(stderr, "known window: the compositor lacks wl_shm or xdg_wm_base\n");
        return 1;
    }
    static const xdg_wm_base_listener baseListener = {onPing};
    xdg_wm_base_add_listener(c.wmBase, &baseListener, &c);
    if (c.seat) {
        static const wl_seat_listener seatListener = {onSeatCapabilities, onSeatName};
        wl_seat_add_listener(c.seat, &seatListener, &c);
    }

    c.buffer = makeBuffer(c.shm, picture);
    if (!c.buffer) {
        std::fprintf(stderr, "known window: no shared memory\n");
        return 1;
    }
    c.surface = wl_compositor_create_surface(c.compositor);
    wl_surface_set_buffer_scale(c.surface, scale);
    xdg_surface* shell = xdg_wm_base_get_xdg_surface(c.wmBase, c.surface);
    static const xdg_surface_listener surfaceListener = {onSurfaceConfigure};
    xdg_surface_add_listener(shell, &surfaceListener, &c);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(shell);
    static const xdg_toplevel_listener toplevelListener = {onToplevelConfigure, onToplevelClose,
                                                           /*configure_bounds (v4)*/ nullptr,
                                                           /*wm_capabilities (v5)*/ nullptr};
    xdg_toplevel_add_listener(toplevel, &toplevelListener, &c);
    xdg_toplevel_set_app_id(toplevel, "quorbel-known-window");
    xdg_toplevel_set_title(toplevel, "Known window");
    const int logicalWidth = picture.width / scale, logicalHeight = picture.height / scale;
    if (fullscreen) {
        xdg_toplevel_set_fullscreen(toplevel, nullptr);
    } else {
        xdg_toplevel_set_min_size(toplevel, logicalWidth, logicalHeight);
        xdg_toplevel_set_max_size(toplevel, logicalWidth, logicalHeight);
    }
    wl_surface_commit(c.surface); // the first configure comes in answer

    while (wl_display_dispatch(display) != -1) {
    }
    return 0;
}
