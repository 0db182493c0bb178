/*
 * Asks sway for its focused node and repacks the answer in Qt types; no answer stays an empty
 * optional.
 */
#include "platform/wayland/SwayIpc.h"

#include "platform/wayland/common/SwayFocus.h"

namespace platform::wayland::SwayIpc {

std::optional<Focus> focusedWindow() {
    const std::optional<sway::Focus> node = sway::focusedNode();
    if (!node)
        return std::nullopt;
    return Focus{node->isWindow, qint64(node->pid),
                 QRect(node->x, node->y, node->width, node->height)};
}

} // namespace platform::wayland::SwayIpc
