// Speed and memory of a whole-screen capture against a bare MIT-SHM grab of the same
// pixels, on an X server of its own:
//
//   tests/support/with-x.sh --screen 3840x2160x24 -- build/bench/bench_capture
//
// (On a --screen 1920x1080x24 server the whole-screen figures are those of 1920x1080.)
//
// Measured on that one server, in one run:
//   - 3840x2160: TDwenScreenCapture::CaptureDesktop (Delay 0, Minimize off, Auto off) of
//     the whole root;
//   - 1920x1080: TDwenScreenCapture::CaptureActiveWindow of a 1920x1080 window at the
//     origin that holds the input focus (a root of that size would need a second server;
//     the active-window capture adds only a few small round trips to find the window);
// each against the bare grab of the same area: xcb_shm_get_image into a segment that is
// reused, plus one memcpy into a QImage (also shown without the memcpy). The three run
// in turn, round after round; medians and fastest rounds are shown. Memory: the bytes
// malloc holds while OnCapture runs (the picture is taken and not yet returned), over
// the bytes held before; the goal is one picture for FBitmap, with the returned copy
// sharing its pixels. (The reused MIT-SHM segment, one more picture's size of shared
// memory, is not on the heap and not counted.)
#include "bench/Timing.h"
#include "capture/DwenCapture.h"

#include <QApplication>
#include <QImage>
#include <memory>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <vector>

