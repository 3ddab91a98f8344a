// The console drawn with escape sequences on the terminal: one terminal cell per console
// cell, only changed cells sent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/api/display.h"
#include "host/terminal/terminal.h"

namespace kartomix {

class TerminalDisplay final : public Display {
 public:
  explicit TerminalDisplay(Terminal& terminal);

  // Over any descriptor of the given size (a pipe or a pty), for tests. `eraseFillsColour`:
  // clearing the screen paints it in the background colour in force, as nearly every
  // terminal does.
  TerminalDisplay(int fd, Terminal::Size size, bool trueColour, bool linuxConsole = false,
                  bool eraseFillsColour = true);

  void show(const Frame& frame) override;
  bool showsPixels() const override { return false; }
  void bell() override;
  int startMode() const override { return startMode_; }
  void restoreStartMode() override;
  void close() override;

  // The terminal now has `size`, or was given back after a stop: everything is drawn again.
  void resize(Terminal::Size size);

  // Whether the terminal is large enough to show the picture.
  bool fits() const;

  // Whether the terminal may be asked for its cursor's colour: the Linux console would show
  // the question as text.
  bool cursorColourMayBeAsked() const { return !linuxConsole_; }
  // The terminal answered for its cursor's colour, so it also takes one: the graphics mode's
  // cursor is then the terminal's own, in its shape and colour, instead of a painted cell.
  void useTerminalCursor();

  // The least size that shows the console: 80 columns and 24 rows (row 25 only if present).
  static constexpr int kMinColumns = 80;
  static constexpr int kMinRows = 24;

 private:
  // What one terminal cell shows, in 8 bytes: the screen is kept twice, and compared often.
  struct Shown {
    char32_t ch = U' ';
    uint8_t fg = 0;  // a PC colour 0 to 15, or with trueColour an EGA colour value 0 to 63
    uint8_t bg = 0;
    bool blink = false;
    bool underline = false;
    bool operator==(const Shown&) const = default;
  };
  // The colour of each of a frame's 16 attributes, as Shown keeps it.
  using Colours = std::array<uint8_t, 16>;

  void draw(bool full);
  // Nothing is known of what the terminal shows or which modes it is in.
  void forgetTerminalState();
  static Shown commonBlank(const std::vector<Shown>& wanted);
  void clear(const Shown& blank);
  void drawTooSmall();
  void cellsOf(const Frame& frame, std::vector<Shown>& cells) const;
  Shown shownCell(const Frame& frame, const Colours& colours, int row, int column,
                  bool withCursor) const;
  // What the terminal should show in cell `at`: the cell, or the cursor painted on it.
  const Shown& wantedAt(size_t at) const {
    return at == paintedAt_ && !terminalCursor_ ? painted_ : wanted_[at];
  }
  static bool graphicsCursorSeen(const CursorState& cursor);
  static Shown hiddenAsBlank(Shown shown);
  Colours coloursOf(const Frame& frame) const;
  std::string colourCode(uint8_t colour, bool background) const;
  void setPen(const Shown& shown);
  void moveTo(int row, int column);
  std::string horizontalMove(int column) const;
  void wrote(int row, int column);
  bool cursorVisible() const;  // the terminal's own cursor, once the frame is drawn
  void placeCursor();
  void leaveScreen();
  std::string cursorShapeSequence(int shape) const;
  void setCursorColour(int64_t rgb);
  void restoreCursorModes();
  void send();

  Terminal* terminal_ = nullptr;
  int fd_ = -1;
  Terminal::Size size_;
  bool trueColour_ = false;
  bool linuxConsole_ = false;  // TERM=linux: its own cursor sizes
  bool eraseFillsColour_ = true;
  int startMode_ = 0;
  bool closed_ = false;
  bool tooSmallShown_ = false;
  bool startModeRestored_ = false;  // the screen was cleared for the end

  std::vector<Shown> wanted_;  // what the last frame shown asks of each cell; empty: none
  int mode_ = 0;               // and its mode and cursor
  CursorState cursor_;
  // The graphics mode's cursor where the terminal takes no colour for its own: the cell it
  // stands on, painted as the cursor inverts it (the replace shape, or the insert shape on a
  // blank cell); or, for the insert shape on a character, the terminal's own cursor.
  size_t paintedAt_ = SIZE_MAX;
  Shown painted_;
  bool insertOnGlyph_ = false;
  int64_t cursorRgb_ = 0;        // the graphics mode's cursor colour, 0xRRGGBB
  bool terminalCursor_ = false;  // useTerminalCursor() was called
  std::vector<Shown> onScreen_;  // what the terminal shows now; empty: unknown
  std::optional<Shown> pen_;     // the SGR state in force; nullopt: unknown
  int atRow_ = 0;                // where the terminal's cursor stands; 0: unknown
  int atColumn_ = 0;
  std::string out_;               // bytes waiting to be sent
  int terminalCursorShape_ = -1;  // see cursorShapeSequence(); -1: the terminal's own
  // The cursor colour set in the terminal, 0xRRGGBB; kOwnColour: the terminal's own.
  int64_t terminalCursorRgb_ = kOwnColour;
  bool shapeEverSet_ = false;  // what the end has to undo
  bool colourEverSet_ = false;
  std::optional<bool> terminalCursorOn_;  // DECTCEM in force
  static constexpr int64_t kOwnColour = -1;
  static constexpr int64_t kUnknownColour = -2;
};

}  // namespace kartomix
