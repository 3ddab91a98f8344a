// The command loop, menu and closing screen, as whole sessions: keys in, screens out.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/program_harness.h"

namespace kartomix::testing {
namespace {

// The menu as colouredScreen shows it: each row from column 1, with the colour of every cell.
const std::string kMenuScreen = [] {
  // Builds the two rows colouredScreen gives for a text row: the text after "row|", then its
  // colours, one hex digit a cell. Column 30 puts 29 blanks before the text and 29 dots before the
  // colours, since blank cells show as dots.
  auto line = [](int row, int column, std::string_view text, std::string_view colours) {
    return std::to_string(row) + "|" + std::string(column - 1, ' ') + std::string(text) + "\n  |" +
           std::string(column - 1, '.') + std::string(colours) + "\n";
  };
  // Row numbers are written with two digits, and line() does not pad them, so the leading "0"
  // turns row 5 into "05". Rows 10 to 14 need nothing.
  return "0" + line(5, 30, "KARTOMIX", "aaaaaaaa") +
         line(10, 25, "F1. Header   W1DG", "ccc.444444...4444") +
         line(11, 25, "F2. CheckSum W1DG", "ccc.44444444.4444") +
         line(12, 25, "F3. Version  W1DG", "ccc.4444444..4444") +
         line(13, 25, "F4. Help     W1DG", "ccc.4444.....4444") +
         line(14, 25, "F5. Quit KARTOMIX", "ccc.4444.44444444");
}();

const char* const kHelpTop =
    "=====================================================================";

// Compares the whole screen, so a letter left over from the hidden input, even black on black in
// row 1, makes this false. True therefore also means that the input line has been cleared away.
bool showsMenu(const Frame& frame) {
  return colouredScreen(frame) == kMenuScreen;
}
// The top border must match the whole of row 1, while the title may stand anywhere in row 5.
bool showsHelp(const Frame& frame) {
  return rowText(frame, 1) == kHelpTop && rowText(frame, 5).find("HELP") != std::string::npos;
}
// The nine leading blanks are part of the comparison, so the message must also start in column 10.
bool showsVersion(const Frame& frame) {
  return rowText(frame, 10) == "         This feature is not implemented!!";
}
bool showsHeaderTool(const Frame& frame) {
  return rowText(frame, 2).find("GB Header W1DG") != std::string::npos;
}
bool showsCheckSumTool(const Frame& frame) {
  return rowText(frame, 1) == "GB CheckSum W1DG";
}

// The snapshot is queued before run(), so it records the first screen the program shows while it
// waits for a key. The size is asserted first because snapshots[0] must exist before it is read.
TEST(MenuScreen, DrawsTitleKeysEntriesAndLineInMode9) {
  ProgramHarness program;
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 1u);
  const Frame& menu = program.snapshots[0];
  EXPECT_EQ(menu.mode, 9);
  EXPECT_EQ(colouredScreen(menu), kMenuScreen);

  // The line under the title: pixels 170 to 350 of pixel row 75, colour 10, nothing else on
  // pixel row 75 or on the rows around it.
  for (int y = 70; y <= 83; ++y) {
    // Pixel rows 70 to 83 are exactly text row 6, as (6 - 1) * 14 = 70. ASSERT stops at the first
    // wrong pixel instead of reporting thousands of them.
    for (int x = 0; x < kWidthPx; ++x) {
      bool onLine = y == 75 && x >= 170 && x <= 350;
      ASSERT_EQ(menu.pixels[y * kWidthPx + x], onLine ? 10 : 0) << "x " << x << " y " << y;
    }
  }
  // A cell is 8 pixels wide, so pixel 170 falls in column 170 / 8 + 1 = 22 and pixel 350 in column
  // 44. Cells the line merely touches, such as column 22, are marked too.
  for (int column = 1; column <= kColumns; ++column) {
    bool crossed = column >= 22 && column <= 44;
    EXPECT_EQ(menu.cell(6, column).lineColour, crossed ? 10 : kNoLine) << "column " << column;
  }
}

// F4 opens the help box and Enter closes it. The pixels are compared as well as the text because
// colouredScreen does not show the line under the title; a redraw that lost it would pass the
// first check alone.
TEST(MenuScreen, IsTheSameWhenDrawnAgainAfterTheHelpBox) {
  ProgramHarness program;
  program.snapshot().fn(4).pause(kLater).type("\r");
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 2u);
  EXPECT_EQ(colouredScreen(program.snapshots[1]), colouredScreen(program.snapshots[0]));
  EXPECT_EQ(program.snapshots[1].pixels, program.snapshots[0].pixels);
}

