#include "runtime/edit_key_table.h"

namespace kartomix {
namespace {

constexpr uint8_t kFirstControlPastLetters = 28;  // Ctrl+\; Ctrl+[ (27) is Esc

// Control characters, whether typed with Ctrl or as Enter, Backspace, Tab and Esc.
EditKey translateControl(uint8_t ch) {
  switch (ch) {
    case 2:
      return editCommand(EditCommand::WordLeft);  // Ctrl+B
    case 3:
      return editCommand(EditCommand::Break);  // Ctrl+C
    case 5:
      return editCommand(EditCommand::EraseToEnd);  // Ctrl+E
    case 6:
      return editCommand(EditCommand::WordRight);  // Ctrl+F
    case 8:
      return editCommand(EditCommand::DeleteLeft);  // Backspace, Ctrl+H
    case 9:
      return editCommand(EditCommand::Tab);  // Tab, Ctrl+I
    case 10:
      return editCommand(EditCommand::Nothing);  // Ctrl+Enter, Ctrl+J
    case 11:
      return editCommand(EditCommand::CursorStart);  // Ctrl+K
    case 13:
      return editCommand(EditCommand::EndOfLine);  // Enter, Ctrl+M
    case 14:
      return editCommand(EditCommand::CursorEnd);  // Ctrl+N
    case 18:
      return editCommand(EditCommand::ToggleInsert);  // Ctrl+R
    case 20:
      return editCommand(EditCommand::ToggleLabels);  // Ctrl+T
    case 21:                                          // Ctrl+U
    case 27:                                          // Esc
      return editCommand(EditCommand::EraseLine);
    case 0:
    case 7:   // Ctrl+G
    case 12:  // Ctrl+L
      return editCommand(EditCommand::Refused);
    default:
      return EditKey{EditCommand::Character, ch, 0};
  }
}

}  // namespace

EditKey translateKey(const KeyEvent& key) {
  bool shift = (key.mods & kModShift) != 0;
  bool ctrl = (key.mods & kModCtrl) != 0;
  bool alt = (key.mods & kModAlt) != 0;
  if (alt) return editCommand(EditCommand::Refused);
  switch (key.key) {
    case KeyCode::Character:
      // Ctrl makes a character only with a letter. Ctrl with \ ] ^ _ gives the control bytes
      // past the letters, which would be entered as glyphs; the same bytes typed as glyphs,
      // without Ctrl, are characters.
      if (ctrl && key.ch >= kFirstControlPastLetters && key.ch < ' ') {
        return editCommand(EditCommand::Refused);
      }
      return translateControl(key.ch);
    case KeyCode::Enter:
      return editCommand(ctrl ? EditCommand::Nothing : EditCommand::EndOfLine);
    case KeyCode::Backspace:
      return editCommand(EditCommand::DeleteLeft);
    case KeyCode::Tab:
      return editCommand(shift || ctrl ? EditCommand::Refused : EditCommand::Tab);
    case KeyCode::Escape:
      return editCommand(EditCommand::EraseLine);
    case KeyCode::Left:
      return editCommand(ctrl ? EditCommand::WordLeft : EditCommand::CursorLeft);
    case KeyCode::Right:
      return editCommand(ctrl ? EditCommand::WordRight : EditCommand::CursorRight);
    case KeyCode::Home:
      return editCommand(ctrl ? EditCommand::Refused : EditCommand::CursorStart);
    case KeyCode::End:
      return editCommand(ctrl ? EditCommand::EraseToEnd : EditCommand::CursorEnd);
    case KeyCode::Insert:
      return editCommand(ctrl ? EditCommand::Refused : EditCommand::ToggleInsert);
    case KeyCode::Delete:
      return editCommand(ctrl ? EditCommand::Refused : EditCommand::DeleteUnder);
    default:
      break;
  }
  if (key.key >= KeyCode::F1 && key.key <= KeyCode::F12) {
    if (shift || ctrl) return editCommand(EditCommand::Refused);
    int n = static_cast<int>(key.key) - static_cast<int>(KeyCode::F1) + 1;
    return EditKey{EditCommand::FunctionKey, 0, n};
  }
  return editCommand(EditCommand::Refused);
}

}  // namespace kartomix
