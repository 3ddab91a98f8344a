// The real program on a pseudo-terminal whose other side is a terminal emulator: its
// screens, its keys, its child programs and its end, as the user sees them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "dos/builtin_shell.h"
#include "host/posix/posix_file_system.h"
#include "host/terminal/terminal.h"

#include "support/pty.h"

#ifdef KARTOMIX_HAVE_VTERM
#include "support/program_harness.h"
#include "support/vterm_looks.h"
#include "support/vterm_screen.h"
#endif

namespace kartomix {
namespace {

using testing::isRaw;
using testing::modesOf;

#ifdef KARTOMIX_HAVE_VTERM

using testing::drawnText;
using testing::expectCursorShows;
using testing::expectedLook;
using testing::ScriptedKeys;
using testing::VtermScreen;

#ifdef KARTOMIX_BINARY

// The real program on a pty whose other side is the emulator: what it draws is fed to
// libvterm, and what libvterm answers goes back, as a terminal's answers do.
class BinaryOnPty {
 public:
  // `environment`: "NAME=value" sets a variable for the program, "NAME" alone unsets it.
  BinaryOnPty(const std::string& drive, bool trueColour, int rows = 25, int columns = 80,
              const std::vector<std::string>& environment = {})
      : screen(rows, columns) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      if (chdir(drive.c_str()) != 0) _exit(120);
      setenv("TERM", "xterm-256color", 1);
      if (trueColour) {
        setenv("COLORTERM", "truecolor", 1);
      } else {
        unsetenv("COLORTERM");
      }
      for (const std::string& entry : environment) {
        size_t equals = entry.find('=');
        if (equals == std::string::npos) {
          unsetenv(entry.c_str());
        } else {
          setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
      }
      execl(KARTOMIX_BINARY, "kartomix", "--terminal", "--drive-c", drive.c_str(), nullptr);
      _exit(121);
    }
  }
  BinaryOnPty(const BinaryOnPty&) = delete;
  BinaryOnPty& operator=(const BinaryOnPty&) = delete;
  ~BinaryOnPty() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return pid_ > 0 && master_ >= 0; }

  // The terminal's window is made `rows` by `columns`: the program gets SIGWINCH.
  void resize(int rows, int columns) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    screen.resize(rows, columns);
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  pid_t pid() const { return pid_; }
  int master() const { return master_; }

  void send(std::string_view bytes) {
    [[maybe_unused]] ssize_t n = ::write(master_, bytes.data(), bytes.size());
  }

  // Reads what the program draws, waiting up to `ms` for it; false once it has ended.
  bool pump(int ms) {
    pollfd in{master_, POLLIN, 0};
    if (poll(&in, 1, ms) <= 0) return true;
    char buffer[16384];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    sent.append(buffer, static_cast<size_t>(n));
    screen.feed(std::string_view(buffer, static_cast<size_t>(n)));
    std::string replies = screen.takeReplies();
    // As a terminal with the kitty keyboard protocol: its flags come before the attributes.
    if (answerKitty && !kittyAnswered_ && sent.find("\x1b[?u") != std::string::npos) {
      kittyAnswered_ = true;
      replies = "\x1b[?0u" + replies;
    }
    // What the terminal had sent before it read the pop comes before its answers.
    if (!afterPop.empty() && sent.find("\x1b[<u") != std::string::npos) {
      replies = std::exchange(afterPop, {}) + replies;
    }
    if (!replies.empty()) send(replies);
    return true;
  }

  // Whether the program asked for the kitty keyboard flags last, rather than popped them.
  bool kittyFlagsPushed() const {
    size_t push = sent.rfind("\x1b[>31u"), pop = sent.rfind("\x1b[<u");
    return push != std::string::npos && (pop == std::string::npos || pop < push);
  }
  bool modifyOtherKeysOn() const {
    size_t on = sent.rfind("\x1b[>4;1m"), off = sent.rfind("\x1b[>4m");
    return on != std::string::npos && (off == std::string::npos || off < on);
  }

  // The terminal goes away, as when its window is closed.
  void closeTerminal() {
    ::close(master_);
    master_ = -1;
  }

  // Until nothing more has come for a while: the program waits for a key.
  void waitUntilQuiet() {
    pollfd in{master_, POLLIN, 0};
    while (poll(&in, 1, 200) > 0) {
      if (!pump(0)) return;
    }
  }

