// TDwenScreenCapture: the whole-screen and active-window captures, the clipboard copy
// and the component's settings.
#include "capture/DwenCapture.h"

#include "platform/clipboard/Clipboard.h"
#include "platform/core/Exceptions.h"
#include "platform/output/JpegImage.h"
#include "platform/screen/Screen.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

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
    // The wait starts with the request to withdraw; the display server's confirmation
    // that the windows are gone comes within it (and before the pixels, in any case).
    const Clock::time_point waitEnds =
        Clock::now() + std::chrono::milliseconds(std::max(0, FDelay));
    // The closing step: brings the program back on every path, after OnCapture.
    platform::ApplicationMinimizer minimized(FMinimize,
                                             platform::ApplicationMinimizer::Confirm::Later);
    minimized.awaitHidden();

    // While waiting anyway: the desktop picture's storage made ready, so that taking
    // the pixels costs no more than the grab itself.
    QImage prepared;
    if (!activeWindow) {
        const QSize expected = platform::screen().desktopRect().size();
        if (NeedsNewStorage(expected))
            prepared = platform::screen().newPicture(expected);
    }
    platform::blockingSleepUntil(waitEnds);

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
    // there is nothing to copy). On failure FBitmap keeps what it held: the screen leaves
    // a picture it could not fill as it was, and new storage replaces FBitmap's only
    // once it holds the new picture.
    if (NeedsNewStorage(area.size())) {
        QImage picture = prepared.size() == area.size()
                             ? std::move(prepared)
                             : platform::screen().newPicture(area.size());
        platform::screen().grab(picture, area);
        FBitmap = std::move(picture);
    } else {
        platform::screen().grab(FBitmap, area);
    }
    return DeliverBitmap();
}

void TDwenScreenCapture::ReadyTheNextPicture() {
    const QSize expected = platform::screen().desktopRect().size();
    if (NeedsNewStorage(expected))
        platform::screen().prepareSpare(expected);
}

bool TDwenScreenCapture::NeedsNewStorage(const QSize& size) const {
    return FBitmap.size() != size || !FBitmap.isDetached();
}

QImage TDwenScreenCapture::DeliverBitmap() {
    QImage result = FBitmap; // shares the pixels until either picture changes
    // The save that follows writes the picture as JPEG: its encoding starts now, beside
    // the clipboard copy and the program's return.
    platform::encodeAhead(FBitmap);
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
