// x-server: --screen 640x480x24
// The error box on a small screen: however long the message, the box and its OK button
// stay on the screen, and what is shown begins and ends as the message does.
#include "platform/core/Exceptions.h"
#include "platform/widgets/ErrorBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <gtest/gtest.h>

namespace {

struct BoxSeen {
    QRect frame;
    QRect ok;
    QString text;
};

// Shows the exception as a handler's error would be shown, reads the box and closes it.
BoxSeen showAndRead(const platform::Exception& e) {
    BoxSeen seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        // Long words may break anywhere: they carry zero-width spaces, which show nothing.
        seen = {box->frameGeometry(), QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size()),
                QString(box->text()).remove(QChar(0x200B))};
        ok->click();
    });
    poll.start();
    platform::guarded([&e] { throw e; });
    return seen;
}

QString longPath(int length) {
    QString path = QStringLiteral("/");
    while (path.size() < length)
        path += QStringLiteral("a-rather-long-folder-name/");
    return path;
}

} // namespace

TEST(ErrorBox, StaysOnTheScreenHoweverLongTheMessage) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(screen.size(), QSize(640, 480));
    const struct {
        const char* what;
        QString message;
        bool shownInFull;
    } cases[] = {
        {"short", QStringLiteral("Cannot open clipboard"), true},
        {"a long path that fits when wrapped",
         platform::EFCreateError::fromErrno(longPath(300) + "capture1.jpg", ENOENT).message(),
         true},
        {"a path of thousands of characters",
         platform::EFCreateError::fromErrno(longPath(4000) + "capture1.jpg", ENAMETOOLONG)
             .message(),
         false},
        {"a path of tens of thousands",
         platform::EFCreateError::fromErrno(longPath(32000) + "capture1.jpg", ENAMETOOLONG)
             .message(),
         false},
        {"one word as long as a path",
         QStringLiteral("Cannot create file \"%1\". File name too long").arg(QString(5000, u'x')),
         false},
    };
    // Without a window of the program, and over one that sits in a corner of the screen.
    QWidget corner;
    corner.setGeometry(500, 380, 140, 100);
    for (QWidget* parent : {static_cast<QWidget*>(nullptr), &corner}) {
        if (parent) {
            parent->show();
            parent->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(parent));
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (parent ? ", over a window" : ""));
            const BoxSeen box = showAndRead(platform::Exception(c.message));
            ASSERT_FALSE(box.frame.isEmpty()) << "no box";
            EXPECT_TRUE(screen.contains(box.frame))
                << box.frame.x() << "," << box.frame.y() << " " << box.frame.width() << "x"
                << box.frame.height();
            EXPECT_TRUE(screen.contains(box.ok));
            const QString shown = platform::errorBoxText(c.message);
            if (c.shownInFull) {
                EXPECT_EQ(box.text, shown);
                continue;
            }
            // Shortened in the middle: its start and its end (the reason) are there.
            EXPECT_LT(box.text.size(), shown.size());
            EXPECT_GT(box.text.size(), 200);
            const qsizetype ellipsis = box.text.indexOf(QChar(0x2026));
            ASSERT_GT(ellipsis, 0);
            EXPECT_TRUE(shown.startsWith(box.text.left(ellipsis)));
            EXPECT_TRUE(shown.endsWith(box.text.mid(ellipsis + 1)));
            EXPECT_TRUE(box.text.endsWith(QStringLiteral("File name too long.")));
        }
    }
}
