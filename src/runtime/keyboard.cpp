#include "runtime/keyboard.h"

#include <algorithm>

#include "runtime/errors.h"

namespace kartomix {
namespace {

constexpr std::string_view kRedoFromStart = "Redo from start";
constexpr std::string_view kQuestionMark = "? ";
constexpr uint8_t kLabelCarriageReturn = 27;  // shown as the left-arrow glyph
constexpr int kLabelWidth = 8;
constexpr int kTextBottom = 24;
constexpr uint8_t kFirstControlPastLetters = 28;  // Ctrl+\; Ctrl+[ (27) is Esc

bool isWordCharacter(uint8_t ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

EditKey command(EditCommand c) {
  return EditKey{c, 0, 0};
}

// Control characters, whether typed with Ctrl or as Enter, Backspace, Tab and Esc.
EditKey translateControl(uint8_t ch) {
  switch (ch) {
    case 2:
      return command(EditCommand::WordLeft);  // Ctrl+B
    case 3:
      return command(EditCommand::Break);  // Ctrl+C
    case 5:
      return command(EditCommand::EraseToEnd);  // Ctrl+E
    case 6:
      return command(EditCommand::WordRight);  // Ctrl+F
    case 8:
      return command(EditCommand::DeleteLeft);  // Backspace, Ctrl+H
    case 9:
      return command(EditCommand::Tab);  // Tab, Ctrl+I
    case 10:
      return command(EditCommand::Nothing);  // Ctrl+Enter, Ctrl+J
    case 11:
      return command(EditCommand::CursorStart);  // Ctrl+K
    case 13:
      return command(EditCommand::EndOfLine);  // Enter, Ctrl+M
    case 14:
      return command(EditCommand::CursorEnd);  // Ctrl+N
    case 18:
      return command(EditCommand::ToggleInsert);  // Ctrl+R
    case 20:
      return command(EditCommand::ToggleLabels);  // Ctrl+T
    case 21:
      return command(EditCommand::EraseLine);  // Ctrl+U
    case 27:
      return command(EditCommand::EraseLine);  // Esc
    case 0:
    case 7:   // Ctrl+G
    case 12:  // Ctrl+L
      return command(EditCommand::Refused);
    default:
      return EditKey{EditCommand::Character, ch, 0};
  }
}

}  // namespace

EditKey translateKey(const KeyEvent& key) {
  bool shift = (key.mods & kModShift) != 0;
  bool ctrl = (key.mods & kModCtrl) != 0;
  bool alt = (key.mods & kModAlt) != 0;
  if (alt) return command(EditCommand::Refused);
  switch (key.key) {
    case KeyCode::Character:
      // Ctrl makes a character only with a letter. Ctrl with \ ] ^ _ gives the control bytes
      // past the letters, which would be entered as glyphs; the same bytes typed as glyphs,
      // without Ctrl, are characters.
      if (ctrl && key.ch >= kFirstControlPastLetters && key.ch < ' ') {
        return command(EditCommand::Refused);
      }
      return translateControl(key.ch);
    case KeyCode::Enter:
      return command(ctrl ? EditCommand::Nothing : EditCommand::EndOfLine);
    case KeyCode::Backspace:
      return command(EditCommand::DeleteLeft);
    case KeyCode::Tab:
      return command(shift || ctrl ? EditCommand::Refused : EditCommand::Tab);
    case KeyCode::Escape:
      return command(EditCommand::EraseLine);
    case KeyCode::Left:
      return command(ctrl ? EditCommand::WordLeft : EditCommand::CursorLeft);
    case KeyCode::Right:
      return command(ctrl ? EditCommand::WordRight : EditCommand::CursorRight);
    case KeyCode::Home:
      return command(ctrl ? EditCommand::Refused : EditCommand::CursorStart);
    case KeyCode::End:
      return command(ctrl ? EditCommand::EraseToEnd : EditCommand::CursorEnd);
    case KeyCode::Insert:
      return command(ctrl ? EditCommand::Refused : EditCommand::ToggleInsert);
    case KeyCode::Delete:
      return command(ctrl ? EditCommand::Refused : EditCommand::DeleteUnder);
    default:
      break;
  }
  if (key.key >= KeyCode::F1 && key.key <= KeyCode::F12) {
    if (shift || ctrl) return command(EditCommand::Refused);
    int n = static_cast<int>(key.key) - static_cast<int>(KeyCode::F1) + 1;
    return EditKey{EditCommand::FunctionKey, 0, n};
  }
  return command(EditCommand::Refused);
}

std::optional<std::vector<std::string>> parseInputValues(std::string_view line,
                                                         const InputSpec& input) {
  std::vector<std::string> values;
  size_t pos = 0;
  auto skipSpace = [&] {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\n')) {
      ++pos;
    }
  };
  for (uint16_t variable = 0; variable < input.variableCount; ++variable) {
    skipSpace();
    if (pos < line.size() && line[pos] == '"') {
      size_t close = line.find('"', pos + 1);
      if (close == std::string_view::npos) close = line.size();
      values.emplace_back(line.substr(pos + 1, close - pos - 1));
      pos = std::min(close + 1, line.size());
      skipSpace();
    } else {
      size_t end = std::min(line.find(',', pos), line.size());
      size_t last = end;
      while (last > pos && line[last - 1] == ' ') --last;
      values.emplace_back(line.substr(pos, last - pos));
      pos = end;
    }
    bool lastVariable = variable + 1 == input.variableCount;
    if (lastVariable) {
      if (pos != line.size()) return std::nullopt;
    } else {
      if (pos >= line.size() || line[pos] != ',') return std::nullopt;
      ++pos;
    }
  }
  return values;
}

Keyboard::Keyboard(Console& console, KeyboardMonitor& monitor, StandardStreams& streams,
                   ProgramEnd& end)
    : console_(console), monitor_(monitor), streams_(streams), end_(end) {}

void Keyboard::assignSoftKey(int keyNumber, std::string_view text) {
  if (keyNumber >= 15 && keyNumber <= 25) {
    // A trap key: shift state and scan code.
    if (text.size() != 2) fatalError(ErrorNumber::IllegalFunctionCall);
    trapKeys_[keyNumber - 15] = std::string(text);
    return;
  }
  int index;
  if (keyNumber >= 1 && keyNumber <= 10) {
    index = keyNumber - 1;
  } else if (keyNumber == 30 || keyNumber == 31) {
    index = keyNumber - 20;
  } else {
    fatalError(ErrorNumber::IllegalFunctionCall);
  }
  softKeys_[index] = std::string(text.substr(0, kSoftKeyLength));
  if (console_.keyLabelsShown()) console_.setKeyLabels(true, labelLine());
}

LabelLine Keyboard::labelLine() const {
  LabelLine labels;
  for (LabelCell& cell : labels) cell = LabelCell{' ', false};
  for (int key = 1; key <= kColumns / kLabelWidth; ++key) {
    int column = (key - 1) * kLabelWidth;
    std::string number = std::to_string(key);
    for (char digit : number) labels[column++] = LabelCell{static_cast<uint8_t>(digit), false};
    const std::string& text = softKeys_[key - 1];
    int width = kLabelWidth - 1 - static_cast<int>(number.size());
    for (int i = 0; i < width; ++i) {
      uint8_t ch = i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[i]) : ' ';
      if (ch == '\r') ch = kLabelCarriageReturn;
      labels[column++] = LabelCell{ch, !text.empty()};
    }
  }
  return labels;
}

