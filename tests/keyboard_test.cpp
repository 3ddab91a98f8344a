/*
 * Drives the runtime's line input through a fake host and checks what comes out. A test first
 * queues keys, pauses and callbacks (or piped bytes) on the host and then calls input(), which
 * runs inputLine until the line is ended and returns the text. Nothing is read while the keys are
 * being queued, so the whole script, Enter included, has to be in place before that call. Results
 * are read from the returned text, the host's bell counter, the console's frame and the printer's
 * bytes. The KeyTable and InputValues tests need no host, as they call translateKey and
 * parseInputValues directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/keyboard.h"
#include "runtime/runtime.h"
#include "support/fake_host.h"

namespace kartomix {
namespace {

using namespace std::chrono_literals;
using testing::FakeHost;
using testing::rowText;

// Leaves namedKey's third argument at its default; the Enter, Backspace, Tab and Esc constants
// below pass their byte there themselves.
KeyEvent key(KeyCode code, uint8_t mods = 0) {
  return namedKey(code, mods);
}
KeyEvent ctrl(char letter) {
  // The mask keeps the low five bits, as a terminal does for Ctrl: 'H' is 0x48 and gives 8, 'M' is
  // 0x4D and gives 13. The modifier must go along, because the same byte without it counts as a
  // typed glyph.
  return charKey(static_cast<uint8_t>(letter & 0x1F), kModCtrl);
}
KeyEvent grey(KeyCode code) {
  KeyEvent event = namedKey(code);
  // The keypad flag is the one difference from key(), so a row that uses both shows whether the
  // flag changes the editing.
  event.keypad = true;
  return event;
}

const KeyEvent kEnter = namedKey(KeyCode::Enter, 0, '\r');
const KeyEvent kBackspace = namedKey(KeyCode::Backspace, 0, 8);
const KeyEvent kTab = namedKey(KeyCode::Tab, 0, 9);
const KeyEvent kEscape = namedKey(KeyCode::Escape, 0, 27);
const KeyEvent kLeft = key(KeyCode::Left);
const KeyEvent kRight = key(KeyCode::Right);
const KeyEvent kHome = key(KeyCode::Home);
const KeyEvent kEnd = key(KeyCode::End);
const KeyEvent kIns = key(KeyCode::Insert);
const KeyEvent kDel = key(KeyCode::Delete);
const KeyEvent kCtrlLeft = key(KeyCode::Left, kModCtrl);
const KeyEvent kCtrlRight = key(KeyCode::Right, kModCtrl);
const KeyEvent kCtrlEnd = key(KeyCode::End, kModCtrl);

// The default layout of input(). Without the "? " the typed text starts right behind the prompt,
// and the column numbers in the tests count on that.
InputSpec hiddenSpec() {
  InputSpec layout;
  layout.noQuestionMark = true;
  return layout;
}

// Typed text or one key; converts implicitly so that a table lists both side by side.
struct Keys {
  // NOLINTBEGIN(google-explicit-constructor): a row's keys are written as texts and events
  Keys(const char* text) : events(toEvents(text)) {}
  // Rows put together at run time, such as a74 + "bcdefg", are std::string, which does not convert
  // to const char*, so they need a constructor of their own.
  Keys(const std::string& text) : events(toEvents(text)) {}
  Keys(KeyEvent event) : events{event} {}
  // NOLINTEND(google-explicit-constructor)
  static std::vector<KeyEvent> toEvents(std::string_view text) {
    std::vector<KeyEvent> out;
    // The cast keeps bytes above 0x7F in the range 128 to 255 where char is signed. No modifier is
    // set, so these are plain typed characters.
    for (char c : text) out.push_back(charKey(static_cast<uint8_t>(c)));
    return out;
  }
  std::vector<KeyEvent> events;
};

// GoogleTest builds a new fixture for each test, so soft keys, screen and bell count start afresh
// there. The rows of a table inside one test share them, which is why the loops compare
// differences or reset state.
class LineInputTest : public ::testing::Test {
 protected:
  // Runs after host and rt have been built. Tests that need another mode, colour or cursor
  // position set it themselves before they call input().
  LineInputTest() {
    rt.console.switchMode(9);
    rt.console.clearScreen();
    rt.console.setColours(15);
  }

  // Only queues the events, in the order of the list; the editor sees them once input() runs.
  void press(std::initializer_list<Keys> keys) {
    for (const Keys& k : keys) {
      for (const KeyEvent& event : k.events) host.keys.key(event);
    }
  }
  std::string input(std::string_view prompt = "", const InputSpec& layout = hiddenSpec()) {
    // Starts with a text that no test expects, so that an input that stores nothing is noticed.
    // With an empty start, the cases that expect "" would pass without any work done.
    std::string value = "old value";
    try {
      rt.keyboard.inputLine(prompt, layout, value);
    } catch (const HostQuit&) {
      // A script without a final Enter ends here instead of hanging. The failure is a non-fatal
      // one because the function must still return a value. Other exceptions pass through, which
      // the tests with raisedError and rt.run depend on.
      ADD_FAILURE() << "the keys ran out before the line was ended";
    }
    return value;
  }
  // Each character on its own, so that every one is entered before the next arrives.
  void typeSlowly(std::string_view text) {
    // Without the pause the letters would arrive together and be taken as a group, and a group
    // that does not fit is refused as a whole.
    for (char c : text) host.keys.type(std::string(1, c)).pause(1ms);
  }
  void assignMenuKeys() {
    // Each text ends in a carriage return, so pressing the key also ends the input. F6 to F10 get
    // no text, and the label line tests count on that.
    const char* words[] = {"header\r", "checksum\r", "version\r", "help\r", "fim\r"};
    for (int n = 1; n <= 5; ++n) rt.keyboard.assignSoftKey(n, words[n - 1]);
  }
  const Frame& frame() { return rt.console.frame(); }

  // Must be declared before rt: members are built in this order and destroyed in reverse, and rt
  // is built from host.host().
  FakeHost host;
  Runtime rt{host.host()};
};

struct EditCase {
  std::string name;
  std::vector<Keys> keys;
  std::string value;
  // A row that leaves this out claims that its keys make no sound.
  int bells = 0;
};

TEST_F(LineInputTest, EveryEditingCommand) {
  // What a tab adds at index 8, where it goes on to the next stop at 16. From index 2 it adds 6
  // blanks, and from index 1 it adds 7.
  const std::string eightBlanks(8, ' ');
  // The X or other letter typed last in many rows shows where the cursor ended up and whether
  // insert mode is on. After "abc" two Lefts move the cursor from 3 to 1, so X gives "aXc" when
  // replacing and "aXbc" when inserting. In the blank-typing row the opening quote keeps the
  // blanks from being trimmed. The closing Enter is not in the rows; the loop adds it.
  const EditCase cases[] = {
      {"plain", {"abc"}, "abc"},
      {"backspace", {"abc", kBackspace}, "ab"},
      {"ctrl+h", {"abc", ctrl('H')}, "ab"},
      {"backspace at index 0 deletes under the cursor", {"abc", kHome, kBackspace}, "bc"},
      {"backspace on nothing", {kBackspace}, ""},
      {"del", {"abc", kLeft, kDel}, "ab"},
      {"del at the end", {"abc", kDel}, "abc"},
      {"left, replace", {"abc", kLeft, kLeft, "X"}, "aXc"},
      {"left at index 0", {"abc", kHome, kLeft, "X"}, "Xbc"},
      {"ins", {"abc", kLeft, kLeft, kIns, "X"}, "aXbc"},
      {"ctrl+r", {"abc", kLeft, kLeft, ctrl('R'), "X"}, "aXbc"},
      {"ins twice", {"abc", kLeft, kLeft, kIns, kIns, "X"}, "aXc"},
      {"right inside the text", {"abc", kHome, kRight, "X"}, "aXc"},
      {"right at the end types a blank", {"\"ab", kRight, kRight, "c"}, "ab  c"},
      {"home", {"abc", kHome, "X"}, "Xbc"},
      {"ctrl+k", {"abc", ctrl('K'), "X"}, "Xbc"},
      {"end", {"abc", kHome, kEnd, "d"}, "abcd"},
      {"ctrl+n", {"abc", kHome, ctrl('N'), "d"}, "abcd"},
      {"word left", {"ab cd ef", kCtrlLeft, kCtrlLeft, kIns, "X"}, "ab Xcd ef"},
      {"ctrl+b", {"ab cd ef", ctrl('B'), ctrl('B'), kIns, "X"}, "ab Xcd ef"},
      {"word left over separators", {"ab.-cd", kLeft, kLeft, kCtrlLeft, kIns, "X"}, "Xab.-cd"},
      {"word left inside a word", {"abc", kLeft, kCtrlLeft, kIns, "X"}, "Xabc"},
      {"word right", {"ab cd ef", kHome, kCtrlRight, kIns, "X"}, "ab Xcd ef"},
      {"ctrl+f", {"ab cd ef", kHome, ctrl('F'), ctrl('F'), kIns, "X"}, "ab cd Xef"},
      {"word right from inside a word",
       {"abc.def", kHome, kRight, kCtrlRight, kIns, "X"},
       "abc.Xdef"},
      {"word right to the end", {"ab", kHome, kCtrlRight, "X"}, "abX"},
      {"esc", {"abc", kEscape, "x"}, "x"},
      {"ctrl+u", {"abc", ctrl('U'), "x"}, "x"},
      {"ctrl+end", {"abcdef", kLeft, kLeft, kLeft, kCtrlEnd, "X"}, "abcX"},
      {"ctrl+e", {"abcdef", kLeft, kLeft, kLeft, ctrl('E')}, "abc"},
      {"tab", {"ab", kTab, "c"}, "ab      c"},
      {"ctrl+i", {"ab", ctrl('I'), "c"}, "ab      c"},
      {"tab at a tab stop", {"abcdefgh", kTab, "x"}, "abcdefgh" + eightBlanks + "x"},
      {"tab keeps insert mode", {"xyz", kHome, kRight, kIns, kTab, "Q"}, "x       Qyz"},
      {"ctrl+j does nothing and ends insert mode", {"abc", kHome, kIns, ctrl('J'), "X"}, "Xbc"},
      {"ctrl+enter", {"abc", kHome, kIns, key(KeyCode::Enter, kModCtrl), "X"}, "Xbc"},
      {"cursor keys end insert mode", {"abc", kIns, kLeft, "X"}, "abX"},
      {"del keeps insert mode", {"abc", kHome, kIns, kDel, "X"}, "Xbc"},
      {"backspace keeps insert mode", {"abc", kHome, kRight, kIns, kBackspace, "XY"}, "XYbc"},
      {"enter in the middle takes the whole line", {"abc", kLeft, kLeft}, "abc"},
      {"grey keys act as their twins", {"abc", grey(KeyCode::Home), grey(KeyCode::Delete)}, "bc"},
      {"ctrl letters without a command are characters",
       {ctrl('A'), ctrl('D'), ctrl('O'), ctrl('P'), ctrl('Q'), ctrl('S'), ctrl('V'), ctrl('W'),
        ctrl('X'), ctrl('Y'), ctrl('Z')},
       "\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a"},
      {"a function key without a text", {"a", functionKey(6), functionKey(12), "b"}, "ab"},
      // The glyphs of bytes 28 to 31 typed as text, not with Ctrl, are characters like any.
      {"glyphs of control bytes typed as text",
       {charKey(0x1C), charKey(0x1D), charKey(0x1E), charKey(0x1F)},
       "\x1c\x1d\x1e\x1f"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Keys left over from the row before would be taken for this row's input, so the test stops
    // here rather than report errors that follow from them.
    ASSERT_EQ(host.keys.remaining(), 0u);
    for (const Keys& k : c.keys) {
      for (const KeyEvent& event : k.events) host.keys.key(event);
    }
    host.keys.key(kEnter);
    // The counter runs on over all rows, so each row is judged by the difference.
    int bells = host.display.bells;
    EXPECT_EQ(input(), c.value);
    EXPECT_EQ(host.display.bells - bells, c.bells);
  }
}

TEST_F(LineInputTest, RefusedKeysBeepAndChangeNothing) {
  const std::pair<std::string, KeyEvent> refused[] = {
      {"up", key(KeyCode::Up)},
      {"down", key(KeyCode::Down)},
      {"pgup", key(KeyCode::PageUp)},
      {"pgdn", key(KeyCode::PageDown)},
      {"ctrl+home", key(KeyCode::Home, kModCtrl)},
      {"ctrl+g", ctrl('G')},
      {"ctrl+l", ctrl('L')},
      {"ctrl+pgdn", key(KeyCode::PageDown, kModCtrl)},
      {"ctrl+pgup", key(KeyCode::PageUp, kModCtrl)},
      {"shift+tab", namedKey(KeyCode::Tab, kModShift, 9)},
      {"alt+a", charKey('a', kModAlt)},
      {"alt+1", charKey('1', kModAlt)},
      {"shift+f1", functionKey(1, kModShift)},
      {"ctrl+f2", functionKey(2, kModCtrl)},
      {"alt+f3", functionKey(3, kModAlt)},
      {"ctrl+prtsc", key(KeyCode::PrintScreen, kModCtrl)},
      {"unknown", key(KeyCode::Unknown)},
      {"ctrl+\\", charKey(0x1C, kModCtrl)},
      {"ctrl+]", charKey(0x1D, kModCtrl)},
      {"ctrl+6", charKey(0x1E, kModCtrl)},
      {"ctrl+^", charKey(0x1E, kModCtrl | kModShift)},
      {"ctrl+-", charKey(0x1F, kModCtrl)},
      {"ctrl+_", charKey(0x1F, kModCtrl | kModShift)},
  };
  // Gives F1, F2 and F3 a text, so that the rows with Shift, Ctrl and Alt show the modified key
  // being refused and not typing its word.
  assignMenuKeys();
  for (const auto& [name, event] : refused) {
    SCOPED_TRACE(name);
    // Insert mode stays on across the refused key.
    press({"abc", kHome, kIns, event, "X", kEnter});
    // press() has only queued the keys, so this is still the count from before the refused key.
    int bells = host.display.bells;
    // Home puts the cursor at 0 and X goes in before the a. Had the refused key ended insert mode,
    // the result would be "Xbc"; had it moved the cursor, X would stand elsewhere.
    EXPECT_EQ(input(), "Xabc");
    EXPECT_EQ(host.display.bells - bells, 1);
  }
}

TEST(KeyTable, TranslatesEveryKeyOfTheTable) {
  struct Case {
    KeyEvent key;
    EditCommand command{};
  };
  // The same byte can mean different things by its modifier: 0x1E is a character when typed
  // plainly and refused with Ctrl. Ctrl letters differ among themselves too: Ctrl+A is a
  // character, Ctrl+G is refused and Ctrl+J does nothing.
  const Case cases[] = {
      {kEnter, EditCommand::EndOfLine},
      {ctrl('M'), EditCommand::EndOfLine},
      {kBackspace, EditCommand::DeleteLeft},
      {ctrl('H'), EditCommand::DeleteLeft},
      {kDel, EditCommand::DeleteUnder},
      {kLeft, EditCommand::CursorLeft},
      {kRight, EditCommand::CursorRight},
      {kHome, EditCommand::CursorStart},
      {ctrl('K'), EditCommand::CursorStart},
      {kEnd, EditCommand::CursorEnd},
      {ctrl('N'), EditCommand::CursorEnd},
      {kCtrlLeft, EditCommand::WordLeft},
      {ctrl('B'), EditCommand::WordLeft},
      {kCtrlRight, EditCommand::WordRight},
      {ctrl('F'), EditCommand::WordRight},
      {kEscape, EditCommand::EraseLine},
      {ctrl('U'), EditCommand::EraseLine},
      {kCtrlEnd, EditCommand::EraseToEnd},
      {ctrl('E'), EditCommand::EraseToEnd},
      {kIns, EditCommand::ToggleInsert},
      {ctrl('R'), EditCommand::ToggleInsert},
      {kTab, EditCommand::Tab},
      {ctrl('I'), EditCommand::Tab},
      {ctrl('T'), EditCommand::ToggleLabels},
      {ctrl('C'), EditCommand::Break},
      {key(KeyCode::Enter, kModCtrl), EditCommand::Nothing},
      {ctrl('J'), EditCommand::Nothing},
      {charKey('z'), EditCommand::Character},
      {charKey('Z', kModShift), EditCommand::Character},
      {ctrl('A'), EditCommand::Character},
      {charKey(0xE1), EditCommand::Character},
      {key(KeyCode::Up), EditCommand::Refused},
      {key(KeyCode::Down), EditCommand::Refused},
      {key(KeyCode::Home, kModCtrl), EditCommand::Refused},
      {ctrl('G'), EditCommand::Refused},
      {ctrl('L'), EditCommand::Refused},
      {key(KeyCode::PageDown, kModCtrl), EditCommand::Refused},
      {key(KeyCode::PageUp), EditCommand::Refused},
      {key(KeyCode::PageDown), EditCommand::Refused},
      {namedKey(KeyCode::Tab, kModShift, 9), EditCommand::Refused},
      {charKey('q', kModAlt), EditCommand::Refused},
      {charKey('7', kModAlt), EditCommand::Refused},
      {functionKey(5, kModShift), EditCommand::Refused},
      {functionKey(5, kModCtrl), EditCommand::Refused},
      {functionKey(5, kModAlt), EditCommand::Refused},
      {key(KeyCode::PrintScreen, kModCtrl), EditCommand::Refused},
      {charKey(0x1C, kModCtrl), EditCommand::Refused},
      {charKey(0x1D, kModCtrl), EditCommand::Refused},
      {charKey(0x1E, kModCtrl | kModShift), EditCommand::Refused},
      {charKey(0x1F, kModCtrl | kModShift), EditCommand::Refused},
      {charKey(0x1B, kModCtrl), EditCommand::EraseLine},  // Ctrl+[ is Esc
      {charKey(0x1E), EditCommand::Character},
  };
  for (const Case& c : cases) {
    // The rows have no names, so a failure is told by the key's fields. The casts make them print
    // as numbers; a uint8_t would go out as a raw character.
    SCOPED_TRACE(::testing::Message()
                 << "key " << static_cast<int>(c.key.key) << " ch " << static_cast<int>(c.key.ch)
                 << " mods " << static_cast<int>(c.key.mods));
    EXPECT_EQ(translateKey(c.key).command, c.command);
  }
  // The loop compares commands only, so the character that goes with one is checked here.
  EXPECT_EQ(translateKey(charKey('z')).ch, 'z');
  for (int n = 1; n <= 12; ++n) {
    // Compares the whole result: no character, and the number of the key, which the keyboard needs
    // to find the soft key text.
    EXPECT_EQ(translateKey(functionKey(n)), (EditKey{EditCommand::FunctionKey, 0, n}));
  }
}

TEST_F(LineInputTest, AGroupOf16ThatWouldPass255IsRefusedWhole) {
  host.keys.type(std::string(240, 'a')).pause(1ms);
  // The 240 letters are in the line when these arrive. The group of 16 would make 256, one over
  // the limit of 255, so it is dropped whole with one beep, though 15 of its letters would have
  // fitted. The r then comes alone and makes 241.
  host.keys.type(
      "bcdefghijklmnopq"
      "r");  // 17 together: a group of 16, then one more
  host.keys.key(kEnter);
  EXPECT_EQ(input(), std::string(240, 'a') + "r");
  EXPECT_EQ(host.display.bells, 1);
}

TEST_F(LineInputTest, The256thCharacterBeepsAndIsRefused) {
  host.keys.type(std::string(250, 'a')).pause(1ms);
  // One at a time, b to f fill the line from 250 to 255, and g and h are refused with a beep each.
  // Arriving together, the seven would make 257 and be lost as one group.
  typeSlowly("bcdefgh");
  host.keys.key(kEnter);
  EXPECT_EQ(input(), std::string(250, 'a') + "bcdef");
  EXPECT_EQ(host.display.bells, 2);
}

TEST_F(LineInputTest, AFunctionKeyTextThatDoesNotFitIsRefusedWithOneBeep) {
  assignMenuKeys();
  // F2 types "checksum", whose 8 letters would make 258. They count as one group, hence a single
  // beep and not one for each letter.
  host.keys.type(std::string(250, 'a')).pause(1ms).fn(2);
  EXPECT_EQ(input(), std::string(250, 'a'));  // the carriage return still ends the input
  EXPECT_EQ(host.display.bells, 1);
}

TEST_F(LineInputTest, InsertingIntoAFullLineIsRefusedButReplacingIsNot) {
  host.keys.type(std::string(255, 'a')).pause(1ms);
  // In insert mode the x would be a 256th character. In the second half it takes the place of an
  // a, and the length stays 255.
  press({kHome, kIns, "x", kEnter});
  EXPECT_EQ(input(), std::string(255, 'a'));
  EXPECT_EQ(host.display.bells, 1);

  host.keys.type(std::string(255, 'a')).pause(1ms);
  press({kHome, "x", kEnter});
  EXPECT_EQ(input(), "x" + std::string(254, 'a'));
  // Still the one beep of the first half, as the counter was not reset.
  EXPECT_EQ(host.display.bells, 1);
}

TEST_F(LineInputTest, TypedTextEchoesBehindThePromptAndWraps) {
  // The prompt takes 6 columns and the x's 70, which leaves 4 of the 80 for "0123". The rest goes
  // to row 4, and Enter then moves the cursor to row 5.
  rt.console.moveCursor(3, 1);
  host.keys.type(std::string(70, 'x') + "0123456789").key(kEnter);
  EXPECT_EQ(input("Name >"), std::string(70, 'x') + "0123456789");
  EXPECT_EQ(rowText(frame(), 3), "Name >" + std::string(70, 'x') + "0123");
  EXPECT_EQ(rowText(frame(), 4), "456789");
  EXPECT_EQ(rt.console.row(), 5);
  EXPECT_EQ(rt.console.column(), 1);
}

TEST_F(LineInputTest, APromptWrapsAtTheEdgeInsteadOfMovingToANewRow) {
  // Columns 76 to 80 hold "Name" and its blank, so the ">" is the first character of row 4. A
  // prompt moved as a whole would leave row 3 empty.
  rt.console.moveCursor(3, 76);
  host.keys.type("ab\r");
  EXPECT_EQ(input("Name >", InputSpec{}), "ab");
  EXPECT_EQ(rowText(frame(), 3), std::string(75, ' ') + "Name");
  EXPECT_EQ(rowText(frame(), 4), ">? ab");
}

TEST_F(LineInputTest, AFullRowThenEnterLeavesNoEmptyRow) {
  rt.console.moveCursor(2, 1);
  // The 80th character already takes the cursor to row 3. Enter must notice that and not go on to
  // row 4.
  host.keys.type(std::string(80, 'x')).key(kEnter);
  input();
  EXPECT_EQ(rt.console.row(), 3);
  EXPECT_EQ(rt.console.column(), 1);
}

TEST_F(LineInputTest, AShorterTextIsBlankedOnScreen) {
  host.keys.type("abcdef").pause(1ms).key(kBackspace).key(kBackspace).pause(1ms);
  // The callback runs inside input(), when the script gets to it. After input() has returned, only
  // the last state of the row could be seen.
  host.keys.then([&] { EXPECT_EQ(rowText(frame(), 1), "abcd"); });
  host.keys.key(kEscape).pause(1ms);
  host.keys.then([&] { EXPECT_EQ(rowText(frame(), 1), ""); });
  host.keys.type("z").key(kEnter);
  EXPECT_EQ(input(), "z");
  EXPECT_EQ(rowText(frame(), 1), "z");
  EXPECT_EQ(host.keys.remaining(), 0u);
}

TEST_F(LineInputTest, TextIsShownBeforeTheInputWaitsAgain) {
  std::vector<std::string> shown;
  auto look = [&] { shown.push_back(rowText(frame(), 1)); };
  // F6 has no text here and Up further on is refused. Each comes right behind typed letters, so
  // the test shows that a key that changes nothing does not hold back the drawing of the text
  // before it.
  host.keys.type("ab").fn(6).pause(1ms).then(look);
  host.keys.type("cd").key(key(KeyCode::Up)).pause(1ms).then(look);
  host.keys.type("ef").pause(1ms).then(look).key(kEnter);
  EXPECT_EQ(input(), "abcdef");
  EXPECT_EQ(shown, (std::vector<std::string>{"ab", "abcd", "abcdef"}));
}

TEST_F(LineInputTest, ALongLineOnRow24ScrollsTheTextArea) {
  rt.console.moveCursor(25, 1);
  // Printed without a line end, so that the cursor does not move on from the bottom row.
  rt.console.printText("row 25", EndLine::no);
  rt.console.moveCursor(24, 1);
  // The a's fill row 24, and the wrap to the b's scrolls them to 23. Enter scrolls once more,
  // which leaves the a's on 22, the b's on 23 and row 24 empty. Row 25 lies outside the scrolled
  // area and keeps its text.
  host.keys.type(std::string(80, 'a') + std::string(20, 'b')).key(kEnter);
  input();
  EXPECT_EQ(rowText(frame(), 22), std::string(80, 'a'));
  EXPECT_EQ(rowText(frame(), 23), std::string(20, 'b'));
  EXPECT_EQ(rowText(frame(), 24), "");
  EXPECT_EQ(rowText(frame(), 25), "row 25");
  EXPECT_EQ(rt.console.row(), 24);
}

TEST_F(LineInputTest, TheCursorShowsOnlyWhileTheInputWaits) {
  std::vector<CursorState> seen;
  host.keys.type("ab").pause(1ms).then([&] { seen.push_back(host.display.last.cursor); });
  host.keys.key(kIns).pause(1ms).then([&] { seen.push_back(host.display.last.cursor); });
  // Left also ends insert mode, so the cursor changes its shape back as well as its column.
  host.keys.key(kLeft).pause(1ms).then([&] { seen.push_back(host.display.last.cursor); });
  host.keys.key(kEnter);
  input();
  // Stops here if a callback did not run, since the lines below index the vector.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].shown);
  EXPECT_EQ(seen[0].column, 3);
  EXPECT_EQ(seen[0].shape, CursorShape::Replace);
  EXPECT_EQ(seen[1].shape, CursorShape::Insert);
  EXPECT_EQ(seen[2].shape, CursorShape::Replace);
  EXPECT_EQ(seen[2].column, 2);
  // Sends the display a picture from after the input, so that the last one is no longer one drawn
  // during the wait.
  rt.console.present();
  EXPECT_FALSE(host.display.last.cursor.shown);
}

TEST_F(LineInputTest, TheHiddenCommandInputShowsNothing) {
  // Text and background share colour 0: the input works as usual and the pixels stay 0. ASSERT in
  // the loop below stops at the first wrong pixel instead of reporting thousands.
  rt.console.setColours(0, 0);
  host.keys.type("help").key(kEnter);
  EXPECT_EQ(input(), "help");
  for (uint8_t p : frame().pixels) ASSERT_EQ(p, 0);
}

TEST_F(LineInputTest, CtrlTShowsTheLabelLine) {
  assignMenuKeys();
  rt.console.setColours(10);
  std::string shown;
  std::string colours;
  host.keys.type("ab").key(ctrl('T')).pause(1ms).then([&] {
    shown = rowText(frame(), 25);
    for (int column = 1; column <= 80; ++column) {
      const Cell& cell = frame().cell(25, column);
      // Writes one letter per cell: a dot for a blank, otherwise the colour counted up from '0'.
      // Colour 10 becomes ':', the character 10 places after '0'.
      colours += cell.ch == ' ' ? '.' : static_cast<char>('0' + cell.attr);
    }
    EXPECT_EQ(rt.console.column(), 3);  // the cursor stays
  });
  host.keys.key(ctrl('T')).pause(1ms).then([&] { EXPECT_EQ(rowText(frame(), 25), ""); });
  host.keys.key(kEnter);
  EXPECT_EQ(input(), "ab");
  // Ten labels of 8 columns fill the row: the number, then up to 6 characters of the text.
  // "checksum" is cut to "checks", and a carriage return within the 6 shows as an arrow, as behind
  // "help"; behind "header" it is cut off.
  EXPECT_EQ(shown, "1header 2checks 3versio 4help←  5fim←   6       7       8       9       10");
  const std::string label = ":::::::.";
  const std::string emptyLabel = ":.......";
  EXPECT_EQ(colours, label + label + label + "::::::.." + ":::::..." + emptyLabel + emptyLabel +
                         emptyLabel + emptyLabel + "::......");
  EXPECT_FALSE(rt.console.keyLabelsShown());
  EXPECT_EQ(host.display.bells, 0);
}

// In text mode the attribute is one byte with the background in the high half, so 0x70 is 0x07
// with its two colours swapped. The labels stay on after input() returns, and the checks below
// rely on that.
TEST_F(LineInputTest, LabelLineInTextModeShowsKeyTextsReversed) {
  rt.console.switchMode(0);
  assignMenuKeys();
  host.keys.key(ctrl('T')).key(kEnter);
  input();
  ASSERT_TRUE(rt.console.keyLabelsShown());
  EXPECT_EQ(frame().cell(25, 1).attr, 0x07);   // "1"
  EXPECT_EQ(frame().cell(25, 2).attr, 0x70);   // "h"
  EXPECT_EQ(frame().cell(25, 8).attr, 0x07);   // the blank after the label
  EXPECT_EQ(frame().cell(25, 42).attr, 0x07);  // F6 has no text
  // A new text shows at once while the labels are on.
  rt.keyboard.assignSoftKey(6, "new");
  std::string cells;
  // The label of key n starts at column (n - 1) * 8 + 1, so F6 has its number in column 41 and its
  // text from 42.
  for (int column = 41; column <= 45; ++column)
    cells += static_cast<char>(frame().cell(25, column).ch);
  EXPECT_EQ(cells, "6new ");
  EXPECT_EQ(frame().cell(25, 42).attr, 0x70);
}

TEST_F(LineInputTest, CtrlCEndsWithTheBreakReportBehindTheText) {
  rt.console.setColours(15);
  // Two Lefts put the cursor on the b, yet the report must follow the c: the break first goes to
  // the end of the text and does not write over it.
  host.keys.type("abc").key(kLeft).key(kLeft).key(ctrl('C'));
  int code = rt.run([&] { input("Name >"); });
  // 130 is 128 + 2, the status a shell gives for a program ended by SIGINT.
  EXPECT_EQ(code, 130);
  EXPECT_EQ(rowText(frame(), 1), "Name >abc*Break*");
  EXPECT_EQ(rowText(frame(), 2), "Hit any key to return to system");
}

TEST_F(LineInputTest, CtrlBreakWhileTheInputWaitsEndsAtOnce) {
  // Ctrl+Break arrives in the middle of the wait with no Enter before it. The text queued behind
  // it must not show up in the line.
  host.keys.type("ab").pause(5s).key(key(KeyCode::Pause, kModCtrl)).type("never\r");
  int code = rt.run([&] { input(); });
  EXPECT_EQ(code, 130);
  EXPECT_EQ(rowText(frame(), 1), "ab*Break*");
  EXPECT_EQ(rowText(frame(), 2), "Hit any key to return to system");
}

TEST(InputValues, TextToValues) {
  struct Case {
    std::string line;
    // Empty when the line must be refused. That is not the same as an empty text, which is a valid
    // value.
    std::optional<std::string> value;
  };
  // A quote has its meaning only at the start of the value: a"b keeps it as a character. Commas
  // inside quotes belong to the text, and after the closing quote only blanks may follow, so
  // "abc"x is refused. An empty line is one empty value, not none.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {"  abc  ", "abc"},
      {"\"  abc  \"", "  abc  "},
      {"\"  abc  ", "  abc  "},  // no closing quote: to the end
      {"\"abc\"   ", "abc"},
      {"\"abc\"x", std::nullopt},
      {"\"a,b\"", "a,b"},
      {"a,b", std::nullopt},
      {",", std::nullopt},
      {"abc,", std::nullopt},
      {"a\"b", "a\"b"},
      {"ab\"", "ab\""},
      {"\tabc", "abc"},
      {"\nabc", "abc"},
      {"abc\t", "abc\t"},  // only blanks are trimmed
      {"ABC def", "ABC def"},
      {"\"\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto values = parseInputValues(c.line, hiddenSpec());
    if (!c.value) {
      EXPECT_FALSE(values.has_value());
    } else {
      // Must hold before the result is dereferenced on the next line.
      ASSERT_TRUE(values.has_value());
      EXPECT_EQ(*values, std::vector<std::string>{*c.value});
    }
  }
}

TEST(InputValues, SeveralVariables) {
  InputSpec layout;
  // The line must give exactly two values: too few is refused as well as too many. The comma in
  // "x,y" does not separate, and letters behind a closing quote spoil the line even when the count
  // is right.
  layout.variableCount = 2;
  EXPECT_EQ(parseInputValues("a,b", layout), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(parseInputValues(" a , b ", layout), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(parseInputValues("\"x,y\" ,z", layout), (std::vector<std::string>{"x,y", "z"}));
  EXPECT_FALSE(parseInputValues("a", layout).has_value());
  EXPECT_FALSE(parseInputValues("a,b,c", layout).has_value());
  EXPECT_FALSE(parseInputValues("\"a\" b,c", layout).has_value());
}

TEST_F(LineInputTest, ALineThatDoesNotFitIsAskedForAgain) {
  InputSpec layout;  // with the question mark
  rt.console.moveCursor(2, 1);
  // Two values for one variable, so the first line is refused within the same input() call and
  // only "ok" comes back. The refusal leaves an empty row 3 and the message on row 4, and the
  // prompt starts again on row 5.
  host.keys.type("a,b\rok\r");
  EXPECT_EQ(input("Name >", layout), "ok");
  EXPECT_EQ(rowText(frame(), 2), "Name >? a,b");
  EXPECT_EQ(rowText(frame(), 3), "");
  EXPECT_EQ(rowText(frame(), 4), "Redo from start");
  EXPECT_EQ(rowText(frame(), 5), "Name >? ok");
  EXPECT_EQ(rt.console.row(), 6);
}

TEST_F(LineInputTest, ARejectedHiddenCommandStartsThreeRowsLower) {
  rt.console.setColours(0, 0);
  int inputRow = 0;
  // The callback stands between the two lines, so it reads the row while the second input waits.
  // From row 1 the refusal adds an empty row and the message row, which puts the new input on row
  // 4.
  host.keys.type("x,y\r").pause(1ms).then([&] { inputRow = rt.console.row(); }).type("\r");
  EXPECT_EQ(input(), "");
  EXPECT_EQ(inputRow, 4);
  for (uint8_t p : frame().pixels) ASSERT_EQ(p, 0);
}

TEST_F(LineInputTest, NoNewLineKeepsTheCursorOnTheInputRow) {
  InputSpec layout = hiddenSpec();
  layout.noNewLine = true;
  host.keys.type("abc\r");
  EXPECT_EQ(input(">", layout), "abc");
  EXPECT_EQ(rt.console.row(), 1);
  // The prompt is in column 1 and "abc" in columns 2 to 4.
  EXPECT_EQ(rt.console.column(), 5);
}

struct EchoCase {
  std::string name;
  int column;  // where the prompt starts
  InputSpec layout;
  std::vector<Keys> keys;
  std::string printed;
};

TEST_F(LineInputTest, PrinterEchoGetsTheLineAsAcceptedAndItsLineEnd) {
  InputSpec sameRow = hiddenSpec();
  sameRow.noNewLine = true;
  const std::string a74(74, 'a');
  // The prompt and a74 fill a row exactly, 6 + 74 = 80: with more text the line breaks there,
  // without it there is one line end and not two. From column 71 there are 10 columns left, for
  // the prompt and "abcd". In the row with edits "abx" becomes "abc", then "bc", then "bQc", and
  // only that last text is printed.
  const EchoCase cases[] = {
      {"typed", 1, hiddenSpec(), {"abc", kEnter}, "Name >abc\r\n"},
      {"the line, not its edits",
       1,
       hiddenSpec(),
       {"abx", kBackspace, "c", kHome, kDel, kEnd, kLeft, kIns, "Q", kEnter},
       "Name >bQc\r\n"},
      {"an empty line", 1, hiddenSpec(), {kEnter}, "Name >\r\n"},
      {"broken where the screen wraps",
       1,
       hiddenSpec(),
       {a74 + "bcdefg", kEnter},
       "Name >" + a74 + "\r\nbcdefg\r\n"},
      {"a full row ends once", 1, hiddenSpec(), {a74, kEnter}, "Name >" + a74 + "\r\n"},
      {"from the middle of a row", 71, hiddenSpec(), {"abcdef", kEnter}, "Name >abcd\r\nef\r\n"},
      {"no new line", 1, sameRow, {"abc", kEnter}, "Name >abc"},
      {"with the question mark", 1, InputSpec{}, {"abc", kEnter}, "Name >? abc\r\n"},
      {"asked again",
       1,
       hiddenSpec(),
       {"a,b", kEnter, "ok", kEnter},
       "Name >a,b\r\n\r\nRedo from start\r\nName >ok\r\n"},
  };
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.name);
    rt.console.clearScreen();
    rt.console.moveCursor(2, c.column);
    host.printer.printed.clear();
    // Switched on only after the screen and cursor are set and the printer's text is cleared, so
    // that the printed text holds this row's input and nothing else.
    rt.console.setPrinterEcho(true);
    for (const Keys& k : c.keys) {
      for (const KeyEvent& event : k.events) host.keys.key(event);
    }
    input("Name >", c.layout);
    rt.console.setPrinterEcho(false);
    EXPECT_EQ(host.printer.printed, c.printed);
  }
}

// The screen and its printed copy row by row, for a line that wraps and is asked for again.
TEST_F(LineInputTest, PrinterEchoBreaksItsLinesWhereTheScreenDoes) {
  rt.console.moveCursor(3, 60);
  rt.console.setPrinterEcho(true);
  // From column 60 there are 21 columns left: the prompt and 15 x's. The other 15 x's wrap to row
  // 4 with ",y", whose comma makes the line be refused and asked for again.
  host.keys.type(std::string(30, 'x') + ",y\r").type("ok\r");
  EXPECT_EQ(input("Name >"), "ok");
  rt.console.printText("Done!", EndLine::yes);
  rt.console.setPrinterEcho(false);
  std::string screen;
  // The row of the cursor is the one after "Done!", so the loop takes in the rows from the first
  // prompt to that word.
  for (int row = 3; row < rt.console.row(); ++row) {
    std::string shown = rowText(frame(), row);
    if (row == 3) shown = shown.substr(59);  // the printer never saw the cursor move
    screen += shown + "\r\n";
  }
  EXPECT_EQ(host.printer.printed, screen);
}

struct SoftKeyCase {
  std::string name;
  std::vector<Keys> keys;
  std::vector<std::string> values;  // of successive inputs
};

TEST_F(LineInputTest, FunctionKeysTypeTheirTexts) {
  assignMenuKeys();
  // Two carriage returns in one text: the first input ends at "ab", and the rest must be kept for
  // the next one.
  rt.keyboard.assignSoftKey(7, "ab\rcd\r");
  // The tab in the text acts as the Tab key would: from index 1 it adds 7 blanks before the b.
  rt.keyboard.assignSoftKey(8, "a\tb\r");
  // F11 and F12 are assigned under the numbers 30 and 31.
  rt.keyboard.assignSoftKey(30, "eleven\r");
  rt.keyboard.assignSoftKey(31, "XY");
  const SoftKeyCase cases[] = {
      {"f1 alone", {functionKey(1)}, {"header"}},
      {"after a typed letter", {"x", functionKey(1)}, {"xheader"}},
      {"f5", {functionKey(5)}, {"fim"}},
      {"the rest waits for the next input", {functionKey(7)}, {"ab", "cd"}},
      {"through the same translation", {functionKey(8)}, {"a       b"}},
      {"f11", {functionKey(11)}, {"eleven"}},
      {"inserted in insert mode", {"ab", kHome, kIns, functionKey(12), kEnter}, {"XYab"}},
      {"replacing otherwise", {"abc", kHome, functionKey(12), kEnter}, {"XYc"}},
  };
  for (const SoftKeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Keys& k : c.keys) {
      for (const KeyEvent& event : k.events) host.keys.key(event);
    }
    // One input() for each value. For F7 the second call gets "cd" without another key being
    // pressed.
    for (const std::string& value : c.values) EXPECT_EQ(input(), value);
    EXPECT_EQ(host.keys.remaining(), 0u);
  }
  EXPECT_EQ(host.display.bells, 0);
}

TEST_F(LineInputTest, FunctionKeysActInEveryInput) {
  assignMenuKeys();
  InputSpec layout;
  host.keys.fn(2);
  EXPECT_EQ(input("Name of the ROM File >", layout), "checksum");
  EXPECT_EQ(rowText(frame(), 1), "Name of the ROM File >? checksum");
}

TEST_F(LineInputTest, AssignSoftKey) {
  // 20 letters, of which the first 15 are kept.
  rt.keyboard.assignSoftKey(1, "abcdefghijklmnopqrst");
  EXPECT_EQ(rt.keyboard.softKey(1), "abcdefghijklmno");
  rt.keyboard.assignSoftKey(10, "ten");
  EXPECT_EQ(rt.keyboard.softKey(10), "ten");
  rt.keyboard.assignSoftKey(30, "f11");
  rt.keyboard.assignSoftKey(31, "f12");
  // Reading uses the numbers of the keys, 11 and 12, unlike assigning, which refuses these two
  // below.
  EXPECT_EQ(rt.keyboard.softKey(11), "f11");
  EXPECT_EQ(rt.keyboard.softKey(12), "f12");
  std::string text = "own";
  rt.keyboard.assignSoftKey(2, text);
  // Changing the caller's string afterwards must not reach the stored text, so the keyboard has to
  // keep a copy.
  text[0] = 'X';
  EXPECT_EQ(rt.keyboard.softKey(2), "own");

  for (int number : {0, 11, 12, 13, 14, 26, 27, 28, 29, 32, 100, -1, -30}) {
    EXPECT_EQ(testing::raisedError([&] { rt.keyboard.assignSoftKey(number, "x"); }),
              ErrorNumber::IllegalFunctionCall)
        << number;
  }
  // These numbers accept a text of two bytes and refuse one of one or three, where the function
  // keys take texts of other lengths.
  for (int number : {15, 20, 25}) {
    EXPECT_EQ(testing::raisedError([&] { rt.keyboard.assignSoftKey(number, "\x04\x3b"); }),
              ErrorNumber::None);
    EXPECT_EQ(testing::raisedError([&] { rt.keyboard.assignSoftKey(number, "x"); }),
              ErrorNumber::IllegalFunctionCall);
    EXPECT_EQ(testing::raisedError([&] { rt.keyboard.assignSoftKey(number, "xyz"); }),
              ErrorNumber::IllegalFunctionCall);
  }
}

struct RedirectedCase {
  std::string name;
  std::string input;
  std::vector<std::string> values;  // then the input runs past its end
};

TEST_F(LineInputTest, RedirectedStandardInput) {
  // CR, LF and CR LF each end one line, but LF CR ends two, with an empty line between. Text after
  // the last line end is never returned as a value. In the last row Tab, Esc, Backspace and Ctrl+C
  // bytes stay in the text instead of editing it; its literal is split because a hex escape would
  // otherwise take in the c or d that follows.
  const RedirectedCase cases[] = {
      {"cr", "abc\r", {"abc"}},
      {"lf", "abc\n", {"abc"}},
      {"cr lf", "abc\r\ndef\r\n", {"abc", "def"}},
      {"two lf", "abc\n\ndef\n", {"abc", "", "def"}},
      {"two cr", "abc\r\rdef\r", {"abc", "", "def"}},
      {"lf cr", "abc\n\rdef\n", {"abc", "", "def"}},
      {"ends inside a line", "abc\nde", {"abc"}},
      {"empty", "", {}},
      {"redo from start", "a,b\nok\n", {"ok"}},
      {"bytes are characters, not keys",
       "a\tb\x1b"
       "c\x08"
       "d\x03\n",
       {"a\tb\x1b"
        "c\x08"
        "d\x03"}},
  };
  host.streams.inputRedirected = true;
  for (const RedirectedCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.streams.input = c.input;
    // A new text has to be read from its start, not from where the previous row stopped.
    host.streams.inputPosition = 0;
    for (const std::string& value : c.values) EXPECT_EQ(input(), value);
    // One more input than there are values must raise the error. input() lets it through, as it
    // catches HostQuit only.
    EXPECT_EQ(testing::raisedError([&] { input(); }), ErrorNumber::InputPastEndOfFile);
  }
}

TEST_F(LineInputTest, RedirectedInputIsEchoed) {
  host.streams.inputRedirected = true;
  host.streams.input = "help\r\n";
  EXPECT_EQ(input("Name >"), "help");
  EXPECT_EQ(rowText(frame(), 1), "Name >help");
  // Row 2 and not 3, as CR LF counts as one line end.
  EXPECT_EQ(rt.console.row(), 2);
}

TEST_F(LineInputTest, RedirectedInputThatEndsInsideALineIsError62ThroughTheReport) {
  host.streams.inputRedirected = true;
  host.streams.input = "fi";
  int code = rt.run([&] { input(); });
  EXPECT_EQ(code, 62);
  // Only the first 26 characters are compared, since the place of the error follows them.
  EXPECT_EQ(rowText(frame(), 2).substr(0, 26), "Input past end of file in ");
}

}  // namespace
}  // namespace kartomix
