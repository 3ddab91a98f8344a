// The host without a screen or keyboard: for scripts, pipes and tests. The console's
// picture is kept all the same, so that it can be dumped at the end.
#pragma once

#include <deque>

#include "host/api/display.h"
#include "host/api/key_events.h"
#include "host/posix/child_keys.h"
#include "host/posix/signal_pipe.h"

namespace kartomix {

class HeadlessDisplay final : public Display {
 public:
  void show(const Frame&) override {}
  bool showsPixels() const override { return false; }
  void bell() override {}
  void restoreStartMode() override {}
  void close() override {}
};

// No keyboard: every wait for a key ends at once.
class NoKeyboard final : public KeyEvents, public ChildKeys {
 public:
  std::optional<KeyEvent> next(std::chrono::milliseconds) override { return std::nullopt; }
  // Waits for the descriptors alone: there is nothing else to wait for.
  std::optional<KeyEvent> nextOrReadable(std::chrono::milliseconds timeout,
                                         std::span<const int> descriptors) override;
  bool hasKeyboard() const override { return false; }
  void lendToChild(bool) override {}
};

// No keyboard, but the signals of the process: SIGINT is the break, as in a terminal, and the
// other end signals end the program through its end sequence.
class SignalKeys final : public KeyEvents, public ChildKeys {
 public:
  explicit SignalKeys(SignalPipe& signals) : signals_(signals) {}
  // Never waits: with no keyboard nothing waits for a key, and a read of standard input
  // watches the pipe itself.
  std::optional<KeyEvent> next(std::chrono::milliseconds timeout) override;
  // Waits for a signal or the descriptors, so that a child program holds up no signal.
  std::optional<KeyEvent> nextOrReadable(std::chrono::milliseconds timeout,
                                         std::span<const int> descriptors) override;
  bool hasKeyboard() const override { return false; }
  void lendToChild(bool) override {}

 private:
  std::optional<KeyEvent> takeQueued();

  SignalPipe& signals_;
  std::deque<KeyEvent> queue_;
};

}  // namespace kartomix
