/*
 * Shows frames of character cells on a terminal by sending escape sequences for the cells that
 * differ from what is already there. A frame is turned into wanted cells, these are compared with
 * onScreen_, and the differences collect in out_ until send() writes them. onScreen_, pen_ and the
 * terminalCursor members mirror the terminal's state, so code that disturbs the terminal must
 * reset them too; an empty onScreen_ means that the contents are unknown and forces a full redraw.
 * suspend() and resume() bracket a child program's use of the screen, and close() ends the drawing
 * of frames.
 */
#include "host/terminal_display.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "charset/cp437.h"

namespace kartomix {
namespace {

constexpr std::string_view kTooSmall[] = {
    "The terminal is too small for kartomix.",
    "It needs 80 columns and 24 rows;",
};

// A marker for the mirror of the screen: colour() gives either an index from 0 to 15 or a flagged
// RGB value, so a cell holding this marker differs from a wanted one and is drawn.
constexpr uint32_t kTerminalDefault = 0xFFFFFFFF;  // the colour the terminal starts with
// Sits just above the 24 bits of RGB, so that a true colour cannot be mistaken for a palette
// index, not even black.
constexpr uint32_t kTrueColourFlag = 0x1000000;

// Where the PC's colour order (blue first) differs from the terminal's (red first).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr char32_t kHorizontalLine = U'\u2500';
constexpr char32_t kVerticalLine = U'\u2502';
constexpr char32_t kFallingLine = U'\u2572';
constexpr char32_t kRisingLine = U'\u2571';
constexpr char32_t kDot = U'\u00B7';
constexpr char32_t kLowerHalf = U'\u2584';

// The whole value must match: TERM=linux counts, a longer name that starts with it does not. An
// unset variable matches nothing.
bool environmentIs(const char* name, std::initializer_list<std::string_view> values) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  return std::find(values.begin(), values.end(), std::string_view(value)) != values.end();
}

bool isBlank(uint8_t ch) {
  return ch == 0 || ch == ' ';
}

// The standard colour nearest to an EGA colour value, for terminals with 16 colours.
int nearestPcColour(uint8_t value) {
  // An exact match needs no distances. Otherwise the smallest sum of squared differences in red,
  // green and blue wins, and on a tie the lower index stays because the comparison is strict.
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
  // Without a full pixel plane the shape cannot be looked up, so a horizontal line stands in, as
  // it does further down when no pixel in the cell has the colour.
  if (frame.pixels.size() != static_cast<size_t>(kWidthPx) * kHeightPx) return kHorizontalLine;
  auto lit = [&](int x, int y) {
    size_t at = static_cast<size_t>((row - 1) * kGlyphHeightPx + y) * kWidthPx +
                static_cast<size_t>((column - 1) * kGlyphWidthPx + x);
    return frame.pixels[at] == colour;
  };
  // The box around the lit pixels starts inside out, so the first lit pixel sets all four sides
  // and a bottom still at -1 means that none was found.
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
  // A box 8 wide and 2 high is a horizontal line, 1 wide and 14 high a vertical one, 2 by 2 a dot.
  // What passes all three tests is at least 3 both ways and so counts as slanted.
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
                      environmentIs("TERM", {"linux"})) {
  terminal_ = &terminal;
  // Registers what undoes the display's changes: plain colours and a visible cursor. placeCursor()
  // extends it once the cursor's shape has been changed.
  terminal.setModes(Terminal::ModeOwner::Display, "", "\x1b[0m\x1b[?25h");
  terminal.onResize([this] { resize(terminal_->size()); });
}

TerminalDisplay::TerminalDisplay(int fd, Terminal::Size size, bool trueColour, bool linuxConsole)
    : fd_(fd),
      size_(size),
      trueColour_(trueColour),
      linuxConsole_(linuxConsole),
      startMode_(size.columns >= 80 ? 0 : 1) {}

TerminalDisplay::~TerminalDisplay() {
  // The callback holds `this`, so it must be gone before the object is.
  if (terminal_) terminal_->onResize(nullptr);
}

bool TerminalDisplay::fits() const {
  return size_.columns >= kMinColumns && size_.rows >= kMinRows;
}

void TerminalDisplay::show(const Frame& frame) {
  // Kept even while nothing may be drawn, so that resume() and resize() have the latest picture to
  // draw.
  last_ = frame;
  if (closed_ || suspended_) return;
  if (!fits()) {
    drawTooSmall();
  } else {
    draw(frame, onScreen_.empty());
  }
  send();
}

void TerminalDisplay::resize(Terminal::Size size) {
  size_ = size;
  // The mirror is dropped before the early return: a size that changes during a suspension is
  // still noted. Clearing the flag lets the message appear again with the new numbers.
  onScreen_.clear();
  tooSmallShown_ = false;
  if (closed_ || suspended_) return;
  if (!fits()) {
    drawTooSmall();
  } else if (last_) {
    draw(*last_, true);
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
  std::string lines[] = {
      std::string(kTooSmall[0]), std::string(kTooSmall[1]),
      "this one has " + std::to_string(size_.columns) + " by " + std::to_string(size_.rows) + "."};
  int row = 1;
  for (const std::string& line : lines) {
    out_ += "\x1b[" + std::to_string(row++) + ";1H";
    // Cut to the width so that a line does not wrap into the next one. The texts are ASCII, so
    // bytes and columns are the same here.
    out_ += line.substr(0, static_cast<size_t>(std::max(size_.columns, 1)));
  }
}

uint32_t TerminalDisplay::colour(const Frame& frame, uint8_t attribute) const {
  // Mode 9 looks the colour up in the frame's own palette, the other modes in the default one.
  // With 16 colours, the other modes can pass the attribute through as the index, while mode 9 has
  // to search for the nearest.
  uint8_t value =
      frame.mode == 9 ? frame.palette[attribute & 0x0F] : kDefaultPalette[attribute & 0x0F];
  if (trueColour_) return kTrueColourFlag | egaRgb(value);
  return static_cast<uint32_t>(frame.mode == 9 ? nearestPcColour(value) : attribute & 0x0F);
}

TerminalDisplay::Shown TerminalDisplay::shownCell(const Frame& frame, int row, int column) const {
  const Cell& cell = frame.cell(row, column);
  Shown shown;
  shown.ch = cp437ToUnicode(cell.ch);
  bool cursorHere = frame.cursor.shown && frame.cursor.row == row &&
                    std::clamp(frame.cursor.column, 1, kColumns) == column;
  // In these modes the attribute byte holds everything: 0x9E is colour 14 on colour 1, blinking.
  // The cursor is left to the terminal itself.
  if (frame.mode != 9) {
    shown.fg = colour(frame, cell.attr & 0x0F);
    shown.bg = colour(frame, (cell.attr >> 4) & 0x07);
    shown.blink = (cell.attr & 0x80) != 0;
    return shown;
  }
  uint8_t fg = cell.attr & 0x0F;
  uint8_t bg = 0;
  // Text covers a line drawn through its cell; a blank cell shows the line.
  if (isBlank(cell.ch) && cell.lineColour != kNoLine && cell.lineColour != 0) {
    shown.ch = lineCharacter(frame, row, column, cell.lineColour);
    fg = cell.lineColour & 0x0F;
  }
  // In mode 9 the cursor is painted into the cell. On a space the insert cursor becomes a half
  // block in its own colour; elsewhere both colours are XORed, so colour 7 on 0 with a cursor of
  // 15 turns into 8 on 15.
  if (cursorHere && frame.cursor.xorColour != 0) {
    uint8_t x = frame.cursor.xorColour & 0x0F;
    if (frame.cursor.shape == CursorShape::Insert && shown.ch == U' ') {
      shown.ch = kLowerHalf;
      fg = x;
    } else {
      shown.underline = frame.cursor.shape == CursorShape::Insert;
      fg ^= x;
      bg ^= x;
    }
  }
  shown.fg = colour(frame, fg);
  shown.bg = colour(frame, bg);
  return shown;
}

std::vector<TerminalDisplay::Shown> TerminalDisplay::cellsOf(const Frame& frame) const {
  std::vector<Shown> cells(static_cast<size_t>(kColumns) * kRows);
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      cells[static_cast<size_t>((row - 1) * kColumns + column - 1)] = shownCell(frame, row, column);
    }
  }
  return cells;
}

