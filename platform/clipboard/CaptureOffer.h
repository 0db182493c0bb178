#pragma once
// Internal to the clipboard: the capture the program offers, and on Wayland the offer a
// compositor refused, kept to be made again once the program has the keyboard focus.
#include <QByteArray>
#include <QImage>

namespace platform {

// Makes the capture the clipboard's contents (through the toolkit). On Wayland, where a
// compositor refuses the clipboard to a program without the keyboard focus, a refused
// offer is made again as soon as the program has the focus back, until one is taken or
// another capture is offered. Returns false when refused (and kept for the focus).
bool offerCapture(const QImage& picture, const QByteArray& jpeg = {});

// Forgets a refused offer: the clipboard has been set otherwise.
void forgetRefusedOffer();

// The capture a compositor refused and nobody has offered since; false when none.
bool refusedOffer(QImage& picture, QByteArray& jpeg);

} // namespace platform
