// The keeper: the program re-executed as a small detached process of its own that serves
// the last capture on the clipboard (X11's, or Wayland's through data-control), so that
// the picture outlives the program.
#include "platform/clipboard/ClipboardKeeper.h"

#include "platform/clipboard/CaptureMimeData.h"
#include "platform/clipboard/CaptureOffer.h"
#include "platform/wayland/DataControl.h"
#include "platform/x11/ClipboardOwner.h"
#include "platform/x11/X11Session.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// What the keeper reads from standard input: this header, the picture's scan lines, then
// the JPEG bytes.
struct KeeperHeader {
    char magic[4];
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bytesPerLine;
    std::uint32_t format;
    std::uint32_t server;
    std::uint64_t jpegSize;
};
constexpr char Magic[4] = {'Q', 'K', 'C', '2'};

// Which clipboard the keeper serves.
enum class Server : std::uint32_t { X11 = 1, Wayland = 2 };

// Descriptors the keeper gets: 0 the contents, 1 and 2 /dev/null, 3 the "ready" pipe.
constexpr int ReadyDescriptor = 3;
// How long the ending program waits for the keeper to hold the clipboard.
constexpr int ReadyTimeoutMs = 5000;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

bool readAllAt(int fd, void* data, std::size_t size, off_t offset) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

// A descriptor at 10 or above with close-on-exec, so that the keeper's dup2 onto 0..3
// never meets one of its own sources.
int highCopy(int fd) {
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

// The contents in an anonymous memory file, ready to be read from the start.
int contentsFile(const QImage& picture, const QByteArray& jpeg, Server server) {
    Descriptor file(::memfd_create("quorbel-clipboard", MFD_CLOEXEC));
    if (file.get() < 0)
        return -1;
    KeeperHeader header{};
    std::memcpy(header.magic, Magic, sizeof Magic);
    header.width = std::uint32_t(picture.width());
    header.height = std::uint32_t(picture.height());
    header.bytesPerLine = std::uint32_t(picture.bytesPerLine());
    header.format = std::uint32_t(picture.format());
    header.server = std::uint32_t(server);
    header.jpegSize = std::uint64_t(jpeg.size());
    if (!writeAll(file.get(), &header, sizeof header) ||
        !writeAll(file.get(), picture.constBits(), std::size_t(picture.sizeInBytes())) ||
        !writeAll(file.get(), jpeg.constData(), std::size_t(jpeg.size())))
        return -1;
    return file.release();
}

// True once the keeper holds the clipboard.
bool startKeeper(const QImage& picture, const QByteArray& jpeg, Server server) {
    Descriptor made(contentsFile(picture, jpeg, server));
    Descriptor contents(highCopy(made.get()));
    if (contents.get() < 0)
        return false;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return false;
    Descriptor readyRead(ready[0]);
    Descriptor readyWrite(highCopy(ready[1]));
    ::close(ready[1]);
    Descriptor devNull(highCopy(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    if (readyWrite.get() < 0 || devNull.get() < 0)
        return false;

    // Everything the child needs is made before the fork: after it, only calls that are
    // safe in a child of a threaded process.
    static char self[] = "/proc/self/exe";
    QByteArray program = QCoreApplication::applicationFilePath().toLocal8Bit();
    if (program.isEmpty())
        program = "quorbel";
    QByteArray keepSwitch(KeepClipboardSwitch);
    char* const argv[] = {program.data(), keepSwitch.data(), nullptr};
    // The keeper is no part of the desktop session: it must never hold up a logout.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "SESSION_MANAGER=", 16) != 0 &&
            std::strncmp(*e, "DESKTOP_AUTOSTART_ID=", 21) != 0)
            env.push_back(*e);
    }
    env.push_back(nullptr);

    const pid_t first = ::fork();
    if (first < 0)
        return false;
    if (first == 0) {
        // A session of its own, and a grandchild so that nobody has to reap it.
        ::setsid();
        const pid_t second = ::fork();
        if (second != 0)
            ::_exit(second < 0 ? 1 : 0);
        if (::dup2(contents.get(), 0) < 0 || ::dup2(devNull.get(), 1) < 0 ||
            ::dup2(devNull.get(), 2) < 0 || ::dup2(readyWrite.get(), ReadyDescriptor) < 0)
            ::_exit(127);
        // Holds no folder and no other descriptor of the program.
        if (::chdir("/") != 0)
            ::_exit(127);
        ::close_range(ReadyDescriptor + 1, ~0U, 0);
        ::execve(self, argv, env.data());
        ::_exit(127);
    }
    readyWrite.reset();
    contents.reset();
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    // One byte once the keeper holds the clipboard; end of file if it gave up.
    pollfd p{readyRead.get(), POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, ReadyTimeoutMs) > 0 && ::read(readyRead.get(), &byte, 1) == 1;
}

// The contents the starter wrote to descriptor 0; empty when they do not make sense.
bool readContents(QImage& picture, QByteArray& jpeg, Server& server) {
    KeeperHeader header{};
    if (!readAllAt(0, &header, sizeof header, 0) ||
        std::memcmp(header.magic, Magic, sizeof Magic) != 0)
        return false;
    const auto format = QImage::Format(header.format);
    if (header.width == 0 || header.height == 0 || header.width > 65536 || header.height > 65536 ||
        format <= QImage::Format_Invalid || format >= QImage::NImageFormats ||
        (header.server != std::uint32_t(Server::X11) &&
         header.server != std::uint32_t(Server::Wayland)))
        return false;
    QImage image(int(header.width), int(header.height), format);
    if (image.isNull() || std::uint32_t(image.bytesPerLine()) != header.bytesPerLine ||
        header.jpegSize > (std::uint64_t(1) << 31))
        return false;
    off_t offset = sizeof header;
    if (!readAllAt(0, image.bits(), std::size_t(image.sizeInBytes()), offset))
        return false;
    offset += off_t(image.sizeInBytes());
    QByteArray bytes(qsizetype(header.jpegSize), Qt::Uninitialized);
    if (!readAllAt(0, bytes.data(), std::size_t(bytes.size()), offset))
        return false;
    picture = image;
    jpeg = bytes;
    server = Server(header.server);
    return true;
}

bool waylandSession() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The capture of this program's that the clipboard holds: the toolkit's word.
const CaptureMimeData* ownCapture() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard())
        return nullptr;
    return qobject_cast<const CaptureMimeData*>(clipboard->mimeData(QClipboard::Clipboard));
}