void TerminalDisplay::draw(const Frame& frame, bool full) {
  std::vector<Shown> wanted = cellsOf(frame);
  if (full || onScreen_.empty()) {
    out_ += "\x1b[0m\x1b[H\x1b[2J";
    pen_.reset();
    // No wanted cell equals this filler, so spaces are sent as well and get their own background
    // colour.
    onScreen_.assign(wanted.size(), Shown{U'\0', kTerminalDefault, kTerminalDefault});
  }
  int visibleRows = std::min(kRows, size_.rows);
  int atRow = -1, atColumn = -1;  // where the terminal's cursor stands, if known
  bool hidden = false;
  for (int row = 1; row <= visibleRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      size_t at = static_cast<size_t>((row - 1) * kColumns + column - 1);
      // Unchanged cells cost nothing. If columns 5, 6 and 9 of a row changed, one move goes out
      // before 5 and another before 9, since writing 5 already leaves the cursor at 6.
      if (onScreen_[at] == wanted[at]) continue;
      if (!hidden && terminalCursorOn_ != false) {
        out_ += "\x1b[?25l";  // no cursor flickering across the screen while drawing
        terminalCursorOn_ = false;
      }
      hidden = true;
      if (atRow != row || atColumn != column) {
        out_ += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
      }
      setPen(wanted[at]);
      appendUtf8(out_, wanted[at].ch);
      onScreen_[at] = wanted[at];
      atRow = row;
      atColumn = column + 1;
      if (column == size_.columns) atRow = -1;  // the terminal waits to wrap: position unknown
    }
  }
  placeCursor(frame);
}

