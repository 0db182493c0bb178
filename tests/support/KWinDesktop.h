#pragma once
// The private headless KWin of tests/support/desktops/kwin.sh, as tests use it: its
// windows as KWin has them (a script of its own reports them over the session bus),
// placing and activating a window, and KWin's own picture of the screen (ScreenShot2,
// without the pointer).
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

namespace testing_support::kwin {

struct Window {
    qint64 pid = 0;
    QString caption;
    QRect frame;  // with KWin's decoration, in layout pixels
    QRect client; // the program's own surface (its buffer)
    bool active = false;
    bool fullScreen = false;
};

// Every window KWin manages, as it has them now; empty when KWin did not answer.
QList<Window> windows();

// Runs a script in KWin (its JavaScript API); true once it has run.
bool runScript(const QString& javaScript);

// Moves the window of process `pid` so that its own surface starts at `clientTopLeft`.
bool place(qint64 pid, const QPoint& clientTopLeft);

// Makes the window of process `pid` the active one.
bool activate(qint64 pid);

// KWin's picture of `area` (layout pixels; the whole screen when empty), with no pointer
// drawn in; null when KWin refused or failed.
QImage screenshot(const QRect& area = {});

} // namespace testing_support::kwin
