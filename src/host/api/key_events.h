// Where key events come from: a terminal, a window, or a script.
#pragma once

#include <chrono>
#include <optional>

#include "host/api/key_event.h"

namespace kartomix {

class KeyEvents {
 public:
  virtual ~KeyEvents() = default;

  // The next event, waiting at most `timeout` for it (negative: no limit).
  virtual std::optional<KeyEvent> next(std::chrono::milliseconds timeout) = 0;

  // False when there is no keyboard at all; a wait for a key then ends at once.
  virtual bool hasKeyboard() const = 0;
};

}  // namespace kartomix