void TerminalDisplay::setPen(const Shown& shown) {
  Shown pen = shown;
  // The character is no part of the pen; clearing it lets neighbouring cells of the same look
  // share one sequence.
  pen.ch = 0;
  if (pen_ && *pen_ == pen) return;
  pen_ = pen;
  // Starting with a reset means that attributes of the previous pen need not be switched off one
  // by one, but blink, underline and both colours must then be given again.
  std::string sgr = "\x1b[0";
  if (shown.blink) sgr += ";5";
  if (shown.underline) sgr += ";4";
  auto add = [&](uint32_t c, int normal, int bright) {
    if (c & kTrueColourFlag) {
      char text[32];
      std::snprintf(text, sizeof text, ";%d;2;%u;%u;%u", normal + 8, (c >> 16) & 0xFF,
                    (c >> 8) & 0xFF, c & 0xFF);
      sgr += text;
    } else {
      int index = static_cast<int>(c & 0x0F);
      // Colour 1 in the foreground gives 30 + 4 = 34, colour 12 gives 90 + 1 = 91. For true
      // colour, `normal + 8` makes 38 or 48, the codes that introduce an RGB value.
      int code = (index < 8 ? normal : bright) + kAnsiOfPc[index & 7];
      sgr += ";" + std::to_string(code);
    }
  };
  add(shown.fg, 30, 90);
  add(shown.bg, 40, 100);
  out_ += sgr + "m";
}

void TerminalDisplay::placeCursor(const Frame& frame) {
  const CursorState& cursor = frame.cursor;
  // The terminal's cursor stays off in mode 9, where shownCell() paints one, and when its row
  // cannot be seen.
  bool visible = frame.mode != 9 && cursor.shown && cursor.row >= 1 && cursor.row <= size_.rows &&
                 cursor.row <= kRows;
  if (!visible) {
    // terminalCursorOn_ may be unset, meaning unknown; comparing with false rather than testing
    // the value sends the sequence in that case too.
    if (terminalCursorOn_ != false) out_ += "\x1b[?25l";
    terminalCursorOn_ = false;
    return;
  }
  int shape = cursor.shape == CursorShape::Insert ? 1 : 0;
  if (shape != terminalCursorShape_) {
    out_ += cursorShapeSequence(shape);
    // A negative shape means that the terminal still has its own. Before the first change goes
    // out, the undo sequence is widened to bring that shape back.
    if (terminalCursorShape_ < 0 && terminal_) {
      terminal_->setModes(Terminal::ModeOwner::Display, "",
                          "\x1b[0m" + cursorShapeSequence(-1) + "\x1b[?25h");
    }
    terminalCursorShape_ = shape;
  }
  // Sent even if no cell changed, because the frame's cursor can move by itself and drawing leaves
  // the terminal's cursor behind the last cell written.
  out_ += "\x1b[" + std::to_string(cursor.row) + ";" +
          std::to_string(std::clamp(cursor.column, 1, kColumns)) + "H";
  if (terminalCursorOn_ != true) out_ += "\x1b[?25h";
  terminalCursorOn_ = true;
}

