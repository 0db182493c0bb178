// The clipboard copy over QClipboard, with the display server asked whether it took it.
#include "platform/clipboard/Clipboard.h"

#include "platform/clipboard/CaptureMimeData.h"
#include "platform/core/Exceptions.h"
#include "platform/screen/Screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QWindow>

namespace platform {

namespace {

test_seam::ClipboardOwnershipCheck ownershipCheckForTests = nullptr;

// Wayland compositors may take the clipboard only from the program that has the focus,
// and a capture sets it while the program's windows are off the screen. So the picture
// is offered once more as soon as a window of the program has the focus again, unless
// another program has taken the clipboard meanwhile.
void offerAgainOnFocus(const QImage& picture) {
    static QMetaObject::Connection pending;
    QObject::disconnect(pending);
    pending = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, qGuiApp,
                               [picture](QWindow* focus) {
                                   if (!focus)
                                       return;
                                   QObject::disconnect(pending);
                                   QClipboard* clipboard = QGuiApplication::clipboard();
                                   if (clipboard->ownsClipboard())
                                       clipboard->setImage(picture, QClipboard::Clipboard);
                               });
}

} // namespace

void copyToClipboard(const QImage& picture) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (picture.isNull()) {
        // Nothing to offer: the earlier contents go and the clipboard stays empty.
        clipboard->clear(QClipboard::Clipboard);
        return;
    }
    screen().clipboardAboutToBeSet();
    clipboard->setMimeData(new CaptureMimeData(picture), QClipboard::Clipboard);
    // Qt only remembers that it asked for the clipboard; the server may have refused.
    const bool accepted = screen().clipboardAccepted();
    if (ownershipCheckForTests ? !ownershipCheckForTests() : !accepted)
        throw EClipboardError();
    if (QGuiApplication::platformName() == QLatin1String("wayland") &&
        !QGuiApplication::focusWindow())
        offerAgainOnFocus(picture);
}

namespace test_seam {
void setClipboardOwnershipCheck(ClipboardOwnershipCheck check) {
    ownershipCheckForTests = check;
}
} // namespace test_seam

} // namespace platform
