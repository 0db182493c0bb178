// The real quorbel binary's Selection on a lone output at a fractional scale (a laptop's
// panel at 125, 150 or 175 %): the overlay shows the frozen screen pixel for pixel, with
// the outline's own pixels while a drag goes on, and the drag gives exactly the rectangle
// the outline showed, checked byte for byte against cjpeg of grim's read. The toolkit's
// device pixel ratio there is the scale rounded up, never the overlay's pixels per
// logical pixel. The desktop has the one output it starts with.
#include "tests/wayland/overlay_pixels.h"
#include "tests/wayland/test_layouts.h"

#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

using namespace testing_support;
using namespace testing_support::layouts;

namespace {

TEST(WaylandLoneOutput, SelectionIsWhatTheOutlineShowed) {
    VirtualInput input;
    ASSERT_TRUE(input.connected()) << "no virtual input on this desktop";
    ASSERT_EQ(swayOutputs().size(), 1) << "the desktop starts with more than one output";
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
    struct Lone {
        const char* name;
        QSize mode;
        double scale;
    };
    const Lone cases[] = {{"lone 1.25", {1920, 1080}, 1.25},
                          {"lone 1.5", {1920, 1080}, 1.5},
                          {"lone 1.75", {1792, 1008}, 1.75}};
    uint32_t seed = 90;
    for (const Lone& c : cases) {
        const QString file = dir.path() + QStringLiteral("/bg%1.png").arg(++seed);
        // A background of its own with a mark in the middle: the output shows it once
        // grim sees the mark.
        QImage background = photoLike(c.mode.width(), c.mode.height(), seed);
        const QRgb mark = qRgb(30 + 40 * int(seed % 5), 170, 60);
        QPainter(&background)
            .fillRect(
                QRect(QPoint(0, 0), c.mode / 3).translated(c.mode.width() / 3, c.mode.height() / 3),
                mark);
        ASSERT_TRUE(background.save(file, "PNG")) << c.name;
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        ASSERT_TRUE(
            swaymsg({"output", outputName(0), "mode",
                     QStringLiteral("%1x%2").arg(c.mode.width()).arg(c.mode.height()), "scale",
                     QString::number(c.scale), "pos", "0", "0", "bg", file, "fill"}))
            << c.name;
        const QRect primary(QPoint(0, 0), (QSizeF(c.mode) / c.scale).toSize());
        // The desktop as it stands: sway has the one output, and two reads agree.
        QImage frozen, previous;
        ASSERT_TRUE(waitUntil(
            [&] {
                const QMap<QString, QRect> outputs = swayOutputs();
                previous = std::exchange(frozen, grimOutput(0));
                return outputs.size() == 1 && outputs.value(outputName(0)) == primary &&
                       frozen.size() == c.mode && frozen == previous &&
                       frozen.pixel(c.mode.width() / 2, c.mode.height() / 2) ==
                           (mark | 0xff000000u);
            },
            20000))
            << c.name << ": the output never showed";

        QuorbelCommand quorbel;
        QProcess p;
        p.setProcessEnvironment(quorbel.environment);
        p.setWorkingDirectory(quorbel.home);
        p.start(qEnvironmentVariable("QUORBEL_BIN"), {"--capture", "selection", "--delay", "0"});
        ASSERT_TRUE(p.waitForStarted()) << c.name;
        ASSERT_TRUE(waitUntil([&] { return swayWindowOf(p.processId()) == primary; }, 20000))
            << c.name << ": no overlay over the output";
        const QPoint from(101, 83), to(301, 213);
        // The pointer goes over the output as it is now (the input peer would take the
        // size the desktop started with).
        dragOnTheOverlay(input, c.name, primary, c.scale, primary.size(), frozen, from, to);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(p.waitForFinished(30000)) << c.name;
        EXPECT_EQ(p.exitCode(), 0) << c.name << ": " << p.readAllStandardError().toStdString();

        const auto devicePoint = [&](const QPoint& at) {
            return QPoint(int(std::floor(at.x() * c.scale)), int(std::floor(at.y() * c.scale)));
        };
        const QRect selected(devicePoint(from), devicePoint(to) - QPoint(1, 1));
        const QByteArray jpeg = quorbel.file("capture1.jpg");
        ASSERT_FALSE(jpeg.isEmpty()) << c.name;
        EXPECT_EQ(decodeWithDjpeg(jpeg).size(), selected.size()) << c.name;
        EXPECT_TRUE(jpeg == encodeWithCjpeg(frozen.copy(selected)))
            << c.name << ": not the dragged rectangle";
    }
}

} // namespace
