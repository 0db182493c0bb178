// TDwenScreenCapture: the whole-screen and active-window captures, the clipboard copy
// and the component's settings.
#include "capture/DwenCapture.h"

#include "platform/clipboard/Clipboard.h"
#include "platform/core/Exceptions.h"
#include "platform/screen/Screen.h"

namespace {

// A picture of `size`, ready to be drawn into; an empty size gives the empty picture.
QImage makePicture(const QSize& size) {
    QImage picture(size, QImage::Format_RGB32);
    if (picture.isNull() && !size.isEmpty())
        throw platform::EOutOfResources();
    return picture;
}

} // namespace

TDwenScreenCapture::TDwenScreenCapture(QObject* Owner) : QObject(Owner) {
    FAuto = DefaultAuto;
    FMinimize = DefaultMinimize;
    FDelay = DefaultDelay;
}

TDwenScreenCapture::~TDwenScreenCapture() = default;

QImage TDwenScreenCapture::CaptureDesktop() {
    return CaptureWindowArea(false);
}

QImage TDwenScreenCapture::CaptureActiveWindow() {
    return CaptureWindowArea(true);
}

QImage TDwenScreenCapture::CaptureWindowArea(bool activeWindow) {
    // The closing step: brings the program back on every path, after OnCapture.
    const platform::ApplicationMinimizer minimized(FMinimize);
    platform::blockingSleep(FDelay);

    // The active window is asked for after the wait: the window in front once the
    // program is gone. With no active window at all, the desktop itself is in front.
    std::optional<QRect> window;
    if (activeWindow)
        window = platform::screen().activeWindowRect();
    const QRect area = window ? *window : platform::screen().desktopRect();

    // Palette step: none. Qt starts on a colormap display but cannot paint its windows
    // there, so the program does not support one; grabScreen refuses it with a clear
    // error rather than handing out wrong pixels.

    // New storage only when the size changes, or when a picture handed out earlier still
    // shares FBitmap's pixels (it must keep them; the grab overwrites every pixel, so
    // there is nothing to copy). On failure FBitmap keeps what it held.
    if (FBitmap.size() != area.size() || !FBitmap.isDetached())
        FBitmap = makePicture(area.size());
    platform::screen().grab(FBitmap, area);
    return DeliverBitmap();
}

QImage TDwenScreenCapture::DeliverBitmap() {
    QImage result = FBitmap; // shares the pixels until either picture changes
    if (FAuto)
        CopyToClipboard();
    if (OnCapture)
        OnCapture(this);
    return result;
}

void TDwenScreenCapture::CopyToClipboard() {
    platform::copyToClipboard(FBitmap);
}

QVariantMap TDwenScreenCapture::storedProperties() const {
    QVariantMap stored;
    if (FAuto != DefaultAuto)
        stored.insert(QStringLiteral("Auto"), FAuto);
    if (FDelay != DefaultDelay)
        stored.insert(QStringLiteral("Delay"), FDelay);
    if (FMinimize != DefaultMinimize)
        stored.insert(QStringLiteral("Minimize"), FMinimize);
    if (OnCapture)
        stored.insert(QStringLiteral("OnCapture"), true);
    return stored;
}
