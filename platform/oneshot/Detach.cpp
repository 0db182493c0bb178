/*
 * Cuts a process off from its caller's session, standard streams, other descriptors and folder.
 */
#include "platform/oneshot/Detach.h"

#include <fcntl.h>
#include <unistd.h>

namespace oneshot {

void becomeDetached(int keptDescriptor) {
    ::setsid();
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd)
        if (fd != keptDescriptor)
            ::dup2(devNull, fd);
    // With 5 kept, this closes 3 and 4, and the next call 6 upward.
    if (keptDescriptor > 3)
        ::close_range(3, unsigned(keptDescriptor) - 1, 0);
    ::close_range(unsigned(keptDescriptor) + 1, ~0U, 0);
    [[maybe_unused]] const int ignored = ::chdir("/");
}

} // namespace oneshot
