#include "app/CaptureCommand.h"

#include "app/FileNaming.h"
#include "capture/DwenCapture.h"
#include "platform/clipboard/ClipboardKeeper.h"

#include <QFile>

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

// The clipboard got the picture before the save; now that there is a file, readers that
// want JPEG get its very bytes.
void OfferSavedFile(const QImage& picture, const QString& path) {
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        platform::addJpegToClipboard(picture, file.readAll());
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
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // An empty picture writes no file. Should the file fail as well, its error is
        // the one the user sees.
        outcome.path = SaveCapture(picture, savePath, request.baseName, n);
        OfferSavedFile(picture, outcome.path);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}
