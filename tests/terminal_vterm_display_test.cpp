// What the terminal display draws, read back cell by cell by a terminal emulator.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>

#include "host/terminal/terminal.h"
#include "host/terminal/terminal_display.h"

#ifdef KARTOMIX_HAVE_VTERM
#include "support/program_harness.h"
#include "support/vterm_looks.h"
#include "support/vterm_screen.h"
#endif

namespace kartomix {
namespace {

#ifdef KARTOMIX_HAVE_VTERM

using testing::drawnText;
using testing::expectCursorShows;
using testing::expectScreenShows;
using testing::VtermScreen;

// The terminal the display writes for: its colours, whether its erase takes the colour in
// force, whether it is the Linux console, and whether it takes a colour for its cursor.
struct TerminalKind {
  bool trueColour = false;
  bool eraseFillsColour = true;
  bool linuxConsole = false;
  bool colouredCursor = false;
};

// The display writing into a pipe, and an emulator that reads what it wrote.
struct DisplayOnPipe {
  explicit DisplayOnPipe(TerminalKind terminal = {}) : kind(terminal) {
    if (pipe2(fds, O_NONBLOCK) != 0) return;
    // Room for a whole picture of random cells, so that one show never waits for the reader.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    display.emplace(fds[1], Terminal::Size{80, 25}, kind.trueColour, kind.linuxConsole,
                    kind.eraseFillsColour);
    if (kind.colouredCursor) display->useTerminalCursor();
    screen.takeCursorColours(kind.colouredCursor);
  }
  DisplayOnPipe(const DisplayOnPipe&) = delete;
  DisplayOnPipe& operator=(const DisplayOnPipe&) = delete;
  ~DisplayOnPipe() {
    display.reset();
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Feeds what was written since the last call to the emulator, and returns it.
  std::string pump() { return screen.feedFrom(fds[0]); }
  // Shows `frame` and checks that the emulator now holds exactly it, cells and cursor.
  void showAndReadBack(const Frame& frame, int step) {
    display->show(frame);
    pump();
    expectScreenShows(screen, frame, 25, step, kind.colouredCursor);
    if (::testing::Test::HasFatalFailure()) return;
    expectCursorShows(screen, frame, kind.colouredCursor, "step " + std::to_string(step));
  }

  TerminalKind kind;
  int fds[2] = {-1, -1};
  std::optional<TerminalDisplay> display;
  VtermScreen screen{25, 80};
};

// Truecolour or 16 colours; a terminal whose erase takes the colour in force or not; a
// terminal that takes a colour for its cursor or not.
class DisplayOnVterm : public ::testing::TestWithParam<std::tuple<bool, bool, bool>> {};

// Random frames one after the other: after each, the emulator shows exactly the frame, so
// the cells that were left out as unchanged really were unchanged, and every short cursor
// move went where it should.
TEST_P(DisplayOnVterm, EveryFrameReadsBackCellByCell) {
  auto [trueColour, eraseFillsColour, terminalCursor] = GetParam();
  DisplayOnPipe on({.trueColour = trueColour,
                    .eraseFillsColour = eraseFillsColour,
                    .colouredCursor = terminalCursor});
  ASSERT_TRUE(on.display);
  std::mt19937 random(7);
  Frame frame;
  frame.mode = 0;
  auto randomCell = [&](Cell& cell) {
    // Mostly blanks and a few colours, as screens are, so that cells match by chance.
    cell.ch = random() % 3 == 0 ? static_cast<uint8_t>(' ') : static_cast<uint8_t>(random() % 256);
    uint32_t colours = random() % 2 == 0 ? 4 : (frame.mode == 9 ? 16 : 256);
    cell.attr = static_cast<uint8_t>(random() % colours);
  };
  for (int step = 0; step < 120; ++step) {
    if (step == 60) {
      frame.mode = 9;
      frame.palette = kDefaultPalette;
      for (Cell& cell : frame.cells) cell.attr &= 0x0F;
    }
    if (step % 10 == 0) {
      for (Cell& cell : frame.cells) randomCell(cell);
    } else if (step % 2 == 0) {
      for (int i = static_cast<int>(random() % 40); i > 0; --i) {
        randomCell(frame.cells[random() % frame.cells.size()]);
      }
    } else {
      // A few cells close together on one or two rows, as typing and menus change them.
      int row = 1 + static_cast<int>(random() % kRows);
      int column = 1 + static_cast<int>(random() % kColumns);
      for (int i = static_cast<int>(random() % 6); i >= 0; --i) {
        randomCell(frame.cell(row, column));
        column += 1 + static_cast<int>(random() % 4);
        if (column > kColumns) {
          column -= kColumns;
          row = row % kRows + 1;
        }
      }
    }
    if (step % 3 == 0) {
      frame.cursor.shown = random() % 4 != 0;
      frame.cursor.row = 1 + static_cast<int>(random() % kRows);
      frame.cursor.column = 1 + static_cast<int>(random() % (kColumns + 1));
      frame.cursor.shape = random() % 2 ? CursorShape::Insert : CursorShape::Replace;
      frame.cursor.xorColour = static_cast<uint8_t>(random() % 16);
    }
    on.showAndReadBack(frame, step);
    if (HasFatalFailure()) break;
  }
}

// A line input at work: characters typed, rubbed out and the cursor moved along the line, in
// both modes, each frame read back whole.
TEST_P(DisplayOnVterm, TypingReadsBackCellByCell) {
  auto [trueColour, eraseFillsColour, terminalCursor] = GetParam();
  DisplayOnPipe on({.trueColour = trueColour,
                    .eraseFillsColour = eraseFillsColour,
                    .colouredCursor = terminalCursor});
  ASSERT_TRUE(on.display);
  std::mt19937 random(11);
  for (int mode : {9, 0}) {
    Frame frame;
    frame.mode = mode;
    frame.palette = kDefaultPalette;
    for (Cell& cell : frame.cells)
      cell = Cell{0, static_cast<uint8_t>(mode == 9 ? 15 : 7), kNoLine};
    const std::string prompt = "Name of the ROM >";
    int row = 12, start = static_cast<int>(prompt.size()) + 1;
    for (size_t i = 0; i < prompt.size(); ++i) {
      frame.cell(row, static_cast<int>(i) + 1) = Cell{static_cast<uint8_t>(prompt[i]), 10, kNoLine};
    }
    int end = start;  // one past the last typed character
    frame.cursor = CursorState{row, start, true, CursorShape::Replace, 10};
    for (int step = 0; step < 150; ++step) {
      int what = static_cast<int>(random() % 10);
      int& at = frame.cursor.column;
      if (what < 6 && end <= kColumns) {  // type at the cursor, shifting the rest right
        for (int c = std::min(end, kColumns); c > at; --c)
          frame.cell(row, c) = frame.cell(row, c - 1);
        frame.cell(row, at) = Cell{static_cast<uint8_t>('A' + random() % 26), 10, kNoLine};
        ++end;
        ++at;
      } else if (what < 8 && at > start) {  // rub out the character before the cursor
        for (int c = at - 1; c < end - 1; ++c) frame.cell(row, c) = frame.cell(row, c + 1);
        frame.cell(row, end - 1) = Cell{' ', 10, kNoLine};
        --end;
        --at;
      } else if (what == 8) {  // Home, End, or a word or a character to either side
        at = std::clamp(at + static_cast<int>(random() % 9) - 4, start, std::min(end, kColumns));
      } else {
        frame.cursor.shape =
            frame.cursor.shape == CursorShape::Insert ? CursorShape::Replace : CursorShape::Insert;
      }
      on.showAndReadBack(frame, step);
      if (HasFatalFailure()) break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Colours, DisplayOnVterm,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param) ? "truecolour" : "16") +
                                  (std::get<1>(param.param) ? "" : "_erase_in_default") +
                                  (std::get<2>(param.param) ? "_coloured_cursor" : "");
                         });

// A glyph whose colour, after the palette, is its background's is sent as a blank in that
// colour; the frame keeps the character all the same.
TEST(DisplayOnVterm, GlyphInItsBackgroundColourIsSentAsABlank) {
  struct Case {
    const char* name;
    int mode;
    uint8_t attr;
    std::array<uint8_t, 2> paletteChange;  // entry, value; entry 16: none
    bool hidden;
  };
  const Case cases[] = {
      {"black on black", 9, 0, {16, 0}, true},
      {"white on black", 9, 15, {16, 0}, false},
      {"entry 1 set to black", 9, 1, {1, 0}, true},
      {"background set to dark grey, dark grey text", 9, 8, {0, 56}, true},
      {"background set to dark grey, white text", 9, 15, {0, 56}, false},
      {"text mode red on red", 0, 0x44, {16, 0}, true},
      {"text mode blinking red on red", 0, 0xC4, {16, 0}, true},
      {"text mode light red on red", 0, 0x4C, {16, 0}, false},
      {"text mode grey on black", 0, 0x07, {16, 0}, false},
  };
  for (bool trueColour : {false, true}) {
    for (const Case& c : cases) {
      DisplayOnPipe on({.trueColour = trueColour});
      ASSERT_TRUE(on.display);
      Frame frame;
      frame.mode = c.mode;
      frame.palette = kDefaultPalette;
      if (c.paletteChange[0] < 16) frame.palette[c.paletteChange[0]] = c.paletteChange[1];
      for (Cell& cell : frame.cells) cell = Cell{' ', static_cast<uint8_t>(c.mode == 9 ? 15 : 7)};
      const std::string word = "Xy#z";
      for (size_t i = 0; i < word.size(); ++i) {
        frame.cell(3, 10 + static_cast<int>(i)) =
            Cell{static_cast<uint8_t>(word[i]), c.attr, kNoLine};
      }
      on.display->show(frame);
      std::string bytes = on.pump();
      std::string label = std::string(c.name) + (trueColour ? ", truecolour" : ", 16 colours");
      EXPECT_EQ(on.screen.rowText(3), c.hidden ? "" : "         " + word) << label;
      EXPECT_EQ(drawnText(bytes).find_first_of(word) == std::string::npos, c.hidden)
          << label << ": " << drawnText(bytes);
      EXPECT_EQ(frame.cell(3, 10).ch, 'X');
    }
  }
}

// After the terminal was someone else's (a stop and continue), a redraw sets the cursor's
// visibility and shape again, whatever the terminal was left with.
TEST(DisplayOnVterm, RedrawSetsTheCursorAgain) {
  struct Case {
    const char* name;
    int mode;
    CursorShape shape;
    bool visible;
    int vtermShape;
  };
  const Case cases[] = {
      {"graphics mode", 9, CursorShape::Replace, false, VTERM_PROP_CURSORSHAPE_BLOCK},
      {"text mode, replace", 0, CursorShape::Replace, true, VTERM_PROP_CURSORSHAPE_UNDERLINE},
  };
  for (const Case& c : cases) {
    DisplayOnPipe on;
    ASSERT_TRUE(on.display);
    Frame frame;
    frame.mode = c.mode;
    frame.palette = kDefaultPalette;
    frame.cell(2, 2) = Cell{'A', 7, kNoLine};
    frame.cursor = CursorState{4, 9, true, c.shape, 7};
    on.display->show(frame);
    on.pump();
    EXPECT_EQ(on.screen.cursorVisible(), c.visible) << c.name;
    // What the terminal is left with when the program is stopped, and the shell's prompt.
    on.screen.feed("\x1b[0m\x1b[0 q\x1b[?25h\x1b[H\x1b[2J$ ");
    on.display->resize({80, 25});
    on.pump();
    EXPECT_EQ(on.screen.cursorVisible(), c.visible) << c.name;
    EXPECT_EQ(on.screen.cursorShape(), c.vtermShape) << c.name;
    EXPECT_EQ(on.screen.rowText(1), "") << c.name;
    EXPECT_EQ(on.screen.rowText(2), " A") << c.name;
  }
}

TEST(DisplayOnVterm, CursorShapesAndClosing) {
  DisplayOnPipe on;
  ASSERT_TRUE(on.display);
  TerminalDisplay& display = *on.display;
  VtermScreen& screen = on.screen;
  auto pump = [&] { on.pump(); };
  Frame frame;
  frame.cursor = CursorState{4, 9, true, CursorShape::Replace, 7};
  display.show(frame);
  pump();
  EXPECT_TRUE(screen.cursorVisible());
  EXPECT_EQ(screen.cursorShape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
  EXPECT_EQ(screen.cursorRow(), 4);
  EXPECT_EQ(screen.cursorColumn(), 9);
  frame.cursor.shape = CursorShape::Insert;
  display.show(frame);
  pump();
  EXPECT_EQ(screen.cursorShape(), VTERM_PROP_CURSORSHAPE_BLOCK);
  frame.cursor.shown = false;
  frame.cursor.row = 20;
  frame.cursor.column = 1;
  display.show(frame);
  pump();
  EXPECT_FALSE(screen.cursorVisible());
  display.close();
  pump();
  EXPECT_TRUE(screen.cursorVisible());
  EXPECT_EQ(screen.cursorRow(), 20);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

// A terminal that never tells its cursor's colour: the graphics mode's two cursors still look
// apart, on a character and on a blank cell. Replace inverts the whole cell; insert is the
// cell's lower half, painted on a blank cell and the terminal's own underline on a character,
// which stays readable, in the terminal's colour, which the program does not know it may set.
TEST(DisplayOnVterm, InsertAndReplaceCursorsDifferWithoutTheCursorColour) {
  struct Look {
    VtermScreen::CellLook cell;
    bool cursorVisible = false;
    int shape = 0;
    bool blinks = false;
    bool operator==(const Look&) const = default;
    std::string text() const {
      return "'" + cell.text + "' " + std::to_string(cell.fg) + "/" + std::to_string(cell.bg) +
             (cell.underline ? " underlined" : "") + ", cursor " +
             (cursorVisible ? "shown" : "hidden") + " shape " + std::to_string(shape) +
             (blinks ? " blinking" : "");
    }
  };
  const VtermScreen::CellLook plainA{"A", 10, 0};
  struct Case {
    const char* name = nullptr;
    uint8_t ch = 0;
    CursorShape shape{};
    Look look;
  };
  const Case cases[] = {
      {"replace on a character",
       'A',
       CursorShape::Replace,
       {{"A", 0, 10}, false, VTERM_PROP_CURSORSHAPE_BLOCK, true}},
      {"insert on a character",
       'A',
       CursorShape::Insert,
       {plainA, true, VTERM_PROP_CURSORSHAPE_UNDERLINE, false}},
      {"replace on a blank",
       ' ',
       CursorShape::Replace,
       {{" ", 10, 10}, false, VTERM_PROP_CURSORSHAPE_BLOCK, true}},
      {"insert on a blank",
       ' ',
       CursorShape::Insert,
       {{"\u2584", 10, 0}, false, VTERM_PROP_CURSORSHAPE_BLOCK, true}},
  };
  for (const Case& c : cases) {
    DisplayOnPipe on;
    ASSERT_TRUE(on.display);
    Frame frame;
    frame.mode = 9;
    frame.palette = kDefaultPalette;
    for (Cell& cell : frame.cells) cell = Cell{' ', 15, kNoLine};
    frame.cell(4, 9) = Cell{c.ch, 10, kNoLine};
    frame.cell(4, 10) = Cell{'B', 10, kNoLine};
    frame.cursor = CursorState{4, 9, true, c.shape, 10};
    on.display->show(frame);
    std::string bytes = on.pump();
    Look got{on.screen.cell(4, 9), on.screen.cursorVisible(), on.screen.cursorShape(),
             on.screen.cursorBlinks()};
    // A blank takes the colours of the pen it was cleared or drawn with: only what shows counts.
    if (got.cell.text == " ") got.cell.fg = c.look.cell.fg;
    EXPECT_EQ(got.text(), c.look.text()) << c.name;
    if (got.cursorVisible) {
      EXPECT_EQ(on.screen.cursorRow(), 4) << c.name;
      EXPECT_EQ(on.screen.cursorColumn(), 9) << c.name;
    }
    EXPECT_EQ(on.screen.cell(4, 10), (VtermScreen::CellLook{"B", 10, 0})) << c.name;
    EXPECT_EQ(bytes.find("\x1b]12;"), std::string::npos) << c.name << ": a colour was sent";
  }
  // Turned from one to the other in place, the cell and the cursor follow.
  DisplayOnPipe on;
  ASSERT_TRUE(on.display);
  Frame frame;
  frame.mode = 9;
  frame.palette = kDefaultPalette;
  frame.cell(4, 9) = Cell{'A', 10, kNoLine};
  for (CursorShape shape : {CursorShape::Insert, CursorShape::Replace, CursorShape::Insert}) {
    frame.cursor = CursorState{4, 9, true, shape, 10};
    on.display->show(frame);
    on.pump();
    bool insert = shape == CursorShape::Insert;
    EXPECT_EQ(on.screen.cell(4, 9), insert ? plainA : (VtermScreen::CellLook{"A", 0, 10}));
    EXPECT_EQ(on.screen.cursorVisible(), insert);
  }
}

// The Linux console has no DECSCUSR: its own cursor size for the lower half stands for it.
TEST(DisplayOnVterm, InsertOnACharacterIsTheLinuxConsolesLowerHalfCursor) {
  DisplayOnPipe on({.linuxConsole = true});
  ASSERT_TRUE(on.display);
  Frame frame;
  frame.mode = 9;
  frame.palette = kDefaultPalette;
  frame.cell(4, 9) = Cell{'A', 10, kNoLine};
  frame.cursor = CursorState{4, 9, true, CursorShape::Insert, 10};
  on.display->show(frame);
  std::string bytes = on.pump();
  EXPECT_NE(bytes.find("\x1b[?4c"), std::string::npos);
  EXPECT_EQ(bytes.find(" q"), std::string::npos);
}

#endif  // KARTOMIX_HAVE_VTERM

}  // namespace
}  // namespace kartomix
