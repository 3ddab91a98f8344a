/*
 * Checks the screen console cell by cell and pixel by pixel: printing, wrapping, scrolling,
 * colours, lines, the label row, the printer echo and the errors raised for bad arguments. A
 * Console writes to a display and a printer held in memory; tests read its state through frame(),
 * or through the display's last picture after present(). Mode 0 is text and mode 9 is graphics,
 * and mode 9 is entered with a switch followed by a clear. Rows and columns count from 1 and
 * pixels from 0, with cells of 8 by 14 pixels, so row 2, column 3 begins at pixel (16, 14).
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "charset/cp437.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "support/fake_host.h"

namespace kartomix {
namespace {

using testing::MemoryDisplay;
using testing::MemoryPrinter;
using testing::raisedError;
using testing::rowText;
using testing::screenText;

// Counts along a single pixel row, adding each comparison as 0 or 1. A full row gives 640.
int pixelsOfColour(const Frame& frame, int yPx, uint8_t colour) {
  int count = 0;
  for (int x = 0; x < kWidthPx; ++x) count += frame.pixels[yPx * kWidthPx + x] == colour;
  return count;
}

// Colour 0 is the background, so this counts what has been drawn on the whole picture.
int nonZeroPixels(const Frame& frame) {
  int count = 0;
  for (uint8_t p : frame.pixels) count += p != 0;
  return count;
}

// Turns a cell into its pixel block: row 1, column 2 is x 8 to 15 and y 0 to 13. It looks at the
// pixels alone, so a cell can hold a character and still be blank here.
bool cellPixelsBlank(const Frame& frame, int row, int column) {
  for (int y = (row - 1) * kGlyphHeightPx; y < row * kGlyphHeightPx; ++y) {
    for (int x = (column - 1) * kGlyphWidthPx; x < column * kGlyphWidthPx; ++x) {
      if (frame.pixels[y * kWidthPx + x] != 0) return false;
    }
  }
  return true;
}

// GoogleTest builds a new fixture for each test, so no screen state passes from one test to
// another. Within a test that loops over cases the same console is used throughout.
class ConsoleTest : public ::testing::Test {
 protected:
  // The clear is needed because a switch to the mode already in force changes nothing. Loops call
  // this to start each case with an empty screen and the cursor at row 1, column 1; the colours
  // set before are kept in that case.
  void inMode9() {
    console.switchMode(9);
    console.clearScreen();
  }
  // Rows 1 to 24 each hold their own number.
  void fillTextArea() {
    // The line is left open because ending it on row 24 would scroll the area and lose "row 1".
    // Row 25 is not touched.
    for (int row = 1; row <= 24; ++row) {
      console.moveCursor(row, 1);
      console.printText("row " + std::to_string(row), EndLine::no);
    }
  }
  // The console's current picture, readable without calling present().
  const Frame& frame() const { return console.frame(); }

  MemoryDisplay display;
  MemoryPrinter printer;
  // Declared after the display and the printer it is given, so that they are built before it and
  // destroyed after it.
  Console console{display, printer};
};

// Every cell without a line shows its glyph in its colour, pixel for pixel.
void expectGlyphsPainted(const Frame& frame) {
  // For mode 9, where a cell's attr is its colour and the background is 0. Cells with a line are
  // skipped because the line's pixels lie over the glyph. A failed ASSERT leaves this helper but
  // not the test that called it.
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = frame.cell(row, column);
      if (cell.lineColour != kNoLine) continue;
      const Glyph& glyph = kFont8x14[cell.ch];
      for (int y = 0; y < kGlyphHeightPx; ++y) {
        for (int x = 0; x < kGlyphWidthPx; ++x) {
          // The top bit of a glyph byte is the leftmost pixel: x = 0 tests 0x80 and x = 7 tests
          // 0x01.
          uint8_t expected = (glyph[y] & (0x80 >> x)) ? cell.attr : 0;
          int at = ((row - 1) * kGlyphHeightPx + y) * kWidthPx + (column - 1) * kGlyphWidthPx + x;
          ASSERT_EQ(frame.pixels[at], expected) << "row " << row << " column " << column;
        }
      }
    }
  }
}

// Thousands of rows scroll through the text area; the picture shown is that of the last ones,
// every glyph drawn, and a picture shown in between is right too.
TEST_F(ConsoleTest, ALongListingShowsItsLastRowsFullyDrawn) {
  // From entry 24 on, each printed line scrolls the area by one row, 2977 times in all. The
  // picture presented after entry 1500 must not disturb the later scrolling.
  inMode9();
  console.setColours(14);
  console.drawLine({0, 30}, {639, 30}, 9, kSolidLine, 0);  // text row 3
  for (int i = 1; i <= 3000; ++i) {
    console.printText("entry " + std::to_string(i) + " of the listing", EndLine::yes);
    if (i == 1500) {
      console.present();
      EXPECT_EQ(rowText(display.last, 23), "entry 1500 of the listing");
      expectGlyphsPainted(display.last);
    }
  }
  console.present();
  const Frame& shown = display.last;
  // The last line end leaves row 24 empty, so rows 1 to 23 hold the last 23 entries: 2977 + 1 =
  // 2978 on row 1 and 3000 on row 23.
  for (int row = 1; row <= 23; ++row)
    EXPECT_EQ(rowText(shown, row), "entry " + std::to_string(2977 + row) + " of the listing");
  EXPECT_EQ(rowText(shown, 24), "");
  EXPECT_EQ(shown.cell(10, 1).attr, 14);
  EXPECT_GT(nonZeroPixels(shown), 0);
  // The line in colour 9 was partly printed over by entry 3 and the rest scrolled off the top, so
  // no pixel of it may remain.
  for (int y = 0; y < kHeightPx; ++y) EXPECT_EQ(pixelsOfColour(shown, y, 9), 0) << y;
  expectGlyphsPainted(shown);
  // The picture handed to the display must equal the one the console gives when asked directly.
  EXPECT_EQ(shown.pixels, frame().pixels);
  EXPECT_EQ(shown.cells, frame().cells);
}

// A display of cells alone is shown the pixels of the cells a line goes through as a display of
// pixels is, after scrolls too, and the glyphs elsewhere are left unpainted; the picture asked
// for afterwards is painted in full all the same.
TEST(ConsoleCellsAlone, OnlyTheLinesArePaintedAndThePictureStaysWhole) {
  // Two consoles get the same calls; they differ only in whether their display says it shows
  // pixels. The display without them must still get correct pixels wherever a line runs.
  MemoryDisplay pixelDisplay, cellDisplay;
  cellDisplay.pixelsShown = false;
  MemoryPrinter printer;
  Console painted{pixelDisplay, printer}, cellsAlone{cellDisplay, printer};
  // Each console presents once before the scroll and once after it, so the line cells have to be
  // right both when first drawn and after moving up.
  for (Console* console : {&painted, &cellsAlone}) {
    console->switchMode(9);
    console->moveCursor(3, 1);
    console->printText("a row of text under a line", EndLine::yes);
    console->drawLine({0, 35}, {400, 35}, 12, kSolidLine, 0);    // text row 3
    console->drawLine({600, 0}, {600, 300}, 10, kSolidLine, 0);  // a column down the right
    console->printText("below", EndLine::yes);
    console->present();
    console->moveCursor(24, 1);
    console->printText("at the foot", EndLine::yes);  // rows 1 to 24 move up one
    console->present();
  }
  const Frame& cells = cellDisplay.last;
  const Frame& pixels = pixelDisplay.last;
  ASSERT_EQ(cells.cells, pixels.cells);
  int lineCells = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      // A cell without a line may differ between the two displays, so only the marked cells are
      // compared pixel by pixel.
      if (cells.cell(row, column).lineColour == kNoLine) continue;
      ++lineCells;
      for (int y = (row - 1) * kGlyphHeightPx; y < row * kGlyphHeightPx; ++y) {
        for (int x = (column - 1) * kGlyphWidthPx; x < column * kGlyphWidthPx; ++x) {
          size_t at = static_cast<size_t>(y) * kWidthPx + x;
          ASSERT_EQ(cells.pixels[at], pixels.pixels[at]) << "row " << row << " column " << column;
        }
      }
    }
  }
  // The level line ends at pixel 400, in column 51, which gives 51 cells. The upright one reaches
  // pixel row 300, in text row 22, and loses its top cell in the scroll, which leaves 21. They do
  // not cross, so no cell is counted twice.
  EXPECT_EQ(lineCells, 51 + 21);
  // "below", written after the lines, is now on row 3.
  EXPECT_FALSE(cellPixelsBlank(pixels, 3, 1));
  for (int column = 1; column <= 5; ++column) EXPECT_TRUE(cellPixelsBlank(cells, 3, column));
  // Asking for the frame paints the glyphs the cells-only display was not given, so both pictures
  // are now equal in full.
  EXPECT_EQ(cellsAlone.frame().pixels, pixels.pixels);
  expectGlyphsPainted(cellsAlone.frame());
}

// A run of glyphs, as a child's output is shown, is the same picture as its glyphs one by one:
// over the end of a row and of the text area, in the cell colours text mode keeps.
TEST(ConsoleGlyphs, ARunShowsAsItsGlyphsOneByOne) {
  std::string run;
  // Every seventh byte is a blank and the others run from 0x21 to 0xE8, so the run holds no
  // control bytes.
  for (int i = 0; i < 300; ++i) run += static_cast<char>(i % 7 == 0 ? ' ' : 0x21 + i % 200);
  for (int mode : {0, 9}) {
    MemoryDisplay oneDisplay, runDisplay;
    MemoryPrinter printer;
    Console one{oneDisplay, printer}, whole{runDisplay, printer};
    for (Console* console : {&one, &whole}) {
      console->switchMode(mode);
      // The screen is cleared in one pair of colours and written in another, so a cell that kept
      // or took the wrong attribute shows up in the comparison.
      if (mode == 0) console->setColours(14, 1);
      console->clearScreen();
      if (mode == 0) console->setColours(10, 4);
      console->moveCursor(22, 60);
    }
    for (char c : run) one.writeGlyph(static_cast<uint8_t>(c));
    // The run is given in two pieces so that the second starts in the middle of a row, at column
    // 65.
    whole.writeGlyphs(run.substr(0, 5));
    whole.writeGlyphs(run.substr(5));
    one.present();
    whole.present();
    EXPECT_EQ(runDisplay.last.cells, oneDisplay.last.cells) << "mode " << mode;
    EXPECT_EQ(runDisplay.last.pixels, oneDisplay.last.pixels) << "mode " << mode;
    EXPECT_EQ(whole.row(), one.row()) << "mode " << mode;
    EXPECT_EQ(whole.column(), one.column()) << "mode " << mode;
    // 21 glyphs end row 22, 160 fill rows 23 and 24, and the rest scroll it up twice.
    EXPECT_EQ(runDisplay.last.cell(24, 1).ch, static_cast<uint8_t>(run[261])) << "mode " << mode;
    // Two scrolls bring row 22 up to row 20. The run began at column 60 with a blank, so its
    // second byte, at column 61, is the one worth checking.
    EXPECT_EQ(runDisplay.last.cell(20, 61).ch, static_cast<uint8_t>(run[1])) << "mode " << mode;
  }
}

// A line drawn over text rides up with its row, over the glyphs it was drawn over.
TEST_F(ConsoleTest, ALineDrawnOverTextScrollsWithItsRow) {
  inMode9();
  console.moveCursor(10, 1);
  console.printText("HHHH", EndLine::no);
  // Presenting before the line is drawn means the line goes over glyphs that have already been
  // shown.
  console.present();
  int y = 9 * kGlyphHeightPx + 7;  // the middle pixel row of text row 10
  // Pixels 0 to 15 cover the first two of the four letters, so columns 1 and 2 are marked and
  // column 3 is not.
  console.drawLine({0, y}, {15, y}, 12, kSolidLine, 0);
  console.moveCursor(24, 1);
  console.printText("", EndLine::yes);
  console.printText("", EndLine::yes);
  console.present();
  const Frame& shown = display.last;
  // Each line end on row 24 moves the area up by 14 pixels: 133 - 28 = 105, inside text row 8.
  int moved = y - 2 * kGlyphHeightPx;
  EXPECT_EQ(pixelsOfColour(shown, moved, 12), 16);
  EXPECT_EQ(shown.cell(8, 1).lineColour, 12);
  EXPECT_EQ(shown.cell(8, 3).lineColour, kNoLine);
  EXPECT_EQ(rowText(shown, 8), "HHHH");
  // The glyphs beside the line are still there, in their rows above and below it.
  const Glyph& h = kFont8x14['H'];
  // Follows the leftmost pixel column of the first H down its cell and leaves out the pixel row of
  // the line. expectGlyphsPainted skips cells with a line, so these pixels have to be checked
  // here.
  int top = 7 * kGlyphHeightPx;
  for (int row = 0; row < kGlyphHeightPx; ++row) {
    if (top + row == moved) continue;
    uint8_t expected = (h[row] & 0x80) ? 15 : 0;
    EXPECT_EQ(shown.pixels[static_cast<size_t>(top + row) * kWidthPx], expected) << row;
  }
  expectGlyphsPainted(shown);
}

// Each kind of state is first given a value unlike its default, so a reset by the second switch
// would show.
TEST_F(ConsoleTest, SwitchingToTheModeInForceChangesNothing) {
  inMode9();
  console.setColours(4, 0);
  console.moveCursor(5, 10);
  console.printText("kept", EndLine::no);
  console.drawLine({0, 0}, {9, 0}, 10, kSolidLine, 0);
  std::string before = screenText(frame());
  // This is a copy, so the later comparison is with the picture as it was before the switch.
  auto pixels = frame().pixels;

  console.switchMode(9);

  EXPECT_EQ(screenText(frame()), before);
  EXPECT_EQ(frame().pixels, pixels);
  EXPECT_EQ(console.row(), 5);
  EXPECT_EQ(console.column(), 14);
  EXPECT_EQ(console.foreground(), 4);
  EXPECT_EQ(console.lastPoint().x, 9);
}

// Each case leaves text, colours and a cursor position behind in the old mode, and none of them
// may reach the new one.
TEST_F(ConsoleTest, RealSwitchBlanksTheScreenAndSetsTheDefaults) {
  struct Case {
    int from;
    int to;
    int foreground;
    // The same for both modes: in mode 9 cellAttribute() gives 0x07 although the foreground is 15.
    uint8_t cellAttribute;
  };
  for (Case c : {Case{0, 9, 15, 0x07}, Case{9, 0, 7, 0x07}}) {
    SCOPED_TRACE(c.to);
    console.switchMode(c.from);
    console.clearScreen();
    // A foreground of 20 is valid in mode 0 but too high for mode 9, so each old mode gets a value
    // it accepts.
    console.setColours(c.from == 9 ? 12 : 20, 1);
    console.moveCursor(7, 7);
    console.printText("old text", EndLine::no);

    console.switchMode(c.to);

    EXPECT_EQ(console.mode(), c.to);
    // A blank row comes out of screenText as an empty line, so 25 blank rows are 25 line ends.
    EXPECT_EQ(screenText(frame()), std::string(25, '\n'));
    EXPECT_EQ(console.row(), 1);
    EXPECT_EQ(console.column(), 1);
    EXPECT_EQ(console.foreground(), c.foreground);
    EXPECT_EQ(console.background(), 0);
    EXPECT_EQ(console.cellAttribute(), c.cellAttribute);
    // The last point goes back to the middle of the 640 by 350 picture.
    EXPECT_EQ(console.lastPoint().x, 320);
    EXPECT_EQ(console.lastPoint().y, 175);
    if (c.to == 9) {
      EXPECT_EQ(frame().palette, kDefaultPalette);
      EXPECT_EQ(frame().pixels.size(), size_t{kWidthPx} * kHeightPx);
      EXPECT_EQ(nonZeroPixels(frame()), 0);
    } else {
      for (const Cell& cell : frame().cells) EXPECT_EQ(cell.attr, 0x07);
    }
  }
}

TEST_F(ConsoleTest, OnlyModesZeroAndNineExist) {
  // 256 and 265 have 0 and 9 as their low bytes, so they would be accepted if the number were cut
  // to a byte before the check.
  for (int mode : {-1, 1, 2, 7, 8, 10, 12, 13, 256, 265}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(raisedError([&] { console.switchMode(mode); }), ErrorNumber::IllegalFunctionCall);
  }
  EXPECT_EQ(raisedError([&] { console.switchMode(9); }), ErrorNumber::None);
  EXPECT_EQ(raisedError([&] { console.switchMode(0); }), ErrorNumber::None);
}

// Row 25 is written too, since clearing takes in the whole screen and not just the 24 rows that
// scroll.
TEST_F(ConsoleTest, ClearScreenLeavesNothingBehindInEitherMode) {
  for (int mode : {9, 0}) {
    SCOPED_TRACE(mode);
    console.switchMode(mode);
    console.moveCursor(25, 1);
    console.printText("bottom row", EndLine::no);
    console.moveCursor(6, 40);
    console.printText("text", EndLine::yes);
    if (mode == 9) console.drawLine({170, 75}, {350, 75}, 10, kSolidLine, 0);

    console.clearScreen();

    EXPECT_EQ(screenText(frame()), std::string(25, '\n'));
    EXPECT_EQ(console.row(), 1);
    EXPECT_EQ(console.column(), 1);
    if (mode == 9) {
      EXPECT_EQ(nonZeroPixels(frame()), 0);
      EXPECT_EQ(console.lastPoint().x, 320);
      EXPECT_EQ(console.lastPoint().y, 175);
      // The marks left in the cells by a line must go together with its pixels.
      for (const Cell& cell : frame().cells) EXPECT_EQ(cell.lineColour, kNoLine);
    }
  }
}

TEST_F(ConsoleTest, ClearScreenInTextModeUsesTheCurrentBackground) {
  console.switchMode(0);
  console.setColours(14, 1);
  console.clearScreen();
  for (int row : {1, 24, 25}) {
    // Background 1 is the high half of the attribute and foreground 14 the low half: 0x1E. Row 25
    // gets it as well.
    EXPECT_EQ(frame().cell(row, 1).attr, 0x1E);
    EXPECT_EQ(frame().cell(row, 80).attr, 0x1E);
  }
}

// The "x" in row 1 must go while the labels come back, without setKeyLabels being called again.
TEST_F(ConsoleTest, ClearScreenDrawsTheLabelLineAgainWhileItIsOn) {
  inMode9();
  LabelLine labels{};
  for (int i = 0; i < kColumns; ++i) labels[i] = LabelCell{static_cast<uint8_t>('a' + i % 26)};
  console.setKeyLabels(true, labels);
  console.printText("x", EndLine::no);
  console.clearScreen();
  EXPECT_EQ(rowText(frame(), 25).substr(0, 5), "abcde");
  EXPECT_EQ(rowText(frame(), 1), "");
  EXPECT_EQ(console.row(), 1);
}

// Stands for a call without a background. It lies far from the backgrounds under test, as -1 and
// -5 must be passed on and refused.
constexpr int kNoBackground = -1000;

struct ColourCase {
  int mode;
  int foreground;
  int background;  // kNoBackground: not given
  bool valid;
};

// The table holds both ends of each range and the values just outside: in mode 9 foreground 0 to
// 15 and background 0 to 63, in mode 0 foreground 0 to 31 and background 0 to 15.
TEST_F(ConsoleTest, SetColoursLimits) {
  constexpr int none = kNoBackground;
  const ColourCase cases[] = {
      {9, 0, none, true}, {9, 15, none, true}, {9, 16, none, false}, {9, -1, none, false},
      {9, 0, 0, true},    {9, 15, 63, true},   {9, 15, 64, false},   {9, 16, 0, false},
      {9, 255, 0, false}, {9, 0, 256, false},  {9, 4, -5, false},    {9, 4, -1, false},
      {0, 0, none, true}, {0, 31, none, true}, {0, 32, none, false}, {0, -1, none, false},
      {0, 31, 15, true},  {0, 7, 16, false},   {0, 7, 63, false},    {0, 256, 0, false},
      {0, 16, 0, true},   {0, 7, -1, false},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "mode " << c.mode << " fg " << c.foreground << " bg " << c.background);
    console.switchMode(c.mode);
    ErrorNumber error = raisedError([&] {
      // The call with one argument leaves the background alone, so it has to be made separately
      // and not with a made-up number.
      if (c.background == kNoBackground) {
        console.setColours(c.foreground);
      } else {
        console.setColours(c.foreground, c.background);
      }
    });
    EXPECT_EQ(error, c.valid ? ErrorNumber::None : ErrorNumber::IllegalFunctionCall);
  }
}

// Foregrounds from 16 set the top bit, and the background keeps its low three bits. For 20 on 3
// that is 0x80 + 0x30 + 0x04 = 0xB4; for 16 on 9 the 9 becomes 1, which gives 0x80 + 0x10 = 0x90.
TEST_F(ConsoleTest, TextModeCellAttribute) {
  struct Case {
    int foreground;
    int background;
    uint8_t attribute;
  };
  console.switchMode(0);
  for (Case c : {Case{7, 0, 0x07}, Case{15, 1, 0x1F}, Case{20, 3, 0xB4}, Case{31, 15, 0xFF},
                 Case{16, 9, 0x90}, Case{0, 7, 0x70}}) {
    SCOPED_TRACE(c.foreground);
    console.setColours(c.foreground, c.background);
    EXPECT_EQ(console.cellAttribute(), c.attribute);
    console.moveCursor(3, 1);
    console.printText("A", EndLine::no);
    EXPECT_EQ(frame().cell(3, 1).attr, c.attribute);
  }
  // The foreground alone keeps the background.
  console.setColours(1, 6);
  console.setColours(2);
  EXPECT_EQ(console.cellAttribute(), 0x62);
}

// In mode 9 the pixels hold palette entry numbers, so a new background recolours what is already
// on the screen without changing a pixel. Entries 1 to 15 must stay as they were.
TEST_F(ConsoleTest, GraphicsBackgroundIsPaletteEntryZero) {
  inMode9();
  console.setColours(10, 0);
  console.printText("A", EndLine::no);
  auto pixels = frame().pixels;

  console.setColours(10, 33);
  EXPECT_EQ(frame().palette[0], 33);
  EXPECT_EQ(frame().pixels, pixels);  // attributes stay; their colour changes
  for (int entry = 1; entry < 16; ++entry)
    EXPECT_EQ(frame().palette[entry], kDefaultPalette[entry]);

  // A foreground given alone must not put entry 0 back to its default.
  console.setColours(12);
  EXPECT_EQ(frame().palette[0], 33);
  EXPECT_EQ(console.foreground(), 12);
}

// The text is drawn in colour 0 and entry 0 is black, so printing works as usual but leaves
// nothing to see.
TEST_F(ConsoleTest, BlackOnBlackLeavesTheScreenBlack) {
  inMode9();
  console.setColours(0, 0);
  console.printText("invisible command", EndLine::yes);
  EXPECT_EQ(nonZeroPixels(frame()), 0);
  EXPECT_EQ(frame().palette[0], 0);
}

// Byte 1 is printed as a glyph. Its unset bits are checked as well as its set ones, at the cell
// that starts 16 pixels across and 14 down.
TEST_F(ConsoleTest, GraphicsTextPaintsTheWholeCell) {
  inMode9();
  console.setColours(14);
  console.moveCursor(2, 3);
  console.printText("\x01", EndLine::no);
  const Glyph& glyph = kFont8x14[1];
  for (int y = 0; y < kGlyphHeightPx; ++y) {
    for (int x = 0; x < kGlyphWidthPx; ++x) {
      uint8_t expected = (glyph[y] & (0x80 >> x)) ? 14 : 0;
      EXPECT_EQ(frame().pixels[(14 + y) * kWidthPx + 16 + x], expected) << x << "," << y;
    }
  }
  EXPECT_EQ(frame().cell(2, 3).ch, 1);
  EXPECT_EQ(frame().cell(2, 3).attr, 14);
}

struct CursorCase {
  int row;
  int column;
  // With the labels on, row 25 belongs to them and is no longer a valid target.
  bool labels;
  bool valid;
};

TEST_F(ConsoleTest, MoveCursorLimits) {
  const CursorCase cases[] = {
      {1, 1, false, true},    {24, 80, false, true}, {25, 1, false, true},  {25, 80, false, true},
      {25, 1, true, false},   {24, 80, true, true},  {0, 1, false, false},  {26, 1, false, false},
      {1, 0, false, false},   {1, 81, false, false}, {-1, 1, false, false}, {1, 256, false, false},
      {256, 1, false, false}, {26, 1, true, false},  {1, 81, true, false},
  };
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.row << "," << c.column << " labels " << c.labels);
    console.switchMode(9);
    console.setKeyLabels(c.labels, LabelLine{});
    // Puts the cursor at a known place that is valid with and without the labels.
    console.moveCursor(1, 1);
    ErrorNumber error = raisedError([&] { console.moveCursor(c.row, c.column); });
    EXPECT_EQ(error, c.valid ? ErrorNumber::None : ErrorNumber::IllegalFunctionCall);
    if (c.valid) {
      EXPECT_EQ(console.row(), c.row);
      EXPECT_EQ(console.column(), c.column);
    }
  }
}

struct PrintCase {
  int column;
  int length;
  EndLine endLine;
  int firstRow;  // where the first character lands, the cursor starting on row 3
  int firstColumn;
  int endRow;
  int endColumn;
};

// A text that does not fit in what is left of the row moves to a new row whole, unless it already
// starts in column 1. From column 40 there are 41 columns left, so 46 characters start on row 4
// and end at column 47. From column 10, 85 characters move to row 4 and split there into 80 and 5.
TEST_F(ConsoleTest, PrintTextWrapsBeforeATextThatDoesNotFit) {
  const PrintCase cases[] = {
      {1, 80, EndLine::yes, 3, 1, 4, 1},   // a full row and no empty row after it
      {1, 80, EndLine::no, 3, 1, 3, 81},   // past the end of the row
      {40, 46, EndLine::no, 4, 1, 4, 47},  // only 41 columns left
      {40, 41, EndLine::no, 3, 40, 3, 81}, {40, 41, EndLine::yes, 3, 40, 4, 1},
      {1, 85, EndLine::no, 3, 1, 4, 6},  // from column 1 a long text is split
      {10, 85, EndLine::no, 4, 1, 5, 6},   {80, 1, EndLine::no, 3, 80, 3, 81},
      {80, 2, EndLine::no, 4, 1, 4, 3},    {5, 0, EndLine::yes, 3, 5, 4, 1},  // an empty line
      {5, 0, EndLine::no, 3, 5, 3, 5},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.column << " + " << c.length);
    inMode9();
    console.moveCursor(3, c.column);
    std::string text;
    for (int i = 0; i < c.length; ++i) text += static_cast<char>('A' + i % 26);
    console.printText(text, c.endLine);
    // An empty text puts no character anywhere, so there is no landing place to check.
    if (c.length > 0) {
      EXPECT_EQ(frame().cell(c.firstRow, c.firstColumn).ch, 'A');
    }
    // The row the cursor came from must stay empty, which shows that no part of the text was
    // printed before the move.
    if (c.firstRow == 4) {
      EXPECT_EQ(rowText(frame(), 3), "");
    }
    EXPECT_EQ(console.row(), c.endRow);
    EXPECT_EQ(console.column(), c.endColumn);
  }
}

// Column 81 means that the row is full and the next character belongs on the next one. Printing an
// empty text leaves that state as it is, and the "6" then goes to row 4 - 1 = 3, column 1.
TEST_F(ConsoleTest, ACharacterPastTheEndOfTheRowGoesToTheNextRow) {
  inMode9();
  console.moveCursor(2, 76);
  console.printText("12345", EndLine::no);
  EXPECT_EQ(console.column(), 81);
  console.printText("", EndLine::no);
  EXPECT_EQ(console.column(), 81);
  console.printText("6", EndLine::no);
  EXPECT_EQ(rowText(frame(), 2), std::string(75, ' ') + "12345");
  EXPECT_EQ(rowText(frame(), 3), "6");
  EXPECT_EQ(console.row(), 3);
  EXPECT_EQ(console.column(), 2);
}

struct ControlCase {
  std::string name;
  int row;
  int column;
  std::string text;
  int endRow;
  int endColumn;
  // Left empty where the row is not checked.
  std::string rowAfter;  // the text of the start row afterwards
};

TEST_F(ConsoleTest, ControlBytes) {
  // Tab stops lie 8 columns apart: from column 8 a tab goes to 9, from 9 to 17. Line feed and
  // carriage return both go to column 1 of the next row. The arrow bytes stay within rows 1 to 24,
  // and left moves back without erasing, so the "c" replaces the "b". Some texts are split in two
  // because "\x1cb" would be read as one longer hex escape.
  const ControlCase cases[] = {
      {"bell", 5, 3, "a\ab", 5, 5, "  ab"},
      {"tab from 1", 5, 1, "\tx", 5, 10, "        x"},
      {"tab from 8", 5, 8, "\tx", 5, 10, "        x"},
      {"tab from 9", 5, 9, "\tx", 5, 18, "                x"},
      {"tab from 80", 5, 80, "\t", 5, 81, ""},
      {"tab past the end of the row", 5, 1, std::string(80, '-') + "\tx", 6, 10,
       std::string(80, '-')},
      {"line feed", 5, 3, "ab\ncd", 6, 3, "  ab"},
      {"carriage return", 5, 3, "ab\rcd", 6, 3, "  ab"},
      {"home", 5, 3, "ab\vc", 1, 2, "  ab"},
      {"right", 5, 3,
       "a\x1c"
       "b",
       5, 6, "  a b"},
      {"right at the row end", 5, 80, "\x1c", 6, 1, ""},
      {"right at the last corner", 24, 80, "\x1c", 24, 80, ""},
      {"left", 5, 3,
       "ab\x1d"
       "c",
       5, 5, "  ac"},
      {"left at the row start", 5, 1, "\x1d", 4, 80, ""},
      {"left at the first corner", 1, 1, "\x1d", 1, 1, ""},
      {"up", 5, 3, "\x1e", 4, 3, ""},
      {"up at the top", 1, 3, "\x1e", 1, 3, ""},
      {"down", 5, 3, "\x1f", 6, 3, ""},
      {"down at the bottom", 24, 3, "\x1f", 24, 3, ""},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    inMode9();
    // The display counts bells over all cases, so each case compares with the count at its start.
    int bells = display.bells;
    console.moveCursor(c.row, c.column);
    console.printText(c.text, EndLine::no);
    EXPECT_EQ(console.row(), c.endRow);
    EXPECT_EQ(console.column(), c.endColumn);
    if (!c.rowAfter.empty()) {
      EXPECT_EQ(rowText(frame(), c.row), c.rowAfter);
    }
    EXPECT_EQ(display.bells - bells, c.name == "bell" ? 1 : 0);
  }
}

// Low bytes without a control meaning, and all those from 0x7F up in the list, take one cell each
// and keep their value in it.
TEST_F(ConsoleTest, OtherLowBytesAndHighBytesAreGlyphs) {
  inMode9();
  const std::string bytes("\x08\x0e\x0f\x1a\x1b\x7f\x80\xfe\xff", 9);
  console.moveCursor(5, 1);
  console.printText(bytes, EndLine::no);
  EXPECT_EQ(console.row(), 5);
  EXPECT_EQ(console.column(), 10);
  for (size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(frame().cell(5, static_cast<int>(i) + 1).ch, static_cast<uint8_t>(bytes[i])) << i;
  }
  // The row text is UTF-8 and these three symbols take three bytes each, so nine bytes are the
  // first three cells.
  EXPECT_EQ(rowText(frame(), 5).substr(0, 9), "◘♫☼");
}

TEST_F(ConsoleTest, ByteZeroIsABlankCell) {
  inMode9();
  // The length is given because a string built from the literal alone would end at the zero byte.
  console.printText(std::string("a\0b", 3), EndLine::no);
  EXPECT_EQ(rowText(frame(), 1), "a b");
  // The cell keeps the value 0, though it reads as a blank in the row text and has no pixels set.
  EXPECT_EQ(frame().cell(1, 2).ch, 0);
  EXPECT_TRUE(cellPixelsBlank(frame(), 1, 2));
  EXPECT_EQ(console.column(), 4);
}

// Unlike clearScreen, a form feed leaves row 25 alone, and it also brings the cursor to row 1,
// column 1.
TEST_F(ConsoleTest, FormFeedClearsOnlyTheTextArea) {
  inMode9();
  fillTextArea();
  console.moveCursor(25, 1);
  console.printText("labels", EndLine::no);
  console.moveCursor(10, 10);
  console.printText("\f", EndLine::no);
  for (int row = 1; row <= 24; ++row) EXPECT_EQ(rowText(frame(), row), "");
  EXPECT_EQ(rowText(frame(), 25), "labels");
  EXPECT_EQ(console.row(), 1);
  EXPECT_EQ(console.column(), 1);
}

// The four letters of "last" replace "row " in "row 24", which leaves "last24", and the line end
// then moves it to row 23. Row 25 must stay where it is.
TEST_F(ConsoleTest, EndingTheLineOnRow24ScrollsRows1To24) {
  for (int mode : {9, 0}) {
    SCOPED_TRACE(mode);
    console.switchMode(mode);
    console.clearScreen();
    fillTextArea();
    console.moveCursor(25, 1);
    console.printText("row 25", EndLine::no);
    if (mode == 0) console.setColours(7, 2);
    console.moveCursor(24, 1);
    console.printText("last", EndLine::yes);

    EXPECT_EQ(rowText(frame(), 1), "row 2");
    EXPECT_EQ(rowText(frame(), 22), "row 23");
    EXPECT_EQ(rowText(frame(), 23), "last24");
    EXPECT_EQ(rowText(frame(), 24), "");
    EXPECT_EQ(rowText(frame(), 25), "row 25");
    EXPECT_EQ(console.row(), 24);
    EXPECT_EQ(console.column(), 1);
    if (mode == 0) {
      EXPECT_EQ(frame().cell(24, 1).attr, 0x27);  // the new row in the current attribute
      // This cell was blank on row 24 before the scroll and keeps the attribute from the clear;
      // only the new row gets the new background.
      EXPECT_EQ(frame().cell(23, 10).attr, 0x07);
    } else {
      for (int column = 1; column <= kColumns; ++column) {
        EXPECT_TRUE(cellPixelsBlank(frame(), 24, column));
      }
    }
  }
}

// One scroll is 14 pixels, so the line on row 75 goes to 61 and the one on row 14 to 0. Row 25
// starts at pixel row 336 and is left out of it.
TEST_F(ConsoleTest, ScrollMovesWholePixelRowsButNotRow25) {
  inMode9();
  console.drawLine({170, 75}, {350, 75}, 10, kSolidLine, 0);
  console.drawLine({0, 340}, {639, 340}, 12, kSolidLine, 0);  // row 25
  console.drawLine({0, 14}, {639, 14}, 9, kSolidLine, 0);     // top pixel row of text row 2
  console.drawLine({0, 13}, {639, 13}, 9, kSolidLine, 0);     // last pixel row of text row 1
  console.moveCursor(24, 1);
  console.printText("", EndLine::yes);

  EXPECT_EQ(pixelsOfColour(frame(), 61, 10), 181);
  EXPECT_EQ(pixelsOfColour(frame(), 75, 10), 0);
  EXPECT_EQ(pixelsOfColour(frame(), 0, 9), 640);  // row 2 moved into row 1
  EXPECT_EQ(pixelsOfColour(frame(), 13, 9), 0);   // row 1's own pixels are gone
  EXPECT_EQ(pixelsOfColour(frame(), 340, 12), 640);
  // Pixel rows 322 to 335 are text row 24, which must come in empty.
  for (int y = 322; y < 336; ++y) EXPECT_EQ(pixelsOfColour(frame(), y, 0), 640) << y;
  // The line marks in the cells move up together with the pixels.
  EXPECT_EQ(frame().cell(5, 30).lineColour, 10);
  EXPECT_EQ(frame().cell(6, 30).lineColour, kNoLine);
}

// The cursor cannot go below row 25, so the text area scrolls and the cursor goes to its last row,
// while the text printed on row 25 stays.
TEST_F(ConsoleTest, EndingTheLineOnRow25GoesToRow24AndScrolls) {
  inMode9();
  fillTextArea();
  console.moveCursor(25, 1);
  console.printText("bottom", EndLine::yes);
  EXPECT_EQ(console.row(), 24);
  EXPECT_EQ(console.column(), 1);
  EXPECT_EQ(rowText(frame(), 1), "row 2");
  EXPECT_EQ(rowText(frame(), 24), "");
  EXPECT_EQ(rowText(frame(), 25), "bottom");
}

// Columns 79 and 80 cannot hold three characters, so the move to a new row scrolls first and the
// text then starts on the emptied row 24.
TEST_F(ConsoleTest, WrappingOnRow24Scrolls) {
  inMode9();
  fillTextArea();
  console.moveCursor(24, 79);
  console.printText("xyz", EndLine::no);  // does not fit: a new row first
  EXPECT_EQ(rowText(frame(), 23), "row 24");
  EXPECT_EQ(rowText(frame(), 24), "xyz");
  EXPECT_EQ(rowText(frame(), 1), "row 2");
}

TEST_F(ConsoleTest, TheMenuLineCovers181PixelsOfRow75) {
  inMode9();
  console.setColours(15);
  console.drawLine({170, 75}, {350, 75}, 10, kSolidLine, 0);
  EXPECT_EQ(pixelsOfColour(frame(), 75, 10), 181);
  // The same number as for pixel row 75 alone, so nothing was drawn elsewhere.
  EXPECT_EQ(nonZeroPixels(frame()), 181);
  EXPECT_EQ(frame().pixels[75 * kWidthPx + 169], 0);
  EXPECT_EQ(frame().pixels[75 * kWidthPx + 170], 10);
  EXPECT_EQ(frame().pixels[75 * kWidthPx + 350], 10);
  EXPECT_EQ(frame().pixels[75 * kWidthPx + 351], 0);
  // Drawing a line leaves the last point at its end.
  EXPECT_EQ(console.lastPoint().x, 350);
  EXPECT_EQ(console.lastPoint().y, 75);
  for (int column = 1; column <= kColumns; ++column) {
    bool crossed = column >= 22 && column <= 44;
    EXPECT_EQ(frame().cell(6, column).lineColour, crossed ? 10 : kNoLine) << column;
  }
}

// Printing paints the whole cell, so even a blank wipes out the line there. Column 22 takes 6 of
// the 181 pixels and column 30 takes 8 more, which leaves 175 and then 167.
TEST_F(ConsoleTest, PrintingIntoRow6ErasesThePartOfTheLineInThatCell) {
  inMode9();
  console.drawLine({170, 75}, {350, 75}, 10, kSolidLine, 0);
  console.moveCursor(6, 22);  // pixels 168 to 175: the line's first 6
  console.printText(" ", EndLine::no);
  EXPECT_EQ(pixelsOfColour(frame(), 75, 10), 175);
  console.moveCursor(6, 30);
  console.printText("-", EndLine::no);
  EXPECT_EQ(pixelsOfColour(frame(), 75, 10), 167);
  // With its pixels gone the cell must no longer count as part of a line.
  EXPECT_EQ(frame().cell(6, 30).lineColour, kNoLine);
}

TEST_F(ConsoleTest, DrawLineShapesColoursAndClipping) {
  inMode9();
  console.setColours(13);
  // The special colour value takes the foreground set just before, 13.
  console.drawLine({0, 0}, {9, 9}, kCurrentForeground, kSolidLine, 0);
  EXPECT_EQ(nonZeroPixels(frame()), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(frame().pixels[i * kWidthPx + i], 13);

  console.clearScreen();
  console.drawLine({-20, 200}, {700, 200}, 3, kSolidLine, 0);
  EXPECT_EQ(pixelsOfColour(frame(), 200, 3), 640);
  // The drawing is clipped to the 640 pixels of the row, but the last point keeps the end as it
  // was given.
  EXPECT_EQ(console.lastPoint().x, 700);

  console.clearScreen();
  console.drawLine({10, 10}, {19, 14}, 2, kSolidLine, 1);
  // Shape 1 is the outline of a box 10 wide and 5 high: two sides of 10, and two of 3 between
  // them. Shape 2 below fills it, 10 * 5 = 50.
  EXPECT_EQ(nonZeroPixels(frame()), 2 * 10 + 2 * 3);
  console.clearScreen();
  console.drawLine({10, 10}, {19, 14}, 2, kSolidLine, 2);
  EXPECT_EQ(nonZeroPixels(frame()), 50);
}

// Shapes 0, 1 and 2 are the valid ones, so -1 and 3 lie just outside. In text mode even a valid
// line is refused.
TEST_F(ConsoleTest, DrawLineFailures) {
  inMode9();
  for (int shape : {-1, 3, 4, 255}) {
    EXPECT_EQ(raisedError([&] {
                console.drawLine({0, 0}, {1, 1}, 10, kSolidLine, shape);
              }),
              ErrorNumber::IllegalFunctionCall)
        << shape;
  }
  console.switchMode(0);
  EXPECT_EQ(raisedError([&] {
              console.drawLine({170, 75}, {350, 75}, 10, kSolidLine, 0);
            }),
            ErrorNumber::IllegalFunctionCall);
}

// setKeyLabels draws the row at once. Turning the labels off blanks row 25 and makes it open to
// the cursor again.
TEST_F(ConsoleTest, LabelLineOnRow25) {
  inMode9();
  console.setColours(10);
  LabelLine labels{};
  for (LabelCell& cell : labels) cell = LabelCell{' '};
  labels[0] = LabelCell{'1'};
  labels[1] = LabelCell{'h', true};
  console.setKeyLabels(true, labels);
  EXPECT_TRUE(console.keyLabelsShown());
  EXPECT_EQ(rowText(frame(), 25), "1h");
  EXPECT_EQ(frame().cell(25, 2).attr, 10);  // graphics: all in the foreground

  // Row 25 never scrolls, and the cursor cannot go there while it shows the labels.
  fillTextArea();
  console.moveCursor(24, 1);
  console.printText("", EndLine::yes);
  EXPECT_EQ(rowText(frame(), 25), "1h");
  EXPECT_EQ(raisedError([&] { console.moveCursor(25, 1); }), ErrorNumber::IllegalFunctionCall);

  console.setKeyLabels(false, labels);
  EXPECT_EQ(rowText(frame(), 25), "");
  EXPECT_TRUE(cellPixelsBlank(frame(), 25, 1));
  EXPECT_EQ(raisedError([&] { console.moveCursor(25, 1); }), ErrorNumber::None);
}

// A label cell marked true has the two halves of its attribute swapped: 0x17 becomes 0x71. In
// graphics mode the mark makes no difference.
TEST_F(ConsoleTest, TextModeLabelsShowAKeysTextReversed) {
  console.switchMode(0);
  console.setColours(7, 1);
  LabelLine labels{};
  for (LabelCell& cell : labels) cell = LabelCell{' '};
  labels[0] = LabelCell{'1'};
  labels[1] = LabelCell{'h', true};
  console.setKeyLabels(true, labels);
  EXPECT_EQ(frame().cell(25, 1).attr, 0x17);
  EXPECT_EQ(frame().cell(25, 2).attr, 0x71);
}

// On paper a line end is a carriage return and a line feed, whether it came from EndLine::yes,
// "\r" or "\n". The last call ends the line that "E" left open.
TEST_F(ConsoleTest, PrinterEchoGetsEveryPrintedCharacter) {
  inMode9();
  console.setPrinterEcho(true);
  console.printText("AB", EndLine::yes);
  console.printText("C\rD\nE", EndLine::no);
  console.printText("", EndLine::yes);
  EXPECT_EQ(printer.printed, "AB\r\nC\r\nD\r\nE\r\n");

  console.setPrinterEcho(false);
  // Turning the echo off flushes the printer once, and later text goes to the screen alone.
  EXPECT_EQ(printer.flushes, 1);
  console.printText("not printed", EndLine::yes);
  EXPECT_EQ(printer.printed, "AB\r\nC\r\nD\r\nE\r\n");
}

// The line breaks the console makes by itself are printed too: one before "xyz", which does not
// fit in two columns, and one after the 80th "a". Moving the cursor sends nothing, so the first
// "a" follows "xyz" directly.
TEST_F(ConsoleTest, PrinterEchoEndsTheLineWhereTheScreenDoes) {
  inMode9();
  console.setPrinterEcho(true);
  console.moveCursor(1, 79);
  console.printText("xyz", EndLine::no);  // moved to a new row first
  console.moveCursor(5, 1);
  console.printText(std::string(80, 'a') + "b", EndLine::no);  // from column 1: split
  EXPECT_EQ(printer.printed, "\r\nxyz" + std::string(80, 'a') + "\r\nb");
}

// A line end without text must fail as well, since it also goes to the printer. The echo is then
// turned off outside raisedError, so that call must not raise an error while the printer still
// refuses.
TEST_F(ConsoleTest, APrinterThatTakesNothingIsDeviceIoError) {
  inMode9();
  console.setPrinterEcho(true);
  printer.refuse = true;
  EXPECT_EQ(raisedError([&] { console.printText("A", EndLine::no); }), ErrorNumber::DeviceIoError);
  EXPECT_EQ(raisedError([&] { console.printText("", EndLine::yes); }), ErrorNumber::DeviceIoError);
  console.setPrinterEcho(false);
  EXPECT_EQ(raisedError([&] { console.printText("A", EndLine::yes); }), ErrorNumber::None);
}

// The program's colours are black on black, which would hide the report, so the text must get
// another colour. From row 3 the first line end leads to row 4 and the second to row 5.
TEST_F(ConsoleTest, ReportTextIsDrawnOverThePicture) {
  inMode9();
  console.setColours(0, 0);
  console.moveCursor(3, 10);
  console.writeTeletype("\r\nFailed\r\n");
  EXPECT_EQ(rowText(frame(), 4), "Failed");
  EXPECT_NE(frame().cell(4, 1).attr, 0);  // not in the program's colours
  EXPECT_EQ(console.row(), 5);
  EXPECT_EQ(console.column(), 1);
}

}  // namespace
}  // namespace kartomix
