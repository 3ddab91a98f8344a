/*
 * Runs scripted keys through a LineEditor and checks the text, cursor, insert mode, waiting group,
 * beeps, returned step and redraw effects. A table row is a list of Keys, which Session::feed
 * breaks into single presses and pauses. After each of them replay takes the editor's effects,
 * draws them on a row of cells and compares that row with the text, so even a test that looks only
 * at the cursor also checks the drawing.
 */
#include "runtime/line_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kartomix {
namespace {

using Step = LineEditor::Step;

// The moment no key waits: the caller enters the pending group.
struct Pause {};
// Pause is a type of its own so that overload resolution picks the matching Keys constructor when
// a row names kPause.
constexpr Pause kPause;

// Typed characters, a command or a pause, so that a table lists them side by side.
struct Keys {
  // NOLINTBEGIN(google-explicit-constructor): a row's keys are written as texts and commands
  Keys(const char* typed) : Keys(std::string(typed)) {}
  // Makes one press of each byte. The const char* constructor forwards here because a literal in a
  // row would otherwise need two user-defined conversions, and C++ applies only one implicitly.
  Keys(const std::string& typed) {
    for (char c : typed) {
      presses.emplace_back(EditKey{EditCommand::Character, static_cast<uint8_t>(c), 0});
    }
  }
  Keys(EditCommand command) : presses{EditKey{command, 0, 0}} {}
  // An empty optional stands for the pause; feed answers it with enterGroup instead of press.
  Keys(Pause) : presses{std::nullopt} {}
  // NOLINTEND(google-explicit-constructor)
  std::vector<std::optional<EditKey>> presses;
};

// Feeds keys to an editor and keeps a row of cells drawn only from the editor's effects, as
// the line input draws the screen.
struct Session {
  // Replays after each press, not once at the end, so a wrong redraw is caught at the key that
  // caused it and effects holds only what the last press or pause produced. A pause leaves last as
  // the previous key set it.
  void feed(const std::vector<Keys>& keys) {
    for (const Keys& k : keys) {
      for (const std::optional<EditKey>& press : k.presses) {
        if (press) {
          last = editor.press(*press);
        } else {
          editor.enterGroup();
        }
        replay();
      }
    }
  }
  void replay() {
    effects = editor.takeEffects();
    const std::string& text = editor.text();
    // The effects of one press are all drawn from the final text. With "abc" entered and "de"
    // waiting, DeleteLeft gives two redraws while the text is already "abcd": the first writes 'd'
    // at 3, the second blanks position 4.
    for (const EditEffect& effect : effects) {
      if (effect.kind == EditEffect::Kind::Beep) {
        ++beeps;
        continue;
      }
      // Reaching to the old length wipes what a shorter text leaves behind. Deleting 'e' from
      // "abcdef" gives first 4 and old length 6, so 'f' goes to cell 4 and a blank to cell 5.
      size_t end = std::max(text.size(), effect.oldLength);
      if (cells.size() < end) cells.resize(end, ' ');
      for (size_t i = effect.first; i < end; ++i) cells[i] = i < text.size() ? text[i] : ' ';
    }
    // Whatever was drawn, the row shows the text and blanks behind it.
    std::string shown = cells;
    // For a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // string is erased. Both sides are trimmed, since the cells keep their greatest length when
    // the text shrinks.
    shown.erase(shown.find_last_not_of(' ') + 1);
    std::string expected = text;
    expected.erase(expected.find_last_not_of(' ') + 1);
    ASSERT_EQ(shown, expected) << "the cells drawn differ from the text";
  }

