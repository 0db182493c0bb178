#pragma once
// Small helpers for tests that work with real peers: external commands (xdotool, xclip,
// djpeg, cjpeg, import), and waiting for something to become true without fixed sleeps.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>

namespace testing_support {

struct CommandResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return exitCode == 0; }
};

// Runs a program to completion (no shell), feeding `input` on standard input.
CommandResult runCommand(const QString& program, const QStringList& args,
                         const QByteArray& input = {}, int timeoutMs = 30000);

// The same, but this process's events are handled while the program runs: for a peer
// that asks this process for something, such as xclip reading our own clipboard (a
// blocking wait would deadlock against it).
CommandResult runCommandServingEvents(const QString& program, const QStringList& args,
                                      const QByteArray& input = {}, int timeoutMs = 30000);

// Polls `condition` (processing Qt events between polls) until it holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// The real quorbel binary under test (from QUORBEL_BIN).
QString quorbelBinary();

// An independent picture of the root window, taken by ImageMagick's import, as RGB32.
QImage grabRootWithImport();

// Decodes JPEG bytes with libjpeg's djpeg (PPM output), as RGB32.
QImage decodeWithDjpeg(const QByteArray& jpeg);

// Encodes a picture with libjpeg's cjpeg -quality 90 -dct float (from a PPM).
QByteArray encodeWithCjpeg(const QImage& picture);

// The picture as binary PPM (P6) bytes.
QByteArray toPpm(const QImage& picture);

} // namespace testing_support
