#pragma once
#include <QFont>

namespace platform {

// The windows' font: "MS Sans Serif", 11 pixels high. Where that face is missing (any
// Linux desktop), Liberation Sans stands in: its metrics are close enough that every
// caption fits the place laid out for it, where a wider sans-serif would cut them short.
inline QFont windowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arimo"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

} // namespace platform
