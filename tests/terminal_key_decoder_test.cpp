/*
 * Feeds raw terminal bytes to a TerminalKeyDecoder and compares the key events and terminal
 * replies that come out with tables written by hand. The table tests hand their Case rows to
 * expectCases, which decodes a row in one piece and again one byte at a time, and compares both
 * results as text made by describeAll. The other tests drive a decoder step by step, because they
 * look at what it holds between calls. An unfinished sequence stays in the decoder from one feed
 * to the next, so runs that must not affect each other use separate decoders. Time passes only
 * through elapse, so nothing here sleeps or reads a clock.
 */
#include "host/terminal/terminal_key_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace kartomix {
namespace {

// Modifiers come before the character in this helper, because many expected keys have modifiers
// and no character. A key that types nothing keeps ch at 0, as in key(KeyCode::Up, kModCtrl);
// Shift+Tab is key(KeyCode::Tab, kModShift, 9).
KeyEvent key(KeyCode code, uint8_t mods = 0, uint8_t ch = 0, KeyAction action = KeyAction::Press,
             bool keypad = false) {
  // KeyEvent is filled with the character before the modifiers, the reverse of the parameters
  // above; both are uint8_t here, so a swap is easy to miss.
  return KeyEvent{code, ch, mods, action, keypad};
}
// Works on a copy, so shared constants such as kEnter can be passed in, and the helpers can be
// nested: released(onKeypad(kEnter)).
KeyEvent released(KeyEvent event) {
  event.action = KeyAction::Release;
  return event;
}
KeyEvent repeated(KeyEvent event) {
  event.action = KeyAction::Repeat;
  return event;
}
// The flag is all that tells a keypad key from its twin on the main keys; describe prints it, so a
// decoder that left it out would fail the comparison.
KeyEvent onKeypad(KeyEvent event) {
  event.keypad = true;
  return event;
}

// Enter, Tab, Backspace and Escape carry a control code in ch (13, 9, 8, 27). It is compared too,
// so the right key with ch 0 does not match.
const KeyEvent kEnter = key(KeyCode::Enter, 0, 13);
const KeyEvent kTab = key(KeyCode::Tab, 0, 9);
const KeyEvent kBackspace = key(KeyCode::Backspace, 0, 8);
const KeyEvent kEscape = key(KeyCode::Escape, 0, 27);
// Stands for input that was recognised as one unit but has no key to give; ch and mods are 0, so
// modifiers inside such a sequence must not show up in the event.
const KeyEvent kUnknown = key(KeyCode::Unknown);
const KeyEvent kBreak = key(KeyCode::Pause, kModCtrl);

std::vector<DecodedInput> decodeAll(std::string_view bytes) {
  TerminalKeyDecoder decoder;
  std::vector<DecodedInput> out;
  decoder.feed(bytes, out);
  // Passes the whole time-out once, so that bytes still held, such as a lone Esc or a sequence cut
  // short, are settled and appear in the result.
  decoder.elapse(TerminalKeyDecoder::kEscTimeout, out);
  return out;
}

// As reads of one byte each would deliver them, with no time-out until the end.
std::vector<DecodedInput> decodeByteByByte(std::string_view bytes) {
  TerminalKeyDecoder decoder;
  std::vector<DecodedInput> out;
  // The decoder gets a view of the loop variable, which is gone after the call, so whatever it
  // holds between feeds must be its own copy.
  for (char b : bytes) decoder.feed(std::string_view(&b, 1), out);
  decoder.elapse(TerminalKeyDecoder::kEscTimeout, out);
  // However the input ends, one full time-out must leave nothing held; otherwise the remains would
  // run into the next key.
  EXPECT_FALSE(decoder.pending());
  return out;
}

// Turns one result into text that holds all the compared fields, so equal text means equal events
// and a failed test shows readable values. Enumerators appear as their numbers.
std::string describe(const DecodedInput& input) {
  if (const auto* reply = std::get_if<TerminalReply>(&input)) {
    return "reply " + std::to_string(static_cast<int>(reply->kind)) + " " +
           std::to_string(reply->first) + " " + std::to_string(reply->second);
  }
  const auto& event = std::get<KeyEvent>(input);
  // get throws if the variant holds something else, but the reply was dealt with above. ch is
  // printed as a number, since codes such as 1 or 0x82 would not be readable as characters.
  return "key " + std::to_string(static_cast<int>(event.key)) + " ch " + std::to_string(event.ch) +
         " mods " + std::to_string(event.mods) + " action " +
         std::to_string(static_cast<int>(event.action)) + (event.keypad ? " keypad" : "");
}

// Order and count take part in the comparison, because each result ends with a separator. An empty
// list gives an empty string, which is what rows for ignored input expect.
std::string describeAll(const std::vector<DecodedInput>& inputs) {
  std::string text;
  for (const auto& input : inputs) text += describe(input) + "; ";
  return text;
}

// One row: the bytes sent and the full list of results. An empty list says that the bytes must be
// swallowed without a trace.
struct Case {
  std::string bytes;
  std::vector<DecodedInput> expected;
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string shown;
    // The loop variable is unsigned so that a byte such as C3 is written as 195 and not as a
    // negative number.
    for (unsigned char b : c.bytes)
      shown +=
          b >= 0x20 && b < 0x7F ? std::string(1, static_cast<char>(b)) : "\\x" + std::to_string(b);
    // Neither check stops the loop, so one run reports each failing row, and the message tells
    // which way of feeding went wrong.
    EXPECT_EQ(describeAll(decodeAll(c.bytes)), describeAll(c.expected)) << "bytes: " << shown;
    EXPECT_EQ(describeAll(decodeByteByByte(c.bytes)), describeAll(c.expected))
        << "byte by byte: " << shown;
  }
}

