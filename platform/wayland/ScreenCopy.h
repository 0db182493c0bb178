#pragma once
// The compositor's screen copy (zwlr_screencopy_manager_v1), internal to the Wayland back
// end: one output's frame into a shared-memory buffer, and from there into the caller's
// picture.
#include "platform/wayland/Connection.h"
#include "platform/wayland/Output.h"
#include "platform/wayland/common/ShmBuffer.h"

#include <QImage>
#include <QRect>

#include <memory>

namespace platform::wayland {

class ScreenCopy {
public:
    // `connection` must offer the screen copy (hasScreencopy) and outlive this.
    explicit ScreenCopy(Connection& connection) : m_connection(connection) {}

    // Copies the output's part of `area` (device pixels of the desktop) into `into`,
    // which shows `area`: the output fills `placed` on the desktop, turned as the user
    // sees it. Nothing of `into` changes unless the copy worked. Throws
    // platform::Exception.
    void captureOutput(const Output& output, const QRect& placed, QImage& into, const QRect& area);

private:
    Connection& m_connection;
    std::unique_ptr<ShmBuffer> m_buffer;
};

} // namespace platform::wayland
