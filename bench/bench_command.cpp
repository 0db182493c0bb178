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
// background, so the encoder has real work. Two yardsticks: the bare grab + bare encode
// (work only), and the floor: grab + encode + one write of a new file, which is what the
// command has to do at least (the ratio printed as RATIO). With Delay 0 the command's
// withdrawal and the getting ready of its pictures fall in the timed part; with the
// default Delay they run inside the wait (bench_e2e measures that, from a real click).
// Memory: peak of one capture above idle <= two screen-sized pictures + the encoded bytes.
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "bench/BareGrab.h"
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

using bench::BareGrab;
using bench::desktopLikePicture;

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
        {"floor: bare grab + encode + one write",
         false,
         false,
         [&] {
             bare.grab();
             const bench::BareJpeg jpeg(bare.pixels(), W, H, size_t(W) * 4);
             QFile out(folder.path() + "/floor.jpg");
             if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
                 out.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size())) !=
                     qint64(jpeg.size()))
                 std::fprintf(stderr, "warning: the floor's write failed\n");
         },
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
    std::printf("ratio command / (grab + encode): %.3f\n", ms(0) / pairMs);
    std::printf("RATIO command(Delay 0)/floor %dx%d %.2f (goal <= 1.15)\n", W, H, ms(0) / ms(7));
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
