#include "host/window/sdl_key_translator.h"

#include <optional>

#include "charset/cp437.h"

namespace kartomix {
namespace {

struct Named {
  KeyCode key = KeyCode::None;
  uint8_t ch = 0;
  bool keypad = false;
};

// Keys that have a name whatever the layout; the keypad's own keys are handled apart.
std::optional<Named> namedKey(SDL_Scancode scancode) {
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) {
    return Named{
        static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (scancode - SDL_SCANCODE_F1))};
  }
  switch (scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_RETURN2:
      return Named{KeyCode::Enter, 13};
    case SDL_SCANCODE_KP_ENTER:
      return Named{KeyCode::Enter, 13, true};
    case SDL_SCANCODE_BACKSPACE:
      return Named{KeyCode::Backspace, 8};
    case SDL_SCANCODE_TAB:
      return Named{KeyCode::Tab, 9};
    case SDL_SCANCODE_ESCAPE:
      return Named{KeyCode::Escape, 27};
    case SDL_SCANCODE_UP:
      return Named{KeyCode::Up};
    case SDL_SCANCODE_DOWN:
      return Named{KeyCode::Down};
    case SDL_SCANCODE_LEFT:
      return Named{KeyCode::Left};
    case SDL_SCANCODE_RIGHT:
      return Named{KeyCode::Right};
    case SDL_SCANCODE_HOME:
      return Named{KeyCode::Home};
    case SDL_SCANCODE_END:
      return Named{KeyCode::End};
    case SDL_SCANCODE_PAGEUP:
      return Named{KeyCode::PageUp};
    case SDL_SCANCODE_PAGEDOWN:
      return Named{KeyCode::PageDown};
    case SDL_SCANCODE_INSERT:
      return Named{KeyCode::Insert};
    case SDL_SCANCODE_DELETE:
      return Named{KeyCode::Delete};
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
      return Named{KeyCode::Shift};
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
      return Named{KeyCode::Ctrl};
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
      return Named{KeyCode::Alt};
    case SDL_SCANCODE_CAPSLOCK:
      return Named{KeyCode::CapsLock};
    case SDL_SCANCODE_NUMLOCKCLEAR:
      return Named{KeyCode::NumLock};
    case SDL_SCANCODE_SCROLLLOCK:
      return Named{KeyCode::ScrollLock};
    case SDL_SCANCODE_PRINTSCREEN:
    case SDL_SCANCODE_SYSREQ:
      return Named{KeyCode::PrintScreen};
    case SDL_SCANCODE_PAUSE:
    case SDL_SCANCODE_CANCEL:
      return Named{KeyCode::Pause};
    default:
      return std::nullopt;
  }
}

// The keypad's digit keys without Num Lock: the cursor keys they are labelled with.
std::optional<KeyCode> keypadMovement(SDL_Scancode scancode) {
  switch (scancode) {
    case SDL_SCANCODE_KP_8:
      return KeyCode::Up;
    case SDL_SCANCODE_KP_2:
      return KeyCode::Down;
    case SDL_SCANCODE_KP_4:
      return KeyCode::Left;
    case SDL_SCANCODE_KP_6:
      return KeyCode::Right;
    case SDL_SCANCODE_KP_7:
      return KeyCode::Home;
    case SDL_SCANCODE_KP_1:
      return KeyCode::End;
    case SDL_SCANCODE_KP_9:
      return KeyCode::PageUp;
    case SDL_SCANCODE_KP_3:
      return KeyCode::PageDown;
    case SDL_SCANCODE_KP_0:
      return KeyCode::Insert;
    case SDL_SCANCODE_KP_PERIOD:
      return KeyCode::Delete;
    case SDL_SCANCODE_KP_5:
      return KeyCode::Unknown;
    default:
      return std::nullopt;
  }
}

bool isKeypad(SDL_Scancode scancode) {
  return scancode >= SDL_SCANCODE_KP_DIVIDE && scancode <= SDL_SCANCODE_KP_PERIOD;
}

// Keys of the PC keyboard's main block and keypad; others (media keys, the logo keys) belong
// to the desktop and are not passed on.
bool isPcKey(SDL_Scancode scancode) {
  return (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_NONUSBACKSLASH) ||
         scancode == SDL_SCANCODE_KP_EQUALS;
}

// What Ctrl types with a key, as the PC keyboard has it: letters give 1 to 26, a few
// punctuation keys the other control characters.
std::optional<uint8_t> controlCharacter(SDL_Keycode sym) {
  if (sym >= SDLK_a && sym <= SDLK_z) return static_cast<uint8_t>(sym - SDLK_a + 1);
  switch (sym) {
    case SDLK_2:
      return 0;
    case SDLK_LEFTBRACKET:
      return 27;
    case SDLK_BACKSLASH:
      return 28;
    case SDLK_RIGHTBRACKET:
      return 29;
    case SDLK_6:
      return 30;
    case SDLK_MINUS:
      return 31;
    default:
      return std::nullopt;
  }
}

}  // namespace

uint8_t modifierBits(uint16_t sdlMods) {
  uint8_t bits = 0;
  if (sdlMods & KMOD_SHIFT) bits |= kModShift;
  if (sdlMods & KMOD_CTRL) bits |= kModCtrl;
  if (sdlMods & KMOD_LALT) bits |= kModAlt;
  return bits;
}

