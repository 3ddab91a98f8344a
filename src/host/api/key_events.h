// Where key events come from: a terminal, a window, or a script.
#pragma once

#include <chrono>
#include <optional>
#include <span>

#include "host/api/key_event.h"

namespace kartomix {

class KeyEvents {
 public:
  virtual ~KeyEvents() = default;

  // The next event, waiting at most `timeout` for it (negative: no limit).
  virtual std::optional<KeyEvent> next(std::chrono::milliseconds timeout) = 0;

  // False when there is no keyboard at all; a wait for a key then ends at once.
  virtual bool hasKeyboard() const = 0;

  // As next(), but it also ends, without an event, once one of `descriptors` is readable. A
  // source that cannot watch descriptors waits at most kUnwatchedWaitMs at a time instead, so
  // that its caller looks at them that often.
  virtual std::optional<KeyEvent> nextOrReadable(std::chrono::milliseconds timeout,
                                                 std::span<const int> descriptors) {
    (void)descriptors;
    constexpr std::chrono::milliseconds slice(kUnwatchedWaitMs);
    return next(timeout.count() < 0 || timeout > slice ? slice : timeout);
  }
  static constexpr int kUnwatchedWaitMs = 10;

  // While `lent`, a child program gets the keys, as the bytes a plain terminal sends: what
  // the source asked of its terminal beyond that is switched off meanwhile.
  virtual void lendToChild(bool lent) { (void)lent; }
};

}  // namespace kartomix
