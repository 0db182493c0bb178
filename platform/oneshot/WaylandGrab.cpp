// The one-shot's Wayland connection, its outputs and their grab: checked to be a compositor
// with everything needed first, so that anything else is left to the window program
// before anything has happened. The desktop picture is put together as the window
// program's back end puts it (platform/wayland/Output.cpp): every output at its place at
// the largest scale among them, an output of a smaller scale with each pixel repeated.
#include "platform/oneshot/WaylandGrab.h"

#include "platform/oneshot/Detach.h"
#include "platform/oneshot/Png.h"
#include "platform/wayland/common/DataControlSource.h"
#include "platform/wayland/common/FrameCopy.h"
#include "platform/wayland/common/OutputScale.h"
#include "platform/wayland/common/ShmBuffer.h"
#include "platform/wayland/common/SwayFocus.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace oneshot {

using platform::wayland::Box;
using platform::wayland::FrameFormat;
using platform::wayland::ShmBuffer;

namespace {

struct Output {
    wl_output* proxy = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    uint32_t name = 0;
    int x = 0, y = 0;                        // layout position (logical pixels)
    int logicalWidth = 0, logicalHeight = 0; // its size on the layout, where told
    int modeWidth = 0, modeHeight = 0;       // current mode, before the transform
    int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
    int32_t scale = 1;

    ~Output() {
        if (xdgOutput)
            zxdg_output_v1_destroy(xdgOutput);
        if (proxy && wl_output_get_version(proxy) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(proxy);
        else if (proxy)
            wl_output_destroy(proxy);
    }

    int deviceWidth() const {
        return platform::wayland::turnsQuarter(transform) ? modeHeight : modeWidth;
    }
    int deviceHeight() const {
        return platform::wayland::turnsQuarter(transform) ? modeWidth : modeHeight;
    }
    // Its size on the layout; without zxdg_output_v1, from wl_output's integer scale
    // (rounded, as the toolkit divides a size).
    int layoutWidth() const {
        return hasLogicalSize() ? logicalWidth : int(double(deviceWidth()) / scale + 0.5);
    }
    int layoutHeight() const {
        return hasLogicalSize() ? logicalHeight : int(double(deviceHeight()) / scale + 0.5);
    }
    bool hasLogicalSize() const { return logicalWidth > 0 && logicalHeight > 0; }
    double factorX() const { return platform::wayland::scaleFactor(deviceWidth(), layoutWidth()); }
    double factorY() const {
        return platform::wayland::scaleFactor(deviceHeight(), layoutHeight());
    }
};

// Equal but for the last bits of a double, as the toolkit compares sizes.
bool fuzzyEqual(double a, double b) {
    return std::abs(a - b) * 1000000000000. <= std::min(std::abs(a), std::abs(b));
}

int scaled(int length, double factor) {
    return int(std::lround(length * factor));
}

// The desktop picture of the outputs: each output's place on it.
struct Layout {
    explicit Layout(const std::vector<std::unique_ptr<Output>>& outputs) : outputs(outputs) {
        if (outputs.empty())
            return;
        originX = outputs.front()->x, originY = outputs.front()->y;
        for (const auto& o : outputs) {
            originX = std::min(originX, o->x), originY = std::min(originY, o->y);
            scaleX = std::max(scaleX, o->factorX()), scaleY = std::max(scaleY, o->factorY());
        }
        int right = 0, bottom = 0;
        for (const auto& o : outputs) {
            const Box p = placed(*o);
            if (!p.empty())
                right = std::max(right, p.x + p.width), bottom = std::max(bottom, p.y + p.height);
        }
        width = right, height = bottom;
    }

    Box placed(const Output& o) const {
        const int x = o.x - originX, y = o.y - originY;
        const Box at{scaled(x, scaleX), scaled(y, scaleY), 0, 0};
        // At the picture's own scale the output shows pixel for pixel.
        if (fuzzyEqual(o.factorX(), scaleX) && fuzzyEqual(o.factorY(), scaleY))
            return {at.x, at.y, o.deviceWidth(), o.deviceHeight()};
        return {at.x, at.y, scaled(x + o.layoutWidth(), scaleX) - at.x,
                scaled(y + o.layoutHeight(), scaleY) - at.y};
    }

