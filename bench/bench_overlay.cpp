// The selection overlay's costs on a real X server:
//   freeze: from the end of the wait before the overlay (within which the storage of the
//           picture and the overlay's window are made ready, as the selection capture
//           does) through the overlay's freeze (which freezes the primary screen: on X11 the
//           window made ahead comes over it, and the root is copied from under it into a pixmap
//           in the server, which becomes the window's background) and its
//           modal display, to the moment the overlay holds the pointer and the keyboard and its
//           window is exposed with the frozen picture on it, handled by the server (a
//           round trip after it): the user sees the frozen picture and can drag.
//           Against a raw MIT-SHM request of the same pixels on a connection of its own
//           into a segment mapped and faulted in beforehand (the least one grab costs),
//           made after the same idle wait (the wait before any capture: an idle machine
//           answers the first request after it more slowly), and for reference the same
//           request made at once after another one (warm), and the program's own grab
//           into a reused and into a new picture. The series are interleaved, one of
//           each per round. Goal <= 1.5x the raw request.
//   tick:   one timer tick with a near full-screen rectangle (pixels put on the window,
//           time);
//           goal: only the outline, well under 1 ms at 3840x2160
//   move:   one mouse move with the left button held, same rectangle (area, time);
//           goal: only the band around the outline, never the whole window
//
// Run it on a private X server of the size to measure, e.g.:
//   tests/support/with-x.sh --screen 1920x1080x24 -- build/bench/bench_overlay
//   tests/support/with-x.sh --screen 3840x2160x24 -- build/bench/bench_overlay
//   tests/support/with-x.sh --wm --screen 1920x1080x24 -- build/bench/bench_overlay openbox
#include "bench/BareGrab.h"
#include "capture/CaptureTheRect.h"
#include "platform/screen/Screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

