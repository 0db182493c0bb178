/*
 * On the "wayland" platform, flushes stdio by hand because _exit skips buffers, destructors and
 * exit handlers.
 */
#include "platform/loader/ToolkitEnd.h"

#include <QGuiApplication>

#include <cstdio>
#include <unistd.h>

namespace platform {

void endBeforeToolkitTeardown(int exitCode) {
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        return;
    std::fflush(nullptr);
    ::_exit(exitCode);
}

} // namespace platform
