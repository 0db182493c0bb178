/*
 * Answers a clipboard reader from one stored picture: formats() decides which types are listed,
 * hasFormat() follows that list, and retrieveData() must supply the same types under the same
 * conditions.
 */
#include "platform/clipboard/CaptureMimeData.h"

#include <QBuffer>
#include <QImageWriter>

namespace platform {

namespace {
const QString QtImage = QStringLiteral("application/x-qt-image");
const QString Png = QStringLiteral("image/png");
const QString Jpeg = QStringLiteral("image/jpeg");
} // namespace

QByteArray pngBytes(const QImage& picture) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // A failed write can leave partial bytes behind; clearing them keeps empty as the sign of
    // failure.
    if (!writer.write(picture))
        png.clear();
    return png;
}

CaptureMimeData::CaptureMimeData(QImage picture, QByteArray jpeg, Offer offer)
    : m_picture(std::move(picture)), m_jpeg(std::move(jpeg)), m_offer(offer) {}

QStringList CaptureMimeData::formats() const {
    // The toolkit adds its other image types (BMP, PPM, ...) for an image.
    QStringList list{Png};
    // Image with a JPEG lists x-qt-image, png, jpeg; BytesOnly without one lists png alone.
    if (m_offer == Offer::Image)
        list.prepend(QtImage);
    if (!m_jpeg.isEmpty())
        list.append(Jpeg);
    return list;
}

bool CaptureMimeData::hasFormat(const QString& mimeType) const {
    return formats().contains(mimeType);
}

QVariant CaptureMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == QtImage && m_offer == Offer::Image)
        return m_picture;
    if (mimeType == Png) {
        // A screen-sized PNG takes a while: made on the first request, then kept.
        if (m_png.isEmpty())
            m_png = pngBytes(m_picture);
        // Still empty if encoding failed, so the next request tries again.
        return m_png;
    }
    if (mimeType == Jpeg && !m_jpeg.isEmpty())
        return m_jpeg;
    return QMimeData::retrieveData(mimeType, type);
}

} // namespace platform
