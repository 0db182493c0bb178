// Screen pixels, the active window and hiding the program's windows on Wayland. The
// pixels come from the compositor's screen copy into shared memory, on the toolkit's own
// Wayland connection (through an event queue of our own), or from the desktop portal.
// Rectangles are in device pixels: an output at layout position p with scale s starts
// at p * s.
#include "platform/wayland/WaylandScreen.h"

#include "platform/core/Exceptions.h"
#include "platform/wayland/Portal.h"
#include "platform/wayland/SwayIpc.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtGui/qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace platform::wayland {

namespace {

// ---------------------------------------------------------------------------------------
// The connection

// Formats the screen copy may offer, as wl_shm codes (DRM fourcc for all but the first two).
constexpr uint32_t kArgb8888 = WL_SHM_FORMAT_ARGB8888;
constexpr uint32_t kXrgb8888 = WL_SHM_FORMAT_XRGB8888;
constexpr uint32_t kAbgr8888 = WL_SHM_FORMAT_ABGR8888;
constexpr uint32_t kXbgr8888 = WL_SHM_FORMAT_XBGR8888;

struct Output {
    wl_output* proxy = nullptr;
    uint32_t name = 0;
    QPoint position; // layout position (logical pixels)
    QSize modeSize;  // current mode, device pixels, before the output's transform
    int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
    int32_t scale = 1;

    QSize deviceSize() const {
        const bool turned = transform % 2 == 1; // 90 and 270 degrees, flipped or not
        return turned ? modeSize.transposed() : modeSize;
    }
    QRect deviceRect() const { return QRect(position * scale, deviceSize()); }
};

// A memfd-backed wl_shm buffer, kept from one grab to the next of the same layout: a
// fresh one costs a page fault per page.
class ShmBuffer {
public:
    ShmBuffer(wl_shm* shm, uint32_t format, int width, int height, int stride)
        : m_format(format), m_width(width), m_height(height), m_stride(stride),
          m_size(size_t(stride) * size_t(height)) {
        m_fd = memfd_create("quorbel-screencopy", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (m_fd < 0 || ftruncate(m_fd, off_t(m_size)) != 0)
            throw Exception(QStringLiteral("Cannot make a buffer for the screen: %1")
                                .arg(QString::fromLocal8Bit(std::strerror(errno))));
        void* address = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (address == MAP_FAILED)
            throw EOutOfResources();
        m_data = static_cast<uint8_t*>(address);
        m_pool = wl_shm_create_pool(shm, m_fd, int32_t(m_size));
        m_buffer = wl_shm_pool_create_buffer(m_pool, 0, width, height, stride, format);
    }
    ~ShmBuffer() {
        if (m_buffer)
            wl_buffer_destroy(m_buffer);
        if (m_pool)
            wl_shm_pool_destroy(m_pool);
        if (m_data)
            munmap(m_data, m_size);
        if (m_fd >= 0)
            close(m_fd);
    }
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    bool fits(uint32_t format, int width, int height, int stride) const {
        return format == m_format && width == m_width && height == m_height && stride == m_stride;
    }
    wl_buffer* buffer() const { return m_buffer; }
    const uint8_t* data() const { return m_data; }

private:
    uint32_t m_format;
    int m_width, m_height, m_stride;
    size_t m_size;
    int m_fd = -1;
    uint8_t* m_data = nullptr;
    wl_shm_pool* m_pool = nullptr;
    wl_buffer* m_buffer = nullptr;
};

// Our own view of a Wayland connection: the globals we use, bound on an event queue of
// our own so that waiting on them never dispatches the toolkit's events.
class Connection {
public:
    Connection() {
        if (auto* native = QGuiApplication::platformNativeInterface();
            native && QGuiApplication::platformName() == QLatin1String("wayland"))
            m_display = static_cast<wl_display*>(
                native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")));
        if (!m_display) {
            // Not the toolkit's display (another platform, or none given): a connection of
            // our own to the same compositor.
            m_ownDisplay = wl_display_connect(nullptr);
            m_display = m_ownDisplay;
        }
        if (!m_display)
            throw Exception(QStringLiteral("Cannot connect to the Wayland compositor"));
        m_queue = wl_display_create_queue(m_display);
        m_wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(m_display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(m_wrapper), m_queue);
        m_registry = wl_display_get_registry(m_wrapper);
        static const wl_registry_listener listener = {&Connection::global,
                                                      &Connection::globalRemove};
        wl_registry_add_listener(m_registry, &listener, this);
        roundtrip(); // the globals
        roundtrip(); // the outputs' geometry, mode and scale
    }

    ~Connection() {
        m_buffer.reset();
        for (Output& o : m_outputs)
            destroyOutput(o);
        if (m_screencopy)
            zwlr_screencopy_manager_v1_destroy(m_screencopy);
        if (m_shm)
            wl_shm_destroy(m_shm);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_wrapper)
            wl_proxy_wrapper_destroy(m_wrapper);
        if (m_display)
            wl_display_flush(m_display);
        if (m_queue)
            wl_event_queue_destroy(m_queue);
        if (m_ownDisplay)
            wl_display_disconnect(m_ownDisplay);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool hasScreencopy() const { return m_screencopy && m_shm; }
    const std::vector<Output>& outputs() const { return m_outputs; }

    // Every request sent so far (the toolkit's too: one connection, in order) has been
    // handled by the compositor once this returns.
    void roundtrip() {
        bool done = false;
        wl_callback* callback = wl_display_sync(m_wrapper);
        static const wl_callback_listener listener = {
            [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
        wl_callback_add_listener(callback, &listener, &done);
        dispatchUntil([&done] { return done; });
        wl_callback_destroy(callback);
    }

    // Copies the output's part of `area` (device pixels of the desktop) into `into`,
    // which shows `area`; nothing of `into` changes unless the copy worked.
    void captureOutput(const Output& output, QImage& into, const QRect& area);

private:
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

    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version) {
        auto* self = static_cast<Connection*>(data);
        if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->m_shm) {
            self->m_shm =
                static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 &&
                   !self->m_screencopy) {
            self->m_screencopyVersion = std::min(version, 3u);
            self->m_screencopy = static_cast<zwlr_screencopy_manager_v1*>(wl_registry_bind(
                registry, name, &zwlr_screencopy_manager_v1_interface, self->m_screencopyVersion));
        } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
            Output output;
            output.name = name;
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
        }
    }

