// x-server: --screen 800x600x16
// A 16-bit screen (5-6-5): grabs read every pixel value there is, widened to 8 bits.
constexpr int kDepth = 16;
#include "ScreenFormatCases.h"
