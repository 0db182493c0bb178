#pragma once
// Our own view of a Wayland connection (internal to the Wayland back end): the globals we
// use (wl_shm, the screen copy's manager) and the outputs with their layout (wl_output
// and zxdg_output_v1: only the latter knows where an output sits).
//
// Everything is bound on a wl_display connection of our own, never on the toolkit's: the
// compositor names a client's wl_output objects in events for that client's surfaces
// (wl_surface.enter), and the toolkit cannot tell an output of ours from one of its own.
// Once ours were gone, it would be handed a null output. The toolkit's connection only
// carries a sync of ours where the order of its requests matters (toolkitRoundtrip).
#include "platform/core/Exceptions.h"
#include "platform/wayland/Output.h"

#include <wayland-client.h>

#include <poll.h>

#include <cerrno>

#include <chrono>
#include <cstdint>
#include <vector>

struct zwlr_screencopy_manager_v1;
struct zxdg_output_manager_v1;

namespace platform::wayland {

class Connection {
public:
    // Throws platform::Exception when there is no compositor to connect to.
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool hasScreencopy() const { return m_screencopy && m_shm; }
    const std::vector<Output>& outputs() const { return m_outputs; }
    wl_display* display() const { return m_display; }
    wl_shm* shm() const { return m_shm; }
    zwlr_screencopy_manager_v1* screencopy() const { return m_screencopy; }
    uint32_t screencopyVersion() const { return m_screencopyVersion; }

    // Every request sent so far on our connection has been handled by the compositor
    // once this returns, and every event sent before the answer has been dispatched.
    void roundtrip();

    // Every request the toolkit has sent so far on its own connection has been handled
    // by the compositor once this returns (nothing to wait for when the toolkit does not
    // speak Wayland). Only a sync travels on the toolkit's connection, on a queue of ours.
    void toolkitRoundtrip();

    // Dispatches our queue until `condition` holds. Throws platform::Exception when the
    // compositor stays silent for `timeoutMs` or the connection fails.
    template <class Condition> void dispatchUntil(Condition condition, int timeoutMs = 10000) {
        dispatchUntil(m_display, m_queue, condition, timeoutMs);
    }

    // The same on any connection's queue (the toolkit's, for objects of ours on it).
    template <class Condition>
    static void dispatchUntil(wl_display* display, wl_event_queue* queue, Condition condition,
                              int timeoutMs) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (wl_display_dispatch_queue_pending(display, queue) < 0)
                break;
            if (condition())
                return;
            if (wl_display_prepare_read_queue(display, queue) != 0)
                continue;
            wl_display_flush(display);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd fd = {wl_display_get_fd(display), POLLIN, 0};
            const int ready = left.count() > 0 ? poll(&fd, 1, int(left.count())) : 0;
            if (ready > 0) {
                if (wl_display_read_events(display) < 0)
                    break;
            } else {
                wl_display_cancel_read(display);
                if (ready == 0)
                    throw Exception(QStringLiteral("The Wayland compositor does not answer"));
            }
        }
        // A compositor that went away is a lost display, as the toolkit reports it.
        const int error = wl_display_get_error(display);
        if (error == EPIPE || error == ECONNRESET)
            throw Exception(QStringLiteral("Lost the connection to the display"));
        throw Exception(QStringLiteral("The connection to the Wayland compositor failed"));
    }

private:
    // A sync on `wrapper` (a display wrapper whose queue is `queue`), waited for.
    static void roundtrip(wl_display* display, wl_event_queue* queue, wl_display* wrapper);

    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version);
    static void globalRemove(void* data, wl_registry*, uint32_t name);
    Output* outputOf(wl_output* proxy);
    static void outputGeometry(void* data, wl_output* proxy, int32_t x, int32_t y, int32_t, int32_t,
                               int32_t, const char*, const char*, int32_t transform);
    static void outputMode(void* data, wl_output* proxy, uint32_t flags, int32_t width,
                           int32_t height, int32_t);
    static void outputDone(void*, wl_output*) {}
    static void outputScale(void* data, wl_output* proxy, int32_t factor);
    static void destroyOutput(Output& o);
    // The output's place and size on the layout, where the compositor tells them.
    void describeOutput(Output& o);
    Output* outputOf(zxdg_output_v1* proxy);
    static void xdgOutputPosition(void* data, zxdg_output_v1* proxy, int32_t x, int32_t y);
    static void xdgOutputSize(void* data, zxdg_output_v1* proxy, int32_t width, int32_t height);
    void release();

    // Ours: every object of the back end lives here.
    wl_display* m_display = nullptr;
    wl_event_queue* m_queue = nullptr;
    wl_display* m_wrapper = nullptr;
    wl_registry* m_registry = nullptr;
    wl_shm* m_shm = nullptr;
    zwlr_screencopy_manager_v1* m_screencopy = nullptr;
    uint32_t m_screencopyVersion = 0;
    zxdg_output_manager_v1* m_xdgOutputs = nullptr;
    std::vector<Output> m_outputs;
    // The toolkit's, when it runs on Wayland: a queue and a wrapper for our syncs only.
    wl_display* m_toolkitDisplay = nullptr;
    wl_event_queue* m_toolkitQueue = nullptr;
    wl_display* m_toolkitWrapper = nullptr;
};

} // namespace platform::wayland
