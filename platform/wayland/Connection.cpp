// The back end's Wayland connection: a display of our own to the toolkit's compositor,
// the registry's globals and the outputs' place, size, mode, transform and scale as the
// compositor announces them.
#include "platform/wayland/Connection.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <QGuiApplication>
#include <QtGui/qpa/qplatformnativeinterface.h>

#include <algorithm>
#include <cstring>

namespace platform::wayland {

namespace {

// The toolkit's wl_display where it runs on Wayland, else null.
wl_display* toolkitDisplay() {
    auto* native = QGuiApplication::platformNativeInterface();
    if (!native || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    // Borrowed from the toolkit: release() destroys the queue and wrapper made on it but never
    // disconnects it.
    return static_cast<wl_display*>(
        native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")));
}

} // namespace

Connection::Connection() {
    // The same compositor as the toolkit's: both follow WAYLAND_DISPLAY.
    m_display = wl_display_connect(nullptr);
    // Thrown outside the try block below, as nothing has been acquired yet.
    if (!m_display)
        throw Exception(QStringLiteral("Cannot connect to the Wayland compositor"));
    m_queue = wl_display_create_queue(m_display);
    // Objects created through the wrapper start out on its queue, so their events go to m_queue
    // from the start. Setting the queue on an object after creating it would leave a gap in which
    // events could land on the default queue.
    m_wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(m_display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(m_wrapper), m_queue);
    if ((m_toolkitDisplay = toolkitDisplay())) {
        // A private queue on the toolkit's connection lets toolkitRoundtrip() wait for its own
        // callback without running the toolkit's handlers, which sit on other queues.
        m_toolkitQueue = wl_display_create_queue(m_toolkitDisplay);
        m_toolkitWrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(m_toolkitDisplay));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(m_toolkitWrapper), m_toolkitQueue);
    }
    m_registry = wl_display_get_registry(m_wrapper);
    // Static because libwayland keeps the pointer to the listener, not a copy. It is added before
    // the first dispatch, so no announced global is missed.
    static const wl_registry_listener listener = {&Connection::global, &Connection::globalRemove};
    wl_registry_add_listener(m_registry, &listener, this);
    try {
        // Two round trips are needed. The first delivers the globals, and global() binds them
        // while it runs; those binds go out after its sync request, so the outputs' own events are
        // only certain to have arrived by the end of the second.
        roundtrip(); // the globals
        // Outputs announced before the layout's manager get their description now.
        for (Output& o : m_outputs)
            describeOutput(o);
        roundtrip(); // the outputs' geometry, mode, scale, place and logical size
    } catch (...) {
        release(); // no destructor runs for a constructor that throws
        throw;
    }
}

Connection::~Connection() {
    release();
}

// Serves the destructor and a failed constructor, so any member may still be null. The order
// matters: objects go before the queue they are attached to, and our queue before the display that
// carries it.
void Connection::release() {
    for (Output& o : m_outputs)
        destroyOutput(o);
    if (m_xdgOutputs)
        zxdg_output_manager_v1_destroy(m_xdgOutputs);
    if (m_screencopy)
        zwlr_screencopy_manager_v1_destroy(m_screencopy);
    if (m_shm)
        wl_shm_destroy(m_shm);
    if (m_registry)
        wl_registry_destroy(m_registry);
    // A wrapper is no real protocol object and has its own destroy function; wl_proxy_destroy must
    // not be used on it.
    if (m_wrapper)
        wl_proxy_wrapper_destroy(m_wrapper);
    if (m_queue)
        wl_event_queue_destroy(m_queue);
    if (m_display)
        wl_display_disconnect(m_display);
    if (m_toolkitWrapper)
        wl_proxy_wrapper_destroy(m_toolkitWrapper);
    if (m_toolkitQueue)
        wl_event_queue_destroy(m_toolkitQueue);
    m_outputs.clear();
    m_screencopy = nullptr;
    m_shm = nullptr;
    m_registry = nullptr;
    m_wrapper = nullptr;
    m_queue = nullptr;
    m_display = nullptr;
    m_toolkitWrapper = nullptr;
    m_toolkitQueue = nullptr;
}

void Connection::roundtrip() {
    roundtrip(m_display, m_queue, m_wrapper);
}

// The compositor handles one connection's requests in order, so when this returns it has dealt
// with what the toolkit had sent before. Does nothing when the toolkit is not on Wayland.
void Connection::toolkitRoundtrip() {
    if (m_toolkitDisplay)
        roundtrip(m_toolkitDisplay, m_toolkitQueue, m_toolkitWrapper);
}

// Sends a sync request and dispatches `queue` until its answer sets `done`. `wrapper` must be
// assigned to that same queue, or the answer would arrive on one that is not dispatched here.
void Connection::roundtrip(wl_display* display, wl_event_queue* queue, wl_display* wrapper) {
    bool done = false;
    wl_callback* callback = wl_display_sync(wrapper);
    // Destroys the callback even when dispatching throws. The guard is declared after `done` and
    // so goes first: no late answer can write to a variable that has left the stack.
    struct CallbackGuard {
        wl_callback* p;
        ~CallbackGuard() { wl_callback_destroy(p); }
    } guard{callback};
    static const wl_callback_listener listener = {
        [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(callback, &listener, &done);
    dispatchUntil(
        display, queue, [&done] { return done; }, 10000);
}

// Runs for each global announced, at the start or later while m_queue is dispatched. The managers
// and wl_shm are bound once and a second announcement is ignored; every wl_output gets an entry.
// An interface the compositor lacks leaves its member null.
void Connection::global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                        uint32_t version) {
    auto* self = static_cast<Connection*>(data);
    if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->m_shm) {
        self->m_shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 &&
               !self->m_screencopy) {
        // Binding above the announced version is a protocol error, and above 3 could bring events
        // this code does not know. An announced 1 gives 1, an announced 5 gives 3. The version is
        // kept beside the proxy.
        self->m_screencopyVersion = std::min(version, 3u);
        self->m_screencopy = static_cast<zwlr_screencopy_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_screencopy_manager_v1_interface, self->m_screencopyVersion));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 &&
               !self->m_xdgOutputs) {
        self->m_xdgOutputs = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        Output output;
        output.name = name;
        // Capped at version 2, which has the scale and done events but not the name and
        // description events of version 4, whose listener entries are null and must not be called.
        output.proxy = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
        self->m_outputs.push_back(output);
        // The vector may move its elements: the listener finds the output by proxy.
        static const wl_output_listener listener = {
            &Connection::outputGeometry, &Connection::outputMode,
            &Connection::outputDone,     &Connection::outputScale,
            /*name (v4)*/ nullptr,
            /*description (v4)*/ nullptr};
        wl_output_add_listener(output.proxy, &listener, self);
        // Passes the element in the vector, not the local copy, so that the xdgOutput set there is
        // kept. Without the layout manager this does nothing yet, and the constructor's loop makes
        // up for it.
        self->describeOutput(self->m_outputs.back());
    }
}

