// The data-control client. Both forms of the interface carry the same messages with the
// same arguments in the same order; one client speaks either, with the interfaces of the
// form the compositor offers (the newer one where it offers both).
#include "platform/wayland/common/DataControlSource.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform::wayland {

namespace {

// One client speaks both forms by sending the ZWLR opcodes through whichever proxies it holds, so
// the build must stop if any request number it uses differs between the two protocols.
static_assert(ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE ==
                  EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE &&
              ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE ==
                  EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE &&
              ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY == EXT_DATA_CONTROL_MANAGER_V1_DESTROY &&
              ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION ==
                  EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION &&
              ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY == EXT_DATA_CONTROL_DEVICE_V1_DESTROY &&
              ZWLR_DATA_CONTROL_SOURCE_V1_OFFER == EXT_DATA_CONTROL_SOURCE_V1_OFFER &&
              ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY == EXT_DATA_CONTROL_SOURCE_V1_DESTROY &&
              ZWLR_DATA_CONTROL_OFFER_V1_DESTROY == EXT_DATA_CONTROL_OFFER_V1_DESTROY);

// What differs between the two forms: the global's name to match in the registry, and the
// interfaces by which libwayland encodes requests and decodes events.
struct Form {
    const char* name;
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    uint32_t version; // the highest we speak; nothing past the first is used
};
const Form Ext{"ext_data_control_manager_v1", &ext_data_control_manager_v1_interface,
               &ext_data_control_device_v1_interface, &ext_data_control_source_v1_interface, 1};
const Form Wlr{"zwlr_data_control_manager_v1", &zwlr_data_control_manager_v1_interface,
               &zwlr_data_control_device_v1_interface, &zwlr_data_control_source_v1_interface, 1};

// Sends the destructor request and frees the proxy in one step. A null proxy is passed over, so
// destructors can call this after a setup that stopped halfway.
void destroyProxy(wl_proxy* proxy, uint32_t destroyOpcode) {
    if (proxy)
        wl_proxy_marshal_flags(proxy, destroyOpcode, nullptr, wl_proxy_get_version(proxy),
                               WL_MARSHAL_FLAG_DESTROY);
}

// The events of a source and of a device, as both forms define them.
struct SourceListener {
    // libwayland picks the slot by the event's number, so the members must stay in the protocol's
    // order. The descriptor belongs to the receiver, who must close it.
    void (*send)(void* data, wl_proxy* source, const char* mimeType, int32_t fd);
    void (*cancelled)(void* data, wl_proxy* source);
};
// Slot order is event order here too. Each slot needs a function, because libwayland aborts the
// program when an event meets a null one.
struct DeviceListener {
    void (*dataOffer)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*finished)(void* data, wl_proxy* device);
    void (*primarySelection)(void* data, wl_proxy* device, wl_proxy* offer);
};

} // namespace

// A connection of our own with the seat and the data-control manager bound.
class DataControlClient {
public:
    // Each early return leaves the manager and seat null, which usable() reports. The roundtrip is
    // what makes the names known: by its end the compositor has announced its globals through
    // global().
    DataControlClient() : m_display(wl_display_connect(nullptr)) {
        if (!m_display)
            return;
        m_registry = wl_display_get_registry(m_display);
        // Static because libwayland keeps the pointer, not a copy of the table.
        static const wl_registry_listener listener = {&DataControlClient::global,
                                                      &DataControlClient::globalRemove};
        wl_registry_add_listener(m_registry, &listener, this);
        if (wl_display_roundtrip(m_display) < 0)
            return;
        // A name of 0 means the global was not announced. With both forms announced Ext is taken,
        // with only the older one Wlr, and with neither there is nothing to bind.
        const Form* form = m_extName ? &Ext : m_wlrName ? &Wlr : nullptr;
        if (!form || !m_seatName)
            return;
        m_form = form;
        m_manager = static_cast<wl_proxy*>(wl_registry_bind(
            m_registry, form == &Ext ? m_extName : m_wlrName, form->manager, form->version));
        m_seat =
            static_cast<wl_seat*>(wl_registry_bind(m_registry, m_seatName, &wl_seat_interface, 1));
    }
    // The proxies go before the connection they belong to, and the flush hands their last requests
    // to the socket before the disconnect closes it.
    ~DataControlClient() {
        if (!m_display)
            return;
        destroyProxy(m_manager, ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
        if (m_seat)
            wl_seat_destroy(m_seat);
        if (m_registry)
            wl_registry_destroy(m_registry);
        wl_display_flush(m_display);
        wl_display_disconnect(m_display);
    }
    DataControlClient(const DataControlClient&) = delete;
    DataControlClient& operator=(const DataControlClient&) = delete;

    bool usable() const { return m_manager && m_seat; }
    wl_display* display() const { return m_display; }
    // Only valid once usable() is true: m_form stays null when no form or no seat was found.
    const Form& form() const { return *m_form; }
    wl_proxy* manager() const { return m_manager; }
    wl_seat* seat() const { return m_seat; }

private:
    // Only notes the names; binding waits until the roundtrip is over, when it is known whether
    // the newer form exists. Of several seats the first announced is kept.
    static void global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
        auto* self = static_cast<DataControlClient*>(data);
        if (std::strcmp(interface, Ext.name) == 0)
            self->m_extName = name;
        else if (std::strcmp(interface, Wlr.name) == 0)
            self->m_wlrName = name;
        else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->m_seatName)
            self->m_seatName = name;
    }
    static void globalRemove(void*, wl_registry*, uint32_t) {}

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    uint32_t m_extName = 0, m_wlrName = 0, m_seatName = 0;
    const Form* m_form = nullptr;
    wl_proxy* m_manager = nullptr;
    wl_seat* m_seat = nullptr;
};

