// The real program as a user meets it: quorbel runs on the X server (with its window
// manager), a real mouse click (XTEST) presses Capture, and the time is taken from the
// button's release reaching the server to the JPEG file being complete in the save
// folder, less the 500 ms Delay. Alongside, in the same run, the floor: a separate
// process doing one MIT-SHM grab of the root into a mapped segment, one libjpeg-turbo
// encode and one write of a new file (its second round timed, so it runs warm).
//
//   bench_e2e QUORBEL [captures] [selection-captures]
//
// Run it on a private X server with openbox, e.g.
//   tests/support/with-x.sh --wm --screen 1920x1080x24 -- build/bench/bench_e2e build/quorbel
// Entire Screen: `captures` clicks (default 10), the first one right after start-up.
// Selection: a second start of the program, `selection-captures` drags (default 5) over
// nearly the whole screen. For both, the program's memory (VmRSS/VmHWM of its process):
// the peak of a capture above the idle program, and the resident size after the first
// and after the last capture.
//
// The file counts as complete when it is closed after writing (IN_CLOSE_WRITE), or when
// it appears under its name already holding a whole JPEG (a file written unnamed and
// linked to the name, or renamed there).
#include "bench/BareJpeg.h"
#include "bench/Desktop.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

template <class T> struct FreeReply {
    void operator()(T* p) const noexcept { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply<T>>;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_e2e: %s\n", what.c_str());
    std::exit(1);
}

// ---------------------------------------------------------------------------------------
// The floor: its own process, its own connection.

int runFloor(const char* folder) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        fail("floor: cannot connect");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint16_t w = screen->width_in_pixels, h = screen->height_in_pixels;
    const size_t bytes = size_t(w) * h * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    auto* data = static_cast<uint8_t*>(shmat(id, nullptr, 0));
    std::memset(data, 0, bytes); // mapped and faulted in
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    Reply<xcb_generic_error_t> error(xcb_request_check(c, xcb_shm_attach_checked(c, seg, id, 0)));
    shmctl(id, IPC_RMID, nullptr);
    if (error)
        fail("floor: no MIT-SHM");
    double ms = 0;
    for (int round = 0; round < 2; ++round) {
        const std::string file = std::string(folder) + "/floor" + std::to_string(round) + ".jpg";
        const auto t0 = Clock::now();
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, screen->root, 0, 0, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
            nullptr));
        if (!reply)
            fail("floor: grab failed");
        const bench::BareJpeg jpeg(data, w, h, size_t(w) * 4);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, jpeg.data(), jpeg.size()) != ssize_t(jpeg.size()) ||
            ::close(fd) != 0)
            fail("floor: write failed");
        ms = msBetween(t0, Clock::now());
        ::unlink(file.c_str());
    }
    xcb_shm_detach(c, seg);
    xcb_disconnect(c);
    shmdt(data);
    std::printf("%.3f\n", ms);
    return 0;
}

double timeFloor(const QString& self, const QString& folder) {
    QProcess floor;
    floor.start(self, {QStringLiteral("--floor"), folder});
    if (!floor.waitForFinished(60000) || floor.exitCode() != 0)
        fail("the floor program failed");
    return floor.readAllStandardOutput().trimmed().toDouble();
}

// ---------------------------------------------------------------------------------------
// The X server as the user's side sees it.

class XServer {
public:
    XServer() : m_c(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(m_c))
            fail("cannot connect to the X server");
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(m_c, &xcb_test_id);
        if (!xtest || !xtest->present)
            fail("the X server has no XTEST");
    }
    ~XServer() { xcb_disconnect(m_c); }

    xcb_connection_t* connection() const { return m_c; }
    int width() const { return m_screen->width_in_pixels; }
    int height() const { return m_screen->height_in_pixels; }

    void sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

    void moveTo(int x, int y) {
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_screen->root, int16_t(x),
                            int16_t(y), 0);
        sync();
    }
    void press() {
        xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    // Returns once the server has the release: that is when the click happened.
    Clock::time_point release() {
        xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_c);
        const auto sent = Clock::now();
        sync();
        return sent;
    }

    // A viewable window titled exactly `title` (looked for two levels below the root, so
    // under a reparenting window manager's frames too).
    std::optional<xcb_window_t> viewable(const char* title) {
        return find(m_screen->root, title, 3);
    }

    // Whether `window` covers the root's origin: the overlay waits mapped beyond the
    // screen's edge until it freezes, and is only then on the screen.
    bool atOrigin(xcb_window_t window) {
        const auto [x, y] = toRoot(window, 0, 0);
        return x == 0 && y == 0;
    }

    // The root position of (x, y) inside `window`.
    std::pair<int, int> toRoot(xcb_window_t window, int x, int y) {
        Reply<xcb_translate_coordinates_reply_t> r(xcb_translate_coordinates_reply(
            m_c, xcb_translate_coordinates(m_c, window, m_screen->root, int16_t(x), int16_t(y)),
            nullptr));
        if (!r)
            fail("cannot place the click");
        return {r->dst_x, r->dst_y};
    }

