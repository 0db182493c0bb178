// KWin answers a capture with the picture's layout; the pixels themselves come through a
// pipe that it writes from a thread of its own.
#include "platform/wayland/KWinScreenShot.h"

#include "platform/core/Exceptions.h"
#include "platform/wayland/DBusProbe.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform::wayland {

namespace {

// Takes a screenshot through KWin's D-Bus interface and returns it as an opaque RGB32 image. The
// capture call carries the write end of a pipe, and its reply gives only the width, height, stride
// and format. Those are checked first, because they decide how many bytes are then read from the
// pipe and how they are laid out as an image. A refusal or a missing active window comes back as
// an outcome; other failures are thrown.
const QString kService = QStringLiteral("org.kde.KWin");
const QString kPath = QStringLiteral("/org/kde/KWin/ScreenShot2");
const QString kInterface = QStringLiteral("org.kde.KWin.ScreenShot2");
constexpr int kTimeoutMs = 30000;

// Owns one descriptor. reset() leaves -1 behind, so the destructor closes nothing after an early
// reset.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// `size` bytes from `fd`.
QByteArray readExactly(int fd, qsizetype size) {
    // The bytes can start uninitialized: the array is returned only once `done` has reached
    // `size`.
    QByteArray data(size, Qt::Uninitialized);
    qsizetype done = 0;
    QElapsedTimer clock;
    clock.start();
    while (done < size) {
        // The time limit covers the whole read, not each wait: after 12000 ms, poll gets the
        // remaining 18000. With nothing left, `ready` becomes 0 and the read fails as a timeout.
        const qint64 left = kTimeoutMs - clock.elapsed();
        pollfd p = {fd, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&p, 1, int(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            throw Exception(QStringLiteral("KWin does not hand over its screenshot"));
        const ssize_t n = ::read(fd, data.data() + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Exception(QStringLiteral("Cannot read KWin's screenshot: %1")
                                .arg(QString::fromLocal8Bit(strerror(errno))));
        if (n == 0)
            throw Exception(QStringLiteral("KWin's screenshot ended early"));
        done += n;
    }
    return data;
}

QImage opaqueRgb32(const QImage& picture) {
    // ARGB32 holds colours not multiplied by alpha, so a premultiplied picture gets its plain
    // colours back before the alpha is dropped.
    QImage result =
        picture.hasAlphaChannel() ? picture.convertToFormat(QImage::Format_ARGB32) : picture;
    result = result.convertToFormat(QImage::Format_RGB32);
    if (result.isNull())
        throw EOutOfResources();
    // RGB32 keeps whatever the top byte held.
    for (int y = 0; y < result.height(); ++y) {
        // Setting the top byte makes each pixel opaque and leaves its colour alone: 0x00336699
        // becomes 0xff336699.
        auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x)
            row[x] |= 0xff000000u;
    }
    return result;
}

} // namespace

bool kwinScreenShotAvailable() {
    return dbusPropertyAnswers(kService, kPath, kInterface, QStringLiteral("Version"));
}

KWinAnswer kwinScreenShot(KWinCapture what) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw Exception(QStringLiteral("Cannot make a pipe for KWin's screenshot: %1")
                            .arg(QString::fromLocal8Bit(strerror(errno))));
    // Both ends have an owner from here on, so every return and throw below closes them.
    Fd readEnd{ends[0]}, writeEnd{ends[1]};

    QVariantMap options;
    options.insert(QStringLiteral("include-cursor"), false);
    options.insert(QStringLiteral("native-resolution"), true);
    QString method = QStringLiteral("CaptureWorkspace");
    if (what == KWinCapture::ActiveWindow) {
        method = QStringLiteral("CaptureActiveWindow");
        options.insert(QStringLiteral("include-decoration"), true);
        options.insert(QStringLiteral("include-shadow"), false);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call << options << QVariant::fromValue(QDBusUnixFileDescriptor(writeEnd.fd));
    writeEnd.reset(); // the message holds a copy of its own
    // KWin answers once the picture is taken, then writes it from a thread of its own.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString error = reply.errorName();
        if (error.endsWith(QLatin1String(".NoAuthorized")))
            return {KWinAnswer::Refused, {}};
        // Only a capture of the active window can end as NoWindow; the same error for the
        // workspace is thrown below.
        if (what == KWinCapture::ActiveWindow && error.endsWith(QLatin1String(".InvalidWindow")))
            return {KWinAnswer::NoWindow, {}};
        throw Exception(
            QStringLiteral("KWin cannot take a screenshot: %1").arg(reply.errorMessage()));
    }
    // An untyped call leaves the a{sv} as a D-Bus argument.
    const QVariant answer = reply.arguments().value(0);
    const QVariantMap results = answer.canConvert<QDBusArgument>()
                                    ? qdbus_cast<QVariantMap>(answer.value<QDBusArgument>())
                                    : answer.toMap();
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const qsizetype stride = results.value(QStringLiteral("stride")).toLongLong();
    const uint format = results.value(QStringLiteral("format")).toUInt();
    // A key missing from the results reads as zero and is caught here, before anything is read.
    // The upper bound on `format` keeps the later cast within QImage's own formats.
    if (width <= 0 || height <= 0 || stride <= 0 || format == QImage::Format_Invalid ||
        format >= QImage::NImageFormats)
        throw Exception(QStringLiteral("KWin's screenshot is not a picture"));
    // The stride counts whole rows, padding included: 7680 bytes by 1080 rows makes 8294400 bytes
    // to wait for.
    const QByteArray pixels = readExactly(readEnd.fd, stride * height);
    const QImage shown(reinterpret_cast<const uchar*>(pixels.constData()), width, height, stride,
                       QImage::Format(format));
    // QImage comes out null when the stride is too short for a row: 1920 pixels of 32 bits need at
    // least 7680 bytes.
    if (shown.isNull() || shown.bytesPerLine() > stride)
        throw Exception(QStringLiteral("KWin's screenshot is not a picture"));
    // `shown` only borrows the memory of `pixels`, which ends with this function, so the result
    // needs pixels of its own.
    return {KWinAnswer::Picture, opaqueRgb32(shown.copy())}; // off the pipe's buffer
}

} // namespace platform::wayland
