/*
 * The constructor sizes one shared segment to the root window and has the server attach it; each
 * grab() then makes the server write the pixels there, and pixels() reads them in place. A later
 * grab overwrites the same memory, so a picture to be kept must be copied first.
 */
#pragma once
// The least a grab needs: one connection of its own, one MIT-SHM segment mapped and
// faulted in, one request per grab. The yardstick for the program's grabs.
#include "bench/Desktop.h"

#include <QImage>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace bench {

template <class T> struct FreeReply {
    // xcb allocates replies with malloc, so they go back through free, not delete.
    void operator()(T* p) const noexcept { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply<T>>;

class BareGrab {
public:
    BareGrab() : m_c(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(m_c))
            throw std::runtime_error("cannot connect to the X server");
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_root = screen->root;
        m_width = screen->width_in_pixels;
        m_height = screen->height_in_pixels;
        // Four bytes a pixel, no row padding: 1920x1080 takes 8,294,400 bytes. The cast comes
        // first so that the product is not computed in int.
        m_bytes = size_t(m_width) * m_height * 4;
        const int id = shmget(IPC_PRIVATE, m_bytes, IPC_CREAT | 0600);
        if (id < 0)
            throw std::runtime_error("shmget failed");
        m_data = static_cast<uint8_t*>(shmat(id, nullptr, 0));
        std::memset(m_data, 0, m_bytes); // mapped and faulted in
        m_seg = xcb_generate_id(m_c);
        // Waits for the server's answer, so its attach is settled before the id is marked for
        // removal.
        xcb_generic_error_t* error =
            xcb_request_check(m_c, xcb_shm_attach_checked(m_c, m_seg, id, 0));
        // The memory lasts until the last side detaches; marking it before the error test covers
        // the failure path too.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            throw std::runtime_error("the server has no MIT-SHM");
        }
    }
    ~BareGrab() {
        xcb_shm_detach(m_c, m_seg);
        xcb_flush(m_c);
        shmdt(m_data);
        xcb_disconnect(m_c);
    }

    void grab() {
        // The reply arrives once the pixels are in the segment, so waiting for it makes them ready
        // to read.
        Reply<xcb_shm_get_image_reply_t> reply(
            xcb_shm_get_image_reply(m_c,
                                    xcb_shm_get_image(m_c, m_root, 0, 0, m_width, m_height, ~0u,
                                                      XCB_IMAGE_FORMAT_Z_PIXMAP, m_seg, 0),
                                    nullptr));
        if (!reply)
            throw std::runtime_error("MIT-SHM grab failed");
    }

    // Sets `picture` as the root background.
    void showOnRoot(const QImage& picture) { bench::showOnRoot(m_c, picture); }

    // Zeros until the first grab; valid only while this object lives.
    const uint8_t* pixels() const { return m_data; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    xcb_connection_t* m_c;
    xcb_window_t m_root = 0;
    uint16_t m_width = 0, m_height = 0;
    size_t m_bytes = 0;
    uint8_t* m_data = nullptr;
    xcb_shm_seg_t m_seg = 0;
};

} // namespace bench