private:
    std::optional<xcb_window_t> find(xcb_window_t parent, const char* title, int depth) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_c, xcb_query_tree(m_c, parent), nullptr));
        if (!tree)
            return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int n = xcb_query_tree_children_length(tree.get());
        for (int i = n - 1; i >= 0; --i) { // topmost first
            Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(
                m_c, xcb_get_window_attributes(m_c, children[i]), nullptr));
            if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            Reply<xcb_get_property_reply_t> name(
                xcb_get_property_reply(m_c,
                                       xcb_get_property(m_c, 0, children[i], XCB_ATOM_WM_NAME,
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                       nullptr));
            if (name && xcb_get_property_value_length(name.get()) == int(std::strlen(title)) &&
                std::memcmp(xcb_get_property_value(name.get()), title, std::strlen(title)) == 0)
                return children[i];
            if (depth > 1)
                if (auto found = find(children[i], title, depth - 1))
                    return found;
        }
        return std::nullopt;
    }

    xcb_connection_t* m_c;
    const xcb_screen_t* m_screen;
};

bool waitFor(const std::function<bool()>& done, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A whole JPEG: starts with SOI and ends with EOI.
bool completeJpeg(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 4)
        return false;
    const QByteArray head = f.read(2);
    f.seek(f.size() - 2);
    const QByteArray tail = f.read(2);
    return head == QByteArray("\xff\xd8", 2) && tail == QByteArray("\xff\xd9", 2);
}

// Waits for `name` to be complete in the watched folder; the time it was seen complete.
Clock::time_point waitForFile(int inotifyFd, const QString& folder, const QString& name) {
    const QByteArray wanted = name.toUtf8();
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        pollfd p{inotifyFd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0)
            fail("no file " + name.toStdString() + " within 30 s");
        const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
        const auto seen = Clock::now();
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->len == 0 || wanted != e->name)
                continue;
            if ((e->mask & IN_CLOSE_WRITE) ||
                ((e->mask & (IN_CREATE | IN_MOVED_TO)) && completeJpeg(folder + '/' + name)))
                return seen;
        }
    }
}

// A field of /proc/PID/status, in KiB.
long statusKiB(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field)) + 1).trimmed().split(' ').first().toLong();
    return -1;
}