void SdlKeyTranslator::key(const SDL_KeyboardEvent& event, std::vector<KeyEvent>& out) {
  // A key that was waiting for its text and got none is reported before the next one.
  if (waitingForText()) textTimeout(out);
  swallowText_ = false;
  if (event.type == SDL_KEYUP) {
    release(event, out);
  } else {
    press(event, out);
  }
}

void SdlKeyTranslator::press(const SDL_KeyboardEvent& event, std::vector<KeyEvent>& out) {
  SDL_Scancode scancode = event.keysym.scancode;
  uint16_t sdlMods = event.keysym.mod;
  uint8_t mods = modifierBits(sdlMods);
  // Right Alt counts as Alt for a key that types no text (on layouts without AltGr).
  if (sdlMods & KMOD_RALT) mods |= kModAlt;
  KeyAction action = event.repeat ? KeyAction::Repeat : KeyAction::Press;
  auto report = [&](KeyEvent reported) {
    reported.action = action;
    down_[scancode] = reported;
    out.push_back(reported);
    swallowText_ = true;
  };

  if (auto named = namedKey(scancode)) {
    uint8_t ch = named->ch;
    if ((mods & kModCtrl) && named->key == KeyCode::Enter) ch = 10;
    if ((mods & kModCtrl) && named->key == KeyCode::Backspace) ch = 127;
    report(KeyEvent{named->key, ch, mods, action, named->keypad});
    return;
  }
  bool numLock = (sdlMods & KMOD_NUM) != 0;
  bool shift = (mods & kModShift) != 0;
  if (auto movement = keypadMovement(scancode); movement && (!numLock || shift)) {
    // Shift with Num Lock on gives the cursor keys, as without Num Lock.
    report(KeyEvent{*movement, 0, mods, action, true});
    return;
  }
  bool ctrl = (mods & kModCtrl) != 0;
  bool leftAlt = (sdlMods & KMOD_LALT) != 0;
  if (ctrl) {
    auto control = isKeypad(scancode) ? std::nullopt : controlCharacter(event.keysym.sym);
    if (control) {
      report(KeyEvent{KeyCode::Character, *control, mods, action, false});
    } else if (isPcKey(scancode)) {
      report(KeyEvent{KeyCode::Unknown, 0, mods, action, isKeypad(scancode)});
    }
    return;
  }
  if (leftAlt) {
    SDL_Keycode sym = event.keysym.sym;
    uint8_t ch = sym > 0 && sym < 0x7F ? static_cast<uint8_t>(sym) : 0;
    if (isPcKey(scancode)) {
      report(KeyEvent{ch ? KeyCode::Character : KeyCode::Unknown, ch, mods, action,
                      isKeypad(scancode)});
    }
    return;
  }
  if (!isPcKey(scancode)) return;
  // The key types text: its press is reported with the character when the text comes.
  pending_ = Pending{scancode, static_cast<uint8_t>(mods & ~kModAlt), isKeypad(scancode), action};
}

void SdlKeyTranslator::release(const SDL_KeyboardEvent& event, std::vector<KeyEvent>& out) {
  SDL_Scancode scancode = event.keysym.scancode;
  KeyEvent& down = down_[scancode];
  if (down.key == KeyCode::None) return;  // its press went to the desktop, or came before us
  KeyEvent released = down;
  released.action = KeyAction::Release;
  released.mods = modifierBits(event.keysym.mod);
  down = KeyEvent{};
  out.push_back(released);
}

void SdlKeyTranslator::text(std::string_view utf8, uint16_t sdlMods, std::vector<KeyEvent>& out) {
  if (swallowText_) {
    swallowText_ = false;
    return;
  }
  Pending from = pending_;
  pending_ = Pending{};
  bool fromKey = from.scancode != SDL_SCANCODE_UNKNOWN;
  uint8_t mods = fromKey ? from.mods : static_cast<uint8_t>(modifierBits(sdlMods) & kModShift);
  KeyEvent last{};
  for (size_t at = 0; at < utf8.size();) {
    std::optional<char32_t> c = nextUtf8CodePoint(utf8, at);
    std::optional<uint8_t> byte = c ? unicodeToCp437(*c) : std::nullopt;
    // Byte 0 and the control characters are not typed as text.
    if (!byte || *byte < 0x20 || *byte == 0x7F) continue;
    last = KeyEvent{KeyCode::Character, *byte, mods, from.action, from.keypad};
    out.push_back(last);
  }
  if (!fromKey) return;
  if (last.key == KeyCode::None) {
    // Nothing that code page 437 can show: still a key press.
    last = KeyEvent{KeyCode::Unknown, 0, mods, from.action, from.keypad};
    out.push_back(last);
  }
  down_[from.scancode] = last;
}

void SdlKeyTranslator::textTimeout(std::vector<KeyEvent>& out) {
  if (!waitingForText()) return;
  KeyEvent unnamed{KeyCode::Unknown, 0, pending_.mods, pending_.action, pending_.keypad};
  down_[pending_.scancode] = unnamed;
  out.push_back(unnamed);
  pending_ = Pending{};
}

}  // namespace kartomix
