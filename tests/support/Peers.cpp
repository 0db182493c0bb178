/*
 * Runs command-line programs for the tests and converts pictures to and from what those programs
 * read and write. Both public run functions share run() and differ only in how they wait: one
 * blocks, the other keeps this program's events going through waitUntil(). The picture functions
 * pass their data through standard input and output, with no files in between.
 */
#include "Peers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

namespace testing_support {

namespace {

// One run of a program; `finished` waits for its end (true) or gives up (false).
CommandResult run(const QString& program, const QStringList& args, const QByteArray& input,
                  int timeoutMs, const std::function<bool(QProcess&)>& finished) {
    QProcess p;
    p.start(program, args);
    CommandResult r;
    // Start and end each get the full `timeoutMs`, so a run can take about twice that.
    if (!p.waitForStarted(timeoutMs))
        return r;
    if (!input.isEmpty())
        p.write(input);
    // Closed even without input, because a program that reads to the end of its input would
    // otherwise wait forever. Data already written is still delivered.
    p.closeWriteChannel();
    if (!finished(p)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // The exit code means nothing after a crash, so -1 stands in for it.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

CommandResult runCommand(const QString& program, const QStringList& args, const QByteArray& input,
                         int timeoutMs) {
    return run(program, args, input, timeoutMs,
               [timeoutMs](QProcess& p) { return p.waitForFinished(timeoutMs); });
}

CommandResult runCommandServingEvents(const QString& program, const QStringList& args,
                                      const QByteArray& input, int timeoutMs) {
    return run(program, args, input, timeoutMs, [timeoutMs](QProcess& p) {
        // Processing events lets the program ask this process for something, such as its
        // clipboard, while it runs.
        return waitUntil([&p] { return p.state() == QProcess::NotRunning; }, timeoutMs);
    });
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so it is tried at least once even with a timeout
    // of 0.
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

QString quorbelBinary() {
    return qEnvironmentVariable("QUORBEL_BIN");
}

QImage grabRootWithImport() {
    const auto r = runCommand("import", {"-window", "root", "-depth", "8", "ppm:-"});
    if (!r.ok())
        return {};
    return QImage::fromData(r.out, "PPM").convertToFormat(QImage::Format_RGB32);
}

QImage decodeWithDjpeg(const QByteArray& jpeg) {
    const auto r = runCommand("djpeg", {"-pnm"}, jpeg);
    if (!r.ok())
        return {};
    return QImage::fromData(r.out, "PPM").convertToFormat(QImage::Format_RGB32);
}

QByteArray toPpm(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    QByteArray ppm =
        QStringLiteral("P6\n%1 %2\n255\n").arg(rgb.width()).arg(rgb.height()).toLatin1();
    // QImage pads its lines to 4 bytes and PPM does not: at width 5, only 15 of 16 bytes are
    // copied.
    for (int y = 0; y < rgb.height(); ++y)
        ppm.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    return ppm;
}

QByteArray encodeWithCjpeg(const QImage& picture) {
    const auto r = runCommand("cjpeg", {"-quality", "90", "-dct", "float"}, toPpm(picture));
    return r.ok() ? r.out : QByteArray();
}

} // namespace testing_support
