// The version screen, the help box and their waits; the break and the fatal report as a
// whole session sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "runtime/keyboard_monitor.h"
#include "support/program_harness.h"

namespace kartomix::testing {
namespace {

using std::chrono::seconds;

const KeyEvent kCtrlBreak = namedKey(KeyCode::Pause, kModCtrl);

// Row 5 tells the menu from the help box: the box has KARTOMIX too, but on row 2, and HELP on row
// 5. The comparison is exact, leading blanks included.
bool showsMenu(const Frame& frame) {
  return rowText(frame, 5) == "                             KARTOMIX";
}
bool showsHelp(const Frame& frame) {
  return rowText(frame, 5).find("HELP") != std::string::npos;
}
bool showsVersion(const Frame& frame) {
  return rowText(frame, 10) == "         This feature is not implemented!!";
}

TEST(VersionScreen, ShowsItsTextInLightRedAtRow10Column10) {
  ProgramHarness program;
  program.keys().fn(3);
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 1u);
  // Under each character stands its colour as a hexadecimal digit, so c is attribute 12, and dots
  // stand under blanks. Nine dots come first, which puts the T at column 10.
  EXPECT_EQ(colouredScreen(program.snapshots[0]),
            "10|         This feature is not implemented!!\n"
            "  |.........cccc.ccccccc.cc.ccc.ccccccccccccc\n");
  // The cursor is one row below the text, so the print ended its line.
  EXPECT_EQ(program.snapshots[0].cursor.row, 11);
}

TEST(HelpScreen, ShowsTheTwentyLineBoxFromTheTopRow) {
  ProgramHarness program;
  program.keys().fn(4);
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 1u);
  const Frame& box = program.snapshots[0];
  const std::string rule(69, '=');
  // 4 + 61 + 4 gives the 69 columns of the rule, which keeps the right edge of the box straight.
  const std::string empty = "====" + std::string(61, ' ') + "====";
  const std::vector<std::string> expected = {
      rule,
      "====                        KARTOMIX                             ====",
      rule,
      empty,
      "====                         HELP                                ====",
      empty,
      "====         Welcome to the KARTOMIX, this is the ultimate       ====",
      "====         Gameboy ROMS utility.                               ====",
      "====         All its use is extremely easy. Its intuitive        ====",
      "====         And if you can use a GB emulator you should         ====",
      "====         no problems with KARTOMIX at all..                  ====",
      empty,
      "====         Any questions and suggestions :                     ====",
      "====" + std::string(21, ' ') + "zu-k4rn@example.net" + std::string(21, ' ') + "====",
      empty,
      "====           Programed by  Zu-K4rn for Qorvinet                ====",
      empty,
      rule,
      empty,
      rule,
  };
  // Screen rows count from 1 and the vector from 0, hence row - 1.
  for (int row = 1; row <= 20; ++row) {
    EXPECT_EQ(rowText(box, row), expected[row - 1]) << "row " << row;
    // Column 1 holds an equals sign in all twenty rows, so one cell a row is enough to sample the
    // colour of the frame.
    EXPECT_EQ(box.cell(row, 1).attr, 12) << "row " << row;
  }
  for (int row = 21; row <= 25; ++row) EXPECT_EQ(rowText(box, row), "") << "row " << row;
  EXPECT_EQ(box.cursor.row, 21);
}

// The countdown is 364000 timer ticks, and the timer ticks 1193182 / 65536 times a second:
// the box goes after 19992.86 seconds.
TEST(HelpScreen, ReturnsToTheMenuAfter364000TicksWithoutAKey) {
  ProgramHarness program;
  // At 19992 seconds the countdown has about 0.86 seconds left, so the box must still be up.
  program.keys().fn(4).pause(seconds(19992));
  program.snapshot();
  // Two seconds more make 19994, about 1.14 seconds past the end. No key is sent, so only the
  // countdown can have closed the box.
  program.keys().pause(seconds(2));
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 2u);
  EXPECT_TRUE(showsHelp(program.snapshots[0]));
  EXPECT_TRUE(showsMenu(program.snapshots[1]));
}

TEST(VersionScreen, WaitsWithoutLimit) {
  ProgramHarness program;
  // Thirty days are 2592000 seconds, about 130 times the countdown of the help box, and they cross
  // midnight many times.
  program.keys().fn(3).pause(std::chrono::hours(24 * 30));
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 1u);
  EXPECT_TRUE(showsVersion(program.snapshots[0]));
}

