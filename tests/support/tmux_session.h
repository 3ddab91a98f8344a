// The real binary in a real terminal: a tmux session of its own, driven by send-keys and read
// back by capture-pane.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kartomix::testing {

class TmuxSession {
 public:
  // Starts `command` (run by /bin/sh) in `directory`, in a terminal of `columns` by `rows`.
  TmuxSession(const std::string& command, const std::string& directory, int columns = 80,
              int rows = 25);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  static bool available();

  // tmux key names ("F1", "Enter", "C-\\") or, with `literal`, text typed as it stands.
  void sendKeys(const std::vector<std::string>& keys);
  void type(std::string_view text);
  // Bytes as the terminal would send them, for keys that tmux has no name for.
  void sendBytes(std::string_view bytes);

  // The screen as text, one line a row, trailing blanks cut; with `escapes`, with the SGR
  // sequences of the colours.
  std::string capture(bool escapes = false) const;
  std::vector<std::string> rows() const;

  // Where the terminal's own cursor is (1-based) and whether it is shown.
  struct Cursor {
    int row = 0;
    int column = 0;
    bool shown = false;
  };
  Cursor cursor() const;

  // The process of the pane's shell, and the first process below it whose name is `name`
  // (0 when there is none).
  int panePid() const;
  int descendantNamed(std::string_view name) const;

  // Waits until the screen holds `text` (or the time is up); returns whether it did.
  bool waitFor(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits until the command has ended; returns its exit code, or -1 if it did not end.
  int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::string tmux(const std::string& arguments) const;

  std::string socket_;
  std::string statusFile_;
};

// The foreground colour (0 to 15, or -1 for the default) of every cell of a captured row,
// read from capture-pane's escapes.
std::vector<int> foregroundColours(const std::string& escapedRow);

std::string shellQuote(std::string_view text);

}  // namespace kartomix::testing
