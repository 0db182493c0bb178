// The frozen picture's layers beneath the overlay's windows on fractional outputs.
//
// The layers must live on the toolkit's connection (a subsurface and its parent share a
// client), but the toolkit must never see their events: every object here is made from
// a registry on a display wrapper whose queue is ours, so its events wait on that queue
// and only this file dispatches them. No wl_output is bound here (Connection.h says why).
#include "platform/wayland/FrozenLayers.h"

#include "platform/core/Exceptions.h"
#include "platform/wayland/Connection.h"
#include "platform/wayland/common/ShmBuffer.h"

#include "viewporter-client-protocol.h"

#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

namespace platform::wayland {

namespace {

template <class T, void (*Destroy)(T*)> struct ProxyDeleter {
    void operator()(T* proxy) const { Destroy(proxy); }
};
template <class T, void (*Destroy)(T*)> using Proxy = std::unique_ptr<T, ProxyDeleter<T, Destroy>>;

void destroyWrapper(wl_display* wrapper) {
    wl_proxy_wrapper_destroy(wrapper);
}

// The globals the layers need, bound on the toolkit's connection.
class ToolkitGlobals {
public:
    // Null where the toolkit does not speak Wayland or the compositor lacks any of them.
    static std::unique_ptr<ToolkitGlobals> open() {
        auto* native = QGuiApplication::platformNativeInterface();
        if (!native || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            return nullptr;
        auto* display = static_cast<wl_display*>(
            native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")));
        if (!display)
            return nullptr;
        std::unique_ptr<ToolkitGlobals> globals(new ToolkitGlobals(display));
        if (!globals->compositor || !globals->subcompositor || !globals->viewporter ||
            !globals->shm)
            return nullptr;
        return globals;
    }

    // Its proxies go before their queue (the members' order).
    ~ToolkitGlobals() { wl_display_flush(display); }
    ToolkitGlobals(const ToolkitGlobals&) = delete;
    ToolkitGlobals& operator=(const ToolkitGlobals&) = delete;

    wl_display* display;
    Proxy<wl_event_queue, wl_event_queue_destroy> queue;
    Proxy<wl_display, destroyWrapper> wrapper;
    Proxy<wl_registry, wl_registry_destroy> registry;
    Proxy<wl_compositor, wl_compositor_destroy> compositor;
    Proxy<wl_subcompositor, wl_subcompositor_destroy> subcompositor;
    Proxy<wp_viewporter, wp_viewporter_destroy> viewporter;
    Proxy<wl_shm, wl_shm_destroy> shm;

private:
    explicit ToolkitGlobals(wl_display* d) : display(d), queue(wl_display_create_queue(d)) {
        wrapper.reset(static_cast<wl_display*>(wl_proxy_create_wrapper(display)));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper.get()), queue.get());
        registry.reset(wl_display_get_registry(wrapper.get()));
        static const wl_registry_listener listener = {&ToolkitGlobals::global,
                                                      [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry.get(), &listener, this);
        bool done = false;
        Proxy<wl_callback, wl_callback_destroy> sync(wl_display_sync(wrapper.get()));
        static const wl_callback_listener syncListener = {
            [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
        wl_callback_add_listener(sync.get(), &syncListener, &done);
        Connection::dispatchUntil(
            display, queue.get(), [&done] { return done; }, 10000);
    }

    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version) {
        auto* self = static_cast<ToolkitGlobals*>(data);
        auto bind = [&](const wl_interface& i, uint32_t v) {
            return wl_registry_bind(registry, name, &i, std::min(version, v));
        };
        if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !self->compositor)
            self->compositor.reset(static_cast<wl_compositor*>(bind(wl_compositor_interface, 4)));
        else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0 &&
                 !self->subcompositor)
            self->subcompositor.reset(
                static_cast<wl_subcompositor*>(bind(wl_subcompositor_interface, 1)));
        else if (std::strcmp(interface, wp_viewporter_interface.name) == 0 && !self->viewporter)
            self->viewporter.reset(static_cast<wp_viewporter*>(bind(wp_viewporter_interface, 1)));
        else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->shm)
            self->shm.reset(static_cast<wl_shm*>(bind(wl_shm_interface, 1)));
    }
};

// One window's layer: a subsurface below the window's surface showing `part` of the
// picture. Its surface takes no input: the pointer stays the window's.
class Layer {
public:
    Layer(ToolkitGlobals& globals, QWindow& window, wl_surface* parent, const QImage& content,
          const QRect& part, const QSize& logicalSize)
        : m_globals(globals), m_window(&window), m_part(part),
          m_buffer(ShmBuffer::make(globals.shm.get(), WL_SHM_FORMAT_XRGB8888, part.width(),
                                   part.height(), part.width() * 4)) {
        if (!m_buffer)
            throw Exception(QStringLiteral("Cannot make a buffer for the frozen picture: %1")
                                .arg(QString::fromLocal8Bit(std::strerror(errno))));
        m_surface.reset(wl_compositor_create_surface(globals.compositor.get()));
        m_subsurface.reset(
            wl_subcompositor_get_subsurface(globals.subcompositor.get(), m_surface.get(), parent));
        m_viewport.reset(wp_viewporter_get_viewport(globals.viewporter.get(), m_surface.get()));
        wl_subsurface_set_position(m_subsurface.get(), 0, 0);
        wl_subsurface_place_below(m_subsurface.get(), parent);
        // Its pixels show as soon as it commits them, not with the window's next frame.
        wl_subsurface_set_desync(m_subsurface.get());
        Proxy<wl_region, wl_region_destroy> none(
            wl_compositor_create_region(globals.compositor.get()));
        wl_surface_set_input_region(m_surface.get(), none.get());
        Proxy<wl_region, wl_region_destroy> all(
            wl_compositor_create_region(globals.compositor.get()));
        wl_region_add(all.get(), 0, 0, logicalSize.width(), logicalSize.height());
        wl_surface_set_opaque_region(m_surface.get(), all.get());
        wl_surface_set_buffer_scale(m_surface.get(), 1);
        wp_viewport_set_destination(m_viewport.get(), logicalSize.width(), logicalSize.height());
        copy(content, QRect(QPoint(0, 0), part.size()));
        wl_surface_attach(m_surface.get(), m_buffer->buffer(), 0, 0);
        wl_surface_damage_buffer(m_surface.get(), 0, 0, part.width(), part.height());
        wl_surface_commit(m_surface.get());
        wl_display_flush(globals.display);
    }

