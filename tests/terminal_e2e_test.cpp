// The real binary in a real terminal (tmux at 80 by 25): what a user sees and what it does
// to the files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_fixtures.h"
#include "support/program_harness.h"
#include "support/tmux_session.h"

namespace kartomix::testing {
namespace {

#ifndef KARTOMIX_BINARY
#error "the end-to-end tests need the kartomix binary"
#endif

// `environment`: NAME=value settings for the program alone.
std::string kartomixCommand(const std::string& arguments = "",
                            const std::string& environment = "") {
  // A fixed colour depth, so that the colours read back are the 16 of SGR.
  return "env -u COLORTERM " + environment + " " + shellQuote(KARTOMIX_BINARY) + " " + arguments;
}

// Ctrl+PrtSc as a terminal with the kitty keyboard protocol reports it.
constexpr std::string_view kCtrlPrintScreen = "\x1b[57361;5u";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr const char* kPrinterFile = "KARTOMIX.PRN";

class TerminalSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  }
  void start(const std::string& arguments = "") {
    session = std::make_unique<TmuxSession>(kartomixCommand(arguments), drive.path());
    ASSERT_TRUE(session->waitFor("Quit KARTOMIX")) << session->capture();
  }
  std::string row(int n) {
    std::vector<std::string> rows = session->rows();
    return n <= static_cast<int>(rows.size()) ? rows[n - 1] : std::string();
  }
  // F1, then `romName` at the header tool's first prompt, up to its title prompt.
  void toTheTitlePrompt(const std::string& romName) {
    session->sendKeys({"F1"});
    ASSERT_TRUE(session->waitFor("Name of the ROM >"));
    session->type(romName);
    session->sendKeys({"Enter"});
    ASSERT_TRUE(session->waitFor("Actual Header : ")) << session->capture();
  }
  std::vector<int> coloursOfRow(int n) {
    std::string escaped = session->capture(true);
    std::vector<std::string> rows;
    size_t start = 0;
    while (start <= escaped.size()) {
      size_t end = escaped.find('\n', start);
      if (end == std::string::npos) end = escaped.size();
      rows.push_back(escaped.substr(start, end - start));
      start = end + 1;
    }
    return n <= static_cast<int>(rows.size()) ? foregroundColours(rows[n - 1]) : std::vector<int>{};
  }

  TemporaryDirectory drive;
  std::unique_ptr<TmuxSession> session;
};

TEST_F(TerminalSession, MenuTextsPositionsAndColours) {
  start();
  EXPECT_EQ(row(5), std::string(29, ' ') + "KARTOMIX");
  EXPECT_EQ(row(10), std::string(24, ' ') + "F1. Header   W1DG");
  EXPECT_EQ(row(11), std::string(24, ' ') + "F2. CheckSum W1DG");
  EXPECT_EQ(row(12), std::string(24, ' ') + "F3. Version  W1DG");
  EXPECT_EQ(row(13), std::string(24, ' ') + "F4. Help     W1DG");
  EXPECT_EQ(row(14), std::string(24, ' ') + "F5. Quit KARTOMIX");
  // The line under the title crosses columns 22 to 44 of row 6.
  std::string line;
  for (int i = 0; i < 23; ++i) line += "\u2500";
  EXPECT_EQ(row(6), std::string(21, ' ') + line);

  std::vector<int> title = coloursOfRow(5);
  ASSERT_GE(title.size(), 37u);
  for (int column = 30; column <= 37; ++column) EXPECT_EQ(title[column - 1], 10) << column;
  std::vector<int> entry = coloursOfRow(10);
  ASSERT_GE(entry.size(), 41u);
  for (int column = 25; column <= 27; ++column) EXPECT_EQ(entry[column - 1], 12) << column;
  for (int column : {29, 34, 38, 41}) EXPECT_EQ(entry[column - 1], 4) << column;
}

