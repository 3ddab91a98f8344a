#include "runtime/console.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "charset/cp437.h"
#include "runtime/errors.h"

namespace kartomix {
namespace {

constexpr int kLabelRow = 25;
constexpr int kTabWidth = 8;

// The colour the error report and other system output is drawn in over a graphics screen.
constexpr uint8_t kSystemTextColour = 7;

void requireThat(bool condition) {
  if (!condition) fatalError(ErrorNumber::IllegalFunctionCall);
}

// Each byte of a glyph row as its eight pixels, set ones all bits: a row is painted without a
// test per pixel, which matters when a listing of thousands of rows scrolls past.
static_assert(kGlyphWidthPx == sizeof(uint64_t));
constexpr auto kPixelMasks = [] {
  std::array<std::array<uint8_t, kGlyphWidthPx>, 256> masks{};
  for (int bits = 0; bits < 256; ++bits)
    for (int x = 0; x < kGlyphWidthPx; ++x) masks[bits][x] = (bits & (0x80 >> x)) ? 0xFF : 0;
  return masks;
}();

constexpr size_t kRowPixels = size_t{kGlyphHeightPx} * kWidthPx;

}  // namespace

Console::Console(Display& display, Printer& printer) : display_(display), printer_(printer) {
  // The console takes over the screen as the system left it, in the system's mode.
  frame_.mode = display.startMode() == 9 ? 9 : 0;
  if (frame_.mode == 9) frame_.pixels = PixelPlane(size_t{kWidthPx} * kHeightPx);
  frame_.palette = kDefaultPalette;
  for (Cell& cell : cells_) cell = Cell{' ', 0x07, kNoLine};
  for (int row = 1; row <= kRows; ++row) {
    slotOfRow_[row - 1] = static_cast<uint8_t>(row - 1);
    pixelRowOfSlot_[row - 1] = static_cast<uint8_t>(row - 1);
  }
  slotChanged_.fill(true);
  slotInFrame_.fill(-1);
}

void Console::switchMode(int mode) {
  touch();
  requireThat(mode == 0 || mode == 9);
  // Switching to the mode in force changes nothing: the command loop relies on it.
  if (mode == frame_.mode) return;
  enterMode(mode);
}

void Console::enterMode(int mode) {
  frame_.mode = mode;
  changed_ = true;
  if (mode == 9) {
    frame_.pixels = PixelPlane(size_t{kWidthPx} * kHeightPx);
    frame_.palette = kDefaultPalette;
    foreground_ = 15;
  } else {
    frame_.pixels = PixelPlane();
    foreground_ = 7;
  }
  background_ = 0;
  cellAttribute_ = 0x07;
  for (int row = 1; row <= kRows; ++row) blankRow(row);
  textTop_ = 1;
  textBottom_ = 24;
  row_ = 1;
  column_ = 1;
  lastPoint_ = {320, 175};
  cursorShown_ = false;
  if (keyLabelsShown_) drawLabels();
}

// A blank cell of mode 9 is glyph 0 in colour 0, whose pixels are all 0: it is drawn as
// any glyph is, when its row is shown.
void Console::blankCell(int row, int column) {
  changed_ = true;
  slotChanged_[slotOf(row)] = true;
  if (frame_.mode == 9) {
    cellAt(row, column) = Cell{0, 0, kNoLine};
    unpainted_[slotOf(row)].set(column - 1);
  } else {
    cellAt(row, column) = Cell{' ', cellAttribute_, kNoLine};
  }
}

void Console::blankRow(int row) {
  changed_ = true;
  int slot = slotOf(row);
  slotChanged_[slot] = true;
  Cell blank = frame_.mode == 9 ? Cell{0, 0, kNoLine} : Cell{' ', cellAttribute_, kNoLine};
  std::fill_n(&cellAt(row, 1), kColumns, blank);
  if (frame_.mode == 9) unpainted_[slot].set();
}

void Console::clearScreen() {
  touch();
  changed_ = true;
  if (frame_.mode == 9) {
    std::fill(frame_.pixels.begin(), frame_.pixels.end(), 0);
    for (Cell& cell : cells_) cell = Cell{0, 0, kNoLine};
    for (auto& cells : unpainted_) cells.reset();
    lastPoint_ = {320, 175};
  } else {
    for (Cell& cell : cells_) cell = Cell{' ', cellAttribute_, kNoLine};
  }
  slotChanged_.fill(true);
  if (keyLabelsShown_) drawLabels();
  row_ = textTop_;
  column_ = 1;
}

void Console::clearTextArea() {
  for (int row = textTop_; row <= textBottom_; ++row) blankRow(row);
}

void Console::setColours(int foreground) {
  touch();
  if (frame_.mode == 9) {
    requireThat(foreground >= 0 && foreground <= 15);
  } else {
    requireThat(foreground >= 0 && foreground <= 31);
  }
  foreground_ = foreground;
  if (frame_.mode == 0) {
    cellAttribute_ = static_cast<uint8_t>((foreground_ >= 16 ? 0x80 : 0) + (background_ % 8) * 16 +
                                          foreground_ % 16);
  }
}

void Console::setColours(int foreground, int background) {
  touch();
  if (frame_.mode == 9) {
    requireThat(foreground >= 0 && foreground <= 15 && background >= 0 && background <= 63);
    // The background is palette entry 0: everything of attribute 0 changes colour at once.
    frame_.palette[0] = static_cast<uint8_t>(background);
    changed_ = true;
  } else {
    requireThat(foreground >= 0 && foreground <= 31 && background >= 0 && background <= 15);
  }
  background_ = background;
  setColours(foreground);
}

void Console::moveCursor(int row, int column) {
  touch();
  bool rowInTextArea = row >= 1 && row >= textTop_ && row <= textBottom_;
  bool rowIsFreeLabelRow = row == kLabelRow && !keyLabelsShown_;
  requireThat(rowInTextArea || rowIsFreeLabelRow);
  requireThat(column >= 1 && column <= kColumns);
  row_ = row;
  column_ = column;
}

void Console::setCursor(int row, int column) {
  row_ = std::clamp(row, 1, kRows);
  column_ = std::clamp(column, 1, kColumns + 1);
}

void Console::printText(std::string_view text, EndLine endLine) {
  touch();
  int roomLeft = kColumns - column_ + 1;
  if (static_cast<int>(text.size()) > roomLeft && column_ != 1) newRow();
  for (char c : text) writeChar(static_cast<uint8_t>(c));
  if (endLine == EndLine::yes) newRow();
}

void Console::newRow() {
  endLine();
  // The printer's copy breaks its lines where the screen does.
  echoToPrinter('\n');
}

void Console::writeText(std::string_view text) {
  touch();
  for (char c : text) writeChar(static_cast<uint8_t>(c));
}

void Console::writeChar(uint8_t ch) {
  switch (ch) {
    case 7:
      bell();
      return;
    case 9: {
      int column = column_ > kColumns ? 1 : column_;
      int blanks = kTabWidth - (column - 1) % kTabWidth;
      for (int i = 0; i < blanks; ++i) writeChar(' ');
      return;
    }
    case 10:
    case 13:
      newRow();
      return;
    case 11:
      row_ = textTop_;
      column_ = 1;
      return;
    case 12:
      clearTextArea();
      row_ = textTop_;
      column_ = 1;
      return;
    case 28:  // right, continuing on the next row, stopping at the text area's corner
      if (column_ < kColumns) {
        ++column_;
      } else if (row_ < textBottom_) {
        ++row_;
        column_ = 1;
      }
      return;
    case 29:  // left
      if (column_ > kColumns) column_ = kColumns;
      if (column_ > 1) {
        --column_;
      } else if (row_ > textTop_) {
        --row_;
        column_ = kColumns;
      }
      return;
    case 30:
      if (row_ > textTop_) --row_;
      return;
    case 31:
      if (row_ < textBottom_) ++row_;
      return;
    default:
      break;
  }
  if (column_ > kColumns) newRow();
  paintCell(row_, column_, ch,
            static_cast<uint8_t>(frame_.mode == 9 ? foreground_ : cellAttribute_));
  ++column_;
  echoToPrinter(ch);
}

void Console::paintCell(int row, int column, uint8_t ch, uint8_t colour) {
  cellAt(row, column) = Cell{ch, colour, kNoLine};
  changed_ = true;
  slotChanged_[slotOf(row)] = true;
  // The glyph paints its whole cell, so text erases any line drawn through it.
  if (frame_.mode == 9) unpainted_[slotOf(row)].set(column - 1);
}

uint8_t* Console::slotPixels(int slot) const {
  return &frame_.pixels[size_t{pixelRowOfSlot_[slot]} * kRowPixels];
}

void Console::paintPendingGlyphs(int slot) const {
  std::bitset<kColumns>& pending = unpainted_[slot];
  if (pending.none()) return;
  uint8_t* rowPixels = slotPixels(slot);
  for (int column = 0; column < kColumns; ++column) {
    if (!pending.test(column)) continue;
    const Cell& cell = cells_[slot * kColumns + column];
    const Glyph& glyph = kFont8x14[cell.ch];
    uint64_t colour = cell.attr * 0x0101010101010101ULL;
    uint8_t* cellPixels = &rowPixels[std::ptrdiff_t{column} * kGlyphWidthPx];
    // A blank, as a good part of every listed row is, has no pixel set.
    if (colour == 0 || isBlankGlyph(cell.ch)) {
      for (int y = 0; y < kGlyphHeightPx; ++y)
        std::memset(&cellPixels[std::ptrdiff_t{y} * kWidthPx], 0, kGlyphWidthPx);
      continue;
    }
    for (int y = 0; y < kGlyphHeightPx; ++y) {
      uint64_t pixels = 0;
      std::memcpy(&pixels, kPixelMasks[glyph[y]].data(), sizeof pixels);
      pixels &= colour;
      std::memcpy(&cellPixels[std::ptrdiff_t{y} * kWidthPx], &pixels, sizeof pixels);
    }
  }
  pending.reset();
}

void Console::putGlyph(int row, int column, uint8_t ch) {
  paintCell(row, column, ch, static_cast<uint8_t>(frame_.mode == 9 ? foreground_ : cellAttribute_));
}

void Console::endLine() {
  column_ = 1;
  if (row_ == kLabelRow || row_ >= textBottom_) {
    row_ = textBottom_;
    scrollTextArea();
  } else {
    ++row_;
  }
}

void Console::scrollTextArea() {
  changed_ = true;
  // Whole rows move, drawn lines included, and the top one comes back blank at the bottom.
  auto top = slotOfRow_.begin() + (textTop_ - 1);
  std::rotate(top, top + 1, slotOfRow_.begin() + textBottom_);
  for (int row = textTop_; row <= textBottom_; ++row) slotChanged_[slotOf(row)] = true;
  blankRow(textBottom_);
}

void Console::drawLine(PixelPoint from, PixelPoint to, int colour, int pattern, int shape) {
  touch();
  requireThat(frame_.mode == 9);
  requireThat(shape >= 0 && shape <= 2);
  requireThat(colour == kCurrentForeground || (colour >= 0 && colour <= 15));
  uint8_t attribute = static_cast<uint8_t>(colour == kCurrentForeground ? foreground_ : colour);
  auto bits = static_cast<uint16_t>(pattern);
  int step = 0;
  auto patterned = [&](int x, int y) {
    if (bits & (0x8000 >> (step % 16))) plot(x, y, attribute);
    ++step;
  };
  auto line = [&](PixelPoint a, PixelPoint b) {
    int dx = std::abs(b.x - a.x), sx = a.x < b.x ? 1 : -1;
    int dy = -std::abs(b.y - a.y), sy = a.y < b.y ? 1 : -1;
    int error = dx + dy;
    for (int x = a.x, y = a.y;;) {
      patterned(x, y);
      if (x == b.x && y == b.y) break;
      int twice = 2 * error;
      if (twice >= dy) {
        error += dy;
        x += sx;
      }
      if (twice <= dx) {
        error += dx;
        y += sy;
      }
    }
  };
  if (shape == 0) {
    line(from, to);
  } else if (shape == 1) {
    line({from.x, from.y}, {to.x, from.y});
    line({to.x, from.y}, {to.x, to.y});
    line({to.x, to.y}, {from.x, to.y});
    line({from.x, to.y}, {from.x, from.y});
  } else {
    for (int y = std::min(from.y, to.y); y <= std::max(from.y, to.y); ++y) {
      line({from.x, y}, {to.x, y});
    }
  }
  lastPoint_ = to;
}

void Console::plot(int x, int y, uint8_t colour) {
  if (x < 0 || x >= kWidthPx || y < 0 || y >= kHeightPx) return;  // clipped to the viewport
  int row = y / kGlyphHeightPx + 1;
  int slot = slotOf(row);
  // The line goes over the glyph already in the cell.
  paintPendingGlyphs(slot);
  slotPixels(slot)[(y % kGlyphHeightPx) * kWidthPx + x] = colour;
  changed_ = true;
  slotChanged_[slot] = true;
  cellAt(row, x / kGlyphWidthPx + 1).lineColour = colour;
}

void Console::showCursor(bool shown, CursorShape shape) {
  cursorShown_ = shown;
  cursorShape_ = shape;
}

void Console::writeTeletype(std::string_view bytes) {
  for (char c : bytes) {
    auto ch = static_cast<uint8_t>(c);
    if (ch == '\r') {
      column_ = 1;
    } else if (ch == '\n') {
      int column = column_;
      endLine();
      column_ = column;
    } else if (ch == 7) {
      bell();
    } else if (ch == 8) {
      if (column_ > 1) --column_;
    } else if (ch == 9) {
      int column = column_ > kColumns ? 1 : column_;
      writeTeletype(std::string(static_cast<size_t>(kTabWidth - (column - 1) % kTabWidth), ' '));
    } else {
      writeGlyph(ch);
    }
  }
}

void Console::writeGlyph(uint8_t ch) {
  if (column_ > kColumns) endLine();
  uint8_t colour = frame_.mode == 9 ? kSystemTextColour : cellAt(row_, column_).attr;
  paintCell(row_, column_, ch, colour);
  ++column_;
}

void Console::writeGlyphs(std::string_view glyphs) {
  bool graphics = frame_.mode == 9;
  for (size_t at = 0; at < glyphs.size();) {
    if (column_ > kColumns) endLine();
    int slot = slotOf(row_);
    size_t count = std::min(glyphs.size() - at, static_cast<size_t>(kColumns + 1 - column_));
    Cell* cells = &cells_[slot * kColumns + (column_ - 1)];
    for (size_t i = 0; i < count; ++i) {
      uint8_t colour = graphics ? kSystemTextColour : cells[i].attr;
      cells[i] = Cell{static_cast<uint8_t>(glyphs[at + i]), colour, kNoLine};
      if (graphics) unpainted_[slot].set(static_cast<size_t>(column_ - 1) + i);
    }
    changed_ = true;
    slotChanged_[slot] = true;
    column_ += static_cast<int>(count);
    at += count;
  }
}

void Console::setKeyLabels(bool shown, const LabelLine& labels) {
  keyLabelsShown_ = shown;
  labels_ = labels;
  if (shown) {
    drawLabels();
  } else {
    for (int column = 1; column <= kColumns; ++column) blankCell(kLabelRow, column);
  }
}

void Console::drawLabels() {
  for (int column = 1; column <= kColumns; ++column) {
    const LabelCell& label = labels_[column - 1];
    uint8_t colour = 0;
    if (frame_.mode == 9) {
      colour = static_cast<uint8_t>(foreground_);
    } else if (label.reverse) {
      colour =
          static_cast<uint8_t>(((cellAttribute_ & 0x07) << 4) | ((cellAttribute_ >> 4) & 0x07));
    } else {
      colour = cellAttribute_;
    }
    paintCell(kLabelRow, column, label.ch, colour);
  }
}

void Console::setPrinterEcho(bool on) {
  if (printerEcho_ && !on) printer_.flush();
  printerEcho_ = on;
}

void Console::echoDrawnText(std::string_view text, int fromColumn) {
  if (!printerEcho_) return;
  int column = fromColumn;
  for (char c : text) {
    if (column > kColumns) {
      echoToPrinter('\n');
      column = 1;
    }
    echoToPrinter(static_cast<uint8_t>(c));
    ++column;
  }
}

void Console::echoToPrinter(uint8_t byte) {
  if (!printerEcho_) return;
  if (byte == '\n' || byte == '\r') {
    // The end of a line reaches the printer as carriage return and line feed.
    if (!printer_.print('\r') || !printer_.print('\n')) fatalError(ErrorNumber::DeviceIoError);
    return;
  }
  if (!printer_.print(byte)) fatalError(ErrorNumber::DeviceIoError);
}

void Console::bell() {
  display_.bell();
  bellRung_ = true;
}

void Console::present() {
  CursorState cursor{row_, std::min(column_, kColumns), cursorShown_, cursorShape_,
                     static_cast<uint8_t>(foreground_ & 0x0F)};
  if (!changed_ && !bellRung_ && cursor == frame_.cursor) return;
  frame_.cursor = cursor;
  changed_ = false;
  bellRung_ = false;
  compose(display_.showsPixels());
  display_.show(frame_);
}

const Frame& Console::frame() const {
  compose(true);
  return frame_;
}

// Only the rows that changed or moved since the frame was last put together are copied. The
// glyphs are painted only for a display that shows them: a terminal draws the cells alone.
void Console::compose(bool painted) const {
  if (frame_.mode == 9) placeSlotPixels();
  for (int row = 1; row <= kRows; ++row) {
    int slot = slotOf(row);
    if (slotInFrame_[row - 1] == slot && !slotChanged_[slot]) continue;
    std::copy_n(&cells_[static_cast<size_t>(slot) * kColumns], kColumns, &frame_.cell(row, 1));
    slotInFrame_[row - 1] = slot;
    slotChanged_[slot] = false;
  }
  if (frame_.mode == 9 && painted) {
    for (int slot = 0; slot < kRows; ++slot) paintPendingGlyphs(slot);
  }
}

// The slots' pixel rows are the frame's own, so that the picture is kept once: after scrolls,
// each block of pixel rows is moved to the row that now shows its slot, one cycle at a time.
void Console::placeSlotPixels() const {
  // Each block is written here before it is read, and only where one moves: clearing it at
  // every show cost 8,960 bytes of stack for nothing.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): left uninitialised on purpose
  std::array<uint8_t, kRowPixels> held;
  for (int start = 0; start < kRows; ++start) {
    if (pixelRowOfSlot_[slotOfRow_[start]] == start) continue;
    std::memcpy(held.data(), &frame_.pixels[static_cast<size_t>(start) * kRowPixels], kRowPixels);
    int row = start;
    for (;;) {
      int slot = slotOfRow_[row];
      int from = pixelRowOfSlot_[slot];
      uint8_t* to = &frame_.pixels[static_cast<size_t>(row) * kRowPixels];
      pixelRowOfSlot_[slot] = static_cast<uint8_t>(row);
      if (from == start) {
        std::memcpy(to, held.data(), kRowPixels);
        break;
      }
      std::memcpy(to, &frame_.pixels[static_cast<size_t>(from) * kRowPixels], kRowPixels);
      row = from;
    }
  }
}

}  // namespace kartomix
