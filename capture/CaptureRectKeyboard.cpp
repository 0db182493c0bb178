// The overlay worked from the keyboard: Escape ends it, the arrows move the pointer,
// Enter or Space starts and ends a selection as a drag between the two points would.
#include "capture/CaptureTheRect.h"
#include "platform/widgets/ErrorBox.h"

#include <QCursor>
#include <QKeyEvent>
#include <algorithm>
#include <cmath>

void TCaptureRectForm::keyPressEvent(QKeyEvent* event) {
    // A full-screen window on top of everything must never trap a keyboard user.
    if (event->key() == Qt::Key_Escape) {
        platform::guarded([this] { setModalResult(mrCancel); });
        return;
    }
    bool handled = false;
    platform::guarded(
        [this, event, &handled] { handled = FormKeyDown(event->key(), event->modifiers()); });
    if (!handled)
        QWidget::keyPressEvent(event);
}

bool TCaptureRectForm::FormKeyDown(int Key, Qt::KeyboardModifiers Shift) {
    const int step = (Shift & Qt::ShiftModifier) ? 10 : 1;
    QPoint delta;
    switch (Key) {
    case Qt::Key_Left:
        delta = QPoint(-step, 0);
        break;
    case Qt::Key_Right:
        delta = QPoint(step, 0);
        break;
    case Qt::Key_Up:
        delta = QPoint(0, -step);
        break;
    case Qt::Key_Down:
        delta = QPoint(0, step);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: {
        const QPoint p = KeyboardPoint();
        if (!FKeySelecting) {
            FKeySelecting = true;
            FormMouseDown(Qt::LeftButton, p.x(), p.y());
            ShowSelectionSize();
        } else {
            // The pointer may have moved by hand since: that is the drag's last move.
            FKeySelecting = false;
            if (p != QPoint(FCurrentX, FCurrentY))
                FormMouseMove(Qt::LeftButton, p.x(), p.y());
            FormMouseUp(Qt::LeftButton, p.x(), p.y());
        }
        return true;
    }
    default:
        return false;
    }
    // Up to the far edge: a selection ends just outside its last pixel.
    const QPoint p = KeyboardPoint() + delta;
    const QSize size = FScreenBitmap ? FScreenBitmap->size() : QSize();
    const QPoint to(std::clamp(p.x(), 0, size.width()), std::clamp(p.y(), 0, size.height()));
    MovePointerTo(to);
    if (FKeySelecting) {
        FormMouseMove(Qt::LeftButton, to.x(), to.y());
        ShowSelectionSize();
    }
    return true;
}

// FKeyPointLogical is kept in global logical pixels: the pointer may be on any monitor's
// window.
QPoint TCaptureRectForm::KeyboardPoint() const {
    const QPoint global = QCursor::pos();
    if (FKeyPointValid && global == FKeyPointLogical)
        return FKeyPoint;
    const QWidget* window = this;
    QPoint origin = FWindowOrigin;
    qreal ratio = Scale();
    for (const TCaptureRectMonitor* w : FMonitorWindows) {
        if (w->geometry().contains(global)) {
            window = w;
            origin = w->Monitor().topLeft();
            ratio = w->Scale();
        }
    }
    const QPoint logical = window->mapFromGlobal(global);
    return origin +
           QPoint(int(std::floor(logical.x() * ratio)), int(std::floor(logical.y() * ratio)));
}

void TCaptureRectForm::MovePointerTo(QPoint devicePoint) {
    const QWidget* window = this;
    QPoint origin = FWindowOrigin;
    qreal ratio = Scale();
    for (const TCaptureRectMonitor* w : FMonitorWindows) {
        if (w->Monitor().contains(devicePoint)) {
            window = w;
            origin = w->Monitor().topLeft();
            ratio = w->Scale();
        }
    }
    FKeyPoint = devicePoint;
    const QPoint inWindow = devicePoint - origin;
    FKeyPointLogical = window->mapToGlobal(
        QPoint(int(std::floor(inWindow.x() / ratio)), int(std::floor(inWindow.y() / ratio))));
    FKeyPointValid = true;
    QCursor::setPos(FKeyPointLogical);
}
