#pragma once
// The private headless GNOME Shell of tests/support/desktops/gnome.sh, as tests use it,
// through the project's test extension in the shell (org.quorbel.TestShell): its windows
// as the shell has them, placing and activating a window, and the shell's own picture of
// the screen (without the pointer).
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace testing_support::gnome {

struct Window {
    quint64 id = 0; // the shell's, for as long as the window is managed
    qint64 pid = 0;
    QString title;
    QRect frame;  // what GNOME counts as the window: with a frame the shell draws, without
                  // the shadow a program draws around its own (layout pixels)
    QRect buffer; // the program's whole surface, its shadow too
    bool focused = false;
    bool visible = false;
    bool settled = false; // the shell's showing of it (growing, fading in) is over
    int shown = 0;        // how often it has been shown since it appeared
};

// Every window the shell shows or hides, as it has them now; empty when it did not answer.
QList<Window> windows();

// The focused window, if any.
std::optional<Window> focusedWindow();

// Moves the window of process `pid` so that its frame starts at `at` (layout pixels).
bool place(qint64 pid, const QPoint& at);

// Makes the window of process `pid` the focused one.
bool activate(qint64 pid);

// The shell's picture of `area` (layout pixels; the whole screen when empty), with no
// pointer drawn in; null when the shell refused or failed.
QImage screenshot(const QRect& area = {});

} // namespace testing_support::gnome
