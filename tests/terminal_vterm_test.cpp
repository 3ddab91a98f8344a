// The terminal host on a real pseudo-terminal: raw mode and its restoration, the keys and
// signals that reach the program, and what the display draws, read back by a terminal
// emulator.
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
#include <random>
#include <string>
#include <thread>
#include <tuple>

#include "charset/cp437.h"
#include "dos/builtin_shell.h"
#include "host/posix/posix_file_system.h"
#include "host/terminal/terminal.h"
#include "host/terminal/terminal_display.h"
#include "host/terminal/terminal_keys.h"

#ifdef KARTOMIX_HAVE_VTERM
#include "support/program_harness.h"
#include "support/vterm_screen.h"
#endif

namespace kartomix {
namespace {

// A pseudo-terminal: the test holds the master side, the code under test the other.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty(int rows = 25, int columns = 80) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) master = slave = -1;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  // Hands the slave side over (the Terminal closes it).
  int release() { return std::exchange(slave, -1); }

  void send(std::string_view bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Everything written to the terminal, waiting at most `timeoutMs` for the first byte.
  std::string receive(int timeoutMs = 200) const {
    std::string bytes;
    pollfd in{master, POLLIN, 0};
    while (poll(&in, 1, bytes.empty() ? timeoutMs : 20) > 0) {
      char buffer[4096];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }
};

termios modesOf(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t;
}

bool isRaw(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_iflag & (ICRNL | IXON)) == 0;
}

TEST(Terminal, RawModeUntilDestroyedThenAsFound) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  int slaveCopy = dup(pty.slave);
  termios before = modesOf(slaveCopy);
  ASSERT_FALSE(isRaw(before));
  {
    auto terminal = Terminal::adopt(pty.release());
    ASSERT_TRUE(terminal);
    EXPECT_TRUE(isRaw(modesOf(slaveCopy)));
    EXPECT_EQ(terminal->size(), (Terminal::Size{80, 25}));
    terminal->setModes(Terminal::ModeOwner::Display, "<on>", "<off>");
    EXPECT_EQ(pty.receive(), "<on>");

    // A child program gets the modes as they were, and raw mode comes back after it.
    terminal->enterCookedMode();
    EXPECT_FALSE(isRaw(modesOf(slaveCopy)));
    EXPECT_EQ(pty.receive(), "<off>");
    terminal->enterRawMode();
    EXPECT_TRUE(isRaw(modesOf(slaveCopy)));
    EXPECT_EQ(pty.receive(), "<on>");
  }
  termios after = modesOf(slaveCopy);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(pty.receive(), "<off>");
  ::close(slaveCopy);
}

TEST(Terminal, OnlyOneAtATime) {
  Pty first, second;
  auto terminal = Terminal::adopt(first.release());
  ASSERT_TRUE(terminal);
  EXPECT_FALSE(Terminal::adopt(second.release()));
}

TEST(Terminal, NotATerminalIsRefused) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(Terminal::adopt(fds[0]));
  ::close(fds[1]);
}

// A crash restores the terminal before the process dies of the signal.
TEST(Terminal, CrashSignalRestoresTheTerminal) {
  for (int signal : {SIGSEGV, SIGABRT, SIGFPE}) {
    Pty pty;
    int slaveCopy = dup(pty.slave);
    termios before = modesOf(slaveCopy);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto terminal = Terminal::adopt(pty.release());
      if (!terminal) _exit(3);
      terminal->setModes(Terminal::ModeOwner::Keys, "", "<pop>");
      terminal->setModes(Terminal::ModeOwner::Display, "", "<shown>");
      if (!isRaw(modesOf(slaveCopy))) _exit(4);
      raise(signal);
      _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own handler, which ours hands the signal to, may end with a report.
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 1))
        << "signal " << signal << " status " << status;
#else
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signal << " status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
#endif
    EXPECT_EQ(pty.receive(), "<pop><shown>") << "signal " << signal;
    termios after = modesOf(slaveCopy);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "signal " << signal;
    ::close(slaveCopy);
  }
}