    ~Layer() {
        m_viewport.reset();
        m_subsurface.reset();
        m_surface.reset();
        wl_display_flush(m_globals.display);
    }
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    const QWindow* window() const { return m_window; }

    // Shows `rects` (picture pixels) of `content` again.
    void update(const QImage& content, const std::vector<QRect>& rects) {
        bool any = false;
        for (const QRect& r : rects) {
            const QRect local = (r & m_part).translated(-m_part.topLeft());
            if (local.isEmpty())
                continue;
            copy(content, local);
            wl_surface_damage_buffer(m_surface.get(), local.x(), local.y(), local.width(),
                                     local.height());
            any = true;
        }
        if (!any)
            return;
        // The compositor's answers (the buffer's release) are of no use here: dropped
        // rather than kept on the queue.
        wl_display_dispatch_queue_pending(m_globals.display, m_globals.queue.get());
        wl_surface_attach(m_surface.get(), m_buffer->buffer(), 0, 0);
        wl_surface_commit(m_surface.get());
        wl_display_flush(m_globals.display);
    }

private:
    // `local` (the layer's pixels) from the picture's content into the buffer.
    void copy(const QImage& content, const QRect& local) {
        const QRect source = local.translated(m_part.topLeft()) & content.rect();
        uint8_t* data = m_buffer->data();
        const int stride = m_part.width() * 4;
        for (int y = source.top(); y <= source.bottom(); ++y)
            std::memcpy(data + std::size_t(y - m_part.top()) * std::size_t(stride) +
                            std::size_t(source.left() - m_part.left()) * 4,
                        content.constScanLine(y) + std::size_t(source.left()) * 4,
                        std::size_t(source.width()) * 4);
    }