TEST_F(TerminalSession, HelpVersionAndQuit) {
  start();
  session->sendKeys({"F4"});
  ASSERT_TRUE(session->waitFor("Any questions and suggestions")) << session->capture();
  EXPECT_EQ(row(1), std::string(69, '='));
  EXPECT_EQ(row(16), "====           Programed by  Zu-K4rn for Qorvinet                ====");
  session->sendKeys({"Enter"});
  ASSERT_TRUE(session->waitFor("Quit KARTOMIX"));
  session->sendKeys({"F3"});
  ASSERT_TRUE(session->waitFor("This feature is not implemented!!"));
  EXPECT_EQ(row(10), std::string(9, ' ') + "This feature is not implemented!!");
  session->sendKeys({"Enter"});
  ASSERT_TRUE(session->waitFor("Quit KARTOMIX"));
  session->sendKeys({"F5"});
  EXPECT_EQ(session->waitForExit(), 0);
  // The banner and the credits stay on the screen after the end.
  EXPECT_EQ(row(1), "  K   K   AAA   RRRR   TTTTT   OOO   M   M  IIIII  X   X");
  EXPECT_EQ(row(7), "KARTOMIX - Version 1");
  EXPECT_EQ(row(8), "Programed by Zu-K4rn");
}

TEST_F(TerminalSession, CtrlBackslashIsTheBreak) {
  start();
  session->sendKeys({"C-\\"});
  ASSERT_TRUE(session->waitFor("Hit any key to return to system")) << session->capture();
  EXPECT_EQ(row(1).substr(0, 7), "*Break*");
  // Keys that come during the short pause before the prompt takes a key are thrown away.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  session->sendKeys({"q"});
  EXPECT_EQ(session->waitForExit(), 130);
}

TEST_F(TerminalSession, HeaderToolRewritesTheTitleAndNothingElse) {
  std::string original = readFile(std::string(KARTOMIX_SOURCE_DIR) + "/tests/fixtures/2048.gb");
  ASSERT_EQ(original.size(), 32768u);
  drive.write("2048.gb", original);
  start();
  ASSERT_NO_FATAL_FAILURE(toTheTitlePrompt("2048.gb"));
  session->type("NEW TITLE");
  session->sendKeys({"Enter"});
  ASSERT_TRUE(session->waitFor("Quit KARTOMIX")) << session->capture();
  session->sendKeys({"F5"});
  EXPECT_EQ(session->waitForExit(), 0);

  std::string changed = readFile(drive.file("2048.gb"));
  ASSERT_EQ(changed.size(), original.size());
  std::string expected = original;
  expected.replace(0x134, 9, "NEW TITLE");
  EXPECT_TRUE(changed == expected) << "bytes outside the typed title changed";
}