// Some control bytes have keys of their own: 13 is Enter, 9 is Tab, and both 8 and 7F are
// Backspace with ch 8. Others are Ctrl with the code kept in ch, so 10 is Ctrl+J and not Enter.
// The zero byte needs std::string(1, '\0'), because a string built from a literal would end before
// it.
TEST(TerminalKeyDecoder, PlainBytesAndControls) {
  std::vector<Case> cases = {
      {"a", {charKey('a')}},
      {"Z~ ", {charKey('Z'), charKey('~'), charKey(' ')}},
      {"\r", {kEnter}},
      {"\t", {kTab}},
      {"\x7f", {kBackspace}},
      {"\x08", {kBackspace}},
      {"\n", {charKey(10, kModCtrl)}},
      {std::string(1, '\0'), {charKey(0, kModCtrl)}},
      {"\x01\x03\x14\x1a",
       {charKey(1, kModCtrl), charKey(3, kModCtrl), charKey(20, kModCtrl), charKey(26, kModCtrl)}},
      {"\x1c", {kBreak}},
      {"\x1d\x1e\x1f", {charKey(29, kModCtrl), charKey(30, kModCtrl), charKey(31, kModCtrl)}},
  };
  expectCases(cases);
}

// The bytes are first joined to a code point and then looked up: C3 A9 gives (3 << 6) | 0x29 =
// 0xE9, which is 0x82 in code page 437. A malformed sequence gives one unknown key, but a byte
// that cannot continue it is not lost: after C3 the '(' is still typed. Stray continuation bytes
// count one by one.
TEST(TerminalKeyDecoder, Utf8ToCodePage437) {
  std::vector<Case> cases = {
      {"\xc3\xa9", {charKey(0x82)}},                    // é
      {"\xe2\x96\x91", {charKey(0xB0)}},                // ░
      {"\xe2\x98\xba", {charKey(1)}},                   // ☺ is glyph 1
      {"\xe2\x82\xac", {kUnknown}},                     // € is not in the code page
      {"\xf0\x9f\x98\x80x", {kUnknown, charKey('x')}},  // an emoji, then a letter
      {"\xc3", {kUnknown}},                             // cut short
      {"\xc3(", {kUnknown, charKey('(')}},              // a broken sequence, then a byte
      {"\x80\xbf", {kUnknown, kUnknown}},               // stray continuation bytes
      {"\xc0\xaf", {kUnknown}},                         // overlong
      {"\xed\xa0\x80", {kUnknown}},                     // a surrogate
  };
  expectCases(cases);
}

// Terminals disagree on these keys, so several spellings must meet in one event: Home comes as H
// after either prefix, or as 1~ or 7~. The final Z is Shift+Tab, with the Shift taken from the
// letter, as there is no modifier parameter.
TEST(TerminalKeyDecoder, LegacyCursorAndEditingKeys) {
  std::vector<Case> cases = {
      {"\x1b[A", {key(KeyCode::Up)}},
      {"\x1b[B", {key(KeyCode::Down)}},
      {"\x1b[C", {key(KeyCode::Right)}},
      {"\x1b[D", {key(KeyCode::Left)}},
      {"\x1bOA", {key(KeyCode::Up)}},
      {"\x1bOD", {key(KeyCode::Left)}},
      {"\x1b[H", {key(KeyCode::Home)}},
      {"\x1b[F", {key(KeyCode::End)}},
      {"\x1bOH", {key(KeyCode::Home)}},
      {"\x1bOF", {key(KeyCode::End)}},
      {"\x1b[1~", {key(KeyCode::Home)}},
      {"\x1b[4~", {key(KeyCode::End)}},
      {"\x1b[7~", {key(KeyCode::Home)}},
      {"\x1b[8~", {key(KeyCode::End)}},
      {"\x1b[2~", {key(KeyCode::Insert)}},
      {"\x1b[3~", {key(KeyCode::Delete)}},
      {"\x1b[5~", {key(KeyCode::PageUp)}},
      {"\x1b[6~", {key(KeyCode::PageDown)}},
      {"\x1b[Z", {key(KeyCode::Tab, kModShift, 9)}},
  };
  expectCases(cases);
}

