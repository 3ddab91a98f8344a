// Standard input and output, which may be the console or redirected.
#pragma once

#include <optional>
#include <string_view>

namespace kartomix {

class StandardStreams {
 public:
  virtual ~StandardStreams() = default;

  // True when the stream is the console's own keyboard or screen.
  virtual bool inputIsConsole() const = 0;
  virtual bool outputIsConsole() const = 0;
  // True when the console is a screen of its own (a window, a page) rather than the terminal
  // that standard output may be: a report is shown there whatever standard output is.
  virtual bool consoleHasOwnScreen() const { return false; }

  // One byte of standard input; nullopt at its end, or when a signal came first.
  virtual std::optional<unsigned char> readInput() = 0;
  // Whether the last readInput gave nothing because a signal came, not because the input
  // ended: the caller sees to the signal, and may read again.
  virtual bool inputInterrupted() const { return false; }

  // Bytes to standard output, written at once.
  virtual void writeOutput(std::string_view bytes) = 0;
};

}  // namespace kartomix
