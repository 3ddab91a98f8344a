/*
 * Drives the keyboard monitor with scripted key events and checks what ends a wait, what reaches
 * the queue and what becomes a request. A test scripts pauses and keys, runs a wait or a pump,
 * then compares the time passed on the virtual clock and the keys left over; others hand events
 * straight to the monitor. Two tick scales meet here: elapsed time is counted at the timer's exact
 * rate, while the length of a wait comes from a rounder one. Reading the queue or a request also
 * clears it, so the order of the checks matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/keyboard_monitor.h"
#include "runtime/runtime.h"
#include "support/fake_host.h"

namespace kartomix {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedKeys;
using testing::VirtualClock;

// The first moment of timer tick 1: 65536 / 1193182 seconds, rounded up.
constexpr std::chrono::nanoseconds kTick{54'925'402};

// The table follows seconds times 18.2, rounded to the nearest tick: 3 gives 54.6 and so 55, 7
// gives 127.4 and so 127. That is slightly below the timer's real rate, so 3600 seconds become
// 65520 ticks although an hour on the clock covers 65543.
TEST(WaitTicks, TableOfSeconds) {
  struct Case {
    int32_t seconds;
    int64_t ticks;
  };
  const Case cases[] = {
      {1, 18},       {2, 36},         {3, 55},           {4, 73},           {5, 91},   {6, 109},
      {7, 127},      {8, 146},        {9, 164},          {10, 182},         {13, 237}, {60, 1092},
      {3600, 65520}, {20000, 364000}, {131070, 2385474}, {131071, 2385492},
  };
  for (Case c : cases) EXPECT_EQ(KeyboardMonitor::waitTicks(c.seconds), c.ticks) << c.seconds;
}

// Whole ticks since time zero, rounded down: one nanosecond before kTick is still tick 0. The long
// times tell the exact rate from 18.2 a second, which would give 1572480 for 24 hours instead of
// 1573042.
TEST(TickAt, CountsTheTimersTicks) {
  struct Case {
    std::chrono::nanoseconds time;
    int64_t tick;
  };
  const Case cases[] = {
      {0ns, 0},   {kTick - 1ns, 0}, {kTick, 1},     {1s, 18},
      {10s, 182}, {1h, 65543},      {24h, 1573042}, {std::chrono::seconds(20000), 364130},
  };
  for (Case c : cases) EXPECT_EQ(KeyboardMonitor::tickAt(c.time), c.tick) << c.time.count();
}

class MonitorTest : public ::testing::Test {
 protected:
  // Ticks that passed during a wait of `seconds`.
  int64_t ticksWaited(int32_t seconds) {
    // Counts tick boundaries crossed, not time divided by a tick's length, so the result does not
    // depend on where within a tick the wait began.
    int64_t start = KeyboardMonitor::tickAt(clock.now());
    monitor.waitForKey(seconds);
    return KeyboardMonitor::tickAt(clock.now()) - start;
  }
  std::chrono::nanoseconds timeWaited(int32_t seconds) {
    auto start = clock.now();
    monitor.waitForKey(seconds);
    return clock.now() - start;
  }
  // Empties the queue as it reads it, so a second call returns just the keys that came in between.
  std::vector<KeyEvent> queued() {
    std::vector<KeyEvent> events;
    while (!monitor.queueEmpty()) events.push_back(monitor.takeKey());
    return events;
  }

  // Members are built in the order they are declared: the keys need the clock, the console needs
  // the display and printer, and the monitor needs all of these, so it has to stay last.
  VirtualClock clock;
  ScriptedKeys keys{clock};
  testing::MemoryDisplay display;
  testing::MemoryPrinter printer;
  Console console{display, printer};
  KeyboardMonitor monitor{keys, clock, console};
};

// 20000 times 18.2 is 364000, while 20000 seconds on the clock cover 364130 ticks, so this wait
// ends about seven seconds short of its nominal time.
TEST_F(MonitorTest, TheHelpWaitEndsAfterExactly364000Ticks) {
  EXPECT_EQ(ticksWaited(20000), 364000);
  EXPECT_FALSE(keys.exhausted());
  EXPECT_TRUE(monitor.queueEmpty());
}

TEST_F(MonitorTest, TimedWaitsLastTheirTicks) {
  for (int32_t seconds : {1, 3, 4, 7, 59, 131071}) {
    SCOPED_TRACE(seconds);
    // From different moments within a tick.
    clock.advance(std::chrono::milliseconds(seconds % 50));
    EXPECT_EQ(ticksWaited(seconds), KeyboardMonitor::waitTicks(seconds));
  }
}

// A wait whose time is a whole number of milliseconds short of its last tick's first moment
// by one nanosecond: milliseconds alone reach the nanosecond before that tick, and the wait
// must not end there.
TEST_F(MonitorTest, TimedWaitsEndNoSoonerThanTheFirstMomentOfTheirLastTick) {
  auto firstMoment = [](int64_t tick) {
    // The product passes 64 bits from about tick 140,738 on, hence the wider type. Adding 1193182
    // - 1 before dividing rounds up: tick 1 starts at 54925401.15 ns, so 54925402 is the first
    // whole nanosecond inside it, and rounding down would land in the tick before.
    constexpr __int128 kNs = static_cast<__int128>(65536) * 1'000'000'000;
    return std::chrono::nanoseconds(static_cast<int64_t>((tick * kNs + 1193182 - 1) / 1193182));
  };
  for (int32_t seconds : {1, 2, 5, 60}) {
    SCOPED_TRACE(seconds);
    int64_t startTick = KeyboardMonitor::tickAt(clock.now()) + 1;
    auto lastMoment = firstMoment(startTick + KeyboardMonitor::waitTicks(seconds)) - 1ns;
    // Shifts the start by less than a millisecond so that lastMoment lies whole milliseconds
    // ahead. With the clock at 0 and a wait of 1 second, the start is 55,582,621 ns and lastMoment
    // 1,043,582,621 ns, exactly 988 ms later; tick 19 begins one nanosecond after that.
    auto start = firstMoment(startTick) + (lastMoment - firstMoment(startTick)) % 1ms;
    clock.advance(start - clock.now());
    ASSERT_EQ(KeyboardMonitor::tickAt(clock.now()), startTick);
    EXPECT_EQ(ticksWaited(seconds), KeyboardMonitor::waitTicks(seconds));
    EXPECT_GT(clock.now(), lastMoment);
  }
}

// Zero, negative values and 131072 or more mean no limit; 131071 is the longest timed wait. The 72
// hours exceed 200000 seconds, the largest value here, so a wait that wrongly used its number as a
// limit would end before the key.
TEST_F(MonitorTest, WaitsWithoutALimitEndOnlyAtAKey) {
  for (int32_t seconds : {0, 131072, 200000, -1, -20000}) {
    SCOPED_TRACE(seconds);
    keys.pause(std::chrono::hours(72)).key(charKey('k'));
    EXPECT_EQ(timeWaited(seconds), std::chrono::hours(72));
    EXPECT_EQ(queued(), std::vector<KeyEvent>{charKey('k')});
  }
}

TEST_F(MonitorTest, AKeyEndsATimedWaitEarly) {
  keys.pause(3s).key(charKey('a'));
  EXPECT_EQ(timeWaited(20000), 3s);
}

TEST_F(MonitorTest, TheKeyThatEndsTheWaitStaysQueued) {
  const KeyEvent ending[] = {
      functionKey(3),
      functionKey(4),
      namedKey(KeyCode::Enter, 0, '\r'),
      charKey('q'),
      charKey(3, kModCtrl),
      namedKey(KeyCode::Up),
      namedKey(KeyCode::PrintScreen, kModCtrl),
  };
  for (const KeyEvent& key : ending) {
    SCOPED_TRACE(static_cast<int>(key.key));
    keys.pause(2s).key(key).pause(10s).key(charKey('z'));
    EXPECT_EQ(timeWaited(0), 2s);
    EXPECT_EQ(queued(), std::vector<KeyEvent>{key});
    // The wait returned at its first key, so 'z' is still ten seconds away in the script and has
    // to be fetched before the next round.
    monitor.pump(-1ms);  // the rest of the script
    EXPECT_EQ(queued(), std::vector<KeyEvent>{charKey('z')});
    monitor.takePrinterEchoRequest();
  }
}

// A wait first takes in what the host already has, and only a key arriving after that ends it.
// Older keys keep their place ahead of the new one.
TEST_F(MonitorTest, AKeyQueuedBeforeTheWaitDoesNotEndIt) {
  monitor.onEvent(charKey('a'));
  keys.key(charKey('b'));  // already there when the wait begins
  keys.pause(4s).key(charKey('c'));
  EXPECT_EQ(timeWaited(0), 4s);
  EXPECT_EQ(queued(), (std::vector<KeyEvent>{charKey('a'), charKey('b'), charKey('c')}));

  monitor.onEvent(charKey('a'));
  EXPECT_EQ(ticksWaited(5), KeyboardMonitor::waitTicks(5));
  EXPECT_EQ(queued(), std::vector<KeyEvent>{charKey('a')});
}

// A paste larger than the queue keeps its first keys; the rest is dropped with one beep for
// each run of dropped keys, as from a full keyboard buffer, and keys are taken again once
// there is room.
TEST_F(MonitorTest, TypeAheadPastTheLimitIsDroppedWithOneBeep) {
  const size_t limit = 4096;  // the keys the queue holds
  // The three keys past the limit are one run and give one beep. Taking a key frees one place,
  // which 'b' fills; 'c' is then dropped as a new run with a second beep.
  keys.type(std::string(limit, 'a') + "xyz").pause(1s).type("bc");
  monitor.drainHost();
  EXPECT_EQ(display.bells, 1);
  monitor.takeKey();
  // A negative time reads the host even though 4095 keys are queued; a pump of 0ms would take
  // nothing here.
  monitor.pump(-1ms);
  EXPECT_EQ(display.bells, 2);
  std::vector<KeyEvent> kept = queued();
  ASSERT_EQ(kept.size(), limit);
  EXPECT_EQ(kept.front(), charKey('a'));
  EXPECT_EQ(kept.back(), charKey('b'));
  // The monitor still sees every key while the queue is full: a break among them is seen.
  keys.type(std::string(limit + 5, 'a')).key(namedKey(KeyCode::Pause, kModCtrl));
  monitor.drainHost();
  EXPECT_TRUE(monitor.takeBreakRequest());
  EXPECT_EQ(display.bells, 3);
}

// While keys wait in the queue a look at the host takes nothing: the program reads those
// first. The start of a wait takes everything the host has, so that it does not end the wait.
TEST_F(MonitorTest, ALookWhileKeysAreQueuedLeavesTheHostAlone) {
  monitor.onEvent(charKey('a'));
  keys.key(charKey('b'));
  monitor.pump(0ms);
  EXPECT_EQ(keys.remaining(), 1u);
  EXPECT_EQ(monitor.takeKey(), charKey('a'));
  monitor.pump(0ms);
  EXPECT_EQ(queued(), std::vector<KeyEvent>{charKey('b')});
}

// A wait can end with an empty queue, so a caller must not count on finding a key afterwards.
// Without Ctrl, NumLock asks for no pause.
TEST_F(MonitorTest, ModifiersAloneEndAWaitAndLeaveNothingQueued) {
  for (KeyCode modifier : {KeyCode::Shift, KeyCode::Ctrl, KeyCode::Alt, KeyCode::CapsLock,
                           KeyCode::NumLock, KeyCode::ScrollLock}) {
    SCOPED_TRACE(static_cast<int>(modifier));
    keys.pause(1s).key(namedKey(modifier));
    EXPECT_EQ(timeWaited(20000), 1s);
    EXPECT_TRUE(monitor.queueEmpty());
    EXPECT_FALSE(monitor.takeBreakRequest());
    EXPECT_FALSE(monitor.takePauseRequest());
  }
}

TEST_F(MonitorTest, ARepeatCountsAsAPress) {
  KeyEvent held = charKey('r');
  held.action = KeyAction::Repeat;
  keys.pause(1s).key(held);
  EXPECT_EQ(timeWaited(0), 1s);
  EXPECT_EQ(queued(), std::vector<KeyEvent>{held});
}

// The releases come after one second; had one of them ended the wait, the time would be 1s instead
// of 2s.
TEST_F(MonitorTest, ReleasesDoNothing) {
  KeyEvent releasedLetter = charKey('a');
  releasedLetter.action = KeyAction::Release;
  keys.pause(1s).release(KeyCode::Shift).key(releasedLetter).release(KeyCode::F3);
  keys.pause(1s).key(charKey('x'));
  EXPECT_EQ(timeWaited(0), 2s);
  EXPECT_EQ(queued(), std::vector<KeyEvent>{charKey('x')});
}

TEST_F(MonitorTest, CtrlBreakEndsTheWaitAndIsSwallowed) {
  keys.pause(1s).key(namedKey(KeyCode::Pause, kModCtrl));
  EXPECT_EQ(timeWaited(20000), 1s);
  EXPECT_TRUE(monitor.queueEmpty());
  EXPECT_TRUE(monitor.takeBreakRequest());
  // Reading the request clears it, so one Ctrl+Break is reported once.
  EXPECT_FALSE(monitor.takeBreakRequest());
}

TEST_F(MonitorTest, CtrlNumLockRequestsAPauseThatAKeyEnds) {
  monitor.onEvent(namedKey(KeyCode::NumLock, kModCtrl));
  EXPECT_TRUE(monitor.queueEmpty());
  ASSERT_TRUE(monitor.takePauseRequest());
  EXPECT_FALSE(monitor.takePauseRequest());
  // The key merely leaves a request; the pause is in force from this call on.
  monitor.startPause();
  for (KeyCode kept : {KeyCode::Shift, KeyCode::Ctrl, KeyCode::Alt, KeyCode::Insert,
                       KeyCode::CapsLock, KeyCode::NumLock, KeyCode::ScrollLock}) {
    monitor.onEvent(namedKey(kept));
    EXPECT_TRUE(monitor.pauseInForce()) << static_cast<int>(kept);
  }
  KeyEvent released = charKey('a');
  released.action = KeyAction::Release;
  monitor.onEvent(released);
  EXPECT_TRUE(monitor.pauseInForce());
  // Insert normally goes to the queue, so it is emptied here to make the later check speak of 'a'
  // alone.
  monitor.emptyQueue();
  monitor.onEvent(charKey('a'));
  EXPECT_FALSE(monitor.pauseInForce());
  EXPECT_TRUE(monitor.queueEmpty());
  monitor.onEvent(charKey('b'));
  EXPECT_EQ(queued(), std::vector<KeyEvent>{charKey('b')});
}

TEST_F(MonitorTest, TheKeyThatEndsAPauseIsSwallowed) {
  monitor.startPause();
  monitor.onEvent(functionKey(1));
  EXPECT_FALSE(monitor.pauseInForce());
  EXPECT_TRUE(monitor.queueEmpty());
}

TEST_F(MonitorTest, CtrlPrtScTogglesTheEchoRequestAndGoesOnToTheQueue) {
  KeyEvent echo = namedKey(KeyCode::PrintScreen, kModCtrl);
  monitor.onEvent(echo);
  EXPECT_EQ(queued(), std::vector<KeyEvent>{echo});
  EXPECT_TRUE(monitor.takePrinterEchoRequest());
  EXPECT_FALSE(monitor.takePrinterEchoRequest());
  // Each press flips the request, so two presses between reads cancel out.
  monitor.onEvent(echo);
  monitor.onEvent(echo);
  EXPECT_FALSE(monitor.takePrinterEchoRequest());
  // PrtSc without Ctrl is the system's own key.
  monitor.onEvent(namedKey(KeyCode::PrintScreen));
  EXPECT_FALSE(monitor.takePrinterEchoRequest());
}

// Ctrl+C, character 3, is an ordinary key here and raises no break request, unlike Ctrl+Break.
TEST_F(MonitorTest, OtherKeysGoOnUnchanged) {
  const KeyEvent passed[] = {charKey('a'),         charKey('A', kModShift),
                             functionKey(12),      namedKey(KeyCode::Left, kModCtrl),
                             charKey(3, kModCtrl), namedKey(KeyCode::Insert)};
  for (const KeyEvent& key : passed) monitor.onEvent(key);
  EXPECT_EQ(queued(), std::vector<KeyEvent>(std::begin(passed), std::end(passed)));
  EXPECT_FALSE(monitor.takeBreakRequest());
}

// This holds for 0 and 131072 too, which otherwise wait for a key that could never come.
TEST_F(MonitorTest, WithoutAKeyboardAWaitEndsAtOnce) {
  keys.setKeyboard(false);
  for (int32_t seconds : {0, 1, 20000, 131072}) {
    EXPECT_EQ(timeWaited(seconds), 0ns) << seconds;
  }
}

// The 15 in the event is the signal number that quitSignal() hands back. The event ends even a
// wait without a limit and is not queued as a key.
TEST_F(MonitorTest, TheHostsRequestToEndEndsAWait) {
  keys.pause(2s).key(KeyEvent{KeyCode::Quit, 15, 0, KeyAction::Press, false});
  EXPECT_EQ(timeWaited(0), 2s);
  EXPECT_TRUE(monitor.quitRequested());
  EXPECT_EQ(monitor.quitSignal(), 15);
  EXPECT_TRUE(monitor.queueEmpty());
}

TEST_F(MonitorTest, OutsideAWaitKeysOnlyReachTheQueue) {
  keys.key(charKey('a')).key(namedKey(KeyCode::Shift)).key(charKey('b'));
  monitor.pump(0ms);
  EXPECT_EQ(queued(), (std::vector<KeyEvent>{charKey('a'), charKey('b')}));
  monitor.onEvent(charKey('c'));
  monitor.emptyQueue();
  EXPECT_TRUE(monitor.queueEmpty());
}

TEST(WaitForKey, TheScreenThatWaitsIsVisible) {
  testing::FakeHost host;
  Runtime rt{host.host()};
  std::string seen;
  // The script runs this step during the wait, one second in and before F3 ends it, so it captures
  // the frame on display while the program waits. Printing starts at column 25, hence the 24
  // blanks expected before the text.
  host.keys.pause(1s).then([&] { seen = testing::rowText(host.display.last, 10); });
  host.keys.key(functionKey(3));
  rt.console.switchMode(9);
  rt.console.moveCursor(10, 25);
  rt.console.printText("This feature is not implemented!!", EndLine::yes);
  rt.monitor.waitForKey(0);
  EXPECT_EQ(seen, std::string(24, ' ') + "This feature is not implemented!!");
}

}  // namespace
}  // namespace kartomix
