#pragma once
// The desktop portal's Screenshot (org.freedesktop.portal.Screenshot) on the session
// bus: a picture of the whole desktop, or of what the user picks.
#include <QImage>

namespace platform::wayland {

// Whether the session bus has a portal that offers Screenshot.
bool portalScreenshotAvailable();

// The portal's picture as Format_RGB32 with opaque pixels. Interactive lets the desktop
// ask the user (a region or window chooser). The portal's file is read and, when it lies
// in a temporary folder, removed. Throws platform::EAbort when the user cancelled (an
// interactive chooser left without a choice counts as that) and platform::Exception when
// the portal fails or refuses.
QImage portalScreenshot(bool interactive);

} // namespace platform::wayland
