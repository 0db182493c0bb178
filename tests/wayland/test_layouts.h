#pragma once
// Two outputs on the headless sway for the layout tests (test_layouts_*.cpp): the table
// of layouts (side by side and stacked, of different sizes, turned, at integer,
// fractional and mixed scales), setting one up with a background on each output, and an
// independent read of the whole layout: grim, one output at a time, put together as the
// layout says (each output at its place at the largest scale, an output of a smaller
// scale with each of its pixels repeated).
#include "tests/support/EndToEnd.h"
#include "tests/support/TestPictures.h"
#include "tests/support/WaylandDesktop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace testing_support::layouts {

// One output as the test sets it: its mode (device pixels), its place on the layout
// (logical pixels), its scale and transform (sway's words).
struct Head {
    QSize mode;
    QPoint position;
    double scale;
    const char* transform;

    QSize deviceSize() const {
        const QString t = QString::fromLatin1(transform);
        return t.endsWith(QLatin1String("90")) || t.endsWith(QLatin1String("270"))
                   ? mode.transposed()
                   : mode;
    }
    // Sizes chosen so that the scale divides them: grim then reads every device pixel.
    QRect layoutRect() const {
        const QSize device = deviceSize();
        return QRect(position, QSize(int(device.width() / scale), int(device.height() / scale)));
    }
};

struct LayoutCase {
    const char* name;
    Head heads[2]; // HEADLESS-1, HEADLESS-2
};

inline const LayoutCase kCases[] = {
    {"side by side", {{{1920, 1080}, {0, 0}, 1, "normal"}, {{1280, 720}, {1920, 0}, 1, "normal"}}},
    {"stacked", {{{1280, 720}, {0, 0}, 1, "normal"}, {{1920, 1080}, {0, 720}, 1, "normal"}}},
    {"turned 90", {{{1920, 1080}, {0, 0}, 1, "90"}, {{1280, 720}, {1080, 0}, 1, "normal"}}},
    {"turned 180", {{{1280, 720}, {0, 0}, 1, "180"}, {{1920, 1080}, {1280, 0}, 1, "normal"}}},
    {"turned 270", {{{1280, 720}, {0, 0}, 1, "normal"}, {{1920, 1080}, {1280, 0}, 1, "270"}}},
    {"scale 1.25",
     {{{1920, 1080}, {0, 0}, 1.25, "normal"}, {{1280, 720}, {1536, 0}, 1.25, "normal"}}},
    {"scale 1.5", {{{1920, 1080}, {0, 0}, 1.5, "normal"}, {{1200, 720}, {0, 720}, 1.5, "normal"}}},
    {"scale 1.75",
     {{{1792, 1008}, {0, 0}, 1.75, "normal"}, {{1120, 630}, {1024, 0}, 1.75, "normal"}}},
    {"scale 2", {{{1920, 1080}, {0, 0}, 2, "normal"}, {{1280, 720}, {960, 0}, 2, "normal"}}},
    {"scales 1 and 2",
     {{{1280, 720}, {0, 0}, 1, "normal"}, {{1920, 1080}, {1280, 0}, 2, "normal"}}},
};

inline QString outputName(int index) {
    return QStringLiteral("HEADLESS-%1").arg(index + 1);
}

// The outputs' layout rectangles as sway reports them, by name.
inline QMap<QString, QRect> swayOutputs() {
    QMap<QString, QRect> found;
    const CommandResult r = runCommand("swaymsg", {"-r", "-t", "get_outputs"});
    if (!r.ok())
        return found;
    for (const QJsonValue& v : QJsonDocument::fromJson(r.out).array()) {
        const QJsonObject o = v.toObject();
        if (!o.value("active").toBool())
            continue;
        const QJsonObject rect = o.value("rect").toObject();
        found.insert(o.value("name").toString(),
                     QRect(rect.value("x").toInt(), rect.value("y").toInt(),
                           rect.value("width").toInt(), rect.value("height").toInt()));
    }
    return found;
}

// One output as grim reads it, in its own device pixels.
inline QImage grimOutput(int index) {
    const CommandResult r = runCommand("grim", {"-t", "ppm", "-o", outputName(index), "-"});
    return r.ok() ? QImage::fromData(r.out, "PPM").convertToFormat(QImage::Format_RGB32) : QImage();
}

