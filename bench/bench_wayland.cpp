// Speed of a whole-screen grab plus JPEG encode on Wayland, on a headless desktop of its
// own (one output, HEADLESS-1):
//
//   tests/support/with-wayland.sh --screen 3840x2160 -- build/bench/bench_wayland
//
// Measured in one run, in turn, round after round, on the same output:
//   - screencopy: the program's Wayland screen (the compositor's screen copy) grabbing
//     the whole desktop, then the bare libjpeg encode;
//   - raw: the least any screen-copy client does: a frame copied by the compositor into
//     a reused shared-memory buffer, one memcpy of it into a picture, the same encode;
//   - portal: the program's screen through the desktop portal, then the encode;
//   - grim: `grim -t jpeg -q 90 -` (its own grab and encode), as a process; where grim
//     was built without JPEG (Debian's), `grim -t ppm - | cjpeg -quality 90` instead,
//     and grim's own PNG.
// The output first shows a photo-like background of its size (what an encoder meets on a
// real desktop). Medians and fastest rounds, and each as a ratio to raw.
#include "bench/BareJpeg.h"
#include "bench/Timing.h"
#include "platform/wayland/WaylandScreen.h"
#include "tests/support/TestPictures.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A bare screen-copy client on a connection of its own: one output, one reused buffer.
class RawScreencopy {
public:
    RawScreencopy() {
        m_display = wl_display_connect(nullptr);
        if (!m_display)
            return;
        wl_registry* registry = wl_display_get_registry(m_display);
        static const wl_registry_listener listener = {
            [](void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t) {
                auto* self = static_cast<RawScreencopy*>(data);
                if (!std::strcmp(interface, wl_shm_interface.name))
                    self->m_shm =
                        static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
                else if (!std::strcmp(interface, wl_output_interface.name) && !self->m_output)
                    self->m_output =
                        static_cast<wl_output*>(wl_registry_bind(r, name, &wl_output_interface, 1));
                else if (!std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name))
                    self->m_manager = static_cast<zwlr_screencopy_manager_v1*>(
                        wl_registry_bind(r, name, &zwlr_screencopy_manager_v1_interface, 3));
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip(m_display);
    }
    bool ok() const { return m_display && m_shm && m_output && m_manager; }

    // One frame into the shared buffer, then one memcpy into `into`.
    void grab(QImage& into) {
        struct State {
            uint32_t format = 0, width = 0, height = 0, stride = 0;
            bool done = false, ready = false, failed = false;
        } state;
        static const zwlr_screencopy_frame_v1_listener listener = {
            [](void* d, zwlr_screencopy_frame_v1*, uint32_t f, uint32_t w, uint32_t h, uint32_t s) {
                auto* st = static_cast<State*>(d);
                st->format = f, st->width = w, st->height = h, st->stride = s;
            },
            [](void*, zwlr_screencopy_frame_v1*, uint32_t) {},
            [](void* d, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
                static_cast<State*>(d)->ready = true;
            },
            [](void* d, zwlr_screencopy_frame_v1*) { static_cast<State*>(d)->failed = true; },
            [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {},
            [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {},
            [](void* d, zwlr_screencopy_frame_v1*) { static_cast<State*>(d)->done = true; }};
        zwlr_screencopy_frame_v1* frame =
            zwlr_screencopy_manager_v1_capture_output(m_manager, 0, m_output);
        zwlr_screencopy_frame_v1_add_listener(frame, &listener, &state);
        while (!state.done && !state.failed && wl_display_dispatch(m_display) >= 0) {
        }
        const size_t size = size_t(state.stride) * state.height;
        if (!m_buffer || size != m_size) {
            m_size = size;
            const int fd = memfd_create("bench", MFD_CLOEXEC);
            if (ftruncate(fd, off_t(size)) != 0)
                std::abort();
            m_data = static_cast<uint8_t*>(
                mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
            wl_shm_pool* pool = wl_shm_create_pool(m_shm, fd, int32_t(size));
            m_buffer =
                wl_shm_pool_create_buffer(pool, 0, int32_t(state.width), int32_t(state.height),
                                          int32_t(state.stride), state.format);
            wl_shm_pool_destroy(pool);
            close(fd);
        }
        zwlr_screencopy_frame_v1_copy(frame, m_buffer);
        while (!state.ready && !state.failed && wl_display_dispatch(m_display) >= 0) {
        }
        zwlr_screencopy_frame_v1_destroy(frame);
        if (into.width() != int(state.width) || into.height() != int(state.height))
            into = QImage(int(state.width), int(state.height), QImage::Format_RGB32);
        for (uint32_t y = 0; y < state.height; ++y)
            std::memcpy(into.scanLine(int(y)), m_data + size_t(y) * state.stride,
                        size_t(state.width) * 4);
    }

private:
    wl_display* m_display = nullptr;
    wl_shm* m_shm = nullptr;
    wl_output* m_output = nullptr;
    zwlr_screencopy_manager_v1* m_manager = nullptr;
    wl_buffer* m_buffer = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// The output of a pipeline of programs (no shell); empty when one fails.
QByteArray pipeline(const std::vector<QStringList>& commands) {
    std::vector<std::unique_ptr<QProcess>> processes;
    for (size_t i = 0; i < commands.size(); ++i) {
        processes.push_back(std::make_unique<QProcess>());
        if (i > 0)
            processes[i - 1]->setStandardOutputProcess(processes[i].get());
    }
    for (size_t i = 0; i < commands.size(); ++i)
        processes[i]->start(commands[i].front(), commands[i].mid(1));
    // The last first: it is the one whose output must be read for the others to go on.
    QByteArray out;
    for (auto p = processes.rbegin(); p != processes.rend(); ++p) {
        (*p)->waitForFinished(60000);
        if (p == processes.rbegin())
            out = (*p)->readAllStandardOutput();
    }
    return out;
}

bool grimHasJpeg() {
    return !pipeline({{"grim", "-t", "jpeg", "-q", "90", "-g", "0,0 8x8", "-"}}).isEmpty();
}

// Shows `picture` as the output's background; true once the screen copy sees it.
bool showBackground(const QImage& picture, RawScreencopy& raw, const QTemporaryDir& dir) {
    const QString file = dir.path() + QStringLiteral("/background.png");
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
    if (!picture.save(file, "PNG"))
        return false;
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    if (pipeline({{"swaymsg", "output", "HEADLESS-1", "bg", file, "fill"}}).isEmpty())
        return false;
    QImage seen;
    for (int i = 0; i < 200; ++i) {
        raw.grab(seen);
        for (int y = 0; y < seen.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(seen.scanLine(y));
            for (int x = 0; x < seen.width(); ++x)
                row[x] |= 0xff000000u;
        }
        if (seen == picture)
            return true;
        QThread::msleep(50);
    }
    return false;
}

size_t encode(const QImage& picture) {
    const bench::BareJpeg jpeg(picture.constBits(), picture.width(), picture.height(),
                               size_t(picture.bytesPerLine()));
    return jpeg.size();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("wayland")) {
        std::fprintf(stderr, "bench_wayland: run it on a Wayland session (with-wayland.sh)\n");
        return 1;
    }
    using platform::wayland::GrabPath;
    auto screencopy = platform::wayland::makeScreen(GrabPath::Screencopy);
    auto portal = platform::wayland::makeScreen(GrabPath::Portal);
    RawScreencopy raw;
    if (!raw.ok()) {
        std::fprintf(stderr, "bench_wayland: no screen copy on this compositor\n");
        return 1;
    }
    const QRect desktop = screencopy->desktopRect();
    QTemporaryDir dir;
    if (!showBackground(testing_support::photoLike(desktop.width(), desktop.height()), raw, dir)) {
        std::fprintf(stderr, "bench_wayland: the background never showed\n");
        return 1;
    }
    const bool grimJpeg = grimHasJpeg();
    QImage ours(desktop.size(), QImage::Format_RGB32);
    QImage viaPortal(desktop.size(), QImage::Format_RGB32);
    QImage bare;
    size_t sink = 0;

    const int rounds = desktop.width() > 2000 ? 7 : 15;
    const auto t = interleaved(
        rounds,
        {[&] {
             screencopy->grab(ours, desktop);
             sink += encode(ours);
         },
         [&] {
             raw.grab(bare);
             sink += encode(bare);
         },
         [&] {
             portal->grab(viaPortal, desktop);
             sink += encode(viaPortal);
         },
         [&] {
             sink += size_t((grimJpeg ? pipeline({{"grim", "-t", "jpeg", "-q", "90", "-"}})
                                      : pipeline({{"grim", "-t", "ppm", "-"},
                                                  {"cjpeg", "-quality", "90", "-dct", "float"}}))
                                .size());
         },
         [&] {
             sink += size_t(pipeline({{"grim", "-t", "png", "-"}}).size());
         }});
    const char* names[] = {"screencopy + encode", "raw copy + encode", "portal + encode",
                           grimJpeg ? "grim -t jpeg -q 90" : "grim -t ppm | cjpeg -q 90",
                           "grim (PNG)"};
    std::printf("%dx%d, %d rounds (median / fastest ms, ratio to raw)\n", desktop.width(),
                desktop.height(), rounds);
    for (size_t i = 0; i < t.size(); ++i)
        std::printf("  %-22s %8.1f / %8.1f   %5.2fx\n", names[i], t[i].median, t[i].fastest,
                    t[i].median / t[1].median);
    std::printf("  screencopy / grim: %.2fx\n", t[0].median / t[3].median);
    return sink == 0;
}