// May be called more than once for an output: one that already has its xdgOutput is left alone.
void Connection::describeOutput(Output& o) {
    if (!m_xdgOutputs || o.xdgOutput || !o.proxy)
        return;
    o.xdgOutput = zxdg_output_manager_v1_get_xdg_output(m_xdgOutputs, o.proxy);
    // Version 3 sends no done of its own: wl_output's done ends the description.
    static const zxdg_output_v1_listener listener = {
        &Connection::xdgOutputPosition, &Connection::xdgOutputSize,
        /*done*/ [](void*, zxdg_output_v1*) {},
        /*name (v2)*/ [](void*, zxdg_output_v1*, const char*) {},
        /*description (v2)*/ [](void*, zxdg_output_v1*, const char*) {}};
    zxdg_output_v1_add_listener(o.xdgOutput, &listener, this);
}

// Listeners look the output up by proxy at each event, since a pointer into m_outputs goes stale
// when the vector grows or an entry is erased. Null when no entry matches, and the event is then
// dropped.
Output* Connection::outputOf(zxdg_output_v1* proxy) {
    for (Output& o : m_outputs)
        if (o.xdgOutput == proxy)
            return &o;
    return nullptr;
}

void Connection::xdgOutputPosition(void* data, zxdg_output_v1* proxy, int32_t x, int32_t y) {
    if (Output* o = static_cast<Connection*>(data)->outputOf(proxy))
        o->position = QPoint(x, y);
}

// The size in the compositor's logical coordinates, with scale and rotation applied: a 3840x2160
// mode at scale 2 is reported as 1920x1080.
void Connection::xdgOutputSize(void* data, zxdg_output_v1* proxy, int32_t width, int32_t height) {
    if (Output* o = static_cast<Connection*>(data)->outputOf(proxy))
        o->logicalSize = QSize(width, height);
}

// `name` is the registry's number for the global, the one stored when it was bound. Only outputs
// are looked up; the removal of any other global changes nothing here.
void Connection::globalRemove(void* data, wl_registry*, uint32_t name) {
    auto* self = static_cast<Connection*>(data);
    auto& outputs = self->m_outputs;
    for (auto it = outputs.begin(); it != outputs.end(); ++it) {
        if (it->name == name) {
            destroyOutput(*it);
            // Erasing invalidates the iterator, so the loop must end here; the number belongs to
            // one output only.
            outputs.erase(it);
            return;
        }
    }
}

Output* Connection::outputOf(wl_output* proxy) {
    for (Output& o : m_outputs)
        if (o.proxy == proxy)
            return &o;
    return nullptr;
}

// Later events overwrite earlier ones, so a rotation or move while running is picked up the next
// time m_queue is dispatched.
void Connection::outputGeometry(void* data, wl_output* proxy, int32_t x, int32_t y, int32_t,
                                int32_t, int32_t, const char*, const char*, int32_t transform) {
    if (Output* o = static_cast<Connection*>(data)->outputOf(proxy)) {
        // Compositors that describe the layout put every output at 0,0 here.
        if (!o->xdgOutput)
            o->position = QPoint(x, y);
        o->transform = transform;
    }
}

void Connection::outputMode(void* data, wl_output* proxy, uint32_t flags, int32_t width,
                            int32_t height, int32_t) {
    // A compositor may list modes that are not in use; only the current one counts. Its size is
    // the panel's own, before `transform`: a monitor turned by 90 degrees still reports 3840x2160
    // here.
    if (!(flags & WL_OUTPUT_MODE_CURRENT))
        return;
    if (Output* o = static_cast<Connection*>(data)->outputOf(proxy))
        o->modeSize = QSize(width, height);
}

void Connection::outputScale(void* data, wl_output* proxy, int32_t factor) {
    if (Output* o = static_cast<Connection*>(data)->outputOf(proxy))
        o->scale = std::max(1, factor);
}

// The xdg output goes first because it was made from the wl_output. Both pointers are cleared, so
// a second call on the same entry does nothing.
void Connection::destroyOutput(Output& o) {
    if (o.xdgOutput) {
        zxdg_output_v1_destroy(o.xdgOutput);
        o.xdgOutput = nullptr;
    }
    if (!o.proxy)
        return;
    // Release tells the compositor that the output is no longer used, a request older versions do
    // not know and would treat as an error. For those only the client's side is destroyed.
    if (wl_output_get_version(o.proxy) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(o.proxy);
    else
        wl_output_destroy(o.proxy);
    o.proxy = nullptr;
}

} // namespace platform::wayland
