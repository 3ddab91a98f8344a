// A terminal emulator as the screen of a test: bytes in, cells out. Only the terminal tests
// include it (they alone link libvterm), so it stays in this header.
#pragma once

#include <unistd.h>
#include <vterm.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "charset/cp437.h"
#include "host/api/frame.h"

namespace kartomix::testing {

class VtermScreen {
 public:
  struct CellLook {
    std::string text;  // UTF-8, a blank for an empty cell
    int fg = -1;       // PC colour 0 to 15; -1: the terminal's default
    int bg = -1;
    bool blink = false;
    bool underline = false;
    bool operator==(const CellLook&) const = default;
  };

  VtermScreen(int rows, int columns) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &VtermScreen::onTermProp;
    callbacks_.bell = &VtermScreen::onBell;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    fallbacks_.osc = &VtermScreen::onOsc;
    vterm_screen_set_unrecognised_fallbacks(screen_, &fallbacks_, this);
    vterm_screen_reset(screen_, 1);
    vterm_output_set_callback(vt_, &VtermScreen::onOutput, this);
  }
  ~VtermScreen() { vterm_free(vt_); }
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  // Feeds all that can be read now from `fd`, a descriptor that does not block, and returns it.
  std::string feedFrom(int fd) {
    std::string bytes;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
      bytes.append(buffer, static_cast<size_t>(n));
    feed(bytes);
    return bytes;
  }

  // The terminal's window changed its size.
  void resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vt_, rows, columns);
  }

  // libvterm neither answers for its cursor's colour nor keeps one. With this set, the screen
  // answers the query as xterm does and keeps the colour it is given, so that a test can see
  // the cursor as a terminal with a coloured cursor would show it.
  void takeCursorColours(bool on) { takesCursorColours_ = on; }

  // What the terminal answered to queries since the last call.
  std::string takeReplies() { return std::exchange(replies_, {}); }

  CellLook cell(int row, int column) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
    CellLook look;
    if (c.chars[0] == 0) {
      look.text = " ";
    } else {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
        appendUtf8(look.text, c.chars[i]);
      }
    }
    look.fg = pcColour(c.fg);
    look.bg = pcColour(c.bg);
    look.blink = c.attrs.blink != 0;
    look.underline = c.attrs.underline != 0;
    return look;
  }

  // The row's text with trailing blanks removed.
  std::string rowText(int row) const {
    std::string text;
    size_t used = 0;
    for (int column = 1; column <= columns_; ++column) {
      text += cell(row, column).text;
      if (cell(row, column).text != " ") used = text.size();
    }
    text.resize(used);
    return text;
  }

  // All rows up to the last that holds anything, each followed by a line feed.
  std::string screenText(int lastRow = 0) const {
    std::string text;
    for (int row = 1; row <= (lastRow ? lastRow : rows_); ++row) text += rowText(row) + "\n";
    return text;
  }

  int cursorRow() const { return cursor().row + 1; }
  int cursorColumn() const { return cursor().col + 1; }
  bool cursorVisible() const { return cursorVisible_; }
  int cursorShape() const { return cursorShape_; }
  bool cursorBlinks() const { return cursorBlink_; }
  // The cursor's colour as 0xRRGGBB; -1 while it is the terminal's own.
  int64_t cursorColour() const { return cursorColour_; }
  int bells() const { return bells_; }  // bell characters received so far
  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  VTermPos cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

  // The PC colour a cell colour stands for: the index through the terminal's colour order,
  // or the exact EGA colour of a 24-bit one.
  static int pcColour(const VTermColor& colour) {
    static constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if ((colour.type & VTERM_COLOR_DEFAULT_MASK) != 0) return -1;
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
      int index = colour.indexed.idx;
      if (index >= 16) return -2;
      return kPcOfAnsi[index & 7] + (index >= 8 ? 8 : 0);
    }
    uint32_t rgb = (static_cast<uint32_t>(colour.rgb.red) << 16) |
                   (static_cast<uint32_t>(colour.rgb.green) << 8) | colour.rgb.blue;
    for (int i = 0; i < 16; ++i) {
      if (egaRgb(kDefaultPalette[i]) == rgb) return i;
    }
    return -2;
  }

  static void onOutput(const char* bytes, size_t length, void* user) {
    static_cast<VtermScreen*>(user)->replies_.append(bytes, length);
  }

  static int onBell(void* user) {
    ++static_cast<VtermScreen*>(user)->bells_;
    return 1;
  }

  static int onTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<VtermScreen*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursorShape_ = value->number;
    if (prop == VTERM_PROP_CURSORBLINK) self->cursorBlink_ = value->boolean != 0;
    return 1;
  }

  // OSC 12 ; ? asks for the cursor's colour, OSC 12 ; #rrggbb sets it, OSC 112 resets it.
  static int onOsc(const char* command, size_t length, void* user) {
    auto* self = static_cast<VtermScreen*>(user);
    std::string_view text(command, length);
    if (!self->takesCursorColours_) return 0;
    if (text == "112") {
      self->cursorColour_ = -1;
      return 1;
    }
    if (text.substr(0, 3) != "12;") return 0;
    std::string_view colour = text.substr(3);
    if (colour == "?") {
      self->replies_ += "\x1b]12;rgb:ffff/ffff/ffff\x1b\\";
    } else if (colour.size() == 7 && colour[0] == '#') {
      self->cursorColour_ = std::stoll(std::string(colour.substr(1)), nullptr, 16);
    } else {
      self->cursorColour_ = -2;  // a form of colour a test does not expect
    }
    return 1;
  }

  int rows_;
  int columns_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  VTermParserCallbacks fallbacks_{};
  bool takesCursorColours_ = false;
  bool cursorBlink_ = true;
  int64_t cursorColour_ = -1;
  std::string replies_;
  bool cursorVisible_ = true;
  int bells_ = 0;
  int cursorShape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
};

}  // namespace kartomix::testing