// tmux does not tell its cursor's colour, so the graphics mode's cursors are drawn: the
// replace cursor inverts its cell, the insert cursor is the cell's lower half, painted on a
// blank cell and the terminal's own cursor on a character, which stays as it is.
TEST_F(TerminalSession, InsertAndReplaceCursorsLookApart) {
  start();
  session->sendKeys({"F1"});
  ASSERT_TRUE(session->waitFor("Name of the ROM >"));
  session->type("ab");
  ASSERT_TRUE(session->waitFor("Name of the ROM >ab"));
  auto promptRow = [&] {
    std::vector<std::string> rows = session->rows();
    int found = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].starts_with("Name of the ROM >")) found = static_cast<int>(i) + 1;
    }
    return found;
  };
  auto escapedRow = [&](int n) {
    std::istringstream in(session->capture(true));
    std::string line;
    for (int i = 0; i < n && std::getline(in, line);) ++i;
    return line;
  };
  int row = promptRow();
  ASSERT_GT(row, 0) << session->capture();
  const std::string kInverted = "\x1b[30m\x1b[102ma";  // black on light green

  // Insert at the end, on a blank cell: its lower half, in the cursor's colour.
  session->sendKeys({"Insert"});
  EXPECT_TRUE(session->waitFor("Name of the ROM >ab\u2584")) << session->capture();
  EXPECT_FALSE(session->cursor().shown);

  // Replace on a character: the whole cell inverted, no cursor of the terminal's.
  session->sendKeys({"Home"});
  ASSERT_TRUE(session->waitFor("Name of the ROM >ab\n")) << session->capture();
  for (int i = 0; i < 50 && escapedRow(row).find(kInverted) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string replace = escapedRow(row);
  EXPECT_NE(replace.find(kInverted), std::string::npos) << replace;
  EXPECT_FALSE(session->cursor().shown);

  // Insert on that character: the character as it was, the terminal's cursor on it.
  session->sendKeys({"Insert"});
  for (int i = 0; i < 50 && !session->cursor().shown; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string insert = escapedRow(row);
  EXPECT_EQ(insert.find("\x1b[102m"), std::string::npos) << insert;
  EXPECT_EQ(session->rows()[static_cast<size_t>(row) - 1], "Name of the ROM >ab");
  TmuxSession::Cursor cursor = session->cursor();
  EXPECT_TRUE(cursor.shown);
  EXPECT_EQ(cursor.row, row);
  EXPECT_EQ(cursor.column, 18);
  EXPECT_NE(insert, replace);
}

// With the printer echo on, the printer file holds the header tool's rows as the screen shows
// them: each prompt with the line typed behind it, and its own line end.
TEST_F(TerminalSession, PrinterEchoCopiesTheHeaderToolAsTheScreenShowsIt) {
  drive.write("rom.gb", makeRom(32768, "ABCDEFGHIJKLMNOP"));
  // No print spooler on the path: the copy goes to the printer file in the working folder.
  makeDirectory(drive.file("no-spooler"));
  session = std::make_unique<TmuxSession>(
      kartomixCommand("", "PATH=" + shellQuote(drive.file("no-spooler"))), drive.path());
  ASSERT_TRUE(session->waitFor("Quit KARTOMIX")) << session->capture();
  session->sendBytes(kCtrlPrintScreen);
  ASSERT_NO_FATAL_FAILURE(toTheTitlePrompt("rom.gb"));
  session->type("NEW TITLE");
  ASSERT_TRUE(session->waitFor(">NEW TITLE")) << session->capture();
  std::vector<std::string> rows = session->rows();
  session->sendKeys({"Enter"});
  ASSERT_TRUE(session->waitFor("Quit KARTOMIX")) << session->capture();
  session->sendKeys({"F5"});
  ASSERT_EQ(session->waitForExit(), 0);

  std::string shown;
  bool inside = false;
  for (const std::string& line : rows) {
    inside |= line.rfind("Name of the ROM >", 0) == 0;
    if (inside) shown += line + "\r\n";
    if (line == ">NEW TITLE") break;
  }
  ASSERT_NE(shown.find("Name of the ROM >rom.gb\r\n\r\nActual Header : ABCDEFGHIJKLMNOP\r\n"),
            std::string::npos)
      << shown;
  std::string printed = readFile(drive.file(kPrinterFile));
  EXPECT_NE(printed.find(shown + "Done!\r\n"), std::string::npos) << "screen:\n"
                                                                  << shown << "printer:\n"
                                                                  << printed;
}

// A drive C: that cannot be used is said in one line, before anything is drawn.
TEST_F(TerminalSession, AWrongDriveCIsSaidBeforeAnyScreen) {
  std::string missing = drive.file("missing");
  session = std::make_unique<TmuxSession>(kartomixCommand("--drive-c " + shellQuote(missing)),
                                          drive.path());
  EXPECT_EQ(session->waitForExit(), 2);
  std::vector<std::string> rows = session->rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "kartomix: --drive-c " + missing + ": no such folder");
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i], "") << "row " << i + 1;
}

// Where the program stands when the signal comes: the keys that bring it there and a text
// that shows it is there.
struct SignalCase {
  const char* name;
  int signal;
  std::vector<std::string> keys;
  const char* shown;
};

void PrintTo(const SignalCase& testCase, std::ostream* os) {
  *os << testCase.name;
}