void Keyboard::inputLine(std::string_view prompt, const InputSpec& input, std::string& variable) {
  std::string* variables[] = {&variable};
  inputLine(prompt, input, variables);
}

void Keyboard::inputLine(std::string_view prompt, const InputSpec& input,
                         std::span<std::string* const> variables) {
  for (;;) {
    // A prompt that does not fit is not moved to the next row; it wraps at the edge.
    console_.writeText(prompt);
    if (!input.noQuestionMark) console_.writeText(kQuestionMark);
    std::string line = editLine();
    console_.showCursor(false);
    // The editor only drew the line; the printer gets it as accepted, not its edits.
    console_.echoDrawnText(line, startColumn_);
    if (!input.noNewLine) console_.newRow();
    if (auto values = parseInputValues(line, input)) {
      for (size_t i = 0; i < variables.size() && i < values->size(); ++i) {
        *variables[i] = std::move((*values)[i]);
      }
      return;
    }
    console_.newRow();
    console_.writeText(kRedoFromStart);
    console_.newRow();
  }
}

std::string Keyboard::editLine() {
  text_.clear();
  group_.clear();
  cursorIndex_ = 0;
  insertMode_ = false;
  startRow_ = console_.row();
  startColumn_ = console_.column();
  placeCursor();
  for (;;) {
    if (!keyWaiting()) {
      enterGroup();
      placeCursor();
    }
    EditKey key = readKey();
    if (key.command == EditCommand::Character) {
      group_ += static_cast<char>(key.ch);
      if (group_.size() == kGroupSize) {
        enterGroup();
        placeCursor();
      }
      continue;
    }
    // A function key without a text does nothing, not even beep.
    if (key.command == EditCommand::FunctionKey) continue;
    enterGroup();
    size_t length = text_.size();
    switch (key.command) {
      case EditCommand::EndOfLine:
        // The whole line counts, wherever the cursor stands in it.
        placeCursor();
        return text_;
      case EditCommand::Nothing:
        insertMode_ = false;
        break;
      case EditCommand::DeleteLeft:
        if (cursorIndex_ > 0) {
          text_.erase(cursorIndex_ - 1, 1);
          --cursorIndex_;
          redrawFrom(cursorIndex_, length);
        } else if (!text_.empty()) {
          text_.erase(0, 1);
          redrawFrom(0, length);
        }
        break;
      case EditCommand::DeleteUnder:
        if (cursorIndex_ < length) {
          text_.erase(cursorIndex_, 1);
          redrawFrom(cursorIndex_, length);
        }
        break;
      case EditCommand::CursorLeft:
        if (cursorIndex_ > 0) --cursorIndex_;
        insertMode_ = false;
        break;
      case EditCommand::CursorRight:
        insertMode_ = false;
        if (cursorIndex_ < length) {
          ++cursorIndex_;
        } else {
          group_ += ' ';  // at the end of the text it types a blank
        }
        break;
      case EditCommand::CursorStart:
        cursorIndex_ = 0;
        insertMode_ = false;
        break;
      case EditCommand::CursorEnd:
        cursorIndex_ = length;
        insertMode_ = false;
        break;
      case EditCommand::WordLeft: {
        size_t i = cursorIndex_;
        while (i > 0 && !isWordCharacter(text_[i - 1])) --i;
        while (i > 0 && isWordCharacter(text_[i - 1])) --i;
        cursorIndex_ = i;
        insertMode_ = false;
        break;
      }
      case EditCommand::WordRight: {
        size_t i = cursorIndex_;
        while (i < length && isWordCharacter(text_[i])) ++i;
        while (i < length && !isWordCharacter(text_[i])) ++i;
        cursorIndex_ = i;
        insertMode_ = false;
        break;
      }
      case EditCommand::EraseLine:
        text_.clear();
        cursorIndex_ = 0;
        redrawFrom(0, length);
        insertMode_ = false;
        break;
      case EditCommand::EraseToEnd:
        text_.resize(cursorIndex_);
        redrawFrom(cursorIndex_, length);
        insertMode_ = false;
        break;
      case EditCommand::ToggleInsert:
        insertMode_ = !insertMode_;
        break;
      case EditCommand::Tab:
        group_.assign(8 - cursorIndex_ % 8, ' ');
        enterGroup();
        break;
      case EditCommand::ToggleLabels:
        console_.setKeyLabels(!console_.keyLabelsShown(), labelLine());
        break;
      case EditCommand::Break:
        cursorIndex_ = text_.size();
        placeCursor();
        console_.showCursor(false);
        throw RunTimeError{ErrorNumber::Break};
      case EditCommand::Refused:
        beep();
        break;
      case EditCommand::Character:
      case EditCommand::FunctionKey:
        break;
    }
    placeCursor();
  }
}