TEST(Terminal, ExitWithoutDestructorsRestoresTheTerminal) {
  Pty pty;
  int slaveCopy = dup(pty.slave);
  termios before = modesOf(slaveCopy);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* terminal = Terminal::adopt(pty.release()).release();  // never destroyed
    terminal->setModes(Terminal::ModeOwner::Display, "", "<shown>");
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(pty.receive(), "<shown>");
  EXPECT_EQ(modesOf(slaveCopy).c_lflag, before.c_lflag);
  ::close(slaveCopy);
}

// The key reader over a pty whose master side answers the start-up query with `answer`.
struct KeysOnPty {
  Pty pty;
  std::unique_ptr<Terminal> terminal;
  std::unique_ptr<TerminalKeys> keys;
  std::string query;  // what the terminal was sent while the keys started

  explicit KeysOnPty(std::string_view answer) {
    terminal = Terminal::adopt(pty.release());
    if (!terminal) return;
    pty.send(answer);  // in raw mode already, so not echoed
    keys = std::make_unique<TerminalKeys>(*terminal);
    query = pty.receive(50);
  }

  // The next key or change of the terminal.
  std::optional<TerminalEvent> event(int timeoutMs = 1000, std::span<const int> watched = {}) {
    return keys->next(std::chrono::milliseconds(timeoutMs), watched);
  }
  // The next key; a change of the terminal in its place fails the test.
  std::optional<KeyEvent> next(int timeoutMs = 1000, std::span<const int> watched = {}) {
    std::optional<TerminalEvent> got = event(timeoutMs, watched);
    if (!got) return std::nullopt;
    if (const KeyEvent* key = std::get_if<KeyEvent>(&*got)) return *key;
    ADD_FAILURE() << "a change of the terminal where a key was expected";
    return std::nullopt;
  }
};

constexpr std::string_view kQuery = "\x1b[?u\x1b]12;?\x1b\\\x1b[c";

// The query goes out and nothing waits for the answer: it is read with the keys, those
// before it included, and the kitty flags are pushed once it has come.
TEST(TerminalKeys, KittyAnswerPushesTheFlagsAndKeepsEarlyKeys) {
  std::string answer = std::string("x") + "\x1b[?0u" + "\x1b[1;5A" + "\x1b[?62;22c";
  std::string restored;
  {
    KeysOnPty on(answer);
    ASSERT_TRUE(on.keys);
    EXPECT_EQ(on.query, kQuery);
    EXPECT_FALSE(on.keys->kittyProtocol());
    EXPECT_EQ(on.next(), charKey('x'));
    EXPECT_TRUE(on.keys->kittyProtocol());
    EXPECT_EQ(on.pty.receive(), "\x1b[>31u");
    EXPECT_EQ(on.next(0), namedKey(KeyCode::Up, kModCtrl));
    EXPECT_EQ(on.next(0), std::nullopt);

    on.pty.send("\x1b[57441;2u\x1b[57441;1:3u");
    EXPECT_EQ(on.next(), namedKey(KeyCode::Shift, kModShift));
    KeyEvent release = namedKey(KeyCode::Shift);
    release.action = KeyAction::Release;
    EXPECT_EQ(on.next(), release);
    on.keys.reset();
    on.terminal.reset();
    restored = on.pty.receive();
  }
  EXPECT_EQ(restored.rfind("\x1b[<u", 0), 0u);
}

TEST(TerminalKeys, WithoutKittyAskForModifyOtherKeys) {
  std::string restored;
  KeysOnPty on("\x1b[?1;2c");
  ASSERT_TRUE(on.keys);
  EXPECT_EQ(on.next(50), std::nullopt);
  EXPECT_FALSE(on.keys->kittyProtocol());
  EXPECT_EQ(on.query + on.pty.receive(), std::string(kQuery) + "\x1b[>4;1m");
  on.pty.send("\x1b[27;5;13~");
  EXPECT_EQ(on.next(), namedKey(KeyCode::Enter, kModCtrl, 13));
  on.keys.reset();
  on.terminal.reset();
  EXPECT_EQ(on.pty.receive().rfind("\x1b[>4m", 0), 0u);
}

// Until the terminal answers no mode is set and the keys come as a plain terminal sends
// them; an answer however late sets the modes, and is not a key.
TEST(TerminalKeys, NoAnswerSetsNoModes) {
  KeysOnPty on("");
  ASSERT_TRUE(on.keys);
  EXPECT_EQ(on.query, kQuery);
  on.pty.send("a");
  EXPECT_EQ(on.next(), charKey('a'));
  EXPECT_EQ(on.next(100), std::nullopt);
  EXPECT_EQ(on.pty.receive(50), "");
  EXPECT_FALSE(on.keys->kittyProtocol());
  on.pty.send(
      "\x1b[?62c"
      "q");
  EXPECT_EQ(on.next(), charKey('q'));
  EXPECT_EQ(on.pty.receive(), "\x1b[>4;1m");
}

