#pragma once
// The X clipboard (the CLIPBOARD selection), as the capture component uses it.
#include "platform/core/Exceptions.h"

#include <QImage>

namespace platform {

// The clipboard could not be set: "Cannot open clipboard".
class EClipboardError : public Exception {
public:
    EClipboardError() : Exception(QStringLiteral("Cannot open clipboard")) {}
};

// Replaces the clipboard's contents with `picture` (offered as image/png and Qt's other
// image targets); an empty picture leaves the clipboard empty. Throws EClipboardError
// when the display server did not make the program the clipboard's owner (a clipboard
// manager that takes the picture over afterwards is no failure). The program serves the
// picture to readers from its event loop.
void copyToClipboard(const QImage& picture);

namespace test_seam {
// Test seam: replaces the check "does the program own the clipboard now?" that follows
// a copy; nullptr restores the real check. Only tests set it.
using ClipboardOwnershipCheck = bool (*)();
void setClipboardOwnershipCheck(ClipboardOwnershipCheck check);
} // namespace test_seam

} // namespace platform
