// The selection overlay where the window system places full-screen windows one per
// monitor (as on Wayland), on two monitors of different scales: Qt's offscreen platform
// with two screens, the primary one at scale 2 on the right, the other at scale 1 holding
// the desktop's origin. The desktop picture is at the larger scale, so the other
// monitor's part shows each of its pixels as 2 x 2 picture pixels. Each monitor must get
// a window showing its part of the picture; input on either selects in picture pixels,
// across both where the picture has both.
#include "platform/screen/NullScreen.h"
#include "tests/x11/OverlayFixture.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace overlay_testing;
using testing_support::waitUntil;

namespace {

// Before main creates the application, which reads it. (The platform makes the screen
// whose name sorts first the primary one.)
const bool TwoScreens = [] {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("screens.json"));
    QFile config(path);
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write(R"({"screens": [
        {"name": "screen1", "x": 400, "y": 0, "width": 400, "height": 300, "dpr": 2,
         "logicalDpi": 96, "logicalBaseDpi": 96},
        {"name": "screen2", "x": 0, "y": 0, "width": 400, "height": 300, "dpr": 1,
         "logicalDpi": 96, "logicalBaseDpi": 96}]})");
    config.close();
    return qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toLocal8Bit());
}();

const QRect kPrimary(800, 0, 800, 600); // picture pixels
const QRect kOther(0, 0, 800, 600);

// The desktop picture: on the other monitor every pixel doubled, as a monitor of the
// smaller scale shows in it.
QImage Desktop() {
    const QImage pattern = Pattern(QSize(1600, 600));
    QImage picture = pattern.copy();
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            picture.setPixel(x, y, pattern.pixel(x / 2 * 2, y / 2 * 2));
    return picture;
}

QImage TheDesktop;

class OverlayMonitors : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TheDesktop = Desktop();
        platform::setScreen(std::make_unique<platform::NullScreen>(
            TheDesktop, std::nullopt, std::vector<QRect>{kPrimary, kOther}));
    }
    static void TearDownTestSuite() { platform::setScreen(nullptr); }

    TOutlineTickSource ticks; // no tick of real time moves an outline here
};

QImage Shown(QWidget& window) {
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST_F(OverlayMonitors, TheScreensAreAsConfigured) {
    ASSERT_TRUE(TwoScreens);
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(400, 0, 400, 300));
    EXPECT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
}

TEST_F(OverlayMonitors, EachMonitorGetsAWindowShowingItsPartAndEscapeWorksOnEither) {
    for (const bool escapeOnTheOther : {true, false}) {
        TCaptureRectForm form;
        ASSERT_EQ(form.MonitorWindows().size(), 1u);
        TCaptureRectMonitor& other = *form.MonitorWindows().front();
        EXPECT_EQ(other.geometry(), QRect(0, 0, 400, 300));
        EXPECT_EQ(other.Monitor(), kOther);
        EXPECT_EQ(form.WindowOrigin(), kPrimary.topLeft());
        EXPECT_TRUE(sameRgb(form.ScreenBitmap(), TheDesktop));
        QImage onPrimary, onOther;
        const int result = RunModal(form, [&] {
            ASSERT_TRUE(waitUntil([&] { return form.isVisible() && other.isVisible(); }));
            onPrimary = Shown(form);
            onOther = Shown(other);
            Key(escapeOnTheOther ? static_cast<QWidget&>(other) : form, Qt::Key_Escape);
        });
        EXPECT_EQ(result, mrCancel);
        EXPECT_FALSE(other.isVisible());
        // Pixel for pixel on the primary monitor; on the other one, each of its pixels is
        // one 2 x 2 block of the picture.
        EXPECT_TRUE(sameRgb(onPrimary, TheDesktop.copy(kPrimary)));
        EXPECT_TRUE(sameRgb(onOther, TheDesktop.copy(kOther).scaled(400, 300)));
    }
}

