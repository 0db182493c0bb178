#pragma once
// A memfd-backed wl_shm buffer for the screen copy to fill (internal to the Wayland back
// end), kept from one grab to the next of the same layout: a fresh one costs a page fault
// per page.
#include <wayland-client.h>

#include <cstddef>
#include <cstdint>

namespace platform::wayland {

class ShmBuffer {
public:
    // Throws platform::Exception (or EOutOfResources) when the memory cannot be had.
    ShmBuffer(wl_shm* shm, uint32_t format, int width, int height, int stride);
    ~ShmBuffer();
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    bool fits(uint32_t format, int width, int height, int stride) const {
        return format == m_format && width == m_width && height == m_height && stride == m_stride;
    }
    wl_buffer* buffer() const { return m_buffer; }
    const uint8_t* data() const { return m_data; }
    uint8_t* data() { return m_data; }

private:
    uint32_t m_format;
    int m_width, m_height, m_stride;
    size_t m_size;
    int m_fd = -1;
    uint8_t* m_data = nullptr;
    wl_shm_pool* m_pool = nullptr;
    wl_buffer* m_buffer = nullptr;
};

} // namespace platform::wayland