    // Where the compositor shows `rect` (layout pixels) on the picture: as it renders it
    // on the output under the rectangle's centre, else on the first it touches. As the
    // window program's back end maps it (platform/wayland/Output.cpp), here only for
    // rectangles and outputs with pixels, in a range where nothing overflows.
    std::optional<Box> toDevice(const Box& rect) const {
        constexpr int kFar = 1 << 24;
        const auto far = [](long long v) { return v < -kFar || v > kFar; };
        if (rect.empty() || far(rect.x) || far(rect.y) || far(rect.width) || far(rect.height))
            return std::nullopt;
        for (const auto& o : outputs)
            if (o->layoutWidth() <= 0 || o->layoutHeight() <= 0 || o->deviceWidth() <= 0 ||
                o->deviceHeight() <= 0)
                return std::nullopt;
        // The centre halfway between the first and the last pixel, rounded toward zero.
        const long long centreX = (2LL * rect.x + rect.width - 1) / 2;
        const long long centreY = (2LL * rect.y + rect.height - 1) / 2;
        const Output* on = nullptr;
        for (const auto& o : outputs)
            if (!on && centreX >= o->x && centreX < o->x + o->layoutWidth() && centreY >= o->y &&
                centreY < o->y + o->layoutHeight())
                on = o.get();
        for (const auto& o : outputs)
            if (!on && rect.x < o->x + o->layoutWidth() && o->x < rect.x + rect.width &&
                rect.y < o->y + o->layoutHeight() && o->y < rect.y + rect.height)
                on = o.get();
        if (!on)
            return std::nullopt;
        // The output's own device pixels, as the compositor scales boxes: each edge rounded.
        const int localX = rect.x - on->x, localY = rect.y - on->y;
        const double fx = on->factorX(), fy = on->factorY();
        const int left = scaled(localX, fx), top = scaled(localY, fy);
        const int right = scaled(localX + rect.width, fx);
        const int bottom = scaled(localY + rect.height, fy);
        // Onto the picture, scaled up where the picture's scale is larger.
        const Box p = placed(*on);
        const auto x = [&](int v) { return p.x + int(v * (long long)p.width / on->deviceWidth()); };
        const auto y = [&](int v) {
            return p.y + int(v * (long long)p.height / on->deviceHeight());
        };
        return Box{x(left), y(top), x(right) - x(left), y(bottom) - y(top)};
    }

    const std::vector<std::unique_ptr<Output>>& outputs;
    int originX = 0, originY = 0;
    double scaleX = 1.0, scaleY = 1.0;
    int width = 0, height = 0;
};

struct Frame {
    zwlr_screencopy_frame_v1* proxy = nullptr;
    std::optional<FrameFormat> format;
    bool bufferDone = false;
    bool yInvert = false;
    bool ready = false;
    bool failed = false;
    std::unique_ptr<ShmBuffer> buffer;

    ~Frame() {
        buffer.reset();
        if (proxy)
            zwlr_screencopy_frame_v1_destroy(proxy);
    }
};

const zwlr_screencopy_frame_v1_listener FrameListener = {
    /*buffer*/
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
       uint32_t stride) {
        static_cast<Frame*>(data)->format =
            FrameFormat{format, int(width), int(height), int(stride), false};
    },
    /*flags*/
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
        static_cast<Frame*>(data)->yInvert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
    },
    /*ready*/
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
        static_cast<Frame*>(data)->ready = true;
    },
    /*failed*/
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->failed = true; },
    /*damage*/ [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {},
    /*linux_dmabuf*/ [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {},
    /*buffer_done*/
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->bufferDone = true; },
};

} // namespace

