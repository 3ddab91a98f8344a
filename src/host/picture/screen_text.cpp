/*
 * Reads a frame's cells back as text, leaving out colours or adding them as a second line of hex
 * digits. Each form cuts a row after its last cell that is not blank, so trailing blanks never
 * show.
 */
#include "host/picture/screen_text.h"

#include <cstdio>

#include "charset/cp437.h"

namespace kartomix {
namespace {

// 0 for a row of blanks, which makes the callers' loops from column 1 add nothing.
int lastUsedColumn(const Frame& frame, int row) {
  int last = 0;
  for (int column = 1; column <= kColumns; ++column) {
    if (!isBlankGlyph(frame.cell(row, column).ch)) last = column;
  }
  return last;
}

}  // namespace

std::string frameRowText(const Frame& frame, int row) {
  std::string out;
  int last = lastUsedColumn(frame, row);
  for (int column = 1; column <= last; ++column) {
    uint8_t ch = frame.cell(row, column).ch;
    appendUtf8(out, ch == 0 ? U' ' : cp437ToUnicode(ch));
  }
  return out;
}

std::string frameText(const Frame& frame) {
  std::string out;
  for (int row = 1; row <= kRows; ++row) {
    out += frameRowText(frame, row);
    out += '\n';
  }
  return out;
}

std::string frameColouredText(const Frame& frame) {
  std::string out;
  for (int row = 1; row <= kRows; ++row) {
    int last = lastUsedColumn(frame, row);
    if (last == 0) continue;
    char label[8];
    (void)std::snprintf(label, sizeof label, "%02d|", row);  // rows 1 to 25 always fit
    out += label;
    out += frameRowText(frame, row);
    out += "\n  |";
    for (int column = 1; column <= last; ++column) {
      const Cell& cell = frame.cell(row, column);
      // The foreground colour only: attribute 0x1E gives 'e'.
      out += isBlankGlyph(cell.ch) ? '.' : "0123456789abcdef"[cell.attr & 0x0F];
    }
    out += '\n';
  }
  return out;
}

}  // namespace kartomix