// Makes a whole connection, asks, and drops it again at the end of the statement, so a later
// take() starts from a fresh one.
bool dataControlOffered() {
    return DataControlClient().usable();
}

// Contacts nobody and makes no bytes yet: take() connects, and send() asks for the bytes of a type
// when a reader wants it.
ClipboardSource::ClipboardSource(std::vector<ClipboardType> types) : m_types(std::move(types)) {}

// Closes the pipes of unfinished transfers, whose readers then see the end of the data early. The
// device and source are destroyed here because m_client, a member, closes the connection only
// after this body has run.
ClipboardSource::~ClipboardSource() {
    for (const Transfer& t : m_transfers)
        ::close(t.fd);
    destroyProxy(m_device, ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
    destroyProxy(m_source, ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
}

int ClipboardSource::descriptor() const {
    return m_client && m_client->display() ? wl_display_get_fd(m_client->display()) : -1;
}

// Builds the source, lists its types, then makes it the selection. Both listeners are attached
// before the roundtrip, since it may already deliver send() or cancelled(); transfers queued that
// way wait for serve().
bool ClipboardSource::take() {
    m_client = std::make_unique<DataControlClient>();
    if (!m_client->usable())
        return false;
    wl_display* display = m_client->display();
    wl_proxy* manager = m_client->manager();
    const uint32_t version = wl_proxy_get_version(manager);
    // The null argument holds the place of the new object's id, which libwayland fills in.
    m_source = wl_proxy_marshal_flags(manager, ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
                                      m_client->form().source, version, 0, nullptr);
    static const SourceListener sourceListener = {&ClipboardSource::send,
                                                  &ClipboardSource::cancelled};
    wl_proxy_add_listener(
        m_source, reinterpret_cast<void (**)(void)>(const_cast<SourceListener*>(&sourceListener)),
        this);
    // All types must be offered before the source is set as the selection; the protocol treats a
    // later offer as an error.
    for (const ClipboardType& t : m_types)
        wl_proxy_marshal_flags(m_source, ZWLR_DATA_CONTROL_SOURCE_V1_OFFER, nullptr, version, 0,
                               t.mimeType.c_str());
    m_device =
        wl_proxy_marshal_flags(manager, ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE,
                               m_client->form().device, version, 0, nullptr, m_client->seat());
    static const DeviceListener deviceListener = {
        &ClipboardSource::dataOffer, &ClipboardSource::ignoreOffer, &ClipboardSource::finished,
        &ClipboardSource::ignoreOffer};
    wl_proxy_add_listener(
        m_device, reinterpret_cast<void (**)(void)>(const_cast<DeviceListener*>(&deviceListener)),
        this);
    wl_proxy_marshal_flags(m_device, ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr, version, 0,
                           m_source);
    // The compositor sets the clipboard as it reads the request: once it has answered
    // what follows, the contents are the clipboard, unless already replaced.
    return wl_display_roundtrip(display) >= 0 && !m_over;
}

// One thread waits on the compositor and all readers together. Once m_over is set the display is
// no longer read, and the loop lasts only until the queued transfers are done.
void ClipboardSource::serve() {
    if (!m_client || !m_client->usable())
        return;
    wl_display* display = m_client->display();
    std::vector<pollfd> fds;
    while (!m_over || !m_transfers.empty()) {
        bool reading = false;
        if (!m_over) {
            // libwayland refuses to prepare a read while events are queued, so they are dispatched
            // first. A successful prepare must be paired with one read or one cancel, which
            // `reading` keeps track of.
            while (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0)
                    m_over = true;
            }
            reading = true;
            if (wl_display_flush(display) < 0 && errno != EAGAIN)
                m_over = true;
        }
        fds.clear();
        // The display keeps slot 0 even when it is not read: poll skips a descriptor of -1.
        // Transfer i is therefore at i + 1.
        fds.push_back({reading ? wl_display_get_fd(display) : -1, POLLIN, 0});
        for (const Transfer& t : m_transfers)
            fds.push_back({t.fd, POLLOUT, 0});
        // No timeout: the process sleeps until the compositor or a reader needs it.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (reading)
                wl_display_cancel_read(display);
            if (errno == EINTR)
                continue;
            return;
        }
        if (reading) {
            if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
                // Dispatching runs send() and cancelled(), so m_transfers may grow here and m_over
                // may change.
                if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
                    m_over = true;
            } else {
                wl_display_cancel_read(display);
            }
        }
        // The transfers polled are the first ones; those added meanwhile wait a turn.
        for (std::size_t i = fds.size() - 1; i >= 1; --i) {
            // With two transfers polled, fds has three entries and i runs 2, 1, writing transfers
            // 1 and 0. A third added by send() has no entry yet.
            if (fds[i].revents)
                writeSome(i - 1);
        }
        // Finished transfers are removed only after the loop, as removing one inside it would
        // shift the indexes that match fds.
        std::erase_if(m_transfers, [](const Transfer& t) { return t.fd < 0; });
    }
}