  // Waits until `done` holds, at most `limitMs` (generous: only a broken program takes long).
  bool waitFor(const std::function<bool()>& done, int limitMs = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!pump(20) && !done()) return false;
    }
    return true;
  }

  // The exit code, once the program has ended by itself.
  std::optional<int> exitCode(int limitMs = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
      bool open = pump(20);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        while (pump(50)) {
          pollfd in{master_, POLLIN, 0};
          if (poll(&in, 1, 50) <= 0) break;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  VtermScreen screen;
  std::string sent;          // every byte the program wrote to its terminal
  bool answerKitty = false;  // set before the first pump
  std::string afterPop;      // sent once the program has popped the kitty flags

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  bool kittyAnswered_ = false;
};

// The first cell where the emulator differs from the model's frame, or "" when none does.
std::string firstDifference(const VtermScreen& screen, const Frame& frame, int rows,
                            int skippedRow = 0, bool terminalCursor = false) {
  for (int row = 1; row <= rows; ++row) {
    if (row == skippedRow) continue;
    for (int column = 1; column <= kColumns; ++column) {
      VtermScreen::CellLook want = expectedLook(frame, row, column, terminalCursor);
      VtermScreen::CellLook got = screen.cell(row, column);
      if (got != want) {
        return "row " + std::to_string(row) + " column " + std::to_string(column) + ": got '" +
               got.text + "' " + std::to_string(got.fg) + "/" + std::to_string(got.bg) +
               ", want '" + want.text + "' " + std::to_string(want.fg) + "/" +
               std::to_string(want.bg);
      }
    }
  }
  return "";
}

bool showsMenu(const VtermScreen& screen) {
  return screen.rowText(5).find("KARTOMIX") != std::string::npos &&
         screen.rowText(14).find("F5.") != std::string::npos;
}

// One thing the user does: for the model a step of the key script, for the terminal the
// bytes it sends. Each is done only once the program waits, in both.
struct UserStep {
  std::function<void(ScriptedKeys&)> model;
  std::string bytes;
};

UserStep typed(const std::string& text) {
  return UserStep{[text](ScriptedKeys& k) { k.type(text); }, text};
}
UserStep pressed(const KeyEvent& key, const std::string& bytes) {
  return UserStep{[key](ScriptedKeys& k) { k.key(key); }, bytes};
}
UserStep functionKeyStep(int n) {
  static const char* const kBytes[] = {"\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~"};
  return UserStep{[n](ScriptedKeys& k) { k.fn(n); }, kBytes[n - 1]};
}

// A screen of the program and the steps that lead to it.
struct ScreenCase {
  std::string name;
  std::vector<UserStep> steps;
};

void PrintTo(const ScreenCase& testCase, std::ostream* os) {
  *os << testCase.name;
}

const KeyEvent kCtrlBreak = namedKey(KeyCode::Pause, kModCtrl);

std::vector<ScreenCase> screenCases() {
  std::vector<ScreenCase> cases;
  cases.push_back({"menu", {}});
  cases.push_back({"help", {functionKeyStep(4)}});
  cases.push_back({"version", {functionKeyStep(3)}});
  cases.push_back({"version_then_help", {functionKeyStep(3), functionKeyStep(4)}});
  cases.push_back({"header_tool_name", {functionKeyStep(1)}});
  cases.push_back({"header_tool_title", {functionKeyStep(1), typed("rom.gb\r")}});
  cases.push_back({"header_tool_typing",
                   {functionKeyStep(1), typed("rom.gb\r"), typed("NEW"),
                    pressed(namedKey(KeyCode::Left), "\x1b[D")}});
  cases.push_back({"header_tool_insert_over_text",
                   {functionKeyStep(1), typed("ab"), pressed(namedKey(KeyCode::Home), "\x1b[H"),
                    pressed(namedKey(KeyCode::Insert), "\x1b[2~")}});
  cases.push_back(
      {"header_tool_insert_at_end",
       {functionKeyStep(1), typed("ab"), pressed(namedKey(KeyCode::Insert), "\x1b[2~")}});
  cases.push_back(
      {"header_tool_labels", {functionKeyStep(1), pressed(charKey(20, kModCtrl), "\x14")}});
  cases.push_back({"checksum_listing", {functionKeyStep(2)}});
  cases.push_back({"checksum_verdict", {functionKeyStep(2), typed("rom.gb\r")}});
  cases.push_back({"fatal_report", {functionKeyStep(1), typed("\r")}});
  cases.push_back({"break_report", {pressed(kCtrlBreak, "\x1c")}});
  cases.push_back({"break_in_help", {functionKeyStep(4), pressed(kCtrlBreak, "\x1c")}});
  return cases;
}

const std::string kRomTitle = "TERMINALTEST";

// The screen, truecolour or not, and whether the terminal takes a colour for its cursor.
class ProgramOnVterm : public ::testing::TestWithParam<std::tuple<ScreenCase, bool, bool>> {};

TEST_P(ProgramOnVterm, ScreenReadsBackAsTheModelHasIt) {
  const ScreenCase& screenCase = std::get<0>(GetParam());
  bool trueColour = std::get<1>(GetParam());
  bool colouredCursor = std::get<2>(GetParam());
  std::string rom = testing::makeRom(32768, kRomTitle);

  testing::TemporaryDirectory drive;
  drive.write("rom.gb", rom);

  testing::ProgramHarness model;
  model.drive.write("rom.gb", rom);
  // The model's command interpreter lists what the program's own lists on the same drive.
  model.processes.chunks = {builtInCommandOutput(PosixFileSystem(drive.path()), "dir .gb*")};
  for (const UserStep& step : screenCase.steps) {
    model.keys().then([] {});  // the program waits for a key
    step.model(model.keys());
  }
  model.snapshot();
  model.run();
  ASSERT_EQ(model.snapshots.size(), 1u);
  const Frame& expected = model.snapshots[0];

  BinaryOnPty program(drive.path(), trueColour);
  program.screen.takeCursorColours(colouredCursor);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitFor([&] { return showsMenu(program.screen); }))
      << program.screen.screenText();
  for (const UserStep& step : screenCase.steps) {
    program.waitUntilQuiet();
    program.send(step.bytes);
  }
  // The free space of the disk changes from one moment to the next: its row is left out.
  int freeSpaceRow = 0;
  for (int row = 1; row <= kRows; ++row) {
    if (testing::rowText(expected, row).find("bytes free") != std::string::npos) freeSpaceRow = row;
  }
  bool same = program.waitFor([&] {
    return firstDifference(program.screen, expected, 25, freeSpaceRow, colouredCursor).empty();
  });
  EXPECT_TRUE(same) << firstDifference(program.screen, expected, 25, freeSpaceRow, colouredCursor)
                    << "\nterminal:\n"
                    << program.screen.screenText() << "model:\n"
                    << testing::screenText(expected);
  program.waitUntilQuiet();
  expectCursorShows(program.screen, expected, colouredCursor, "the program's cursor");
}