xcb_connection_t* Connection() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// A round trip: everything sent before has been handled by the server.
void SyncWithServer() {
    xcb_connection_t* c = Connection();
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void SendMove(QWidget& w, QPointF at) {
    QMouseEvent e(QEvent::MouseMove, at, w.mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

void SendPress(QWidget& w, QPointF at) {
    QMouseEvent e(QEvent::MouseButtonPress, at, w.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // What the run's display has, for the summary line: the caller says (a window manager).
    const char* setting = argc > 1 ? argv[1] : "no window manager";
    if (!Connection()) {
        std::fprintf(stderr, "bench_overlay: needs an X11 display\n");
        return 1;
    }
    const QRect screen = platform::screen().primaryScreenRect();
    const qint64 screenArea = qint64(screen.width()) * screen.height();
    std::printf("primary screen %dx%d (device pixels)\n", screen.width(), screen.height());

    bench::BareGrab raw;
    std::vector<double> raws, warmRaws, grabs, coldGrabs, freezes;
    QImage picture(screen.size(), QImage::Format_RGB32);
    const auto idle = std::chrono::milliseconds(500); // the default Delay
    for (int i = -1; i < 15; ++i) {                   // round -1 warms up
        std::this_thread::sleep_for(idle);
        auto t0 = Clock::now();
        raw.grab();
        const double rawMs = Milliseconds(t0, Clock::now());
        t0 = Clock::now();
        raw.grab();
        const double warmMs = Milliseconds(t0, Clock::now());

        // The program's grab into one reused picture.
        t0 = Clock::now();
        platform::screen().grab(picture, screen);
        const double grabMs = Milliseconds(t0, Clock::now());

        // The same into a new picture each time, as a capture that keeps its picture does.
        t0 = Clock::now();
        {
            QImage fresh(screen.size(), QImage::Format_RGB32);
            platform::screen().grab(fresh, screen);
        }
        const double coldMs = Milliseconds(t0, Clock::now());

        // Freeze: from the end of the wait before the overlay (within which the capture
        // gets the picture's storage and the window ready, as CaptureSelection does) to
        // the overlay up
        // with the pointer and the keyboard its own, its window exposed, the server done.
        platform::screen().prepareFreeze();
        double freezeMs = -1;
        {
            TCaptureRectForm form{TCaptureRectForm::TMadeAhead{}};
            std::this_thread::sleep_for(idle);
            t0 = Clock::now();
            form.Freeze();
            QTimer watch;
            watch.setInterval(0);
            QObject::connect(&watch, &QTimer::timeout, &form, [&] {
                if (!form.InputTaken() || form.PaintedArea() < screenArea)
                    return;
                SyncWithServer();
                freezeMs = Milliseconds(t0, Clock::now());
                watch.stop();
                form.setModalResult(mrCancel);
            });
            QTimer::singleShot(10000, &form, [&form] { form.setModalResult(mrCancel); });
            watch.start();
            form.ShowModal();
        }
        QCoreApplication::processEvents();
        if (freezeMs < 0) {
            std::fprintf(stderr, "bench_overlay: the overlay never came up\n");
            return 1;
        }
        if (i >= 0) {
            raws.push_back(rawMs);
            warmRaws.push_back(warmMs);
            grabs.push_back(grabMs);
            coldGrabs.push_back(coldMs);
            freezes.push_back(freezeMs);
        }
    }

    // Tick and move with a near full-screen rectangle.
    TCaptureRectForm form;
    form.show();
    while (form.PaintedArea() < screenArea)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    form.Timer1.stop();
    const qreal ratio = form.devicePixelRatioF();
    const QPointF farCorner((screen.width() - 2) / ratio, (screen.height() - 2) / ratio);
    const QPointF nearCorner((screen.width() - 4) / ratio, (screen.height() - 4) / ratio);
    SendPress(form, {1, 1});
    SendMove(form, farCorner);
    SyncWithServer();

    std::vector<double> ticks, moves;
    qint64 tickArea = 0, moveArea = 0;
    for (int i = 0; i < 60; ++i) {
        qint64 before = form.PaintedArea();
        auto t0 = Clock::now();
        form.Timer1Timer();
        SyncWithServer();
        ticks.push_back(Milliseconds(t0, Clock::now()));
        tickArea = std::max(tickArea, form.PaintedArea() - before);

        before = form.PaintedArea();
        t0 = Clock::now();
        SendMove(form, i % 2 ? farCorner : nearCorner);
        SyncWithServer();
        moves.push_back(Milliseconds(t0, Clock::now()));
        moveArea = std::max(moveArea, form.PaintedArea() - before);
    }

    const double rawGrab = Median(raws);
    const double warmRaw = Median(warmRaws);
    const double grab = Median(grabs);
    const double freeze = Median(freezes);
    const double coldGrab = Median(coldGrabs);
    std::printf("raw MIT-SHM request   %8.2f ms (median of %zu, after %lld ms idle)\n", rawGrab,
                raws.size(), static_cast<long long>(idle.count()));
    std::printf("raw request, warm     %8.2f ms (right after another one)\n", warmRaw);
    std::printf("program's grab        %8.2f ms (into one reused picture)\n", grab);
    std::printf("program's grab, new   %8.2f ms (a new picture each time)\n", coldGrab);
    std::printf("freeze to input taken %8.2f ms (median of %zu; worst %.2f)  ratio %.2f to the raw "
                "request (goal <= 1.5), %.2f to the warm one\n",
                freeze, freezes.size(), *std::max_element(freezes.begin(), freezes.end()),
                freeze / rawGrab, freeze / warmRaw);
    std::printf("RATIO overlay freeze/raw grab %dx%d, %s %.2f (goal <= 1.5)\n", screen.width(),
                screen.height(), setting, freeze / rawGrab);
    std::printf("timer tick            %8.3f ms  repainted %lld px (%.3f%% of the screen)\n",
                Median(ticks), static_cast<long long>(tickArea), 100.0 * tickArea / screenArea);
    std::printf("mouse move            %8.3f ms  repainted %lld px (%.3f%% of the screen)\n",
                Median(moves), static_cast<long long>(moveArea), 100.0 * moveArea / screenArea);
    return 0;
}
