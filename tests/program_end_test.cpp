/*
 * Tests how a program run under Runtime comes to its end: by a normal end, a fatal error, a break
 * or a request from the host to quit. The first tests check the pure text functions for error
 * messages, numbered lines and report texts. The others script keys and stream settings on a
 * FakeHost, pass a lambda to run(), and then compare the exit code with the screen, the redirected
 * output and the script steps left over. Inside the lambda, statementCheck() records the current
 * place and acts on pending keys, a ProgramEnd::Procedure object names the running procedure for
 * its scope, and fatalError() leaves the lambda for good. Keys have to be scripted before run() or
 * statementCheck() is called, because those calls consume them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "app/kartomix.h"
#include "host/posix/posix_file_system.h"
#include "runtime/errors.h"
#include "runtime/program_end.h"
#include "runtime/runtime.h"
#include "support/failing_close.h"
#include "support/fake_host.h"
#include "support/file_fixtures.h"

namespace kartomix {
namespace {

using namespace std::chrono_literals;
using testing::FakeHost;
using testing::rowText;

// Compared with a whole screen row in some tests and searched for in the full screen text in
// others, so it has to match the prompt character for character.
constexpr std::string_view kHitAnyKey = "Hit any key to return to system";

// Formats an address part as the report prints it: upper case and padded with zeros to four
// digits, so 0x2A becomes "002A". Tests use it for the half after the colon, which is the source
// line given to statementCheck(), and for the procedure half before it.
std::string hex4(unsigned value) {
  char text[8];
  (void)std::snprintf(text, sizeof text, "%04X", value);  // at most 4
  return text;
}

// The last group of the table pins the fallback: a number that has no message yields the same text
// as 255 and not an empty string. The three entries cast from ErrorNumber have their numbers set
// by the enumeration, so the table does not repeat them.
TEST(ErrorMessages, EveryNumberHasItsText) {
  struct Case {
    int number;
    std::string_view text;
  };
  const Case cases[] = {
      {5, "Illegal function call"},
      {7, "Out of memory"},
      {14, "Out of string space"},
      {24, "Device timeout"},
      {25, "Device fault"},
      {27, "Out of paper"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {55, "File already open"},
      {57, "Device I/O error"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {63, "Bad record number"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {255, "Unprintable error"},
      {static_cast<int>(ErrorNumber::StringSpaceCorrupt), "String space corrupt"},
      {static_cast<int>(ErrorNumber::OutOfStackSpace), "Out of stack space"},
      {static_cast<int>(ErrorNumber::Break), "*Break*"},
      // Numbers without a text of their own.
      {1, "Unprintable error"},
      {2, "Unprintable error"},
      {6, "Unprintable error"},
      {51, "Unprintable error"},
      {54, "Unprintable error"},
      {100, "Unprintable error"},
      {254, "Unprintable error"},
  };
  for (Case c : cases) {
    EXPECT_EQ(errorMessage(static_cast<ErrorNumber>(c.number)), c.text) << c.number;
  }
}

TEST(NumberedLine, FollowsTheProgramTextOrder) {
  struct Case {
    ProcedureId procedure;
    bool passedNumberedLine;
    uint16_t line;
  };
  const Case cases[] = {
      {ProcedureId::CommandLoop, false, 0},     {ProcedureId::DrawMenu, false, 0},
      {ProcedureId::QuitProgram, false, 0},     {ProcedureId::HeaderTool, false, 0},
      {ProcedureId::HeaderTool, true, 123},     {ProcedureId::CheckSumTool, false, 123},
      {ProcedureId::CheckSumTool, true, 10234}, {ProcedureId::VersionTool, false, 10234},
      {ProcedureId::HelpScreen, false, 10234},
  };
  for (Case c : cases) {
    // The procedure and the flag alone separate these cases; the offset stays at 1 throughout.
    ProgramLocation where{static_cast<int>(c.procedure), c.passedNumberedLine, 1};
    EXPECT_EQ(numberedLineAt(kartomixModule(), where), c.line)
        << static_cast<int>(c.procedure) << " " << c.passedNumberedLine;
  }
}

TEST(FatalReport, ExactTexts) {
  struct Case {
    ErrorNumber number;
    ProgramLocation where;
    std::string text;
  };
  const Case cases[] = {
      {ErrorNumber::BadFileNameOrNumber,
       {static_cast<int>(ProcedureId::CheckSumTool), false, 0x64},
       "Bad file name or number in line 123 of module KARTMIX  at address 0005:0064"},
      {ErrorNumber::BadFileName,
       {static_cast<int>(ProcedureId::HeaderTool), false, 0x2A},
       "Bad file name in line No line number in module KARTMIX  at address 0004:002A"},
      {ErrorNumber::IllegalFunctionCall,
       {static_cast<int>(ProcedureId::HelpScreen), false, 0xBEEF},
       "Illegal function call in line 10234 of module KARTMIX  at address 0007:BEEF"},
      {ErrorNumber::DeviceIoError,
       {static_cast<int>(ProcedureId::HeaderTool), true, 0xabc},
       "Device I/O error in line 123 of module KARTMIX  at address 0004:0ABC"},
      {ErrorNumber::StringSpaceCorrupt,
       {static_cast<int>(ProcedureId::CommandLoop), false, 9},
       "String space corrupt in line No line number in module KARTMIX  at address 0001:0009"},
      {static_cast<ErrorNumber>(100),
       {static_cast<int>(ProcedureId::VersionTool), false, 0xFFFF},
       "Unprintable error in line 10234 of module KARTMIX  at address 0006:FFFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fatalReportText(c.number, kartomixModule(), c.where), c.text);
  }
}

// Members are constructed in the order of declaration and destroyed in reverse. The runtime is
// built from the host and the file system, so it has to stay below them, just as the file system
// has to stay below the drive and the drive below its folder. The leading :: names GoogleTest's
// own testing namespace.
class ProgramEndTest : public ::testing::Test {
 protected:
  // The report takes the module name and the numbered lines from this module, so it is set before
  // a test body runs.
  ProgramEndTest() { rt.end.setModule(kartomixModule()); }

  // A picture in mode 9 with the cursor behind "picture" on row 3.
  void drawPicture() {
    // Column 10 leaves nine blanks before the text, which the expected rows spell out. Ending
    // without a new line keeps the cursor on row 3, so tests can tell a report that starts on a
    // fresh row from a break text that continues the same row.
    rt.console.switchMode(9);
    rt.console.clearScreen();
    rt.console.setColours(10);
    rt.console.moveCursor(3, 10);
    rt.console.printText("picture", EndLine::no);
  }
  // What the display was last given. After the start mode has been restored this can differ from
  // rt.console.frame(), which still shows the picture and the report.
  const Frame& frame() { return host.display.last; }

  FakeHost host;
  // Drive C: on a folder of its own, with every close of a file counted.
  testing::TempDirectory folder;
  PosixFileSystem drive{folder.path()};
  testing::FailingCloseFileSystem files{drive, FileCondition::None};
  Runtime rt{host.host(files)};
};

// Follows the full path of a fatal error on a screen: the report on the row below the picture, a
// blank row, the prompt, a wait for a key, and then the return to the start mode.
TEST_F(ProgramEndTest, FatalReportAndPromptOverThePicture) {
  bool promptWaited = false;
  std::string screenAtPrompt;
  host.keys.type("a");  // before the prompt: does not answer it
  // The callback fires one second into the script, while the prompt is waiting. Its copy of the
  // screen is what proves that the user saw the prompt, since the display is restored before run()
  // returns.
  host.keys.pause(1s).then([&] {
    promptWaited = true;
    screenAtPrompt = testing::screenText(host.display.last);
  });
  host.keys.type("b");
  SourceLine where;
  int code = rt.run([&] {
    drawPicture();
    where = SourceLine::here();
    // The place is passed in explicitly so that the test knows which line number the report will
    // carry. The expected address is built from the same value and stays right when lines are
    // added to this file.
    rt.end.statementCheck(where);
    fatalError(ErrorNumber::DeviceIoError);
  });

  // The exit code of a fatal error is its error number, here 57 for a device I/O error.
  EXPECT_EQ(code, 57);
  EXPECT_TRUE(promptWaited);
  EXPECT_EQ(host.keys.remaining(), 0u);
  // No Procedure object is alive, so the location is procedure 0, printed as 0001, and no numbered
  // line comes before it.
  const std::string report =
      "Device I/O error in line No line number in module KARTMIX  at address 0001:" +
      hex4(where.line);
  EXPECT_EQ(rowText(rt.console.frame(), 3), "         picture");
  EXPECT_EQ(rowText(rt.console.frame(), 4), report);
  EXPECT_EQ(rowText(rt.console.frame(), 5), "");
  EXPECT_EQ(rowText(rt.console.frame(), 6), kHitAnyKey);
  EXPECT_NE(screenAtPrompt.find(kHitAnyKey), std::string::npos);
  EXPECT_EQ(rt.console.row(), 7);
  EXPECT_EQ(host.display.restores, 1);  // the start-up text mode comes back
  EXPECT_TRUE(host.display.closed);
  EXPECT_TRUE(host.streams.output.empty());
}

// Only a real key press may answer the prompt. The callback sits behind the three modifiers and
// the release of Enter, so it runs only if none of them ended the wait; the "k" after it then
// does.
TEST_F(ProgramEndTest, ModifiersAndReleasesDoNotAnswerThePrompt) {
  bool stillWaiting = false;
  host.keys.pause(1s).key(namedKey(KeyCode::Shift)).key(namedKey(KeyCode::Ctrl));
  host.keys.key(namedKey(KeyCode::Alt)).release(KeyCode::Enter);
  host.keys.pause(1s).then([&] { stillWaiting = true; }).type("k");
  rt.run([&] { fatalError(ErrorNumber::FileNotFound); });
  EXPECT_TRUE(stillWaiting);
  EXPECT_EQ(host.keys.remaining(), 0u);
  EXPECT_FALSE(host.keys.exhausted());
}

TEST_F(ProgramEndTest, BreakReportBehindTheCursorAndThePromptOnTheNextRow) {
  // The "x" ahead of the break must not be taken as the answer to the prompt or stop the break
  // from being noticed.
  host.keys.type("x").key(namedKey(KeyCode::Pause, kModCtrl));
  int code = rt.run([&] {
    drawPicture();
    rt.end.statementCheck();
    // A break leaves the program from inside statementCheck(), so control must not reach this
    // line.
    ADD_FAILURE() << "the statement after the break ran";
  });
  // 130 is the usual shell code for an interrupted program, 128 plus signal number 2.
  EXPECT_EQ(code, 130);
  EXPECT_EQ(rowText(rt.console.frame(), 3), "         picture*Break*");
  EXPECT_EQ(rowText(rt.console.frame(), 4), kHitAnyKey);
  EXPECT_EQ(rowText(rt.console.frame(), 5), "");
}

// With output redirected and no screen of its own, the report goes to the stream alone. Row 4,
// where it would otherwise stand, stays empty, and both script steps, the pause and the "k", are
// left over.
TEST_F(ProgramEndTest, RedirectedOutputGetsTheReportAndNoPrompt) {
  host.streams.outputRedirected = true;
  host.keys.pause(1s).type("k");
  SourceLine where;
  int code = rt.run([&] {
    drawPicture();
    // The object sets the current procedure for the rest of the lambda. CheckSumTool has not
    // passed its own numbered line, so the report falls back on 123, and its number 4 is printed
    // as 0005.
    ProgramEnd::Procedure here(rt.end, static_cast<int>(ProcedureId::CheckSumTool));
    where = SourceLine::here();
    rt.end.statementCheck(where);
    fatalError(ErrorNumber::BadFileNameOrNumber);
  });
  EXPECT_EQ(code, 52);
  EXPECT_EQ(host.streams.output,
            "\r\nBad file name or number in line 123 of module KARTMIX  at address 0005:" +
                hex4(where.line) + "\r\n");
  EXPECT_EQ(host.keys.remaining(), 2u);  // no key was asked for
  EXPECT_EQ(rowText(rt.console.frame(), 4), "");
}

// A window is a screen of its own: with standard output in a log, as a desktop starts the
// program, the report is both on the screen, where the prompt follows it, and in the log.
TEST_F(ProgramEndTest, AScreenOfItsOwnShowsTheReportAndPromptsWhateverTheOutputIs) {
  struct Case {
    std::string name;
    bool outputRedirected;
    bool isBreak;
  };
  const Case cases[] = {
      {"fatal report, output to a log", true, false},
      {"fatal report, output the console", false, false},
      {"break, output to a log", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host and runtime for each case keep the counts and the output of one run out of the
    // next, so exactly one restore can be expected below.
    FakeHost fresh;
    fresh.streams.ownScreen = true;
    fresh.streams.outputRedirected = c.outputRedirected;
    Runtime runtime{fresh.host()};
    runtime.end.setModule(kartomixModule());
    std::string screenAtPrompt;
    fresh.keys.pause(1s).then([&] { screenAtPrompt = testing::screenText(fresh.display.last); });
    fresh.keys.type("k");
    SourceLine where;
    int code = runtime.run([&] {
      runtime.console.switchMode(9);
      runtime.console.moveCursor(3, 10);
      runtime.console.printText("picture", EndLine::no);
      ProgramEnd::Procedure here(runtime.end, static_cast<int>(ProcedureId::CheckSumTool));
      // The key is handed straight to the monitor, so the statementCheck() below raises the break
      // and the fatalError() after it is not reached. In the other cases the check passes and the
      // error is raised.
      if (c.isBreak) runtime.monitor.onEvent(namedKey(KeyCode::Pause, kModCtrl));
      where = SourceLine::here();
      runtime.end.statementCheck(where);
      fatalError(ErrorNumber::BadFileNameOrNumber);
    });
    const std::string report =
        "Bad file name or number in line 123 of module KARTMIX  at address 0005:" +
        hex4(where.line);
    // The log receives a report on a line of its own, but the break text bare, without line ends
    // around it.
    std::string logged = c.isBreak ? "*Break*" : "\r\n" + report + "\r\n";
    EXPECT_EQ(code, c.isBreak ? 130 : 52);
    EXPECT_EQ(fresh.keys.remaining(), 0u);  // the prompt took its key
    EXPECT_EQ(fresh.streams.output, c.outputRedirected ? logged : "");
    if (c.isBreak) {
      EXPECT_EQ(rowText(runtime.console.frame(), 3), "         picture*Break*");
      EXPECT_EQ(rowText(runtime.console.frame(), 4), kHitAnyKey);
    } else {
      EXPECT_EQ(rowText(runtime.console.frame(), 4), report);
      EXPECT_EQ(rowText(runtime.console.frame(), 5), "");
      EXPECT_EQ(rowText(runtime.console.frame(), 6), kHitAnyKey);
    }
    EXPECT_NE(screenAtPrompt.find(kHitAnyKey), std::string::npos) << screenAtPrompt;
    EXPECT_EQ(fresh.display.restores, 1);  // seen out by the key, then the start mode
  }
}

// The report has to name the procedure that was running at the failure, although control leaves
// both Procedure scopes before run() returns. If the location were read after they had ended, it
// would name the outer command loop.
TEST_F(ProgramEndTest, AFailureInsideAProcedureIsReportedWhereItHappened) {
  struct Case {
    ProcedureId procedure;
    bool numbered;
    std::string linePart;
  };
  const Case cases[] = {
      {ProcedureId::HeaderTool, false, "line No line number in "},
      {ProcedureId::HeaderTool, true, "line 123 of "},
      {ProcedureId::CheckSumTool, true, "line 10234 of "},
      {ProcedureId::HelpScreen, false, "line 10234 of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.procedure));
    FakeHost fresh;
    fresh.streams.outputRedirected = true;
    Runtime runtime{fresh.host()};
    runtime.end.setModule(kartomixModule());
    auto failingProcedure = [&] {
      ProgramEnd::Procedure here(runtime.end, static_cast<int>(c.procedure));
      runtime.end.statementCheck();
      // Marks the procedure's own numbered line as passed, which moves HeaderTool from no number
      // to 123 and CheckSumTool from 123 to 10234.
      if (c.numbered) runtime.end.numberedStatement();
      fatalError(ErrorNumber::DeviceFault);
    };
    runtime.run([&] {
      ProgramEnd::Procedure loop(runtime.end, static_cast<int>(ProcedureId::CommandLoop));
      failingProcedure();
    });
    // The expected text stops at the colon and only that much of the output is compared, because
    // the offset behind it depends on the source line of the check inside the lambda.
    std::string expected = "\r\nDevice fault in " + c.linePart + "module KARTMIX  at address " +
                           hex4(static_cast<unsigned>(c.procedure) + 1) + ":";
    EXPECT_EQ(fresh.streams.output.substr(0, expected.size()), expected);
  }
}

// The letters typed before the break are discarded with it. No one is prompted here, so the
// emptied queue is the work of the break itself and not of a key wait.
TEST_F(ProgramEndTest, RedirectedOutputGetsTheBreakAndTheQueueIsEmptied) {
  host.streams.outputRedirected = true;
  host.keys.type("abc").key(namedKey(KeyCode::Pause, kModCtrl));
  int code = rt.run([&] { rt.end.statementCheck(); });
  EXPECT_EQ(code, 130);
  EXPECT_EQ(host.streams.output, "*Break*");
  EXPECT_TRUE(rt.monitor.queueEmpty());
}

// With input from a file there is nobody to press a key, so the report is shown but the prompt is
// skipped, and row 6 where it would stand is blank. 26 is the length of the compared beginning;
// the rest of the row holds the location.
TEST_F(ProgramEndTest, RedirectedInputShowsTheReportWithoutThePrompt) {
  host.streams.inputRedirected = true;
  host.keys.pause(1s).type("k");
  rt.run([&] {
    drawPicture();
    fatalError(ErrorNumber::InputPastEndOfFile);
  });
  EXPECT_EQ(rowText(rt.console.frame(), 4).substr(0, 26), "Input past end of file in ");
  EXPECT_EQ(rowText(rt.console.frame(), 6), "");
  EXPECT_EQ(host.keys.remaining(), 2u);
  // Nobody was asked to read it, so the start mode does not clear it away.
  EXPECT_EQ(host.display.restores, 0);
  EXPECT_EQ(rowText(host.display.last, 4).substr(0, 26), "Input past end of file in ");
}

TEST_F(ProgramEndTest, ExitCodes) {
  struct Case {
    std::string name;
    std::function<void(Runtime&)> program;
    int exitCode;
  };
  // Queues the quit event and then fails without a statementCheck() in between, so the event is
  // still pending when the prompt starts to wait. The inner lambda copies the signal, since the
  // parameter is gone by the time the program runs.
  auto quitAtThePrompt = [](int signal) {
    return [signal](Runtime& r) {
      r.monitor.onEvent(namedKey(KeyCode::Quit, 0, static_cast<uint8_t>(signal)));
      fatalError(ErrorNumber::DiskFull);
    };
  };
  // A quit that carries a signal ends with 128 plus its number, so 15 gives 143 and 1 gives 129,
  // even when a fatal error came first. Without a signal the code of the error stands, here 61.
  // Errors without a code of their own end with 255, and the refused screen mode 3 ends with 5, an
  // illegal function call.
  const Case cases[] = {
      {"normal end", [](Runtime& r) { r.end.endProgram(); }, 0},
      {"fatal error", [](Runtime& r) { r.console.switchMode(3); }, 5},
      {"disk full", [](Runtime&) { fatalError(ErrorNumber::DiskFull); }, 61},
      {"unprintable error", [](Runtime&) { fatalError(ErrorNumber::UnprintableError); }, 255},
      {"number without a text", [](Runtime&) { fatalError(static_cast<ErrorNumber>(1)); }, 255},
      {"string space corrupt", [](Runtime&) { fatalError(ErrorNumber::StringSpaceCorrupt); }, 255},
      {"break",
       [](Runtime& r) {
         r.monitor.onEvent(namedKey(KeyCode::Pause, kModCtrl));
         r.end.statementCheck();
       },
       130},
      {"ctrl+c",
       [](Runtime& r) {
         r.monitor.onEvent(charKey(3, kModCtrl));
         std::string command;
         // Here the break is noticed by the line input itself, without a statementCheck().
         r.keyboard.inputLine("", InputSpec{}, command);
       },
       130},
      {"SIGTERM during the program",
       [](Runtime& r) {
         r.monitor.onEvent(namedKey(KeyCode::Quit, 0, 15));
         r.end.statementCheck();
       },
       143},
      {"SIGTERM at the prompt", quitAtThePrompt(15), 143},
      {"SIGHUP at the prompt", quitAtThePrompt(1), 129},
      {"the window closed at the prompt", quitAtThePrompt(0), 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost fresh;
    Runtime runtime{fresh.host()};
    // Gives the cases that reach the prompt a key to end it. The pause keeps the key from arriving
    // before the prompt is up.
    fresh.keys.pause(1s).type("k");
    EXPECT_EQ(runtime.run([&] { c.program(runtime); }), c.exitCode);
    EXPECT_TRUE(fresh.display.closed);
  }
}

// The last picture is held (for a display that would take it away with the process) unless a
// key has already seen it out or the host asked the program to end; and it is held before
// the start-up mode clears it.
TEST_F(ProgramEndTest, TheLastPictureIsHeldUnlessSeenOutOrCloseWasAsked) {
  const KeyEvent quit = namedKey(KeyCode::Quit);
  struct Case {
    std::string name;
    bool inputRedirected;
    std::function<void(Runtime&)> program;
    std::vector<KeyEvent> laterKeys;
    int holds;
    int heldRow;  // the row of the held picture that holds `heldText`
    std::string heldText;
  };
  // A hold is expected when the run ends with nobody having answered a prompt and no request to
  // quit. With input from a file the "k" is scripted but not asked for, so that report is held,
  // and it is found on row 4 below the picture.
  const Case cases[] = {
      {"normal end",
       false,
       [](Runtime& r) { r.end.endProgram(); },
       {charKey('k')},
       1,
       3,
       "picture"},
      {"fatal report seen out by a key",
       false,
       [](Runtime&) { fatalError(ErrorNumber::FileNotFound); },
       {charKey('k')},
       0,
       0,
       ""},
      {"fatal report with input from a file",
       true,
       [](Runtime&) { fatalError(ErrorNumber::FileNotFound); },
       {charKey('k')},
       1,
       4,
       "File not found in "},
      {"break seen out by a key",
       false,
       [](Runtime& r) {
         r.monitor.onEvent(namedKey(KeyCode::Pause, kModCtrl));
         r.end.statementCheck();
       },
       {charKey('k')},
       0,
       0,
       ""},
      {"the host asked to end",
       false,
       [quit](Runtime& r) {
         r.monitor.onEvent(quit);
         r.end.statementCheck();
       },
       {charKey('k')},
       0,
       0,
       ""},
      {"the host asked to end at the prompt",
       false,
       [](Runtime&) { fatalError(ErrorNumber::FileNotFound); },
       {quit},
       0,
       0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost fresh;
    fresh.streams.inputRedirected = c.inputRedirected;
    Runtime runtime{fresh.host()};
    runtime.end.setModule(kartomixModule());
    // The pause puts the later keys behind the program's own work, so they can act only on the
    // prompt or the hold.
    fresh.keys.pause(1s);
    for (const KeyEvent& key : c.laterKeys) fresh.keys.key(key);
    runtime.run([&] {
      runtime.console.switchMode(9);
      runtime.console.setColours(10);
      runtime.console.moveCursor(3, 10);
      runtime.console.printText("picture", EndLine::no);
      c.program(runtime);
    });
    EXPECT_EQ(fresh.display.holds, c.holds);
    // Without a hold there is no held picture to look at, and the remaining checks do not apply.
    if (c.holds == 0) continue;
    EXPECT_NE(rowText(fresh.display.held, c.heldRow).find(c.heldText), std::string::npos)
        << testing::screenText(fresh.display.held);
    EXPECT_EQ(fresh.display.restoresBeforeHold, 0);
    // A report that nobody was asked to read is not cleared away by the start mode.
    EXPECT_EQ(fresh.display.restores, c.inputRedirected ? 0 : 1);
  }
}

// A signal that comes while the prompt waits ends the wait, as it ends every other wait.
TEST_F(ProgramEndTest, ASignalAtThePromptEndsItWithoutAKey) {
  // Signal 1 yields 129 in place of 53, the number of the error being reported. The two steps left
  // over are the second pause and the "k".
  host.keys.pause(1s).key(namedKey(KeyCode::Quit, 0, 1)).pause(1s).type("k");
  int code = rt.run([&] { fatalError(ErrorNumber::FileNotFound); });
  EXPECT_EQ(code, 129);
  EXPECT_EQ(host.keys.remaining(), 2u);  // the key after it was never needed
}

// The program is back in mode 0 when it ends, so there is no mode to restore and the banner stays
// on the display. Compare the next test, where ending in mode 9 costs one restore.
TEST_F(ProgramEndTest, NormalEndLeavesTheClosingScreen) {
  host.keys.pause(1s).type("k");
  int code = rt.run([&] {
    rt.console.switchMode(9);
    rt.console.switchMode(0);
    rt.console.printText("banner", EndLine::yes);
    rt.end.endProgram();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(host.display.restores, 0);
  EXPECT_EQ(rowText(frame(), 1), "banner");
  EXPECT_EQ(host.keys.remaining(), 2u);  // no prompt
  EXPECT_TRUE(host.streams.output.empty());
}

TEST_F(ProgramEndTest, AnEndInAnotherModeRestoresTheStartMode) {
  rt.run([&] {
    rt.console.switchMode(9);
    rt.end.endProgram();
  });
  EXPECT_EQ(host.display.restores, 1);
}

// The key labels occupy row 25. Both the setting and the text have to be gone, or the labels would
// remain on the screen after the program.
TEST_F(ProgramEndTest, TheLabelLineIsRemovedAtTheEnd) {
  rt.run([&] {
    rt.console.setKeyLabels(true, rt.keyboard.labelLine());
    rt.end.endProgram();
  });
  EXPECT_FALSE(rt.console.keyLabelsShown());
  EXPECT_EQ(rowText(frame(), 25), "");
}

TEST_F(ProgramEndTest, OpenFilesAreClosedBeforeThePrompt) {
  std::string order;
  // Records how many files had been closed at the moment the prompt was waiting. The program
  // leaves its file open, so a close that came only after the key would give "0 closed, prompt".
  host.keys.pause(1s).then(
      [&] { order += std::to_string(files.closed.size()) + " closed, prompt"; });
  host.keys.type("k");
  rt.run([&] {
    rt.files.openFile("rom.gb", 1);
    fatalError(ErrorNumber::DiskFull);
  });
  EXPECT_EQ(order, "1 closed, prompt");
}

// Ctrl+NumLock pauses the program inside statementCheck() until an ordinary key arrives. Shift and
// Alt at 5 s do not count, so the "x" at 5 + 2 = 7 s ends the pause, which the host's scripted
// clock confirms.
TEST_F(ProgramEndTest, StatementCheckHoldsThePausedProgram) {
  host.keys.key(namedKey(KeyCode::NumLock, kModCtrl));
  host.keys.pause(5s).key(namedKey(KeyCode::Shift)).key(namedKey(KeyCode::Alt));
  host.keys.pause(2s).type("x").pause(1s).type("y");
  auto start = host.clock.now();
  rt.end.statementCheck();
  EXPECT_EQ(host.clock.now() - start, 7s);
  EXPECT_FALSE(rt.monitor.pauseInForce());
  // The "y" lies behind another scripted pause of one second, so it has to be pumped in before it
  // can be taken.
  rt.monitor.pump(-1ms);
  EXPECT_EQ(rt.monitor.takeKey(), charKey('y'));  // the key that ended the pause is gone
  EXPECT_TRUE(rt.monitor.queueEmpty());
}

// The first Ctrl+PrintScreen turns the echo on and the second turns it off, each taking effect by
// the next statementCheck(). Only the line printed between them reaches the printer, and the whole
// cycle flushes it once.
TEST_F(ProgramEndTest, StatementCheckTogglesPrinterEcho) {
  KeyEvent echo = namedKey(KeyCode::PrintScreen, kModCtrl);
  rt.monitor.onEvent(echo);
  rt.end.statementCheck();
  EXPECT_TRUE(rt.console.printerEcho());
  rt.console.printText("copy", EndLine::yes);
  rt.monitor.onEvent(echo);
  rt.end.statementCheck();
  EXPECT_FALSE(rt.console.printerEcho());
  rt.console.printText("screen only", EndLine::yes);
  EXPECT_EQ(host.printer.printed, "copy\r\n");
  EXPECT_EQ(host.printer.flushes, 1);
}

// Entering a procedure starts with its numbered line not yet passed, and leaving it brings back
// the outer location along with its flag. If the flag stayed set after the inner scope, the outer
// procedure would count as past a numbered line that it never ran.
TEST_F(ProgramEndTest, TheReportNamesTheProcedureAndItsNumberedLine) {
  rt.end.statementCheck();
  EXPECT_EQ(rt.end.location().procedure, 0);
  {
    ProgramEnd::Procedure header(rt.end, static_cast<int>(ProcedureId::HeaderTool));
    EXPECT_EQ(numberedLineAt(kartomixModule(), rt.end.location()), 0);
    rt.end.numberedStatement();
    EXPECT_EQ(numberedLineAt(kartomixModule(), rt.end.location()), 123);
  }
  EXPECT_EQ(rt.end.location().procedure, 0);
  EXPECT_FALSE(rt.end.location().passedNumberedLine);
  EXPECT_EQ(numberedLineAt(kartomixModule(), rt.end.location()), 0);
}

}  // namespace
}  // namespace kartomix
