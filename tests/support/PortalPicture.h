#pragma once
// The desktop portal's picture of the whole screen, asked for by the test itself (as a
// desktop's own picture where the desktop has no other way for a test to see the screen).
#include <QImage>

namespace testing_support {

// Null when the portal refused or gave no readable file. The portal's file is removed.
QImage portalPicture();

} // namespace testing_support