// The terminal's settings before and after the program, and its exit code, for each way a
// signal can end it, on each kind of screen.
class SignalEnd : public TerminalSession, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalEnd, RestoresTheTerminalAndClosesTheFile) {
  const SignalCase& c = GetParam();
  drive.write("rom.gb", makeRom(32768, "ABCDEFGHIJKLMNOP"));
  std::string command = "(stty -g > settings-before; " + kartomixCommand() +
                        "; status=$?; stty -g > settings-after; exit $status)";
  session = std::make_unique<TmuxSession>(command, drive.path());
  ASSERT_TRUE(session->waitFor("Quit KARTOMIX")) << session->capture();
  for (const std::string& key : c.keys) {
    session->sendKeys({key});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(session->waitFor(c.shown)) << session->capture();
  int pid = session->descendantNamed("kartomix");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, c.signal), 0);
  int expected = 128 + c.signal;
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer's own handler, which ours passes these on to, ends the process with its
  // report and status 1.
  if (c.signal == SIGSEGV || c.signal == SIGBUS || c.signal == SIGFPE) expected = 1;
#endif
  EXPECT_EQ(session->waitForExit(), expected);
  EXPECT_EQ(readFile(drive.file("settings-after")), readFile(drive.file("settings-before")));
  EXPECT_EQ(readFile(drive.file("rom.gb")), makeRom(32768, "ABCDEFGHIJKLMNOP"));
}

const std::vector<std::string> kAtTheTitlePrompt = {"F1", "rom.gb", "Enter"};
const std::vector<std::string> kAtTheReportPrompt = {"F2", "Enter"};

INSTANTIATE_TEST_SUITE_P(
    Screens, SignalEnd,
    ::testing::Values(
        SignalCase{"SIGTERM at the menu", SIGTERM, {}, "Quit KARTOMIX"},
        SignalCase{"SIGHUP at the menu", SIGHUP, {}, "Quit KARTOMIX"},
        SignalCase{"SIGTERM in the help box", SIGTERM, {"F4"}, "Any questions"},
        SignalCase{"SIGHUP on the version screen", SIGHUP, {"F3"}, "not implemented"},
        SignalCase{"SIGTERM at the title prompt", SIGTERM, kAtTheTitlePrompt,
                   "Actual Header : ABCDEFGHIJKLMNOP"},
        SignalCase{"SIGHUP at the title prompt", SIGHUP, kAtTheTitlePrompt,
                   "Actual Header : ABCDEFGHIJKLMNOP"},
        SignalCase{"SIGTERM on the verdict", SIGTERM, {"F2", "rom.gb", "Enter"}, "RIGHT"},
        SignalCase{"SIGHUP on the verdict", SIGHUP, {"F2", "rom.gb", "Enter"}, "RIGHT"},
        // A signal is no key: at the prompt after a report it ends the program as a signal.
        SignalCase{"SIGTERM at the report's prompt", SIGTERM, kAtTheReportPrompt,
                   "Hit any key to return to system"},
        SignalCase{"SIGHUP at the report's prompt", SIGHUP, kAtTheReportPrompt,
                   "Hit any key to return to system"},
        // Every other signal that would end the process goes through the same end.
        SignalCase{"SIGUSR1 at the title prompt", SIGUSR1, kAtTheTitlePrompt,
                   "Actual Header : ABCDEFGHIJKLMNOP"},
        SignalCase{"SIGUSR2 at the menu", SIGUSR2, {}, "Quit KARTOMIX"},
        SignalCase{"SIGALRM at the menu", SIGALRM, {}, "Quit KARTOMIX"},
        SignalCase{"SIGPWR at the menu", SIGPWR, {}, "Quit KARTOMIX"},
        SignalCase{"SIGVTALRM in the help box", SIGVTALRM, {"F4"}, "Any questions"},
        SignalCase{"SIGPROF at the menu", SIGPROF, {}, "Quit KARTOMIX"},
        SignalCase{"SIGXCPU at the title prompt", SIGXCPU, kAtTheTitlePrompt,
                   "Actual Header : ABCDEFGHIJKLMNOP"},
        // Where nothing more can safely run, the terminal is restored before the process ends
        // by the signal.
        SignalCase{"SIGSEGV at the title prompt", SIGSEGV, kAtTheTitlePrompt,
                   "Actual Header : ABCDEFGHIJKLMNOP"},
        SignalCase{"SIGBUS at the menu", SIGBUS, {}, "Quit KARTOMIX"},
        SignalCase{"SIGFPE at the menu", SIGFPE, {}, "Quit KARTOMIX"},
        SignalCase{"SIGILL in the help box", SIGILL, {"F4"}, "Any questions"},
        SignalCase{"SIGABRT at the title prompt", SIGABRT, kAtTheTitlePrompt,
                   "Actual Header : ABCDEFGHIJKLMNOP"}),
    [](const ::testing::TestParamInfo<SignalCase>& param) {
      return testCaseName(param.param.name);
    });