// The numbers before '~' have gaps: F5 is 15 but F6 is 17, and F10 is 21 but F11 is 23, so the key
// cannot be found by one subtraction. In the form with two brackets the second '[' belongs to the
// sequence and does not end it. A bare R is F3; with a row and a column it can be a cursor report.
TEST(TerminalKeyDecoder, LegacyFunctionKeys) {
  std::vector<Case> cases = {
      {"\x1bOP", {functionKey(1)}},    {"\x1bOQ", {functionKey(2)}},
      {"\x1bOR", {functionKey(3)}},    {"\x1bOS", {functionKey(4)}},
      {"\x1b[11~", {functionKey(1)}},  {"\x1b[12~", {functionKey(2)}},
      {"\x1b[13~", {functionKey(3)}},  {"\x1b[14~", {functionKey(4)}},
      {"\x1b[15~", {functionKey(5)}},  {"\x1b[17~", {functionKey(6)}},
      {"\x1b[18~", {functionKey(7)}},  {"\x1b[19~", {functionKey(8)}},
      {"\x1b[20~", {functionKey(9)}},  {"\x1b[21~", {functionKey(10)}},
      {"\x1b[23~", {functionKey(11)}}, {"\x1b[24~", {functionKey(12)}},
      {"\x1b[[A", {functionKey(1)}},   {"\x1b[[B", {functionKey(2)}},
      {"\x1b[[C", {functionKey(3)}},   {"\x1b[[D", {functionKey(4)}},
      {"\x1b[[E", {functionKey(5)}},   {"\x1b[P", {functionKey(1)}},
      {"\x1b[R", {functionKey(3)}},    {"\x1b[25~", {kUnknown}},
  };
  expectCases(cases);
}

// The modifier parameter is 1 plus a sum of Shift 1, Alt 2 and Ctrl 4: 6 is 1 + 4 + 1, so
// Ctrl+Shift, and 8 is all three. ESC [1;5R is Ctrl+F3 here, although a cursor report for row 1,
// column 5 would have the same bytes; a report with row 12 is read as a reply.
TEST(TerminalKeyDecoder, LegacyModifierParameters) {
  std::vector<Case> cases = {
      {"\x1b[1;2A", {key(KeyCode::Up, kModShift)}},
      {"\x1b[1;3B", {key(KeyCode::Down, kModAlt)}},
      {"\x1b[1;4C", {key(KeyCode::Right, kModShift | kModAlt)}},
      {"\x1b[1;5D", {key(KeyCode::Left, kModCtrl)}},
      {"\x1b[1;6H", {key(KeyCode::Home, kModCtrl | kModShift)}},
      {"\x1b[1;7F", {key(KeyCode::End, kModCtrl | kModAlt)}},
      {"\x1b[1;8P", {functionKey(1, kModCtrl | kModAlt | kModShift)}},
      {"\x1b[1;5H", {key(KeyCode::Home, kModCtrl)}},
      {"\x1b[1;5F", {key(KeyCode::End, kModCtrl)}},
      {"\x1b[6;5~", {key(KeyCode::PageDown, kModCtrl)}},
      {"\x1b[3;5~", {key(KeyCode::Delete, kModCtrl)}},
      {"\x1b[2;5~", {key(KeyCode::Insert, kModCtrl)}},
      {"\x1b[15;2~", {functionKey(5, kModShift)}},
      {"\x1b[24;5~", {functionKey(12, kModCtrl)}},
      {"\x1b[1;5R", {functionKey(3, kModCtrl)}},
      {"\x1bO5P", {functionKey(1, kModCtrl)}},
      {"\x1bO2R", {functionKey(3, kModShift)}},
      // rxvt marks modifiers by letter case and by the last byte.
      {"\x1bOa", {key(KeyCode::Up, kModCtrl)}},
      {"\x1bOd", {key(KeyCode::Left, kModCtrl)}},
      {"\x1b[c", {key(KeyCode::Right, kModShift)}},
      {"\x1b[7^", {key(KeyCode::Home, kModCtrl)}},
      {"\x1b[6$", {key(KeyCode::PageDown, kModShift)}},
      {"\x1b[3@", {key(KeyCode::Delete, kModCtrl | kModShift)}},
  };
  expectCases(cases);
}