bool Keyboard::keyWaiting() {
  if (pendingSoftKeyPosition_ < pendingSoftKey_.size()) return true;
  if (!streams_.inputIsConsole()) return true;  // redirected input: the line is already there
  monitor_.pump(std::chrono::milliseconds(0));
  return !monitor_.queueEmpty();
}

std::optional<EditKey> Keyboard::nextPendingSoftKey() {
  if (pendingSoftKeyPosition_ >= pendingSoftKey_.size()) return std::nullopt;
  auto ch = static_cast<uint8_t>(pendingSoftKey_[pendingSoftKeyPosition_++]);
  if (pendingSoftKeyPosition_ == pendingSoftKey_.size()) {
    pendingSoftKey_.clear();
    pendingSoftKeyPosition_ = 0;
  }
  return translateKey(charKey(ch));
}

std::optional<unsigned char> Keyboard::readRedirected() {
  for (;;) {
    end_.checkFlags();
    std::optional<unsigned char> byte = streams_.readInput();
    // A signal while the input waits is seen to by the check, which ends the program.
    if (byte || !streams_.inputInterrupted()) return byte;
  }
}

EditKey Keyboard::readKey() {
  if (auto key = nextPendingSoftKey()) return *key;
  if (!streams_.inputIsConsole()) {
    auto byte = readRedirected();
    if (byte && *byte == '\n' && skipLineFeed_) byte = readRedirected();
    skipLineFeed_ = false;
    if (!byte) fatalError(ErrorNumber::InputPastEndOfFile);
    if (*byte == '\r' || *byte == '\n') {
      skipLineFeed_ = *byte == '\r';
      return command(EditCommand::EndOfLine);
    }
    // Bytes from a file are text, not keys: a tab or an escape in it is kept as it is.
    return EditKey{EditCommand::Character, *byte, 0};
  }
  for (;;) {
    end_.checkFlags();
    if (!monitor_.queueEmpty()) {
      EditKey key = translateKey(monitor_.takeKey());
      if (key.command != EditCommand::FunctionKey) return key;
      const std::string& text = softKeys_[key.functionKey - 1];
      if (text.empty()) return key;
      pendingSoftKey_ = text;
      pendingSoftKeyPosition_ = 0;
      return *nextPendingSoftKey();
    }
    if (!monitor_.hasKeyboard()) fatalError(ErrorNumber::InputPastEndOfFile);
    monitor_.pump(std::chrono::milliseconds(-1));
  }
}

