// The screen copy's shared-memory buffer: a memfd mapped here and handed to the
// compositor as a wl_shm pool of one buffer.
#include "platform/wayland/ShmBuffer.h"

#include "platform/core/Exceptions.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::wayland {

// Both factors are widened before multiplying, so the product is not computed in int.
ShmBuffer::ShmBuffer(wl_shm* shm, uint32_t format, int width, int height, int stride)
    : m_format(format), m_width(width), m_height(height), m_stride(stride),
      m_size(size_t(stride) * size_t(height)) {
    // A new memfd is empty: ftruncate gives it its length before the mapping, as touching pages
    // past the end would raise SIGBUS. MFD_CLOEXEC keeps it from programs started later.
    m_fd = memfd_create("quorbel-screencopy", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (m_fd < 0 || ftruncate(m_fd, off_t(m_size)) != 0)
        throw Exception(QStringLiteral("Cannot make a buffer for the screen: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
    // MAP_SHARED is what makes the compositor's writes to the same memory visible here.
    void* address = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (address == MAP_FAILED)
        throw EOutOfResources();
    m_data = static_cast<uint8_t*>(address);
    m_pool = wl_shm_create_pool(shm, m_fd, int32_t(m_size));
    m_buffer = wl_shm_pool_create_buffer(m_pool, 0, width, height, stride, format);
}

// Releases in the reverse order of making: the buffer before its pool, then the mapping and the
// descriptor.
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
