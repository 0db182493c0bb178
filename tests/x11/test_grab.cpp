// x-server: --screen 1920x1080x24
// Screen grabs on a server with MIT-SHM.
constexpr bool kGrabThroughShm = true;
#include "GrabCases.h"
