/*
 * Passes each host event through onEvent, which turns it into a request flag, the end of a wait or
 * a pause, or an entry in the key queue. waitForKey, pump and drainHost all reach the host through
 * takeHostEvents, which shows the picture before it may block. Break, pause and printer echo
 * requests stay set until they are taken; a quit request is never cleared.
 */
#include "runtime/keyboard_monitor.h"

#include <algorithm>

namespace kartomix {
namespace {

// The system timer runs at 1193182 / 65536 ticks per second.
constexpr __int128 kTimerHz = 1193182;
constexpr __int128 kTickDivisor = 65536;
constexpr __int128 kNsPerSecond = 1'000'000'000;
constexpr int32_t kLongestTimedWait = 131071;

bool isModifierOrLock(KeyCode key) {
  switch (key) {
    case KeyCode::Shift:
    case KeyCode::Ctrl:
    case KeyCode::Alt:
    case KeyCode::CapsLock:
    case KeyCode::NumLock:
    case KeyCode::ScrollLock:
      return true;
    default:
      return false;
  }
}

// Keys that the system keeps for itself and never puts in the keyboard queue.
bool reachesQueue(const KeyEvent& event) {
  if (isModifierOrLock(event.key)) return false;
  switch (event.key) {
    case KeyCode::None:
    case KeyCode::Quit:
    case KeyCode::Pause:
      return false;
    case KeyCode::PrintScreen:
      return (event.mods & kModCtrl) != 0;
    default:
      return true;
  }
}

}  // namespace

KeyboardMonitor::KeyboardMonitor(KeyEvents& keys, Clock& clock, Console& console)
    : keys_(keys), clock_(clock), console_(console) {}

int64_t KeyboardMonitor::waitTicks(int32_t seconds) {
  int64_t n = seconds;
  // Adds 0.2 tick per second, rounded to the nearest whole: 3 seconds give 54 + 1 = 55 ticks, 2
  // seconds give 36.
  int64_t fifth = n / 5 + (n % 5 >= 3 ? 1 : 0);
  return 18 * n + fifth;
}

// The product needs 128 bits: in 64 it would overflow after little more than two hours of
// nanoseconds. The division rounds down, so a time of one second is tick 18.
int64_t KeyboardMonitor::tickAt(std::chrono::nanoseconds time) {
  return static_cast<int64_t>(static_cast<__int128>(time.count()) * kTimerHz /
                              (kTickDivisor * kNsPerSecond));
}

void KeyboardMonitor::waitForKey(int32_t seconds) {
  // Keys pressed before the wait began are already queued; they do not end it.
  drainHost();
  if (!keys_.hasKeyboard() || quitRequest_) return;
  bool timed = seconds > 0 && seconds <= kLongestTimedWait;
  __int128 endTick = tickAt(clock_.now()) + (timed ? waitTicks(seconds) : 0);
  // The first moment at which the tick count reaches endTick.
  auto deadline = std::chrono::nanoseconds(
      static_cast<int64_t>((endTick * kTickDivisor * kNsPerSecond + kTimerHz - 1) / kTimerHz));
  waitInProgress_ = true;
  while (waitInProgress_) {
    std::chrono::milliseconds timeout(-1);
    if (timed) {
      auto left = deadline - clock_.now();
      if (left <= std::chrono::nanoseconds(0)) break;
      // Rounded up, 0.4 ms left becomes a wait of 1 ms. Rounded down it would be 0, and the loop
      // would spin until the deadline.
      timeout = std::chrono::ceil<std::chrono::milliseconds>(left);
    }
    pump(timeout);
  }
  waitInProgress_ = false;
}

void KeyboardMonitor::pump(std::chrono::milliseconds timeout) {
  if (timeout.count() == 0 && !queue_.empty()) return;
  takeHostEvents(timeout);
}

void KeyboardMonitor::drainHost() {
  takeHostEvents(std::chrono::milliseconds(0));
}

void KeyboardMonitor::takeHostEvents(std::chrono::milliseconds timeout) {
  if (timeout.count() != 0) console_.present();
  auto event = keys_.next(timeout);
  while (event) {
    onEvent(*event);
    event = keys_.next(std::chrono::milliseconds(0));
  }
}

void KeyboardMonitor::onEvent(const KeyEvent& event) {
  bool press = event.isPress();
  if (event.key == KeyCode::Quit) {
    quitRequest_ = true;
    quitSignal_ = event.ch;
    waitInProgress_ = false;
    return;
  }
  if (waitInProgress_ && press) waitInProgress_ = false;
  if (!press) return;
  bool ctrl = (event.mods & kModCtrl) != 0;
  if (pauseInForce_) {
    // Any key but Shift, Ctrl, Alt, Ins and the locks ends the pause, and is swallowed.
    if (!isModifierOrLock(event.key) && event.key != KeyCode::Insert) {
      // Ctrl+Pause pressed during a pause therefore only ends it and raises no break.
      pauseInForce_ = false;
      return;
    }
  }
  // There is no return here, so the key also goes on to the queue. Two presses before the request
  // is taken cancel each other.
  if (ctrl && event.key == KeyCode::PrintScreen) printerEchoRequest_ = !printerEchoRequest_;
  if (ctrl && event.key == KeyCode::NumLock) {
    pauseRequest_ = true;
    return;
  }
  if (ctrl && event.key == KeyCode::Pause) {
    breakRequest_ = true;
    return;
  }
  if (!reachesQueue(event)) return;
  if (queue_.size() >= kTypeAhead) {
    // Only the first key of a run that finds the queue full beeps; the next key that fits ends the
    // run.
    if (!dropping_) console_.bell();
    dropping_ = true;
    return;
  }
  dropping_ = false;
  queue_.push_back(event);
}

void KeyboardMonitor::sleep(std::chrono::nanoseconds duration) {
  console_.present();
  clock_.sleep(duration);
}

KeyEvent KeyboardMonitor::takeKey() {
  // The queue must hold a key, which readKey makes sure of with queueEmpty.
  KeyEvent key = queue_.front();
  queue_.pop_front();
  return key;
}

}  // namespace kartomix
