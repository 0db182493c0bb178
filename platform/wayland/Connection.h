#pragma once
// Our own view of a Wayland connection (internal to the Wayland back end): the globals we
// use (wl_shm, the screen copy's manager) and the outputs with their layout (wl_output
// and zxdg_output_v1: only the latter knows where an output sits), bound on an
// event queue of our own so that waiting on them never dispatches the toolkit's events.
// It is the toolkit's own connection where the toolkit runs on Wayland.
#include "platform/core/Exceptions.h"
#include "platform/wayland/Output.h"

#include <wayland-client.h>

#include <poll.h>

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
    wl_shm* shm() const { return m_shm; }
    zwlr_screencopy_manager_v1* screencopy() const { return m_screencopy; }
    uint32_t screencopyVersion() const { return m_screencopyVersion; }

    // Every request sent so far (the toolkit's too: one connection, in order) has been
    // handled by the compositor once this returns.
    void roundtrip();

    // Dispatches our queue until `condition` holds. Throws platform::Exception when the
    // compositor stays silent for `timeoutMs` or the connection fails.
    template <class Condition> void dispatchUntil(Condition condition, int timeoutMs = 10000) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (wl_display_dispatch_queue_pending(m_display, m_queue) < 0)
                break;
            if (condition())
                return;
            if (wl_display_prepare_read_queue(m_display, m_queue) != 0)
                continue;
            wl_display_flush(m_display);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd fd = {wl_display_get_fd(m_display), POLLIN, 0};
            const int ready = left.count() > 0 ? poll(&fd, 1, int(left.count())) : 0;
            if (ready > 0) {
                if (wl_display_read_events(m_display) < 0)
                    break;
            } else {
                wl_display_cancel_read(m_display);
                if (ready == 0)
                    throw Exception(QStringLiteral("The Wayland compositor does not answer"));
            }
        }
        throw Exception(QStringLiteral("The connection to the Wayland compositor failed"));
    }

private:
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

    wl_display* m_display = nullptr;
    wl_display* m_ownDisplay = nullptr;
    wl_event_queue* m_queue = nullptr;
    wl_display* m_wrapper = nullptr;
    wl_registry* m_registry = nullptr;
    wl_shm* m_shm = nullptr;
    zwlr_screencopy_manager_v1* m_screencopy = nullptr;
    uint32_t m_screencopyVersion = 0;
    zxdg_output_manager_v1* m_xdgOutputs = nullptr;
    std::vector<Output> m_outputs;
};

} // namespace platform::wayland
