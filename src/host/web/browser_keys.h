// The page's keydown and keyup events as key events, through the same PC keyboard table as
// the window. A browser names the place of a key (KeyboardEvent.code, given here as its USB
// HID usage) and the text or name it stands for (KeyboardEvent.key) in the same event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/api/key_event.h"
#include "host/pc_keys/pc_key_translator.h"

namespace kartomix {

// What the page passes on of a KeyboardEvent.
struct BrowserKey {
  bool down = true;
  bool repeat = false;
  int usage = 0;    // 0: a code the page does not know, as virtual keyboards send
  std::string key;  // KeyboardEvent.key, UTF-8: "a", "A", "F1", "Shift", "Dead", ...
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool altGraph = false;
  bool numLock = false;
  bool meta = false;  // the logo key: the key and its shortcut stay the desktop's and the browser's
};

class BrowserKeyTranslator {
 public:
  void key(const BrowserKey& key, std::vector<KeyEvent>& out);

 private:
  PcKeyTranslator translator_;
  // Which Alt is down: the events' own flag cannot tell them apart.
  bool leftAltDown_ = false;
  bool rightAltDown_ = false;
};

}  // namespace kartomix
