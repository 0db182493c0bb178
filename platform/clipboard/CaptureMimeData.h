#pragma once
// The clipboard contents of a capture: the picture for the toolkit's image targets, PNG
// made only when a reader asks for it, and the saved file's own JPEG bytes once there is
// a file.
#include <QByteArray>
#include <QImage>
#include <QMimeData>

namespace platform {

class CaptureMimeData : public QMimeData {
    Q_OBJECT

public:
    explicit CaptureMimeData(QImage picture, QByteArray jpeg = {});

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
    mutable QByteArray m_png;
};

} // namespace platform