// Where the terminal answers for its cursor's colour, the display hears of it before the
// keys that came after the answer.
TEST(TerminalKeys, AnAnswerForTheCursorColourIsAChangeOfTheTerminal) {
  KeysOnPty on("a\x1b]12;rgb:ffff/ffff/ffff\x1b\\b\x1b[?62c");
  ASSERT_TRUE(on.keys);
  EXPECT_EQ(on.event(), TerminalEvent(charKey('a')));
  EXPECT_EQ(on.event(), TerminalEvent(TerminalChange::CursorColourKnown));
  EXPECT_EQ(on.event(), TerminalEvent(charKey('b')));
  EXPECT_EQ(on.event(50), std::nullopt);
  // An answer after the device attributes was not asked for.
  on.pty.send("\x1b]12;rgb:ffff/ffff/ffff\x1b\\c");
  EXPECT_EQ(on.event(), TerminalEvent(charKey('c')));
}

// The Linux console would show the question for the colour as text: it is not asked.
TEST(TerminalKeys, TheCursorColourIsAskedOnlyWhereItMayBe) {
  Pty pty;
  auto terminal = Terminal::adopt(pty.release());
  ASSERT_TRUE(terminal);
  TerminalKeys keys(*terminal, false);
  EXPECT_EQ(pty.receive(50), "\x1b[?u\x1b[c");
}

TEST(TerminalKeys, EscapeAloneAfterTheTimeoutAndSequencesWhole) {
  KeysOnPty on("\x1b[?1;2c");
  ASSERT_TRUE(on.keys);
  on.pty.send("\x1b");
  EXPECT_EQ(on.next(-1), namedKey(KeyCode::Escape, 0, 27));
  on.pty.send("\x1b[");
  on.pty.send("15~\r");
  EXPECT_EQ(on.next(), functionKey(5));
  EXPECT_EQ(on.next(), namedKey(KeyCode::Enter, 0, 13));
  // Ctrl+\ stands for Ctrl+Break; Ctrl+C is the character 3.
  on.pty.send("\x1c\x03");
  EXPECT_EQ(on.next(), namedKey(KeyCode::Pause, kModCtrl));
  EXPECT_EQ(on.next(), charKey(3, kModCtrl));
  // A short wait with nothing typed ends empty.
  EXPECT_EQ(on.next(10), std::nullopt);
}

TEST(TerminalKeys, SignalsBecomeEvents) {
  KeysOnPty on("\x1b[?1;2c");
  ASSERT_TRUE(on.keys);
  raise(SIGINT);
  EXPECT_EQ(on.next(), namedKey(KeyCode::Pause, kModCtrl));
  raise(SIGTERM);
  EXPECT_EQ(on.next(), namedKey(KeyCode::Quit, 0, SIGTERM));
  raise(SIGHUP);
  EXPECT_EQ(on.next(), namedKey(KeyCode::Quit, 0, SIGHUP));
  raise(SIGWINCH);
  EXPECT_EQ(on.event(), TerminalEvent(TerminalChange::Resized));
  raise(SIGCONT);
  EXPECT_EQ(on.event(), TerminalEvent(TerminalChange::Continued));
  EXPECT_EQ(on.event(50), std::nullopt);
}

TEST(TerminalKeys, HangUpEndsTheKeyboard) {
  KeysOnPty on("\x1b[?1;2c");
  ASSERT_TRUE(on.keys);
  ::close(on.pty.master);
  on.pty.master = -1;
  EXPECT_EQ(on.next(-1), namedKey(KeyCode::Quit, 0, SIGHUP));
  EXPECT_FALSE(on.keys->hasKeyboard());
  EXPECT_EQ(on.next(-1), std::nullopt);  // returns at once, never blocks again
}

