// What a frame should look like on a terminal emulator, cell by cell and at the cursor, for
// the tests that read the terminal display back. Only the terminal tests include it (they
// alone link libvterm).
#pragma once

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "charset/cp437.h"
#include "host/api/frame.h"
#include "host/terminal/terminal_display.h"
#include "support/vterm_screen.h"

namespace kartomix::testing {

// The characters among `bytes` that a terminal would draw: escape sequences and control
// characters left out.
inline std::string drawnText(std::string_view bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 0x1b && i + 1 < bytes.size()) {
      if (bytes[++i] == '[') {
        while (i + 1 < bytes.size() && !(bytes[i + 1] >= 0x40 && bytes[i + 1] <= 0x7e)) ++i;
        ++i;  // the final character
      }
      continue;
    }
    if (byte >= 0x20 && byte != 0x7f) text += static_cast<char>(byte);
  }
  return text;
}

inline VtermScreen::CellLook expectedLook(const Frame& frame, int row, int column,
                                          bool terminalCursor = false);

// The graphics mode's insert cursor on a cell that shows a character: the terminal's own
// cursor marks it, whatever the terminal's cursor colour, so that the character stays seen.
inline bool insertOnCharacter(const Frame& frame) {
  const CursorState& cursor = frame.cursor;
  if (frame.mode != 9 || cursor.shape != CursorShape::Insert) return false;
  return expectedLook(frame, cursor.row, std::min(cursor.column, kColumns), true).text != " ";
}

// What a frame's cell should look like on the terminal. `terminalCursor`: the terminal takes
// a colour for its own cursor, which then stands for the graphics mode's painted one.
inline VtermScreen::CellLook expectedLook(const Frame& frame, int row, int column,
                                          bool terminalCursor) {
  const Cell& cell = frame.cell(row, column);
  VtermScreen::CellLook look;
  char32_t c = cp437ToUnicode(cell.ch);
  std::string text;
  appendUtf8(text, c);
  look.text = text;
  if (frame.mode == 9) {
    int fg = cell.attr & 0x0F;
    int bg = 0;
    if ((cell.ch == 0 || cell.ch == ' ') && cell.lineColour != kNoLine && cell.lineColour != 0) {
      look.text = "\u2500";
      fg = cell.lineColour;
    }
    const CursorState& cursor = frame.cursor;
    if (!terminalCursor && cursor.shown && cursor.row == row &&
        std::min(cursor.column, kColumns) == column && cursor.xorColour != 0) {
      // The insert shape, the lower half, shows as a half block where the cell is blank, and
      // leaves a character as it is; the replace shape inverts the whole cell.
      if (cursor.shape == CursorShape::Insert) {
        if (look.text == " " || fg == bg) {
          look.text = "\u2584";
          fg = cursor.xorColour;
        }
      } else {
        fg ^= cursor.xorColour;
        bg ^= cursor.xorColour;
      }
    }
    look.fg = fg;
    look.bg = bg;
  } else {
    look.fg = cell.attr & 0x0F;
    look.bg = (cell.attr >> 4) & 0x07;
    look.blink = (cell.attr & 0x80) != 0;
  }
  // A glyph in the colour of its background is sent as a blank.
  if (look.fg == look.bg) look = VtermScreen::CellLook{" ", look.fg, look.bg};
  return look;
}

inline void expectScreenShows(const VtermScreen& screen, const Frame& frame, int rows, int step,
                              bool terminalCursor = false) {
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      ASSERT_EQ(screen.cell(row, column), expectedLook(frame, row, column, terminalCursor))
          << "step " << step << " row " << row << " column " << column;
    }
  }
}

// The terminal's own cursor: in the text mode the blinking underline or block in the
// terminal's colour; in the graphics mode hidden, or, where the terminal takes a colour for
// it, a steady block (the replace shape) or underline (the insert shape, the cell's lower
// half) in the cursor's colour, and hidden where that colour changes nothing. Where the
// terminal may take no colour, the insert shape on a character is that steady underline too.
inline void expectCursorShows(const VtermScreen& screen, const Frame& frame, bool terminalCursor,
                              const std::string& where) {
  const CursorState& cursor = frame.cursor;
  bool graphics = frame.mode == 9;
  bool visible = graphics ? (terminalCursor || insertOnCharacter(frame)) && cursor.shown &&
                                cursor.xorColour != 0 && cursor.row >= 1
                          : cursor.shown;
  EXPECT_EQ(screen.cursorVisible(), visible) << where;
  if (!visible) return;
  EXPECT_EQ(screen.cursorRow(), cursor.row) << where;
  EXPECT_EQ(screen.cursorColumn(), std::min(cursor.column, kColumns)) << where;
  bool insert = cursor.shape == CursorShape::Insert;
  EXPECT_EQ(screen.cursorShape(),
            graphics == insert ? VTERM_PROP_CURSORSHAPE_UNDERLINE : VTERM_PROP_CURSORSHAPE_BLOCK)
      << where;
  EXPECT_EQ(screen.cursorBlinks(), !graphics) << where;
  int64_t colour =
      graphics ? static_cast<int64_t>(egaRgb(frame.palette[cursor.xorColour & 0x0F])) : -1;
  if (terminalCursor) {
    EXPECT_EQ(screen.cursorColour(), colour) << where;
  }
}

}  // namespace kartomix::testing
