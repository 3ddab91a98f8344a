// The picture of a frame as 24-bit pixels: one renderer for the window and the screenshots.
#pragma once

#include <cstdint>
#include <vector>

#include "host/api/frame.h"

namespace kartomix {

// kWidthPx * kHeightPx pixels, 0x00RRGGBB, row by row. In mode 0 blinking text shows its
// foreground only while `blinkPhaseOn`.
std::vector<uint32_t> renderFrame(const Frame& frame, bool blinkPhaseOn = true);

}  // namespace kartomix
