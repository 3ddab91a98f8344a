// Draws the desktop icon at build time: the first letter of the menu's title in its colour,
// as the program's own renderer draws it, scaled by a whole number and centred in a square.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "charset/cp437.h"
#include "host/api/frame.h"
#include "host/picture/frame_renderer.h"
#include "host/picture/png_file.h"

namespace {

constexpr uint8_t kTitleLetter = 'K';
constexpr uint8_t kTitleAttribute = 0x0A;  // light green on black, as the menu's title
constexpr const char* kUsage = "usage: make_icon SIZE FILE.png\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kartomix;
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  int sizePx = std::atoi(argv[1]);
  int scale = sizePx / kGlyphHeightPx;
  if (scale < 1 || sizePx > 4096) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  Frame frame;
  frame.cell(1, 1) = Cell{kTitleLetter, kTitleAttribute};
  frame.cell(1, 2) = Cell{' ', kTitleAttribute};
  std::vector<uint32_t> screen = renderFrame(frame);

  // The padding is a blank cell's colour, so that the letter shows no frame around it.
  std::vector<uint32_t> icon(static_cast<size_t>(sizePx) * sizePx, screen[kGlyphWidthPx]);
  int left = (sizePx - kGlyphWidthPx * scale) / 2;
  int top = (sizePx - kGlyphHeightPx * scale) / 2;
  for (int y = 0; y < kGlyphHeightPx * scale; ++y) {
    for (int x = 0; x < kGlyphWidthPx * scale; ++x) {
      icon[static_cast<size_t>(top + y) * sizePx + left + x] =
          screen[static_cast<size_t>(y / scale) * kWidthPx + x / scale];
    }
  }
  if (!writePng(argv[2], icon, sizePx, sizePx)) {
    std::fprintf(stderr, "make_icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
