#pragma once
// Who owns the X clipboard (the CLIPBOARD selection), as the server says, for the program
// as it ends and for the clipboard keeper. The toolkit's own idea of it can be wrong: it
// trusts a request the server may have refused (one stamped earlier than the last
// change), and it ignores a change stamped with the same time as its own request, so two
// programs that set the clipboard in the same millisecond may both believe they own it.
#include <memory>

namespace platform::x11 {

// Whether a window of the toolkit's connection owns the clipboard now (false when the
// program does not run on X11). One round trip.
bool clipboardOwnedByThisProgram();

// Watches every change of the clipboard's owner (XFixes selection events) on a
// connection of its own. Made before the program asks for the clipboard, it misses no
// change that comes after the request.
class ClipboardOwnerWatch {
public:
    // Null where the server has no XFixes, or the toolkit's display cannot be reached
    // again.
    static std::unique_ptr<ClipboardOwnerWatch> start();
    ~ClipboardOwnerWatch();
    ClipboardOwnerWatch(const ClipboardOwnerWatch&) = delete;
    ClipboardOwnerWatch& operator=(const ClipboardOwnerWatch&) = delete;

    // Once the toolkit has asked for the clipboard: whether the program owns it now, as
    // the server says (the answer to which every later change is compared).
    bool ownedNow();

    // Readable when the server has reported something (or the connection has ended).
    int descriptor() const;

    // Takes what the server has reported since: false once another program (or nobody)
    // owns the clipboard, or the connection to the server has ended.
    bool stillOwned();

private:
    struct Impl;
    explicit ClipboardOwnerWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace platform::x11
