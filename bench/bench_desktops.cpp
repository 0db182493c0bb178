// The one-shot screen capture on each Wayland desktop against the desktop's own fastest
// way to a picture, on a private headless desktop showing a photo-like picture:
//
//   tests/support/with-wayland.sh --desktop sway|kwin|gnome --screen 1920x1080
//       --peers build/tests -- build/bench/bench_desktops build/app/quorbel [rounds [OTHER]]
//
// (OTHER: another build's quorbel, its two libraries beside it, measured in the same
// rounds as "quorbel (other)": a change's before and after, interleaved.)
// (QUORBEL_KNOWN_WINDOW names the full-screen window program off sway, which has no
// wallpaper of its own there.) Measured in one run, round after round, the order turning
// each round so that a busy machine slows all of them alike:
//   - quorbel: the real `quorbel --capture screen --delay 0` process, with a home and a
//     desktop folder of its own (the file is checked and removed after each round, untimed); on
//     KDE once by its automatic route (KWin's) and once with QUORBEL_WAYLAND_GRAB=portal;
//   - sway: `grim -t ppm - | cjpeg -quality 90` and grim's PNG, as processes;
//   - GNOME and KDE: a bare portal client in this process (Screenshot request, its
//     response, the file read and removed), alone and with the PNG decoded and encoded
//     to JPEG (what quorbel's file is);
//   - KDE: a bare ScreenShot2 CaptureWorkspace client in this process (the pipe read),
//     then the same JPEG encode.
// Prints the median and worst of each (ms), ratios, and RATIO lines for scripts/bench.
#include "bench/BareJpeg.h"
#include "tests/support/TestPictures.h"
#include "tests/support/WaylandDesktop.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::Desktop;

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
    bool ok = true;
    for (auto p = processes.rbegin(); p != processes.rend(); ++p) {
        ok = (*p)->waitForFinished(60000) && (*p)->exitStatus() == QProcess::NormalExit &&
             (*p)->exitCode() == 0 && ok;
        if (p == processes.rbegin())
            out = (*p)->readAllStandardOutput();
    }
    return ok ? out : QByteArray();
}

size_t encode(const QImage& picture) {
    const QImage rgb =
        picture.depth() == 32 ? picture : picture.convertToFormat(QImage::Format_RGB32);
    const bench::BareJpeg jpeg(rgb.constBits(), rgb.width(), rgb.height(),
                               size_t(rgb.bytesPerLine()));
    return jpeg.size();
}

// The least a client of the desktop portal does for a picture: the request, its response
// (subscribed to on the predicted request path before the call), the file read and
// removed.
class PortalClient : public QObject {
    Q_OBJECT
public:
    QByteArray screenshot() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString token = QStringLiteral("bench%1").arg(++m_count);
        const QString sender = bus.baseService().mid(1).replace(u'.', u'_');
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
        const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
        const QString request = QStringLiteral("org.freedesktop.portal.Request");
        m_uri.clear();
        m_answered = false;
        bus.connect(service, path, request, QStringLiteral("Response"), this,
                    SLOT(onResponse(uint, QVariantMap)));
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
        call.setArguments(
            {QString(), QVariantMap{{"handle_token", token}, {"interactive", false}}});
        const QDBusMessage reply = bus.call(call, QDBus::Block, 20000);
        if (reply.type() == QDBusMessage::ReplyMessage && !m_answered) {
            QEventLoop loop;
            m_loop = &loop;
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
            loop.exec();
            m_loop = nullptr;
        }
        bus.disconnect(service, path, request, QStringLiteral("Response"), this,
                       SLOT(onResponse(uint, QVariantMap)));
        const QString file = QUrl(m_uri).toLocalFile();
        if (file.isEmpty())
            return {};
        QFile f(file);
        QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        f.close();
        QFile::remove(file);
        return bytes;
    }

private slots:
    void onResponse(uint code, const QVariantMap& results) {
        m_answered = true;
        if (code != 0)
            std::fprintf(stderr, "  portal: response %u\n", code);
        if (code == 0)
            m_uri = results.value(QStringLiteral("uri")).toString();
        if (m_loop)
            m_loop->quit();
    }

private:
    int m_count = 0;
    QString m_uri;
    bool m_answered = false;
    QEventLoop* m_loop = nullptr;
};