// Writes until the pipe is full or the bytes run out, and `written` carries the position to the
// next turn. Of 100000 bytes with 65536 accepted, the next call starts at 65536. Empty contents
// skip the loop and close at once, which the reader sees as an empty result.
void ClipboardSource::writeSome(std::size_t index) {
    Transfer& t = m_transfers[index];
    const std::string& bytes = *t.bytes;
    while (t.written < bytes.size()) {
        const ssize_t n = ::write(t.fd, bytes.data() + t.written, bytes.size() - t.written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0)
            break; // the reader has gone
        t.written += std::size_t(n);
    }
    ::close(t.fd);
    // Marks the transfer for removal in serve().
    t.fd = -1;
}

// Queues the answer and writes nothing itself. A type that was not offered, or a request after the
// end, gets its descriptor closed so that the reader does not wait forever.
void ClipboardSource::send(void* data, wl_proxy*, const char* mimeType, int32_t fd) {
    auto* self = static_cast<ClipboardSource*>(data);
    const auto type =
        std::find_if(self->m_types.begin(), self->m_types.end(),
                     [mimeType](const ClipboardType& t) { return t.mimeType == mimeType; });
    if (type == self->m_types.end() || self->m_over) {
        ::close(fd);
        return;
    }
    auto made = std::find_if(self->m_made.begin(), self->m_made.end(),
                             [&](const auto& m) { return m.first == type->mimeType; });
    if (made == self->m_made.end()) {
        // Made once per type and shared: later readers get the same bytes, and a transfer keeps
        // them alive by its own pointer.
        self->m_made.emplace_back(type->mimeType,
                                  std::make_shared<const std::string>(type->bytes()));
        made = self->m_made.end() - 1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Non-blocking, so that one slow reader cannot hold up the others or the compositor's events.
    self->m_transfers.push_back({fd, made->second});
}

// Another source has replaced this one. Transfers already queued are still finished by serve().
void ClipboardSource::cancelled(void* data, wl_proxy*) {
    static_cast<ClipboardSource*>(data)->m_over = true;
}

// Offers of what others copy: nothing to read there.
void ClipboardSource::dataOffer(void*, wl_proxy*, wl_proxy* offer) {
    // The compositor announces each new selection with an offer object; without this they would
    // pile up for as long as the program serves.
    destroyProxy(offer, ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
}

// The device is no longer valid, so serving ends as it does on cancelled().
void ClipboardSource::finished(void* data, wl_proxy*) {
    static_cast<ClipboardSource*>(data)->m_over = true;
}

} // namespace platform::wayland
