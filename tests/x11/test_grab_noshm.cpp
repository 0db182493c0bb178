// x-server: --no-shm
// Screen grabs on a server without MIT-SHM: plain GetImage.
constexpr bool kGrabThroughShm = false;
#include "GrabCases.h"