std::string screenCaseName(
    const ::testing::TestParamInfo<std::tuple<ScreenCase, bool, bool>>& param) {
  return std::get<0>(param.param).name + (std::get<1>(param.param) ? "_truecolour" : "_16") +
         (std::get<2>(param.param) ? "_coloured_cursor" : "");
}

INSTANTIATE_TEST_SUITE_P(Screens, ProgramOnVterm,
                         ::testing::Combine(::testing::ValuesIn(screenCases()), ::testing::Bool(),
                                            ::testing::Bool()),
                         screenCaseName);

TEST(ProgramOnVterm, ClosingScreenStaysWithTheCursorBelowIt) {
  testing::ProgramHarness model;
  model.keys().then([] {}).fn(5);
  ASSERT_EQ(model.run(), 0);
  const Frame& expected = model.screen();

  testing::TemporaryDirectory drive;
  BinaryOnPty program(drive.path(), false);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitFor([&] { return showsMenu(program.screen); }));
  program.waitUntilQuiet();
  program.send("\x1b[15~");
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(firstDifference(program.screen, expected, 25), "")
      << program.screen.screenText() << "model:\n"
      << testing::screenText(expected);
  EXPECT_TRUE(program.screen.cursorVisible());
  EXPECT_EQ(program.screen.cursorRow(), expected.cursor.row);
  EXPECT_EQ(program.screen.cursorColumn(), 1);
}