    ToolkitGlobals& m_globals;
    QWindow* m_window;
    QRect m_part;
    std::unique_ptr<ShmBuffer> m_buffer;
    Proxy<wl_surface, wl_surface_destroy> m_surface;
    Proxy<wl_subsurface, wl_subsurface_destroy> m_subsurface;
    Proxy<wp_viewport, wp_viewport_destroy> m_viewport;
};

// Points as a few rectangles that cover them, for damage: an outline's dashes of one
// colour (thousands of pixels, a gap after every few) as its four sides. The rectangles
// may cover pixels between the points; those are shown again as they are.
std::vector<QRect> runsOf(std::vector<QPoint> points) {
    constexpr int gap = 8; // a dash and the gap after it
    std::sort(points.begin(), points.end(), [](QPoint a, QPoint b) {
        return a.y() < b.y() || (a.y() == b.y() && a.x() < b.x());
    });
    std::vector<QRect> rows;
    for (const QPoint& p : points) {
        if (!rows.empty() && rows.back().top() == p.y() && rows.back().right() + gap >= p.x())
            rows.back().setRight(std::max(rows.back().right(), p.x()));
        else
            rows.emplace_back(p, QSize(1, 1));
    }
    // Rows of the same span a little way below one another make one rectangle.
    std::sort(rows.begin(), rows.end(), [](const QRect& a, const QRect& b) {
        return std::make_tuple(a.left(), a.right(), a.top()) <
               std::make_tuple(b.left(), b.right(), b.top());
    });
    std::vector<QRect> runs;
    for (const QRect& r : rows) {
        if (!runs.empty() && runs.back().left() == r.left() && runs.back().right() == r.right() &&
            runs.back().bottom() + gap >= r.top())
            runs.back().setBottom(r.bottom());
        else
            runs.push_back(r);
    }
    return runs;
}

class LayeredFrozenScreen final : public FrozenScreen {
public:
    explicit LayeredFrozenScreen(QImage picture) : m_picture(frozenPicture(std::move(picture))) {}

    ~LayeredFrozenScreen() override { removeLayers(); }

    QSize size() const override { return m_picture->size(); }
    bool showIn(QWindow& window) override { return m_picture->showIn(window); }
    const QImage* content() const override { return m_picture->content(); }
    QImage readBack(const QRect& rect) override { return m_picture->readBack(rect); }

    void drawPixels(const std::vector<QPoint>& points, QRgb colour) override {
        m_picture->drawPixels(points, colour);
        if (!m_layers.empty())
            update(runsOf(points));
    }

    void clearBand(const QRegion& area) override {
        m_picture->clearBand(area);
        if (!m_layers.empty())
            update(std::vector<QRect>(area.begin(), area.end()));
    }

    bool showBeneath(QWindow& window, const QRect& part, const QSize& logicalSize) override {
        auto* native = QGuiApplication::platformNativeInterface();
        if (!native || part.isEmpty() || logicalSize.isEmpty() || !content())
            return false;
        auto* parent =
            static_cast<wl_surface*>(native->nativeResourceForWindow("surface", &window));
        if (!parent)
            return false;
        removeLayer(window);
        // A layer that cannot be had leaves the window painting the picture as the
        // toolkit scales it: all there, if not unscaled.
        try {
            if (!m_globals && !(m_globals = ToolkitGlobals::open()))
                return false;
            m_layers.push_back(
                std::make_unique<Layer>(*m_globals, window, parent, *content(), part, logicalSize));
        } catch (const Exception&) {
            return false;
        }
        return true;
    }

    void removeLayers() override { m_layers.clear(); }

private:
    void removeLayer(const QWindow& window) {
        m_layers.erase(std::remove_if(m_layers.begin(), m_layers.end(),
                                      [&](const auto& l) { return l->window() == &window; }),
                       m_layers.end());
    }

    void update(const std::vector<QRect>& rects) {
        for (const auto& layer : m_layers)
            layer->update(*content(), rects);
    }

    std::unique_ptr<FrozenScreen> m_picture;
    std::unique_ptr<ToolkitGlobals> m_globals;
    std::vector<std::unique_ptr<Layer>> m_layers; // before the globals they were made from
};

} // namespace

std::unique_ptr<FrozenScreen> frozenWithLayers(QImage picture) {
    return std::make_unique<LayeredFrozenScreen>(std::move(picture));
}

} // namespace platform::wayland
