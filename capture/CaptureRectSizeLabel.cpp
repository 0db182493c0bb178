// The selection's size, shown next to its moving corner while the overlay runs: a widget
// of its own over the window, never drawn into the frozen picture.
#include "capture/CaptureTheRect.h"

#include <QLabel>
#include <algorithm>

void TCaptureRectForm::ShowSelectionSize() {
    if (!FShowSize)
        return;
    // The window that shows the moving corner: the form, or another monitor's window.
    const QPoint moving(FCurrentX, FCurrentY);
    QWidget* window = this;
    QPoint origin = FWindowOrigin;
    qreal ratio = Scale();
    for (TCaptureRectMonitor* w : FMonitorWindows) {
        if (w->Monitor().contains(moving)) {
            window = w;
            origin = w->Monitor().topLeft();
            ratio = w->Scale();
        }
    }
    if (!FSizeLabel) {
        // Over a picture the server shows, a window of its own: the overlay paints nothing.
        FSizeLabel = FShownByServer ? new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint |
                                                           Qt::WindowTransparentForInput)
                                    : new QLabel(window);
        FSizeLabel->setAttribute(Qt::WA_ShowWithoutActivating);
        FSizeLabel->setObjectName(QStringLiteral("SizeLabel"));
        FSizeLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        FSizeLabel->setStyleSheet(
            QStringLiteral("QLabel { background: #202020; color: white; padding: 2px 4px; }"));
    } else if (!FSizeLabel->isWindow() && FSizeLabel->parentWidget() != window) {
        FSizeLabel->setParent(window); // over to the corner's monitor
    }
    const TRect r = OrderedRect({FAnchorX, FAnchorY, FCurrentX, FCurrentY});
    FSizeLabel->setText(QStringLiteral("%1 \u00d7 %2").arg(r.Width()).arg(r.Height()));
    FSizeLabel->adjustSize();
    // Below and to the right of the moving corner, kept inside the window and on the
    // corner's monitor (never astride two).
    auto logical = [origin, ratio](QPoint device) {
        const QPoint d = device - origin;
        return QPoint(int(d.x() / ratio), int(d.y() / ratio));
    };
    const QPoint corner = logical(moving);
    const QRect monitor = MonitorAt(moving);
    const QRect bounds = QRect(logical(monitor.topLeft()),
                               logical(monitor.bottomRight() + QPoint(1, 1)) - QPoint(1, 1)) &
                         window->rect();
    QPoint at = corner + QPoint(12, 12);
    if (at.x() + FSizeLabel->width() > bounds.right() + 1)
        at.setX(corner.x() - 12 - FSizeLabel->width());
    if (at.y() + FSizeLabel->height() > bounds.bottom() + 1)
        at.setY(corner.y() - 12 - FSizeLabel->height());
    const QPoint inWindow(std::max(bounds.left(), at.x()), std::max(bounds.top(), at.y()));
    FSizeLabel->move(FSizeLabel->isWindow() ? window->mapToGlobal(inWindow) : inWindow);
    FSizeLabel->show();
    FSizeLabel->raise();
}