// While the picture cannot be seen, keys wait in order; only those that end the program
// come through, and the rest follow once the picture is back.
TEST(TerminalKeys, WhileThePictureIsNotShownOnlyTheKeysThatEndTheProgramCome) {
  KeysOnPty on("\x1b[?1;2c");
  ASSERT_TRUE(on.keys);
  on.keys->setPictureShown(false);
  on.pty.send("a\x1bOP");
  EXPECT_EQ(on.next(100), std::nullopt);
  on.pty.send(
      "\x03"
      "b\x1c");
  EXPECT_EQ(on.next(), charKey(3, kModCtrl));
  EXPECT_EQ(on.next(), namedKey(KeyCode::Pause, kModCtrl));
  EXPECT_EQ(on.next(100), std::nullopt);
  raise(SIGTERM);
  EXPECT_EQ(on.next(), namedKey(KeyCode::Quit, 0, SIGTERM));
  on.keys->setPictureShown(true);
  EXPECT_EQ(on.next(0), charKey('a'));
  EXPECT_EQ(on.next(0), functionKey(1));
  EXPECT_EQ(on.next(0), charKey('b'));
  EXPECT_EQ(on.next(0), std::nullopt);
}

// Keys held back while the picture cannot be seen are bounded: past the limit they are
// dropped, while the keys that end the program still come.
TEST(TerminalKeys, KeysHeldWhileThePictureIsNotShownAreBounded) {
  KeysOnPty on("\x1b[?1;2c");
  ASSERT_TRUE(on.keys);
  on.keys->setPictureShown(false);
  const size_t limit = TerminalKeys::kMostHeldKeys;
  std::string paste(limit + 100, 'a');
  std::thread writer([&] { on.pty.send(paste + "\x03"); });
  EXPECT_EQ(on.next(5000), charKey(3, kModCtrl));
  writer.join();
  on.keys->setPictureShown(true);
  size_t held = 0;
  while (std::optional<KeyEvent> key = on.next(0)) {
    EXPECT_EQ(*key, charKey('a'));
    ++held;
  }
  EXPECT_EQ(held, limit);
}

TEST(TerminalKeys, WaitEndsWhenAWatchedDescriptorIsReadable) {
  KeysOnPty on("\x1b[?1;2c");
  ASSERT_TRUE(on.keys);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
  });
  auto started = std::chrono::steady_clock::now();
  const int watched[] = {fds[0]};
  EXPECT_EQ(on.event(-1, watched), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  writer.join();
  // A key that is there comes first, readable descriptor or not.
  on.pty.send("k");
  EXPECT_EQ(on.next(1000, watched), charKey('k'));
  ::close(fds[0]);
  ::close(fds[1]);
}

// For a child the keyboard extensions are switched off, and on again after it; meanwhile
// neither a stop and continue nor the end turns them on or undoes them twice.
TEST(TerminalKeys, LentToAChildTheKeyboardExtensionsAreOff) {
  struct Case {
    const char* answer;
    const char* on;
    const char* off;
  };
  for (Case c : {Case{"\x1b[?0u\x1b[?62c", "\x1b[>31u", "\x1b[<u"},
                 Case{"\x1b[?1;2c", "\x1b[>4;1m", "\x1b[>4m"}}) {
    KeysOnPty on(c.answer);
    ASSERT_TRUE(on.keys);
    EXPECT_EQ(on.next(50), std::nullopt);  // reads the answer
    EXPECT_EQ(on.pty.receive(), c.on);
    on.keys->lendToChild(true);
    EXPECT_EQ(on.pty.receive(), c.off);
    on.terminal->enterRawMode();  // as after SIGCONT
    EXPECT_EQ(on.pty.receive(50), "");
    on.keys->lendToChild(false);
    EXPECT_EQ(on.pty.receive(), c.on);
    on.keys->lendToChild(true);
    EXPECT_EQ(on.pty.receive(), c.off);
    on.keys.reset();
    on.terminal.reset();
    // Nothing left to undo: only the question whose answer ends what the terminal sent.
    EXPECT_EQ(on.pty.receive(50), "\x1b[c");
  }
}

// What is still in the terminal's input for the program once the key reader has gone.
std::string leftInInput(const Terminal& terminal) {
  std::string left;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(terminal.fd(), buffer, sizeof buffer)) > 0) {
    left.append(buffer, static_cast<size_t>(n));
  }
  return left;
}