  LineEditor editor;
  std::string cells;
  std::vector<EditEffect> effects;  // of the last key
  Step last = Step::Waiting;
  int beeps = 0;
};

// The defaults are expectations too: a row that stops after the cursor still demands replace mode,
// no beep and an empty group.
struct EditCase {
  std::string name;
  std::vector<Keys> keys;
  std::string text;
  size_t cursor;
  bool insert = false;
  int beeps = 0;
  std::string pending = "";
};

TEST(LineEditor, KeySequences) {
  using enum EditCommand;
  // Characters enter the text in groups of 16. 240 is 15 full groups and needs no pause, while 250
  // and 255 leave 10 and 15 characters waiting until kPause. From 240 a further group of 16 would
  // make 256, one more than the line may hold.
  const std::string a240(240, 'a');
  const std::string a250(250, 'a');
  const std::string a255(255, 'a');
  // Tab stops lie 8 apart: from index 2 a tab adds 6 blanks, from 8 it adds 8, and from 250 it
  // would reach 256 and is refused.
  const EditCase cases[] = {
      {"typed characters wait as a group", {"abc"}, "", 0, false, 0, "abc"},
      {"the group is entered when no key waits", {"abc", kPause}, "abc", 3},
      {"16 characters are entered at once", {"abcdefghijklmnop"}, "abcdefghijklmnop", 16},
      {"the 17th waits again", {"abcdefghijklmnopq"}, "abcdefghijklmnop", 16, false, 0, "q"},
      {"another key enters the group first", {"abc", CursorLeft}, "abc", 2},
      {"replacing", {"abcd", kPause, CursorStart, "XY", kPause}, "XYcd", 2},
      {"replacing runs past the end", {"ab", kPause, CursorLeft, "XYZ", kPause}, "aXYZ", 4},
      {"inserting", {"abc", CursorStart, ToggleInsert, "XY", kPause}, "XYabc", 2, true},
      {"insert twice is replace",
       {"abc", CursorStart, ToggleInsert, ToggleInsert, "X", kPause},
       "Xbc",
       1},
      {"delete left", {"abc", DeleteLeft}, "ab", 2},
      {"delete left in the middle", {"abc", CursorLeft, DeleteLeft}, "ac", 1},
      {"delete left at index 0 deletes under the cursor",
       {"abc", CursorStart, DeleteLeft},
       "bc",
       0},
      {"delete left on nothing", {DeleteLeft}, "", 0},
      {"delete under", {"abc", CursorLeft, CursorLeft, DeleteUnder}, "ac", 1},
      {"delete under at the end", {"abc", DeleteUnder}, "abc", 3},
      {"left at index 0", {CursorLeft}, "", 0},
      {"right inside the text", {"ab", CursorStart, CursorRight}, "ab", 1},
      {"right at the end types a blank", {"ab", CursorRight}, "ab", 2, false, 0, " "},
      {"that blank is entered", {"ab", CursorRight, kPause}, "ab ", 3},
      {"cursor to start and end", {"abc", CursorStart, CursorEnd}, "abc", 3},
      {"word left", {"ab cd ef", WordLeft}, "ab cd ef", 6},
      {"word left twice", {"ab cd ef", WordLeft, WordLeft}, "ab cd ef", 3},
      {"word left over separators", {"ab.-cd", CursorLeft, CursorLeft, WordLeft}, "ab.-cd", 0},
      {"word left inside a word", {"abc", CursorLeft, WordLeft}, "abc", 0},
      {"digits are word characters", {"x 12", WordLeft}, "x 12", 2},
      {"word right", {"ab cd ef", CursorStart, WordRight}, "ab cd ef", 3},
      {"word right from inside a word",
       {"abc.def", CursorStart, CursorRight, WordRight},
       "abc.def",
       4},
      {"word right from a separator",
       {"ab  cd", CursorStart, CursorRight, CursorRight, WordRight},
       "ab  cd",
       4},
      {"word right to the end", {"ab", CursorStart, WordRight}, "ab", 2},
      {"erase line", {"abc", CursorLeft, EraseLine}, "", 0},
      {"erase to end", {"abcdef", CursorLeft, CursorLeft, CursorLeft, EraseToEnd}, "abc", 3},
      {"tab", {"ab", Tab}, "ab      ", 8},
      {"tab at a tab stop", {"abcdefgh", Tab}, "abcdefgh        ", 16},
      {"tab inserts in insert mode",
       {"xyz", CursorStart, CursorRight, ToggleInsert, Tab},
       "x       yz",
       8,
       true},
      {"a refused key beeps", {"ab", Refused}, "ab", 2, false, 1},
      {"nothing ends insert mode without a beep", {"abc", ToggleInsert, Nothing}, "abc", 3},
      {"a function key without a text does nothing", {"ab", FunctionKey}, "", 0, false, 0, "ab"},
      {"the line may hold 255", {a255, kPause}, a255, 255},
      {"the 256th character is refused", {a255, kPause, "b", kPause}, a255, 255, false, 1},
      {"a group that would pass 255 is refused whole",
       {a240, "bcdefghijklmnopq", "r", kPause},
       a240 + "r",
       241,
       false,
       1},
      {"inserting into a full line is refused",
       {a255, kPause, CursorStart, ToggleInsert, "x", kPause},
       a255,
       0,
       true,
       1},
      {"replacing in a full line is not",
       {a255, kPause, CursorStart, "x", kPause},
       "x" + std::string(254, 'a'),
       1},
      {"a tab that would pass 255", {a250, kPause, Tab}, a250, 250, false, 1},
      {"a refusal and a refused key beep twice", {a255, kPause, "b", Refused}, a255, 255, false, 2},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    session.feed(c.keys);
    EXPECT_EQ(session.editor.text(), c.text);
    EXPECT_EQ(session.editor.cursor(), c.cursor);
    EXPECT_EQ(session.editor.insertMode(), c.insert);
    // Beeps add up over the whole row. One press can cause two: Refused first enters the waiting
    // "b", which a full line refuses, and then beeps for itself.
    EXPECT_EQ(session.beeps, c.beeps);
    EXPECT_EQ(session.editor.pendingGroup(), c.pending);
  }
}

TEST(LineEditor, WhichCommandsEndInsertMode) {
  using enum EditCommand;
  struct Case {
    EditCommand command;
    bool insertAfter;
  };
  const Case cases[] = {
      {Nothing, false},     {CursorLeft, false}, {CursorRight, false}, {CursorStart, false},
      {CursorEnd, false},   {WordLeft, false},   {WordRight, false},   {EraseLine, false},
      {EraseToEnd, false},  {DeleteLeft, true},  {DeleteUnder, true},  {Tab, true},
      {ToggleLabels, true}, {Refused, true},     {FunctionKey, true},  {ToggleInsert, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.command));
    Session session;
    // CursorLeft enters the group and puts the cursor on 'c', so DeleteUnder has a character to
    // delete. The rows that expect true also show that the mode was on before the command.
    session.feed({"abc", CursorLeft, ToggleInsert, c.command});
    EXPECT_EQ(session.editor.insertMode(), c.insertAfter);
  }
}