namespace {

size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The reference: what any MIT-SHM screen grabber has to do at the least.
class BareShmGrab {
public:
    BareShmGrab(xcb_connection_t* c, xcb_window_t root, size_t bytes) : m_c(c), m_root(root) {
        m_id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        m_address = static_cast<uint8_t*>(shmat(m_id, nullptr, 0));
        m_seg = xcb_generate_id(c);
        free(xcb_request_check(c, xcb_shm_attach_checked(c, m_seg, uint32_t(m_id), 0)));
        shmctl(m_id, IPC_RMID, nullptr);
    }
    ~BareShmGrab() {
        xcb_shm_detach(m_c, m_seg);
        xcb_flush(m_c);
        shmdt(m_address);
    }
    void grab(const QRect& area) {
        auto* reply = xcb_shm_get_image_reply(
            m_c,
            xcb_shm_get_image(m_c, m_root, int16_t(area.x()), int16_t(area.y()),
                              uint16_t(area.width()), uint16_t(area.height()), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, m_seg, 0),
            nullptr);
        free(reply);
    }
    void grabInto(QImage& picture, const QRect& area) {
        grab(area);
        std::memcpy(picture.bits(), m_address, size_t(picture.sizeInBytes()));
    }

private:
    xcb_connection_t* m_c;
    xcb_window_t m_root;
    int m_id = -1;
    uint8_t* m_address = nullptr;
    xcb_shm_seg_t m_seg = 0;
};

struct Figures {
    Timing component, bare, bareNoCopy;
    size_t heapDuringCapture = 0;
    bool shared = false;
};

Figures measure(TDwenScreenCapture& capture, bool activeWindow, const QRect& area,
                BareShmGrab& bare, int runs) {
    Figures f;
    auto once = [&] {
        const QImage picture =
            activeWindow ? capture.CaptureActiveWindow() : capture.CaptureDesktop();
        if (picture.size() != area.size()) {
            std::fprintf(stderr, "unexpected picture size %dx%d\n", picture.width(),
                         picture.height());
            std::exit(1);
        }
    };
    // Memory first, from a component that has never held a picture.
    {
        TDwenScreenCapture fresh;
        fresh.setDelay(0);
        fresh.setMinimize(false);
        fresh.setAuto(false);
        const size_t before = heapInUse();
        fresh.OnCapture = [&](QObject*) { f.heapDuringCapture = heapInUse() - before; };
        const QImage picture = activeWindow ? fresh.CaptureActiveWindow() : fresh.CaptureDesktop();
        f.shared = picture.constBits() == fresh.Bitmap().constBits();
    }
    QImage target(area.size(), QImage::Format_RGB32);
    const std::vector<Timing> t =
        interleaved(runs, {once, [&] { bare.grabInto(target, area); }, [&] { bare.grab(area); }});
    f.component = t[0];
    f.bare = t[1];
    f.bareNoCopy = t[2];
    return f;
}

void report(const char* what, const QRect& area, const Figures& f) {
    const double pictureMiB = double(area.width()) * area.height() * 4 / (1024.0 * 1024.0);
    std::printf("%s, %dx%d (median / fastest of the rounds):\n", what, area.width(), area.height());
    std::printf("  component            %7.2f / %7.2f ms\n", f.component.median,
                f.component.fastest);
    std::printf("  bare shm + memcpy    %7.2f / %7.2f ms\n", f.bare.median, f.bare.fastest);
    std::printf("  bare shm, no memcpy  %7.2f / %7.2f ms\n", f.bareNoCopy.median,
                f.bareNoCopy.fastest);
    std::printf("  ratio component / bare shm + memcpy: %.3f (medians), %.3f (fastest)\n",
                f.component.median / f.bare.median, f.component.fastest / f.bare.fastest);
    std::printf("  heap while OnCapture runs: %.2f MiB = %.2f pictures of %.2f MiB; the "
                "returned copy shares FBitmap's pixels: %s\n",
                f.heapDuringCapture / (1024.0 * 1024.0),
                f.heapDuringCapture / (pictureMiB * 1024 * 1024), pictureMiB,
                f.shared ? "yes" : "no");
}

// The focus window, from a process of its own: the program takes no window of its own
// process, nor an override-redirect one, for the active one. Made before the toolkit
// starts any thread; the window stays until the child is killed. Returns the child's id, or -1 when
// there is no room for a 1920x1080 window.
pid_t focusWindowProcess() {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // goes with the benchmark, however it ends
        ::close(ready[0]);
        int number = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &number);
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < number; ++i)
            xcb_screen_next(&it);
        const xcb_screen_t* screen = it.data;
        char answer = 'n';
        if (screen->width_in_pixels >= 1920 && screen->height_in_pixels >= 1080) {
            const xcb_window_t window = xcb_generate_id(c);
            // An ordinary top-level window (the program takes no override-redirect one,
            // such as a menu, for the active window); without a window manager it is
            // mapped where it asks to be.
            const uint32_t values[] = {0x336699};
            xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1920, 1080, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                              values);
            xcb_map_window(c, window);
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            answer = 'y';
        }
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &answer, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 'n';
    const bool heard = child > 0 && ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    if (heard && answer == 'y')
        return child;
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    const pid_t focusWindow = focusWindowProcess();
    QApplication app(argc, argv);
    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) {
        std::fprintf(stderr, "bench_capture needs an X server (see the top of the file)\n");
        return 2;
    }
    // A connection of its own for the bare grab, like another program.
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    const xcb_screen_t* screen = it.data;
    const QRect root(0, 0, screen->width_in_pixels, screen->height_in_pixels);

    TDwenScreenCapture capture;
    capture.setDelay(0);
    capture.setMinimize(false);
    capture.setAuto(false);

    // Gone before the connection it detaches from.
    auto bareOwner =
        std::make_unique<BareShmGrab>(c, screen->root, size_t(root.width()) * root.height() * 4);
    BareShmGrab& bare = *bareOwner;

    const Figures desktop = measure(capture, false, root, bare, 40);
    report("CaptureDesktop", root, desktop);

    const QRect hd(0, 0, 1920, 1080);
    if (focusWindow > 0) {
        const Figures active = measure(capture, true, hd, bare, 80);
        report("CaptureActiveWindow (focus window)", hd, active);
        ::kill(focusWindow, SIGKILL);
        ::waitpid(focusWindow, nullptr, 0);
    }
    bareOwner.reset();
    xcb_disconnect(c);
    return 0;
}
