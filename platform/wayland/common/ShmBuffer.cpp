// The screen copy's shared-memory buffer: a memfd mapped here and handed to the
// compositor as a wl_shm pool of one buffer.
#include "platform/wayland/common/ShmBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform::wayland {

// Widened before multiplying, so the product is not computed in int: a stride of 7680 and 1080
// rows give 8294400 bytes.
ShmBuffer::ShmBuffer(uint32_t format, int width, int height, int stride)
    : m_format(format), m_width(width), m_height(height), m_stride(stride),
      m_size(size_t(stride) * size_t(height)) {}

// The object exists before its resources, so each early return lets the destructor release
// whatever was already made.
std::unique_ptr<ShmBuffer> ShmBuffer::make(wl_shm* shm, uint32_t format, int width, int height,
                                           int stride, bool* unmappable) {
    if (unmappable)
        *unmappable = false;
    std::unique_ptr<ShmBuffer> b(new ShmBuffer(format, width, height, stride));
    b->m_fd = memfd_create("quorbel-screencopy", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // A new memfd is empty; it needs its full length before the mapping's pages can be touched.
    if (b->m_fd < 0 || ftruncate(b->m_fd, off_t(b->m_size)) != 0)
        return nullptr;
    void* address = mmap(nullptr, b->m_size, PROT_READ | PROT_WRITE, MAP_SHARED, b->m_fd, 0);
    if (address == MAP_FAILED) {
        if (unmappable)
            *unmappable = true;
        return nullptr;
    }
    b->m_data = static_cast<uint8_t*>(address);
    b->m_pool = wl_shm_create_pool(shm, b->m_fd, int32_t(b->m_size));
    // The single buffer starts at offset 0 and spans the pool.
    b->m_buffer = wl_shm_pool_create_buffer(b->m_pool, 0, width, height, stride, format);
    return b;
}

// Each check matches a step of make() that may not have been reached.
ShmBuffer::~ShmBuffer() {
    if (m_buffer)
        wl_buffer_destroy(m_buffer);
    if (m_pool)
        wl_shm_pool_destroy(m_pool);
    if (m_data)
        munmap(m_data, m_size);
    if (m_fd >= 0)
        close(m_fd);
}

} // namespace platform::wayland