// Shape 0 replace, 1 insert, -1 the terminal's own.
std::string TerminalDisplay::cursorShapeSequence(int shape) const {
  if (linuxConsole_) {
    // The Linux console has no DECSCUSR, but its own sizes: underline, lower half, default.
    return shape == 0 ? "\x1b[?2c" : shape == 1 ? "\x1b[?4c" : "\x1b[?0c";
  }
  // Blinking underline, blinking block (the nearest to a half-cell block), default.
  return shape == 0 ? "\x1b[3 q" : shape == 1 ? "\x1b[1 q" : "\x1b[0 q";
}

void TerminalDisplay::send() {
  if (out_.empty()) return;
  if (terminal_) {
    terminal_->write(out_);
  } else {
    std::string_view rest = out_;
    while (!rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n > 0) {
        rest.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        // A non-blocking descriptor whose buffer is full: wait without limit until it takes more,
        // so that no escape sequence is cut in half. Other errors drop the rest of the output.
        pollfd out{fd_, POLLOUT, 0};
        poll(&out, 1, -1);
      } else {
        break;
      }
    }
  }
  out_.clear();
}

void TerminalDisplay::bell() {
  out_ += '\a';
  send();
}

void TerminalDisplay::restoreStartMode() {
  out_ += "\x1b[0m\x1b[H\x1b[2J";
  pen_.reset();
  // The mirror now holds spaces in the terminal's own colours. It is not empty, so the next frame
  // is drawn over the cleared screen without clearing it again.
  onScreen_.assign(static_cast<size_t>(kColumns) * kRows,
                   Shown{U' ', kTerminalDefault, kTerminalDefault});
  startModeRestored_ = true;
  send();
}

void TerminalDisplay::suspend(const Frame& frame) {
  // The order counts: show() draws nothing once suspended_ is set, and the screen is left before
  // the terminal goes back to cooked mode for the child.
  show(frame);
  leaveScreen(frame);
  suspended_ = true;
  if (terminal_) terminal_->enterCookedMode();
}

void TerminalDisplay::resume() {
  if (!suspended_) return;
  suspended_ = false;
  if (terminal_) terminal_->enterRawMode();
  // The child wrote over the screen and set modes of its own: everything is drawn again.
  onScreen_.clear();
  pen_.reset();
  // Unset rather than false, because the child may have left the cursor either way; the next
  // placeCursor() then sends its state in any case.
  terminalCursorOn_.reset();
  terminalCursorShape_ = -1;
  if (last_ && fits()) draw(*last_, true);
  send();
}

void TerminalDisplay::leaveScreen(const Frame& frame) {
  int row = 1, column = 1;
  // After restoreStartMode() the screen is empty, so what follows starts at the top left instead
  // of at the frame's cursor.
  if (!startModeRestored_) {
    row = frame.cursor.row;
    column = std::clamp(frame.cursor.column, 1, kColumns);
  }
  if (!fits()) {
    // The message takes the texts of kTooSmall and one line with the size, so with two texts the
    // cursor goes to row 4, just below it.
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
  out_ += "\x1b[?25h";
  terminalCursorOn_ = true;
  send();
}

void TerminalDisplay::close() {
  if (closed_) return;
  // suspend() has already left the screen, and leaving it again would move the cursor away from
  // where the child's output ended. With no frame shown yet, a default one supplies the cursor's
  // position.
  if (!suspended_) leaveScreen(last_ ? *last_ : Frame{});
  closed_ = true;
  // leaveScreen() has put the cursor's shape back, so the undo sequence returns to the short form
  // without it.
  if (terminal_) terminal_->setModes(Terminal::ModeOwner::Display, "", "\x1b[0m\x1b[?25h");
}

}  // namespace kartomix
