// The clipboard copy over QClipboard, with ownership checked on the X server itself.
#include "platform/Clipboard.h"

#include "platform/Exceptions.h"
#include "platform/XConnection.h"

#include <QClipboard>
#include <QGuiApplication>

namespace platform {

namespace {

test_seam::ClipboardOwnershipCheck ownershipCheckForTests = nullptr;

// Qt only remembers that it asked for the selection; the server may have refused (the
// request is ignored when another client took the selection at a later time). So ask
// the server whose window owns CLIPBOARD now, and whether that window is one of ours:
// every resource this connection creates carries its resource-id base.
bool programOwnsClipboard() {
    if (!QGuiApplication::clipboard()->ownsClipboard())
        return false;
    xcb_connection_t* c = x11::connection();
    static xcb_atom_t clipboardAtom = XCB_NONE; // atoms live as long as the server
    if (clipboardAtom == XCB_NONE) {
        static constexpr char name[] = "CLIPBOARD";
        x11::Reply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr));
        if (!atom)
            return false;
        clipboardAtom = atom->atom;
    }
    x11::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboardAtom), nullptr));
    if (!owner || owner->owner == XCB_NONE)
        return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    return (owner->owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

} // namespace

void copyToClipboard(const QImage& picture) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (picture.isNull()) {
        // Nothing to offer: the earlier contents go and the clipboard stays empty.
        clipboard->clear(QClipboard::Clipboard);
        return;
    }
    clipboard->setImage(picture, QClipboard::Clipboard);
    const bool owned = ownershipCheckForTests ? ownershipCheckForTests() : programOwnsClipboard();
    if (!owned)
        throw Exception(QStringLiteral("Cannot open clipboard"));
}

namespace test_seam {
void setClipboardOwnershipCheck(ClipboardOwnershipCheck check) {
    ownershipCheckForTests = check;
}
} // namespace test_seam

} // namespace platform