// How each way of ending the program reaches the shell that started it.
struct ExitCase {
  const char* name;
  std::vector<std::string> keys;  // sent one by one
  int signal;                     // sent once the screen shows `shown`; 0 for none
  const char* shown;
  std::vector<std::string> answer;  // then sent, to the prompt
  int exitCode;
};

void PrintTo(const ExitCase& testCase, std::ostream* os) {
  *os << testCase.name;
}

class ExitStatus : public TerminalSession, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitStatus, TellsTheShellHowTheProgramEnded) {
  const ExitCase& c = GetParam();
  start();
  for (const std::string& key : c.keys) {
    session->sendKeys({key});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (c.signal != 0) {
    int pid = session->descendantNamed("kartomix");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, c.signal), 0);
  }
  ASSERT_TRUE(session->waitFor(c.shown)) << session->capture();
  // Keys that come during the short pause before the prompt takes a key are thrown away.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  if (!c.answer.empty()) session->sendKeys(c.answer);
  EXPECT_EQ(session->waitForExit(), c.exitCode) << session->capture();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ExitStatus,
    ::testing::Values(
        ExitCase{"the normal end", {"F5"}, 0, "Programed by Zu-K4rn", {}, 0},
        ExitCase{"Ctrl+C", {"C-c"}, 0, "Hit any key to return to system", {"q"}, 130},
        ExitCase{"SIGINT", {}, SIGINT, "Hit any key to return to system", {"q"}, 130},
        ExitCase{"a report", kAtTheReportPrompt, 0, "Hit any key to return to system", {"q"}, 52},
        ExitCase{"SIGTERM", {}, SIGTERM, "", {}, 143}, ExitCase{"SIGHUP", {}, SIGHUP, "", {}, 129}),
    [](const ::testing::TestParamInfo<ExitCase>& param) { return testCaseName(param.param.name); });