    static void globalRemove(void* data, wl_registry*, uint32_t name) {
        auto* self = static_cast<Connection*>(data);
        auto& outputs = self->m_outputs;
        for (auto it = outputs.begin(); it != outputs.end(); ++it) {
            if (it->name == name) {
                destroyOutput(*it);
                outputs.erase(it);
                return;
            }
        }
    }

    Output* outputOf(wl_output* proxy) {
        for (Output& o : m_outputs)
            if (o.proxy == proxy)
                return &o;
        return nullptr;
    }

    static void outputGeometry(void* data, wl_output* proxy, int32_t x, int32_t y, int32_t, int32_t,
                               int32_t, const char*, const char*, int32_t transform) {
        if (Output* o = static_cast<Connection*>(data)->outputOf(proxy)) {
            o->position = QPoint(x, y);
            o->transform = transform;
        }
    }
    static void outputMode(void* data, wl_output* proxy, uint32_t flags, int32_t width,
                           int32_t height, int32_t) {
        if (!(flags & WL_OUTPUT_MODE_CURRENT))
            return;
        if (Output* o = static_cast<Connection*>(data)->outputOf(proxy))
            o->modeSize = QSize(width, height);
    }
    static void outputDone(void*, wl_output*) {}
    static void outputScale(void* data, wl_output* proxy, int32_t factor) {
        if (Output* o = static_cast<Connection*>(data)->outputOf(proxy))
            o->scale = std::max(1, factor);
    }