TEST(LineEditor, WhatEachKeyLeavesToTheCaller) {
  using enum EditCommand;
  struct Case {
    std::string name;
    std::vector<Keys> keys;
    Step step;
    std::string text;
    size_t cursor;
  };
  // Waiting means the text was left alone, as when a character only joins the group. Changed does
  // not promise a different text: a refused key returns it as well. In the Break row the waiting
  // "x" first replaces 'a', leaving the cursor at 1, and Break then moves it to 3.
  const Case cases[] = {
      {"a character", {"a"}, Step::Waiting, "", 0},
      {"the 16th character", {"abcdefghijklmnop"}, Step::Changed, "abcdefghijklmnop", 16},
      {"a function key without a text", {"ab", FunctionKey}, Step::Waiting, "", 0},
      {"a command", {"ab", CursorLeft}, Step::Changed, "ab", 1},
      {"a refused key", {Refused}, Step::Changed, "", 0},
      {"enter takes the group", {"abc", EndOfLine}, Step::LineEnded, "abc", 3},
      {"enter leaves the cursor", {"abc", CursorStart, EndOfLine}, Step::LineEnded, "abc", 0},
      {"the label line", {"ab", ToggleLabels}, Step::ToggleLabels, "ab", 2},
      {"break goes to the end of the text",
       {"abc", CursorStart, "x", Break},
       Step::Break,
       "xbc",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    session.feed(c.keys);
    EXPECT_EQ(session.last, c.step);
    EXPECT_EQ(session.editor.text(), c.text);
    EXPECT_EQ(session.editor.cursor(), c.cursor);
  }
}

// Only the changed part of the row is drawn again: from the first position that changed to
// the end of the text, or of the text before where it was longer.
TEST(LineEditor, RedrawsFromTheFirstChangedPosition) {
  using enum EditCommand;
  using Kind = EditEffect::Kind;
  struct Case {
    std::string name;
    std::vector<Keys> keys;
    std::vector<EditEffect> effects;  // of the last key
  };
  // An expected redraw lists the first changed position and the length before the change. In the
  // first row "XY" is written at index 1 of six characters, hence 1 and 6.
  const Case cases[] = {
      {"a group",
       {"abcdef", kPause, CursorStart, CursorRight, "XY", kPause},
       {{Kind::Redraw, 1, 6}}},
      {"delete left", {"abcdef", kPause, CursorLeft, DeleteLeft}, {{Kind::Redraw, 4, 6}}},
      {"delete under", {"abcdef", kPause, CursorStart, DeleteUnder}, {{Kind::Redraw, 0, 6}}},
      {"erase to end",
       {"abcdef", kPause, CursorLeft, CursorLeft, EraseToEnd},
       {{Kind::Redraw, 4, 6}}},
      {"the group, then the command",
       {"abc", kPause, "de", DeleteLeft},
       {{Kind::Redraw, 3, 3}, {Kind::Redraw, 4, 5}}},
      {"a cursor key draws nothing", {"abc", kPause, CursorLeft}, {}},
      {"a refused group beeps and draws nothing",
       {std::string(255, 'a'), kPause, "b", kPause},
       {{Kind::Beep, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    session.feed(c.keys);
    // The lists are compared whole, so an extra, missing or reordered effect fails too.
    EXPECT_EQ(session.effects, c.effects);
  }
}

}  // namespace
}  // namespace kartomix
