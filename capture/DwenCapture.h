#pragma once
// TDwenScreenCapture: a non-visual component that takes pictures of the screen. Each
// capture withdraws the program (when Minimize), waits Delay ms, takes the pixels into
// FBitmap, hands the caller a copy, copies to the clipboard (when Auto), fires
// OnCapture and brings the program back, the last step on every path.
#include "platform/core/Events.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>

class TDwenScreenCapture : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Auto READ Auto WRITE setAuto)
    Q_PROPERTY(int Delay READ Delay WRITE setDelay)
    Q_PROPERTY(bool Minimize READ Minimize WRITE setMinimize)
    Q_PROPERTY(QString Version READ Version WRITE setVersion STORED false)

public:
    static constexpr bool DefaultAuto = true;
    static constexpr int DefaultDelay = 500;
    static constexpr bool DefaultMinimize = true;

    explicit TDwenScreenCapture(QObject* Owner = nullptr);
    ~TDwenScreenCapture() override;

    // Each returns a new picture that later captures cannot change.
    QImage CaptureDesktop();
    QImage CaptureActiveWindow();
    // Empty optional when the overlay ends without an accepted selection.
    std::optional<QImage> CaptureSelection();

    void CopyToClipboard();

    // For idle time (after start-up, after a capture): the storage of the next Entire
    // Screen picture made ready beforehand, so that no capture, the first included, waits
    // for fresh memory. Returns at once; costs the memory of one picture while idle.
    void ReadyTheNextPicture();

    bool Auto() const { return FAuto; }
    void setAuto(bool value) { FAuto = value; }
    int Delay() const { return FDelay; }
    void setDelay(int value) { FDelay = value; }
    bool Minimize() const { return FMinimize; }
    void setMinimize(bool value) { FMinimize = value; }
    QString Version() const { return QStringLiteral("TDwenScreenCapture v1.0"); }
    void setVersion(const QString&) {}

    TNotifyEvent OnCapture;

    // The last picture taken (read-only view, for tests and the selection capture).
    const QImage& Bitmap() const { return FBitmap; }

    // The stored form: only the properties that differ from their defaults, OnCapture
    // when a handler is assigned, never Version.
    QVariantMap storedProperties() const;

private:
    QImage CaptureWindowArea(bool activeWindow);
    // The end of every capture once FBitmap holds the picture: the caller's copy, the
    // clipboard (when Auto) and OnCapture, in that order. Runs inside the capture's
    // closing step, so the program is still withdrawn while OnCapture runs.
    QImage DeliverBitmap();
    // Whether a picture of `size` needs storage other than FBitmap's.
    bool NeedsNewStorage(const QSize& size) const;

    bool FAuto;
    QImage FBitmap;
    int FDelay;
    bool FMinimize;
};
