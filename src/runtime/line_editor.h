// The line being edited in a line input, without a screen: its text, cursor and insert mode,
// and the characters that arrived together, entered as one group. The caller shows the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/edit_key_table.h"

namespace kartomix {

constexpr size_t kMaxLineLength = 255;
constexpr size_t kGroupSize = 16;

// What the screen is to be told of an edit, in the order the edits were made.
struct EditEffect {
  enum class Kind : uint8_t { Redraw = 0, Beep = 1 };
  Kind kind = Kind::Redraw;
  size_t first = 0;      // Redraw: the first position that changed
  size_t oldLength = 0;  // Redraw: the length before, so that cells no longer used are blanked
  bool operator==(const EditEffect&) const = default;
};

class LineEditor {
 public:
  // What a key leaves to the caller once the editor has done its part.
  enum class Step : uint8_t {
    Waiting = 0,       // nothing to show: a character joined the group, or the key does nothing
    Changed = 1,       // show the effects and the cursor
    LineEnded = 2,     // the line is finished, the group entered
    ToggleLabels = 3,  // the function-key label line is to be shown or hidden
    Break = 4,         // the cursor is at the end of the text; the program is to end
  };

  // A function key comes here only when it has no text: it does nothing.
  Step press(const EditKey& key);

  // Enters the characters that have arrived; the caller does it when no key is waiting.
  void enterGroup();

  const std::string& text() const { return text_; }
  size_t cursor() const { return cursor_; }
  bool insertMode() const { return insertMode_; }
  std::string_view pendingGroup() const { return group_; }

  // The effects since the last call, oldest first.
  std::vector<EditEffect> takeEffects();

 private:
  void act(EditCommand command);
  size_t cursorAfter(EditCommand move) const;
  void deleteLeft();
  void deleteAt(size_t index);
  void eraseFrom(size_t index);
  void redraw(size_t first, size_t oldLength);
  void beep();

  std::string text_;
  size_t cursor_ = 0;
  bool insertMode_ = false;
  std::string group_;
  std::vector<EditEffect> effects_;
};

}  // namespace kartomix