// What a command typed at the hidden input opens.
struct CommandCase {
  // Serves as the GoogleTest case name and as the label in failure messages.
  const char* name;
  std::vector<KeyEvent> keys;
  // Decides from the recorded screen whether the right thing opened; one of the shows functions
  // above.
  bool (*opens)(const Frame&);
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const CommandCase& testCase, std::ostream* os) {
  *os << testCase.name;
}

// Turns text into key events. A carriage return becomes the Enter key, and the cast to uint8_t
// keeps characters above 127 from turning negative where char is signed.
std::vector<KeyEvent> typed(std::string_view text) {
  std::vector<KeyEvent> keys;
  for (char c : text) {
    keys.push_back(c == '\r' ? namedKey(KeyCode::Enter, 0, '\r')
                             : charKey(static_cast<uint8_t>(c)));
  }
  return keys;
}

// Takes the first list by value and appends to that copy, so the caller's events stay as they
// were.
std::vector<KeyEvent> plus(std::vector<KeyEvent> a, const std::vector<KeyEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CommandInput : public ::testing::TestWithParam<CommandCase> {};

// Plays the keys of one case and judges the single screen that follows them. On failure the case
// name and the screen text are printed, as a bare false from opens would not tell what was shown.
TEST_P(CommandInput, OpensExactlyWhatTheWordNames) {
  const CommandCase& c = GetParam();
  ProgramHarness program;
  for (const KeyEvent& key : c.keys) program.keys().key(key);
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 1u);
  EXPECT_TRUE(c.opens(program.snapshots[0])) << c.name << "\n" << screenText(program.snapshots[0]);
}

// The cases fix how a line is read: blanks around a word are dropped, blanks inside quotes count,
// and capitals make another word. A function key works at once on an empty line, but after an "x"
// it no longer names a command; Escape erases the "x" and makes F4 work again. Unknown words must
// bring back a clean menu.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandInput,
    ::testing::Values(CommandCase{"F1", {functionKey(1)}, showsHeaderTool},
                      CommandCase{"F2", {functionKey(2)}, showsCheckSumTool},
                      CommandCase{"F3", {functionKey(3)}, showsVersion},
                      CommandCase{"F4", {functionKey(4)}, showsHelp},
                      CommandCase{"header typed", typed("header\r"), showsHeaderTool},
                      CommandCase{"checksum typed", typed("checksum\r"), showsCheckSumTool},
                      CommandCase{"version typed", typed("version\r"), showsVersion},
                      CommandCase{"help typed", typed("help\r"), showsHelp},
                      CommandCase{"help with blanks", typed("   help  \r"), showsHelp},
                      CommandCase{"help in quotes", typed("\"help\"\r"), showsHelp},
                      CommandCase{"HELP", typed("HELP\r"), showsMenu},
                      CommandCase{"Help", typed("Help\r"), showsMenu},
                      CommandCase{"helpx", typed("helpx\r"), showsMenu},
                      CommandCase{"help with blanks in quotes", typed("\" help\"\r"), showsMenu},
                      CommandCase{"x then F1", plus(typed("x"), {functionKey(1)}), showsMenu},
                      CommandCase{"Enter alone", typed("\r"), showsMenu},
                      CommandCase{"F6 then Enter", plus({functionKey(6)}, typed("\r")), showsMenu},
                      CommandCase{
                          "erased x then F4",
                          plus(typed("x"), {namedKey(KeyCode::Escape, 0, 27), functionKey(4)}),
                          showsHelp}),
    [](const ::testing::TestParamInfo<CommandCase>& param) {
      // GoogleTest accepts only letters, digits and underscores in a test name, and several case
      // names hold blanks, so they are converted first.
      return testCaseName(param.param.name);
    });

// No Enter is sent, so the snapshot catches the line half typed. The expected text starts with row
// 1 in colour 0, ahead of the unchanged menu.
TEST(CommandInput, NothingTypedIsEverVisible) {
  ProgramHarness program;
  program.keys().type("hel");
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 1u);
  const Frame& screen = program.snapshots[0];
  // The letters are there, black on black, and so is the cursor, unseen.
  EXPECT_EQ(colouredScreen(screen), "01|hel\n  |000\n" + kMenuScreen);
  EXPECT_EQ(screen.cell(1, 1).ch, 'h');
  EXPECT_EQ(screen.cell(1, 3).ch, 'l');
  // Covers the three typed cells, 24 by 14 pixels, and proves the letters unseen in the picture
  // itself and not just in the cell colours.
  for (int x = 0; x < 3 * 8; ++x) {
    for (int y = 0; y < 14; ++y) EXPECT_EQ(screen.pixels[y * kWidthPx + x], 0);
  }
}