// At the end the modes go, a question follows, and what the terminal sent before its answer
// (keys, releases) is read and dropped; what came after the answer is left for the shell.
TEST(TerminalKeys, AtTheEndWhatCameBeforeTheLastAnswerIsDropped) {
  KeysOnPty on("\x1b[?0u\x1b[?62c");
  ASSERT_TRUE(on.keys);
  EXPECT_EQ(on.next(50), std::nullopt);  // reads the answer
  EXPECT_EQ(on.pty.receive(), "\x1b[>31u");
  on.pty.send(
      "\x1b[97;1:3u\x1b[15;1:3~\x1b[?62c"
      "echo");
  on.keys.reset();
  EXPECT_EQ(on.pty.receive(), "\x1b[<u\x1b[c");
  EXPECT_EQ(leftInInput(*on.terminal), "echo");
}

// A terminal that does not answer costs a bounded wait at the end, and what it sent is dropped:
// nothing tells where the program's part of it ends.
TEST(TerminalKeys, AtTheEndATerminalThatDoesNotAnswerIsWaitedForAMomentOnly) {
  for (const char* startAnswer : {"\x1b[?62c", ""}) {
    KeysOnPty on(startAnswer);
    ASSERT_TRUE(on.keys);
    EXPECT_EQ(on.next(0), std::nullopt);
    on.pty.receive(20);
    on.pty.send("\x1b[15;1:3~");
    auto started = std::chrono::steady_clock::now();
    on.keys.reset();
    // Generous: a wait without end would never return at all.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(leftInInput(*on.terminal), "")
        << "start answer " << ::testing::PrintToString(startAnswer);
  }
}

// A terminal that left the first question unanswered all along answers no last one: nothing
// is asked or waited for, and what it sent is dropped.
TEST(TerminalKeys, AtTheEndATerminalThatNeverAnsweredIsNotAskedAgain) {
  KeysOnPty on("");
  ASSERT_TRUE(on.keys);
  std::this_thread::sleep_for(std::chrono::milliseconds(TerminalKeys::kSettleMs + 50));
  EXPECT_EQ(on.next(0), std::nullopt);
  on.pty.send("x");
  on.keys.reset();
  EXPECT_EQ(on.pty.receive(50), "");
  EXPECT_EQ(leftInInput(*on.terminal), "");
}

#ifdef KARTOMIX_HAVE_VTERM

using testing::ScriptedKeys;
using testing::VtermScreen;

// The characters among `bytes` that a terminal would draw: escape sequences and control
// characters left out.
std::string drawnText(std::string_view bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 0x1b && i + 1 < bytes.size()) {
      if (bytes[++i] == '[') {
        while (i + 1 < bytes.size() && !(bytes[i + 1] >= 0x40 && bytes[i + 1] <= 0x7e)) ++i;
        ++i;  // the final character
      }
      continue;
    }
    if (byte >= 0x20 && byte != 0x7f) text += static_cast<char>(byte);
  }
  return text;
}

VtermScreen::CellLook expectedLook(const Frame& frame, int row, int column,
                                   bool terminalCursor = false);

// The graphics mode's insert cursor on a cell that shows a character: the terminal's own
// cursor marks it, whatever the terminal's cursor colour, so that the character stays seen.
bool insertOnCharacter(const Frame& frame) {
  const CursorState& cursor = frame.cursor;
  if (frame.mode != 9 || cursor.shape != CursorShape::Insert) return false;
  return expectedLook(frame, cursor.row, std::min(cursor.column, kColumns), true).text != " ";
}

