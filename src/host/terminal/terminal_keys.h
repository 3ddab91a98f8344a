// Key events from the terminal: raw bytes decoded, signals turned into events.
#pragma once

#include <chrono>
#include <deque>
#include <span>
#include <vector>

#include "host/api/key_events.h"
#include "host/terminal/terminal.h"
#include "host/terminal/terminal_key_decoder.h"

namespace kartomix {

class TerminalKeys final : public KeyEvents {
 public:
  // Asks the terminal which keyboard protocol it speaks and turns on the richest one.
  explicit TerminalKeys(Terminal& terminal);

  // While the terminal is too small to show the picture, keys wait; only those that end the
  // program (Ctrl+Break, Ctrl+C, an end request) come at once.
  std::optional<KeyEvent> next(std::chrono::milliseconds timeout) override;
  std::optional<KeyEvent> nextOrReadable(std::chrono::milliseconds timeout,
                                         std::span<const int> descriptors) override;
  // Until the terminal hangs up.
  bool hasKeyboard() const override { return !ended_; }
  void lendToChild(bool lent) override;

  // Whether the terminal reports every key with its presses and releases.
  bool kittyProtocol() const { return kitty_; }

  // How long the start-up query waits for the terminal's answer.
  static constexpr int kQueryTimeoutMs = 300;

 private:
  enum class Wait : uint8_t { TimedOut = 0, Input = 1, Readable = 2 };

  void detectProtocol();
  std::optional<KeyEvent> nextEvent(std::chrono::milliseconds timeout,
                                    std::span<const int> descriptors);
  // Waits at most `timeoutMs` (negative: no limit) for bytes or signals, or for one of
  // `descriptors` to be readable.
  Wait readInput(int timeoutMs, std::span<const int> descriptors = {});
  void takeSignals();
  void decoded(std::vector<DecodedInput>& inputs);
  std::optional<KeyEvent> takeDeliverable();

  Terminal& terminal_;
  TerminalKeyDecoder decoder_;
  std::chrono::steady_clock::time_point toldAt_;  // when the decoder last heard the time
  std::deque<KeyEvent> queue_;
  std::vector<TerminalReply> replies_;
  bool kitty_ = false;
  bool ended_ = false;
};

}  // namespace kartomix
