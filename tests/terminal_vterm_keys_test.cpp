// The keys and signals that reach the program from a real pseudo-terminal, the start-up
// query and its answers, and what is left in the terminal's input at the end.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/terminal/terminal.h"
#include "host/terminal/terminal_keys.h"

#include "support/pty.h"

namespace kartomix {
namespace {

using testing::Pty;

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

// A paste read in one piece: the sequences in it come whole wherever they fall, and every
// key in order.
TEST(TerminalKeys, APasteKeepsItsSequencesWholeAndItsOrder) {
  KeysOnPty on("\x1b[?1;2c");
  ASSERT_TRUE(on.keys);
  std::string paste;
  std::vector<KeyEvent> expected;
  for (size_t i = 0; paste.size() < 3000; ++i) {
    // An F5 starting at every offset from the one before, so that one is cut by any split.
    for (size_t letters = 0; letters < i % 7; ++letters) {
      paste += 'a';
      expected.push_back(charKey('a'));
    }
    paste += "\x1b[15~";
    expected.push_back(functionKey(5));
  }
  on.pty.send(paste);
  for (size_t i = 0; i < expected.size(); ++i) {
    std::optional<KeyEvent> key = on.next();
    ASSERT_TRUE(key) << "key " << i << " of " << expected.size() << " missing";
    EXPECT_EQ(*key, expected[i]) << "key " << i;
  }
  EXPECT_EQ(on.next(10), std::nullopt);
}

TEST(TerminalKeys, SignalsBecomeEvents) {
  KeysOnPty on("\x1b[?1;2c");
  ASSERT_TRUE(on.keys);
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(on.next(), namedKey(KeyCode::Pause, kModCtrl));
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(on.next(), namedKey(KeyCode::Quit, 0, SIGTERM));
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_EQ(on.next(), namedKey(KeyCode::Quit, 0, SIGHUP));
  ASSERT_EQ(raise(SIGWINCH), 0);
  EXPECT_EQ(on.event(), TerminalEvent(TerminalChange::Resized));
  ASSERT_EQ(raise(SIGCONT), 0);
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
  ASSERT_EQ(raise(SIGTERM), 0);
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
  ssize_t n = 0;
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

}  // namespace
}  // namespace kartomix
