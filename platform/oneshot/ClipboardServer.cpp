// The one-shot's clipboard: the program takes the CLIPBOARD selection on its own
// connection, and a detached child of it, which shares that connection, serves the
// picture once the program has ended. The selection thus never lapses between the
// program and its keeper, and the program's end waits for nothing the user does not see.
#include "platform/oneshot/Detach.h"
#include "platform/oneshot/Png.h"
#include "platform/oneshot/X11Grab.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace oneshot {

namespace {

template <typename T> struct FreeReply {
    void operator()(T* p) const noexcept { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply<T>>;

struct Atoms {
    xcb_atom_t clipboard, targets, timestamp, incr, png, jpeg, manager, saveTargets, own;
};

// All of them in one round trip.
Atoms internAtoms(xcb_connection_t* c) {
    static constexpr const char* names[] = {
        "CLIPBOARD",         "TARGETS",      "TIMESTAMP",         "INCR", "image/png", "image/jpeg",
        "CLIPBOARD_MANAGER", "SAVE_TARGETS", "_QUORBEL_CLIPBOARD"};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(c, 0, std::uint16_t(std::strlen(names[i])), names[i]);
    xcb_atom_t atoms[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        atoms[i] = reply ? reply->atom : XCB_NONE;
    }
    return {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4],
            atoms[5], atoms[6], atoms[7], atoms[8]};
}

// A reply too large for one request, sent in parts as the reader asks (INCR).
struct Transfer {
    xcb_atom_t type;
    const std::string* data;
    std::size_t offset;
};

class Server {
public:
    Server(xcb_connection_t* c, xcb_window_t window, xcb_timestamp_t time, const Atoms& atoms,
           std::unique_ptr<ScreenPicture> picture, std::string jpeg)
        : m_c(c), m_window(window), m_time(time), m_atoms(atoms), m_picture(std::move(picture)),
          m_jpeg(std::move(jpeg)) {
        const std::size_t maxRequest = std::size_t(xcb_get_maximum_request_length(c)) * 4;
        m_maxPart = std::min<std::size_t>(maxRequest - 64, std::size_t(1) << 20);
    }

    // Until another program owns the clipboard or the display goes.
    void run() {
        while (xcb_generic_event_t* event = xcb_wait_for_event(m_c)) {
            const bool goOn = handle(event);
            std::free(event);
            xcb_flush(m_c);
            if (!goOn)
                return;
        }
    }

    // Asks the clipboard manager to save the contents (SAVE_TARGETS) and serves its
    // requests until it says it has them, another program owns the clipboard, or
    // `deadline` has passed (a manager that never answers holds nobody up for long).
    void handToManager(std::chrono::steady_clock::time_point deadline) {
        using namespace std::chrono;
        xcb_convert_selection(m_c, m_window, m_atoms.manager, m_atoms.saveTargets, XCB_NONE,
                              m_time);
        xcb_flush(m_c);
        pollfd watch{xcb_get_file_descriptor(m_c), POLLIN, 0};
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
                const bool goOn = handle(event);
                std::free(event);
                xcb_flush(m_c);
                if (!goOn)
                    return;
            }
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            if (xcb_connection_has_error(m_c) || left <= 0 || ::poll(&watch, 1, int(left)) < 0)
                return;
        }
    }

private:
    bool handle(const xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_CLEAR:
            return reinterpret_cast<const xcb_selection_clear_event_t*>(event)->selection !=
                   m_atoms.clipboard;
        case XCB_SELECTION_NOTIFY:
            // The manager's answer to the hand-over: it holds the contents now.
            return reinterpret_cast<const xcb_selection_notify_event_t*>(event)->selection !=
                   m_atoms.manager;
        case XCB_SELECTION_REQUEST:
            answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
            return true;
        case XCB_PROPERTY_NOTIFY:
            sendNextPart(*reinterpret_cast<const xcb_property_notify_event_t*>(event));
            return true;
        default:
            return true;
        }
    }

    void answer(const xcb_selection_request_event_t& request) {
        // Obsolete readers name no property: the target is the property then.
        xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
        const std::string* data = nullptr;
        if (request.selection != m_atoms.clipboard) {
            property = XCB_NONE;
        } else if (request.target == m_atoms.targets) {
            const xcb_atom_t targets[] = {m_atoms.targets, m_atoms.timestamp, m_atoms.png,
                                          m_atoms.jpeg};
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_ATOM, 32, std::uint32_t(std::size(targets)), targets);
        } else if (request.target == m_atoms.timestamp) {
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_INTEGER, 32, 1, &m_time);
        } else if (request.target == m_atoms.png) {
            if (m_png.empty())
                m_png = encodePng(m_picture->pixels(), m_picture->width(), m_picture->height(),
                                  m_picture->bytesPerLine());
            data = &m_png;
        } else if (request.target == m_atoms.jpeg) {
            data = &m_jpeg;
        } else {
            property = XCB_NONE;
        }
        if (data && data->empty())
            property = XCB_NONE;
        else if (data)
            send(request.requestor, property, request.target, *data);

        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        xcb_send_event(m_c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
    }

    void send(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
              const std::string& data) {
        if (data.size() <= m_maxPart) {
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                                std::uint32_t(data.size()), data.data());
            return;
        }
        // The reader deletes the property for each next part; an empty part ends it.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_c, requestor, XCB_CW_EVENT_MASK, &mask);
        const auto size = std::uint32_t(std::min<std::size_t>(data.size(), 0xffffffffu));
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, requestor, property, m_atoms.incr, 32, 1,
                            &size);
        m_transfers[{requestor, property}] = Transfer{type, &data, 0};
    }

    void sendNextPart(const xcb_property_notify_event_t& event) {
        if (event.state != XCB_PROPERTY_DELETE)
            return;
        const auto found = m_transfers.find({event.window, event.atom});
        if (found == m_transfers.end())
            return;
        Transfer& transfer = found->second;
        const std::size_t part = std::min(m_maxPart, transfer.data->size() - transfer.offset);
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, event.window, event.atom, transfer.type, 8,
                            std::uint32_t(part), transfer.data->data() + transfer.offset);
        transfer.offset += part;
        if (part == 0)
            m_transfers.erase(found);
    }

    xcb_connection_t* m_c;
    xcb_window_t m_window;
    xcb_timestamp_t m_time;
    Atoms m_atoms;
    std::unique_ptr<ScreenPicture> m_picture;
    std::string m_jpeg;
    std::string m_png;
    std::size_t m_maxPart;
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> m_transfers;
};

