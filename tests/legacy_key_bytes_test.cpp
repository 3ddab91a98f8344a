/*
 * Checks the bytes a plain terminal sends for a key event, from both directions. The first test
 * sets events beside their exact bytes, including events that must send nothing. The second passes
 * the bytes of a set of keys through TerminalKeyDecoder and expects the same events back, so the
 * encoding and the decoder have to change together.
 */
#include "host/key_bytes/legacy_key_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "host/terminal/terminal_key_decoder.h"

namespace kartomix {
namespace {

// The event is taken by value, so a table row can wrap a freshly built one and change its action
// alone.
KeyEvent withAction(KeyEvent event, KeyAction action) {
  event.action = action;
  return event;
}

TEST(LegacyKeyBytes, WhatAPlainTerminalSends) {
  struct Case {
    KeyEvent key;
    std::string bytes;
  };
  // The modifier number in a sequence is one plus a sum: Shift adds 1, Alt 2 and Ctrl 4, so
  // Ctrl+Shift+End carries 1 + 1 + 4 = 6. Without modifiers it is left out. Ctrl with character 0
  // needs the counted string, because a literal "\0" would convert to an empty one.
  const std::vector<Case> cases = {
      {charKey('a'), "a"},
      {charKey('A', kModShift), "A"},
      {charKey(1, kModCtrl), "\x01"},
      {charKey(0, kModCtrl), std::string(1, '\0')},
      {charKey('x', kModAlt), "\x1bx"},
      {charKey(24, kModCtrl | kModAlt), "\x1b\x18"},
      {charKey(0x82), "\xc3\xa9"},  // code page 437's e acute, as UTF-8
      {charKey(0xDB), "\xe2\x96\x88"},
      {namedKey(KeyCode::Enter, 0, 13), "\r"},
      {namedKey(KeyCode::Enter, kModAlt, 13), "\x1b\r"},
      {namedKey(KeyCode::Backspace, 0, 8), "\x7f"},
      {namedKey(KeyCode::Backspace, kModCtrl, 8), "\b"},
      {namedKey(KeyCode::Tab, 0, 9), "\t"},
      {namedKey(KeyCode::Tab, kModShift, 9), "\x1b[Z"},
      {namedKey(KeyCode::Escape, 0, 27), "\x1b"},
      {namedKey(KeyCode::Up), "\x1b[A"},
      {namedKey(KeyCode::Down, kModShift), "\x1b[1;2B"},
      {namedKey(KeyCode::Right, kModCtrl), "\x1b[1;5C"},
      {namedKey(KeyCode::Left, kModAlt), "\x1b[1;3D"},
      {namedKey(KeyCode::Home), "\x1b[H"},
      {namedKey(KeyCode::End, kModCtrl | kModShift), "\x1b[1;6F"},
      {namedKey(KeyCode::Insert), "\x1b[2~"},
      {namedKey(KeyCode::Delete, kModCtrl), "\x1b[3;5~"},
      {namedKey(KeyCode::PageUp), "\x1b[5~"},
      {namedKey(KeyCode::PageDown), "\x1b[6~"},
      {functionKey(1), "\x1bOP"},
      {functionKey(4), "\x1bOS"},
      {functionKey(2, kModShift), "\x1b[1;2Q"},
      {functionKey(5), "\x1b[15~"},
      {functionKey(6), "\x1b[17~"},
      {functionKey(10), "\x1b[21~"},
      {functionKey(11), "\x1b[23~"},
      {functionKey(12, kModCtrl), "\x1b[24;5~"},
      {namedKey(KeyCode::Pause, kModCtrl), "\x03"},  // Ctrl+Break interrupts the child
      {withAction(charKey('z'), KeyAction::Repeat), "z"},
      // Nothing at all for these.
      {withAction(charKey('a'), KeyAction::Release), ""},
      {withAction(functionKey(1), KeyAction::Release), ""},
      {namedKey(KeyCode::Shift, kModShift), ""},
      {namedKey(KeyCode::Ctrl, kModCtrl), ""},
      {namedKey(KeyCode::Alt, kModAlt), ""},
      {namedKey(KeyCode::CapsLock), ""},
      {namedKey(KeyCode::NumLock, kModCtrl), ""},
      {namedKey(KeyCode::PrintScreen, kModCtrl), ""},
      {namedKey(KeyCode::Pause), ""},
      {namedKey(KeyCode::Unknown), ""},
      {namedKey(KeyCode::Quit, 0, 15), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(legacyKeyBytes(c.key), c.bytes)
        << "key " << static_cast<int>(c.key.key) << " ch " << static_cast<int>(c.key.ch) << " mods "
        << static_cast<int>(c.key.mods);
  }
}

// What a plain terminal sends is read back as the same key by the program's own decoder.
TEST(LegacyKeyBytes, DecodeToTheSameKeys) {
  // Enter and Tab carry their characters 13 and 9 because the whole event is compared, not just
  // its key code.
  std::vector<KeyEvent> keys = {charKey('q'), charKey(5, kModCtrl), charKey('m', kModAlt),
                                namedKey(KeyCode::Enter, 0, 13), namedKey(KeyCode::Tab, 0, 9)};
  for (KeyCode key :
       {KeyCode::Up, KeyCode::Down, KeyCode::Left, KeyCode::Right, KeyCode::Home, KeyCode::End,
        KeyCode::Insert, KeyCode::Delete, KeyCode::PageUp, KeyCode::PageDown}) {
    // The masks are none, three single bits, and the sums 5 = 4 + 1 and 7 = 4 + 2 + 1.
    for (uint8_t mods : {0, 1, 2, 4, 5, 7}) keys.push_back(namedKey(key, mods));
  }
  for (int n = 1; n <= 12; ++n) {
    for (uint8_t mods : {0, 1, 4, 6}) keys.push_back(functionKey(n, mods));
  }
  for (const KeyEvent& key : keys) {
    // A new decoder for each key keeps bytes left over from one sequence from joining the next.
    TerminalKeyDecoder decoder;
    std::vector<DecodedInput> decoded;
    decoder.feed(legacyKeyBytes(key), decoded);
    // Whatever the decoder holds back while it waits for more bytes has to come out before the
    // events are counted.
    decoder.elapse(TerminalKeyDecoder::kEscTimeout, decoded);
    ASSERT_EQ(decoded.size(), 1u) << static_cast<int>(key.key);
    // Ends the test before std::get, which would throw if the input were of another kind.
    ASSERT_TRUE(std::holds_alternative<KeyEvent>(decoded[0]));
    EXPECT_EQ(std::get<KeyEvent>(decoded[0]), key)
        << "key " << static_cast<int>(key.key) << " mods " << static_cast<int>(key.mods);
  }
}

}  // namespace
}  // namespace kartomix
