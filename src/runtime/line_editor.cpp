/*
 * Holds one line of text and applies translated keys to it, without drawing. press collects
 * characters in a group and enters it when 16 have gathered or before a command acts; the caller
 * enters a smaller one with enterGroup. Changes of the text and beeps are noted as effects, which
 * the caller fetches with takeEffects and shows. The cursor stays between 0 and the length of the
 * text, and the text never exceeds 255 characters.
 */
#include "runtime/line_editor.h"

#include <algorithm>
#include <utility>

namespace kartomix {
namespace {

constexpr size_t kTabWidth = 8;

bool isWordCharacter(uint8_t ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

// The commands after which typed characters replace again.
bool endsInsertMode(EditCommand command) {
  switch (command) {
    case EditCommand::Nothing:
    case EditCommand::CursorLeft:
    case EditCommand::CursorRight:
    case EditCommand::CursorStart:
    case EditCommand::CursorEnd:
    case EditCommand::WordLeft:
    case EditCommand::WordRight:
    case EditCommand::EraseLine:
    case EditCommand::EraseToEnd:
      return true;
    default:
      return false;
  }
}

}  // namespace

LineEditor::Step LineEditor::press(const EditKey& key) {
  if (key.command == EditCommand::Character) {
    group_ += static_cast<char>(key.ch);
    if (group_.size() < kGroupSize) return Step::Waiting;
    enterGroup();
    return Step::Changed;
  }
  if (key.command == EditCommand::FunctionKey) return Step::Waiting;
  // Characters still in the group go in first, so that the command acts on the line as typed:
  // after "ab", DeleteLeft removes the b.
  enterGroup();
  act(key.command);
  if (endsInsertMode(key.command)) insertMode_ = false;
  switch (key.command) {
    case EditCommand::EndOfLine:
      return Step::LineEnded;
    case EditCommand::ToggleLabels:
      return Step::ToggleLabels;
    case EditCommand::Break:
      return Step::Break;
    default:
      return Step::Changed;
  }
}

void LineEditor::act(EditCommand command) {
  switch (command) {
    case EditCommand::DeleteLeft:
      deleteLeft();
      break;
    case EditCommand::DeleteUnder:
      if (cursor_ < text_.size()) deleteAt(cursor_);
      break;
    case EditCommand::CursorRight:
      if (cursor_ < text_.size()) {
        ++cursor_;
      } else {
        // The blank joins the group and not the text, so it is entered and noted for drawing with
        // the next characters or command.
        group_ += ' ';  // at the end of the text it types a blank
      }
      break;
    case EditCommand::CursorLeft:
    case EditCommand::CursorStart:
    case EditCommand::CursorEnd:
    case EditCommand::WordLeft:
    case EditCommand::WordRight:
      cursor_ = cursorAfter(command);
      break;
    case EditCommand::EraseLine:
      eraseFrom(0);
      break;
    case EditCommand::EraseToEnd:
      eraseFrom(cursor_);
      break;
    case EditCommand::ToggleInsert:
      insertMode_ = !insertMode_;
      break;
    case EditCommand::Tab:
      // Fills up to the next multiple of 8: 3 blanks from position 5, 8 from position 8. In
      // replace mode they overwrite the text there.
      group_.assign(kTabWidth - cursor_ % kTabWidth, ' ');
      enterGroup();
      break;
    case EditCommand::Break:
      cursor_ = text_.size();
      break;
    case EditCommand::Refused:
      beep();
      break;
    default:
      break;
  }
}

size_t LineEditor::cursorAfter(EditCommand move) const {
  size_t i = cursor_;
  switch (move) {
    case EditCommand::CursorLeft:
      return i > 0 ? i - 1 : 0;
    case EditCommand::CursorStart:
      return 0;
    case EditCommand::CursorEnd:
      return text_.size();
    // In "ab, cd" WordLeft takes the cursor from 6 to 4 and then to 0, and WordRight takes it from
    // 0 to 4.
    case EditCommand::WordLeft:
      while (i > 0 && !isWordCharacter(text_[i - 1])) --i;
      while (i > 0 && isWordCharacter(text_[i - 1])) --i;
      return i;
    case EditCommand::WordRight:
      while (i < text_.size() && isWordCharacter(text_[i])) ++i;
      while (i < text_.size() && !isWordCharacter(text_[i])) ++i;
      return i;
    default:
      return i;
  }
}

void LineEditor::deleteLeft() {
  if (cursor_ > 0) {
    --cursor_;
    deleteAt(cursor_);
  } else if (!text_.empty()) {
    deleteAt(0);  // at the start of the line, the character under the cursor
  }
}

void LineEditor::deleteAt(size_t index) {
  size_t length = text_.size();
  text_.erase(index, 1);
  redraw(index, length);
}

void LineEditor::eraseFrom(size_t index) {
  size_t length = text_.size();
  text_.resize(index);
  cursor_ = index;
  redraw(index, length);
}

void LineEditor::enterGroup() {
  if (group_.empty()) return;
  size_t length = text_.size();
  // Replacing lengthens the line only past its end. With 250 characters and the cursor at 245, a
  // group of 8 gives 253 in replace mode, but 258 in insert mode, which is refused.
  size_t newLength =
      insertMode_ ? length + group_.size() : std::max(length, cursor_ + group_.size());
  if (newLength > kMaxLineLength) {
    // The whole group, not the part that would fit.
    group_.clear();
    beep();
    return;
  }
  size_t first = cursor_;
  if (insertMode_) {
    text_.insert(cursor_, group_);
  } else {
    // The count stops at the end of the text: with the cursor at 8 of 10, a group of 5 replaces
    // two characters and adds three.
    text_.replace(cursor_, std::min(group_.size(), length - cursor_), group_);
  }
  cursor_ += group_.size();
  group_.clear();
  redraw(first, length);
}

std::vector<EditEffect> LineEditor::takeEffects() {
  return std::exchange(effects_, {});
}

void LineEditor::redraw(size_t first, size_t oldLength) {
  effects_.push_back(EditEffect{EditEffect::Kind::Redraw, first, oldLength});
}

void LineEditor::beep() {
  effects_.push_back(EditEffect{EditEffect::Kind::Beep, 0, 0});
}

}  // namespace kartomix