// The server's time now, from a change of a property of our own window.
xcb_timestamp_t serverTime(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(c);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const xcb_timestamp_t time =
                reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            std::free(event);
            return time;
        }
        std::free(event);
    }
    return XCB_CURRENT_TIME;
}

} // namespace

bool X11Display::keepOnClipboard(std::unique_ptr<ScreenPicture> picture, std::string jpeg,
                                 const std::function<void()>& asKeeper) {
    xcb_connection_t* c = m_connection;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int n = m_screenNumber; it.rem > 0 && n > 0; --n)
        xcb_screen_next(&it);
    const Atoms atoms = internAtoms(c);
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, it.data->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const xcb_timestamp_t time = serverTime(c, window, atoms.own);
    xcb_set_selection_owner(c, window, atoms.clipboard, time);
    const xcb_get_selection_owner_cookie_t ownerCookie =
        xcb_get_selection_owner(c, atoms.clipboard);
    const xcb_get_selection_owner_cookie_t managerCookie =
        xcb_get_selection_owner(c, atoms.manager);
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, ownerCookie, nullptr));
    Reply<xcb_get_selection_owner_reply_t> manager(
        xcb_get_selection_owner_reply(c, managerCookie, nullptr));
    if (!owner || owner->owner != window)
        return false;
    xcb_flush(c);
    // A clipboard manager takes the contents over, as the toolkit hands them over at its
    // end; then no keeper is needed, and the program ends once the manager has them.
    if (manager && manager->owner != XCB_NONE) {
        Server(c, window, time, atoms, std::move(picture), std::move(jpeg))
            .handToManager(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        return true;
    }

    // From here on the connection is the keeper's: this process sends nothing more on it
    // and ends without closing it.
    m_handedOn = true;
    // No grandchild: the program ends at once, and the keeper, its parent gone, is
    // reaped by the system.
    // Named before the fork, so the keeper is born with its name: the program may end
    // (and whoever waited for it look for the keeper) before the child first runs.
    asKeeper();
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        becomeDetached(xcb_get_file_descriptor(c));
        Server(c, window, time, atoms, std::move(picture), std::move(jpeg)).run();
        ::_exit(0);
    }
    // Without a keeper (no fork) the clipboard goes with the program; the file is written.
    return true;
}

} // namespace oneshot
