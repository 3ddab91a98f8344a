// The host without a screen or keyboard: for scripts, pipes and tests. The console's
// picture is kept all the same, so that it can be dumped at the end.
#pragma once

#include "host/display.h"
#include "host/key_events.h"

namespace kartomix {

class HeadlessDisplay final : public Display {
 public:
  void show(const Frame&) override {}
  void bell() override {}
  void restoreStartMode() override {}
  void close() override {}
};

// No keyboard: every wait for a key ends at once.
class NoKeyboard final : public KeyEvents {
 public:
  std::optional<KeyEvent> next(std::chrono::milliseconds) override { return std::nullopt; }
  bool hasKeyboard() const override { return false; }
};

}  // namespace kartomix