// The key that ends a wait stays queued for the next command input.
struct LeavingKey {
  const char* name;
  int screenKey;  // 3: version, 4: help
  // Sent one after another once the screen is waiting; the snapshot follows the last of them.
  std::vector<KeyEvent> leave;
  // The check that must hold for that snapshot.
  bool (*then)(const Frame&);
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LeavingKey. Without it a failing case would be printed as raw bytes.
void PrintTo(const LeavingKey& testCase, std::ostream* os) {
  *os << testCase.name;
}

class LeavingAWait : public ::testing::TestWithParam<LeavingKey> {};

TEST_P(LeavingAWait, TheKeyIsTheFirstOfTheNextCommand) {
  const LeavingKey& c = GetParam();
  ProgramHarness program;
  // The pause lets the screen reach its wait first. Keys queued earlier do not end a wait, so
  // without it the case would test something else.
  program.keys().fn(c.screenKey).pause(kLater);
  for (const KeyEvent& key : c.leave) program.keys().key(key);
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 1u);
  EXPECT_TRUE(c.then(program.snapshots[0])) << c.name << "\n" << screenText(program.snapshots[0]);
}

std::vector<KeyEvent> keysOf(std::initializer_list<KeyEvent> keys) {
  return keys;
}
// Puts one key in front of a typed help and Enter. A first key that carries a character becomes
// part of the command, as x does in xhelp; one that carries none leaves help intact, and the help
// box opens.
std::vector<KeyEvent> helpTypedAfter(KeyEvent first) {
  std::vector<KeyEvent> keys{first};
  for (char c : std::string("help")) keys.push_back(charKey(static_cast<uint8_t>(c)));
  keys.push_back(namedKey(KeyCode::Enter, 0, '\r'));
  return keys;
}

// F4 on the version screen shows the rule best: one press ends the wait, is still queued, and then
// opens the help box. Enter on the help screen is left over as an empty command, so the menu
// stays.
INSTANTIATE_TEST_SUITE_P(
    Keys, LeavingAWait,
    ::testing::Values(
        LeavingKey{"F3 on the version screen", 3, keysOf({functionKey(3)}), showsVersion},
        LeavingKey{"F4 on the help screen", 4, keysOf({functionKey(4)}), showsHelp},
        LeavingKey{"F4 on the version screen", 3, keysOf({functionKey(4)}), showsHelp},
        LeavingKey{"Enter on the help screen", 4, keysOf({namedKey(KeyCode::Enter, 0, '\r')}),
                   showsMenu},
        // The letter stays in front of the next command: xhelp matches nothing.
        LeavingKey{"a letter on the version screen", 3, helpTypedAfter(charKey('x')), showsMenu},
        LeavingKey{"Shift alone on the version screen", 3, helpTypedAfter(namedKey(KeyCode::Shift)),
                   showsHelp},
        LeavingKey{"Ctrl alone on the help screen", 4,
                   helpTypedAfter(namedKey(KeyCode::Ctrl, kModCtrl)), showsHelp},
        LeavingKey{"CapsLock alone on the help screen", 4,
                   helpTypedAfter(namedKey(KeyCode::CapsLock)), showsHelp}),
    [](const ::testing::TestParamInfo<LeavingKey>& param) {
      // GoogleTest accepts only letters, digits and underscores in these names, and the labels
      // contain spaces.
      return testCaseName(param.param.name);
    });

TEST(VersionScreen, AReleaseDoesNotEndTheWait) {
  ProgramHarness program;
  program.keys().fn(3).pause(kLater).release(KeyCode::F3);
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 1u);
  EXPECT_TRUE(showsVersion(program.snapshots[0]));
}

TEST(VersionScreen, AKeyQueuedBeforeTheWaitDoesNotEndIt) {
  ProgramHarness program;
  // Both keys are there at once: F3 opens the screen and x is already queued when it waits.
  program.keys().fn(3).type("x").pause(seconds(5));
  program.snapshot();
  program.keys().pause(kLater).type("\r");
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 2u);
  EXPECT_TRUE(showsVersion(program.snapshots[0]));
  // Enter ended the wait; x and Enter made the command "x", which opens nothing.
  EXPECT_TRUE(showsMenu(program.snapshots[1]));
}

TEST(Break, AtTheMenuEndsWithTheBreakReportAndThePrompt) {
  ProgramHarness program;
  program.keys().pause(kLater).key(kCtrlBreak);
  program.snapshot();
  // The q must come after a pause, because keys that arrive before the prompt is shown are thrown
  // away.
  program.keys().pause(kLater).type("q");
  int exitCode = program.run();
  EXPECT_EQ(exitCode, 130);
  ASSERT_EQ(program.snapshots.size(), 1u);
  const Frame& report = program.snapshots[0];
  EXPECT_EQ(rowText(report, 1), "*Break*");
  EXPECT_EQ(rowText(report, 2), "Hit any key to return to system");
  EXPECT_EQ(report.mode, 9);
  // The key answered the prompt; the start-up text mode is set again.
  EXPECT_FALSE(program.keys().exhausted());
  EXPECT_EQ(program.fake.display.restores, 1);
}

