#pragma once
// The X clipboard (the CLIPBOARD selection), as the capture component uses it.
#include <QImage>

namespace platform {

// Replaces the clipboard's contents with `picture` (offered as image/png and Qt's other
// image targets); an empty picture leaves the clipboard empty. Throws
// platform::Exception("Cannot open clipboard") when the program does not own the
// clipboard afterwards. The program serves the picture to readers from its event loop.
void copyToClipboard(const QImage& picture);

namespace test_seam {
// Test seam: replaces the check "does the program own the clipboard now?" that follows
// a copy; nullptr restores the real check. Only tests set it.
using ClipboardOwnershipCheck = bool (*)();
void setClipboardOwnershipCheck(ClipboardOwnershipCheck check);
} // namespace test_seam

} // namespace platform
