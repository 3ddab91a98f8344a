// Reading text from the keyboard: the function-key texts and the line input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/api/key_event.h"
#include "host/api/standard_streams.h"
#include "runtime/console.h"
#include "runtime/edit_key_table.h"
#include "runtime/input_values.h"
#include "runtime/keyboard_monitor.h"
#include "runtime/line_editor.h"
#include "runtime/program_end.h"

namespace kartomix {

constexpr int kSoftKeyCount = 12;
constexpr size_t kSoftKeyLength = 15;

class Keyboard {
 public:
  Keyboard(Console& console, KeyboardMonitor& monitor, StandardStreams& streams, ProgramEnd& end);

  // Key numbers 1 to 10 are F1 to F10, 30 and 31 are F11 and F12; 15 to 25 define trap keys.
  void assignSoftKey(int keyNumber, std::string_view text);

  // Prompt, edit one line, and store its values into `variables`, asking again until the
  // line fits them.
  void inputLine(std::string_view prompt, const InputSpec& input,
                 std::span<std::string* const> variables);
  void inputLine(std::string_view prompt, const InputSpec& input, std::string& variable);

  const std::string& softKey(int n) const { return softKeys_[n - 1]; }
  LabelLine labelLine() const;

 private:
  std::string editLine();
  EditKey readKey();
  // One byte of redirected standard input; nullopt at its end.
  std::optional<unsigned char> readRedirected();
  std::optional<EditKey> nextPendingSoftKey();
  bool keyWaiting();
  void beep();

  // The line being edited, on the screen.
  void show(LineEditor& editor);
  void paint(LineEditor& editor);
  void redrawFrom(const std::string& text, size_t first, size_t oldLength);
  void placeCursor(const LineEditor& editor);
  int linearPosition(size_t index) const;
  void scrollIntoView(size_t index);

  Console& console_;
  KeyboardMonitor& monitor_;
  StandardStreams& streams_;
  ProgramEnd& end_;
  std::array<std::string, kSoftKeyCount> softKeys_;
  std::string pendingSoftKey_;
  size_t pendingSoftKeyPosition_ = 0;
  bool skipLineFeed_ = false;

  int startRow_ = 1;  // where the line began on the screen; it moves up as the screen scrolls
  int startColumn_ = 1;
};

}  // namespace kartomix
