// Screen grabs on a server with MIT-SHM.
constexpr bool kGrabThroughShm = true;
#include "GrabCases.h"