// Each pixel repeated `factor` times along both sides.
inline QImage repeated(const QImage& picture, int factor) {
    QImage out(picture.size() * factor, QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            out.setPixel(x, y, picture.pixel(x / factor, y / factor));
    return out;
}

class WaylandLayouts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The desktop starts with one output; the second stays for the whole program.
        if (!swayOutputs().contains(outputName(1)))
            swaymsg({"create_output"});
    }

    // The case's layout, each output with a background of its own; true once sway has it
    // and grim sees each background's centre mark.
    bool show(const LayoutCase& c, int seed) {
        for (int i = 0; i < 2; ++i) {
            const Head& h = c.heads[i];
            const QSize device = h.deviceSize();
            QImage background = photoLike(device.width(), device.height(), uint32_t(seed * 2 + i));
            m_marks[i] = qRgb(40 + 20 * (seed % 8), 200 - 60 * i, 90 + 13 * seed % 100);
            QPainter(&background)
                .fillRect(QRect(QPoint(0, 0), device / 3)
                              .translated(device.width() / 3, device.height() / 3),
                          m_marks[i]);
            const QString file = m_dir.path() + QStringLiteral("/bg%1-%2.png").arg(seed).arg(i);
            if (!background.save(file, "PNG"))
                return false;
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
            QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ExeOwner | QFile::ReadOther |
                                                    QFile::ExeOther);
            if (!swaymsg({"output", outputName(i), "mode",
                          QStringLiteral("%1x%2").arg(h.mode.width()).arg(h.mode.height()), "scale",
                          QString::number(h.scale), "transform", h.transform, "pos",
                          QString::number(h.position.x()), QString::number(h.position.y()), "bg",
                          file, "fill"}))
                return false;
        }
        // Sway may move an output aside while the other changes: both places again.
        for (int i = 0; i < 2; ++i)
            swaymsg({"output", outputName(i), "pos", QString::number(c.heads[i].position.x()),
                     QString::number(c.heads[i].position.y())});
        return waitUntil(
            [&] {
                const QMap<QString, QRect> outputs = swayOutputs();
                for (int i = 0; i < 2; ++i) {
                    const QImage seen = grimOutput(i);
                    if (outputs.value(outputName(i)) != c.heads[i].layoutRect() ||
                        seen.size() != c.heads[i].deviceSize() ||
                        seen.pixel(seen.width() / 2, seen.height() / 2) !=
                            (m_marks[i] | 0xff000000u))
                        return false;
                }
                return true;
            },
            20000);
    }

    // The picture of the whole layout from grim's reads of each output, once two reads in
    // a row agree (a window that has just come up has painted).
    static QImage desktop(const LayoutCase& c) {
        QImage previous, now;
        waitUntil([&] {
            previous = std::exchange(now, composed(c));
            return !now.isNull() && now == previous;
        });
        return now;
    }

    static double largestScale(const LayoutCase& c) {
        return std::max(c.heads[0].scale, c.heads[1].scale);
    }
    static QPoint origin(const LayoutCase& c) {
        return QPoint(std::min(c.heads[0].position.x(), c.heads[1].position.x()),
                      std::min(c.heads[0].position.y(), c.heads[1].position.y()));
    }
    // Where an output shows on the desktop picture.
    static QRect placed(const LayoutCase& c, int i) {
        const double s = largestScale(c);
        const QPoint at = c.heads[i].position - origin(c);
        const int factor = int(s / c.heads[i].scale);
        return QRect(QPoint(int(std::lround(at.x() * s)), int(std::lround(at.y() * s))),
                     c.heads[i].deviceSize() * factor);
    }

    // Where sway renders a window (`rect` in layout pixels, on output i) on the desktop
    // picture: each edge scaled and rounded on the output, then onto the picture.
    static QRect windowOnDesktop(const LayoutCase& c, int i, const QRect& rect) {
        const Head& h = c.heads[i];
        const QRect local = rect.translated(-h.position);
        const auto edge = [&](int v) { return int(std::lround(v * h.scale)); };
        const int factor = int(largestScale(c) / h.scale);
        const QRect device(
            QPoint(edge(local.left()), edge(local.top())),
            QPoint(edge(local.left() + local.width()) - 1, edge(local.top() + local.height()) - 1));
        return QRect(device.topLeft() * factor, device.size() * factor)
            .translated(placed(c, i).topLeft());
    }

private:
    static QImage composed(const LayoutCase& c) {
        QRect all;
        for (int i = 0; i < 2; ++i)
            all |= placed(c, i);
        QImage picture(all.right() + 1, all.bottom() + 1, QImage::Format_RGB32);
        picture.fill(Qt::black);
        QPainter painter(&picture);
        for (int i = 0; i < 2; ++i) {
            const QImage one = grimOutput(i);
            if (one.size() != c.heads[i].deviceSize())
                return QImage();
            painter.drawImage(placed(c, i).topLeft(),
                              repeated(one, int(largestScale(c) / c.heads[i].scale)));
        }
        return picture;
    }

    QTemporaryDir m_dir;
    QRgb m_marks[2] = {};
};

} // namespace testing_support::layouts
