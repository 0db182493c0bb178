// The desktop picture's geometry: the outputs' layout rectangles at the largest scale,
// and windows mapped onto it as the compositor renders them.
#include "platform/wayland/Output.h"

#include "platform/wayland/common/OutputScale.h"

#include <algorithm>
#include <cmath>

namespace platform::wayland {

namespace {

int scaled(int length, double factor) {
    return int(std::lround(length * factor));
}

} // namespace

QSizeF Output::factor() const {
    const QSize device = deviceSize();
    const QSize logical = layoutRect().size();
    return QSizeF(scaleFactor(device.width(), logical.width()),
                  scaleFactor(device.height(), logical.height()));
}

Layout::Layout(const std::vector<Output>& outputs) : m_outputs(outputs), m_scale(1.0, 1.0) {
    if (outputs.empty())
        return;
    m_origin = outputs.front().position;
    for (const Output& o : outputs) {
        m_origin =
            QPoint(std::min(m_origin.x(), o.position.x()), std::min(m_origin.y(), o.position.y()));
        m_scale = QSizeF(std::max(m_scale.width(), o.factor().width()),
                         std::max(m_scale.height(), o.factor().height()));
    }
    QRect all;
    for (const Output& o : outputs)
        all |= placed(o);
    m_desktop = all.isEmpty() ? QRect() : QRect(0, 0, all.right() + 1, all.bottom() + 1);
}

QRect Layout::placed(const Output& output) const {
    const QRect r = output.layoutRect().translated(-m_origin);
    const QPoint at(scaled(r.x(), m_scale.width()), scaled(r.y(), m_scale.height()));
    // At the picture's own scale the output shows pixel for pixel.
    if (output.factor() == m_scale)
        return QRect(at, output.deviceSize());
    return QRect(at, QPoint(scaled(r.x() + r.width(), m_scale.width()) - 1,
                            scaled(r.y() + r.height(), m_scale.height()) - 1));
}

std::optional<QRect> Layout::toDevice(const QRect& rect) const {
    const Output* on = nullptr;
    for (const Output& o : m_outputs)
        if (!on && o.layoutRect().contains(rect.center()))
            on = &o;
    for (const Output& o : m_outputs)
        if (!on && o.layoutRect().intersects(rect))
            on = &o;
    if (!on)
        return std::nullopt;
    // The output's own device pixels, as the compositor scales boxes: each edge rounded.
    const QRect local = rect.translated(-on->layoutRect().topLeft());
    const QSizeF f = on->factor();
    const int left = scaled(local.x(), f.width()), top = scaled(local.y(), f.height());
    const int right = scaled(local.x() + local.width(), f.width());
    const int bottom = scaled(local.y() + local.height(), f.height());
    // Onto the picture, scaled up where the picture's scale is larger.
    const QRect p = placed(*on);
    const QSize device = on->deviceSize();
    const auto x = [&](int v) { return p.x() + int(qint64(v) * p.width() / device.width()); };
    const auto y = [&](int v) { return p.y() + int(qint64(v) * p.height() / device.height()); };
    return QRect(QPoint(x(left), y(top)), QPoint(x(right) - 1, y(bottom) - 1));
}

} // namespace platform::wayland
