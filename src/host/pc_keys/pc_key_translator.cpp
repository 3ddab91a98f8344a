#include "host/pc_keys/pc_key_translator.h"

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
std::optional<Named> namedKey(int place) {
  if (place >= usage::kF1 && place <= usage::kF12) {
    return Named{static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (place - usage::kF1))};
  }
  switch (place) {
    case usage::kReturn:
    case usage::kReturn2:
      return Named{KeyCode::Enter, 13};
    case usage::kKeypadEnter:
      return Named{KeyCode::Enter, 13, true};
    case usage::kBackspace:
      return Named{KeyCode::Backspace, 8};
    case usage::kTab:
      return Named{KeyCode::Tab, 9};
    case usage::kEscape:
      return Named{KeyCode::Escape, 27};
    case usage::kUp:
      return Named{KeyCode::Up};
    case usage::kDown:
      return Named{KeyCode::Down};
    case usage::kLeft:
      return Named{KeyCode::Left};
    case usage::kRight:
      return Named{KeyCode::Right};
    case usage::kHome:
      return Named{KeyCode::Home};
    case usage::kEnd:
      return Named{KeyCode::End};
    case usage::kPageUp:
      return Named{KeyCode::PageUp};
    case usage::kPageDown:
      return Named{KeyCode::PageDown};
    case usage::kInsert:
      return Named{KeyCode::Insert};
    case usage::kDelete:
      return Named{KeyCode::Delete};
    case usage::kLeftShift:
    case usage::kRightShift:
      return Named{KeyCode::Shift};
    case usage::kLeftCtrl:
    case usage::kRightCtrl:
      return Named{KeyCode::Ctrl};
    case usage::kLeftAlt:
    case usage::kRightAlt:
      return Named{KeyCode::Alt};
    case usage::kCapsLock:
      return Named{KeyCode::CapsLock};
    case usage::kNumLock:
      return Named{KeyCode::NumLock};
    case usage::kScrollLock:
      return Named{KeyCode::ScrollLock};
    case usage::kPrintScreen:
    case usage::kSysReq:
      return Named{KeyCode::PrintScreen};
    case usage::kPause:
    case usage::kCancel:
      return Named{KeyCode::Pause};
    default:
      return std::nullopt;
  }
}

// The keypad's digit keys without Num Lock: the cursor keys they are labelled with, in the
// order of the usages 1 to 9, then 0 and the period.
std::optional<KeyCode> keypadMovement(int place) {
  constexpr KeyCode kDigits[] = {KeyCode::End,  KeyCode::Down,    KeyCode::PageDown,
                                 KeyCode::Left, KeyCode::Unknown, KeyCode::Right,
                                 KeyCode::Home, KeyCode::Up,      KeyCode::PageUp};
  if (place >= usage::kKeypad1 && place <= usage::kKeypad9) return kDigits[place - usage::kKeypad1];
  if (place == usage::kKeypad0) return KeyCode::Insert;
  if (place == usage::kKeypadPeriod) return KeyCode::Delete;
  return std::nullopt;
}

bool isKeypad(int place) {
  return place >= usage::kKeypadDivide && place <= usage::kKeypadPeriod;
}

// Keys of the PC keyboard's main block and keypad; others (media keys, the logo keys) belong
// to the desktop and are not passed on.
bool isPcKey(int place) {
  return (place >= usage::kA && place <= usage::kNonUsBackslash) || place == usage::kKeypadEquals;
}

// What Ctrl types with a key, as the PC keyboard has it: letters give 1 to 26, a few
// punctuation keys the other control characters.
std::optional<uint8_t> controlCharacter(char32_t sym) {
  if (sym >= U'a' && sym <= U'z') return static_cast<uint8_t>(sym - U'a' + 1);
  switch (sym) {
    case U'2':
      return 0;
    case U'[':
      return 27;
    case U'\\':
      return 28;
    case U']':
      return 29;
    case U'6':
      return 30;
    case U'-':
      return 31;
    default:
      return std::nullopt;
  }
}

}  // namespace

