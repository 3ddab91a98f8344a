// Standard input and output of the process (file descriptors 0 and 1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/api/standard_streams.h"

namespace kartomix {

class PosixStandardStreams final : public StandardStreams {
 public:
  // What the console is. A terminal: the streams that are that terminal. A window: also a
  // stream that is no file or pipe (/dev/null, as a desktop starts programs), which is not
  // redirected but simply unused; and a screen of its own, which shows the reports whatever
  // standard output is. None: no stream is, so that the reports are written where they can
  // be read, even to a terminal.
  enum class Console : uint8_t { Terminal = 0, Window = 1, None = 2 };
  // `signalFd`: readable when a signal has come; a read of standard input then stops waiting.
  explicit PosixStandardStreams(Console console = Console::Terminal, int signalFd = -1);

  bool inputIsConsole() const override { return inputIsConsole_; }
  bool outputIsConsole() const override { return outputIsConsole_; }
  bool consoleHasOwnScreen() const override { return ownScreen_; }
  std::optional<unsigned char> readInput() override;
  bool inputInterrupted() const override { return interrupted_; }
  void writeOutput(std::string_view bytes) override;

 private:
  // Waits until standard input or the signal pipe is readable; true for the signal alone.
  bool signalCameFirst();

  bool inputIsConsole_;
  bool outputIsConsole_;
  bool ownScreen_;
  std::array<unsigned char, 4096> buffer_{};
  size_t buffered_ = 0;
  size_t next_ = 0;
  bool ended_ = false;
  int signalFd_;
  bool interrupted_ = false;
};

}  // namespace kartomix
