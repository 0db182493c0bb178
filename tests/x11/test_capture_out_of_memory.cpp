// A capture whose picture cannot be made: EOutOfResources, FBitmap as it was, the
// program's windows back, no OnCapture. The allocation fails for real, under a limit on
// the process's address space; a program of its own, so that no memory freed by earlier
// captures in this process could serve the allocation.
#include "capture/DwenCapture.h"
#include "platform/core/Exceptions.h"
#include "platform/screen/Screen.h"
#include "tests/support/CaptureHelpers.h"

#include <QFile>
#include <malloc.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Lets the process grow its address space by `headroomBytes` at most, while it lives.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(qint64 headroomBytes) {
        getrlimit(RLIMIT_AS, &m_saved);
        QFile status(QStringLiteral("/proc/self/status"));
        status.open(QIODevice::ReadOnly);
        qint64 used = 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmSize:"))
                used = line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
        rlimit limited = m_saved;
        limited.rlim_cur = rlim_t(used + headroomBytes);
        setrlimit(RLIMIT_AS, &limited);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &m_saved); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    rlimit m_saved{};
};

TEST(CaptureOutOfMemory, APictureThatCannotBeMadeLeavesTheBitmapAsItWas) {
    // Large blocks from fresh mappings, which the limit governs.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);

    XClient x;
    const QRect root = platform::screen().desktopRect();
    x.createWindow({.rect = root, .colour = qRgb(0x10, 0x60, 0x30)});
    const uint32_t other = x.createWindow({.rect = QRect(700, 100, 300, 200),
                                           .colour = qRgb(0xc0, 0x40, 0x00),
                                           .overrideRedirect = false});
    OwnWindow own(QRect(100, 100, 300, 200), qRgb(0x00, 0x40, 0xc0));
    own.show();
    ASSERT_TRUE(waitUntil([&] { return own.onScreen(x); }));

    TDwenScreenCapture capture;
    capture.setDelay(0);
    capture.setAuto(false);
    x.focus(other);
    capture.CaptureActiveWindow(); // a small picture first
    const QImage before = capture.Bitmap().copy();
    const uchar* storage = capture.Bitmap().constBits();
    int calls = 0;
    capture.OnCapture = [&](QObject*) { ++calls; };
    x.focus(0); // no active window: the whole desktop, 4 MB at 1280 x 800

    bool visibleWhenCaught = false;
    QString message;
    {
        const AddressSpaceLimit limit(1 << 20);
        try {
            capture.CaptureActiveWindow();
        } catch (const platform::EOutOfResources& e) {
            message = e.message();
            visibleWhenCaught = own.isVisible();
        }
    }
    EXPECT_EQ(message, "Out of system resources");
    EXPECT_TRUE(visibleWhenCaught);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(capture.Bitmap().constBits(), storage);
    EXPECT_TRUE(samePixels(capture.Bitmap(), before));
    EXPECT_TRUE(waitUntil([&] { return own.onScreen(x); }));
}

} // namespace