// An Esc directly before a key adds Alt to it, also before a whole sequence. What could still
// become a sequence is settled at the time-out: "[" alone becomes Alt+[, and two Escs become two
// Escape keys. Some literals are split because \x1b followed by a hex digit such as 'a' would be
// read as one longer escape.
TEST(TerminalKeyDecoder, AltByEscPrefix) {
  std::vector<Case> cases = {
      {"\x1b"
       "a",
       {charKey('a', kModAlt)}},
      {"\x1b"
       "7",
       {charKey('7', kModAlt)}},
      {"\x1b"
       "A",
       {charKey('A', kModAlt)}},
      {"\x1b\x7f", {key(KeyCode::Backspace, kModAlt, 8)}},
      {"\x1b\r", {key(KeyCode::Enter, kModAlt, 13)}},
      {"\x1b\xc3\xa9", {charKey(0x82, kModAlt)}},
      {"\x1b\x1b[A", {key(KeyCode::Up, kModAlt)}},
      {"\x1b\x1bOP", {functionKey(1, kModAlt)}},
      {"\x1b\x1b", {kEscape, kEscape}},
      {"\x1b[", {charKey('[', kModAlt)}},
      {"\x1bO", {charKey('O', kModAlt)}},
      {"\x1b\x1c", {key(KeyCode::Pause, kModCtrl | kModAlt)}},
      // ']' begins the answers of a terminal only with a number and a ';'.
      {"\x1b]", {charKey(']', kModAlt)}},
      {"\x1b]a", {charKey(']', kModAlt), charKey('a')}},
      {"\x1b]12", {charKey(']', kModAlt), charKey('1'), charKey('2')}},
  };
  expectCases(cases);
}

// The whole sequence has to be consumed, or the tail of ESC [99~ would be typed as "99~". A new
// Esc ends an unfinished sequence and begins the next one, so the Up key after a broken sequence
// survives.
TEST(TerminalKeyDecoder, UnknownSequencesAreOneKey) {
  std::vector<Case> cases = {
      {"\x1b[99~", {kUnknown}},
      {"\x1b[1;5X", {kUnknown}},
      {"\x1b[5A", {kUnknown}},
      {"\x1bO"
       "E",
       {kUnknown}},
      {"\x1b[[Z", {kUnknown}},
      {"\x1b[12;3;4;5q", {kUnknown}},
      {"\x1b[1;2", {kUnknown}},                        // cut short
      {"\x1b[1\x1b[A", {kUnknown, key(KeyCode::Up)}},  // broken off by the next sequence
      {"\x1b[200~", {kUnknown}},
  };
  expectCases(cases);
}

// Replies share their opening bytes with keys and must never reach the program as typing. Device
// attributes keep just the first number, so 62;22 becomes 62 and 0, while a cursor report keeps
// row and column. The colour reply tells only that an answer came: white and black give the same
// result. An answer that is too long is still dropped up to its terminator, and the x behind it is
// a key.
TEST(TerminalKeyDecoder, RepliesAreNotKeys) {
  std::vector<Case> cases = {
      {"\x1b[?31u", {TerminalReply{TerminalReply::Kind::KittyFlags, 31, 0}}},
      {"\x1b[?0u", {TerminalReply{TerminalReply::Kind::KittyFlags, 0, 0}}},
      {"\x1b[?62;22c", {TerminalReply{TerminalReply::Kind::DeviceAttributes, 62, 0}}},
      {"\x1b[?1;2c", {TerminalReply{TerminalReply::Kind::DeviceAttributes, 1, 0}}},
      {"\x1b[12;40R", {TerminalReply{TerminalReply::Kind::CursorPosition, 12, 40}}},
      {"\x1b[>41;3600;0c", {}},  // secondary attributes: ignored
      {"\x1b[>4;1m", {}},
      // The cursor's colour, ended either way; other colours and a cut-off answer are dropped.
      {"\x1b]12;rgb:ffff/ffff/ffff\x1b\\",
       {TerminalReply{TerminalReply::Kind::CursorColour, 0, 0}}},
      {"\x1b]12;rgb:0000/0000/0000\x07x",
       {TerminalReply{TerminalReply::Kind::CursorColour, 0, 0}, charKey('x')}},
      {"\x1b]11;rgb:0000/0000/0000\x1b\\", {}},
      {"\x1b]12;rgb:ff", {}},
      {"\x1b]12;rgb:ffff\x1b[A", {key(KeyCode::Up)}},
      {"\x1b]12;" + std::string(80, 'f') + "\x1b\\x", {charKey('x')}},
      {"\x1b]12;" + std::string(80, 'f') + "\x07\r", {kEnter}},
  };
  expectCases(cases);
}