// A bare client of KWin's ScreenShot2: the whole workspace into a pipe, wrapped as a picture
// of KWin's format (no copy, no conversion).
QImage kwinWorkspace(QByteArray& bytes) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    QDBusPendingCall pending = [&] {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
            QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureWorkspace"));
        call.setArguments({QVariantMap{{"include-cursor", false}, {"native-resolution", true}},
                           QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))});
        close(fds[1]);
        return QDBusConnection::sessionBus().asyncCall(call, 20000);
    }();
    // KWin answers with the picture's size, then writes it from a thread of its own. The
    // pending call keeps a copy of the writing end: read the size announced, not to the end.
    pending.waitForFinished();
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        close(fds[0]);
        return {};
    }
    const QVariantMap r = qdbus_cast<QVariantMap>(reply.arguments().first());
    const int width = r.value("width").toInt(), height = r.value("height").toInt();
    const int stride = r.value("stride").toInt();
    const qsizetype size = qsizetype(stride) * height;
    bytes.resize(width > 0 && height > 0 ? size : 0);
    qsizetype got = 0;
    pollfd readable = {fds[0], POLLIN, 0};
    while (got < bytes.size() && poll(&readable, 1, 20000) > 0) {
        const ssize_t n = read(fds[0], bytes.data() + got, size_t(bytes.size() - got));
        if (n > 0)
            got += n;
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    if (bytes.isEmpty() || got < size)
        return {};
    return QImage(reinterpret_cast<const uchar*>(bytes.constData()), width, height, stride,
                  QImage::Format(r.value("format").toInt()));
}

struct Candidate {
    Candidate(
        QString name, std::function<bool()> run, std::function<bool()> check = [] { return true; })
        : name(std::move(name)), run(std::move(run)), check(std::move(check)) {}
    QString name;
    std::function<bool()> run;             // timed; false when it gave no picture
    std::function<bool()> check;           // untimed, after each run
    std::function<void()> prepare = [] {}; // untimed, before each run
    std::vector<double> ms;
    int failures = 0;
};

struct Stats {
    double median = 0, worst = 0;
};

Stats stats(std::vector<double> t) {
    if (t.empty())
        return {};
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.back()};
}

double loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2 || QGuiApplication::platformName() != QLatin1String("wayland")) {
        std::fprintf(stderr, "usage: with-wayland.sh --desktop NAME -- bench_desktops QUORBEL "
                             "[rounds]\n");
        return 2;
    }
    qputenv("QUORBEL_BIN",
            QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath().toLocal8Bit());
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const Desktop desktop = testing_support::testDesktop();
    const char* desktopName = desktop == Desktop::Sway    ? "sway"
                              : desktop == Desktop::KWin  ? "kde"
                              : desktop == Desktop::Gnome ? "gnome"
                                                          : "other";
    if (desktop == Desktop::Weston) {
        std::fprintf(stderr, "bench_desktops: weston gives no picture of its screen\n");
        return 2;
    }
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    testing_support::Background background;
    std::fprintf(stderr, "showing the picture\n");
    if (!background.show(testing_support::photoLike(screen.width(), screen.height()))) {
        std::fprintf(stderr, "bench_desktops: the picture never showed on the screen\n");
        return 1;
    }

    std::vector<Candidate> candidates;
    // The real program, one process a round; the file checked and removed afterwards.
    std::vector<std::unique_ptr<testing_support::QuorbelCommand>> commands;
    const QString otherBinary =
        argc > 3 ? QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath() : QString();
    auto addQuorbel = [&](const QString& name, const QString& grab, const QString& binary = {}) {
        auto command = std::make_unique<testing_support::QuorbelCommand>();
        if (!grab.isEmpty())
            command->environment.insert("QUORBEL_WAYLAND_GRAB", grab);
        // The other build's binary finds its own libraries first.
        if (!binary.isEmpty())
            command->environment.insert("LD_LIBRARY_PATH", QFileInfo(binary).absolutePath());
        auto* c = command.get();
        commands.push_back(std::move(command));
        candidates.push_back({name,
                              [c, binary] {
                                  const QByteArray own = qgetenv("QUORBEL_BIN");
                                  if (!binary.isEmpty())
                                      qputenv("QUORBEL_BIN", binary.toLocal8Bit());
                                  const bool ok = c->run({"--capture", "screen", "--delay", "0"}) &&
                                                  c->exitCode == 0;
                                  qputenv("QUORBEL_BIN", own);
                                  if (!ok)
                                      std::fprintf(stderr, "  quorbel: exit %d; %s\n", c->exitCode,
                                                   qPrintable(c->err.trimmed()));
                                  return ok;
                              },
                              [c] {
                                  const QStringList files = c->files();
                                  const bool one = files.size() == 1 &&
                                                   c->file(files.front()).startsWith("\xff\xd8");
                                  for (const QString& f : files)
                                      QFile::remove(c->desktop + u'/' + f);
                                  if (!one)
                                      std::fprintf(stderr, "  %s: %lld files; %s\n",
                                                   qPrintable(c->desktop), qlonglong(files.size()),
                                                   qPrintable(c->err.trimmed()));
                                  return one;
                              }});
    };
    PortalClient portal;
    auto addPortal = [&] {
        candidates.push_back(
            {QStringLiteral("portal (file read)"), [&] { return !portal.screenshot().isEmpty(); }});
        candidates.push_back({QStringLiteral("portal + PNG decode + encode"), [&] {
                                  const QImage png = QImage::fromData(portal.screenshot(), "PNG");
                                  return !png.isNull() && encode(png) > 0;
                              }});
    };
    QByteArray kwinBytes;
    switch (desktop) {
    case Desktop::Sway:
        addQuorbel(QStringLiteral("quorbel (automatic)"), {});
        if (!otherBinary.isEmpty())
            addQuorbel(QStringLiteral("quorbel (other)"), {}, otherBinary);
        candidates.push_back(
            {QStringLiteral("grim -t ppm | cjpeg -q 90"), [] {
                 return !pipeline({{"grim", "-t", "ppm", "-"}, {"cjpeg", "-quality", "90"}})
                             .isEmpty();
             }});
        candidates.push_back({QStringLiteral("grim (PNG)"), [] {
                                  return !pipeline({{"grim", "-t", "png", "-"}}).isEmpty();
                              }});
        break;
    case Desktop::KWin:
        addQuorbel(QStringLiteral("quorbel (automatic)"), {});
        addQuorbel(QStringLiteral("quorbel (portal)"), QStringLiteral("portal"));
        candidates.push_back({QStringLiteral("ScreenShot2 + encode"), [&] {
                                  const QImage shot = kwinWorkspace(kwinBytes);
                                  return !shot.isNull() && encode(shot) > 0;
                              }});
        addPortal();
        // KDE's portal writes each picture into the home's Pictures folder and nobody
        // removes quorbel's: emptied before each portal run, so that every run meets the
        // same folder.
        for (Candidate& c : candidates)
            if (c.name.contains(QLatin1String("portal")))
                c.prepare = [] {
                    const QDir pictures(QDir::homePath() + QStringLiteral("/Pictures"));
                    for (const QString& f : pictures.entryList(QDir::Files))
                        QFile::remove(pictures.filePath(f));
                };
        break;
    case Desktop::Gnome:
        addQuorbel(QStringLiteral("quorbel (automatic)"), {});
        addPortal();
        break;
    case Desktop::Weston:
        break;
    }

    using Clock = std::chrono::steady_clock;
    // One warm-up run each (a failed round is counted and shown, never timed).
    for (Candidate& c : candidates) {
        std::fprintf(stderr, "warm-up: %s\n", qPrintable(c.name));
        c.prepare();
        if (!c.run() || !c.check())
            std::fprintf(stderr, "bench_desktops: %s gave no picture\n", qPrintable(c.name));
    }
    const double loadBefore = loadAverage();
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < candidates.size(); ++k) {
            Candidate& c = candidates[(k + size_t(r)) % candidates.size()];
            c.prepare();
            const auto start = Clock::now();
            const bool ok = c.run();
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (ok && c.check())
                c.ms.push_back(ms);
            else
                ++c.failures;
        }
    }
    const double loadAfter = loadAverage();

    std::printf("%s %dx%d, %d rounds (median / worst ms, median as a ratio to quorbel's); "
                "load %.2f -> %.2f\n",
                desktopName, screen.width(), screen.height(), rounds, loadBefore, loadAfter);
    const Stats first = stats(candidates.front().ms);
    for (const Candidate& c : candidates) {
        const Stats s = stats(c.ms);
        std::printf("  %-30s %8.1f / %8.1f   %5.2fx", qPrintable(c.name), s.median, s.worst,
                    first.median > 0 ? s.median / first.median : 0.0);
        if (c.failures)
            std::printf("   (%d failed rounds)", c.failures);
        std::printf("\n");
    }
    auto find = [&](const QString& name) -> const Candidate& {
        return *std::find_if(candidates.begin(), candidates.end(),
                             [&](const Candidate& c) { return c.name == name; });
    };
    auto ratio = [&](const QString& ours, const QString& theirs) {
        const Stats a = stats(find(ours).ms), b = stats(find(theirs).ms);
        std::printf("RATIO wayland %s %s/%s %dx%d median %.2f worst %.2f (goal < 1)\n", desktopName,
                    qPrintable(ours), qPrintable(theirs), screen.width(), screen.height(),
                    b.median > 0 ? a.median / b.median : 0.0,
                    b.worst > 0 ? a.worst / b.worst : 0.0);
    };
    switch (desktop) {
    case Desktop::Sway:
        ratio("quorbel (automatic)", "grim -t ppm | cjpeg -q 90");
        ratio("quorbel (automatic)", "grim (PNG)");
        if (!otherBinary.isEmpty())
            ratio("quorbel (other)", "grim -t ppm | cjpeg -q 90");
        break;
    case Desktop::KWin:
        ratio("quorbel (automatic)", "ScreenShot2 + encode");
        ratio("quorbel (portal)", "portal + PNG decode + encode");
        break;
    case Desktop::Gnome:
        ratio("quorbel (automatic)", "portal + PNG decode + encode");
        break;
    case Desktop::Weston:
        break;
    }
    bool failed = false;
    for (const Candidate& c : candidates)
        failed = failed || c.failures > 0;
    return failed ? 1 : 0;
}

#include "bench_desktops.moc"
