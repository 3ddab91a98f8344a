#include "host/terminal/terminal_display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "charset/cp437.h"
#include "host/posix/posix_io.h"

namespace kartomix {
namespace {

constexpr std::string_view kTooSmall[] = {
    "The terminal is too small for kartomix.",
    "It needs 80 columns and 24 rows;",
};

constexpr uint8_t kTerminalDefault = 0xFF;  // the colour the terminal starts with

// Where the PC's colour order (blue first) differs from the terminal's (red first).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr char32_t kHorizontalLine = U'\u2500';
constexpr char32_t kVerticalLine = U'\u2502';
constexpr char32_t kFallingLine = U'\u2572';
constexpr char32_t kRisingLine = U'\u2571';
constexpr char32_t kDot = U'\u00B7';
constexpr char32_t kLowerHalf = U'\u2584';

bool environmentIs(const char* name, std::initializer_list<std::string_view> values) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  return std::find(values.begin(), values.end(), std::string_view(value)) != values.end();
}

// The standard colour nearest to an EGA colour value, for terminals with 16 colours.
int nearestPcColour(uint8_t value) {
  auto found = std::find(kDefaultPalette.begin(), kDefaultPalette.end(), value);
  if (found != kDefaultPalette.end()) return static_cast<int>(found - kDefaultPalette.begin());
  uint32_t rgb = egaRgb(value);
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < 16; ++i) {
    uint32_t other = egaRgb(kDefaultPalette[i]);
    long distance = 0;
    for (int shift : {0, 8, 16}) {
      long d =
          static_cast<long>((rgb >> shift) & 0xFF) - static_cast<long>((other >> shift) & 0xFF);
      distance += d * d;
    }
    if (bestDistance < 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

// The line character that shows the pixels of a line in one cell of the plane.
char32_t lineCharacter(const Frame& frame, int row, int column, uint8_t colour) {
  if (frame.pixels.size() != static_cast<size_t>(kWidthPx) * kHeightPx) return kHorizontalLine;
  auto lit = [&](int x, int y) {
    size_t at = static_cast<size_t>((row - 1) * kGlyphHeightPx + y) * kWidthPx +
                static_cast<size_t>((column - 1) * kGlyphWidthPx + x);
    return frame.pixels[at] == colour;
  };
  int top = kGlyphHeightPx, bottom = -1, left = kGlyphWidthPx, right = -1;
  for (int y = 0; y < kGlyphHeightPx; ++y) {
    for (int x = 0; x < kGlyphWidthPx; ++x) {
      if (!lit(x, y)) continue;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  if (bottom < 0) return kHorizontalLine;
  int height = bottom - top + 1;
  int width = right - left + 1;
  if (height <= 2 && width >= 3) return kHorizontalLine;
  if (width <= 2 && height >= 3) return kVerticalLine;
  if (width <= 2) return kDot;
  // A slanted line: it falls when its top end is the left one.
  return lit(left, top) ? kFallingLine : kRisingLine;
}

}  // namespace

TerminalDisplay::TerminalDisplay(Terminal& terminal)
    : TerminalDisplay(terminal.fd(), terminal.size(),
                      environmentIs("COLORTERM", {"truecolor", "24bit"}),
                      environmentIs("TERM", {"linux"}),
                      // GNU screen clears in the default colour unless told otherwise.
                      std::getenv("STY") == nullptr || std::getenv("TMUX") != nullptr) {
  terminal_ = &terminal;
  terminal.setModes(Terminal::ModeOwner::Display, "", "\x1b[0m\x1b[?25h");
}

TerminalDisplay::TerminalDisplay(int fd, Terminal::Size size, bool trueColour, bool linuxConsole,
                                 bool eraseFillsColour)
    : fd_(fd),
      size_(size),
      trueColour_(trueColour),
      linuxConsole_(linuxConsole),
      eraseFillsColour_(eraseFillsColour),
      startMode_(size.columns >= 80 ? 0 : 1) {}

bool TerminalDisplay::fits() const {
  return size_.columns >= kMinColumns && size_.rows >= kMinRows;
}

void TerminalDisplay::show(const Frame& frame) {
  // What each cell should show is all a later redraw needs: the frame is not kept.
  cellsOf(frame, wanted_);
  mode_ = frame.mode;
  cursor_ = frame.cursor;
  paintedAt_ = SIZE_MAX;
  insertOnGlyph_ = false;
  if (frame.mode == 9 && graphicsCursorSeen(frame.cursor)) {
    int column = std::clamp(frame.cursor.column, 1, kColumns);
    size_t at = static_cast<size_t>((frame.cursor.row - 1) * kColumns + column - 1);
    // A lower half painted over a character would hide it: there the terminal's own cursor,
    // in its underline shape, marks the lower half instead.
    insertOnGlyph_ = frame.cursor.shape == CursorShape::Insert && wanted_[at].ch != U' ';
    if (!insertOnGlyph_) {
      paintedAt_ = at;
      painted_ = shownCell(frame, coloursOf(frame), frame.cursor.row, column, true);
    }
    cursorRgb_ = egaRgb(frame.palette[frame.cursor.xorColour & 0x0F]);
  }
  if (closed_) return;
  if (!fits()) {
    drawTooSmall();
  } else {
    draw(onScreen_.empty());
  }
  send();
}

void TerminalDisplay::resize(Terminal::Size size) {
  size_ = size;
  // Also after a stop: the shell may have changed anything, the cursor and the colours too.
  forgetTerminalState();
  if (closed_) return;
  if (!fits()) {
    drawTooSmall();
  } else if (!wanted_.empty()) {
    draw(true);
  }
  send();
}

void TerminalDisplay::drawTooSmall() {
  if (tooSmallShown_) return;
  tooSmallShown_ = true;
  onScreen_.clear();
  pen_.reset();
  out_ += "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";
  terminalCursorOn_ = false;
  atRow_ = 0;
  std::string lines[] = {
      std::string(kTooSmall[0]), std::string(kTooSmall[1]),
      "this one has " + std::to_string(size_.columns) + " by " + std::to_string(size_.rows) + "."};
  int row = 1;
  for (const std::string& line : lines) {
    out_ += "\x1b[" + std::to_string(row++) + ";1H";
    out_ += line.substr(0, static_cast<size_t>(std::max(size_.columns, 1)));
  }
}

TerminalDisplay::Colours TerminalDisplay::coloursOf(const Frame& frame) const {
  Colours colours{};
  for (size_t attribute = 0; attribute < colours.size(); ++attribute) {
    uint8_t value = frame.mode == 9 ? frame.palette[attribute] : kDefaultPalette[attribute];
    if (trueColour_) {
      colours[attribute] = value;
    } else {
      colours[attribute] = static_cast<uint8_t>(frame.mode == 9 ? nearestPcColour(value)
                                                                : static_cast<int>(attribute));
    }
  }
  return colours;
}

// The graphics mode's cursor inverts its cell with a colour; with colour 0 it changes nothing.
bool TerminalDisplay::graphicsCursorSeen(const CursorState& cursor) {
  return cursor.shown && cursor.xorColour != 0 && cursor.row >= 1 && cursor.row <= kRows;
}

TerminalDisplay::Shown TerminalDisplay::shownCell(const Frame& frame, const Colours& colours,
                                                  int row, int column, bool withCursor) const {
  const Cell& cell = frame.cell(row, column);
  Shown shown;
  shown.ch = cp437ToUnicode(cell.ch);
  bool cursorHere = withCursor;
  if (frame.mode != 9) {
    shown.fg = colours[cell.attr & 0x0F];
    shown.bg = colours[(cell.attr >> 4) & 0x07];
    shown.blink = (cell.attr & 0x80) != 0;
    return hiddenAsBlank(shown);
  }
  uint8_t fg = cell.attr & 0x0F;
  uint8_t bg = 0;
  // Text covers a line drawn through its cell; a blank cell shows the line.
  if (isBlankGlyph(cell.ch) && cell.lineColour != kNoLine && cell.lineColour != 0) {
    shown.ch = lineCharacter(frame, row, column, cell.lineColour);
    fg = cell.lineColour & 0x0F;
  }
  if (cursorHere && frame.cursor.xorColour != 0) {
    uint8_t x = frame.cursor.xorColour & 0x0F;
    // Painted only on a blank cell, the insert shape is its lower half in the cursor's colour.
    if (frame.cursor.shape == CursorShape::Insert) {
      shown.ch = kLowerHalf;
      fg = x;
    } else {
      fg ^= x;
      bg ^= x;
    }
  }
  shown.fg = colours[fg & 0x0F];
  shown.bg = colours[bg & 0x0F];
  return hiddenAsBlank(shown);
}

// Text in the colour of its background cannot be seen, and must not be found either: not in
// a selection, the scroll-back, or on a terminal that raises the contrast of what it shows.
TerminalDisplay::Shown TerminalDisplay::hiddenAsBlank(Shown shown) {
  if (shown.fg != shown.bg) return shown;
  return Shown{U' ', shown.fg, shown.bg};
}

void TerminalDisplay::cellsOf(const Frame& frame, std::vector<Shown>& cells) const {
  Colours colours = coloursOf(frame);
  cells.clear();
  cells.reserve(static_cast<size_t>(kColumns) * kRows);
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      cells.push_back(shownCell(frame, colours, row, column, false));
    }
  }
}

void TerminalDisplay::draw(bool full) {
  int visibleRows = std::min(kRows, size_.rows);
  size_t visible = static_cast<size_t>(visibleRows) * kColumns;
  if (full || onScreen_.empty()) {
    clear(commonBlank(wanted_));
  } else if (eraseFillsColour_) {
    // Where most of the screen changes, as between screens, clearing it first is cheaper.
    Shown blank = commonBlank(wanted_);
    size_t changed = 0, afterClear = 0;
    for (size_t at = 0; at < visible; ++at) {
      changed += onScreen_[at] != wantedAt(at);
      afterClear += blank != wantedAt(at);
    }
    constexpr size_t kClearCost = 24;  // bytes of the clear and of moves it adds
    if (afterClear + kClearCost < changed) clear(blank);
  }
  // A change within one row, as typing makes, is drawn with the cursor shown: the terminal
  // shows the result of the whole write, and the cursor ends where the change is.
  int changedRow = 0;
  bool manyRows = false;
  for (size_t at = 0; at < visible && !manyRows; ++at) {
    if (onScreen_[at] == wantedAt(at)) continue;
    int row = static_cast<int>(at / kColumns) + 1;
    if (changedRow != 0 && row != changedRow) manyRows = true;
    changedRow = row;
  }
  bool hide = manyRows || (changedRow != 0 && !cursorVisible());
  if (hide && terminalCursorOn_ != false) {
    out_ += "\x1b[?25l";  // no cursor flickering across the screen while drawing
    terminalCursorOn_ = false;
  }
  for (int row = 1; row <= visibleRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      size_t at = static_cast<size_t>((row - 1) * kColumns + column - 1);
      const Shown& wanted = wantedAt(at);
      if (onScreen_[at] == wanted) continue;
      moveTo(row, column);
      setPen(wanted);
      appendUtf8(out_, wanted.ch);
      onScreen_[at] = wanted;
      wrote(row, column);
    }
  }
  placeCursor();
}

// The colours most of the blank cells have: clearing the screen in them saves sending those.
TerminalDisplay::Shown TerminalDisplay::commonBlank(const std::vector<Shown>& wanted) {
  struct Count {
    uint8_t fg, bg;
    int n;
  };
  std::vector<Count> counts;
  for (const Shown& cell : wanted) {
    if (cell.ch != U' ' || cell.blink || cell.underline) continue;
    auto found = std::find_if(counts.begin(), counts.end(),
                              [&](const Count& c) { return c.fg == cell.fg && c.bg == cell.bg; });
    if (found == counts.end()) {
      counts.push_back({cell.fg, cell.bg, 1});
    } else {
      ++found->n;
    }
  }
  Shown blank;
  if (counts.empty()) {
    blank.fg = wanted.front().fg;
    blank.bg = wanted.front().bg;
  } else {
    auto most = std::max_element(counts.begin(), counts.end(),
                                 [](const Count& a, const Count& b) { return a.n < b.n; });
    blank.fg = most->fg;
    blank.bg = most->bg;
  }
  return blank;
}

void TerminalDisplay::clear(const Shown& blank) {
  atRow_ = atColumn_ = 1;
  size_t cells = static_cast<size_t>(kColumns) * kRows;
  if (!eraseFillsColour_) {
    out_ += "\x1b[0m\x1b[H\x1b[2J";
    pen_.reset();
    onScreen_.assign(cells, Shown{U'\0', kTerminalDefault, kTerminalDefault});
    return;
  }
  // The erase takes the colours of the pen but none of its other attributes.
  pen_.reset();
  setPen(blank);
  out_ += "\x1b[H\x1b[2J";
  onScreen_.assign(cells, blank);
}

std::string TerminalDisplay::colourCode(uint8_t c, bool background) const {
  int normal = background ? 40 : 30;
  if (trueColour_) {
    uint32_t rgb = egaRgb(c);
    char text[32];
    (void)std::snprintf(text, sizeof text, "%d;2;%u;%u;%u", normal + 8, (rgb >> 16) & 0xFF,
                        (rgb >> 8) & 0xFF, rgb & 0xFF);
    return text;
  }
  int index = static_cast<int>(c & 0x0F);
  return std::to_string((index < 8 ? normal : normal + 60) + kAnsiOfPc[index & 7]);
}

// Only what changes, unless starting afresh is shorter.
void TerminalDisplay::setPen(const Shown& shown) {
  Shown pen = shown;
  pen.ch = 0;
  if (pen_ && *pen_ == pen) return;
  std::string afresh = "0";
  if (pen.blink) afresh += ";5";
  if (pen.underline) afresh += ";4";
  afresh += ";" + colourCode(pen.fg, false) + ";" + colourCode(pen.bg, true);
  std::string changes;
  if (pen_) {
    auto add = [&](const std::string& code) { changes += (changes.empty() ? "" : ";") + code; };
    if (pen.blink != pen_->blink) add(pen.blink ? "5" : "25");
    if (pen.underline != pen_->underline) add(pen.underline ? "4" : "24");
    if (pen.fg != pen_->fg) add(colourCode(pen.fg, false));
    if (pen.bg != pen_->bg) add(colourCode(pen.bg, true));
  }
  out_ += "\x1b[" + (pen_ && changes.size() <= afresh.size() ? changes : afresh) + "m";
  pen_ = pen;
}

namespace {

std::string csi(int n, char final) {
  return "\x1b[" + (n == 1 ? std::string() : std::to_string(n)) + final;
}

}  // namespace

// Within the row the cursor stands in: the fewest bytes that take it to `column`.
std::string TerminalDisplay::horizontalMove(int column) const {
  if (column == atColumn_) return "";
  std::string best = "\x1b[" + std::to_string(column) + "G";
  auto consider = [&](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  consider("\r" + (column > 1 ? csi(column - 1, 'C') : ""));
  if (column > atColumn_) {
    consider(csi(column - atColumn_, 'C'));
    // Cells between that already show in the pen in force cost their own bytes only.
    if (pen_ && column - atColumn_ <= 4) {
      std::string again;
      for (int c = atColumn_; c < column; ++c) {
        Shown cell = onScreen_[static_cast<size_t>((atRow_ - 1) * kColumns + c - 1)];
        if (cell.ch == U'\0') return best;
        char32_t ch = std::exchange(cell.ch, 0);
        if (cell != *pen_) return best;
        appendUtf8(again, ch);
      }
      consider(again);
    }
  } else {
    consider(std::string(static_cast<size_t>(atColumn_ - column), '\b'));
    consider(csi(atColumn_ - column, 'D'));
  }
  return best;
}

void TerminalDisplay::moveTo(int row, int column) {
  // Already there, as for the next cell of a run of text: no move, and no candidate to make.
  if (atRow_ != 0 && row == atRow_ && column == atColumn_) return;
  std::string best = "\x1b[" +
                     (row == 1 && column == 1 ? std::string()
                      : column == 1           ? std::to_string(row)
                                    : std::to_string(row) + ";" + std::to_string(column)) +
                     "H";
  if (atRow_ != 0) {
    auto consider = [&](std::string candidate) {
      if (candidate.size() < best.size()) best = std::move(candidate);
    };
    std::string vertical = row > atRow_   ? csi(row - atRow_, 'B')
                           : row < atRow_ ? csi(atRow_ - row, 'A')
                                          : "";
    if (row == atRow_) consider(horizontalMove(column));
    consider(vertical + (column == atColumn_ ? "" : "\x1b[" + std::to_string(column) + "G"));
    if (row != atRow_ && column < atColumn_ && atColumn_ - column <= 3) {
      consider(vertical + std::string(static_cast<size_t>(atColumn_ - column), '\b'));
    }
    if (row == atRow_ + 1) consider("\r\n" + (column > 1 ? csi(column - 1, 'C') : ""));
  }
  out_ += best;
  atRow_ = row;
  atColumn_ = column;
}

// A character went to (row, column): the cursor moved on.
void TerminalDisplay::wrote(int row, int column) {
  atRow_ = row;
  atColumn_ = column + 1;
  if (column == size_.columns) atRow_ = 0;  // the terminal waits to wrap: position unknown
}

bool TerminalDisplay::cursorVisible() const {
  const CursorState& cursor = cursor_;
  bool onScreen = cursor.row >= 1 && cursor.row <= size_.rows && cursor.row <= kRows;
  if (mode_ == 9)
    return onScreen && (terminalCursor_ || insertOnGlyph_) && graphicsCursorSeen(cursor);
  return onScreen && cursor.shown;
}

void TerminalDisplay::placeCursor() {
  const CursorState& cursor = cursor_;
  bool graphics = mode_ == 9;
  if (!cursorVisible()) {
    if (terminalCursorOn_ != false) out_ += "\x1b[?25l";
    terminalCursorOn_ = false;
    return;
  }
  bool insert = cursor.shape == CursorShape::Insert;
  int shape = graphics ? (insert ? 3 : 2) : (insert ? 1 : 0);
  if (shape != terminalCursorShape_) {
    out_ += cursorShapeSequence(shape);
    terminalCursorShape_ = shape;
    if (!shapeEverSet_) {
      shapeEverSet_ = true;
      restoreCursorModes();
    }
  }
  // The text mode's cursor keeps the terminal's own colour, as it always had; so does the
  // insert cursor of a terminal that may not take one.
  setCursorColour(graphics && terminalCursor_ ? cursorRgb_ : kOwnColour);
  moveTo(cursor.row, std::clamp(cursor.column, 1, kColumns));
  if (terminalCursorOn_ != true) out_ += "\x1b[?25h";
  terminalCursorOn_ = true;
}

void TerminalDisplay::setCursorColour(int64_t rgb) {
  if (rgb == terminalCursorRgb_ || (rgb == kOwnColour && !colourEverSet_)) return;
  if (rgb == kOwnColour) {
    out_ += "\x1b]112\x1b\\";
  } else {
    char text[32];
    (void)std::snprintf(text, sizeof text, "\x1b]12;#%06llx\x1b\\",  // at most 24
                        static_cast<unsigned long long>(rgb));
    out_ += text;
    if (!colourEverSet_) {
      colourEverSet_ = true;
      restoreCursorModes();
    }
  }
  terminalCursorRgb_ = rgb;
}

// What the end, a crash or a child program must undo of the cursor.
void TerminalDisplay::restoreCursorModes() {
  if (!terminal_) return;
  std::string undo = "\x1b[0m";
  if (shapeEverSet_) undo += cursorShapeSequence(-1);
  if (colourEverSet_) undo += "\x1b]112\x1b\\";
  terminal_->setModes(Terminal::ModeOwner::Display, "", undo + "\x1b[?25h");
}

void TerminalDisplay::useTerminalCursor() {
  if (terminalCursor_) return;
  terminalCursor_ = true;
  if (closed_ || !fits() || wanted_.empty() || onScreen_.empty()) return;
  draw(false);
  send();
}

// Shape 0 and 1: the text mode's blinking underline and half-cell block (the nearest a
// terminal has is a whole block); 2 and 3: the graphics mode's steady block and, for its lower
// half, an underline; -1 the terminal's own.
std::string TerminalDisplay::cursorShapeSequence(int shape) const {
  if (linuxConsole_) {
    // The Linux console has no DECSCUSR, but its own sizes: underline, lower half, block.
    constexpr const char* kSizes[] = {"\x1b[?2c", "\x1b[?4c", "\x1b[?6c", "\x1b[?4c"};
    return shape >= 0 && shape <= 3 ? kSizes[shape] : "\x1b[?0c";
  }
  constexpr const char* kShapes[] = {"\x1b[3 q", "\x1b[1 q", "\x1b[2 q", "\x1b[4 q"};
  return shape >= 0 && shape <= 3 ? kShapes[shape] : "\x1b[0 q";
}

void TerminalDisplay::send() {
  if (out_.empty()) return;
  if (terminal_) {
    terminal_->write(out_);
  } else {
    writeAll(fd_, out_);
  }
  out_.clear();
}

void TerminalDisplay::bell() {
  // Sent with the next frame, in the same write.
  out_ += '\a';
}

void TerminalDisplay::restoreStartMode() {
  out_ += "\x1b[0m\x1b[H\x1b[2J";
  pen_.reset();
  atRow_ = atColumn_ = 1;
  onScreen_.assign(static_cast<size_t>(kColumns) * kRows,
                   Shown{U' ', kTerminalDefault, kTerminalDefault});
  startModeRestored_ = true;
  send();
}

void TerminalDisplay::forgetTerminalState() {
  onScreen_.clear();
  pen_.reset();
  atRow_ = 0;
  terminalCursorOn_.reset();
  terminalCursorShape_ = -1;
  if (colourEverSet_) terminalCursorRgb_ = kUnknownColour;
  tooSmallShown_ = false;
}

void TerminalDisplay::leaveScreen() {
  int row = 1, column = 1;
  if (!startModeRestored_) {
    row = cursor_.row;
    column = std::clamp(cursor_.column, 1, kColumns);
  }
  if (!fits()) {
    row = static_cast<int>(std::size(kTooSmall)) + 2;
    column = 1;
  }
  out_ += "\x1b[0m";
  pen_.reset();
  if (row > size_.rows) {
    // The cursor's row is below the terminal's last: one more line makes room for what follows.
    out_ += "\x1b[" + std::to_string(size_.rows) + ";1H\r\n";
  } else {
    out_ += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  }
  if (terminalCursorShape_ >= 0) out_ += cursorShapeSequence(-1);
  terminalCursorShape_ = -1;
  setCursorColour(kOwnColour);
  out_ += "\x1b[?25h";
  terminalCursorOn_ = true;
  atRow_ = 0;
  send();
}

void TerminalDisplay::close() {
  if (closed_) return;
  leaveScreen();
  closed_ = true;
  if (terminal_) terminal_->setModes(Terminal::ModeOwner::Display, "", "\x1b[0m\x1b[?25h");
}

}  // namespace kartomix