// Ctrl with ], ^ or _ in each form a terminal sends it: one beep each, and nothing typed.
TEST(ProgramOnVterm, CtrlWithPunctuationBeepsAndTypesNothing) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"ctrl+] as a control byte", "\x1d"},
      {"ctrl+^ as a control byte", "\x1e"},
      {"ctrl+_ as a control byte", "\x1f"},
      {"ctrl+] with modifyOtherKeys", "\x1b[27;5;93~"},
      {"ctrl+6 with modifyOtherKeys", "\x1b[27;5;54~"},
      {"ctrl+- with modifyOtherKeys", "\x1b[27;5;45~"},
      {"ctrl+] in the kitty protocol", "\x1b[93;5u"},
      {"ctrl+shift+6 in the kitty protocol", "\x1b[54;6u"},
      {"ctrl+shift+- in the kitty protocol", "\x1b[45;6u"},
  };
  testing::TemporaryDirectory drive;
  BinaryOnPty program(drive.path(), false);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitFor([&] { return showsMenu(program.screen); }));
  program.waitUntilQuiet();
  program.send("\x1bOP");
  ASSERT_TRUE(program.waitFor([&] {
    for (int row = 1; row <= kRows; ++row) {
      if (program.screen.rowText(row) == "Name of the ROM >") return true;
    }
    return false;
  })) << program.screen.screenText();
  int promptRow = program.screen.cursorRow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program.waitUntilQuiet();
    int bells = program.screen.bells();
    program.send("a" + c.bytes + "b");
    EXPECT_TRUE(program.waitFor(
        [&] { return program.screen.rowText(promptRow) == "Name of the ROM >ab"; }, 3000))
        << program.screen.rowText(promptRow);
    program.waitUntilQuiet();
    EXPECT_EQ(program.screen.bells() - bells, 1);
    program.send("\x1b");  // Esc empties the line for the next case
    EXPECT_TRUE(program.waitFor(
        [&] { return program.screen.rowText(promptRow) == "Name of the ROM >"; }, 3000));
  }
}

TEST(ProgramOnVterm, TwentyFourRowsShowTheMenuAndASmallerTerminalAMessage) {
  testing::TemporaryDirectory drive;
  {
    BinaryOnPty program(drive.path(), false, 24, 80);
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(program.waitFor([&] { return showsMenu(program.screen); }))
        << program.screen.screenText();
  }
  BinaryOnPty program(drive.path(), false, 20, 60);
  ASSERT_TRUE(program.started());
  EXPECT_TRUE(program.waitFor([&] {
    return program.screen.rowText(1) == "The terminal is too small for kartomix.";
  })) << program.screen.screenText();
}