ClipboardAfterExit keepOnWayland(const QImage& picture, const QByteArray& jpeg) {
    if (!wayland::dataControlAvailable())
        return ClipboardAfterExit::CannotKeep;
    return startKeeper(picture, jpeg, Server::Wayland) ? ClipboardAfterExit::Kept
                                                       : ClipboardAfterExit::Failed;
}

ClipboardAfterExit keepX11Clipboard() {
    // The server's word, not the toolkit's: a keeper started by a program that has
    // lost the clipboard would take it back from a newer picture.
    const CaptureMimeData* data = ownCapture();
    if (!data || !x11::clipboardOwnedByThisProgram())
        return ClipboardAfterExit::NothingToKeep;
    // On Xwayland the X server's clipboard lives as long as the compositor's does: where
    // the compositor lets a keeper without a window hold its clipboard, that is the one
    // to keep (wlroots' window manager owns CLIPBOARD_MANAGER there, but keeps nothing).
    if (waylandSession() && wayland::dataControlAvailable())
        return startKeeper(data->picture(), data->jpeg(), Server::Wayland)
                   ? ClipboardAfterExit::Kept
                   : ClipboardAfterExit::Failed;
    // A manager gets the contents from the toolkit at exit.
    if (x11::clipboardManagerRuns())
        return ClipboardAfterExit::Kept;
    return startKeeper(data->picture(), data->jpeg(), Server::X11) ? ClipboardAfterExit::Kept
                                                                   : ClipboardAfterExit::Failed;
}

