// x-server: --no-shm --screen 800x600x30
// A 30-bit screen (10 bits a channel in 32-bit pixels), read with plain GetImage: the
// top 8 bits of each channel are kept.
constexpr int kDepth = 30;
#include "ScreenFormatCases.h"
