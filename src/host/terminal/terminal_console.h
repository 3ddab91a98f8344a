// The terminal as the program's console: its display and its keys over one terminal. What
// the terminal reports besides keys (a new size, a continue after a stop) comes from the same
// queue as the keys, in order, and the display answers it before the next key is given out.
// The keys are a child program's too, while it runs on a pseudo-terminal.
#pragma once

#include <chrono>
#include <optional>
#include <span>

#include "host/api/key_events.h"
#include "host/posix/child_keys.h"
#include "host/terminal/terminal.h"
#include "host/terminal/terminal_display.h"
#include "host/terminal/terminal_keys.h"

namespace kartomix {

class TerminalConsole final : public KeyEvents, public ChildKeys {
 public:
  // The display first, then the keys, which ask the terminal for its keyboard protocol and
  // its cursor's colour; the answers come with the keys.
  explicit TerminalConsole(Terminal& terminal);

  Display& display() { return display_; }

  std::optional<KeyEvent> next(std::chrono::milliseconds timeout) override;
  std::optional<KeyEvent> nextOrReadable(std::chrono::milliseconds timeout,
                                         std::span<const int> descriptors) override;
  bool hasKeyboard() const override { return keys_.hasKeyboard(); }
  void lendToChild(bool lent) override { keys_.lendToChild(lent); }

 private:
  void answer(TerminalChange change);

  Terminal& terminal_;
  TerminalDisplay display_;
  TerminalKeys keys_;
};

}  // namespace kartomix
