// The selection overlay under a compositing manager (xcompmgr: as a desktop's compositor,
// it shows every window from pixels of the window's own): the screen shows the frozen
// picture, not what the screen showed when the overlay's window came from beyond the
// screen's edge to its place.
#include "OverlayFixture.h"
#include "capture/CaptureTheRect.h"
#include "platform/screen/Screen.h"
#include "tests/support/Peers.h"

#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QWidget>
#include <gtest/gtest.h>

using namespace overlay_testing;
using testing_support::grabRootWithImport;
using testing_support::waitUntil;

namespace {

// A borderless window over the whole screen that paints `picture`.
class PictureWindow final : public QWidget {
public:
    explicit PictureWindow(const QImage& picture)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_picture(picture) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(QRect(QPoint(0, 0), picture.size()));
    }
    void setPicture(const QImage& picture) {
        m_picture = picture;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, m_picture); }

private:
    QImage m_picture;
};

bool rootShows(const QImage& picture) {
    return waitUntil([&] { return sameRgb(grabRootWithImport(), picture); });
}

} // namespace

TEST(OverlayComposited, TheScreenShowsTheFrozenPictureThroughTheCompositor) {
    const QString compositor = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
    if (compositor.isEmpty())
        GTEST_SKIP() << "xcompmgr is not installed (scripts/setup test)";
    const QSize size = platform::screen().primaryScreenRect().size();
    const QImage pattern = testing_support::Pattern(size);
    PictureWindow window(pattern);
    window.show();
    ASSERT_TRUE(rootShows(pattern));

    QProcess xcompmgr;
    xcompmgr.start(compositor, {});
    ASSERT_TRUE(xcompmgr.waitForStarted());
    auto stop = qScopeGuard([&] {
        xcompmgr.kill();
        xcompmgr.waitForFinished();
    });
    // Composited, the screen still shows the window; made sure of by a change it must show.
    QImage grey(size, QImage::Format_RGB32);
    grey.fill(qRgb(128, 128, 128));
    window.setPicture(grey);
    ASSERT_TRUE(rootShows(grey));
    window.setPicture(pattern);
    ASSERT_TRUE(rootShows(pattern));

    // Made ahead, the window comes over the screen at the freeze and the screen changes
    // under it; hidden while it waited, it is shown as any window after the change.
    for (const bool madeAhead : {true, false}) {
        SCOPED_TRACE(madeAhead ? "made ahead" : "shown after the freeze");
        TCaptureRectForm form{TCaptureRectForm::TMadeAhead{}};
        if (!madeAhead)
            form.hide();
        form.Freeze();
        EXPECT_TRUE(sameRgb(form.ScreenBitmap(), pattern));
        window.setPicture(grey); // the screen changes after the freeze
        window.repaint();
        if (madeAhead) {
            // A mark over everything, shown after the change: once the compositor shows
            // it, it has handled the change too (it handles what is drawn in order).
            QWidget mark;
            SolidWindow(mark, qRgb(255, 0, 0), QRect(0, 0, 16, 16), Qt::X11BypassWindowManagerHint);
            mark.show();
            ASSERT_TRUE(
                waitUntil([] { return grabRootWithImport().pixel(8, 8) == qRgb(255, 0, 0); }));
        } else {
            ASSERT_TRUE(rootShows(grey));
        }
        form.show();
        EXPECT_TRUE(rootShows(pattern)) << "the screen after the freeze, not the frozen picture";
        form.hide();
        window.setPicture(pattern);
        window.repaint();
        ASSERT_TRUE(rootShows(pattern));
    }
}
