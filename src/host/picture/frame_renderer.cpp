/*
 * Turns a Frame into one 0x00RRGGBB value per screen pixel. Mode 9 takes the frame's own pixel
 * plane through the frame's palette; any other mode draws each cell's glyph in the default
 * palette. Both paths write into a buffer that renderFrame has already sized, and each draws the
 * cursor itself: graphics inverts colour numbers before the palette lookup, text paints over
 * finished pixels.
 */
#include "host/picture/frame_renderer.h"

#include <algorithm>

#include "charset/cp437.h"

namespace kartomix {
namespace {

constexpr uint8_t kBlinkBit = 0x80;
constexpr int kUnderlineRows = 2;  // a text-mode cursor covers the cell's last two scan lines

// The first scan line of a cell that the cursor covers.
int cursorTopRow(CursorShape shape, int underlineRows) {
  return shape == CursorShape::Insert ? kGlyphHeightPx / 2 : kGlyphHeightPx - underlineRows;
}

// Rows and columns count from 1. A cursor outside the grid is dropped here, because both callers
// turn its position into buffer offsets without a further check.
bool cursorInRange(const CursorState& cursor) {
  return cursor.shown && cursor.row >= 1 && cursor.row <= kRows && cursor.column >= 1 &&
         cursor.column <= kColumns;
}

void renderGraphics(const Frame& frame, std::vector<uint32_t>& out) {
  std::array<uint32_t, 16> colours{};
  for (size_t i = 0; i < colours.size(); ++i) colours[i] = egaRgb(frame.palette[i] & 0x3F);

  // A copy, since the cursor is XORed into it. The resize makes it exactly one screen, so that the
  // transform below fills `out` and cannot run past it.
  std::vector<uint8_t> plane(frame.pixels.begin(), frame.pixels.end());
  plane.resize(static_cast<size_t>(kWidthPx) * kHeightPx, 0);
  const CursorState& cursor = frame.cursor;
  if (cursorInRange(cursor)) {
    // The cursor inverts the pixels it covers, as drawing it in XOR does.
    int x0 = (cursor.column - 1) * kGlyphWidthPx;
    int y0 = (cursor.row - 1) * kGlyphHeightPx;
    int top = cursor.shape == CursorShape::Insert ? kGlyphHeightPx / 2 : 0;
    for (int y = y0 + top; y < y0 + kGlyphHeightPx; ++y) {
      for (int x = x0; x < x0 + kGlyphWidthPx; ++x) plane[y * kWidthPx + x] ^= cursor.xorColour;
    }
  }
  // Only the low four bits choose a colour: a pixel of 1 under an xorColour of 15 becomes 14 and
  // shows palette entry 14.
  std::transform(plane.begin(), plane.end(), out.begin(),
                 [&colours](uint8_t attr) { return colours[attr & 0x0F]; });
}

void renderText(const Frame& frame, bool blinkPhaseOn, std::vector<uint32_t>& out) {
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = frame.cell(row, column);
      // The background has three bits, as the fourth is the blink bit: 0x9E is colour 14 on colour
      // 1, blinking.
      uint32_t background = egaRgb(kDefaultPalette[(cell.attr >> 4) & 0x07]);
      uint32_t foreground = egaRgb(kDefaultPalette[cell.attr & 0x0F]);
      bool glyphShown = blinkPhaseOn || !(cell.attr & kBlinkBit);
      const Glyph& glyph = kFont8x14[cell.ch];
      int x0 = (column - 1) * kGlyphWidthPx;
      int y0 = (row - 1) * kGlyphHeightPx;
      for (int y = 0; y < kGlyphHeightPx; ++y) {
        uint32_t* line = &out[(y0 + y) * kWidthPx + x0];
        for (int x = 0; x < kGlyphWidthPx; ++x) {
          // Bit 7 of a glyph's row is its leftmost pixel.
          bool on = glyphShown && (glyph[y] & (0x80 >> x));
          line[x] = on ? foreground : background;
        }
      }
    }
  }
  const CursorState& cursor = frame.cursor;
  if (!cursorInRange(cursor)) return;
  // The text-mode cursor is drawn in the foreground colour of the cell it stands on.
  const Cell& cell = frame.cell(cursor.row, cursor.column);
  uint32_t colour = egaRgb(kDefaultPalette[cell.attr & 0x0F]);
  int x0 = (cursor.column - 1) * kGlyphWidthPx;
  int y0 = (cursor.row - 1) * kGlyphHeightPx;
  for (int y = cursorTopRow(cursor.shape, kUnderlineRows); y < kGlyphHeightPx; ++y) {
    std::fill_n(&out[(y0 + y) * kWidthPx + x0], kGlyphWidthPx, colour);
  }
}

}  // namespace

std::vector<uint32_t> renderFrame(const Frame& frame, bool blinkPhaseOn) {
  std::vector<uint32_t> out(static_cast<size_t>(kWidthPx) * kHeightPx, 0);
  if (frame.mode == 9) {
    renderGraphics(frame, out);
  } else {
    renderText(frame, blinkPhaseOn, out);
  }
  return out;
}

}  // namespace kartomix
