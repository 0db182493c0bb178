// The clipboard copy over QClipboard, with the display server asked whether it took it.
#include "platform/clipboard/Clipboard.h"

#include "platform/clipboard/CaptureMimeData.h"
#include "platform/core/Exceptions.h"
#include "platform/screen/Screen.h"

#include <QClipboard>
#include <QGuiApplication>

namespace platform {

namespace {

test_seam::ClipboardOwnershipCheck ownershipCheckForTests = nullptr;

} // namespace

void copyToClipboard(const QImage& picture) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (picture.isNull()) {
        // Nothing to offer: the earlier contents go and the clipboard stays empty.
        clipboard->clear(QClipboard::Clipboard);
        return;
    }
    clipboard->setMimeData(new CaptureMimeData(picture), QClipboard::Clipboard);
    // Qt only remembers that it asked for the clipboard; the server may have refused.
    const bool accepted =
        ownershipCheckForTests ? ownershipCheckForTests() : screen().clipboardAccepted();
    if (!accepted)
        throw Exception(QStringLiteral("Cannot open clipboard"));
}

namespace test_seam {
void setClipboardOwnershipCheck(ClipboardOwnershipCheck check) {
    ownershipCheckForTests = check;
}
} // namespace test_seam

} // namespace platform
