#include "platform/clipboard/CaptureMimeData.h"

#include <QBuffer>
#include <QImageWriter>

namespace platform {

namespace {
const QString QtImage = QStringLiteral("application/x-qt-image");
const QString Png = QStringLiteral("image/png");
const QString Jpeg = QStringLiteral("image/jpeg");
} // namespace

CaptureMimeData::CaptureMimeData(QImage picture, QByteArray jpeg)
    : m_picture(std::move(picture)), m_jpeg(std::move(jpeg)) {}

QStringList CaptureMimeData::formats() const {
    // The toolkit adds its other image types (BMP, PPM, ...) for the first entry.
    QStringList list{QtImage, Png};
    if (!m_jpeg.isEmpty())
        list.append(Jpeg);
    return list;
}

bool CaptureMimeData::hasFormat(const QString& mimeType) const {
    return formats().contains(mimeType);
}

QVariant CaptureMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == QtImage)
        return m_picture;
    if (mimeType == Png) {
        // A screen-sized PNG takes a while: made on the first request, then kept.
        if (m_png.isEmpty()) {
            QBuffer buffer(&m_png);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "png");
            if (!writer.write(m_picture))
                m_png.clear();
        }
        return m_png;
    }
    if (mimeType == Jpeg && !m_jpeg.isEmpty())
        return m_jpeg;
    return QMimeData::retrieveData(mimeType, type);
}

} // namespace platform
