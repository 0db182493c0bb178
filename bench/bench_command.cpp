// The whole capture command for "Entire Screen", from the press of Capture to the JPEG
// file written, against the least that the job needs: a bare MIT-SHM grab of the root
// window plus a bare libjpeg encode of the same pixels, timed in the same run on the
// same screen. Also the memory that one capture takes above the idle program.
//
// Run it on a private X server of the size to measure, e.g.
//   cmake --build build --target bench_command
//   tests/support/with-x.sh --wm --screen 1920x1080x24 -- build/bench/bench_command
//   tests/support/with-x.sh --wm --screen 3840x2160x24 -- build/bench/bench_command
// Optional argument: the number of timed rounds (default 15).
//
// The component runs with its settings but Delay 0, so only the work is timed: it still
// takes the program's windows off the screen and back, and copies to the clipboard. The
// screen shows a desktop-like picture (text, gradients, photo-like noise) as the root
// background, so the encoder has real work. Goals: command / (grab + encode) <= 1.15;
// peak memory of one capture above idle <= two screen-sized pictures + the encoded bytes.
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "bench/BareJpeg.h"
#include "platform/output/JpegImage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

double secondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field)) + 1).trimmed().split(' ').first().toLong();
    return -1;
}

// Restarts the peak (VmHWM) from the current resident size.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        std::fprintf(stderr, "warning: cannot reset the memory peak\n");
}

template <class T> struct FreeReply {
    void operator()(T* p) const noexcept { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply<T>>;

// The bare grab: one connection of its own, one segment, one request per grab.
class BareGrab {
public:
    BareGrab() : m_c(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(m_c))
            throw std::runtime_error("cannot connect to the X server");
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_root = screen->root;
        m_width = screen->width_in_pixels;
        m_height = screen->height_in_pixels;
        m_bytes = size_t(m_width) * m_height * 4;
        const int id = shmget(IPC_PRIVATE, m_bytes, IPC_CREAT | 0600);
        if (id < 0)
            throw std::runtime_error("shmget failed");
        m_data = static_cast<uint8_t*>(shmat(id, nullptr, 0));
        m_seg = xcb_generate_id(m_c);
        xcb_generic_error_t* error =
            xcb_request_check(m_c, xcb_shm_attach_checked(m_c, m_seg, id, 0));
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            throw std::runtime_error("the server has no MIT-SHM");
        }
    }
    ~BareGrab() {
        xcb_shm_detach(m_c, m_seg);
        xcb_flush(m_c);
        shmdt(m_data);
        xcb_disconnect(m_c);
    }

    void grab() {
        Reply<xcb_shm_get_image_reply_t> reply(
            xcb_shm_get_image_reply(m_c,
                                    xcb_shm_get_image(m_c, m_root, 0, 0, m_width, m_height, ~0u,
                                                      XCB_IMAGE_FORMAT_Z_PIXMAP, m_seg, 0),
                                    nullptr));
        if (!reply)
            throw std::runtime_error("MIT-SHM grab failed");
    }

    // Sets `picture` as the root background, in strips that fit one request.
    void showOnRoot(const QImage& picture) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        const xcb_pixmap_t pixmap = xcb_generate_id(m_c);
        xcb_create_pixmap(m_c, screen->root_depth, pixmap, m_root, m_width, m_height);
        const xcb_gcontext_t gc = xcb_generate_id(m_c);
        xcb_create_gc(m_c, gc, pixmap, 0, nullptr);
        const uint32_t maxBytes = xcb_get_maximum_request_length(m_c) * 4 - 64;
        const int rowsPerStrip = std::max<int>(1, int(maxBytes / (m_width * 4u)));
        for (int y = 0; y < m_height; y += rowsPerStrip) {
            const int rows = std::min<int>(rowsPerStrip, m_height - y);
            xcb_put_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, m_width, rows, 0, y, 0,
                          screen->root_depth, uint32_t(m_width) * 4 * rows,
                          picture.constScanLine(y));
        }
        xcb_change_window_attributes(m_c, m_root, XCB_CW_BACK_PIXMAP, &pixmap);
        xcb_clear_area(m_c, 0, m_root, 0, 0, 0, 0);
        xcb_free_gc(m_c, gc);
        xcb_free_pixmap(m_c, pixmap);
        Reply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }

    const uint8_t* pixels() const { return m_data; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    xcb_connection_t* m_c;
    xcb_window_t m_root = 0;
    uint16_t m_width = 0, m_height = 0;
    size_t m_bytes = 0;
    uint8_t* m_data = nullptr;
    xcb_shm_seg_t m_seg = 0;
};

