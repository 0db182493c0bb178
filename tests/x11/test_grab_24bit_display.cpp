// x-server: --screen 800x600x24
// The common 24-bit screen, read on its fast path.
constexpr int kDepth = 24;
#include "ScreenFormatCases.h"
