// The selection capture: a rectangle the user drags on a frozen picture of the screen.
#include "capture/CaptureTheRect.h"
#include "capture/DwenCapture.h"
#include "platform/screen/Screen.h"

#include <QScopeGuard>
#include <algorithm>
#include <chrono>
#include <memory>

std::optional<QImage> TDwenScreenCapture::CaptureSelection() {
    // The wait starts with the request to withdraw; the server's confirmation that the
    // windows are gone comes within it.
    const auto waitEnds =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, FDelay));
    // Declared first, so it restores the program last, after the overlay is gone.
    platform::ApplicationMinimizer minimized(FMinimize,
                                             platform::ApplicationMinimizer::Confirm::Later);
    // The storage of the frozen picture and the overlay's window get ready within the
    // wait; the overlay freezes the screen once it is over.
    platform::screen().prepareFreeze();
    auto overlay = std::make_unique<TCaptureRectForm>(TCaptureRectForm::TMadeAhead{});
    minimized.awaitHidden();
    platform::blockingSleepUntil(waitEnds);

    overlay->Freeze();
    CaptureRectForm = overlay.get();
    auto ending = qScopeGuard([&overlay] {
        overlay.reset();
        CaptureRectForm = nullptr;
    });

    // A selection with no pixels ends like Escape: nothing delivered, nothing touched.
    if (overlay->ShowModal() != mrOk || overlay->SelBitmap().isNull())
        return std::nullopt;

    // The pixels are already taken; this wait only lets the overlay leave the screen.
    platform::blockingSleep(FDelay);
    FBitmap = overlay->SelBitmap();
    return DeliverBitmap();
}
