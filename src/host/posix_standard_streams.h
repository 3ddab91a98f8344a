// Standard input and output of the process (file descriptors 0 and 1).
#pragma once

#include <array>
#include <cstddef>

#include "host/standard_streams.h"

namespace kartomix {

class PosixStandardStreams final : public StandardStreams {
 public:
  // `windowIsConsole`: the console is a window, so a standard stream that is no file or pipe
  // (/dev/null, as a desktop starts programs) is not redirected but simply unused.
  explicit PosixStandardStreams(bool windowIsConsole = false);

  bool inputIsConsole() const override { return inputIsConsole_; }
  bool outputIsConsole() const override { return outputIsConsole_; }
  std::optional<unsigned char> readInput() override;
  void writeOutput(std::string_view bytes) override;

 private:
  bool inputIsConsole_;
  bool outputIsConsole_;
  std::array<unsigned char, 4096> buffer_{};
  size_t buffered_ = 0;
  size_t next_ = 0;
  bool ended_ = false;
};

}  // namespace kartomix