TEST_F(OverlayMonitors, ADragSelectsOnEitherMonitorAndAcrossWhereThePictureHasBoth) {
    // As above, and a back end whose picture shows each monitor at its own scale (the
    // other monitor's 400 x 300 pixels at the origin, the primary's 800 x 600 beside
    // them): no rectangle of that picture spans both as the user saw them, so a drag
    // keeps to the monitor it started on.
    QImage ownScales(1200, 600, QImage::Format_RGB32);
    ownScales.fill(Qt::black);
    {
        QPainter painter(&ownScales);
        painter.drawImage(QPoint(0, 0), Pattern(QSize(400, 300)));
        painter.drawImage(QPoint(400, 0), Pattern(QSize(800, 600)));
    }
    const struct {
        const char* what;
        std::vector<QRect> monitors; // the primary first
        QImage picture;
    } layouts[] = {
        {"one scale", {kPrimary, kOther}, TheDesktop},
        {"own scales", {QRect(400, 0, 800, 600), QRect(0, 0, 400, 300)}, ownScales},
    };
    const struct {
        const char* what;
        int layout;
        bool onOther;          // pressed on the other monitor's window, else on the primary's
        QPointF from, via, to; // logical, in the pressed window
        QRect selected;        // picture pixels
        bool labelOnOther;     // the size label on the other monitor's window, else the primary's
    } cases[] = {
        {"on the other monitor",
         0,
         true,
         {10, 20},
         {30, 30},
         {60, 45},
         QRect(20, 40, 100, 50),
         true},
        {"on the primary monitor",
         0,
         false,
         {10.5, 20},
         {30, 30},
         {60, 45},
         QRect(821, 40, 99, 50),
         false},
        {"from the other monitor over the primary",
         0,
         true,
         {300, 100},
         {420, 120},
         {500, 150},
         QRect(600, 200, 400, 100),
         false},
        {"from the primary over the other, up and left",
         0,
         false,
         {100, 100},
         {0, 80},
         {-50, 50},
         QRect(700, 100, 300, 100),
         true},
        {"own scales: on the other monitor",
         1,
         true,
         {10, 20},
         {30, 30},
         {60, 45},
         QRect(10, 20, 50, 25),
         true},
        {"own scales: on the primary monitor",
         1,
         false,
         {10.5, 20},
         {30, 30},
         {60, 45},
         QRect(421, 40, 99, 50),
         false},
        {"own scales: from the other monitor, up to its edge",
         1,
         true,
         {300, 100},
         {420, 120},
         {500, 150},
         QRect(300, 100, 100, 50),
         false},
        {"own scales: from the primary, up to its edge",
         1,
         false,
         {100, 100},
         {0, 80},
         {-50, 50},
         QRect(400, 100, 200, 100),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto& layout = layouts[c.layout];
        platform::setScreen(
            std::make_unique<platform::NullScreen>(layout.picture, std::nullopt, layout.monitors));
        TCaptureRectForm form;
        ASSERT_EQ(form.MonitorWindows().size(), 1u);
        QWidget& other = *form.MonitorWindows().front();
        QWidget& pressed = c.onOther ? other : form;
        QWidget& labelled = c.labelOnOther ? other : form;
        bool labelWhereExpected = false;
        const int result = RunModal(form, [&] {
            Press(pressed, c.from);
            Move(pressed, c.via);
            Move(pressed, c.to);
            const QLabel* label = form.SizeLabel();
            labelWhereExpected = label && label->isVisible() &&
                                 label->parentWidget() == &labelled &&
                                 labelled.rect().contains(label->geometry());
            Release(pressed, c.to);
        });
        ASSERT_EQ(result, mrOk);
        EXPECT_EQ(form.SelRect().toQRect(), c.selected);
        EXPECT_TRUE(sameRgb(form.SelBitmap(), layout.picture.copy(c.selected)));
        EXPECT_TRUE(labelWhereExpected);
    }
    platform::setScreen(
        std::make_unique<platform::NullScreen>(TheDesktop, std::nullopt, layouts[0].monitors));
}
