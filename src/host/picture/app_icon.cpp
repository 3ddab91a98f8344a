#include "host/picture/app_icon.h"

#include "charset/cp437.h"
#include "host/api/frame.h"
#include "host/picture/frame_renderer.h"

namespace kartomix {
namespace {

constexpr uint8_t kTitleLetter = 'K';
constexpr uint8_t kTitleAttribute = 0x0A;  // light green on black, as the menu's title

}  // namespace

std::vector<uint32_t> renderAppIcon(int sizePx) {
  int scale = sizePx / kGlyphHeightPx;
  if (scale < 1) return {};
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
  return icon;
}

}  // namespace kartomix
