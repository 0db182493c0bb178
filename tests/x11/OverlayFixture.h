#pragma once
// Shared by the overlay's tests: a known picture on the root window (the X server
// repaints it by itself whenever a window leaves, so every freeze sees the same
// pixels), and user input sent to the overlay as Qt delivers it. A test that looks at an
// outline installs a TOutlineTickSource and ticks it itself: real time never moves it.
#include "capture/CaptureTheRect.h"
#include "capture/OutlineTicks.h"
#include "platform/screen/Screen.h"
#include "tests/support/Peers.h"
#include "tests/support/TestPictures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

namespace overlay_testing {

using testing_support::Pattern;
using testing_support::sameRgb;

// Puts the pattern on the root window with ImageMagick's display (the server keeps it:
// the test servers run with -noreset) and returns it.
inline QImage PutPatternOnRoot() {
    const QImage pattern = Pattern(platform::screen().primaryScreenRect().size());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pattern.ppm"));
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(testing_support::toPpm(pattern));
    out.close();
    // display's exit status says nothing here (it is 1 after setting the root): look.
    testing_support::runCommand(QStringLiteral("display"),
                                {QStringLiteral("-window"), QStringLiteral("root"), file});
    const QImage root = testing_support::grabRootWithImport();
    EXPECT_EQ(root.convertToFormat(QImage::Format_RGB32), pattern) << "the root shows no pattern";
    return pattern;
}

// `w` as a borderless window of one colour over `rect`, made but not shown.
inline void SolidWindow(QWidget& w, QRgb colour, QRect rect, Qt::WindowFlags extra = {}) {
    w.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | extra);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(colour));
    w.setPalette(palette);
    w.setAutoFillBackground(true);
    w.setGeometry(rect);
    (void)w.winId();
}

inline void SendMouse(QWidget& w, QEvent::Type type, const QPointF& at, Qt::MouseButton button,
                      Qt::MouseButtons held) {
    QMouseEvent e(type, at, w.mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

// Mouse input at logical positions, with the buttons held as a real mouse has them.
inline void Press(QWidget& w, QPointF at, Qt::MouseButton button = Qt::LeftButton,
                  Qt::MouseButtons held = {}) {
    SendMouse(w, QEvent::MouseButtonPress, at, button, held | button);
}
inline void Move(QWidget& w, QPointF to, Qt::MouseButtons held = Qt::LeftButton) {
    SendMouse(w, QEvent::MouseMove, to, Qt::NoButton, held);
}
inline void Release(QWidget& w, QPointF at, Qt::MouseButton button = Qt::LeftButton,
                    Qt::MouseButtons stillHeld = {}) {
    SendMouse(w, QEvent::MouseButtonRelease, at, button, stillHeld);
}
inline void Key(QWidget& w, int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

// Shows the overlay modally and plays the user's part inside its modal loop. A user who
// never ends the overlay gets it closed after a while, so a fault fails, never hangs.
inline int RunModal(TCaptureRectForm& form, const std::function<void()>& user) {
    QTimer::singleShot(0, &form, user);
    QTimer::singleShot(30000, &form, [&form] { form.close(); });
    return form.ShowModal();
}

} // namespace overlay_testing
