#pragma once
// Helpers for tests of the capture component on a private X server: a window of the
// program itself in one known colour, the clipboard as another program (xclip) sees
// it, and exact picture comparison.
#include "tests/support/Peers.h"
#include "tests/support/XFixtures.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

namespace testing_support {

// A top-level window of the program, filled with one colour.
class OwnWindow : public QWidget {
public:
    OwnWindow(const QRect& rect, QRgb colour) : m_colour(colour) {
        setWindowTitle(QStringLiteral("own window"));
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor::fromRgb(colour));
        setPalette(p);
        setAutoFillBackground(true);
        setGeometry(rect);
    }
    QRgb colour() const { return m_colour; }
    // The middle of the window in root coordinates (device pixels: tests run at scale 1).
    QPoint centre() const { return mapToGlobal(rect().center()); }
    // True once the X server shows the window's colour in its middle.
    bool onScreen(XClient& x) const {
        return isVisible() && (x.rootPixel(centre()) & 0xffffff) == (m_colour & 0xffffff);
    }

private:
    QRgb m_colour;
};

// The clipboard as xclip reads it, while this program keeps serving its selection from
// its event loop.
inline CommandResult readClipboard(const QString& target) {
    return runCommandServingEvents(QStringLiteral("xclip"),
                                   {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                    QStringLiteral("-t"), target, QStringLiteral("-o")});
}

// Another program (xclip) takes the clipboard with `text`; returns once this program's
// event loop has seen the change. Qt takes the server time for its own clipboard
// requests from the events it has processed, as the program does after any user action;
// a request stamped earlier than the other program's would be ignored by the server.
inline bool setClipboardTextFromAnotherProgram(const QByteArray& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    bool changed = false;
    const QMetaObject::Connection c =
        QObject::connect(clipboard, &QClipboard::dataChanged, [&] { changed = true; });
    const CommandResult r = runCommand(
        QStringLiteral("xclip"),
        {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")}, text);
    const bool seen = r.ok() && waitUntil([&] {
                          return changed && clipboard->text(QClipboard::Clipboard).toUtf8() == text;
                      });
    QObject::disconnect(c);
    return seen;
}

// Exact bytes of two RGB32 pictures, the unused alpha byte included.
inline ::testing::AssertionResult samePixels(const QImage& actual, const QImage& expected) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << "size " << actual.width() << "x" << actual.height() << ", expected "
               << expected.width() << "x" << expected.height();
    const QImage a = actual.convertToFormat(QImage::Format_RGB32);
    const QImage e = expected.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const quint32*>(a.constScanLine(y));
        const auto* pe = reinterpret_cast<const quint32*>(e.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (pa[x] != pe[x])
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is "
                       << QString::number(pa[x], 16).toStdString() << ", expected "
                       << QString::number(pe[x], 16).toStdString();
    }
    return ::testing::AssertionSuccess();
}

} // namespace testing_support