TEST(Break, DuringTheHelpWaitTakesEffectAtTheNextStatement) {
  ProgramHarness program;
  program.keys().fn(4).pause(kLater).key(namedKey(KeyCode::Ctrl, kModCtrl)).key(kCtrlBreak);
  program.snapshot();
  program.keys().pause(kLater).type("q");
  EXPECT_EQ(program.run(), 130);
  ASSERT_EQ(program.snapshots.size(), 1u);
  const Frame& report = program.snapshots[0];
  // The cursor stood at row 21, column 1 when the wait ended.
  EXPECT_EQ(rowText(report, 21), "*Break*");
  EXPECT_EQ(rowText(report, 22), "Hit any key to return to system");
  // The top rule of the help box is still there: the report is printed below the box without
  // clearing the screen.
  EXPECT_EQ(rowText(report, 1), std::string(69, '='));
}

TEST(Break, CtrlCInTheCommandInputIsTheBreak) {
  ProgramHarness program;
  // Character 3 is Ctrl+C in ASCII. It comes after half a command, so the break must cut the input
  // short without waiting for Enter.
  program.keys().type("he").key(charKey(3, kModCtrl));
  program.snapshot();
  program.keys().pause(kLater).type("q");
  EXPECT_EQ(program.run(), 130);
  ASSERT_EQ(program.snapshots.size(), 1u);
  EXPECT_NE(screenText(program.snapshots[0]).find("*Break*"), std::string::npos);
}

TEST(Break, KeysTypedBeforeThePromptDoNotAnswerIt) {
  ProgramHarness program;
  // The z arrives with the break, before the prompt is shown, and is thrown away.
  program.keys().key(kCtrlBreak).type("z");
  program.run();
  // No later key is scripted, so once z is dropped the prompt uses up the script. Had z answered
  // it, keys would not be exhausted, as in the test at the menu.
  EXPECT_TRUE(program.keys().exhausted());
}

TEST(Break, WithOutputRedirectedGoesToTheFileWithoutThePrompt) {
  ProgramHarness program;
  program.fake.streams.outputRedirected = true;
  program.keys().key(kCtrlBreak);
  EXPECT_EQ(program.run(), 130);
  // An exact match: neither the prompt nor a line end follows the report. No answering key is
  // scripted for that reason.
  EXPECT_EQ(program.fake.streams.output, "*Break*");
  EXPECT_EQ(rowText(program.screen(), 1).find("Break"), std::string::npos);
}

TEST(Pause, CtrlNumLockHoldsTheProgramUntilAKey) {
  ProgramHarness program;
  // Both keys come while the menu waits: the pause starts there, with F3 already queued.
  program.keys().pause(kLater).key(namedKey(KeyCode::NumLock, kModCtrl)).fn(3).pause(seconds(60));
  program.snapshot();
  // The second after the key gives the queued F3 time to act before the snapshot.
  program.keys().type("a").pause(seconds(1));
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 2u);
  EXPECT_TRUE(showsMenu(program.snapshots[0]));
  // The key that ended the pause was swallowed and the version screen came up.
  EXPECT_TRUE(showsVersion(program.snapshots[1]));
}

TEST(StandardInput, RedirectedCommandsRunWithoutAKeyboard) {
  ProgramHarness program;
  program.fake.keys.setKeyboard(false);
  program.fake.streams.inputRedirected = true;
  // The version and help screens normally wait for a key. Here they must let the session go on, or
  // fim would not be reached and the run would not end with 0.
  program.fake.streams.input = "version\nhelp\nfim\n";
  EXPECT_EQ(program.run(), 0);
  EXPECT_EQ(program.screen().mode, 0);
  EXPECT_EQ(rowText(program.screen(), 7), "KARTOMIX - Version 1");
}

TEST(StandardInput, EndingInsideALineIsInputPastEndOfFile) {
  ProgramHarness program;
  program.fake.keys.setKeyboard(false);
  program.fake.streams.inputRedirected = true;
  program.fake.streams.outputRedirected = true;
  // The first line is complete and runs as a command; hel has no line end, so the input stops in
  // the middle of a line.
  program.fake.streams.input = "version\nhel";
  EXPECT_EQ(program.run(), 62);
  // A result of 0 means the output begins with the message, so nothing may be written to the
  // stream before it. The digits after the colon are left open.
  EXPECT_EQ(program.fake.streams.output.find("\r\nInput past end of file in line No line number "
                                             "in module KARTMIX  at address 0001:"),
            0u)
      << program.fake.streams.output;
}

}  // namespace
}  // namespace kartomix::testing
