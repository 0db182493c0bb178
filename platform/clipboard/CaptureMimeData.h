#pragma once
// The clipboard contents of a capture: the picture for the toolkit's image targets, PNG
// made only when a reader asks for it, and the saved file's own JPEG bytes once there is
// a file.
#include <QByteArray>
#include <QImage>
#include <QMimeData>

namespace platform {

// The picture as PNG; empty when it cannot be encoded.
QByteArray pngBytes(const QImage& picture);

class CaptureMimeData : public QMimeData {
    Q_OBJECT

public:
    // How the toolkit is to see the contents. As an image, it offers the picture in every
    // image type it can write (the X11 clipboard asks for the types as a reader wants
    // them, and image/jpeg comes from here); on Wayland it would write every image type
    // itself, image/jpeg included, when it sees an image: there only the bytes are offered.
    enum class Offer { Image, BytesOnly };

    explicit CaptureMimeData(QImage picture, QByteArray jpeg = {}, Offer offer = Offer::Image);

    const QImage& picture() const { return m_picture; }
    const QByteArray& jpeg() const { return m_jpeg; }
    void setJpeg(QByteArray jpeg) { m_jpeg = std::move(jpeg); }

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QImage m_picture;
    QByteArray m_jpeg;
    Offer m_offer;
    mutable QByteArray m_png;
};

} // namespace platform