struct WaylandDisplay::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    zwlr_screencopy_manager_v1* screencopy = nullptr;
    uint32_t screencopyVersion = 0;
    zxdg_output_manager_v1* xdgOutputs = nullptr;
    bool dataControl = false, seat = false;
    std::vector<std::unique_ptr<Output>> outputs;
    bool lost = false;

    ~State() {
        outputs.clear();
        if (xdgOutputs)
            zxdg_output_manager_v1_destroy(xdgOutputs);
        if (screencopy)
            zwlr_screencopy_manager_v1_destroy(screencopy);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // Dispatches until `done` holds; false when the compositor stays silent for long or the
    // connection fails (`lost` says whether it went away).
    template <class Done> bool dispatchUntil(Done done, int timeoutMs = 10000) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (wl_display_dispatch_pending(display) < 0)
                break;
            if (done())
                return true;
            if (wl_display_prepare_read(display) != 0)
                continue;
            wl_display_flush(display);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd fd = {wl_display_get_fd(display), POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&fd, 1, int(left.count())) : 0;
            if (ready > 0) {
                if (wl_display_read_events(display) < 0)
                    break;
            } else {
                wl_display_cancel_read(display);
                if (ready == 0)
                    return false;
            }
        }
        noteLoss();
        return false;
    }

    bool roundtrip() {
        bool done = false;
        wl_callback* callback = wl_display_sync(display);
        static const wl_callback_listener listener = {
            [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
        wl_callback_add_listener(callback, &listener, &done);
        const bool answered = dispatchUntil([&done] { return done; });
        wl_callback_destroy(callback);
        return answered;
    }

    void noteLoss() {
        const int error = wl_display_get_error(display);
        lost = lost || error == EPIPE || error == ECONNRESET;
    }

    void describe(Output& o) {
        if (!xdgOutputs || o.xdgOutput)
            return;
        o.xdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgOutputs, o.proxy);
        // Version 3 sends no done of its own: wl_output's done ends the description.
        static const zxdg_output_v1_listener listener = {
            /*logical_position*/
            [](void* data, zxdg_output_v1*, int32_t x, int32_t y) {
                static_cast<Output*>(data)->x = x;
                static_cast<Output*>(data)->y = y;
            },
            /*logical_size*/
            [](void* data, zxdg_output_v1*, int32_t width, int32_t height) {
                static_cast<Output*>(data)->logicalWidth = width;
                static_cast<Output*>(data)->logicalHeight = height;
            },
            /*done*/ [](void*, zxdg_output_v1*) {},
            /*name*/ [](void*, zxdg_output_v1*, const char*) {},
            /*description*/ [](void*, zxdg_output_v1*, const char*) {}};
        zxdg_output_v1_add_listener(o.xdgOutput, &listener, &o);
    }

    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version) {
        auto* self = static_cast<State*>(data);
        if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->shm) {
            self->shm =
                static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 &&
                   !self->screencopy) {
            self->screencopyVersion = std::min(version, 3u);
            self->screencopy = static_cast<zwlr_screencopy_manager_v1*>(wl_registry_bind(
                registry, name, &zwlr_screencopy_manager_v1_interface, self->screencopyVersion));
        } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 &&
                   !self->xdgOutputs) {
            self->xdgOutputs = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
                registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
        } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
            auto o = std::make_unique<Output>();
            o->name = name;
            o->proxy = static_cast<wl_output*>(
                wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
            static const wl_output_listener listener = {
                /*geometry*/
                [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                   const char*, const char*, int32_t transform) {
                    auto* o = static_cast<Output*>(data);
                    // Compositors that describe the layout put every output at 0,0 here.
                    if (!o->xdgOutput)
                        o->x = x, o->y = y;
                    o->transform = transform;
                },
                /*mode*/
                [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
                    if (!(flags & WL_OUTPUT_MODE_CURRENT))
                        return;
                    static_cast<Output*>(data)->modeWidth = width;
                    static_cast<Output*>(data)->modeHeight = height;
                },
                /*done*/ [](void*, wl_output*) {},
                /*scale*/
                [](void* data, wl_output*, int32_t factor) {
                    static_cast<Output*>(data)->scale = std::max(1, factor);
                },
                /*name (v4)*/ nullptr,
                /*description (v4)*/ nullptr};
            wl_output_add_listener(o->proxy, &listener, o.get());
            self->describe(*o);
            self->outputs.push_back(std::move(o));
        } else if (std::strcmp(interface, "ext_data_control_manager_v1") == 0 ||
                   std::strcmp(interface, "zwlr_data_control_manager_v1") == 0) {
            self->dataControl = true;
        } else if (std::strcmp(interface, wl_seat_interface.name) == 0) {
            self->seat = true;
        }
    }

    static void globalRemove(void* data, wl_registry*, uint32_t name) {
        std::erase_if(static_cast<State*>(data)->outputs,
                      [name](const auto& o) { return o->name == name; });
    }
};

DesktopPicture::DesktopPicture() = default;
DesktopPicture::~DesktopPicture() = default;

WaylandDisplay::WaylandDisplay(std::unique_ptr<State> state) : m_state(std::move(state)) {}

