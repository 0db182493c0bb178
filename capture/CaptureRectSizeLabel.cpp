// The selection's size, shown next to its moving corner while the overlay runs: a widget
// of its own over the window, never drawn into the frozen picture.
#include "capture/CaptureTheRect.h"

#include <QLabel>
#include <algorithm>

void TCaptureRectForm::ShowSelectionSize() {
    if (!FShowSize)
        return;
    if (!FSizeLabel) {
        // Over a picture the server shows, a window of its own: the overlay paints nothing.
        FSizeLabel = FShownByServer ? new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint |
                                                           Qt::WindowTransparentForInput)
                                    : new QLabel(this);
        FSizeLabel->setAttribute(Qt::WA_ShowWithoutActivating);
        FSizeLabel->setObjectName(QStringLiteral("SizeLabel"));
        FSizeLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        FSizeLabel->setStyleSheet(
            QStringLiteral("QLabel { background: #202020; color: white; padding: 2px 4px; }"));
    }
    const TRect r = OrderedRect({FAnchorX, FAnchorY, FCurrentX, FCurrentY});
    FSizeLabel->setText(QStringLiteral("%1 \u00d7 %2").arg(r.Width()).arg(r.Height()));
    FSizeLabel->adjustSize();
    // Below and to the right of the moving corner, kept inside the window and on the
    // corner's monitor (never astride two).
    const qreal ratio = PictureRatio();
    auto logical = [this, ratio](QPoint device) {
        const QPoint d = device - FWindowOrigin;
        return QPoint(int(d.x() / ratio), int(d.y() / ratio));
    };
    const QPoint corner = logical({FCurrentX, FCurrentY});
    const QRect monitor = MonitorAt({FCurrentX, FCurrentY});
    const QRect bounds =
        QRect(logical(monitor.topLeft()), logical(monitor.bottomRight() + QPoint(1, 1))) & rect();
    QPoint at = corner + QPoint(12, 12);
    if (at.x() + FSizeLabel->width() > bounds.x() + bounds.width())
        at.setX(corner.x() - 12 - FSizeLabel->width());
    if (at.y() + FSizeLabel->height() > bounds.y() + bounds.height())
        at.setY(corner.y() - 12 - FSizeLabel->height());
    const QPoint inWindow(std::max(bounds.left(), at.x()), std::max(bounds.top(), at.y()));
    FSizeLabel->move(FSizeLabel->isWindow() ? mapToGlobal(inWindow) : inWindow);
    FSizeLabel->show();
    FSizeLabel->raise();
}
