#include "host/terminal/terminal_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace kartomix {
namespace {

// The display writes into a pipe; each test reads back what one step sent.
class TerminalDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0);
    fcntl(pipe_[1], F_SETPIPE_SZ, 1 << 20);
  }
  void TearDown() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }

  std::string sent() {
    std::string bytes;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(pipe_[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    return bytes;
  }

  TerminalDisplay make(Terminal::Size size = {80, 25}, bool trueColour = false) {
    return TerminalDisplay(pipe_[1], size, trueColour);
  }

  static Frame graphicsFrame() {
    Frame frame;
    frame.mode = 9;
    frame.palette = kDefaultPalette;
    frame.pixels = PixelPlane(static_cast<size_t>(kWidthPx) * kHeightPx);
    for (Cell& cell : frame.cells) cell = Cell{0, 15, kNoLine};
    return frame;
  }

  static Frame textFrame() {
    Frame frame;
    frame.mode = 0;
    for (Cell& cell : frame.cells) cell = Cell{' ', 0x07, kNoLine};
    return frame;
  }

  static void print(Frame& frame, int row, int column, std::string_view text, uint8_t attr) {
    for (char c : text) frame.cell(row, column++) = Cell{static_cast<uint8_t>(c), attr, kNoLine};
  }

  // The menu's line: pixels of row 75 from x 170 to 350, in colour 10.
  static void drawMenuLine(Frame& frame) {
    for (int x = 170; x <= 350; ++x) {
      frame.pixels[static_cast<size_t>(75) * kWidthPx + x] = 10;
      frame.cell(75 / 14 + 1, x / 8 + 1).lineColour = 10;
    }
  }

  int pipe_[2] = {-1, -1};
};

size_t count(const std::string& haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

TEST_F(TerminalDisplayTest, FirstFrameClearsInTheBlankColoursThenSendsOnlyChanges) {
  auto display = make();
  Frame frame = graphicsFrame();
  print(frame, 2, 3, "ab", 14);
  display.show(frame);
  // The blank cells are what the clear leaves: only the text is sent.
  EXPECT_EQ(sent(), "\x1b[0;97;40m\x1b[H\x1b[2J\x1b[?25l\x1b[2;3H\x1b[93mab");

  display.show(frame);
  EXPECT_EQ(sent(), "");

  print(frame, 5, 30, "KA", 10);
  display.show(frame);
  EXPECT_EQ(sent(), "\x1b[5;30H\x1b[92mKA");

  print(frame, 5, 30, "K", 10);
  print(frame, 7, 25, "F1.", 12);
  print(frame, 7, 28, "h", 4);
  display.show(frame);
  EXPECT_EQ(sent(), "\x1b[7;25H\x1b[91mF1.\x1b[31mh");
}

TEST_F(TerminalDisplayTest, ClearTakesTheColoursOfMostBlankCells) {
  auto display = make();
  Frame frame = textFrame();
  for (int row = 1; row <= 13; ++row) print(frame, row, 1, std::string(80, ' '), 0x1E);
  print(frame, 20, 1, "x", 0x07);
  display.show(frame);
  std::string first = sent();
  // Yellow on blue for the 13 rows; the 11 rows of grey on black and the x are sent.
  EXPECT_EQ(first.rfind("\x1b[0;93;44m\x1b[H\x1b[2J", 0), 0u);
  EXPECT_EQ(count(first, " "), 12u * 80 - 1);
  EXPECT_EQ(count(first, "x"), 1u);
  EXPECT_EQ(count(first, "m"), 2u);  // the clear's colours, then grey on black once
}

TEST_F(TerminalDisplayTest, EraseInTheDefaultColourSendsEveryCell) {
  TerminalDisplay display(pipe_[1], {80, 25}, false, false, false);
  Frame frame = graphicsFrame();
  display.show(frame);
  std::string first = sent();
  EXPECT_EQ(first.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  EXPECT_EQ(count(first, " "), 2000u);
  EXPECT_EQ(count(first, "\x1b[0;97;40m"), 1u);
  display.show(frame);
  EXPECT_EQ(sent(), "");
}

TEST_F(TerminalDisplayTest, MostOfTheScreenChangedIsClearedFirst) {
  auto display = make();
  Frame frame = textFrame();
  print(frame, 1, 1, "menu", 0x0A);
  display.show(frame);
  sent();
  for (Cell& cell : frame.cells) cell = Cell{' ', 0x1F, kNoLine};  // white on blue
  print(frame, 3, 3, "help", 0x1F);
  display.show(frame);
  EXPECT_EQ(sent(), "\x1b[0;97;44m\x1b[H\x1b[2J\x1b[3;3Hhelp");

  // A few cells changed are sent as they are.
  print(frame, 3, 3, "Help", 0x1E);
  display.show(frame);
  EXPECT_EQ(sent(), "\x1b[3G\x1b[93mHelp");
}

TEST_F(TerminalDisplayTest, CursorTakesTheShortestMove) {
  struct Case {
    int fromRow, fromColumn;  // the character written before: the cursor stands behind it
    int toRow, toColumn;
    std::string move;
  };
  const Case cases[] = {
      {5, 10, 5, 11, ""},              // already there
      {5, 10, 5, 12, " "},             // a blank between in the same colours is rewritten
      {5, 10, 5, 15, "\x1b[4C"},       // forward
      {5, 10, 5, 9, "\b\b"},           // back
      {5, 10, 5, 1, "\r"},             // to the start of the row
      {5, 10, 5, 3, "\x1b[3G"},        // to a column of the row
      {5, 10, 6, 1, "\r\n"},           // the start of the next row
      {5, 10, 6, 11, "\x1b[B"},        // down
      {5, 10, 6, 9, "\x1b[B\b\b"},     // down and back
      {5, 10, 3, 11, "\x1b[2A"},       // up
      {5, 10, 20, 40, "\x1b[20;40H"},  // anywhere else
      {5, 80, 5, 1, "\x1b[5H"},        // after the last column the position is not known
      {5, 79, 6, 1, "\r\n"},
  };
  for (const Case& c : cases) {
    auto display = make();
    Frame frame = graphicsFrame();
    display.show(frame);
    sent();
    print(frame, c.fromRow, c.fromColumn, "x", 15);
    display.show(frame);
    sent();
    print(frame, c.toRow, c.toColumn, "y", 15);
    display.show(frame);
    EXPECT_EQ(sent(), c.move + "y")
        << c.fromRow << "," << c.fromColumn << " to " << c.toRow << "," << c.toColumn;
  }
}

// The header tool's "Name of the ROM >" prompt: colour 10 on black, the cursor an inverted
// cell in colour 10 over the cleared screen.
TEST_F(TerminalDisplayTest, TypedCharacterSendsOnlyWhatChanged) {
  auto display = make();
  Frame frame = graphicsFrame();
  for (Cell& cell : frame.cells) cell = Cell{0, 0, kNoLine};
  const std::string prompt = "Name of the ROM >";
  print(frame, 10, 1, prompt, 10);
  int column = static_cast<int>(prompt.size()) + 1;
  frame.cursor = CursorState{10, column, true, CursorShape::Replace, 10};
  display.show(frame);
  sent();
  for (char c : std::string_view("abc")) {
    print(frame, 10, column++, std::string(1, c), 10);
    frame.cursor.column = column;
    display.show(frame);
    std::string bytes = sent();
    // Back over the old cursor cell, the character, the new cursor cell.
    EXPECT_EQ(bytes, std::string("\b\x1b[40m") + c + "\x1b[102m ");
    EXPECT_LE(bytes.size(), 20u);
  }
  // A character rubbed out: the cursor cell moves back, the one it left is blank again.
  frame.cell(10, --column) = Cell{0, 0, kNoLine};
  frame.cursor.column = column;
  display.show(frame);
  EXPECT_EQ(sent(), "\b\b \x1b[30;40m ");
}

TEST_F(TerminalDisplayTest, TextModeColoursAndCodePage) {
  struct Case {
    uint8_t attr;
    uint8_t ch;
    std::string expected;  // after the clear in grey on black
  };
  const Case cases[] = {
      {0x1E, 'a', "\x1b[93;44ma"},     // yellow on blue
      {0x8F, 'b', "\x1b[5;97mb"},      // blinking white
      {0x70, 'c', "\x1b[30;47mc"},     // black on light grey
      {0x06, 0xDB, "\x1b[33m\u2588"},  // brown, full block
      {0x03, 0x00, "\x1b[36m "},       // byte 0 shows as a blank
      {0x05, 0x01, "\x1b[35m\u263A"},  // glyph 1
      {0x4C, 0x82, "\x1b[91;41m\u00E9"}, {0x07, 'd', "d"},
  };
  for (const Case& c : cases) {
    auto display = make();
    Frame frame = textFrame();
    display.show(frame);
    EXPECT_EQ(sent(), "\x1b[0;37;40m\x1b[H\x1b[2J\x1b[?25l");
    frame.cell(10, 10) = Cell{c.ch, c.attr, kNoLine};
    display.show(frame);
    EXPECT_EQ(sent(), "\x1b[10;10H" + c.expected) << int(c.attr);
  }
}

TEST_F(TerminalDisplayTest, OnlyTheAttributesThatChangeAreSent) {
  auto display = make();
  Frame frame = textFrame();
  display.show(frame);
  sent();
  struct Case {
    uint8_t attr;
    std::string expected;  // the pen from the case before
  };
  const Case cases[] = {
      {0x0E, "\x1b[93m"},       // the foreground alone
      {0x1E, "\x1b[44m"},       // the background alone
      {0x9E, "\x1b[5m"},        // blinking alone
      {0x1E, "\x1b[25m"},       // and off again
      {0x1E, ""},               // nothing new
      {0xC9, "\x1b[5;94;41m"},  // all three
      {0x07, "\x1b[0;37;40m"},  // afresh is the shorter
  };
  int column = 1;
  for (const Case& c : cases) {
    frame.cell(4, column) = Cell{'x', c.attr, kNoLine};
    display.show(frame);
    std::string move = column == 1 ? "\x1b[4H" : "";
    EXPECT_EQ(sent(), move + c.expected + "x") << "column " << column;
    ++column;
  }
}

TEST_F(TerminalDisplayTest, TrueColourUsesTheEgaValues) {
  auto display = make({80, 25}, true);
  Frame frame = graphicsFrame();
  display.show(frame);
  sent();
  print(frame, 1, 1, "x", 6);
  display.show(frame);
  EXPECT_EQ(sent(), "\x1b[38;2;170;85;0mx");  // the clear left the cursor there

  // A new background value for attribute 0 changes every cell: cleared in it again.
  frame.palette[0] = 1;
  display.show(frame);
  EXPECT_EQ(sent(), "\x1b[0;38;2;255;255;255;48;2;0;0;170m\x1b[H\x1b[2J\x1b[38;2;170;85;0mx");
}

TEST_F(TerminalDisplayTest, SixteenColoursTakeTheNearestOfAChangedPalette) {
  auto display = make();
  Frame frame = graphicsFrame();
  display.show(frame);
  sent();
  frame.palette[0] = 1;  // blue background
  display.show(frame);
  EXPECT_EQ(sent(), "\x1b[0;97;44m\x1b[H\x1b[2J");
}

TEST_F(TerminalDisplayTest, LineShowsWhereNoTextCoversIt) {
  auto display = make();
  Frame frame = graphicsFrame();
  display.show(frame);
  sent();
  drawMenuLine(frame);
  print(frame, 6, 30, "X", 15);  // text painted over the line
  display.show(frame);
  std::string line = sent();
  // x 170 to 350 crosses columns 22 to 44; column 30 holds the text.
  std::string expected = "\x1b[6;22H\x1b[92m";
  for (int column = 22; column <= 44; ++column) {
    expected += column == 30 ? "\x1b[97mX\x1b[92m" : "\u2500";
  }
  EXPECT_EQ(line, expected);
}

TEST_F(TerminalDisplayTest, LineShapesFollowThePixels) {
  auto display = make();
  Frame frame = graphicsFrame();
  display.show(frame);
  sent();
  // A vertical line in cell (2, 3), a dot in cell (2, 5), a falling diagonal in (2, 7).
  for (int y = 14; y < 28; ++y) frame.pixels[static_cast<size_t>(y) * kWidthPx + 19] = 9;
  frame.cell(2, 3).lineColour = 9;
  frame.pixels[static_cast<size_t>(20) * kWidthPx + 34] = 9;
  frame.cell(2, 5).lineColour = 9;
  for (int i = 0; i < 8; ++i) frame.pixels[static_cast<size_t>(14 + i) * kWidthPx + 48 + i] = 9;
  frame.cell(2, 7).lineColour = 9;
  display.show(frame);
  EXPECT_EQ(sent(), "\x1b[2;3H\x1b[94m\u2502\x1b[C\u00B7\x1b[C\u2572");
}

TEST_F(TerminalDisplayTest, GraphicsCursorIsAnInvertedCell) {
  auto display = make();
  Frame frame = graphicsFrame();
  print(frame, 3, 1, "ab", 15);
  display.show(frame);
  sent();

  frame.cursor = CursorState{3, 2, true, CursorShape::Replace, 15};
  display.show(frame);
  EXPECT_EQ(sent(), "\b\x1b[30;107mb");  // the text left the cursor behind it

  frame.cursor.column = 3;  // a blank cell
  display.show(frame);
  EXPECT_EQ(sent(), "\b\x1b[97;40mb\x1b[30;107m ");

  frame.cursor.shape = CursorShape::Insert;
  display.show(frame);
  EXPECT_EQ(sent(), "\b\x1b[97;40m\u2584");

  // Insert shape over text: the text as it is, under the terminal's own steady underline.
  frame.cursor.column = 1;
  display.show(frame);
  EXPECT_EQ(sent(), "\b \x1b[4 q\r\x1b[?25h");

  // Drawn with foreground 0 the cursor is invisible, as the hidden command input's is.
  frame.cursor = CursorState{3, 1, true, CursorShape::Replace, 0};
  display.show(frame);
  EXPECT_EQ(sent(), "\x1b[?25l");
}

TEST_F(TerminalDisplayTest, TextModeCursorIsTheTerminalCursor) {
  auto display = make();
  Frame frame = textFrame();
  display.show(frame);
  sent();
  frame.cursor = CursorState{3, 7, true, CursorShape::Replace, 7};
  display.show(frame);
  EXPECT_EQ(sent(), "\x1b[3 q\x1b[3;7H\x1b[?25h");

  frame.cursor.shape = CursorShape::Insert;
  frame.cursor.column = 81;  // past the end of the row it stays in column 80
  display.show(frame);
  EXPECT_EQ(sent(), "\x1b[1 q\x1b[80G");

  print(frame, 1, 1, "z", 0x07);
  frame.cursor.shown = false;
  display.show(frame);
  EXPECT_EQ(sent(), "\x1b[?25l\x1b[Hz");

  // Where the last character left it, the cursor needs no move.
  print(frame, 1, 2, "y", 0x07);
  frame.cursor = CursorState{1, 3, true, CursorShape::Insert, 7};
  display.show(frame);
  EXPECT_EQ(sent(), "y\x1b[?25h");
}

TEST_F(TerminalDisplayTest, LinuxConsoleCursorSizes) {
  TerminalDisplay display(pipe_[1], {80, 25}, false, true);
  Frame frame = textFrame();
  frame.cursor = CursorState{3, 7, true, CursorShape::Replace, 7};
  display.show(frame);
  std::string first = sent();
  EXPECT_NE(first.find("\x1b[?2c\x1b[3;7H\x1b[?25h"), std::string::npos);
  EXPECT_EQ(first.find(" q"), std::string::npos);
  frame.cursor.shape = CursorShape::Insert;
  display.show(frame);
  EXPECT_EQ(sent(), "\x1b[?4c");
  display.close();
  EXPECT_EQ(sent(), "\x1b[0m\x1b[3;7H\x1b[?0c\x1b[?25h");
}

TEST_F(TerminalDisplayTest, TwentyFourRowsLeaveOutRowTwentyFive) {
  auto display = make({80, 24});
  Frame frame = textFrame();
  print(frame, 25, 1, "labels", 0x07);
  print(frame, 24, 1, "last", 0x07);
  display.show(frame);
  std::string all = sent();
  EXPECT_EQ(count(all, "\x1b[25;"), 0u);
  EXPECT_EQ(count(all, "last"), 1u);
  EXPECT_EQ(count(all, "labels"), 0u);
  EXPECT_EQ(display.startMode(), 0);
}

TEST_F(TerminalDisplayTest, TooSmallShowsAMessageUntilResized) {
  auto display = make({60, 20});
  EXPECT_EQ(display.startMode(), 1);
  Frame frame = textFrame();
  print(frame, 1, 1, "KARTOMIX", 0x0A);
  display.show(frame);
  std::string small = sent();
  EXPECT_NE(small.find("The terminal is too small for kartomix."), std::string::npos);
  EXPECT_NE(small.find("this one has 60 by 20."), std::string::npos);
  EXPECT_EQ(small.find("KARTOMIX"), std::string::npos);
  display.show(frame);
  EXPECT_EQ(sent(), "");

  // After a resize nothing is taken for granted: the cursor is hidden again before drawing.
  display.resize({100, 30});
  EXPECT_EQ(sent(), "\x1b[0;37;40m\x1b[H\x1b[2J\x1b[?25l\x1b[92mKARTOMIX");
}

TEST_F(TerminalDisplayTest, CloseLeavesTheScreenWithTheCursorBelowIt) {
  auto display = make();
  Frame frame = textFrame();
  print(frame, 12, 1, "bye", 0x07);
  frame.cursor = CursorState{13, 1, false, CursorShape::Replace, 7};
  display.show(frame);
  sent();
  display.close();
  std::string closing = sent();
  EXPECT_EQ(closing, "\x1b[0m\x1b[13;1H\x1b[?25h");
  display.show(frame);
  display.close();
  EXPECT_EQ(sent(), "");
}

TEST_F(TerminalDisplayTest, CloseBelowTheLastRowMakesRoom) {
  auto display = make({80, 24});
  Frame frame = textFrame();
  frame.cursor = CursorState{25, 1, false, CursorShape::Replace, 7};
  display.show(frame);
  sent();
  display.close();
  EXPECT_EQ(sent(), "\x1b[0m\x1b[24;1H\r\n\x1b[?25h");
}

TEST_F(TerminalDisplayTest, CloseAfterTheCursorShapeWasSetResetsIt) {
  auto display = make();
  Frame frame = textFrame();
  frame.cursor = CursorState{2, 2, true, CursorShape::Insert, 7};
  display.show(frame);
  sent();
  display.close();
  EXPECT_EQ(sent(), "\x1b[0m\x1b[2;2H\x1b[0 q\x1b[?25h");
}

TEST_F(TerminalDisplayTest, RestoreStartModeClearsAndHomesTheCursor) {
  auto display = make();
  Frame frame = graphicsFrame();
  print(frame, 4, 4, "error", 15);
  frame.cursor.row = 6;
  display.show(frame);
  sent();
  display.restoreStartMode();
  EXPECT_EQ(sent(), "\x1b[0m\x1b[H\x1b[2J");
  display.close();
  EXPECT_EQ(sent(), "\x1b[0m\x1b[1;1H\x1b[?25h");
}

// A batch of keys beeps and draws in one write: the bell waits for the frame, and goes out
// even when the frame changes nothing.
TEST_F(TerminalDisplayTest, BellGoesOutWithTheNextFrame) {
  auto display = make();
  Frame frame = textFrame();
  print(frame, 2, 1, "x", 7);
  display.show(frame);
  sent();
  display.bell();
  display.bell();
  EXPECT_EQ(sent(), "");
  print(frame, 2, 2, "y", 7);
  display.show(frame);
  EXPECT_EQ(sent(), "\a\ay");
  display.bell();
  display.show(frame);
  EXPECT_EQ(sent(), "\a");
}

}  // namespace
}  // namespace kartomix
