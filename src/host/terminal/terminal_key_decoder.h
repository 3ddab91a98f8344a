// Turns the bytes a terminal sends into key events: legacy VT/xterm and Linux console
// sequences, xterm's modifyOtherKeys, and the kitty keyboard protocol (CSI u).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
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
    CursorColour = 3,      // OSC 12 ; colour ST: the terminal says its cursor's colour
  };
  Kind kind = Kind::KittyFlags;
  int first = 0;   // flags, or row
  int second = 0;  // column
  bool operator==(const TerminalReply&) const = default;
};

using DecodedInput = std::variant<KeyEvent, TerminalReply>;

// A pure function of the bytes and of the time it is told has passed: a terminal sends a key's
// sequence in one burst, so a sequence that stays incomplete for the Esc time-out is taken as
// it stands (a lone Esc is the Escape key, not the start of one).
class TerminalKeyDecoder {
 public:
  // Bytes as read from the terminal; complete inputs are appended to `out`. The time counts
  // again from here.
  void feed(std::string_view bytes, std::vector<DecodedInput>& out);

  // `elapsed` has passed with no byte. Once the time since the last byte reaches the Esc
  // time-out, what is held is decoded as it stands.
  void elapse(std::chrono::nanoseconds elapsed, std::vector<DecodedInput>& out);

  // True while an incomplete sequence is held, or the rest of one too long to hold is being
  // dropped.
  bool pending() const { return !held_.empty() || tail_ != Tail::None; }

  // How long the caller may wait for the next byte before it tells the time again; nothing
  // while nothing is held.
  std::optional<std::chrono::milliseconds> timeLeft() const;

  static constexpr std::chrono::milliseconds kEscTimeout{50};

  // Which part of an overlong sequence the bytes being dropped belong to.
  enum class Tail : uint8_t {
    None,
    CsiParameters,
    CsiIntermediates,
    Ss3Parameters,
    OscText,    // the text of an answer, up to BEL or ESC
    OscEscape,  // the ESC that may begin its ESC backslash end
  };

 private:
  void decodeHeld(std::vector<DecodedInput>& out, bool flush);

  std::string held_;
  Tail tail_ = Tail::None;
  std::chrono::nanoseconds quiet_{0};  // since the last byte
};

}  // namespace kartomix
