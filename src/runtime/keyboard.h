// Reading text from the keyboard: the function-key texts and the line input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/key_event.h"
#include "host/api/standard_streams.h"
#include "runtime/console.h"
#include "runtime/keyboard_monitor.h"
#include "runtime/program_end.h"

namespace kartomix {

enum class VariableType : uint8_t { String = 0 };

// What a line input needs besides its prompt.
struct InputSpec {
  uint16_t variableCount = 1;
  bool noQuestionMark = false;  // set: the prompt alone; clear: the prompt, "?" and a blank
  bool noNewLine = false;       // set: the cursor stays on the input row after Enter
  std::vector<VariableType> types{VariableType::String};
};

// What a key does in the line editor.
enum class EditCommand : uint8_t {
  Character = 0,
  EndOfLine = 1,
  Nothing = 2,
  DeleteLeft = 3,
  DeleteUnder = 4,
  CursorLeft = 5,
  CursorRight = 6,
  CursorStart = 7,
  CursorEnd = 8,
  WordLeft = 9,
  WordRight = 10,
  EraseLine = 11,
  EraseToEnd = 12,
  ToggleInsert = 13,
  Tab = 14,
  ToggleLabels = 15,
  Break = 16,
  FunctionKey = 17,
  Refused = 18,
};

struct EditKey {
  EditCommand command = EditCommand::Refused;
  uint8_t ch = 0;       // Character: the byte typed
  int functionKey = 0;  // FunctionKey: 1 to 12
  bool operator==(const EditKey&) const = default;
};

// The key table of the line input.
EditKey translateKey(const KeyEvent& key);

// The values of a typed line, one per variable; nullopt when the line does not fit them.
std::optional<std::vector<std::string>> parseInputValues(std::string_view line,
                                                         const InputSpec& input);

constexpr int kSoftKeyCount = 12;
constexpr size_t kSoftKeyLength = 15;
constexpr size_t kMaxLineLength = 255;
constexpr size_t kGroupSize = 16;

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

  // The line being edited.
  void enterGroup();
  void typeCharacters(std::string_view chars);
  void setCursorIndex(size_t index);
  void redrawFrom(size_t first, size_t oldLength);
  void placeCursor();
  int linearPosition(size_t index) const;
  void scrollIntoView(size_t index);

  Console& console_;
  KeyboardMonitor& monitor_;
  StandardStreams& streams_;
  ProgramEnd& end_;
  std::array<std::string, kSoftKeyCount> softKeys_;
  std::array<std::string, 11> trapKeys_;
  std::string pendingSoftKey_;
  size_t pendingSoftKeyPosition_ = 0;
  bool skipLineFeed_ = false;

  std::string text_;
  size_t cursorIndex_ = 0;
  bool insertMode_ = false;
  std::string group_;
  int startRow_ = 1;
  int startColumn_ = 1;
};

}  // namespace kartomix
