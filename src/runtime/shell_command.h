// One command line run through the command shell, its output on the console.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "charset/cp437.h"
#include "host/api/processes.h"
#include "runtime/console.h"
#include "runtime/keyboard_monitor.h"

namespace kartomix {

constexpr size_t kMaxShellCommandLength = 124;

// The shell's path: the first environment entry that starts with exactly "COMSPEC=", or
// the built-in shell when there is none.
std::string findShell(const std::vector<std::string>& environment);

// The arguments the shell at `shellPath` gets for `commandText`.
std::vector<std::string> shellArguments(const std::string& shellPath, std::string_view commandText);

// How a child's text is written: in the console's own code page, as the built-in interpreter
// writes, or in UTF-8, as the programs of a Linux system do.
enum class ChildText : uint8_t { Cp437 = 0, Utf8 = 1 };

// Shows a child's output through the console: carriage return, line feed, backspace, bell
// and tab act; escape sequences and other control characters are dropped. A sequence, and a
// UTF-8 character, may be split over several writes.
class ChildOutputFilter {
 public:
  explicit ChildOutputFilter(Console& console, ChildText text = ChildText::Cp437)
      : console_(console), utf8_(text == ChildText::Utf8) {}
  void write(std::string_view bytes);
  // The child's output has ended: a character cut short shows as its bytes.
  void finish();

 private:
  enum class State : uint8_t {
    Text = 0,
    Escape = 1,        // after ESC
    Intermediate = 2,  // ESC and blanks to slashes, up to a final character
    Csi = 3,           // ESC [ up to a final character
    String = 4,        // ESC ] (and P, X, ^, _) up to BEL or ESC backslash
    StringEscape = 5,  // an ESC inside a string
  };
  void control(uint8_t byte);
  void showGlyphs();

  Console& console_;
  bool utf8_;
  State state_ = State::Text;
  Utf8ToCp437 decoder_;
  std::string glyphs_;  // what the decoder gave, to be shown
};

class ShellCommand {
 public:
  ShellCommand(Console& console, KeyboardMonitor& monitor, Processes& processes);

  void runShellCommand(std::string_view commandText);

 private:
  Console& console_;
  KeyboardMonitor& monitor_;
  Processes& processes_;
};

}  // namespace kartomix