    static void destroyOutput(Output& o) {
        if (!o.proxy)
            return;
        if (wl_output_get_version(o.proxy) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(o.proxy);
        else
            wl_output_destroy(o.proxy);
        o.proxy = nullptr;
    }

    wl_display* m_display = nullptr;
    wl_display* m_ownDisplay = nullptr;
    wl_event_queue* m_queue = nullptr;
    wl_display* m_wrapper = nullptr;
    wl_registry* m_registry = nullptr;
    wl_shm* m_shm = nullptr;
    zwlr_screencopy_manager_v1* m_screencopy = nullptr;
    uint32_t m_screencopyVersion = 0;
    std::vector<Output> m_outputs;
    std::unique_ptr<ShmBuffer> m_buffer;
};

// ---------------------------------------------------------------------------------------
// The screen copy

struct Frame {
    struct Shm {
        uint32_t format = 0;
        int width = 0, height = 0, stride = 0;
    };
    std::optional<Shm> shm;
    bool bufferDone = false;
    bool yInvert = false;
    bool ready = false;
    bool failed = false;
};

const zwlr_screencopy_frame_v1_listener kFrameListener = {
    /*buffer*/
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
       uint32_t stride) {
        static_cast<Frame*>(data)->shm = Frame::Shm{format, int(width), int(height), int(stride)};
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

// One row of the shared buffer into the picture: B, G, R in the low three bytes (as the
// screen copy's xrgb/argb formats have them), the top byte opaque.
void copyRow(const uint32_t* __restrict source, uint32_t* __restrict destination, int width,
             bool swapRedBlue) {
    if (!swapRedBlue) {
        for (int x = 0; x < width; ++x)
            destination[x] = source[x] | 0xff000000u;
        return;
    }
    for (int x = 0; x < width; ++x) {
        const uint32_t p = source[x];
        destination[x] =
            0xff000000u | (p & 0x0000ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
    }
}

void Connection::captureOutput(const Output& output, QImage& into, const QRect& area) {
    Frame frame;
    zwlr_screencopy_frame_v1* proxy =
        zwlr_screencopy_manager_v1_capture_output(m_screencopy, /*overlay_cursor=*/0, output.proxy);
    struct FrameGuard {
        zwlr_screencopy_frame_v1* p;
        ~FrameGuard() { zwlr_screencopy_frame_v1_destroy(p); }
    } guard{proxy};
    zwlr_screencopy_frame_v1_add_listener(proxy, &kFrameListener, &frame);
    // Version 3 lists every buffer type and then says it is done; before, the one shm
    // buffer event is all there is.
    const bool listsBuffers = m_screencopyVersion >= 3;
    dispatchUntil(
        [&] { return frame.failed || (listsBuffers ? frame.bufferDone : frame.shm.has_value()); });
    if (frame.failed || !frame.shm)
        throw Exception(QStringLiteral("The Wayland compositor refused to copy the screen"));

    const Frame::Shm shm = *frame.shm;
    const bool swapRedBlue = shm.format == kAbgr8888 || shm.format == kXbgr8888;
    if ((shm.format != kArgb8888 && shm.format != kXrgb8888 && !swapRedBlue) || shm.width <= 0 ||
        shm.height <= 0 || shm.stride < shm.width * 4)
        throw Exception(QStringLiteral("Unsupported screen format (0x%1): only 8-bit RGB in "
                                       "32-bit pixels is supported")
                            .arg(shm.format, 8, 16, QLatin1Char('0')));
    if (!m_buffer || !m_buffer->fits(shm.format, shm.width, shm.height, shm.stride)) {
        m_buffer.reset();
        m_buffer =
            std::make_unique<ShmBuffer>(m_shm, shm.format, shm.width, shm.height, shm.stride);
    }
    zwlr_screencopy_frame_v1_copy(proxy, m_buffer->buffer());
    dispatchUntil([&] { return frame.ready || frame.failed; });
    if (!frame.ready)
        throw Exception(QStringLiteral("The Wayland compositor failed to copy the screen"));

    // The single copy, from the shared buffer straight into the picture.
    const QRect shown(output.deviceRect().topLeft(), QSize(shm.width, shm.height));
    const QRect common = area.intersected(shown);
    for (int y = common.top(); y <= common.bottom(); ++y) {
        const int row = y - shown.y();
        const int sourceRow = frame.yInvert ? shm.height - 1 - row : row;
        const auto* source = reinterpret_cast<const uint32_t*>(
            m_buffer->data() + size_t(sourceRow) * size_t(shm.stride));
        auto* destination = reinterpret_cast<uint32_t*>(into.scanLine(y - area.y()));
        copyRow(source + (common.x() - shown.x()), destination + (common.x() - area.x()),
                common.width(), swapRedBlue);
    }
}

// ---------------------------------------------------------------------------------------
// The back end

// Copies `picture` (showing the desktop's `shown` rectangle) into `into` (showing `area`).
void place(QImage& into, const QRect& area, const QImage& picture, const QRect& shown) {
    const QRect common = area.intersected(shown);
    for (int y = common.top(); y <= common.bottom(); ++y)
        std::memcpy(into.scanLine(y - area.y()) + (common.x() - area.x()) * 4,
                    picture.constScanLine(y - shown.y()) + (common.x() - shown.x()) * 4,
                    size_t(common.width()) * 4);
}

void requirePicture(const QImage& into, const QRect& area) {
    if (into.format() != QImage::Format_RGB32 || into.size() != area.size())
        throw Exception(QStringLiteral("grab: the picture must be RGB32 of the area's size"));
}

// The program's own process: its windows are never the active window.
qint64 ownPid() {
    return qint64(getpid());
}

class WaylandScreen final : public Screen {
public:
    explicit WaylandScreen(GrabPath path) : m_connection(std::make_unique<Connection>()) {
        const bool screencopy = m_connection->hasScreencopy();
        if (path == GrabPath::Automatic)
            path = screencopy ? GrabPath::Screencopy : GrabPath::Portal;
        if (path == GrabPath::Screencopy && !screencopy)
            throw Exception(QStringLiteral("This Wayland compositor offers no screen copy "
                                           "(zwlr_screencopy_manager_v1)"));
        if (path == GrabPath::Portal && !portalScreenshotAvailable())
            throw Exception(QStringLiteral(
                "This Wayland desktop lets no program read the screen: it has neither the "
                "compositor's screen copy nor the desktop portal's Screenshot"));
        m_path = path;
    }

    QString name() const override { return QStringLiteral("wayland"); }

    QRect desktopRect() override {
        QRect all;
        for (const Output& o : m_connection->outputs())
            all |= o.deviceRect();
        // From the origin, like the desktop window's rectangle.
        return all.isEmpty() ? QRect() : QRect(0, 0, all.right() + 1, all.bottom() + 1);
    }

    QRect primaryScreenRect() override {
        const auto& outputs = m_connection->outputs();
        if (outputs.empty())
            return {};
        if (const QScreen* primary = QGuiApplication::primaryScreen()) {
            // The toolkit's screens carry the layout position of their output.
            for (const Output& o : outputs)
                if (o.position == primary->geometry().topLeft())
                    return o.deviceRect();
        }
        return outputs.front().deviceRect();
    }

    std::optional<QRect> activeWindowRect() override {
        m_chosen = QImage();
        if (const std::optional<SwayIpc::Focus> focus = SwayIpc::focusedWindow()) {
            if (!focus->isWindow || focus->pid == ownPid())
                return std::nullopt; // the desktop itself, or a window of ours
            return QRect(focus->rect.topLeft() * scaleAt(focus->rect.center()),
                         focus->rect.size() * scaleAt(focus->rect.center()));
        }
        // No compositor here tells which window is in front: the portal lets the user
        // pick it. Its picture is what the following grab hands out.
        if (!portalScreenshotAvailable())
            throw Exception(noActiveWindow());
        try {
            m_chosen = portalScreenshot(/*interactive=*/true);
        } catch (const EAbort&) {
            throw;
        } catch (const Exception&) {
            throw Exception(noActiveWindow());
        }
        m_chosenArea = QRect(QPoint(0, 0), m_chosen.size());
        return m_chosenArea;
    }

    void grab(QImage& into, const QRect& area) override {
        if (area.isEmpty())
            return;
        requirePicture(into, area);
        if (!m_chosen.isNull()) {
            const QImage chosen = std::exchange(m_chosen, QImage());
            if (area == m_chosenArea) {
                place(into, area, chosen, m_chosenArea);
                return;
            }
        }
        if (m_path == GrabPath::Portal) {
            const QImage desktop = portalScreenshot(/*interactive=*/false);
            const QRect shown(QPoint(0, 0), desktop.size());
            if (!shown.contains(area))
                into.fill(Qt::black);
            place(into, area, desktop, shown);
            return;
        }
        // Every output under the area, each copied whole (the compositor renders whole
        // outputs anyway); what no output covers is black.
        std::vector<const Output*> under;
        QRegion covered;
        for (const Output& o : m_connection->outputs()) {
            if (o.deviceRect().intersects(area)) {
                under.push_back(&o);
                covered += o.deviceRect().intersected(area);
            }
        }
        if (under.size() == 1 && covered == QRegion(area)) {
            m_connection->captureOutput(*under.front(), into, area);
            return;
        }
        // Several pieces: put together aside, so that a failure leaves `into` as it was.
        QImage result(area.size(), QImage::Format_RGB32);
        if (result.isNull())
            throw EOutOfResources();
        result.fill(Qt::black);
        for (const Output* o : under)
            m_connection->captureOutput(*o, result, area);
        into = std::move(result);
    }

    void hideWindows(const std::vector<QWidget*>& windows) override {
        for (QWidget* w : windows)
            w->hide();
        // The toolkit destroyed the surfaces' roles on its connection; once the compositor
        // has answered a request sent after them, it has taken the windows off, and every
        // frame it renders from then on is without them.
        m_connection->roundtrip();
    }

    bool clipboardAccepted() override {
        // The toolkit gets no answer to its request; a refusal shows only as the source
        // being cancelled later. What it knows is all there is.
        return true;
    }

private:
    int scaleAt(const QPoint& logical) const {
        for (const Output& o : m_connection->outputs())
            if (QRect(o.position, o.deviceSize() / o.scale).contains(logical))
                return o.scale;
        return 1;
    }

    static QString noActiveWindow() {
        return QStringLiteral("This desktop does not let programs find the active window");
    }

    std::unique_ptr<Connection> m_connection;
    GrabPath m_path = GrabPath::Screencopy;
    QImage m_chosen; // the portal's picture of the window the user chose
    QRect m_chosenArea;
};

// An X11 screen whose pixels come from the portal.
class XwaylandScreen final : public Screen {
public:
    explicit XwaylandScreen(std::unique_ptr<Screen> x11) : m_x11(std::move(x11)) {}
    QString name() const override { return m_x11->name(); }
    QRect desktopRect() override { return m_x11->desktopRect(); }
    QRect primaryScreenRect() override { return m_x11->primaryScreenRect(); }
    std::optional<QRect> activeWindowRect() override { return m_x11->activeWindowRect(); }
    void grab(QImage& into, const QRect& area) override {
        if (area.isEmpty())
            return;
        requirePicture(into, area);
        const QImage desktop = portalScreenshot(/*interactive=*/false);
        const QRect shown(QPoint(0, 0), desktop.size());
        if (!shown.contains(area))
            into.fill(Qt::black);
        place(into, area, desktop, shown);
    }
    QMargins windowFrame(const QWidget& window) override { return m_x11->windowFrame(window); }
    void hideWindows(const std::vector<QWidget*>& windows) override { m_x11->hideWindows(windows); }
    void clipboardAboutToBeSet() override { m_x11->clipboardAboutToBeSet(); }
    bool clipboardAccepted() override { return m_x11->clipboardAccepted(); }

private:
    std::unique_ptr<Screen> m_x11;
};

} // namespace

GrabPath grabPathFromEnvironment() {
    const QString wanted = qEnvironmentVariable("QUORBEL_WAYLAND_GRAB");
    if (wanted.isEmpty())
        return GrabPath::Automatic;
    if (wanted == QLatin1String("screencopy"))
        return GrabPath::Screencopy;
    if (wanted == QLatin1String("portal"))
        return GrabPath::Portal;
    throw Exception(
        QStringLiteral("Unknown Wayland grab \"%1\" (QUORBEL_WAYLAND_GRAB: screencopy or portal)")
            .arg(wanted));
}

std::unique_ptr<Screen> makeScreen(GrabPath path) {
    return std::make_unique<WaylandScreen>(path);
}

std::unique_ptr<Screen> makeXwaylandScreen(std::unique_ptr<Screen> x11) {
    if (!portalScreenshotAvailable())
        throw Exception(QStringLiteral(
            "Quorbel runs as an X11 program on a Wayland desktop (Xwayland), where it cannot "
            "see the screen, and the desktop portal's Screenshot is not available: start it "
            "as a Wayland program (QT_QPA_PLATFORM=wayland)"));
    return std::make_unique<XwaylandScreen>(std::move(x11));
}

} // namespace platform::wayland