void resetPeak(qint64 pid) {
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        std::fprintf(stderr, "warning: cannot reset the memory peak\n");
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Memory {
    long idle = 0, peakFirst = 0, afterFirst = 0, afterLast = 0;
};

// One start of the program; `capture(i)` presses Capture (and selects) for capture i and
// returns when the server had the click that starts it.
class Session {
public:
    Session(XServer& display, const QString& binary) : m_display(display) {
        if (!m_home.isValid())
            fail("no temporary folder");
        m_desktop = m_home.path() + "/Desktop";
        QDir().mkpath(m_desktop);
        QDir().mkpath(m_home.path() + "/.config");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("XDG_CONFIG_HOME", m_home.path() + "/.config");
        env.remove("XDG_DESKTOP_DIR");
        QDir().mkpath(m_home.path() + "/run");
        QFile::setPermissions(m_home.path() + "/run", QFileDevice::ReadOwner |
                                                          QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", m_home.path() + "/run");
        env.insert("QT_QPA_PLATFORM", "xcb");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.setWorkingDirectory(m_home.path());
        m_process.start(binary, {});
        if (!m_process.waitForStarted())
            fail("cannot start " + binary.toStdString());
        if (!waitFor(
                [&] {
                    m_main = m_display.viewable("Quorbel").value_or(0);
                    return m_main != 0;
                },
                30))
            fail("the main window did not show");
        std::this_thread::sleep_for(std::chrono::milliseconds(700)); // start-up settles
        m_inotify = inotify_init1(IN_CLOEXEC);
        inotify_add_watch(m_inotify, QFile::encodeName(m_desktop).constData(),
                          IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO);
    }
    ~Session() {
        ::close(m_inotify);
        m_process.kill();
        m_process.waitForFinished();
    }

    qint64 pid() const { return m_process.processId(); }
    const QString& folder() const { return m_desktop; }

    void click(int x, int y) {
        const auto [rx, ry] = m_display.toRoot(m_main, x, y);
        m_display.moveTo(rx, ry);
        m_display.press();
        m_display.release();
    }

    // Presses Capture; `select`, when given, plays the user's part on the overlay.
    // Milliseconds from the click to the file, less the Delay.
    double capture(int n, const std::function<void()>& select = {}) {
        const auto [rx, ry] = m_display.toRoot(m_main, 197, 92); // the middle of Capture
        m_display.moveTo(rx, ry);
        m_display.press();
        const auto clicked = m_display.release();
        if (select)
            select();
        const auto written =
            waitForFile(m_inotify, m_desktop, QStringLiteral("capture%1.jpg").arg(n));
        // Back, and idle again, before anything else is timed.
        if (!waitFor([&] { return m_display.viewable("Quorbel").has_value(); }, 30))
            fail("the main window did not come back");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return msBetween(clicked, written) - 500.0;
    }

private:
    XServer& m_display;
    QTemporaryDir m_home;
    QString m_desktop;
    QProcess m_process;
    xcb_window_t m_main = 0;
    int m_inotify = -1;
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--floor")
        return runFloor(argv[2]);
    if (argc < 2)
        fail("usage: bench_e2e QUORBEL [captures] [selection-captures]");
    qputenv("QT_QPA_PLATFORM", "offscreen"); // this program draws, it shows nothing
    QGuiApplication app(argc, argv);
    const QString binary = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int captures = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const int selections = argc > 3 ? std::max(0, std::atoi(argv[3])) : 5;
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir floorFolder;

    XServer display;
    const int W = display.width(), H = display.height();
    bench::showOnRoot(display.connection(), bench::desktopLikePicture(W, H));
    const double pictureMiB = double(W) * H * 4 / (1 << 20);

    std::vector<double> quorbel, floor;
    Memory entire;
    qint64 encodedBytes = 0;
    {
        Session session(display, binary);
        entire.idle = statusKiB(session.pid(), "VmRSS");
        resetPeak(session.pid());
        for (int i = 1; i <= captures; ++i) {
            quorbel.push_back(session.capture(i));
            if (i == 1) {
                entire.peakFirst = statusKiB(session.pid(), "VmHWM");
                entire.afterFirst = statusKiB(session.pid(), "VmRSS");
                encodedBytes = QFile(session.folder() + "/capture1.jpg").size();
            }
            floor.push_back(timeFloor(self, floorFolder.path()));
        }
        entire.afterLast = statusKiB(session.pid(), "VmRSS");
    }

    Memory selection;
    if (selections > 0) {
        Session session(display, binary);
        session.click(180, 56); // Selection
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        selection.idle = statusKiB(session.pid(), "VmRSS");
        resetPeak(session.pid());
        auto drag = [&] {
            if (!waitFor(
                    [&]() -> bool {
                        const auto overlay = display.viewable("CaptureRectForm");
                        return overlay && display.atOrigin(*overlay);
                    },
                    30))
                fail("the overlay did not show");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            display.moveTo(10, 20);
            display.press();
            display.moveTo(W / 2, H / 2);
            display.moveTo(W - 10, H - 10);
            display.release();
        };
        for (int i = 1; i <= selections; ++i) {
            session.capture(i, drag);
            if (i == 1) {
                selection.peakFirst = statusKiB(session.pid(), "VmHWM");
                selection.afterFirst = statusKiB(session.pid(), "VmRSS");
            }
        }
        selection.afterLast = statusKiB(session.pid(), "VmRSS");
    }

    const double floorMs = median(floor);
    std::printf("screen %dx%d; click to file, less the 500 ms Delay (ms):", W, H);
    for (double q : quorbel)
        std::printf(" %.1f", q);
    std::printf("\nfloor (grab + encode + write, warm):");
    for (double f : floor)
        std::printf(" %.1f", f);
    const double slowest = *std::max_element(quorbel.begin(), quorbel.end());
    std::printf("\nclick to file: median %.1f ms, first %.1f, slowest %.1f; floor median %.1f ms\n",
                median(quorbel), quorbel.front(), slowest, floorMs);
    std::printf("RATIO click-to-file median/floor %dx%d %.2f (goal <= 1.1)\n", W, H,
                median(quorbel) / floorMs);
    std::printf("RATIO click-to-file slowest/floor %dx%d %.2f (goal <= 1.5)\n", W, H,
                slowest / floorMs);
    // The first capture after start-up on its own: it alone meets fresh memory.
    std::printf("RATIO click-to-file first/floor %dx%d %.2f (goal <= 1.5)\n", W, H,
                quorbel.front() / floorMs);
    const double budget = 2 * pictureMiB + double(encodedBytes) / (1 << 20) + 2;
    auto report = [&](const char* mode, const Memory& m) {
        std::printf(
            "MEMORY %dx%d %-13s peak +%.1f MiB over idle (budget %.1f: two pictures of %.1f + "
            "%.1f encoded + 2), resident +%.1f after the first capture, +%.1f after "
            "the last\n",
            W, H, mode, (m.peakFirst - m.idle) / 1024.0, budget, pictureMiB,
            double(encodedBytes) / (1 << 20), (m.afterFirst - m.idle) / 1024.0,
            (m.afterLast - m.idle) / 1024.0);
    };
    std::printf("MEMORY %dx%d idle program resident %.1f MiB (before the first capture)\n", W, H,
                entire.idle / 1024.0);
    report("Entire Screen", entire);
    if (selections > 0)
        report("Selection", selection);
    return 0;
}
