// Turns the bytes a terminal sends into key events: legacy VT/xterm and Linux console
// sequences, xterm's modifyOtherKeys, and the kitty keyboard protocol (CSI u).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/api/key_event.h"

namespace kartomix {

// Answers of the terminal to our queries; they are not keys.
struct TerminalReply {
  enum class Kind : uint8_t {
    KittyFlags = 0,        // CSI ? flags u
    DeviceAttributes = 1,  // CSI ? ... c (primary device attributes)
    CursorPosition = 2,    // CSI row ; col R
  };
  Kind kind = Kind::KittyFlags;
  int first = 0;   // flags, or row
  int second = 0;  // column
  bool operator==(const TerminalReply&) const = default;
};

using DecodedInput = std::variant<KeyEvent, TerminalReply>;

class TerminalKeyDecoder {
 public:
  // Bytes as read from the terminal; complete inputs are appended to `out`.
  void feed(std::string_view bytes, std::vector<DecodedInput>& out);

  // No byte arrived within the Esc time-out while a sequence was incomplete: what was
  // held is decoded as it stands (a lone Esc is the Escape key).
  void timeout(std::vector<DecodedInput>& out);

  // True while an incomplete sequence is held, or the rest of one too long to hold is being
  // dropped: the caller waits at most the Esc time-out.
  bool pending() const { return !held_.empty() || tail_ != Tail::None; }

  static constexpr int kEscTimeoutMs = 50;

  // Which part of an overlong sequence the bytes being dropped belong to.
  enum class Tail : uint8_t { None, CsiParameters, CsiIntermediates, Ss3Parameters };

 private:
  void decodeHeld(std::vector<DecodedInput>& out, bool flush);

  std::string held_;
  Tail tail_ = Tail::None;
};

}  // namespace kartomix