// The comma makes the input refuse the line. Row 1 keeps what was typed, row 2 stays blank, the
// message takes row 3 and the new input begins on row 4.
TEST(CommandInput, RejectedLineSaysRedoFromStartUnseenAndAsksThreeRowsLower) {
  ProgramHarness program;
  program.keys().type("a,b\r");
  program.snapshot();
  program.keys().type("x");
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 2u);
  const Frame& rejected = program.snapshots[0];
  EXPECT_EQ(rowText(rejected, 1), "a,b");
  EXPECT_EQ(rowText(rejected, 2), "");
  EXPECT_EQ(rowText(rejected, 3), "Redo from start");
  // "Redo from start" is 15 characters long, and each of them must be in colour 0 like the typed
  // text.
  for (int column = 1; column <= 15; ++column) EXPECT_EQ(rejected.cell(3, column).attr, 0);
  // The menu was not drawn again, and the next input starts on row 4.
  EXPECT_EQ(rowText(rejected, 5), "                             KARTOMIX");
  EXPECT_EQ(program.snapshots[1].cell(4, 1).ch, 'x');
}

// A refused line must not spoil the next one: "help" is read from its own start, without any part
// of "a,b".
TEST(CommandInput, RejectedLineThenAWordStillRunsIt) {
  ProgramHarness program;
  program.keys().type("a,b\r").type("help\r");
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 1u);
  EXPECT_TRUE(showsHelp(program.snapshots[0]));
}

TEST(ClosingScreen, F5ShowsBannerAndCreditsInTextModeAndEndsWithZero) {
  ProgramHarness program;
  program.keys().fn(5);
  int exitCode = program.run();
  EXPECT_EQ(exitCode, 0);
  // Keys left in the script show that the program ended by itself and not because the script ran
  // out.
  EXPECT_FALSE(program.keys().exhausted());
  const Frame& screen = program.screen();
  EXPECT_EQ(screen.mode, 0);
  EXPECT_EQ(colouredScreen(screen),
            "01|  K   K   AAA   RRRR   TTTTT   OOO   M   M  IIIII  X   X\n"
            "  |..c...c...ccc...cccc...ccccc...ccc...c...c..ccccc..c...c\n"
            "02|  K  K   A   A  R   R    T    O   O  MM MM    I     X X\n"
            "  |..c..c...c...c..c...c....c....c...c..cc.cc....c.....c.c\n"
            "03|  KKK    AAAAA  RRRR     T    O   O  M M M    I      X\n"
            "  |..ccc....ccccc..cccc.....c....c...c..c.c.c....c......c\n"
            "04|  K  K   A   A  R  R     T    O   O  M   M    I     X X\n"
            "  |..c..c...c...c..c..c.....c....c...c..c...c....c.....c.c\n"
            "05|  K   K  A   A  R   R    T     OOO   M   M  IIIII  X   X\n"
            "  |..c...c..c...c..c...c....c.....ccc...c...c..ccccc..c...c\n"
            "07|KARTOMIX - Version 1\n"
            "  |ffffffff.f.fffffff.f\n"
            "08|Programed by Zu-K4rn\n"
            "  |fffffffff.ff.fffffff\n");
  // Mode 0 holds attribute bytes: light red and white on black.
  EXPECT_EQ(screen.cell(1, 3).attr, 0x0C);
  EXPECT_EQ(screen.cell(7, 1).attr, 0x0F);
  // The cursor rests two rows below the last credit line, so text written after the end does not
  // run into it.
  EXPECT_EQ(screen.cursor.row, 10);
  EXPECT_EQ(screen.cursor.column, 1);
  // Started from 80 by 25 text, the end leaves the banner where it is.
  EXPECT_EQ(program.fake.display.restores, 0);
  EXPECT_TRUE(program.fake.display.closed);
}

// Two separate programs are run to their end and their last screens compared, so the word and the
// key must lead to the same closing screen and exit code.
TEST(ClosingScreen, FimTypedByHandIsTheSameAsF5) {
  ProgramHarness byKey;
  byKey.keys().fn(5);
  ProgramHarness byHand;
  byHand.keys().type("fim\r");
  EXPECT_EQ(byKey.run(), 0);
  EXPECT_EQ(byHand.run(), 0);
  EXPECT_FALSE(byHand.keys().exhausted());
  EXPECT_EQ(colouredScreen(byHand.screen()), colouredScreen(byKey.screen()));
}

TEST(ClosingScreen, FimInCapitalsDoesNotEnd) {
  ProgramHarness program;
  program.keys().type("FIM\r");
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 1u);
  EXPECT_TRUE(showsMenu(program.snapshots[0]));
  // The script was used up, so the program went on asking for keys after "FIM" instead of closing.
  EXPECT_TRUE(program.keys().exhausted());
}

}  // namespace
}  // namespace kartomix::testing
