/*
 * Serves screen grabs from one still picture in memory, so the same area gives the same pixels
 * each time. The picture is settled at construction, from a file or a generated pattern, and
 * grab() only reads it.
 */
#include "platform/screen/NullScreen.h"

#include "platform/core/Exceptions.h"

#include <QPainter>
#include <utility>

namespace platform {

namespace {

// The pattern repeats every 256 pixels each way: x=300, y=5 gives red 44, green 5, blue 41.
QImage fixedPattern() {
    QImage picture(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            row[x] = qRgb(x & 0xff, y & 0xff, (x ^ y) & 0xff);
    }
    return picture;
}

} // namespace

NullScreen::NullScreen(QImage picture, std::optional<QRect> activeWindow,
                       std::vector<QRect> monitors)
    : m_picture(picture.convertToFormat(QImage::Format_RGB32)), m_activeWindow(activeWindow),
      m_monitors(std::move(monitors)) {}

std::unique_ptr<Screen> NullScreen::fromEnvironment() {
    const QString file = qEnvironmentVariable("QUORBEL_NULL_PICTURE");
    QImage picture;
    // Only an unset or empty variable leads to the pattern; a file that fails to load throws.
    if (!file.isEmpty() && !picture.load(file))
        throw Exception(QStringLiteral("Cannot read the picture \"%1\"").arg(file));
    return std::make_unique<NullScreen>(picture.isNull() ? fixedPattern() : picture);
}

void NullScreen::grab(QImage& into, const QRect& area) {
    if (area.isEmpty())
        return;
    if (into.format() != QImage::Format_RGB32 || into.size() != area.size())
        throw Exception(QStringLiteral("grab: the picture must be RGB32 of the area's size"));
    // Black stays where the area leaves the picture: 100 columns from x=600 of 640 give 40 of
    // picture, 60 black.
    ++m_grabs;
    into.fill(Qt::black);
    QPainter painter(&into);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), m_picture, area);
}

// No wait is needed after hiding, since grabs never contain these windows.
void NullScreen::hideWindows(const std::vector<QWidget*>& windows) {
    for (QWidget* w : windows)
        w->hide();
}

bool NullScreen::clipboardAccepted() {
    // No server to refuse it: the toolkit keeps the contents in the process.
    return true;
}

} // namespace platform
