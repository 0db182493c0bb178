// x-server: --no-shm --screen 1920x1080x24
// Screen grabs on a server without MIT-SHM: plain GetImage.
constexpr bool kGrabThroughShm = false;
#include "GrabCases.h"
