// What the display adapter holds: the picture that a display shows.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kartomix {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kWidthPx = 640;
constexpr int kHeightPx = 350;
constexpr uint8_t kNoLine = 0xFF;

// One character cell. In mode 9 `attr` is the colour the glyph was drawn in (0 to 15) and
// `lineColour` the colour of drawn pixels in the cell, if any; in mode 0 `attr` is the
// attribute byte (blink 128, background times 16, foreground).
struct Cell {
  uint8_t ch = 0;
  uint8_t attr = 0x07;
  uint8_t lineColour = kNoLine;
  bool operator==(const Cell&) const = default;
};

// Byte 0 shows as a blank, as a blank does.
inline bool isBlankGlyph(uint8_t ch) {
  return ch == 0 || ch == ' ';
}

enum class CursorShape : uint8_t {
  Replace = 0,  // mode 9: whole cell inverted; mode 0: underline
  Insert = 1,   // mode 9: lower half inverted; mode 0: half-cell block
};

struct CursorState {
  int row = 1;     // 1 to 25
  int column = 1;  // 1 to 80
  bool shown = false;
  CursorShape shape = CursorShape::Replace;
  uint8_t xorColour = 15;  // mode 9: the foreground the cell is inverted with
  bool operator==(const CursorState&) const = default;
};

struct Frame {
  int mode = 0;  // 0: 80 by 25 colour text; 9: 640 by 350 graphics, 16 colours
  std::array<Cell, std::size_t{kColumns} * kRows> cells{};
  std::vector<uint8_t> pixels;        // mode 9: kWidthPx * kHeightPx attributes, row by row
  std::array<uint8_t, 16> palette{};  // mode 9: EGA colour value (0 to 63) of each attribute
  CursorState cursor;

  Cell& cell(int row, int column) { return cells[(row - 1) * kColumns + (column - 1)]; }
  const Cell& cell(int row, int column) const { return cells[(row - 1) * kColumns + (column - 1)]; }
};

// The 24-bit colour of an EGA colour value: two bits each of red, green and blue.
inline uint32_t egaRgb(uint8_t value) {
  auto level = [value](int highBit, int lowBit) -> uint32_t {
    return ((value >> highBit) & 1) * 0xAA + ((value >> lowBit) & 1) * 0x55;
  };
  return (level(2, 5) << 16) | (level(1, 4) << 8) | level(0, 3);
}

// The EGA colour value that each of the 16 PC colours has in the default palette.
constexpr std::array<uint8_t, 16> kDefaultPalette = {0,  1,  2,  3,  4,  5,  20, 7,
                                                     56, 57, 58, 59, 60, 61, 62, 63};

}  // namespace kartomix
