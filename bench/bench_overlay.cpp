// The selection overlay's costs on a real X server:
//   freeze: from creating the overlay to its first full paint having reached the server,
//           against a bare grab of the primary screen (MIT-SHM where offered), into a
//           reused picture and into a new one; goal <= 1.5x
//   tick:   one timer tick with a near full-screen rectangle (repainted area, time);
//           goal: only the outline, well under 1 ms at 3840x2160
//   move:   one mouse move with the left button held, same rectangle (area, time);
//           goal: only the band around the outline, never the whole window
//
// Run it on a private X server of the size to measure, e.g.:
//   tests/support/with-x.sh --screen 1920x1080x24 -- build/bench/bench_overlay
//   tests/support/with-x.sh --screen 3840x2160x24 -- build/bench/bench_overlay
#include "capture/CaptureTheRect.h"
#include "platform/screen/Screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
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
    if (!Connection()) {
        std::fprintf(stderr, "bench_overlay: needs an X11 display\n");
        return 1;
    }
    const QRect screen = platform::screen().primaryScreenRect();
    const qint64 screenArea = qint64(screen.width()) * screen.height();
    std::printf("primary screen %dx%d (device pixels)\n", screen.width(), screen.height());

    // Bare grab.
    std::vector<double> grabs;
    QImage picture(screen.size(), QImage::Format_RGB32);
    for (int i = 0; i < 15; ++i) {
        const auto t0 = Clock::now();
        platform::screen().grab(picture, screen);
        grabs.push_back(Milliseconds(t0, Clock::now()));
    }

    // The same into a new picture each time, as a capture that keeps its picture does.
    std::vector<double> coldGrabs;
    for (int i = 0; i < 15; ++i) {
        const auto t0 = Clock::now();
        QImage fresh(screen.size(), QImage::Format_RGB32);
        platform::screen().grab(fresh, screen);
        coldGrabs.push_back(Milliseconds(t0, Clock::now()));
    }

    // Freeze: creation to the first full paint, flushed to the server.
    std::vector<double> freezes;
    for (int i = 0; i < 15; ++i) {
        const auto t0 = Clock::now();
        TCaptureRectForm form;
        form.show();
        QElapsedTimer guard;
        guard.start();
        while (form.PaintedArea() < screenArea && guard.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        SyncWithServer();
        freezes.push_back(Milliseconds(t0, Clock::now()));
        form.hide();
        QCoreApplication::processEvents();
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

    const double grab = Median(grabs);
    const double freeze = Median(freezes);
    const double coldGrab = Median(coldGrabs);
    std::printf("bare grab             %8.2f ms (median of %zu, into one reused picture)\n", grab,
                grabs.size());
    std::printf("bare grab, new image  %8.2f ms (median of %zu, a new picture each time)\n",
                coldGrab, coldGrabs.size());
    std::printf("freeze to first paint %8.2f ms (median of %zu)  ratio %.2f to the bare grab, "
                "%.2f to the new-picture grab (goal <= 1.5)\n",
                freeze, freezes.size(), freeze / grab, freeze / coldGrab);
    std::printf("timer tick            %8.3f ms  repainted %lld px (%.3f%% of the screen)\n",
                Median(ticks), static_cast<long long>(tickArea), 100.0 * tickArea / screenArea);
    std::printf("mouse move            %8.3f ms  repainted %lld px (%.3f%% of the screen)\n",
                Median(moves), static_cast<long long>(moveArea), 100.0 * moveArea / screenArea);
    return 0;
}