// Something like a busy desktop: panels of text, gradients and photo-like noise.
QImage desktopLikePicture(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(30, 60, 120));
    sky.setColorAt(1, QColor(200, 120, 60));
    p.fillRect(picture.rect(), sky);
    QRandomGenerator random(20261216);
    const int cell = std::max(8, width / 240);
    for (int y = height / 2; y < height; y += cell)
        for (int x = 0; x < width / 2; x += cell)
            p.fillRect(x, y, cell, cell, QColor::fromRgb(random.generate() | 0xff000000));
    p.fillRect(width / 2, 40, width / 2 - 40, height - 80, Qt::white);
    p.setPen(Qt::black);
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(std::max(10, height / 80));
    p.setFont(font);
    const int line = font.pixelSize() + 4;
    for (int y = 60, n = 0; y < height - 60; y += line, ++n)
        p.drawText(width / 2 + 20, y,
                   QStringLiteral("%1  The quick brown fox jumps over the lazy dog; "
                                  "0123456789 (capture %2) {}[]<>")
                       .arg(n, 4)
                       .arg(random.bounded(100000)));
    return picture;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;

    BareGrab bare;
    const int W = bare.width(), H = bare.height();
    bare.showOnRoot(desktopLikePicture(W, H));

    QTemporaryDir folder;
    TForm1 form1;
    Form1 = &form1;
    TForm2 form2;
    Form2 = &form2;
    form1.show();
    while (!form1.windowHandle() || !form1.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    Form2->Edit1->setText(folder.path() + "/");
    form1.DwenScreenCapture1->setDelay(0);
    QCoreApplication::processEvents();

    TDwenScreenCapture& component = *form1.DwenScreenCapture1;
    auto command = [&] { form1.xpButton1Click(form1.xpButton1); };
    auto removeFiles = [&] {
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files))
            QFile::remove(folder.path() + "/" + name);
    };

    // Memory first, from the idle program: nothing captured yet.
    QCoreApplication::processEvents();
    const long idleKb = statusKb("VmRSS");
    resetPeak();
    command();
    const long peakKb = statusKb("VmHWM");
    const qint64 encoded = QFileInfo(folder.path() + "/capture1.jpg").size();
    removeFiles();
    QCoreApplication::processEvents();

    // Every measurement once per round, in turn, so that a busy machine weighs on all
    // of them alike. The variants show where the command's time goes.
    QImage lastPicture = component.CaptureDesktop();
    struct Measurement {
        const char* name;
        bool minimize, automatic;
        std::function<void()> work;
        std::vector<double> seconds;
    };
    std::vector<Measurement> measurements = {
        {"capture command (as run, Delay 0)", true, true, command, {}},
        {"  the same with Minimize off", false, true, command, {}},
        {"  the same with Minimize and Auto off", false, false, command, {}},
        {"CaptureDesktop alone (Minimize, Auto off)",
         false,
         false,
         [&] { lastPicture = component.CaptureDesktop(); },
         {}},
        {"TJPEGImage save alone",
         false,
         false,
         [&] {
             platform::TJPEGImage jpeg;
             jpeg.Assign(lastPicture);
             jpeg.SaveToFile(folder.path() + "/alone.jpg");
         },
         {}},
        {"bare MIT-SHM grab", false, false, [&] { bare.grab(); }, {}},
        {"bare libjpeg encode",
         false,
         false,
         [&] { bench::BareJpeg(bare.pixels(), W, H, size_t(W) * 4); },
         {}},
    };
    for (int round = -1; round < rounds; ++round) { // round -1 warms up
        for (Measurement& m : measurements) {
            component.setMinimize(m.minimize);
            component.setAuto(m.automatic);
            const double s = secondsOf(m.work);
            if (round >= 0)
                m.seconds.push_back(s);
            removeFiles();
            QCoreApplication::processEvents();
        }
    }

    auto ms = [&](size_t i) { return median(measurements[i].seconds) * 1e3; };
    std::vector<double> pair;
    for (int i = 0; i < rounds; ++i)
        pair.push_back(measurements[5].seconds[size_t(i)] + measurements[6].seconds[size_t(i)]);
    const double pairMs = median(pair) * 1e3;
    std::printf("screen %dx%d, medians of %d rounds\n", W, H, rounds);
    for (size_t i = 0; i < measurements.size(); ++i)
        std::printf("  %-44s %8.1f ms\n", measurements[i].name, ms(i));
    std::printf("  %-44s %8.1f ms\n", "bare grab + bare encode", pairMs);
    std::printf("ratio command / (grab + encode): %.3f (goal <= 1.15)\n", ms(0) / pairMs);
    std::printf("  with Minimize off: %.3f; with Minimize and Auto off: %.3f\n", ms(1) / pairMs,
                ms(2) / pairMs);

    const double pictureMb = double(W) * H * 4 / 1e6;
    const double peakMb = double(peakKb - idleKb) * 1024 / 1e6;
    const double budgetMb = 2 * pictureMb + double(encoded) / 1e6;
    std::printf(
        "memory of one capture above idle: %.1f MB (goal <= %.1f MB: two pictures of %.1f MB"
        " + %.1f MB encoded)\n",
        peakMb, budgetMb, pictureMb, double(encoded) / 1e6);
    Form2 = nullptr;
    Form1 = nullptr;
    return 0;
}
