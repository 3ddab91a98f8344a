// What the terminal reports: keys, read from its bytes, and the signals that concern it
// (the end signals as keys, a new size and a continue after a stop as changes), all in one
// queue in the order they came.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "host/api/key_event.h"
#include "host/terminal/terminal.h"
#include "host/terminal/terminal_key_decoder.h"

namespace kartomix {

// The terminal itself changed: it has a new size, or it is back after a stop (the shell may
// have set modes of its own meanwhile); or it answered the query for its cursor's colour,
// which it can therefore be given.
enum class TerminalChange : uint8_t { Resized = 0, Continued = 1, CursorColourKnown = 2 };

using TerminalEvent = std::variant<KeyEvent, TerminalChange>;

class TerminalKeys {
 public:
  // Asks the terminal which keyboard protocol it speaks, and turns on the richest one once it
  // has answered; asks for its cursor's colour too where `askCursorColour`.
  explicit TerminalKeys(Terminal& terminal, bool askCursorColour = true);
  // The keyboard's modes are undone, and what the terminal sent until it had undone them is
  // read and dropped: none of it reaches the shell.
  ~TerminalKeys();
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  // The next event, waiting at most `timeout` (negative: no limit), and no longer than until
  // one of `descriptors` is readable. While the picture is not shown, keys wait; only the
  // changes and the keys that end the program (Ctrl+Break, Ctrl+C, an end request) come.
  std::optional<TerminalEvent> next(std::chrono::milliseconds timeout,
                                    std::span<const int> descriptors = {});
  // The next event if it is a key already read and decoded: the way through for a paste,
  // without a look at the terminal.
  bool takeDecodedKey(KeyEvent& key);
  // Until the terminal hangs up.
  bool hasKeyboard() const { return !ended_; }
  // While `lent`, a child program reads the keys: the keyboard extensions are off.
  void lendToChild(bool lent);

  // Whether the program's picture can be seen; the display knows.
  void setPictureShown(bool shown) { pictureShown_ = shown; }

  // Whether the terminal reports every key with its presses and releases.
  bool kittyProtocol() const { return settled_ && kitty_; }

  // Keys kept while the picture cannot be seen; more are dropped.
  static constexpr size_t kMostHeldKeys = 4096;
  // At the end, how long the terminal's answer to the last query is waited for.
  static constexpr int kSettleMs = 200;

 private:
  enum class Wait : uint8_t { TimedOut = 0, Input = 1, Readable = 2 };

  void answered(const TerminalReply& reply);
  void settle();
  // Waits at most `timeoutMs` (negative: no limit) for bytes or signals, or for one of
  // `descriptors` to be readable.
  Wait readInput(int timeoutMs, std::span<const int> descriptors = {});
  // One read of what the terminal has sent; false when it had nothing.
  bool readBytes();
  void takeSignals();
  void decoded(std::vector<DecodedInput>& inputs);
  std::optional<TerminalEvent> takeDeliverable();
  void queue(const TerminalEvent& event);
  void queue(const KeyEvent& key);

  Terminal& terminal_;
  TerminalKeyDecoder decoder_;
  std::chrono::steady_clock::time_point toldAt_;   // when the decoder last heard the time
  std::chrono::steady_clock::time_point askedAt_;  // when the terminal was asked what it has
  // Events not yet given out, from queued_[head_] on: a vector read from the front, emptied
  // whenever it has all been read, costs a paste less than a deque.
  std::vector<TerminalEvent> queued_;
  size_t head_ = 0;
  std::vector<DecodedInput> decodedInputs_;  // kept, so that a read allocates nothing
  static constexpr size_t kDecodedAtOnce = 256;
  bool settled_ = false;  // the device attributes came: no other answer is waited for
  bool kitty_ = false;
  bool ended_ = false;
  bool pictureShown_ = true;
};

}  // namespace kartomix