// The command input is drawn black on black: what is typed there, and the "Redo from start"
// of a line that does not fit, reach the terminal as blanks, not as characters a selection,
// the scroll-back or a terminal's minimum contrast would give away.
TEST(ProgramOnVterm, HiddenTextIsInNoCellAndInNoByteSent) {
  for (bool trueColour : {false, true}) {
    testing::TemporaryDirectory drive;
    BinaryOnPty program(drive.path(), trueColour);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitFor([&] { return showsMenu(program.screen); }));
    program.waitUntilQuiet();
    size_t from = program.sent.size();
    program.send("secret,");
    program.waitUntilQuiet();
    program.send("\r");
    program.waitUntilQuiet();
    std::string screen = program.screen.screenText();
    EXPECT_EQ(screen.find("secret"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Redo"), std::string::npos) << screen;
    for (int row = 1; row <= 4; ++row) {
      EXPECT_EQ(program.screen.rowText(row), "") << "row " << row << " truecolour " << trueColour;
    }
    // The help box shows once the keys before F4 have been taken.
    program.send("\x1bOS");
    ASSERT_TRUE(program.waitFor([&] {
      return program.screen.screenText().find("Any questions") != std::string::npos;
    })) << program.screen.screenText();
    std::string drawn = drawnText(std::string_view(program.sent).substr(from));
    EXPECT_EQ(drawn.find("secret"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("Redo"), std::string::npos) << drawn;
  }
}

// Stopped from outside and continued: the terminal is the shell's while the program is
// stopped, and every mode the program set is set again after, the screen drawn anew.
TEST(ProgramOnVterm, StopAndContinueSetTheTerminalUpAgain) {
  testing::TemporaryDirectory drive;
  BinaryOnPty program(drive.path(), false);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitFor([&] { return showsMenu(program.screen); }));
  program.waitUntilQuiet();
  ASSERT_TRUE(isRaw(modesOf(program.master())));
  ASSERT_FALSE(program.screen.cursorVisible());

  ASSERT_EQ(kill(program.pid(), SIGTSTP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(program.pid(), &status, WUNTRACED), program.pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  program.waitUntilQuiet();
  EXPECT_FALSE(isRaw(modesOf(program.master())));
  EXPECT_TRUE(program.screen.cursorVisible());
  EXPECT_NE(program.sent.rfind("\x1b[>4m"), std::string::npos);
  // The shell clears the screen and prints its prompt.
  program.screen.feed("\x1b[H\x1b[2J$ ");

  size_t from = program.sent.size();
  ASSERT_EQ(kill(program.pid(), SIGCONT), 0);
  EXPECT_TRUE(program.waitFor([&] { return showsMenu(program.screen); }))
      << program.screen.screenText();
  program.waitUntilQuiet();
  EXPECT_TRUE(isRaw(modesOf(program.master())));
  EXPECT_FALSE(program.screen.cursorVisible());
  EXPECT_EQ(program.screen.rowText(1), "");
  EXPECT_NE(program.sent.find("\x1b[>4;1m", from), std::string::npos);
  // The keys still work: F5 ends the program.
  program.send("\x1b[15~");
  EXPECT_EQ(program.exitCode(), 0);
}

// A terminal that cannot place the cursor is not drawn on at all: one line on standard
// error and exit status 2. A terminal that terminfo does not know is taken to be able to.
TEST(ProgramOnVterm, TerminalWithoutCursorAddressingIsRefused) {
  testing::TemporaryDirectory drive;
  // Entries of our own: one without cursor addressing, one with it.
  auto entry = [](bool cup) {
    std::string bytes;
    auto put16 = [&](int v) {
      bytes += static_cast<char>(v & 0xFF);
      bytes += static_cast<char>((v >> 8) & 0xFF);
    };
    for (int v : {0432, 3, 0, 0, 11, 4}) put16(v);
    bytes += std::string("kx\0", 3);
    bytes += '\0';  // the numbers start on an even byte
    for (int i = 0; i < 10; ++i) put16(-1);
    put16(cup ? 0 : -1);
    return bytes + std::string("\x1b[H\0", 4);
  };
  std::filesystem::create_directories(drive.file("terminfo/k"));
  drive.write("terminfo/k/kx-glass", entry(false));
  drive.write("terminfo/k/kx-screen", entry(true));
  const std::string terminfo = "TERMINFO=" + drive.file("terminfo");
  const std::string kRefusal =
      "kartomix: the terminal cannot show full screens; use --headless or --window";
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    bool refused;
  };
  const Case cases[] = {
      {"TERM=dumb", {"TERM=dumb"}, true},
      {"TERM unset", {"TERM"}, true},
      {"TERM empty", {"TERM="}, true},
      {"an entry without cursor addressing", {terminfo, "TERM=kx-glass"}, true},
      {"an entry with cursor addressing", {terminfo, "TERM=kx-screen"}, false},
      {"a terminal terminfo does not know", {"TERM=kx-no-such-terminal"}, false},
      {"TERM=xterm-256color", {}, false},
  };
  for (const Case& c : cases) {
    BinaryOnPty program(drive.path(), false, 25, 80, c.environment);
    ASSERT_TRUE(program.started()) << c.name;
    if (c.refused) {
      EXPECT_EQ(program.exitCode(), 2) << c.name;
      EXPECT_EQ(program.sent, kRefusal + "\r\n") << c.name;
    } else {
      EXPECT_TRUE(program.waitFor([&] { return showsMenu(program.screen); }))
          << c.name << "\n"
          << program.screen.screenText();
    }
  }
}

// Below 80 by 24 nothing acts unseen: keys wait until the terminal is large enough again,
// and then the screen is drawn and they are taken in order.
TEST(ProgramOnVterm, KeysWaitWhileTheTerminalIsTooSmall) {
  testing::TemporaryDirectory drive;
  std::string rom = testing::makeRom(32768, "OLDTITLE");
  drive.write("rom.gb", rom);
  BinaryOnPty program(drive.path(), false, 20, 60);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitFor(
      [&] { return program.screen.rowText(1) == "The terminal is too small for kartomix."; }));
  program.waitUntilQuiet();
  // The header tool, a name, a title, and F5 to end: all typed blind.
  for (const char* keys : {"\x1bOP", "rom.gb\r", "NEW\r", "\x1b[15~"}) {
    program.send(keys);
    program.waitUntilQuiet();
  }
  EXPECT_EQ(program.exitCode(500), std::nullopt) << "the keys acted unseen";
  EXPECT_TRUE(drive.read("rom.gb") == rom) << "the title was written unseen";
  EXPECT_EQ(program.screen.rowText(1), "The terminal is too small for kartomix.");

  size_t beforeResize = program.sent.size();
  program.resize(25, 80);
  EXPECT_EQ(program.exitCode(), 0);
  std::string expected = rom;
  expected.replace(0x134, 3, "NEW");
  EXPECT_TRUE(drive.read("rom.gb") == expected) << "the title was not written";
  // The menu is drawn again first; the keys typed ahead then take the program through the
  // header tool to the closing screen.
  std::string drawn = drawnText(std::string_view(program.sent).substr(beforeResize));
  size_t menu = drawn.find("F5. Quit KARTOMIX");
  size_t closing = drawn.find("Programed by Zu-K4rn");
  EXPECT_LT(menu, closing) << drawn;
  EXPECT_NE(closing, std::string::npos) << drawn;
}

// The keys that end the program act all the same: Ctrl+C and Ctrl+Break give the break
// report, and Ctrl+C, a key, leaves it.
TEST(ProgramOnVterm, BreakActsWhileTheTerminalIsTooSmall) {
  for (const char* breakKey : {"\x03", "\x1c"}) {
    testing::TemporaryDirectory drive;
    BinaryOnPty program(drive.path(), false, 20, 60);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitFor(
        [&] { return program.screen.rowText(1) == "The terminal is too small for kartomix."; }));
    program.waitUntilQuiet();
    program.send(breakKey);
    // Keys that come during the short pause before the report takes a key are dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    program.waitUntilQuiet();
    program.send("\x03");
    EXPECT_EQ(program.exitCode(), 130) << "break key " << static_cast<int>(breakKey[0]);
  }
}

