// x-server: --screen 800x600x15
// A 15-bit screen (5-5-5 in 16-bit pixels).
constexpr int kDepth = 15;
#include "ScreenFormatCases.h"