// The fields are code:shifted;modifiers;text. Ctrl with a letter keeps the low five bits, so 97
// becomes 1 and 122 becomes 26. Modifiers 65 are 1 + 64, Caps Lock, which gives 'A' without the
// Shift flag; 129 is 1 + 128, Num Lock, and changes nothing. Ctrl+[ stays a character with code 27
// here, apart from the real Escape key.
TEST(TerminalKeyDecoder, KittyKeys) {
  std::vector<Case> cases = {
      {"\x1b[97u", {charKey('a')}},
      {"\x1b[97;2u", {charKey('A', kModShift)}},
      {"\x1b[49;2u", {charKey('!', kModShift)}},       // no shifted key given: US layout
      {"\x1b[49:33;2u", {charKey('!', kModShift)}},    // shifted key given
      {"\x1b[51:167;2u", {charKey(0x15, kModShift)}},  // § from a key's shifted form
      {"\x1b[97;2;65u", {charKey('A', kModShift)}},    // the text decides
      {"\x1b[233;;233u", {charKey(0x82)}},             // é, empty modifier field
      {"\x1b[97;65u", {charKey('A')}},                 // Caps Lock
      {"\x1b[97;129u", {charKey('a')}},                // Num Lock changes nothing
      {"\x1b[97;5u", {charKey(1, kModCtrl)}},
      {"\x1b[122;5u", {charKey(26, kModCtrl)}},
      {"\x1b[106;5u", {charKey(10, kModCtrl)}},
      {"\x1b[91;5u", {charKey(27, kModCtrl)}},
      {"\x1b[92;5u", {kBreak}},
      {"\x1b[49;5u", {kUnknown}},  // Ctrl+1 types nothing
      {"\x1b[97;3u", {charKey('a', kModAlt)}},
      {"\x1b[50;3u", {charKey('2', kModAlt)}},
      {"\x1b[97;7u", {charKey(1, kModCtrl | kModAlt)}},
      {"\x1b[8364u", {kUnknown}},  // € is not in the code page
      {"\x1b[27u", {kEscape}},
      {"\x1b[13u", {kEnter}},
      {"\x1b[13;5u", {key(KeyCode::Enter, kModCtrl, 13)}},
      {"\x1b[13;2u", {key(KeyCode::Enter, kModShift, 13)}},
      {"\x1b[9u", {kTab}},
      {"\x1b[9;2u", {key(KeyCode::Tab, kModShift, 9)}},
      {"\x1b[127u", {kBackspace}},
      {"\x1b[127;5u", {key(KeyCode::Backspace, kModCtrl, 8)}},
      {"\x1b[57376u", {kUnknown}},  // F13
      {"\x1b[57363u", {kUnknown}},  // Menu
  };
  expectCases(cases);
}

// Left and right keys share one KeyCode, so 57441 and 57447 are both Shift. The modifiers are
// taken from the parameter and not from the key: a released Shift comes with parameter 1 and so
// has none. Key 57453 counts as Alt, yet sets no Alt flag by itself. Parameter 65 on Caps Lock is
// just the lock bit and is left out.
TEST(TerminalKeyDecoder, KittyModifiersAloneLocksAndSystemKeys) {
  std::vector<Case> cases = {
      {"\x1b[57441;2u", {key(KeyCode::Shift, kModShift)}},
      {"\x1b[57447;2u", {key(KeyCode::Shift, kModShift)}},
      {"\x1b[57442;5u", {key(KeyCode::Ctrl, kModCtrl)}},
      {"\x1b[57448;5u", {key(KeyCode::Ctrl, kModCtrl)}},
      {"\x1b[57443;3u", {key(KeyCode::Alt, kModAlt)}},
      {"\x1b[57449;3u", {key(KeyCode::Alt, kModAlt)}},
      {"\x1b[57453u", {key(KeyCode::Alt)}},
      {"\x1b[57441;1:3u", {released(key(KeyCode::Shift))}},
      {"\x1b[57442;5:2u", {repeated(key(KeyCode::Ctrl, kModCtrl))}},
      {"\x1b[57358;65u", {key(KeyCode::CapsLock)}},
      {"\x1b[57359u", {key(KeyCode::ScrollLock)}},
      {"\x1b[57360;5u", {key(KeyCode::NumLock, kModCtrl)}},
      {"\x1b[57361;5u", {key(KeyCode::PrintScreen, kModCtrl)}},
      {"\x1b[57362;5u", {kBreak}},
      {"\x1b[57362u", {key(KeyCode::Pause)}},
      {"\x1b[57444u", {kUnknown}},  // Super
  };
  expectCases(cases);
}

