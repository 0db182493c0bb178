// With a clipboard manager on the display, the one-shot capture hands the clipboard over
// the standard way as it ends (ConvertSelection CLIPBOARD_MANAGER SAVE_TARGETS) and starts
// no keeper of its own. The manager here is the test itself, on an X connection of its
// own, saving image/jpeg: it must get the very bytes of the file written.
#include "tests/support/FixtureHome.h"
#include "tests/support/Peers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>

using namespace testing_support;

namespace {

// Plays the clipboard manager against a real capture process. The test takes the CLIPBOARD_MANAGER
// selection before the program starts, then handles X events until the program exits. A
// SAVE_TARGETS request makes it convert CLIPBOARD to JPEG into a property of its own window, and
// the notify for that conversion makes it read the property and answer the program. The request is
// kept between the two events because the answer is built from it. After the exit, the saved bytes
// are compared with the written file and /proc is searched for a running keeper.
template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Waits for the server's reply on each call. The 0 means "create it if missing", so a name no
// client has used yet still gets an atom, and XCB_NONE comes back only when the request itself
// fails.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr),
        &std::free);
    return r ? r->atom : XCB_NONE;
}

// A file that cannot be opened gives the same empty array as an empty file. KeeperRuns relies on
// this for /proc entries that are not processes or that end during the scan.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Counts only processes whose environment names this test's display, so a keeper serving another
// display does not fail the test.
bool KeeperRuns() {
    const QByteArray display = "DISPLAY=" + qgetenv("DISPLAY");
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray cmdline = FileBytes(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // Arguments in cmdline end with a NUL. The length 17 is the option's 16 characters plus
        // that NUL, so a longer option starting the same way does not match. The environment is
        // split into whole entries, so DISPLAY=:1 is not found in DISPLAY=:10.
        if (cmdline.contains(QByteArray("--keep-clipboard\0", 17)) &&
            FileBytes(QStringLiteral("/proc/%1/environ").arg(entry)).split('\0').contains(display))
            return true;
    }
    return false;
}

} // namespace

TEST(ClipboardManager, TheEndingCaptureHandsTheClipboardOverAndStartsNoKeeper) {
    FixtureHome home;
    QTemporaryDir runtime;
    // Set before the process starts, because the child inherits the environment as it is at that
    // moment.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t manager = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, manager, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t clipboardManager = Atom(c, "CLIPBOARD_MANAGER");
    const xcb_atom_t saveTargets = Atom(c, "SAVE_TARGETS");
    const xcb_atom_t clipboard = Atom(c, "CLIPBOARD");
    const xcb_atom_t jpeg = Atom(c, "image/jpeg");
    const xcb_atom_t saved = Atom(c, "SAVED_JPEG");
    // The selection must have its owner before the program looks for a manager. The flush matters:
    // xcb buffers requests, and polling for events does not send them.
    xcb_set_selection_owner(c, manager, clipboardManager, XCB_CURRENT_TIME);
    xcb_flush(c);

    QProcess quorbel;
    quorbel.setWorkingDirectory(home.home());
    quorbel.start(quorbelBinary(), {"--capture", "screen", "--delay", "0"});
    ASSERT_TRUE(quorbel.waitForStarted());

    // The manager's side of the protocol: on SAVE_TARGETS, fetch what is kept, then
    // answer the ending program.
    bool asked = false;
    QByteArray kept;
    xcb_selection_request_event_t request{};
    // The condition also does the manager's work each time it is evaluated, so the program gets
    // its answer while the test waits for it to exit.
    const bool done = waitUntil(
        [&] {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(e, &std::free);
                // The top bit marks events sent with SendEvent, which is how a selection owner
                // delivers its notify: 159 (0x9f) becomes 31, XCB_SELECTION_NOTIFY.
                const int type = e->response_type & 0x7f;
                if (type == XCB_SELECTION_REQUEST) {
                    request = *reinterpret_cast<xcb_selection_request_event_t*>(e);
                    if (request.selection == clipboardManager && request.target == saveTargets) {
                        asked = true;
                        // Only asks for the conversion. The data is in the property once the
                        // SelectionNotify has arrived, so it is read in the other branch.
                        xcb_convert_selection(c, manager, clipboard, jpeg, saved, request.time);
                        xcb_flush(c);
                    }
                } else if (type == XCB_SELECTION_NOTIFY && asked) {
                    // Reads and deletes the property in one request. The length is in 4-byte
                    // units, so 1 << 26 allows 256 MiB. After a refused conversion the property is
                    // missing and kept stays empty, but the program is still answered.
                    Reply<xcb_get_property_reply_t> p(
                        xcb_get_property_reply(
                            c, xcb_get_property(c, 1, manager, saved, XCB_ATOM_ANY, 0, 1 << 26),
                            nullptr),
                        &std::free);
                    if (p)
                        kept = QByteArray(static_cast<const char*>(xcb_get_property_value(p.get())),
                                          xcb_get_property_value_length(p.get()));
                    xcb_selection_notify_event_t answer{};
                    answer.response_type = XCB_SELECTION_NOTIFY;
                    answer.requestor = request.requestor;
                    answer.selection = request.selection;
                    answer.target = request.target;
                    answer.property = request.property;
                    answer.time = request.time;
                    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                                   reinterpret_cast<const char*>(&answer));
                    xcb_flush(c);
                }
            }
            return quorbel.state() == QProcess::NotRunning;
        },
        30000);
    ASSERT_TRUE(done);
    EXPECT_EQ(quorbel.exitCode(), 0);
    EXPECT_TRUE(asked) << "the program never asked the manager to save the clipboard";
    const QByteArray file = FileBytes(home.desktop() + "/capture1.jpg");
    // Without this check, a missing file and an empty save would compare as equal below.
    ASSERT_FALSE(file.isEmpty());
    EXPECT_TRUE(kept == file) << "the manager did not get the file's JPEG bytes";
    EXPECT_FALSE(KeeperRuns());
    xcb_disconnect(c);
}
