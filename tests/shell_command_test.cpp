#include "runtime/shell_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/posix/builtin_shell_process.h"
#include "host/posix/posix_processes.h"
#include "runtime/errors.h"
#include "support/fake_host.h"
#include "support/file_fixtures.h"
#include "support/program_harness.h"

namespace kartomix {
namespace {

using testing::errorOf;
using testing::FakeProcesses;
using testing::MemoryDisplay;
using testing::MemoryPrinter;
using testing::rowText;
using testing::ScriptedKeys;
using testing::VirtualClock;

TEST(FindShell, TakesTheFirstEntryThatStartsWithTheExactName) {
  struct Case {
    std::vector<std::string> environment;
    std::string shell;
  };
  const std::string builtIn(kBuiltInShellPath);
  const std::vector<Case> cases = {
      {{}, builtIn},
      {{"PATH=/bin", "HOME=/root"}, builtIn},
      {{"COMSPEC=/bin/sh"}, "/bin/sh"},
      {{"comspec=/bin/sh"}, builtIn},
      {{"ComSpec=/bin/sh"}, builtIn},
      {{"COMSPEC =/bin/sh"}, builtIn},
      {{"XCOMSPEC=/bin/false", "COMSPEC=/bin/sh"}, "/bin/sh"},
      {{"COMSPEC=/bin/sh", "COMSPEC=/bin/false"}, "/bin/sh"},
      {{"comspec=/bin/false", "COMSPEC=/bin/bash"}, "/bin/bash"},
      {{"COMSPEC="}, ""},
      {{"COMSPEC=C:\\DOS\\COMMAND.COM"}, "C:\\DOS\\COMMAND.COM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findShell(c.environment), c.shell) << ::testing::PrintToString(c.environment);
  }
}

TEST(ShellArguments, RunOptionForEachKindOfShellAndNoneForAnEmptyCommand) {
  const std::string builtIn(kBuiltInShellPath);
  EXPECT_EQ(shellArguments("/bin/sh", "dir .gb*"),
            (std::vector<std::string>{"/bin/sh", "-c", "dir .gb*"}));
  EXPECT_EQ(shellArguments(builtIn, "dir .gb*"),
            (std::vector<std::string>{builtIn, "/C", "dir .gb*"}));
  // The text goes as it stands: no trimming, no quoting, no change of case.
  EXPECT_EQ(shellArguments("/bin/sh", "  Echo 'a'  \"b\" "),
            (std::vector<std::string>{"/bin/sh", "-c", "  Echo 'a'  \"b\" "}));
  EXPECT_EQ(shellArguments("/bin/sh", ""), (std::vector<std::string>{"/bin/sh"}));
  EXPECT_EQ(shellArguments(builtIn, ""), (std::vector<std::string>{builtIn}));
}

// A console on fake host services, for the output filter and the shell command.
struct ConsoleFixture {
  VirtualClock clock;
  ScriptedKeys keys{clock};
  MemoryDisplay display;
  MemoryPrinter printer;
  Console console{display, printer};
  KeyboardMonitor monitor{keys, clock, console};

  std::string row(int n) {
    console.present();
    return rowText(display.last, n);
  }
};

TEST(ChildOutputFilter, ControlsActAndEscapeSequencesAreDropped) {
  struct Case {
    std::vector<std::string> writes;
    std::string row1;
    std::string row2;
    int column;  // where the cursor ends
  };
  const std::vector<Case> cases = {
      {{"plain text"}, "plain text", "", 11},
      {{"abc\rX"}, "Xbc", "", 2},
      {{"abc\bX"}, "abX", "", 4},
      {{"ab\ncd"}, "ab", "  cd", 5},  // a line feed alone keeps the column
      {{"ab\r\ncd"}, "ab", "cd", 3},
      {{"a\tb"}, "a       b", "", 10},
      {{"\x1b[1;31mred\x1b[0m"}, "red", "", 4},
      {{"\x1b[2J\x1b[Hhome"}, "home", "", 5},
      {{"\x1b]0;window title\aafter"}, "after", "", 6},
      {{"\x1b]2;title\x1b\\after"}, "after", "", 6},
      {{"\x1b(Bcharset"}, "charset", "", 8},
      {{"\x1b"
        "7saved\x1b"
        "8"},
       "saved",
       "",
       6},
      {{"\x1bPdevice control\x1b\\x"}, "x", "", 2},
      {{"\x1b[?25", "lsplit"}, "split", "", 6},
      {{"ab\x1b", "[", "31", "mcd"}, "abcd", "", 5},
      {{"a\x01\x02\x0e\x0f\x7f"
        "b"},
       "a\u2302b",
       "",
       4},
      {{"\x1b[31\x18gone"}, "gone", "", 5},
      {{"\x1b[1\r2mx"}, "x", "", 2},  // a carriage return inside a sequence still acts
  };
  for (const Case& c : cases) {
    ConsoleFixture f;
    ChildOutputFilter filter(f.console);
    for (const std::string& bytes : c.writes) filter.write(bytes);
    std::string label = ::testing::PrintToString(c.writes);
    EXPECT_EQ(f.row(1), c.row1) << label;
    EXPECT_EQ(f.row(2), c.row2) << label;
    EXPECT_EQ(f.console.column(), c.column) << label;
  }
}

TEST(ChildOutputFilter, BellRingsAndLongOutputScrollsTheTextArea) {
  ConsoleFixture f;
  ChildOutputFilter filter(f.console);
  filter.write("\a\a");
  EXPECT_EQ(f.display.bells, 2);
  for (int i = 1; i <= 30; ++i) filter.write("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(f.row(1), "line 8");
  EXPECT_EQ(f.row(23), "line 30");
  EXPECT_EQ(f.row(24), "");
  EXPECT_EQ(f.console.row(), 24);
}

// A Linux program writes UTF-8: its characters show as their glyphs, a character split over
// writes as well, what is no UTF-8 byte by byte, and nothing of it acts as a control. The
// built-in interpreter writes the console's own bytes, which show as they are.
TEST(ChildOutputFilter, Utf8TextShowsAsGlyphsAndOtherBytesAsTheyCame) {
  struct Case {
    ChildText text;
    std::vector<std::string> writes;
    std::string row1;
    int column;
  };
  const std::vector<Case> cases = {
      {ChildText::Utf8, {"hello w\xc3\xb6rld"}, "hello w\u00f6rld", 12},
      {ChildText::Cp437, {"hello w\xc3\xb6rld"}, "hello w\u251c\u2562rld", 13},
      {ChildText::Utf8, {"w\xc3", "\xb6rld"}, "w\u00f6rld", 6},
      {ChildText::Utf8, {"\xe2", "\x99", "\xaa|"}, "\u266a|", 3},  // glyph 13, no line end
      {ChildText::Utf8, {"\xe2\x80\xa2\xe2\x97\x98\xe2\x97\x8b|"}, "\u2022\u25d8\u25cb|", 5},
      {ChildText::Utf8, {"5 \xe2\x82\xac, \xe6\x97\xa5"}, "5 ?, ?", 7},
      {ChildText::Utf8,
       {"a\x80"
        "b\xe9x"},
       "a\u00c7b\u0398x",
       6},
      {ChildText::Utf8, {"\xc3\x1b[1m\xb6"}, "\u251c\u2562", 3},  // cut by a sequence
      {ChildText::Utf8, {"\xc3\r\xc3\xb6"}, "\u00f6", 2},         // cut by a control
      {ChildText::Utf8, {"\x1b]0;t\xc3\xb6tle\a\xc3\xb6"}, "\u00f6", 2},
  };
  for (const Case& c : cases) {
    ConsoleFixture f;
    ChildOutputFilter filter(f.console, c.text);
    for (const std::string& bytes : c.writes) filter.write(bytes);
    filter.finish();
    std::string label = ::testing::PrintToString(c.writes);
    EXPECT_EQ(f.row(1), c.row1) << label;
    EXPECT_EQ(f.row(2), "") << label;
    EXPECT_EQ(f.console.column(), c.column) << label;
  }
}

// A character cut short waits for the next write; at the end of the output it shows as its
// bytes.
TEST(ChildOutputFilter, CharacterCutShortByTheEndShowsAsItsBytes) {
  ConsoleFixture f;
  ChildOutputFilter filter(f.console, ChildText::Utf8);
  filter.write("ab\xe2\x82");
  EXPECT_EQ(f.row(1), "ab");
  EXPECT_EQ(f.console.column(), 3);
  filter.finish();
  EXPECT_EQ(f.row(1), "ab\u0393\u00e9");
  EXPECT_EQ(f.console.column(), 5);
}

struct ShellFixture : ConsoleFixture {
  FakeProcesses processes;
  ShellCommand shell{console, monitor, processes};
};

TEST(ShellCommand, CommandOfMoreThan124CharactersIsRefusedBeforeAnythingStarts) {
  ShellFixture f;
  EXPECT_EQ(errorOf([&] { f.shell.runShellCommand(std::string(125, 'x')); }),
            ErrorNumber::IllegalFunctionCall);
  EXPECT_TRUE(f.processes.calls.empty());
  f.shell.runShellCommand(std::string(124, 'x'));
  ASSERT_EQ(f.processes.calls.size(), 1u);
  EXPECT_EQ(f.processes.calls[0][2], std::string(124, 'x'));
}

TEST(ShellCommand, RunsTheComspecShellInACopyOfTheEnvironment) {
  ShellFixture f;
  f.processes.env = {"comspec=/bin/false", "HOME=/root", "COMSPEC=/bin/sh", "COMSPEC=/x"};
  f.shell.runShellCommand("dir .gb*");
  ASSERT_EQ(f.processes.calls.size(), 1u);
  EXPECT_EQ(f.processes.calls[0], (std::vector<std::string>{"/bin/sh", "-c", "dir .gb*"}));
  EXPECT_EQ(f.processes.passedEnvironment, f.processes.env);

  f.processes.env = {"PATH=/bin"};
  f.shell.runShellCommand("");
  EXPECT_EQ(f.processes.calls[1], (std::vector<std::string>{std::string(kBuiltInShellPath)}));
}

TEST(ShellCommand, OutputStartsAtTheCursorAndTheConsoleGoesOnWhereItEnds) {
  ShellFixture f;
  f.console.switchMode(9);
  f.console.printText("before", EndLine::yes);
  f.console.setCursor(9, 1);
  f.processes.chunks = {"FIRST   GB\r\n", "\x1b[0mSECOND  GB\r\n", "tail"};
  f.shell.runShellCommand("dir .gb*");
  EXPECT_EQ(f.row(1), "before");
  EXPECT_EQ(f.row(9), "FIRST   GB");
  EXPECT_EQ(f.row(10), "SECOND  GB");
  EXPECT_EQ(f.row(11), "tail");
  EXPECT_EQ(f.console.row(), 11);
  EXPECT_EQ(f.console.column(), 5);
  f.console.printText("", EndLine::yes);
  f.console.printText("next", EndLine::no);
  EXPECT_EQ(f.row(12), "next");
}

// One picture for each pause of the child, holding all it wrote until then; none for the
// pieces in between.
TEST(ShellCommand, TheConsoleIsShownWhenTheChildPausesNotForEachPiece) {
  ShellFixture f;
  f.console.switchMode(9);
  f.console.setCursor(9, 1);
  f.processes.chunks = {"one\r\n", "two\r\n", "thr", "ee"};
  f.processes.pausesAfter = {1};
  int showsBefore = 0;
  f.processes.during = [&] { showsBefore = f.display.shows; };
  std::vector<std::vector<std::string>> pictures;  // rows 9 to 11, and the pictures so far
  f.processes.afterShow = [&] {
    pictures.push_back({rowText(f.display.last, 9), rowText(f.display.last, 10),
                        rowText(f.display.last, 11),
                        std::to_string(f.display.shows - showsBefore)});
  };
  f.shell.runShellCommand("dir .gb*");
  EXPECT_EQ(pictures, (std::vector<std::vector<std::string>>{{"one", "two", "", "1"},
                                                             {"one", "two", "three", "2"}}));
}

TEST(ShellCommand, TextModeShowsTheCursorWhileTheChildRunsAndGraphicsModeDoesNot) {
  for (int mode : {0, 9}) {
    ShellFixture f;
    f.console.switchMode(mode);
    f.console.setCursor(5, 7);
    std::optional<CursorState> shownDuring;
    f.processes.during = [&] { shownDuring = f.display.last.cursor; };
    f.shell.runShellCommand("dir .gb*");
    ASSERT_TRUE(shownDuring.has_value());
    EXPECT_EQ(shownDuring->shown, mode == 0) << "mode " << mode;
    EXPECT_EQ(shownDuring->row, 5);
    EXPECT_EQ(shownDuring->column, 7);
    f.console.present();
    EXPECT_FALSE(f.display.last.cursor.shown) << "mode " << mode;
  }
}

// A shell of the Linux system speaks UTF-8; the built-in one the console's own code page. What
// is left of a character when the child ends is shown all the same.
TEST(ShellCommand, ComspecOutputIsUtf8AndTheBuiltInInterpretersIsTheConsoles) {
  struct Case {
    std::vector<std::string> environment;
    std::string row;
  };
  const Case cases[] = {
      {{"COMSPEC=/bin/sh"}, "w\u00f6rld\u251c"},
      {{}, "w\u251c\u2562rld\u251c"},
  };
  for (const Case& c : cases) {
    ShellFixture f;
    f.processes.env = c.environment;
    f.console.setCursor(3, 1);
    f.processes.chunks = {"w\xc3", "\xb6rld\xc3"};
    f.shell.runShellCommand("dir .gb*");
    EXPECT_EQ(f.row(3), c.row) << ::testing::PrintToString(c.environment);
  }
}

TEST(ShellCommand, OutputEndingOnTheLabelRowScrollsOnceAndLeavesTheCursorOnRow24) {
  ShellFixture f;
  f.console.switchMode(9);
  f.console.printText("top row", EndLine::yes);
  f.console.printText("second row", EndLine::yes);
  f.console.setCursor(25, 1);
  f.processes.chunks = {"x"};
  f.shell.runShellCommand("dir .gb*");
  EXPECT_EQ(f.console.row(), 24);
  EXPECT_EQ(f.console.column(), 1);
  EXPECT_EQ(f.row(1), "second row");

  // Anywhere else the console simply goes on.
  ShellFixture g;
  g.console.setCursor(24, 1);
  g.processes.chunks = {"y"};
  g.shell.runShellCommand("dir .gb*");
  EXPECT_EQ(g.console.row(), 24);
  EXPECT_EQ(g.console.column(), 2);
}

TEST(ShellCommand, StartFailuresAreRaisedAfterTheConsoleTookTheMachineBack) {
  struct Case {
    StartFailure failure;
    ErrorNumber error;
  };
  for (Case c : {Case{StartFailure::OutOfMemory, ErrorNumber::OutOfMemory},
                 Case{StartFailure::Other, ErrorNumber::IllegalFunctionCall}}) {
    ShellFixture f;
    f.console.setCursor(25, 3);
    f.processes.failure = c.failure;
    EXPECT_EQ(errorOf([&] { f.shell.runShellCommand("dir .gb*"); }), c.error);
    EXPECT_EQ(f.console.row(), 24);
    EXPECT_EQ(f.console.column(), 1);
  }
}

TEST(ShellCommand, KeysGoToTheChildUnlessTheBuiltInInterpreterRunsACommand) {
  struct Case {
    std::vector<std::string> environment;
    std::string command;
    bool keysToChild;
  };
  const std::vector<Case> cases = {
      {{"COMSPEC=/bin/sh"}, "dir .gb*", true},
      {{}, "dir .gb*", false},
      {{"COMSPEC=\\COMMAND.COM"}, "dir .gb*", false},
      {{}, "", true},  // the interpreter at its prompt reads them
  };
  for (const Case& c : cases) {
    ShellFixture f;
    f.processes.env = c.environment;
    f.shell.runShellCommand(c.command);
    EXPECT_EQ(f.processes.keysPassed, std::vector<bool>{c.keysToChild})
        << ::testing::PrintToString(c.environment) << " " << c.command;
  }
}

// Typed while the child ran and not given to it, the keys wait in the keyboard queue for
// the next line input, in the order typed; the monitor sees them as it would have.
TEST(ShellCommand, KeptKeysWaitInTheQueueInOrder) {
  ShellFixture f;
  KeyEvent release = charKey('b');
  release.action = KeyAction::Release;
  f.processes.keptKeys = {functionKey(1), charKey('b'), release, namedKey(KeyCode::Pause, kModCtrl),
                          namedKey(KeyCode::Enter, 0, 13)};
  f.shell.runShellCommand("dir .gb*");
  std::vector<KeyEvent> queued;
  while (!f.monitor.queueEmpty()) queued.push_back(f.monitor.takeKey());
  EXPECT_EQ(queued,
            (std::vector<KeyEvent>{functionKey(1), charKey('b'), namedKey(KeyCode::Enter, 0, 13)}));
  EXPECT_TRUE(f.monitor.takeBreakRequest());
}

TEST(ShellCommand, RequestToEndWhileTheChildRunsEndsTheProgram) {
  for (int signal : {SIGTERM, SIGHUP, 0}) {
    ShellFixture f;
    f.console.switchMode(0);
    f.console.setCursor(7, 3);
    f.processes.endRequest = namedKey(KeyCode::Quit, 0, static_cast<uint8_t>(signal));
    std::optional<int> ended;
    try {
      f.shell.runShellCommand("dir .gb*");
    } catch (const HostQuit& quit) {
      ended = quit.signal;
    }
    EXPECT_EQ(ended, signal);
    EXPECT_TRUE(f.monitor.quitRequested());
    f.console.present();
    EXPECT_FALSE(f.display.last.cursor.shown) << "the cursor is the console's again";
  }
}

// The shell command over real child programs, with COMSPEC set as each case needs.
class RealShellCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* comspec = std::getenv("COMSPEC");
    if (comspec != nullptr) savedComspec_ = comspec;
    unsetenv("COMSPEC");
    unsetenv("comspec");
    root_ = std::filesystem::temp_directory_path() /
            ("kartomix-shell-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    unsetenv("comspec");
    if (savedComspec_) {
      setenv("COMSPEC", savedComspec_->c_str(), 1);
    } else {
      unsetenv("COMSPEC");
    }
    std::filesystem::remove_all(root_);
  }

  void writeFile(const std::string& name, size_t size) {
    std::ofstream(root_ / name, std::ios::binary) << std::string(size, 'r');
  }

  // Runs `command` on a graphics screen from row 9, as the CheckSum tool does.
  std::optional<ErrorNumber> run(std::string_view command, KeyEvents* keys = nullptr) {
    std::optional<UnwatchedChildKeys> childKeys;
    if (keys != nullptr) childKeys.emplace(*keys);
    PosixProcesses processes(childKeys ? &*childKeys : nullptr, "/proc/self/exe", root_.string());
    ShellCommand shell(f_.console, f_.monitor, processes);
    f_.console.switchMode(9);
    f_.console.setCursor(9, 1);
    return errorOf([&] { shell.runShellCommand(command); });
  }

  std::vector<std::string> rows(int from, int to) {
    std::vector<std::string> texts;
    for (int row = from; row <= to; ++row) texts.push_back(f_.row(row));
    return texts;
  }

  ConsoleFixture f_;
  std::filesystem::path root_;
  std::optional<std::string> savedComspec_;
};

TEST_F(RealShellCommand, WithoutComspecTheBuiltInShellListsTheRomFiles) {
  writeFile("puzzle.gb", 32768);
  writeFile("Tetris.GBC", 65536);
  writeFile("readme.txt", 10);
  EXPECT_EQ(run("dir .gb*"), std::nullopt);
  std::vector<std::string> shown = rows(9, 16);
  EXPECT_EQ(shown[0], " Volume in drive C has no label");
  EXPECT_EQ(shown[1], " Directory of C:\\");
  EXPECT_EQ(shown[2], "");
  std::vector<std::string> files = {shown[3].substr(0, 22), shown[4].substr(0, 22)};
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files[0], "PUZZLE   GB      32768");
  EXPECT_EQ(files[1], "TETRIS   GBC     65536");
  EXPECT_TRUE(shown[5].starts_with("        2 File(s) ")) << shown[5];
  EXPECT_TRUE(shown[5].ends_with(" bytes free")) << shown[5];
  EXPECT_EQ(shown[6], "");
  EXPECT_EQ(f_.console.row(), 15);
  EXPECT_EQ(f_.console.column(), 1);
}

TEST_F(RealShellCommand, KeysTypedWhileTheBuiltInShellListsAreTheProgramsAfter) {
  writeFile("puzzle.gb", 32768);
  // A name the listing does not hold: given to the child, it would show as the echo.
  f_.keys.type("zelda.gb\r");
  EXPECT_EQ(run("dir .gb*", &f_.keys), std::nullopt);
  EXPECT_EQ(f_.row(9), " Volume in drive C has no label");
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(f_.row(row).find("zelda"), std::string::npos) << "row " << row;
  }
  // However many of them came while the child ran, the rest wait for the program's next look.
  // The terminal hands typed bytes on in its own time, so the looks go on until all are in.
  const std::string typed = "zelda.gb\r";
  std::string queued;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (queued.size() < typed.size() && std::chrono::steady_clock::now() < deadline) {
    f_.monitor.pump(std::chrono::milliseconds(20));
    while (!f_.monitor.queueEmpty()) queued += static_cast<char>(f_.monitor.takeKey().ch);
  }
  EXPECT_EQ(queued, typed);
}

TEST_F(RealShellCommand, LowerCaseComspecIsIgnored) {
  setenv("comspec", "/bin/sh", 1);
  EXPECT_EQ(run("dir .gb*"), std::nullopt);
  EXPECT_EQ(f_.row(9), " Volume in drive C has no label");
  EXPECT_EQ(f_.row(12), "File not found");
}

TEST_F(RealShellCommand, ComspecShellRunsTheTextInDriveC) {
  setenv("COMSPEC", "/bin/sh", 1);
  EXPECT_EQ(run("echo one; printf 'two\\n'; pwd"), std::nullopt);
  EXPECT_EQ(f_.row(9), "one");
  EXPECT_EQ(f_.row(10), "two");
  EXPECT_EQ(f_.row(11), std::filesystem::canonical(root_).string());
  EXPECT_EQ(f_.row(12), "");
  EXPECT_EQ(f_.console.row(), 12);
}

// Through the child's terminal: a character written in two halves, a moment apart, is one.
TEST_F(RealShellCommand, ComspecCharacterSplitAcrossWritesIsOneGlyph) {
  setenv("COMSPEC", "/bin/sh", 1);
  EXPECT_EQ(run("printf 'w\\303'; sleep 0.2; printf '\\266rld\\n'"), std::nullopt);
  EXPECT_EQ(f_.row(9), "w\u00f6rld");
}

TEST_F(RealShellCommand, ComspecNamingNoProgramIsIllegalFunctionCall) {
  writeFile("not-a-program", 20);
  const std::vector<std::string> shells = {"/nonexistent/shell", (root_ / "not-a-program").string(),
                                           root_.string(), ""};
  for (const std::string& shell : shells) {
    setenv("COMSPEC", shell.c_str(), 1);
    EXPECT_EQ(run("dir .gb*"), ErrorNumber::IllegalFunctionCall) << shell;
  }
}

#ifdef KARTOMIX_BINARY
TEST_F(RealShellCommand, ProgramExecutableRunsTheBuiltInShell) {
  writeFile("zelda.gb", 524288);
  PosixProcesses processes(nullptr, KARTOMIX_BINARY, root_.string());
  ShellCommand shell(f_.console, f_.monitor, processes);
  f_.console.setCursor(1, 1);
  EXPECT_EQ(errorOf([&] { shell.runShellCommand("dir .gb*"); }), std::nullopt);
  EXPECT_EQ(f_.row(2), " Directory of C:\\");
  EXPECT_EQ(f_.row(4).substr(0, 22), "ZELDA    GB     524288");
}
#endif

}  // namespace
}  // namespace kartomix

// This test binary stands in for the program's executable when the built-in shell is asked
// for, so the whole way from the shell command to the listing runs here. As in the program,
// that is decided in main, once every global of the libraries has been made.
int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == kartomix::kBuiltInShellOption) {
    return kartomix::runBuiltInShell(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