// What a frame's cell should look like on the terminal. `terminalCursor`: the terminal takes
// a colour for its own cursor, which then stands for the graphics mode's painted one.
VtermScreen::CellLook expectedLook(const Frame& frame, int row, int column, bool terminalCursor) {
  const Cell& cell = frame.cell(row, column);
  VtermScreen::CellLook look;
  char32_t c = cp437ToUnicode(cell.ch);
  std::string text;
  appendUtf8(text, c);
  look.text = text;
  if (frame.mode == 9) {
    int fg = cell.attr & 0x0F;
    int bg = 0;
    if ((cell.ch == 0 || cell.ch == ' ') && cell.lineColour != kNoLine && cell.lineColour != 0) {
      look.text = "\u2500";
      fg = cell.lineColour;
    }
    const CursorState& cursor = frame.cursor;
    if (!terminalCursor && cursor.shown && cursor.row == row &&
        std::min(cursor.column, kColumns) == column && cursor.xorColour != 0) {
      // The insert shape, the lower half, shows as a half block where the cell is blank, and
      // leaves a character as it is; the replace shape inverts the whole cell.
      if (cursor.shape == CursorShape::Insert) {
        if (look.text == " " || fg == bg) {
          look.text = "\u2584";
          fg = cursor.xorColour;
        }
      } else {
        fg ^= cursor.xorColour;
        bg ^= cursor.xorColour;
      }
    }
    look.fg = fg;
    look.bg = bg;
  } else {
    look.fg = cell.attr & 0x0F;
    look.bg = (cell.attr >> 4) & 0x07;
    look.blink = (cell.attr & 0x80) != 0;
  }
  // A glyph in the colour of its background is sent as a blank.
  if (look.fg == look.bg) look = VtermScreen::CellLook{" ", look.fg, look.bg};
  return look;
}

void expectScreenShows(const VtermScreen& screen, const Frame& frame, int rows, int step,
                       bool terminalCursor = false) {
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      ASSERT_EQ(screen.cell(row, column), expectedLook(frame, row, column, terminalCursor))
          << "step " << step << " row " << row << " column " << column;
    }
  }
}

// The terminal's own cursor: in the text mode the blinking underline or block in the
// terminal's colour; in the graphics mode hidden, or, where the terminal takes a colour for
// it, a steady block (the replace shape) or underline (the insert shape, the cell's lower
// half) in the cursor's colour, and hidden where that colour changes nothing. Where the
// terminal may take no colour, the insert shape on a character is that steady underline too.
void expectCursorShows(const VtermScreen& screen, const Frame& frame, bool terminalCursor,
                       const std::string& where) {
  const CursorState& cursor = frame.cursor;
  bool graphics = frame.mode == 9;
  bool visible = graphics ? (terminalCursor || insertOnCharacter(frame)) && cursor.shown &&
                                cursor.xorColour != 0 && cursor.row >= 1
                          : cursor.shown;
  EXPECT_EQ(screen.cursorVisible(), visible) << where;
  if (!visible) return;
  EXPECT_EQ(screen.cursorRow(), cursor.row) << where;
  EXPECT_EQ(screen.cursorColumn(), std::min(cursor.column, kColumns)) << where;
  bool insert = cursor.shape == CursorShape::Insert;
  EXPECT_EQ(screen.cursorShape(),
            graphics == insert ? VTERM_PROP_CURSORSHAPE_UNDERLINE : VTERM_PROP_CURSORSHAPE_BLOCK)
      << where;
  EXPECT_EQ(screen.cursorBlinks(), !graphics) << where;
  int64_t colour =
      graphics ? static_cast<int64_t>(egaRgb(frame.palette[cursor.xorColour & 0x0F])) : -1;
  if (terminalCursor) {
    EXPECT_EQ(screen.cursorColour(), colour) << where;
  }
}

// Truecolour or 16 colours; a terminal whose erase takes the colour in force or not; a
// terminal that takes a colour for its cursor or not.
class DisplayOnVterm : public ::testing::TestWithParam<std::tuple<bool, bool, bool>> {};

// Random frames one after the other: after each, the emulator shows exactly the frame, so
// the cells that were left out as unchanged really were unchanged, and every short cursor
// move went where it should.
TEST_P(DisplayOnVterm, EveryFrameReadsBackCellByCell) {
  auto [trueColour, eraseFillsColour, terminalCursor] = GetParam();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  TerminalDisplay display(fds[1], {80, 25}, trueColour, false, eraseFillsColour);
  if (terminalCursor) display.useTerminalCursor();
  VtermScreen screen(25, 80);
  screen.takeCursorColours(terminalCursor);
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
    display.show(frame);
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
      screen.feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
    expectScreenShows(screen, frame, 25, step, terminalCursor);
    if (HasFatalFailure()) break;
    expectCursorShows(screen, frame, terminalCursor, "step " + std::to_string(step));
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// A line input at work: characters typed, rubbed out and the cursor moved along the line, in
// both modes, each frame read back whole.
TEST_P(DisplayOnVterm, TypingReadsBackCellByCell) {
  auto [trueColour, eraseFillsColour, terminalCursor] = GetParam();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  TerminalDisplay display(fds[1], {80, 25}, trueColour, false, eraseFillsColour);
  if (terminalCursor) display.useTerminalCursor();
  VtermScreen screen(25, 80);
  screen.takeCursorColours(terminalCursor);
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
      display.show(frame);
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        screen.feed(std::string_view(buffer, static_cast<size_t>(n)));
      }
      expectScreenShows(screen, frame, 25, step, terminalCursor);
      if (HasFatalFailure()) break;
      expectCursorShows(screen, frame, terminalCursor, "step " + std::to_string(step));
    }
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Colours, DisplayOnVterm,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param) ? "truecolour" : "16") +
                                  (std::get<1>(param.param) ? "" : "_erase_in_default") +
                                  (std::get<2>(param.param) ? "_coloured_cursor" : "");
                         });

