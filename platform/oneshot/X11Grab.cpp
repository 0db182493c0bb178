// The one-shot's connection and its grab: checked to be the common case first, so that
// anything unusual is left to the window program before anything has happened.
#include "platform/oneshot/X11Grab.h"

#include "platform/x11/common/FrontWindow.h"

#include <algorithm>
#include <cstdlib>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace oneshot {

namespace {

template <typename T> struct FreeReply {
    void operator()(T* p) const noexcept { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply<T>>;

const xcb_screen_t* screenOf(xcb_connection_t* c, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (; it.rem > 0 && number > 0; --number)
        xcb_screen_next(&it);
    return it.rem > 0 ? it.data : nullptr;
}

// A true-colour root of 8 bits per colour in 32-bit pixels, red highest, in the byte
// order of this machine: the pixels are the encoder's input as they come.
bool commonLayout(xcb_connection_t* c, const xcb_screen_t* screen) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || screen->root_depth != 24)
        return false;
    bool pixels32 = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
        if (f.data->depth == 24)
            pixels32 = f.data->bits_per_pixel == 32;
    if (!pixels32)
        return false;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
        if (d.data->depth != 24)
            continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual)
                return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                       v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                       v.data->blue_mask == 0xff;
    }
    return false;
}

} // namespace

ScreenPicture::ScreenPicture(int width, int height, std::uint8_t* pixels, std::size_t size)
    : m_width(width), m_height(height), m_pixels(pixels), m_size(size) {}

ScreenPicture::~ScreenPicture() {
    ::shmdt(m_pixels);
}

X11Display::X11Display(xcb_connection_t* connection, int screenNumber)
    : m_connection(connection), m_screenNumber(screenNumber) {}

X11Display::~X11Display() {
    // Closing would end the keeper's connection as well (xcb shuts the socket down).
    if (!m_handedOn)
        xcb_disconnect(m_connection);
}

std::unique_ptr<X11Display> X11Display::open() {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    std::unique_ptr<X11Display> display(new X11Display(c, screenNumber));
    if (xcb_connection_has_error(c))
        return nullptr;
    const xcb_screen_t* screen = screenOf(c, screenNumber);
    if (!screen || !commonLayout(c, screen))
        return nullptr;
    // Xwayland shows no Wayland window in its pictures: the window program goes through
    // the desktop there. Both questions in one round trip.
    static constexpr char xwayland[] = "XWAYLAND";
    const xcb_query_extension_cookie_t xwaylandCookie =
        xcb_query_extension(c, sizeof xwayland - 1, xwayland);
    const xcb_shm_query_version_cookie_t shmCookie = xcb_shm_query_version(c);
    Reply<xcb_query_extension_reply_t> isXwayland(
        xcb_query_extension_reply(c, xwaylandCookie, nullptr));
    Reply<xcb_shm_query_version_reply_t> shm(xcb_shm_query_version_reply(c, shmCookie, nullptr));
    if (!isXwayland || isXwayland->present || !shm)
        return nullptr;
    return display;
}

bool X11Display::waitUntil(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    pollfd watch{xcb_get_file_descriptor(m_connection), POLLIN, 0};
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            return !connectionLost();
        if (::poll(&watch, 1, int(std::min<long long>(left + 1, 60000))) > 0) {
            // Events are nobody's business here; reading them shows a closed connection.
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
                std::free(event);
            if (connectionLost())
                return false;
        }
    }
}

bool X11Display::connectionLost() const {
    return xcb_connection_has_error(m_connection) != 0;
}

std::unique_ptr<ScreenPicture> X11Display::grabScreen() {
    const xcb_screen_t* screen = screenOf(m_connection, m_screenNumber);
    return grabArea({0, 0, screen->width_in_pixels, screen->height_in_pixels});
}

std::optional<X11Display::Area> X11Display::activeWindowArea() {
    xcb_connection_t* c = m_connection;
    const xcb_window_t root = screenOf(c, m_screenNumber)->root;
    static constexpr char name[] = "_NET_ACTIVE_WINDOW";
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, /*only_if_exists=*/1, sizeof name - 1, name), nullptr));
    const xcb_atom_t netActiveWindow = atom ? atom->atom : xcb_atom_t(XCB_NONE);
    const platform::x11common::FrontWindow front =
        platform::x11common::frontWindow(c, root, netActiveWindow);
    if (front.window == XCB_NONE || front.window == XCB_INPUT_FOCUS_POINTER_ROOT ||
        front.window == root)
        return std::nullopt;
    const std::optional<platform::x11common::FrameArea> frame =
        platform::x11common::topLevelFrame(c, front);
    if (!frame)
        return std::nullopt;
    return Area{frame->x, frame->y, frame->width, frame->height};
}

std::unique_ptr<ScreenPicture> X11Display::grabArea(const Area& area) {
    xcb_connection_t* c = m_connection;
    const xcb_screen_t* screen = screenOf(c, m_screenNumber);
    // Parts off the screen are the window program's to make black.
    if (area.x < 0 || area.y < 0 || area.width <= 0 || area.height <= 0 ||
        area.x + area.width > screen->width_in_pixels ||
        area.y + area.height > screen->height_in_pixels)
        return nullptr;
    const int width = area.width;
    const int height = area.height;
    const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
    const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0)
        return nullptr;
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        ::shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    std::unique_ptr<ScreenPicture> picture(
        new ScreenPicture(width, height, static_cast<std::uint8_t*>(address), size));
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    // Unchecked: a server that cannot attach the segment fails the grab that follows.
    xcb_shm_attach(c, seg, std::uint32_t(id), 0);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, screen->root, std::int16_t(area.x), std::int16_t(area.y),
                          std::uint16_t(width), std::uint16_t(height), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
        &error));
    // Both sides hold it now (or the server never will): the segment goes with the last.
    ::shmctl(id, IPC_RMID, nullptr);
    // The server lets go of the segment now: nothing of this process's talk with it is
    // left for later (the clipboard's keeper shares the connection).
    xcb_shm_detach(c, seg);
    xcb_flush(c);
    std::free(error);
    if (!reply || reply->size < size)
        return nullptr;
    return picture;
}

} // namespace oneshot
