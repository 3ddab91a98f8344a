// Turns SDL's keyboard and text input events into key events, through the PC keyboard table
// that the web page shares. SDL's scancodes are the keys' USB HID usages; a key that types
// text reports its press only when its text arrives, so that the press carries the character.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/api/key_event.h"
#include "host/pc_keys/pc_key_translator.h"

namespace kartomix {

class SdlKeyTranslator {
 public:
  // A key went down or up.
  void key(const SDL_KeyboardEvent& event, std::vector<KeyEvent>& out);

  // Text that SDL typed: the text of the key pressed last, or an input method's text.
  // `sdlMods` is the modifier state at that moment.
  void text(std::string_view utf8, uint16_t sdlMods, std::vector<KeyEvent>& out) {
    keys_.text(utf8, heldOf(sdlMods), out);
  }

  // True while a key press waits for its text; the caller gives up after kTextWaitMs.
  bool waitingForText() const { return keys_.waitingForText(); }
  static constexpr int kTextWaitMs = PcKeyTranslator::kTextWaitMs;

  // The text did not come (a dead key, say): the press is reported as a key without a name.
  void textTimeout(std::vector<KeyEvent>& out) { keys_.textTimeout(out); }

 private:
  // What is held, in the table's terms. AltGr is SDL's right Alt.
  static uint8_t heldOf(uint16_t sdlMods);

  PcKeyTranslator keys_;
};

}  // namespace kartomix
