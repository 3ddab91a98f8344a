// Turns SDL's keyboard and text input events into key events. A key that types text
// reports its press only when its text arrives, so that the press carries the character.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/api/key_event.h"

namespace kartomix {

class SdlKeyTranslator {
 public:
  // A key went down or up.
  void key(const SDL_KeyboardEvent& event, std::vector<KeyEvent>& out);

  // Text that SDL typed: the text of the key pressed last, or an input method's text.
  // `sdlMods` is the modifier state at that moment.
  void text(std::string_view utf8, uint16_t sdlMods, std::vector<KeyEvent>& out);

  // True while a key press waits for its text; the caller gives up after kTextWaitMs.
  bool waitingForText() const { return pending_.scancode != SDL_SCANCODE_UNKNOWN; }
  static constexpr int kTextWaitMs = 50;

  // The text did not come (a dead key, say): the press is reported as a key without a name.
  void textTimeout(std::vector<KeyEvent>& out);

 private:
  struct Pending {
    SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
    uint8_t mods = 0;
    bool keypad = false;
    KeyAction action = KeyAction::Press;
  };

  void press(const SDL_KeyboardEvent& event, std::vector<KeyEvent>& out);
  void release(const SDL_KeyboardEvent& event, std::vector<KeyEvent>& out);

  Pending pending_;
  bool swallowText_ = false;  // the last press was reported whole; its text is a duplicate
  // What each key reported when it went down, so that its release matches.
  std::array<KeyEvent, SDL_NUM_SCANCODES> down_{};
};

// The modifier bits of SDL's modifier state. AltGr is not Alt: it types characters.
uint8_t modifierBits(uint16_t sdlMods);

}  // namespace kartomix
