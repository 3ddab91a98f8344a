// The keyboard monitor, which sees every key event before the keyboard queue, the queue
// itself, and the waits: every wait of the program for a key or for time is made here, and
// the picture is shown before it, so that what the user sees is what the program waits on.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

#include "host/api/clock.h"
#include "host/api/key_events.h"
#include "runtime/console.h"

namespace kartomix {

class KeyboardMonitor {
 public:
  KeyboardMonitor(KeyEvents& keys, Clock& clock, Console& console);

  // Wait until a key is pressed, or `seconds` have passed when 0 < seconds < 131072.
  // The key that ends the wait stays in the queue.
  void waitForKey(int32_t seconds);

  // Timer ticks of a wait of `seconds` (18.2 per second, as the system timer counts them).
  static int64_t waitTicks(int32_t seconds);
  // The timer tick that is current at `time`.
  static int64_t tickAt(std::chrono::nanoseconds time);

  // Take the host's events for at most `timeout` (0: only those already there; negative:
  // until one arrives) and pass each one through the monitor. A look with timeout 0 is left
  // out while keys wait in the queue: the program takes those first, and a paste costs no
  // look at the host per key.
  void pump(std::chrono::milliseconds timeout);
  // Pass every event that the host already has through the monitor, keys queued or not.
  void drainHost();
  // Wait `duration` without looking at the keys.
  void sleep(std::chrono::nanoseconds duration);
  void onEvent(const KeyEvent& event);

  // The keyboard queue. It holds at most kTypeAhead keys: those that come while it is full
  // are dropped, with one beep for each run of them, as a full keyboard buffer does.
  static constexpr size_t kTypeAhead = 4096;
  bool queueEmpty() const { return queue_.empty(); }
  KeyEvent takeKey();
  void emptyQueue() { queue_.clear(); }
  bool hasKeyboard() const { return keys_.hasKeyboard(); }

  // Requests raised by the monitor; each take clears its request.
  bool takeBreakRequest() { return take(breakRequest_); }
  bool takePauseRequest() { return take(pauseRequest_); }
  bool takePrinterEchoRequest() { return take(printerEchoRequest_); }
  bool quitRequested() const { return quitRequest_; }
  // The signal that asked for the end, 0 when none did (the window was closed).
  int quitSignal() const { return quitSignal_; }
  bool pauseInForce() const { return pauseInForce_; }
  void startPause() { pauseInForce_ = true; }

 private:
  static bool take(bool& flag) {
    bool was = flag;
    flag = false;
    return was;
  }

  KeyEvents& keys_;
  Clock& clock_;
  Console& console_;
  void takeHostEvents(std::chrono::milliseconds timeout);

  std::deque<KeyEvent> queue_;
  bool dropping_ = false;  // the queue was full for the last key that came
  bool waitInProgress_ = false;
  bool breakRequest_ = false;
  bool pauseRequest_ = false;
  bool pauseInForce_ = false;
  bool printerEchoRequest_ = false;
  bool quitRequest_ = false;
  int quitSignal_ = 0;
};

}  // namespace kartomix