// The digits run in order from 57399, so 57408 is 57399 + 9, the '9'. The older ESC O forms must
// set the keypad flag as well: 'p' is '0' and 'M' is Enter.
TEST(TerminalKeyDecoder, KittyKeypad) {
  std::vector<Case> cases = {
      {"\x1b[57399u", {onKeypad(charKey('0'))}},
      {"\x1b[57408u", {onKeypad(charKey('9'))}},
      {"\x1b[57409u", {onKeypad(charKey('.'))}},
      {"\x1b[57413u", {onKeypad(charKey('+'))}},
      {"\x1b[57414u", {onKeypad(kEnter)}},
      {"\x1b[57414;5u", {onKeypad(key(KeyCode::Enter, kModCtrl, 13))}},
      {"\x1b[57417u", {onKeypad(key(KeyCode::Left))}},
      {"\x1b[57423;5u", {onKeypad(key(KeyCode::Home, kModCtrl))}},
      {"\x1b[57425u", {onKeypad(key(KeyCode::Insert))}},
      {"\x1b[57426u", {onKeypad(key(KeyCode::Delete))}},
      {"\x1bOp", {onKeypad(charKey('0'))}},
      {"\x1bOM", {onKeypad(kEnter)}},
  };
  expectCases(cases);
}

// The number after the colon is the action: 1 press, 2 repeat, 3 release. The final byte chooses
// the key table: 13 before 'u' is Enter, but 13 before '~' is F3. A release keeps its modifiers
// and its character, so Shift+A is released as 'A'.
TEST(TerminalKeyDecoder, KittyEventTypes) {
  std::vector<Case> cases = {
      {"\x1b[97;1:1u", {charKey('a')}},
      {"\x1b[97;1:2u", {repeated(charKey('a'))}},
      {"\x1b[97;1:3u", {released(charKey('a'))}},
      {"\x1b[97;2:3u", {released(charKey('A', kModShift))}},
      {"\x1b[13;1:3u", {released(kEnter)}},
      {"\x1b[1;1:3A", {released(key(KeyCode::Up))}},
      {"\x1b[1;5:2D", {repeated(key(KeyCode::Left, kModCtrl))}},
      {"\x1b[13;1:3~", {released(functionKey(3))}},
      {"\x1b[6;5:1~", {key(KeyCode::PageDown, kModCtrl)}},
      {"\x1b[1;1:3P", {released(functionKey(1))}},
      {"\x1b[57414;1:3u", {released(onKeypad(kEnter))}},
  };
  expectCases(cases);
}

// Here 27 is a fixed marker, the second number holds the modifiers and the third the character:
// 27;5;97 is Ctrl+A, code 1. The results must agree with the kitty forms, so that 92 with Ctrl is
// the Break here too.
TEST(TerminalKeyDecoder, XtermModifyOtherKeys) {
  std::vector<Case> cases = {
      {"\x1b[27;5;13~", {key(KeyCode::Enter, kModCtrl, 13)}},
      {"\x1b[27;2;13~", {key(KeyCode::Enter, kModShift, 13)}},
      {"\x1b[27;5;9~", {key(KeyCode::Tab, kModCtrl, 9)}},
      {"\x1b[27;5;97~", {charKey(1, kModCtrl)}},
      {"\x1b[27;2;33~", {charKey('!', kModShift)}},
      {"\x1b[27;3;97~", {charKey('a', kModAlt)}},
      {"\x1b[27;5;92~", {kBreak}},
      {"\x1b[27;5;127~", {key(KeyCode::Backspace, kModCtrl, 8)}},
  };
  expectCases(cases);
}

TEST(TerminalKeyDecoder, SequencesSplitAcrossFeeds) {
  // "\033a" is written in octal because an octal escape stops after three digits, while a hex
  // escape would swallow the 'a'.
  const std::vector<std::string> inputs = {
      "\x1b[1;5A", "\x1b[57441;2u", "\x1b[13;1:3~", "\x1b[[C",   "\xe2\x96\x91",
      "\x1bOP",    "\033a",         "\x1b\x1b[B",   "\x1b[?31u",
  };
  for (const std::string& input : inputs) {
    auto whole = decodeAll(input);
    // Each input must be a single result; one with two keys could rightly give the first before
    // the cut, and the check for empty output would fail.
    ASSERT_EQ(whole.size(), 1u) << describeAll(whole);
    // Tries each cut that leaves both parts non-empty. Nothing may come out before the second
    // part, not even Escape when the cut falls right behind the Esc byte.
    for (size_t cut = 1; cut < input.size(); ++cut) {
      TerminalKeyDecoder decoder;
      std::vector<DecodedInput> out;
      decoder.feed(input.substr(0, cut), out);
      EXPECT_TRUE(out.empty()) << input.size() << " cut at " << cut;
      EXPECT_TRUE(decoder.pending());
      decoder.feed(input.substr(cut), out);
      EXPECT_FALSE(decoder.pending());
      EXPECT_EQ(describeAll(out), describeAll(whole)) << "cut at " << cut;
    }
  }
}

