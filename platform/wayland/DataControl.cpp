// The clipboard without a window, for the toolkit's side of the program: the data-control
// source itself is common/DataControlSource's.
#include "platform/wayland/DataControl.h"

#include "platform/wayland/common/DataControlSource.h"

#include <QGuiApplication>
#include <QtGui/qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

namespace platform::wayland {

// Offers the clipboard to a process without a window, and lets the toolkit's pending requests be
// waited for. Serving hands the contents to a ClipboardSource, takes the clipboard, reports it
// held, then blocks.
bool dataControlAvailable() {
    return dataControlOffered();
}

bool serveClipboard(const std::vector<ClipboardContent>& contents,
                    const std::function<void()>& held) {
    std::vector<ClipboardType> types;
    // Each maker refers to the caller's element instead of copying it, so `contents` must stay
    // unchanged until serve() returns.
    for (const ClipboardContent& c : contents)
        types.push_back({c.mimeType, [&c] { return c.bytes().toStdString(); }});
    ClipboardSource source(std::move(types));
    if (!source.take())
        return false;
    held();
    source.serve();
    return true;
}

void settleToolkitRequests() {
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        return;
    auto* native = QGuiApplication::platformNativeInterface();
    auto* display = native ? static_cast<wl_display*>(native->nativeResourceForIntegration(
                                 QByteArrayLiteral("wl_display")))
                           : nullptr;
    // This dispatches the default queue, so the toolkit's own handlers can run inside this call.
    if (display)
        wl_display_roundtrip(display);
}

} // namespace platform::wayland
