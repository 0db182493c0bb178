#include "platform/wayland/WaylandScreen.h"

#include "platform/core/Exceptions.h"

namespace platform::wayland {

std::unique_ptr<Screen> makeScreen() {
    throw Exception(QStringLiteral("Screen capture on Wayland is not available yet"));
}

} // namespace platform::wayland
