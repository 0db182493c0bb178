#pragma once
// KWin's own screenshot interface (org.kde.KWin.ScreenShot2 on the session bus), internal
// to the Wayland back end: the whole workspace, or the active window with its frame and
// without its shadow, never with the pointer, and no dialog. KWin lets only programs
// whose installed .desktop file lists the interface in X-KDE-DBUS-Restricted-Interfaces
// use it; it tells the others so.
#include <QImage>

namespace platform::wayland {

// Whether the session bus has KWin with this interface.
bool kwinScreenShotAvailable();

enum class KWinCapture { Workspace, ActiveWindow };

struct KWinAnswer {
    enum Outcome { Picture, Refused, NoWindow } outcome = Refused;
    QImage picture; // Format_RGB32, opaque; device pixels
};

// Throws platform::Exception when KWin fails other than by refusing the program or
// having no active window.
KWinAnswer kwinScreenShot(KWinCapture what);

} // namespace platform::wayland