// The display writing into a pipe, and an emulator that reads what it wrote.
struct DisplayOnPipe {
  DisplayOnPipe(bool trueColour = false) {
    if (pipe2(fds, O_NONBLOCK) == 0) display.emplace(fds[1], Terminal::Size{80, 25}, trueColour);
  }
  ~DisplayOnPipe() {
    display.reset();
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Feeds what was written since the last call to the emulator, and returns it.
  std::string pump() {
    std::string bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
    }
    screen.feed(bytes);
    return bytes;
  }

  int fds[2] = {-1, -1};
  std::optional<TerminalDisplay> display;
  VtermScreen screen{25, 80};
};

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
      DisplayOnPipe on(trueColour);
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
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  TerminalDisplay display(fds[1], {80, 25}, false);
  VtermScreen screen(25, 80);
  auto pump = [&] {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
      screen.feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
  };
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
  ::close(fds[0]);
  ::close(fds[1]);
}

// A terminal that never tells its cursor's colour: the graphics mode's two cursors still look
// apart, on a character and on a blank cell. Replace inverts the whole cell; insert is the
// cell's lower half, painted on a blank cell and the terminal's own underline on a character,
// which stays readable, in the terminal's colour, which the program does not know it may set.
TEST(DisplayOnVterm, InsertAndReplaceCursorsDifferWithoutTheCursorColour) {
  struct Look {
    VtermScreen::CellLook cell;
    bool cursorVisible;
    int shape;
    bool blinks;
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
    const char* name;
    uint8_t ch;
    CursorShape shape;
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
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  TerminalDisplay display(fds[1], {80, 25}, false, true);
  Frame frame;
  frame.mode = 9;
  frame.palette = kDefaultPalette;
  frame.cell(4, 9) = Cell{'A', 10, kNoLine};
  frame.cursor = CursorState{4, 9, true, CursorShape::Insert, 10};
  display.show(frame);
  char buffer[65536];
  ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  std::string bytes(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  EXPECT_NE(bytes.find("\x1b[?4c"), std::string::npos);
  EXPECT_EQ(bytes.find(" q"), std::string::npos);
  ::close(fds[0]);
  ::close(fds[1]);
}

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
    bytes += std::string("kx", 3);
    bytes += '\0';  // the numbers start on an even byte
    for (int i = 0; i < 10; ++i) put16(-1);
    put16(cup ? 0 : -1);
    return bytes + std::string("\x1b[H", 4);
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
  ssize_t n;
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
  // A listing long enough to be still running when the terminal stops taking the picture.
  for (int i = 0; i < 20000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "R%04d.GB", i);
    drive.write(name, "x");
  }
  BinaryOnPty program(drive.path(), false, 25, 80, {"COMSPEC"});
  ASSERT_TRUE(program.waitFor([&] { return showsMenu(program.screen); }));
  program.waitUntilQuiet();
  program.send("\x1bOQ");
  ASSERT_TRUE(program.waitFor([&] { return screenShows(program.screen, "R0"); }, 10000))
      << program.screen.screenText();
  // Not read for a while, the terminal holds the program up, and the program the listing;
  // the listing is then stopped, so that the keys come while it runs and writes nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<int> children = testing::childrenOf(program.pid());
  ASSERT_EQ(children.size(), 1u);
  ASSERT_FALSE(testing::processGone(children[0])) << "the listing has ended already";
  ASSERT_EQ(kill(children[0], SIGSTOP), 0);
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