// A shell script in drive C:, to stand as COMSPEC.
std::string writeScript(const testing::TemporaryDirectory& drive, const std::string& name,
                        const std::string& body) {
  drive.write(name, "#!/bin/sh\n" + body + "\n");
  chmod(drive.file(name).c_str(), 0755);
  return drive.file(name);
}

bool screenShows(const VtermScreen& screen, std::string_view text) {
  return screen.screenText().find(text) != std::string::npos;
}

// The number a child wrote to `name` in drive C:, once it has.
int pidFrom(const testing::TemporaryDirectory& drive, const std::string& name) {
  for (int i = 0; i < 500 && drive.read(name).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string text = drive.read(name);
  return text.empty() ? -1 : std::stoi(text);
}

// While a child program runs, the terminal speaks no keyboard extension: a kitty terminal
// (or xterm with modifyOtherKeys) sends its plain bytes, and they reach the child as such.
// After the child, the extensions are asked for again.
TEST(ProgramOnVterm, ChildProgramGetsAPlainTerminal) {
  struct Typed {
    const char* legacy;
    const char* kitty;  // press and release, as a kitty terminal sends them with our flags
  };
  const Typed typed[] = {
      {"a", "\x1b[97u\x1b[97;1:3u"},   {"\x01", "\x1b[97;5u\x1b[97;5:3u"},
      {"\x1bOP", "\x1b[P\x1b[1;1:3P"}, {"\x1b[A", "\x1b[A\x1b[1;1:3A"},
      {"\r", "\x1b[13u\x1b[13;1:3u"},
  };
  for (bool kitty : {true, false}) {
    testing::TemporaryDirectory drive;
    std::string shell =
        writeScript(drive, "reader.sh",
                    "stty -echo; echo ready; IFS= read -r line\n"
                    "printf 'got:'; printf '%s' \"$line\" | od -An -tx1 | tr -d ' \\n'; echo");
    BinaryOnPty program(drive.path(), false, 25, 80, {"COMSPEC=" + shell});
    program.answerKitty = kitty;
    auto extended = [&] {
      return kitty ? program.kittyFlagsPushed() : program.modifyOtherKeysOn();
    };
    ASSERT_TRUE(program.waitFor([&] { return showsMenu(program.screen); }));
    program.waitUntilQuiet();
    ASSERT_TRUE(extended()) << "kitty " << kitty;
    program.send(kitty ? "\x1b[Q" : "\x1bOQ");  // F2
    ASSERT_TRUE(program.waitFor([&] { return screenShows(program.screen, "ready"); }))
        << program.screen.screenText();
    program.waitUntilQuiet();
    EXPECT_FALSE(extended()) << "kitty " << kitty << ": the child's keys would be extended";
    for (const Typed& key : typed) program.send(kitty && extended() ? key.kitty : key.legacy);
    EXPECT_TRUE(
        program.waitFor([&] { return screenShows(program.screen, "got:61011b4f501b5b41"); }, 5000))
        << program.screen.screenText();
    EXPECT_TRUE(program.waitFor(
        [&] { return screenShows(program.screen, "Name of the ROM File >?"); }, 5000));
    program.waitUntilQuiet();
    EXPECT_TRUE(extended()) << "kitty " << kitty << ": asked for again after the child";
  }
}

// A Linux shell's output is UTF-8: its characters show as their glyphs, one split over two
// writes a moment apart too; a character that code page 437 lacks shows as '?', bytes that
// are no UTF-8 as their own glyphs, and a character cut short by the end of the output too.
TEST(ProgramOnVterm, ComspecShellOutputInUtf8ShowsItsCharacters) {
  testing::TemporaryDirectory drive;
  std::string shell = writeScript(drive, "utf8.sh",
                                  "printf 'hello w\\303\\266rld\\n'\n"
                                  "printf 'split \\342\\231'; sleep 0.3; printf '\\252 end\\n'\n"
                                  "printf 'bad \\200 \\351x\\n'\n"
                                  "printf 'none \\342\\202\\254 \\346\\227\\245\\n'\n"
                                  "printf 'cut \\303'");
  BinaryOnPty program(drive.path(), false, 25, 80, {"COMSPEC=" + shell});
  ASSERT_TRUE(program.waitFor([&] { return showsMenu(program.screen); }));
  program.waitUntilQuiet();
  program.send("\x1bOQ");  // F2
  ASSERT_TRUE(
      program.waitFor([&] { return screenShows(program.screen, "Name of the ROM File >?"); }, 5000))
      << program.screen.screenText();
  std::vector<std::string> rows;
  for (int row = 1; row <= kRows; ++row) rows.push_back(program.screen.rowText(row));
  auto found = std::find(rows.begin(), rows.end(), "hello w\u00f6rld");
  ASSERT_NE(found, rows.end()) << program.screen.screenText();
  ASSERT_LE(found + 4, rows.end());
  EXPECT_EQ(found[1], "split \u266a end");
  EXPECT_EQ(found[2], "bad \u00c7 \u0398x");
  EXPECT_EQ(found[3], "none ? ?");
  EXPECT_EQ(found[4], "cut \u251c");
  // Each character is one cell: what follows it stands where the child put it.
  int row = static_cast<int>(found - rows.begin()) + 1;
  EXPECT_EQ(program.screen.cell(row, 8).text, "\u00f6");
  EXPECT_EQ(program.screen.cell(row, 9).text, "r");
}

// kitty sends a key's release when the key comes up: F5's, after the program popped its flags
// but before the terminal read the pop, is the program's to drop. The shell finds nothing of it
// in the terminal's input; what is typed after the terminal's answer to the last question is
// the shell's and stays.
TEST(ProgramOnVterm, AKeyReleaseAfterTheEndIsNotLeftForTheShell) {
  testing::TemporaryDirectory drive;
  BinaryOnPty program(drive.path(), false);
  program.answerKitty = true;
  ASSERT_TRUE(program.started());
  // The shell's side of the terminal, held as the shell holds it while the program runs.
  int shellSide = ::open(ptsname(program.master()), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(shellSide, 0);
  ASSERT_TRUE(program.waitFor([&] { return showsMenu(program.screen); }));
  program.waitUntilQuiet();
  ASSERT_TRUE(program.kittyFlagsPushed());
  program.afterPop = "\x1b[15;1:3~";
  program.send("\x1b[15~");
  ASSERT_TRUE(program.waitFor([&] { return program.afterPop.empty(); }))
      << "the flags were never popped";
  // Then the last question and its answer, where there is one.
  program.waitFor(
      [&] {
        size_t pop = program.sent.rfind("\x1b[<u");
        return program.sent.find("\x1b[c", pop) != std::string::npos;
      },
      3000);
  program.send("ls");  // after the answer: typed for the shell
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_FALSE(program.kittyFlagsPushed());
  // As the shell reads: a character at a time, as soon as it is there.
  termios modes = modesOf(shellSide);
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  tcsetattr(shellSide, TCSANOW, &modes);
  std::string left;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(shellSide, buffer, sizeof buffer)) > 0) {
    left.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(left, "ls");
  ::close(shellSide);
}

// A child that never ends by itself does not keep the program from ending: a signal or a
// closed terminal ends the child, what it started, and then the program.
TEST(ProgramOnVterm, ChildIsEndedWhenTheProgramIsAskedToEnd) {
  const std::string reads =
      "echo $$ > child.pid; sleep 1000 & echo $! > job.pid; echo ready; "
      "read line";
  const std::string deaf =
      "trap '' HUP; echo $$ > child.pid; sleep 1000 & echo $! > job.pid; "
      "echo ready; while :; do sleep 0.05; done";
  struct Case {
    const char* name;
    int signal;  // 0: the terminal is closed
    const std::string& script;
  };
  const Case cases[] = {
      {"SIGTERM, a child that reads", SIGTERM, reads},
      {"SIGHUP, a child that reads", SIGHUP, reads},
      {"SIGTERM, a child deaf to the hang-up", SIGTERM, deaf},
      {"terminal closed, a child that reads", 0, reads},
      {"terminal closed, a child deaf to the hang-up", 0, deaf},
  };
  for (const Case& c : cases) {
    testing::TemporaryDirectory drive;
    std::string shell = writeScript(drive, "child.sh", c.script);
    BinaryOnPty program(drive.path(), false, 25, 80, {"COMSPEC=" + shell});
    ASSERT_TRUE(program.waitFor([&] { return showsMenu(program.screen); })) << c.name;
    program.waitUntilQuiet();
    program.send("\x1bOQ");
    ASSERT_TRUE(program.waitFor([&] { return screenShows(program.screen, "ready"); }))
        << c.name << "\n"
        << program.screen.screenText();
    int child = pidFrom(drive, "child.pid"), job = pidFrom(drive, "job.pid");
    ASSERT_GT(child, 0) << c.name;
    ASSERT_GT(job, 0) << c.name;
    auto asked = std::chrono::steady_clock::now();
    if (c.signal != 0) {
      ASSERT_EQ(kill(program.pid(), c.signal), 0);
    } else {
      program.closeTerminal();
    }
    EXPECT_EQ(program.exitCode(10000), 128 + (c.signal != 0 ? c.signal : SIGHUP)) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << c.name;
    for (int pid : {child, job}) {
      EXPECT_TRUE(testing::processGone(pid, 2000)) << c.name << ": " << pid;
      if (!testing::processGone(pid)) kill(pid, SIGKILL);
    }
    if (c.signal != 0) {
      EXPECT_FALSE(isRaw(modesOf(program.master()))) << c.name;
      EXPECT_FALSE(program.modifyOtherKeysOn()) << c.name;
      EXPECT_TRUE(program.screen.cursorVisible()) << c.name;
    }
  }
}

// Others that a child leaves writing to the terminal hold the program up for a moment only.
TEST(ProgramOnVterm, OutputLeftBehindByAChildIsNotWaitedForWithoutEnd) {
  testing::TemporaryDirectory drive;
  std::string shell =
      writeScript(drive, "child.sh",
                  "trap '' HUP; (while :; do echo tick; sleep 0.05; done) & echo $! > job.pid");
  BinaryOnPty program(drive.path(), false, 25, 80, {"COMSPEC=" + shell});
  ASSERT_TRUE(program.waitFor([&] { return showsMenu(program.screen); }));
  program.waitUntilQuiet();
  program.send("\x1bOQ");
  EXPECT_TRUE(
      program.waitFor([&] { return screenShows(program.screen, "Name of the ROM File >?"); }, 5000))
      << program.screen.screenText();
  int job = pidFrom(drive, "job.pid");
  if (job > 0) kill(job, SIGKILL);
}

// Keys typed while the program's own interpreter lists the ROM files are not given to it,
// which reads none: they wait for the name prompt that follows, as typed-ahead keys do.
TEST(ProgramOnVterm, KeysTypedWhileTheBuiltInShellListsWaitForTheNextInput) {
  testing::TemporaryDirectory drive;
  drive.write("rom.gb", testing::makeRom(32768, "TYPEDAHEAD"));
  // A listing long enough to be found running.
  for (int i = 0; i < 20000; ++i) {
    char name[16];
    (void)std::snprintf(name, sizeof name, "R%04d.GB", i);  // i < 10000
    drive.write(name, "x");
  }
  BinaryOnPty program(drive.path(), false, 25, 80, {"COMSPEC"});
  ASSERT_TRUE(program.waitFor([&] { return showsMenu(program.screen); }));
  program.waitUntilQuiet();
  program.send("\x1bOQ");
  // The listing is stopped as soon as it is there, so that the keys come while it runs and
  // writes nothing. The program shows a listing a frame at a time: the terminal taking no
  // picture for a while would not hold it up before the listing ends.
  std::vector<int> children;
  ASSERT_TRUE(program.waitFor(
      [&] {
        children = testing::childrenOf(program.pid());
        return !children.empty();
      },
      10000))
      << program.screen.screenText();
  ASSERT_EQ(children.size(), 1u);
  ASSERT_EQ(kill(children[0], SIGSTOP), 0);
  ASSERT_FALSE(testing::processGone(children[0])) << "the listing has ended already";
  program.waitUntilQuiet();
  program.send("rom.gb\r");
  program.waitUntilQuiet();
  ASSERT_EQ(kill(children[0], SIGCONT), 0);
  EXPECT_TRUE(program.waitFor(
      [&] { return screenShows(program.screen, "This ROM CheckSum is RIGHT!"); }, 30000))
      << program.screen.screenText();
}

#endif  // KARTOMIX_BINARY

#endif  // KARTOMIX_HAVE_VTERM

}  // namespace
}  // namespace kartomix
