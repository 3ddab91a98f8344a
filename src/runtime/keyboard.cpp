/*
 * Reads lines from the console keyboard or from redirected input and turns them into string
 * values. inputLine writes the prompt, lets editLine gather one line, and repeats both until
 * parseInputValues accepts it. editLine feeds a LineEditor with the keys of readKey, draws the
 * effects the editor reports and puts the cursor back. readKey takes the rest of a function key's
 * text first, then redirected bytes or queued keys. That rest and the line-feed flag last from one
 * line to the next, while the start row and column belong to the line being edited.
 */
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

}  // namespace

Keyboard::Keyboard(Console& console, KeyboardMonitor& monitor, StandardStreams& streams,
                   ProgramEnd& end)
    : console_(console), monitor_(monitor), streams_(streams), end_(end) {}

void Keyboard::assignSoftKey(int keyNumber, std::string_view text) {
  if (keyNumber >= 15 && keyNumber <= 25) {
    // A trap key: shift state and scan code. Nothing in the program traps a key, so the
    // definition is only checked.
    if (text.size() != 2) fatalError(ErrorNumber::IllegalFunctionCall);
    return;
  }
  int index = 0;
  if (keyNumber >= 1 && keyNumber <= 10) {
    index = keyNumber - 1;
  } else if (keyNumber == 30 || keyNumber == 31) {
    index = keyNumber - 20;
  } else {
    fatalError(ErrorNumber::IllegalFunctionCall);
  }
  // Text past 15 characters is cut off. Keys 30 and 31 land at indexes 10 and 11.
  softKeys_[index] = std::string(text.substr(0, kSoftKeyLength));
  if (console_.keyLabelsShown()) console_.setKeyLabels(true, labelLine());
}

// Each key gets eight cells: its number, the start of its text, and a last cell left blank. A
// one-digit key therefore shows six characters (8 - 1 - 1) and a two-digit key five.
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
  LineEditor editor;
  startRow_ = console_.row();
  startColumn_ = console_.column();
  placeCursor(editor);
  for (;;) {
    // Characters are entered and drawn here once no more are waiting, so that a paste is drawn in
    // groups and not key by key. With redirected input a key always counts as waiting, and a group
    // is entered when it is full or when a command arrives.
    if (!keyWaiting()) {
      editor.enterGroup();
      show(editor);
    }
    LineEditor::Step step = editor.press(readKey());
    if (step == LineEditor::Step::Waiting) continue;
    paint(editor);
    switch (step) {
      case LineEditor::Step::LineEnded:
        // The whole line counts, wherever the cursor stands in it.
        placeCursor(editor);
        return editor.text();
      case LineEditor::Step::ToggleLabels:
        console_.setKeyLabels(!console_.keyLabelsShown(), labelLine());
        break;
      case LineEditor::Step::Break:
        placeCursor(editor);
        console_.showCursor(false);
        fatalError(ErrorNumber::Break);
      case LineEditor::Step::Waiting:
      case LineEditor::Step::Changed:
        break;
    }
    placeCursor(editor);
  }
}

bool Keyboard::keyWaiting() {
  if (pendingSoftKeyPosition_ < pendingSoftKey_.size()) return true;
  if (!streams_.inputIsConsole()) return true;  // redirected input: the line is already there
  monitor_.pump(std::chrono::milliseconds(0));
  return !monitor_.queueEmpty();
}

// Hands out the function key's text one character per call, each translated as a typed character,
// and resets text and position with the last one.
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
    // The line feed of a CR LF pair is dropped when the next line begins, not when the CR is read,
    // so ending a line does not wait for a byte after it. From "a", CR, LF, "b" the first line is
    // "a" and the next starts with "b".
    if (byte && *byte == '\n' && skipLineFeed_) byte = readRedirected();
    skipLineFeed_ = false;
    // The end of the input is an error even in the middle of a line; the characters read before it
    // are not returned.
    if (!byte) fatalError(ErrorNumber::InputPastEndOfFile);
    if (*byte == '\r' || *byte == '\n') {
      skipLineFeed_ = *byte == '\r';
      return editCommand(EditCommand::EndOfLine);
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
    // This returns after any event, not just a key for the queue, so the loop checks the flags
    // again before it looks.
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

void Keyboard::show(LineEditor& editor) {
  paint(editor);
  placeCursor(editor);
}

void Keyboard::paint(LineEditor& editor) {
  for (const EditEffect& effect : editor.takeEffects()) {
    if (effect.kind == EditEffect::Kind::Beep) {
      beep();
    } else {
      redrawFrom(editor.text(), effect.first, effect.oldLength);
    }
  }
}

// Counts cells from 0 at the top left, row after row. In a line that starts at row 3, column 5,
// index 2 is at 2 * kColumns + 4 + 2.
int Keyboard::linearPosition(size_t index) const {
  return (startRow_ - 1) * kColumns + (startColumn_ - 1) + static_cast<int>(index);
}

void Keyboard::scrollIntoView(size_t index) {
  // Each turn ends the bottom row and lowers startRow_ by one, which keeps the indexes of the line
  // on the cells that show their characters.
  while (linearPosition(index) / kColumns + 1 > kTextBottom) {
    console_.setCursor(kTextBottom, 1);
    console_.endLine();
    --startRow_;
  }
}

void Keyboard::redrawFrom(const std::string& text, size_t first, size_t oldLength) {
  // Goes on to the longer of the two lengths: when 10 characters shrink to 7, positions 7 to 9 are
  // overwritten with blanks.
  size_t end = std::max(text.size(), oldLength);
  for (size_t i = first; i < end; ++i) {
    scrollIntoView(i);
    int position = linearPosition(i);
    int row = position / kColumns + 1;
    if (row < 1) continue;
    uint8_t ch = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
    console_.putGlyph(row, position % kColumns + 1, ch);
  }
}

void Keyboard::placeCursor(const LineEditor& editor) {
  size_t index = editor.cursor();
  int position = linearPosition(index);
  int row = 0;
  int column = 0;
  // Without this case a line that just fills the bottom row would scroll the screen before a
  // further character is typed.
  if (index > 0 && index == editor.text().size() && position % kColumns == 0) {
    // Behind a text that fills its row the cursor stands past the end of that row.
    row = (position - 1) / kColumns + 1;
    column = kColumns + 1;
  } else {
    scrollIntoView(index);
    // Scrolling may have changed startRow_, so the position is worked out afresh.
    position = linearPosition(index);
    row = position / kColumns + 1;
    column = position % kColumns + 1;
  }
  console_.setCursor(row, column);
  console_.showCursor(true, editor.insertMode() ? CursorShape::Insert : CursorShape::Replace);
}

}  // namespace kartomix