// Ctrl+C or SIGINT while the CheckSum tool's shell runs is the shell's interrupt, as the Break
// went to the child program: it ends the shell, and only the shell; the tool goes on at its
// prompt.
TEST_F(TerminalSession, InterruptWhileTheShellRunsEndsOnlyTheShell) {
  drive.write("rom.gb", makeRom(32768, "ABCDEFGHIJKLMNOP"));
  // The interrupt is sent once the shell has become `sleep`, which takes it as it comes: sh
  // itself catches it, and one that comes while sh starts a command is lost with the handler.
  drive.write("child.sh", "#!/bin/sh\necho $$ > child.pid\nexec sleep 1000\n");
  chmod(drive.file("child.sh").c_str(), 0755);
  for (bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "Ctrl+C" : "SIGINT");
    std::filesystem::remove(drive.file("child.pid"));
    session = std::make_unique<TmuxSession>(
        kartomixCommand("", "COMSPEC=" + shellQuote(drive.file("child.sh"))), drive.path());
    ASSERT_TRUE(session->waitFor("Quit KARTOMIX")) << session->capture();
    session->sendKeys({"F2"});
    for (int i = 0; i < 500 && readFile(drive.file("child.pid")).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string childPid = readFile(drive.file("child.pid"));
    ASSERT_FALSE(childPid.empty()) << "the shell did not start";
    std::string command = "/proc/" + std::to_string(std::stoi(childPid)) + "/comm";
    for (int i = 0; i < 500 && readFile(command) != "sleep\n"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(readFile(command), "sleep\n");
    if (typed) {
      session->sendKeys({"C-c"});
    } else {
      int pid = session->descendantNamed("kartomix");
      ASSERT_GT(pid, 0);
      ASSERT_EQ(kill(pid, SIGINT), 0);
    }
    ASSERT_TRUE(session->waitFor("Name of the ROM File >?")) << session->capture();
    EXPECT_TRUE(processGone(std::stoi(childPid), 2000));
    session->type("rom.gb");
    session->sendKeys({"Enter"});
    ASSERT_TRUE(session->waitFor("This ROM CheckSum is")) << session->capture();
    EXPECT_EQ(session->capture().find("Break"), std::string::npos) << session->capture();
  }
}

// With standard input redirected nobody is asked for a key, so the report is left on the
// screen for the user to read after the program has ended; a run without a screen writes
// it to the terminal, where it can be read too.
TEST_F(TerminalSession, AReportWithRedirectedInputStaysReadable) {
  struct Case {
    std::string arguments;
    std::string input;
    int exitCode;
    std::string report;
  };
  const std::string kBadName = "Bad file name or number in line 123 of module ";
  for (const Case& c :
       {Case{"", "checksum\\n\\n", 52, kBadName},
        Case{"", "", 62, "Input past end of file in line No line number in module "},
        Case{"--headless", "checksum\\n\\n", 52, kBadName}}) {
    SCOPED_TRACE(c.arguments + " " + c.report);
    session = std::make_unique<TmuxSession>(
        "printf '" + c.input + "' | " + kartomixCommand(c.arguments), drive.path());
    EXPECT_EQ(session->waitForExit(), c.exitCode) << session->capture();
    std::string screen = session->capture();
    EXPECT_NE(screen.find("\n" + c.report + "KARTMIX  at address "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Hit any key"), std::string::npos) << screen;
  }
}

// A write beyond the file-size limit is a full disk, reported as any other failure; the
// terminal is left as it was and the file holds no byte that was refused.
TEST_F(TerminalSession, AWriteBeyondTheFileSizeLimitIsADiskFull) {
  struct Case {
    std::string name;
    bool existing;
  };
  for (const Case& c : {Case{"rom.gb", true}, Case{"new.gb", false}}) {
    SCOPED_TRACE(c.name);
    std::string rom = makeRom(32768, "ABCDEFGHIJKLMNOP");
    if (c.existing) drive.write(c.name, rom);
    // The limit for the program alone: the shell still writes the settings after it.
    std::string command = "(stty -g > settings-before; (ulimit -f 0; exec " + kartomixCommand() +
                          "); status=$?; stty -g > settings-after; exit $status)";
    session = std::make_unique<TmuxSession>(command, drive.path());
    ASSERT_TRUE(session->waitFor("Quit KARTOMIX")) << session->capture();
    for (const std::string& key : std::vector<std::string>{"F1", c.name, "Enter"}) {
      session->sendKeys({key});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(session->waitFor("Actual Header :")) << session->capture();
    session->type("NEW");
    session->sendKeys({"Enter"});
    ASSERT_TRUE(session->waitFor("Hit any key to return to system")) << session->capture();
    EXPECT_NE(session->capture().find("\nDisk full in line No line number in module KARTMIX  "),
              std::string::npos)
        << session->capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    session->sendKeys({"q"});
    EXPECT_EQ(session->waitForExit(), 61);
    EXPECT_EQ(readFile(drive.file("settings-after")), readFile(drive.file("settings-before")));
    // The existing ROM is as it was; the new file was made, but nothing could be written to it.
    EXPECT_TRUE(readFile(drive.file(c.existing ? c.name : "NEW.GB")) == (c.existing ? rom : ""));
  }
}

// The terminal goes away under the program (the window of the terminal closed): it ends, and
// the file it had open is left as it was.
TEST_F(TerminalSession, ATerminalClosedUnderTheProgramEndsIt) {
  drive.write("rom.gb", makeRom(32768, "ABCDEFGHIJKLMNOP"));
  start();
  for (const std::string& key : kAtTheTitlePrompt) {
    session->sendKeys({key});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(session->waitFor("Actual Header : ABCDEFGHIJKLMNOP"));
  int pid = session->descendantNamed("kartomix");
  ASSERT_GT(pid, 0);
  session.reset();  // kills the tmux server and with it the terminal
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = kill(pid, 0) != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(readFile(drive.file("rom.gb")), makeRom(32768, "ABCDEFGHIJKLMNOP"));
}

}  // namespace
}  // namespace kartomix::testing