void Keyboard::beep() {
  // The beep is the bell character written to the system's console output.
  if (streams_.outputIsConsole()) {
    console_.bell();
  } else {
    streams_.writeOutput("\a");
  }
}

void Keyboard::enterGroup() {
  if (group_.empty()) return;
  size_t length = text_.size();
  size_t newLength =
      insertMode_ ? length + group_.size() : std::max(length, cursorIndex_ + group_.size());
  if (newLength > kMaxLineLength) {
    group_.clear();
    beep();
    return;
  }
  size_t first = cursorIndex_;
  if (insertMode_) {
    text_.insert(cursorIndex_, group_);
  } else {
    text_.replace(cursorIndex_, std::min(group_.size(), length - cursorIndex_), group_);
  }
  cursorIndex_ += group_.size();
  group_.clear();
  redrawFrom(first, length);
}

int Keyboard::linearPosition(size_t index) const {
  return (startRow_ - 1) * kColumns + (startColumn_ - 1) + static_cast<int>(index);
}

void Keyboard::scrollIntoView(size_t index) {
  while (linearPosition(index) / kColumns + 1 > kTextBottom) {
    console_.setCursor(kTextBottom, 1);
    console_.endLine();
    --startRow_;
  }
}

void Keyboard::redrawFrom(size_t first, size_t oldLength) {
  size_t end = std::max(text_.size(), oldLength);
  for (size_t i = first; i < end; ++i) {
    scrollIntoView(i);
    int position = linearPosition(i);
    int row = position / kColumns + 1;
    if (row < 1) continue;
    uint8_t ch = i < text_.size() ? static_cast<uint8_t>(text_[i]) : ' ';
    console_.putGlyph(row, position % kColumns + 1, ch);
  }
}

void Keyboard::placeCursor() {
  int position = linearPosition(cursorIndex_);
  int row;
  int column;
  if (cursorIndex_ > 0 && cursorIndex_ == text_.size() && position % kColumns == 0) {
    // Behind a text that fills its row the cursor stands past the end of that row.
    row = (position - 1) / kColumns + 1;
    column = kColumns + 1;
  } else {
    scrollIntoView(cursorIndex_);
    position = linearPosition(cursorIndex_);
    row = position / kColumns + 1;
    column = position % kColumns + 1;
  }
  console_.setCursor(row, column);
  console_.showCursor(true, insertMode_ ? CursorShape::Insert : CursorShape::Replace);
}

}  // namespace kartomix