WaylandDisplay::~WaylandDisplay() = default;

std::unique_ptr<WaylandDisplay> WaylandDisplay::open(bool& lost) {
    lost = false;
    auto state = std::make_unique<State>();
    State& s = *state;
    s.display = wl_display_connect(nullptr);
    if (!s.display)
        return nullptr;
    s.registry = wl_display_get_registry(s.display);
    static const wl_registry_listener listener = {&State::global, &State::globalRemove};
    wl_registry_add_listener(s.registry, &listener, &s);
    const bool described = [&s] {
        if (!s.roundtrip())
            return false; // the globals
        // Outputs announced before the layout's manager get their description now.
        for (const auto& o : s.outputs)
            s.describe(*o);
        return s.roundtrip(); // the outputs' geometry, mode, scale, place and logical size
    }();
    lost = s.lost;
    if (!described)
        return nullptr;
    if (!s.shm || !s.screencopy || !s.dataControl || !s.seat || s.outputs.empty())
        return nullptr;
    return std::unique_ptr<WaylandDisplay>(new WaylandDisplay(std::move(state)));
}

bool WaylandDisplay::waitUntil(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    State& s = *m_state;
    for (;;) {
        while (wl_display_prepare_read(s.display) != 0) {
            if (wl_display_dispatch_pending(s.display) < 0) {
                s.noteLoss();
                return false;
            }
        }
        wl_display_flush(s.display);
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) {
            wl_display_cancel_read(s.display);
            return true;
        }
        pollfd watch{wl_display_get_fd(s.display), POLLIN, 0};
        if (::poll(&watch, 1, int(std::min<long long>(left + 1, 60000))) > 0) {
            // The compositor's news (an output changed, or gone) is kept for the grab.
            if (wl_display_read_events(s.display) < 0 ||
                wl_display_dispatch_pending(s.display) < 0) {
                s.noteLoss();
                return false;
            }
        } else {
            wl_display_cancel_read(s.display);
        }
    }
}

bool WaylandDisplay::connectionLost() const {
    return m_state->lost;
}

namespace {

// `area` of the desktop picture that `layout` makes.
std::unique_ptr<DesktopPicture> grab(WaylandDisplay::State& s, const Layout& layout,
                                     const Box& area) {
    if (area.empty())
        return nullptr;
    // Every output under the area copied whole, all asked for at once.
    std::vector<std::unique_ptr<Frame>> frames;
    std::vector<const Output*> shown;
    for (const auto& o : s.outputs) {
        if (intersection(layout.placed(*o), area).empty())
            continue;
        auto frame = std::make_unique<Frame>();
        frame->proxy = zwlr_screencopy_manager_v1_capture_output(s.screencopy, 0, o->proxy);
        zwlr_screencopy_frame_v1_add_listener(frame->proxy, &FrameListener, frame.get());
        frames.push_back(std::move(frame));
        shown.push_back(o.get());
    }
    // Version 3 lists every buffer type and then says it is done; before, the one shm
    // buffer event is all there is.
    const bool listsBuffers = s.screencopyVersion >= 3;
    const auto described = [&] {
        return std::all_of(frames.begin(), frames.end(), [&](const auto& f) {
            return f->failed || (listsBuffers ? f->bufferDone : f->format.has_value());
        });
    };
    if (!s.dispatchUntil(described))
        return nullptr;
    for (const auto& f : frames) {
        if (f->failed || !f->format || !platform::wayland::readableFrame(*f->format))
            return nullptr;
        const FrameFormat& format = *f->format;
        f->buffer =
            ShmBuffer::make(s.shm, format.format, format.width, format.height, format.stride);
        if (!f->buffer)
            return nullptr;
        zwlr_screencopy_frame_v1_copy(f->proxy, f->buffer->buffer());
    }
    const auto copied = [&] {
        return std::all_of(frames.begin(), frames.end(),
                           [](const auto& f) { return f->ready || f->failed; });
    };
    if (!s.dispatchUntil(copied))
        return nullptr;

    for (const auto& f : frames)
        if (!f->ready)
            return nullptr;
    auto picture = std::make_unique<DesktopPicture>();
    picture->width = area.width;
    picture->height = area.height;
    // One output, upright, blue-green-red-unused, top row first, all of the picture: its
    // copy is the picture (the encoders pass over the unused byte and the rows' ends).
    if (frames.size() == 1) {
        Frame& f = *frames.front();
        const Box placed = layout.placed(*shown.front());
        const uint32_t format = f.format->format;
        if (!f.yInvert && shown.front()->transform == WL_OUTPUT_TRANSFORM_NORMAL &&
            (format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888) &&
            placed.x == area.x && placed.y == area.y && placed.width == area.width &&
            placed.height == area.height && f.format->width == area.width &&
            f.format->height == area.height) {
            picture->bytesPerLine = std::size_t(f.format->stride);
            picture->pixels = f.buffer->data();
            picture->copy = std::move(f.buffer);
            return picture;
        }
    }
    picture->bytesPerLine = std::size_t(area.width) * 4;
    // Black (zero) where no output shows.
    picture->storage.resize(picture->bytesPerLine * std::size_t(area.height));
    picture->pixels = picture->storage.data();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = *frames[i];
        FrameFormat format = *f.format;
        format.yInvert = f.yInvert; // the flags came before ready
        platform::wayland::copyFrame(f.buffer->data(), format, shown[i]->transform,
                                     layout.placed(*shown[i]), picture->storage.data(),
                                     picture->bytesPerLine, area);
    }
    return picture;
}

} // namespace

