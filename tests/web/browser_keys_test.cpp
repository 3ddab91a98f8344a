// The page's key events as the program gets them: the same PC keyboard as the window's, from
// what a browser reports of each key.
#include "host/web/browser_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/key_event_text.h"

namespace kartomix {
namespace {

using testing::keyEvent;
using testing::keyEventsText;

// The usages of KeyboardEvent.code values, as the page maps them.
constexpr int kKeyA = 4;
// Letters count up from A at 4: C is 4 + 2, Q is 4 + 16 and X is 4 + 23. A usage tells which key
// it is, and its text comes separately, so Q can give '@' below.
constexpr int kKeyC = 6;
constexpr int kKeyQ = 20;
constexpr int kKeyX = 27;
constexpr int kDigit8 = 37;
constexpr int kEnter = 40;
constexpr int kBracketLeft = 47;
constexpr int kF1 = 58;
constexpr int kF12 = 69;
constexpr int kPause = 72;
constexpr int kNumpad8 = 96;
// The keypad's Enter reports the same text as the main one, so only the usage can tell the two
// events apart.
constexpr int kNumpadEnter = 88;
constexpr int kShiftLeft = 225;
constexpr int kAltLeft = 226;
// The two Alts need their own usages because they act differently: after the left one x arrives
// with kModAlt, after the right one as plain text with no modifier, though the x is reported with
// the same flags both times.
constexpr int kAltRight = 230;
constexpr int kControlLeft = 224;

// The modifier state attached to one event. In the cases a modifier's own press already includes
// it, and its release no longer does.
struct Held {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool altGraph = false;
  bool numLock = false;
  bool meta = false;
};

// The members are filled by position, so this list must keep the order in which BrowserKey
// declares them. Many neighbours are bools, and two of them swapped would still compile.
BrowserKey down(int usage, std::string key, Held held = {}, bool repeat = false) {
  return BrowserKey{true,      repeat,   usage,         std::move(key), held.shift,
                    held.ctrl, held.alt, held.altGraph, held.numLock,   held.meta};
}
// Built on down, so that a release differs from a first press in the flag alone.
BrowserKey up(int usage, std::string key, Held held = {}) {
  BrowserKey released = down(usage, std::move(key), held);
  released.down = false;
  return released;
}

struct KeyCase {
  const char* name;
  std::vector<BrowserKey> keys;
  std::vector<KeyEvent> expected;
};

// GoogleTest finds this through the argument's namespace and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const KeyCase& keyCase, std::ostream* os) {
  *os << keyCase.name;
}

class BrowserKeys : public ::testing::TestWithParam<KeyCase> {};

// One translator takes the whole sequence of a case, since what a key gives can depend on those
// before it: the release of A gives an event after its press and none without it. Events gather in
// one list, so the comparison covers their number and order as well.
TEST_P(BrowserKeys, GiveTheKeyEventsOfThePcKeyboard) {
  BrowserKeyTranslator translator;
  std::vector<KeyEvent> got;
  for (const BrowserKey& key : GetParam().keys) translator.key(key, got);
  EXPECT_EQ(got, GetParam().expected) << keyEventsText(got);
}

constexpr auto R = KeyAction::Release;
const Held kShift{.shift = true};
const Held kCtrl{.ctrl = true};
const Held kAlt{.alt = true};

// With Ctrl, a character is its capital's code less 64: C is 67 - 64 = 3, with or without Shift,
// and '[' is 91 - 64 = 27. Text goes from UTF-8 to code page 437, so C3 A9 gives 0x82, while the
// euro sign has no place there and gives Unknown. A key of usage 0 gives its text on the press,
// nothing on the release, and nothing at all for "Unidentified".
INSTANTIATE_TEST_SUITE_P(
    Keys, BrowserKeys,
    ::testing::Values(
        KeyCase{"LetterPressAndRelease",
                {down(kKeyA, "a"), up(kKeyA, "a")},
                {keyEvent(KeyCode::Character, 'a', 0), keyEvent(KeyCode::Character, 'a', 0, R)}},
        KeyCase{
            "ShiftAloneThenShiftedLetter",
            {down(kShiftLeft, "Shift", kShift), down(kKeyA, "A", kShift), up(kKeyA, "A", kShift),
             up(kShiftLeft, "Shift")},
            {keyEvent(KeyCode::Shift, 0, kModShift), keyEvent(KeyCode::Character, 'A', kModShift),
             keyEvent(KeyCode::Character, 'A', kModShift, R), keyEvent(KeyCode::Shift, 0, 0, R)}},
        KeyCase{"CtrlAloneAndCtrlLetters",
                {down(kControlLeft, "Control", kCtrl), down(kKeyC, "c", kCtrl),
                 down(kKeyC, "C", {.shift = true, .ctrl = true}), down(kBracketLeft, "[", kCtrl)},
                {keyEvent(KeyCode::Ctrl, 0, kModCtrl), keyEvent(KeyCode::Character, 3, kModCtrl),
                 keyEvent(KeyCode::Character, 3, kModCtrl | kModShift),
                 keyEvent(KeyCode::Character, 27, kModCtrl)}},
        KeyCase{"AltAloneAndAltLetter",
                {down(kAltLeft, "Alt", kAlt), down(kKeyX, "x", kAlt)},
                {keyEvent(KeyCode::Alt, 0, kModAlt), keyEvent(KeyCode::Character, 'x', kModAlt)}},
        KeyCase{
            "AltGrTypesItsCharacter",
            {down(kAltRight, "AltGraph", {.altGraph = true}), down(kKeyQ, "@", {.altGraph = true}),
             // As Windows reports it: Ctrl and Alt besides.
             down(kKeyQ, "@", {.ctrl = true, .alt = true, .altGraph = true})},
            {keyEvent(KeyCode::Alt, 0, kModAlt), keyEvent(KeyCode::Character, '@', 0),
             keyEvent(KeyCode::Character, '@', 0)}},
        KeyCase{"RightAltTypesWhatTheLayoutGives",
                {down(kAltRight, "Alt", kAlt), down(kKeyX, "x", kAlt)},
                {keyEvent(KeyCode::Alt, 0, kModAlt), keyEvent(KeyCode::Character, 'x', 0)}},
        KeyCase{"EnterCtrlEnterAndTheKeypadsEnter",
                {down(kEnter, "Enter"), down(kEnter, "Enter", kCtrl), down(kNumpadEnter, "Enter")},
                {keyEvent(KeyCode::Enter, 13, 0), keyEvent(KeyCode::Enter, 10, kModCtrl),
                 keyEvent(KeyCode::Enter, 13, 0, KeyAction::Press, true)}},
        KeyCase{"FunctionKeys",
                {down(kF1, "F1"), down(kF12, "F12", kShift)},
                {keyEvent(KeyCode::F1, 0, 0), keyEvent(KeyCode::F12, 0, kModShift)}},
        KeyCase{"CtrlPauseIsCtrlBreak",
                // Windows names the key "Cancel" while Ctrl is held.
                {down(kPause, "Pause", kCtrl), down(kPause, "Cancel", kCtrl)},
                {keyEvent(KeyCode::Pause, 0, kModCtrl), keyEvent(KeyCode::Pause, 0, kModCtrl)}},
        KeyCase{"KeypadWithAndWithoutNumLock",
                {down(kNumpad8, "ArrowUp"), down(kNumpad8, "8", {.numLock = true})},
                {keyEvent(KeyCode::Up, 0, 0, KeyAction::Press, true),
                 keyEvent(KeyCode::Character, '8', 0, KeyAction::Press, true)}},
        KeyCase{"HeldKeyRepeats",
                {down(kDigit8, "8"), down(kDigit8, "8", {}, true)},
                {keyEvent(KeyCode::Character, '8', 0),
                 keyEvent(KeyCode::Character, '8', 0, KeyAction::Repeat)}},
        KeyCase{"DeadKeyIsAKeyWithoutAName",
                {down(kBracketLeft, "Dead"), up(kBracketLeft, "Dead")},
                {keyEvent(KeyCode::Unknown, 0, 0), keyEvent(KeyCode::Unknown, 0, 0, R)}},
        KeyCase{"TextInCodePage437AndBeyond",
                {down(kKeyA, "\xC3\xA9"), down(kKeyA, "\xE2\x82\xAC")},
                {keyEvent(KeyCode::Character, 0x82, 0), keyEvent(KeyCode::Unknown, 0, 0)}},
        KeyCase{"KeyWithoutAPlaceTypesItsText",
                {down(0, "\xC3\xA9"), down(0, "Unidentified"), up(0, "\xC3\xA9")},
                {keyEvent(KeyCode::Character, 0x82, 0)}},
        KeyCase{"TheLogoKeysShortcutsAreTheBrowsers",
                {down(kKeyC, "c", {.meta = true}), up(kKeyC, "c", {.meta = true})},
                {}},
        KeyCase{"ReleaseOfAKeyPressedBeforeThePageHadFocus", {up(kKeyA, "a")}, {}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace kartomix