// No time passes here, so each key must be complete at its own last byte. The Ctrl key's press and
// release stand around Ctrl+A as events of their own, and the release has no modifier left.
TEST(TerminalKeyDecoder, ByteByByteRunOfKeys) {
  std::string bytes = "ab\x1b[A\r\x1b[57442;5u\x1b[97;5u\x1b[57442;1:3u\x1bOS";
  TerminalKeyDecoder decoder;
  std::vector<DecodedInput> out;
  for (char b : bytes) decoder.feed(std::string_view(&b, 1), out);
  std::vector<DecodedInput> expected = {charKey('a'),
                                        charKey('b'),
                                        key(KeyCode::Up),
                                        kEnter,
                                        key(KeyCode::Ctrl, kModCtrl),
                                        charKey(1, kModCtrl),
                                        released(key(KeyCode::Ctrl)),
                                        functionKey(4)};
  EXPECT_EQ(describeAll(out), describeAll(expected));
  EXPECT_FALSE(decoder.pending());
}

// One decoder goes through all the steps, so each step also shows that the one before left nothing
// behind. A lone Esc cannot be told from the start of a sequence until time has passed.
TEST(TerminalKeyDecoder, LoneEscWaitsForTheTimeout) {
  TerminalKeyDecoder decoder;
  std::vector<DecodedInput> out;
  decoder.feed("\x1b", out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(decoder.pending());
  decoder.elapse(TerminalKeyDecoder::kEscTimeout, out);
  EXPECT_EQ(describeAll(out), describeAll({kEscape}));
  EXPECT_FALSE(decoder.pending());

  // A sequence that completes before the time-out is one key, not Esc and characters.
  out.clear();
  decoder.feed("\x1b", out);
  decoder.feed("[B", out);
  EXPECT_EQ(describeAll(out), describeAll({key(KeyCode::Down)}));

  // A time-out with nothing held does nothing.
  out.clear();
  decoder.elapse(TerminalKeyDecoder::kEscTimeout, out);
  EXPECT_TRUE(out.empty());

  // Esc, then the time-out, then a letter: Esc and the letter, not Alt with it.
  decoder.feed("\x1b", out);
  decoder.elapse(TerminalKeyDecoder::kEscTimeout, out);
  decoder.feed("x", out);
  EXPECT_EQ(describeAll(out), describeAll({kEscape, charKey('x')}));

  // Keys before an incomplete sequence come out at once.
  out.clear();
  // The 'q' must not wait for the sequence behind it. The list is not cleared afterwards, so the
  // last check expects the 'q' again, followed by the unknown key that the time-out makes of the
  // remains.
  decoder.feed("q\x1b[1;", out);
  EXPECT_EQ(describeAll(out), describeAll({charKey('q')}));
  EXPECT_TRUE(decoder.pending());
  decoder.elapse(TerminalKeyDecoder::kEscTimeout, out);
  EXPECT_EQ(describeAll(out), describeAll({charKey('q'), kUnknown}));
}

// The decoder counts only the time it is told of, from the last byte it got: 49 ms of quiet
// after an Esc are nothing yet, 50 ms are the Escape key.
TEST(TerminalKeyDecoder, EscTimeOutCountsTheTimeItIsGiven) {
  using std::chrono::milliseconds;
  // The times are written out instead of taken from kEscTimeout, so a change of the limit has to
  // be made in these rows too.
  struct TimedCase {
    const char* name;
    std::vector<std::variant<std::string, milliseconds>> steps;  // bytes, or time that passes
    std::vector<DecodedInput> expected;
    bool stillHeld;
  };
  // Quiet periods add up, 30 + 19 + 1 = 50, but a new byte sets the count back to zero: 40 ms,
  // "[", 40 ms is 80 ms in all and still too short. Time that passes while nothing is held is not
  // saved up for the next Esc.
  const TimedCase cases[] = {
      {"49 ms: nothing", {"\x1b", milliseconds(49)}, {}, true},
      {"50 ms: Escape", {"\x1b", milliseconds(50)}, {kEscape}, false},
      {"in pieces",
       {"\x1b", milliseconds(30), milliseconds(19), milliseconds(1)},
       {kEscape},
       false},
      {"a byte starts the count again",
       {"\x1b", milliseconds(40), "[", milliseconds(40)},
       {},
       true},
      {"then the rest of it",
       {"\x1b", milliseconds(40), "[", milliseconds(50)},
       {charKey('[', kModAlt)},
       false},
      {"nothing held counts nothing", {milliseconds(60), "\x1b", milliseconds(49)}, {}, true},
  };
  for (const TimedCase& c : cases) {
    TerminalKeyDecoder decoder;
    std::vector<DecodedInput> out;
    for (const auto& step : c.steps) {
      if (const auto* bytes = std::get_if<std::string>(&step)) {
        decoder.feed(*bytes, out);
      } else {
        decoder.elapse(std::get<milliseconds>(step), out);
      }
    }
    EXPECT_EQ(describeAll(out), describeAll(c.expected)) << c.name;
    // Tells "nothing came out because the bytes are still held" from "nothing came out because
    // they were dropped"; the empty lists look alike.
    EXPECT_EQ(decoder.pending(), c.stillHeld) << c.name;
  }
}

TEST(TerminalKeyDecoder, OverlongSequenceIsNotHeldForever) {
  TerminalKeyDecoder decoder;
  std::vector<DecodedInput> out;
  // 72 bytes without a final byte: the unknown key must come at once, without any time passing.
  decoder.feed("\x1b[" + std::string(70, '1'), out);
  EXPECT_EQ(describeAll(out), describeAll({kUnknown}));

  // Its rest is dropped until the time-out; a key after that is a key again.
  decoder.feed("111", out);
  EXPECT_EQ(describeAll(out), describeAll({kUnknown}));
  // Still pending although the key is already out, because the decoder is dropping the rest of the
  // sequence and needs its end or the time-out to stop.
  EXPECT_TRUE(decoder.pending());
  decoder.elapse(TerminalKeyDecoder::kEscTimeout, out);
  EXPECT_FALSE(decoder.pending());
  decoder.feed("x", out);
  EXPECT_EQ(describeAll(out), describeAll({kUnknown, charKey('x')}));
}

// Going over the length limit must not change where a sequence ends: its final byte is swallowed
// with it, and what comes next is a key again. An Esc, a control byte, a UTF-8 lead byte or a
// digit after intermediate bytes also ends the dropping and is then read normally. The last two
// rows mark the limit: 2 + 58 + 4 = 64 bytes are still Ctrl+Up, since leading zeros do not change
// the 1, and 65 bytes are unknown.
TEST(TerminalKeyDecoder, OverlongSequenceIsOneKeyHoweverItIsRead) {
  const std::string ones(70, '1');
  std::vector<Case> cases = {
      {"\x1b[" + ones + "A", {kUnknown}},
      {"\x1b[" + ones + "Ax", {kUnknown, charKey('x')}},
      {"\x1b[" + ones + "~\x1b[B", {kUnknown, key(KeyCode::Down)}},
      {"\x1b[" + std::string(35, '1') + ";" + std::string(35, '2') + "u", {kUnknown}},
      {"\x1b[1;" + std::string(70, ' ') + "q", {kUnknown}},       // in the intermediate bytes
      {"\x1b[" + ones + " 1", {kUnknown, charKey('1')}},          // a digit cannot follow them
      {"\x1b[?" + ones + "c", {kUnknown}},                        // no reply either
      {"\x1b[" + ones + "\x1b[A", {kUnknown, key(KeyCode::Up)}},  // broken off by the next
      {"\x1b[" + ones + "\r", {kUnknown, kEnter}},
      {"\x1b[" + ones + "\xc3\xa9", {kUnknown, charKey(0x82)}},
      {"\x1b[" + ones, {kUnknown}},            // never ended
      {"\x1b\x1b[" + ones + "A", {kUnknown}},  // behind an Esc prefix
      {"\x1bO" + ones + "P", {kUnknown}},
      {"\x1bO" + ones + "Px", {kUnknown, charKey('x')}},
      // The longest sequence still read as what it says.
      {"\x1b[" + std::string(58, '0') + "1;5A", {key(KeyCode::Up, kModCtrl)}},
      {"\x1b[" + std::string(59, '0') + "1;5A", {kUnknown}},
  };
  // Feeding byte by byte matters here: the limit is then crossed in the middle of a sequence, and
  // the result must be the same as when the whole text is there at once.
  expectCases(cases);
}

}  // namespace
}  // namespace kartomix
