#pragma once
// The shared driver of end-to-end tests, on X11 and on Wayland alike: the real quorbel
// binary with a home folder of its own (captures go to its desktop folder), the places
// of the main window's controls, waiting for a complete JPEG, and the clipboard as
// another program reads it. How clicks reach the window is the test's own affair.
#include "tests/support/Peers.h"
#include "tests/support/QuorbelProcess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace testing_support {

// Places on the main window, in its client coordinates (the centres of the controls).
namespace controls {
inline const QPoint CaptureButton{160 + 37, 80 + 12};
inline const QPoint CloseButton{240 + 37, 80 + 12};
inline const QPoint BrowseButton{40 + 37, 32 + 12};
inline const QPoint EntireScreenBox{160 + 16 + 40, 16 + 8};
inline const QPoint ActiveWindowBox{160 + 16 + 40, 32 + 8};
inline const QPoint SelectionBox{160 + 16 + 40, 48 + 8};
inline const QPoint NameLabel{8 + 40, 64 + 6};
} // namespace controls

// One run of the program with a home of its own: its desktop directory is where the
// folder picker starts, so that is where captures go.
class QuorbelRun {
public:
    // `extra`: variables set for the program beyond its own folders.
    explicit QuorbelRun(const QProcessEnvironment& extra = {}) {
        home = dir.path() + "/home";
        desktop = home + "/Desktop";
        QDir().mkpath(desktop);
        QDir().mkpath(home + "/.config");
        QDir().mkpath(dir.path() + "/run");
        QFile::setPermissions(dir.path() + "/run",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        // On Wayland the compositor's socket is named by its full path, so the program's
        // runtime folder can be a private one there too.
        env.insert("XDG_RUNTIME_DIR", dir.path() + "/run");
        env.remove("XDG_DESKTOP_DIR");
        for (const QString& name : extra.keys())
            env.insert(name, extra.value(name));
        process.run(env, home);
    }

    // Waits for a complete JPEG file (it decodes without a warning) and returns its bytes.
    QByteArray waitForJpeg(const QString& name) const {
        QByteArray bytes;
        waitUntil(
            [&] {
                QFile f(desktop + "/" + name);
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                bytes = f.readAll();
                return !bytes.isEmpty() && runCommand("djpeg", {"-pnm"}, bytes).ok();
            },
            20000);
        return bytes;
    }

    QStringList files() const { return QDir(desktop).entryList(QDir::Files, QDir::Name); }

    QTemporaryDir dir;
    QString home, desktop;
    QuorbelProcess process;
};

// Whether a run loaded the toolkit, by the dynamic loader's own account of it (LD_DEBUG,
// one file a process in `folder`).
inline bool loadedTheToolkit(const QString& folder) {
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile account(folder + u'/' + name);
        if (account.open(QIODevice::ReadOnly) && account.readAll().contains("libQt6Core"))
            return true;
    }
    return false;
}

inline QImage readPng(const QByteArray& png) {
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
}

// The picture on the clipboard (as image/png), read as another program does: wl-paste
// on a Wayland session, xclip on X11. Null when there is none.
inline QImage clipboardPicture() {
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const CommandResult clip =
        wayland ? runCommand("wl-paste", {"--no-newline", "--type", "image/png"})
                : runCommand("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
    return clip.ok() ? readPng(clip.out) : QImage();
}

} // namespace testing_support
