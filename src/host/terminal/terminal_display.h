// The console drawn with escape sequences on the terminal: one terminal cell per console
// cell, only changed cells sent.
#pragma once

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
  void bell() override;
  int startMode() const override { return startMode_; }
  void restoreStartMode() override;
  void close() override;

  // The terminal now has `size`, or was given back after a stop: everything is drawn again.
  void resize(Terminal::Size size);

  // Whether the terminal is large enough to show the picture.
  bool fits() const;

  // The least size that shows the console: 80 columns and 24 rows (row 25 only if present).
  static constexpr int kMinColumns = 80;
  static constexpr int kMinRows = 24;

 private:
  // What one terminal cell shows.
  struct Shown {
    char32_t ch = U' ';
    uint32_t fg = 0;  // colour index 0 to 15, or 0xRRGGBB with trueColour
    uint32_t bg = 0;
    bool blink = false;
    bool underline = false;
    bool operator==(const Shown&) const = default;
  };

  void draw(bool full);
  // Nothing is known of what the terminal shows or which modes it is in.
  void forgetTerminalState();
  static Shown commonBlank(const std::vector<Shown>& wanted);
  void clear(const Shown& blank);
  void drawTooSmall();
  void cellsOf(const Frame& frame, std::vector<Shown>& cells) const;
  Shown shownCell(const Frame& frame, int row, int column) const;
  static Shown hiddenAsBlank(Shown shown);
  uint32_t colour(const Frame& frame, uint8_t attribute) const;
  std::string colourCode(uint32_t colour, bool background) const;
  void setPen(const Shown& shown);
  void moveTo(int row, int column);
  std::string horizontalMove(int column) const;
  void wrote(int row, int column);
  void placeCursor();
  void leaveScreen();
  std::string cursorShapeSequence(int shape) const;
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
  std::vector<Shown> onScreen_;  // what the terminal shows now; empty: unknown
  std::optional<Shown> pen_;     // the SGR state in force; nullopt: unknown
  int atRow_ = 0;                // where the terminal's cursor stands; 0: unknown
  int atColumn_ = 0;
  std::string out_;                       // bytes waiting to be sent
  int terminalCursorShape_ = -1;          // 0 replace, 1 insert; -1: the terminal's own
  std::optional<bool> terminalCursorOn_;  // DECTCEM in force
};

}  // namespace kartomix
