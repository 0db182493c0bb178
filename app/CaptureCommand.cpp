#include "app/CaptureCommand.h"

#include "app/FileNaming.h"
#include "capture/DwenCapture.h"
#include "platform/clipboard/Clipboard.h"

#include <optional>

namespace {

std::optional<QImage> Capture(TDwenScreenCapture& component, CaptureMode mode) {
    switch (mode) {
    case CaptureMode::EntireScreen:
        return component.CaptureDesktop();
    case CaptureMode::ActiveWindow:
        return component.CaptureActiveWindow();
    case CaptureMode::Selection:
        return component.CaptureSelection();
    case CaptureMode::None:
        break;
    }
    return std::nullopt;
}

} // namespace

CaptureOutcome RunCaptureCommand(TDwenScreenCapture& component, const CaptureRequest& request) {
    CaptureOutcome outcome;
    try {
        const QString savePath = SavePathFrom(request.folderText);
        // The name is chosen before the capture; should a file of that name appear during
        // the capture's waits, the save moves on to the next free number.
        const int n = FirstFreeNumber(savePath, request.baseName);
        if (request.mode == CaptureMode::None)
            return outcome;

        component.setDelay(request.delay);
        // The working picture stays empty when the capture hands back none or fails.
        QImage picture;
        try {
            picture = Capture(component, request.mode).value_or(QImage());
        } catch (const platform::EClipboardError&) {
            // Only the clipboard copy failed: the picture was taken and is in the
            // component. It is saved all the same; then the clipboard's error is shown.
            picture = component.Bitmap();
            outcome.error = std::current_exception();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // An empty picture writes no file. Should the file fail as well, its error is
        // the one the user sees.
        outcome.path = SaveCapture(picture, savePath, request.baseName, n);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}
