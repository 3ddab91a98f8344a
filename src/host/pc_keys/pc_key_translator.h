// The PC keyboard's keys as key events, whoever reports them: keys are named by their place on
// the keyboard as USB HID usages (page 7), the numbers that SDL's scancodes and the browsers'
// key codes both stand for. A key that types text reports its press only when its text
// arrives, so that the press carries the character.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/api/key_event.h"

namespace kartomix {

// The usages this translator gives a meaning to by place; the rest of the main block types
// what the layout puts on it.
namespace usage {
constexpr int kA = 4;
constexpr int kZ = 29;
constexpr int kDigit1 = 30;
constexpr int kDigit0 = 39;
constexpr int kReturn = 40;
constexpr int kEscape = 41;
constexpr int kBackspace = 42;
constexpr int kTab = 43;
constexpr int kSpace = 44;
constexpr int kMinus = 45;
constexpr int kLeftBracket = 47;
constexpr int kRightBracket = 48;
constexpr int kBackslash = 49;
constexpr int kGrave = 53;
constexpr int kCapsLock = 57;
constexpr int kF1 = 58;
constexpr int kF12 = 69;
constexpr int kPrintScreen = 70;
constexpr int kScrollLock = 71;
constexpr int kPause = 72;
constexpr int kInsert = 73;
constexpr int kHome = 74;
constexpr int kPageUp = 75;
constexpr int kDelete = 76;
constexpr int kEnd = 77;
constexpr int kPageDown = 78;
constexpr int kRight = 79;
constexpr int kLeft = 80;
constexpr int kDown = 81;
constexpr int kUp = 82;
constexpr int kNumLock = 83;
constexpr int kKeypadDivide = 84;
constexpr int kKeypadEnter = 88;
constexpr int kKeypad1 = 89;
constexpr int kKeypad9 = 97;
constexpr int kKeypad0 = 98;
constexpr int kKeypadPeriod = 99;
constexpr int kNonUsBackslash = 100;
constexpr int kKeypadEquals = 103;
constexpr int kSysReq = 154;
constexpr int kCancel = 155;
constexpr int kReturn2 = 158;
constexpr int kLeftCtrl = 224;
constexpr int kLeftShift = 225;
constexpr int kLeftAlt = 226;
constexpr int kLeftGui = 227;
constexpr int kRightCtrl = 228;
constexpr int kRightShift = 229;
constexpr int kRightAlt = 230;
constexpr int kCount = 512;
}  // namespace usage

// What is held while a key goes down or up.
enum PcModifierBits : uint8_t {
  kPcShift = 1,
  kPcCtrl = 2,
  kPcLeftAlt = 4,
  kPcRightAlt = 8,  // Alt for keys that type no text; AltGr, which types, for the others
  kPcNumLock = 16,
};

struct PcKey {
  int usage = 0;     // the key's place
  char32_t sym = 0;  // what the layout shows on it, unshifted, in lower case; 0 if nothing
  uint8_t held = 0;  // PcModifierBits
  bool down = true;  // pressed, or released
  bool repeat = false;
};

class PcKeyTranslator {
 public:
  // A key went down or up.
  void key(const PcKey& key, std::vector<KeyEvent>& out);

  // Text that was typed: the text of the key pressed last, or an input method's text, typed
  // while `held` (PcModifierBits) was held.
  void text(std::string_view utf8, uint8_t held, std::vector<KeyEvent>& out);

  // True while a key press waits for its text; the caller gives up after kTextWaitMs.
  bool waitingForText() const { return pending_.usage != 0; }
  static constexpr int kTextWaitMs = 50;

  // The text did not come (a dead key, say): the press is reported as a key without a name.
  void textTimeout(std::vector<KeyEvent>& out);

 private:
  struct Pending {
    int usage = 0;
    uint8_t mods = 0;
    bool keypad = false;
    KeyAction action = KeyAction::Press;
  };

  void press(const PcKey& key, std::vector<KeyEvent>& out);
  void release(const PcKey& key, std::vector<KeyEvent>& out);

  Pending pending_;
  bool swallowText_ = false;  // the last press was reported whole; its text is a duplicate
  // What each key reported when it went down, so that its release matches.
  std::array<KeyEvent, usage::kCount> down_{};
};

// The key event modifier bits of what is held. AltGr is not Alt: it types characters.
uint8_t modifierBitsOf(uint8_t held);

}  // namespace kartomix