// Serves the contents on Wayland's clipboard until another program sets it.
int serveOnWayland(const QImage& picture, const QByteArray& jpeg) {
    std::vector<wayland::ClipboardContent> contents;
    contents.push_back({"image/png", [&picture] { return pngBytes(picture); }});
    if (!jpeg.isEmpty())
        contents.push_back({"image/jpeg", [&jpeg] { return jpeg; }});
    const bool held = wayland::serveClipboard(contents, [] {
        writeAll(ReadyDescriptor, "k", 1);
        ::close(ReadyDescriptor);
    });
    return held ? 0 : 1;
}

} // namespace

void addJpegToClipboard(const QImage& picture, const QByteArray& jpeg) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        // A Wayland offer names its types once, when made: the JPEG makes a new one.
        QImage refusedPicture;
        QByteArray refusedJpeg;
        const CaptureMimeData* data = ownCapture();
        if ((data && data->picture() == picture) ||
            (refusedOffer(refusedPicture, refusedJpeg) && refusedPicture == picture))
            offerCapture(picture, jpeg);
        return;
    }
    if (!clipboard->ownsClipboard())
        return;
    // const in the toolkit's interface, but ours: the program put it there.
    auto* data = qobject_cast<CaptureMimeData*>(
        const_cast<QMimeData*>(clipboard->mimeData(QClipboard::Clipboard)));
    if (data && data->picture() == picture)
        data->setJpeg(jpeg);
}

ClipboardAfterExit keepClipboardAfterExit() noexcept {
    try {
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("xcb"))
            return keepX11Clipboard();
        if (platform != QLatin1String("wayland"))
            return ClipboardAfterExit::NothingToKeep;
        // Only a capture is kept: the one the program owns, or the one the compositor
        // refused for want of the focus (nothing else has been offered since).
        QImage picture;
        QByteArray jpeg;
        if (const CaptureMimeData* data = ownCapture()) {
            picture = data->picture();
            jpeg = data->jpeg();
        } else if (QGuiApplication::clipboard()->ownsClipboard() || !refusedOffer(picture, jpeg)) {
            // Text the user copied in the program since is newer than any capture.
            return ClipboardAfterExit::NothingToKeep;
        }
        return keepOnWayland(picture, jpeg);
    } catch (...) {
        // The picture is in its file; the clipboard goes with the program.
        return ClipboardAfterExit::Failed;
    }
}

bool isClipboardKeeper(int argc, char* argv[]) {
    return argc == 2 && std::strcmp(argv[1], KeepClipboardSwitch) == 0;
}

int runClipboardKeeper(int argc, char* argv[]) {
    QImage picture;
    QByteArray jpeg;
    Server server = Server::X11;
    if (!readContents(picture, jpeg, server))
        return 1;
    ::close(0);
    if (server == Server::Wayland)
        return serveOnWayland(picture, jpeg);
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Quorbel"));
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return 1;
    // Watching first, so that no change after the request goes unseen: a keeper that does
    // not own the clipboard, or no longer, has nothing to serve and must go.
    const std::unique_ptr<x11::ClipboardOwnerWatch> watch = x11::ClipboardOwnerWatch::start();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(new CaptureMimeData(picture, jpeg), QClipboard::Clipboard);
    const bool owned =
        watch ? watch->ownedNow() && watch->stillOwned() : x11::clipboardOwnedByThisProgram();
    if (!clipboard->ownsClipboard() || !owned)
        return 1;
    writeAll(ReadyDescriptor, "k", 1);
    ::close(ReadyDescriptor);
    // Serves until another program owns the clipboard; the toolkit ends the process when
    // the X connection goes.
    std::unique_ptr<QSocketNotifier> changes;
    if (watch) {
        changes = std::make_unique<QSocketNotifier>(watch->descriptor(), QSocketNotifier::Read);
        QObject::connect(changes.get(), &QSocketNotifier::activated, &application,
                         [&watch, &changes] {
                             if (!watch->stillOwned()) {
                                 changes->setEnabled(false);
                                 QCoreApplication::quit();
                             }
                         });
    }
    // Without XFixes, the toolkit's word: it misses a change stamped with its own time.
    QObject::connect(clipboard, &QClipboard::changed, &application,
                     [clipboard](QClipboard::Mode mode) {
                         if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard())
                             QCoreApplication::quit();
                     });
    return QGuiApplication::exec();
}

} // namespace platform
