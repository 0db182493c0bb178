#pragma once
// A memfd-backed wl_shm buffer for the screen copy to fill, kept by the window program from
// one grab to the next of the same layout: a fresh one costs a page fault per page.
#include <wayland-client.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::wayland {

class ShmBuffer {
public:
    // Null when the memory cannot be had: errno tells why, and `unmappable` whether the
    // file was made but could not be mapped.
    static std::unique_ptr<ShmBuffer> make(wl_shm* shm, uint32_t format, int width, int height,
                                           int stride, bool* unmappable = nullptr);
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
    ShmBuffer(uint32_t format, int width, int height, int stride);
    uint32_t m_format;
    int m_width, m_height, m_stride;
    size_t m_size;
    int m_fd = -1;
    uint8_t* m_data = nullptr;
    wl_shm_pool* m_pool = nullptr;
    wl_buffer* m_buffer = nullptr;
};

} // namespace platform::wayland
