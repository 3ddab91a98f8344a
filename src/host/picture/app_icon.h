// The program's icon: the first letter of the menu's title in its colour, as the renderer
// draws it, scaled by a whole number and centred in a square. The desktop's icon files are
// drawn with it at build time, and the window shows it.
#pragma once

#include <cstdint>
#include <vector>

namespace kartomix {

// sizePx * sizePx pixels, 0x00RRGGBB, row by row; empty below the height of a glyph.
std::vector<uint32_t> renderAppIcon(int sizePx);

}  // namespace kartomix
