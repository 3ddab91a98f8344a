// Key events written out and made in one line, for the tests of the key translators.
#pragma once

#include <string>
#include <vector>

#include "host/api/key_event.h"

namespace kartomix::testing {

inline KeyEvent keyEvent(KeyCode key, uint8_t ch, uint8_t mods, KeyAction action = KeyAction::Press,
                         bool keypad = false) {
  return KeyEvent{key, ch, mods, action, keypad};
}

// "{key 1 ch 97 mods 0 action 0} ..." for a failed comparison.
inline std::string keyEventsText(const std::vector<KeyEvent>& events) {
  std::string text;
  for (const KeyEvent& e : events) {
    text += "{key " + std::to_string(static_cast<int>(e.key)) + " ch " + std::to_string(e.ch) +
            " mods " + std::to_string(e.mods) + " action " +
            std::to_string(static_cast<int>(e.action)) + (e.keypad ? " keypad" : "") + "} ";
  }
  return text;
}

}  // namespace kartomix::testing
