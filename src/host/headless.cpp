/*
 * Turns pending signals into queued key events and hands out the oldest one, ignoring the timeout
 * asked for.
 */
#include "host/headless.h"

namespace kartomix {

std::optional<KeyEvent> SignalKeys::next(std::chrono::milliseconds) {
  for (int signal : signals_.take()) {
    if (std::optional<KeyEvent> key = keyOfSignal(signal)) queue_.push_back(*key);
  }
  if (queue_.empty()) return std::nullopt;
  KeyEvent key = queue_.front();
  queue_.pop_front();
  return key;
}

}  // namespace kartomix
