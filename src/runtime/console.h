// The console screen: 80 by 25 cells in text mode 0 or graphics mode 9, with a cursor,
// colours, a scrolling text area (rows 1 to 24) and a pixel plane for lines.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "host/api/display.h"
#include "host/api/frame.h"
#include "host/api/printer.h"

namespace kartomix {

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
  const Frame& frame() const { return frame_; }

 private:
  void enterMode(int mode);
  void writeChar(uint8_t ch);
  void paintCell(int row, int column, uint8_t ch, uint8_t colour);
  void blankCell(int row, int column);
  void scrollTextArea();
  void clearTextArea();
  void drawLabels();
  void plot(int x, int y, uint8_t colour);
  void echoToPrinter(uint8_t byte);
  void touch() { used_ = true; }

  Display& display_;
  Printer& printer_;
  Frame frame_;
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
