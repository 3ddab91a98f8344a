// A key event as the host reports it, before the keyboard monitor sees it.
#pragma once

#include <cstdint>

namespace kartomix {

enum class KeyCode : uint16_t {
  None = 0,
  Character = 1,  // a key that types `ch`: letters, digits, punctuation, Ctrl with a letter
  Enter = 2,
  Backspace = 3,
  Tab = 4,
  Escape = 5,
  Up = 6,
  Down = 7,
  Left = 8,
  Right = 9,
  Home = 10,
  End = 11,
  PageUp = 12,
  PageDown = 13,
  Insert = 14,
  Delete = 15,
  F1 = 16,  // F1 to F12 are consecutive
  F2 = 17,
  F3 = 18,
  F4 = 19,
  F5 = 20,
  F6 = 21,
  F7 = 22,
  F8 = 23,
  F9 = 24,
  F10 = 25,
  F11 = 26,
  F12 = 27,
  Shift = 28,  // modifier and lock keys pressed alone
  Ctrl = 29,
  Alt = 30,
  CapsLock = 31,
  NumLock = 32,
  ScrollLock = 33,
  PrintScreen = 34,
  Pause = 35,    // with Ctrl: Ctrl+Break
  Unknown = 36,  // a key the host saw but cannot name: refused where a key is read
  Quit = 37,     // not a key: the host asks the program to end; `ch` is the signal, 0 if none
};

// Modifier bits, as the shift state of the keyboard.
enum ModifierBits : uint8_t {
  kModShift = 1,
  kModAlt = 2,
  kModCtrl = 4,
};

enum class KeyAction : uint8_t {
  Press = 0,
  Repeat = 1,  // a held key; counts as a press
  Release = 2,
};

struct KeyEvent {
  KeyCode key = KeyCode::None;
  uint8_t ch = 0;    // code page 437 byte the key types (Enter 13, Tab 9, Ctrl+A 1, ...), 0 if none
  uint8_t mods = 0;  // ModifierBits held with the key
  KeyAction action = KeyAction::Press;
  bool keypad = false;  // from the numeric keypad (the grey keys act as their keypad twins)

  bool isPress() const { return action != KeyAction::Release; }
  bool operator==(const KeyEvent&) const = default;
};

// Convenience constructors, used by decoders and tests alike.
inline KeyEvent charKey(uint8_t ch, uint8_t mods = 0) {
  return KeyEvent{KeyCode::Character, ch, mods, KeyAction::Press, false};
}
inline KeyEvent namedKey(KeyCode key, uint8_t mods = 0, uint8_t ch = 0) {
  return KeyEvent{key, ch, mods, KeyAction::Press, false};
}
inline KeyEvent functionKey(int n, uint8_t mods = 0) {
  return namedKey(static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + n - 1), mods);
}

}  // namespace kartomix
