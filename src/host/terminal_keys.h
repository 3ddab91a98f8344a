// Key events from the terminal: raw bytes decoded, signals turned into events.
#pragma once

#include <chrono>
#include <deque>
#include <vector>

#include "host/key_events.h"
#include "host/terminal.h"
#include "host/terminal_key_decoder.h"

namespace kartomix {

class TerminalKeys final : public KeyEvents {
 public:
  // Asks the terminal which keyboard protocol it speaks and turns on the richest one.
  explicit TerminalKeys(Terminal& terminal);

  std::optional<KeyEvent> next(std::chrono::milliseconds timeout) override;
  // Until the terminal hangs up.
  bool hasKeyboard() const override { return !ended_; }

  // Whether the terminal reports every key with its presses and releases.
  bool kittyProtocol() const { return kitty_; }

  // How long the start-up query waits for the terminal's answer.
  static constexpr int kQueryTimeoutMs = 300;

 private:
  void detectProtocol();
  // Waits at most `timeoutMs` (negative: no limit) for bytes or signals; false on time-out.
  bool readInput(int timeoutMs);
  void takeSignals();
  void decoded(std::vector<DecodedInput>& inputs);

  Terminal& terminal_;
  TerminalKeyDecoder decoder_;
  std::chrono::steady_clock::time_point escDeadline_;
  std::deque<KeyEvent> queue_;
  std::vector<TerminalReply> replies_;
  bool kitty_ = false;
  bool ended_ = false;
};

}  // namespace kartomix
