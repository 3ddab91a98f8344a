// The key table of the line input: what each key does in the line editor.
#pragma once

#include <cstdint>

#include "host/api/key_event.h"

namespace kartomix {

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

inline EditKey editCommand(EditCommand command) {
  return EditKey{command, 0, 0};
}

EditKey translateKey(const KeyEvent& key);

}  // namespace kartomix
