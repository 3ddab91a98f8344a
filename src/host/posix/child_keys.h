// The program's keys while a child program runs on a pseudo-terminal: they are watched
// together with the child's descriptors, so that a request to end the program is seen while
// the child writes, and they are lent to the child meanwhile. Host plumbing between the key
// reader and the child programs; the program itself never sees it.
#pragma once

#include <chrono>
#include <optional>
#include <span>

#include "host/api/key_event.h"
#include "host/api/key_events.h"

namespace kartomix {

class ChildKeys {
 public:
  virtual ~ChildKeys() = default;

  // The next event, waiting at most `timeout` for it (negative: no limit), and ending without
  // one once one of `descriptors` is readable.
  virtual std::optional<KeyEvent> nextOrReadable(std::chrono::milliseconds timeout,
                                                 std::span<const int> descriptors) = 0;

  // False when there is no keyboard at all: nothing is lent then.
  virtual bool hasKeyboard() const = 0;

  // While `lent`, a child program gets the keys, as the bytes a plain terminal sends: what
  // the source asked of its terminal beyond that is switched off meanwhile.
  virtual void lendToChild(bool lent) = 0;
};

// The keys of a source that cannot watch descriptors (a window's): it is asked for a key at
// most kUnwatchedWaitMs at a time, so that its caller looks at the descriptors that often.
// Nothing is switched off for the child.
class UnwatchedChildKeys final : public ChildKeys {
 public:
  explicit UnwatchedChildKeys(KeyEvents& keys) : keys_(keys) {}

  std::optional<KeyEvent> nextOrReadable(std::chrono::milliseconds timeout,
                                         std::span<const int>) override {
    constexpr std::chrono::milliseconds slice(kUnwatchedWaitMs);
    return keys_.next(timeout.count() < 0 || timeout > slice ? slice : timeout);
  }
  bool hasKeyboard() const override { return keys_.hasKeyboard(); }
  void lendToChild(bool) override {}

  static constexpr int kUnwatchedWaitMs = 10;

 private:
  KeyEvents& keys_;
};

}  // namespace kartomix
