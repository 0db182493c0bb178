// The real quorbel binary's --capture window on sway, taken by the one-shot without the
// toolkit (sway's IPC tells the window in front) and by the window program: the same
// file, output and clipboard either way, in layouts of two outputs at integer, fractional
// and mixed scales (test_layouts.h), checked byte for byte against cjpeg of grim's reads.
// A focus on an empty workspace gives the whole desktop; a window that reaches past the
// desktop is left to the window program, which shows black where no output is.
#include "tests/wayland/test_layouts.h"

#include <QDir>
#include <QTemporaryDir>

using namespace testing_support;
using namespace testing_support::layouts;

namespace {

// The type of sway's focused node ("con", "floating_con", "workspace", ...).
QString swayFocusedType() {
    const CommandResult r = runCommand("swaymsg", {"-r", "-t", "get_tree"});
    std::function<QString(const QJsonObject&)> find = [&](const QJsonObject& node) -> QString {
        if (node.value("focused").toBool())
            return node.value("type").toString();
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
                if (const QString type = find(child.toObject()); !type.isEmpty())
                    return type;
        return {};
    };
    return r.ok() ? find(QJsonDocument::fromJson(r.out).object()) : QString();
}

const LayoutCase& layoutNamed(const char* name) {
    for (const LayoutCase& c : kCases)
        if (QLatin1String(c.name) == QLatin1String(name))
            return c;
    ADD_FAILURE() << "no layout " << name;
    return kCases[0];
}

struct Way {
    const char* what;
    QStringList args;
    bool oneShot;
};

const Way kBothWays[] = {
    {"the one-shot", {"--capture", "window", "--delay", "0"}, true},
    {"the window program, for a toolkit option",
     {"-platform", "wayland", "--capture", "window", "--delay", "0"},
     false},
};

class WindowOneShot : public WaylandLayouts {
protected:
    // Runs `way` and checks what the user gets: the path printed, nothing else said, the
    // file as cjpeg writes `expected`, the clipboard holding it (image/png) and the file
    // (image/jpeg) as wl-paste reads them, and whether the toolkit was loaded.
    void expectCapture(const Way& way, const QImage& expected, bool oneShot,
                       const std::string& where) {
        const std::string what = where + ", " + way.what;
        QuorbelCommand q;
        QTemporaryDir account;
        q.environment.insert("LD_DEBUG", "libs");
        q.environment.insert("LD_DEBUG_OUTPUT", account.path() + QStringLiteral("/ld"));
        ASSERT_TRUE(q.run(way.args)) << what << ": it never ended";
        EXPECT_EQ(q.exitCode, 0) << what << ": " << q.err.toStdString();
        EXPECT_EQ(q.out.toStdString(),
                  (q.desktop + QStringLiteral("/capture1.jpg\n")).toStdString())
            << what;
        EXPECT_EQ(q.err.toStdString(), "") << what;
        const QByteArray file = q.file("capture1.jpg");
        ASSERT_FALSE(file.isEmpty()) << what;
        EXPECT_EQ(decodeWithDjpeg(file).size(), expected.size()) << what;
        EXPECT_TRUE(file == encodeWithCjpeg(expected)) << what << ": not the expected pixels";
        // Read as soon as the program has ended: the clipboard never lapses on the way to
        // the keeper.
        EXPECT_TRUE(clipboardPicture() == expected) << what << ": not the picture's PNG";
        const CommandResult jpeg = runCommand("wl-paste", {"--no-newline", "--type", "image/jpeg"});
        EXPECT_TRUE(jpeg.ok() && jpeg.out == file) << what << ": image/jpeg is not the file";
        EXPECT_EQ(loadedTheToolkit(account.path()), !oneShot) << what;
    }
};

TEST_F(WindowOneShot, TheWindowInFrontIsTheSameWhicheverWayItIsTaken) {
    const char* layouts[] = {"side by side", "turned 90", "scale 1.5", "scale 2", "scales 1 and 2"};
    int seed = 40;
    for (const char* name : layouts) {
        const LayoutCase& c = layoutNamed(name);
        ASSERT_TRUE(show(c, ++seed)) << c.name << ": the layout never showed";
        for (int i = 0; i < 2; ++i) {
            const std::string where = std::string(c.name) + ", on " + outputName(i).toStdString();
            // Another program's window with known pixels at the output's integer scale (the
            // compositor scales it to a fractional one).
            const int bufferScale = int(std::ceil(c.heads[i].scale));
            swaymsg({"focus", "output", outputName(i)}); // where the window comes up
            KnownWindow window(Pattern(QSize(240, 160) * bufferScale), bufferScale);
            ASSERT_TRUE(window.focusedAt(c.heads[i].position + QPoint(37, 29))) << where;
            const QRect shown = windowOnDesktop(c, i, window.rect());
            const QImage expected = desktop(c).copy(shown);
            for (const Way& way : kBothWays) {
                ASSERT_TRUE(waitUntil([&] { return focusedPid() == window.pid(); }))
                    << where << ", " << way.what << ": the window lost the focus";
                expectCapture(way, expected, way.oneShot, where);
            }
        }
    }
}

TEST_F(WindowOneShot, AFocusOnNoWindowIsTheWholeDesktop) {
    int seed = 60;
    for (const char* name : {"side by side", "scales 1 and 2"}) {
        const LayoutCase& c = layoutNamed(name);
        ASSERT_TRUE(show(c, ++seed)) << c.name << ": the layout never showed";
        for (int i = 0; i < 2; ++i) {
            const std::string where = std::string(c.name) + ", on " + outputName(i).toStdString();
            // A window elsewhere, and the focus on a new, empty workspace of the output.
            KnownWindow elsewhere(Pattern(QSize(200, 120)), 1);
            ASSERT_TRUE(elsewhere.focusedAt(c.heads[1 - i].position + QPoint(50, 40))) << where;
            swaymsg({"focus", "output", outputName(i)});
            swaymsg({"workspace", QStringLiteral("empty-%1-%2").arg(seed).arg(i)});
            ASSERT_TRUE(waitUntil([] { return swayFocusedType() == QLatin1String("workspace"); }))
                << where << ": the focus never went to the empty workspace";
            const QImage expected = desktop(c);
            ASSERT_FALSE(expected.isNull()) << where;
            for (const Way& way : kBothWays)
                expectCapture(way, expected, way.oneShot, where);
        }
    }
}

TEST_F(WindowOneShot, AWindowReachingPastTheDesktopIsTheWindowProgramsToTake) {
    const LayoutCase& c = layoutNamed("side by side");
    ASSERT_TRUE(show(c, 80)) << c.name << ": the layout never showed";
    swaymsg({"focus", "output", outputName(1)});
    KnownWindow window(Pattern(QSize(240, 160)), 1);
    // 100 pixels of it past the right edge of the second output.
    const QRect second = c.heads[1].layoutRect();
    ASSERT_TRUE(window.focusedAt(QPoint(second.right() + 1 - 140, second.top() + 60)));
    const QRect shown = windowOnDesktop(c, 1, window.rect());
    ASSERT_EQ(shown.width(), 240);
    // Black where no output shows.
    const QImage all = desktop(c);
    QImage expected(shown.size(), QImage::Format_RGB32);
    expected.fill(Qt::black);
    QPainter(&expected).drawImage(0, 0, all.copy(shown.intersected(all.rect())));
    for (const Way& way : kBothWays) {
        ASSERT_TRUE(waitUntil([&] { return focusedPid() == window.pid(); })) << way.what;
        // Handed over to the window program before anything was written.
        expectCapture(way, expected, /*oneShot=*/false, c.name);
    }
}

} // namespace