std::unique_ptr<DesktopPicture> WaylandDisplay::grabScreen() {
    const Layout layout(m_state->outputs);
    return grab(*m_state, layout, Box{0, 0, layout.width, layout.height});
}

std::optional<WaylandDisplay::Area> WaylandDisplay::onPicture(const Area& rect) const {
    const std::optional<Box> shown =
        Layout(m_state->outputs).toDevice(Box{rect.x, rect.y, rect.width, rect.height});
    if (!shown)
        return std::nullopt;
    return Area{shown->x, shown->y, shown->width, shown->height};
}

std::unique_ptr<DesktopPicture> WaylandDisplay::grabArea(const Area& area) {
    const Layout layout(m_state->outputs);
    const Box wanted{area.x, area.y, area.width, area.height};
    const Box desktop{0, 0, layout.width, layout.height};
    const Box within = intersection(wanted, desktop);
    if (wanted.empty() || within.x != wanted.x || within.y != wanted.y ||
        within.width != wanted.width || within.height != wanted.height)
        return nullptr;
    return grab(*m_state, layout, wanted);
}

bool WaylandDisplay::tellsActiveWindow() {
    return platform::wayland::sway::named();
}

std::unique_ptr<DesktopPicture> WaylandDisplay::grabActiveWindow() {
    const std::optional<platform::wayland::sway::Focus> focus =
        platform::wayland::sway::focusedNode();
    if (!focus)
        return nullptr;
    // This process has no window: a focused window is always another program's.
    if (!focus->isWindow)
        return grabScreen();
    const std::optional<Area> shown = onPicture({focus->x, focus->y, focus->width, focus->height});
    return shown ? grabArea(*shown) : nullptr;
}

bool WaylandDisplay::keepOnClipboard(std::unique_ptr<DesktopPicture> picture, std::string jpeg,
                                     const std::function<void()>& asKeeper) {
    std::shared_ptr<const DesktopPicture> shared(std::move(picture));
    std::vector<platform::wayland::ClipboardType> types;
    types.push_back({"image/png", [shared] {
                         return encodePng(shared->pixels, shared->width, shared->height,
                                          shared->bytesPerLine);
                     }});
    types.push_back({"image/jpeg", [jpeg = std::move(jpeg)] { return jpeg; }});
    auto source = std::make_unique<platform::wayland::ClipboardSource>(std::move(types));
    if (!source->take())
        return false;
    // From here on the source's connection is the keeper's: this process sends nothing
    // more on it and ends without closing it properly (which would take the clipboard
    // back from the keeper).
    auto* keeperSource = source.release();
    // No grandchild: the program ends at once, and the keeper, its parent gone, is
    // reaped by the system.
    // Named before the fork, so the keeper is born with its name: the program may end
    // (and whoever waited for it look for the keeper) before the child first runs.
    asKeeper();
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        becomeDetached(keeperSource->descriptor());
        keeperSource->serve();
        ::_exit(0);
    }
    // Without a keeper (no fork) the clipboard goes with the program; the file is written.
    return true;
}

} // namespace oneshot