uint8_t modifierBitsOf(uint8_t held) {
  uint8_t bits = 0;
  if (held & kPcShift) bits |= kModShift;
  if (held & kPcCtrl) bits |= kModCtrl;
  if (held & kPcLeftAlt) bits |= kModAlt;
  return bits;
}

void PcKeyTranslator::key(const PcKey& key, std::vector<KeyEvent>& out) {
  // A key that was waiting for its text and got none is reported before the next one.
  if (waitingForText()) textTimeout(out);
  swallowText_ = false;
  if (key.usage <= 0 || key.usage >= usage::kCount) return;
  if (key.down) {
    press(key, out);
  } else {
    release(key, out);
  }
}

void PcKeyTranslator::press(const PcKey& key, std::vector<KeyEvent>& out) {
  int place = key.usage;
  uint8_t mods = modifierBitsOf(key.held);
  // Right Alt counts as Alt for a key that types no text (on layouts without AltGr).
  if (key.held & kPcRightAlt) mods |= kModAlt;
  KeyAction action = key.repeat ? KeyAction::Repeat : KeyAction::Press;
  auto report = [&](KeyEvent reported) {
    reported.action = action;
    down_[place] = reported;
    out.push_back(reported);
    swallowText_ = true;
  };

  if (auto named = namedKey(place)) {
    uint8_t ch = named->ch;
    if ((mods & kModCtrl) && named->key == KeyCode::Enter) ch = 10;
    if ((mods & kModCtrl) && named->key == KeyCode::Backspace) ch = 127;
    report(KeyEvent{named->key, ch, mods, action, named->keypad});
    return;
  }
  bool numLock = (key.held & kPcNumLock) != 0;
  bool shift = (mods & kModShift) != 0;
  if (auto movement = keypadMovement(place); movement && (!numLock || shift)) {
    // Shift with Num Lock on gives the cursor keys, as without Num Lock.
    report(KeyEvent{*movement, 0, mods, action, true});
    return;
  }
  if (mods & kModCtrl) {
    auto control = isKeypad(place) ? std::nullopt : controlCharacter(key.sym);
    if (control) {
      report(KeyEvent{KeyCode::Character, *control, mods, action, false});
    } else if (isPcKey(place)) {
      report(KeyEvent{KeyCode::Unknown, 0, mods, action, isKeypad(place)});
    }
    return;
  }
  if (key.held & kPcLeftAlt) {
    uint8_t ch = key.sym > 0 && key.sym < 0x7F ? static_cast<uint8_t>(key.sym) : 0;
    if (isPcKey(place)) {
      report(
          KeyEvent{ch ? KeyCode::Character : KeyCode::Unknown, ch, mods, action, isKeypad(place)});
    }
    return;
  }
  if (!isPcKey(place)) return;
  // The key types text: its press is reported with the character when the text comes.
  pending_ = Pending{place, static_cast<uint8_t>(mods & ~kModAlt), isKeypad(place), action};
}

void PcKeyTranslator::release(const PcKey& key, std::vector<KeyEvent>& out) {
  KeyEvent& down = down_[key.usage];
  if (down.key == KeyCode::None) return;  // its press went to the desktop, or came before us
  KeyEvent released = down;
  released.action = KeyAction::Release;
  released.mods = modifierBitsOf(key.held);
  down = KeyEvent{};
  out.push_back(released);
}

void PcKeyTranslator::text(std::string_view utf8, uint8_t held, std::vector<KeyEvent>& out) {
  if (swallowText_) {
    swallowText_ = false;
    return;
  }
  Pending from = pending_;
  pending_ = Pending{};
  bool fromKey = from.usage != 0;
  uint8_t mods = fromKey ? from.mods : static_cast<uint8_t>(modifierBitsOf(held) & kModShift);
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
  down_[from.usage] = last;
}

void PcKeyTranslator::textTimeout(std::vector<KeyEvent>& out) {
  if (!waitingForText()) return;
  KeyEvent unnamed{KeyCode::Unknown, 0, pending_.mods, pending_.action, pending_.keypad};
  down_[pending_.usage] = unnamed;
  out.push_back(unnamed);
  pending_ = Pending{};
}

}  // namespace kartomix
