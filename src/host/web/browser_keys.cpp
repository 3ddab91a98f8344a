#include "host/web/browser_keys.h"

#include <optional>

#include "charset/cp437.h"

namespace kartomix {
namespace {

// The one character that KeyboardEvent.key holds for a key that types, or nothing for a
// named key ("Enter", "Dead", "Unidentified").
std::optional<char32_t> typedCharacter(const std::string& key) {
  size_t at = 0;
  std::optional<char32_t> c = nextUtf8CodePoint(key, at);
  if (!c || at != key.size()) return std::nullopt;
  return c;
}

char32_t lowerCase(char32_t c) {
  return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
}

}  // namespace

void BrowserKeyTranslator::key(const BrowserKey& key, std::vector<KeyEvent>& out) {
  if (key.usage == usage::kLeftAlt) leftAltDown_ = key.down;
  if (key.usage == usage::kRightAlt) rightAltDown_ = key.down;
  if (key.meta) return;
  std::optional<char32_t> typed = typedCharacter(key.key);

  uint8_t held = 0;
  if (key.shift) held |= kPcShift;
  if (key.numLock) held |= kPcNumLock;
  if (key.altGraph) {
    // AltGr types characters; where it is Ctrl+Alt to the browser, neither counts.
    held |= kPcRightAlt;
  } else {
    if (key.ctrl) held |= kPcCtrl;
    if (key.alt) held |= rightAltDown_ && !leftAltDown_ ? kPcRightAlt : kPcLeftAlt;
  }

  if (key.usage == 0) {
    // A key with no place on the PC keyboard that still types: text alone, as an input
    // method's.
    if (key.down && typed) translator_.text(key.key, held, out);
    return;
  }
  PcKey place{key.usage, typed ? lowerCase(*typed) : 0, held, key.down, key.repeat};
  translator_.key(place, out);
  if (!translator_.waitingForText()) return;
  // The text comes with the key itself; a key without it (a dead key) types nothing.
  if (typed) {
    translator_.text(key.key, held, out);
  } else {
    translator_.textTimeout(out);
  }
}

}  // namespace kartomix
