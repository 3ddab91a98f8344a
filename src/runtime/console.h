// The console screen: 80 by 25 cells in text mode 0 or graphics mode 9, with a cursor,
// colours, a scrolling text area (rows 1 to 24) and a pixel plane for lines.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/api/display.h"
#include "host/api/frame.h"
#include "host/api/printer.h"

namespace kartomix {

// NOLINTNEXTLINE(readability-identifier-naming): read as words at the call, EndLine::no
enum class EndLine : bool { no = false, yes = true };

struct PixelPoint {
  int x = 0;
  int y = 0;
};

constexpr int kCurrentForeground = -1;  // drawLine without a colour of its own
constexpr int kSolidLine = 0xFFFF;

// What the function-key label line shows in one cell of row 25.
struct LabelCell {
  uint8_t ch = ' ';
  bool reverse = false;  // text modes show a key's text in reverse colours
};
using LabelLine = std::array<LabelCell, kColumns>;

class Console {
 public:
  Console(Display& display, Printer& printer);

  // The operations every screen of the program is made of. Invalid arguments raise error 5.
  void switchMode(int mode);
  void clearScreen();
  void setColours(int foreground);
  void setColours(int foreground, int background);
  void moveCursor(int row, int column);
  void printText(std::string_view text, EndLine endLine);
  void drawLine(PixelPoint from, PixelPoint to, int colour, int pattern, int shape);

  // For the line input, the shell command and the end sequence.
  int mode() const { return frame_.mode; }
  int row() const { return row_; }
  int column() const { return column_; }  // 81: past the end of the row
  int foreground() const { return foreground_; }
  int background() const { return background_; }
  uint8_t cellAttribute() const { return cellAttribute_; }
  PixelPoint lastPoint() const { return lastPoint_; }
  bool used() const { return used_; }

  // Characters at the cursor with no test of the room left in the row, as prompts are.
  void writeText(std::string_view text);
  void setCursor(int row, int column);  // unchecked: the caller keeps it on the screen
  void endLine();                       // column 1 of the next row, scrolling at row 24
  void newRow();  // endLine as printed text ends its line: the printer's copy gets it too
  void putGlyph(int row, int column, uint8_t ch);  // current colours, cursor unmoved
  void showCursor(bool shown, CursorShape shape = CursorShape::Replace);
  bool cursorShown() const { return cursorShown_; }
  CursorShape cursorShape() const { return cursorShape_; }
  // Sounds with the next picture shown, so that a batch of keys sends its beeps and its
  // frame together.
  void bell();

  // Bytes written through the operating system's console output, as the error report is:
  // plain text at the cursor, drawn over whatever the screen holds.
  void writeTeletype(std::string_view bytes);
  // One character written as writeTeletype writes text, shown as its glyph whatever its value.
  void writeGlyph(uint8_t ch);
  // Each character as writeGlyph writes it, a row's worth at a time.
  void writeGlyphs(std::string_view glyphs);

  bool keyLabelsShown() const { return keyLabelsShown_; }
  void setKeyLabels(bool shown, const LabelLine& labels);

  void setPrinterEcho(bool on);
  bool printerEcho() const { return printerEcho_; }
  // Text that reached the screen by drawing alone, as the line input's line does: the printer
  // gets it as if printed from `fromColumn`, with a line end wherever the screen's row ended.
  void echoDrawnText(std::string_view text, int fromColumn);

  // Show the picture, if it changed since it was last shown: before the program waits, and
  // as a child's output arrives.
  void present();
  // The picture as it stands, put together now.
  const Frame& frame() const;

 private:
  void enterMode(int mode);
  void writeChar(uint8_t ch);
  void paintCell(int row, int column, uint8_t ch, uint8_t colour);
  Cell& cellAt(int row, int column) { return cells_[slotOf(row) * kColumns + (column - 1)]; }
  int slotOf(int row) const { return slotOfRow_[row - 1]; }
  uint8_t* slotPixels(int slot) const;
  void paintPendingGlyphs(int slot) const;
  void compose(bool painted) const;
  void placeSlotPixels() const;
  void blankCell(int row, int column);
  void blankRow(int row);
  void scrollTextArea();
  void clearTextArea();
  void drawLabels();
  void plot(int x, int y, uint8_t colour);
  void echoToPrinter(uint8_t byte);
  void touch() { used_ = true; }

  Display& display_;
  Printer& printer_;
  // The screen's rows are kept in slots, and a scroll only renumbers them, so that a listing of
  // many thousands of rows moves no cells and no pixels; the frame is put together from the
  // slots when it is shown. Each slot holds a row's cells and, in mode 9, a block of the
  // frame's pixel rows, in which a glyph is drawn only once it is shown as pixels or a line is
  // drawn over it.
  std::array<uint8_t, kRows> slotOfRow_{};
  std::array<Cell, size_t{kColumns} * kRows> cells_{};
  // Mode 9: the frame's pixel row, divided by the glyph height, that holds each slot's pixels.
  mutable std::array<uint8_t, kRows> pixelRowOfSlot_{};
  // Mode 9: the cells of each slot whose glyph is not drawn in its pixels yet.
  mutable std::array<std::bitset<kColumns>, kRows> unpainted_{};
  // The slots changed since they were last put into the frame, and the slot each row of the
  // frame was last taken from.
  mutable std::array<bool, kRows> slotChanged_{};
  mutable std::array<int, kRows> slotInFrame_{};
  mutable Frame frame_;
  int row_ = 1;
  int column_ = 1;
  int textTop_ = 1;
  int textBottom_ = 24;
  int foreground_ = 7;
  int background_ = 0;
  uint8_t cellAttribute_ = 0x07;
  PixelPoint lastPoint_{320, 175};
  bool cursorShown_ = false;
  CursorShape cursorShape_ = CursorShape::Replace;
  bool keyLabelsShown_ = false;
  LabelLine labels_{};
  bool printerEcho_ = false;
  bool used_ = false;
  bool changed_ = true;    // since the picture was last shown; the cursor is compared instead
  bool bellRung_ = false;  // since the picture was last shown
};

}  // namespace kartomix
