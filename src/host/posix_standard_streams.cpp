/*
 * Hands out descriptor 0 byte by byte from a block buffer and sends output straight to descriptor
 * 1, retrying calls that a signal interrupts.
 */
#include "host/posix_standard_streams.h"

#include <unistd.h>

#include <cerrno>

namespace kartomix {

PosixStandardStreams::PosixStandardStreams()
    : inputIsConsole_(isatty(STDIN_FILENO) == 1), outputIsConsole_(isatty(STDOUT_FILENO) == 1) {}

std::optional<unsigned char> PosixStandardStreams::readInput() {
  while (next_ == buffered_ && !ended_) {
    ssize_t got = read(STDIN_FILENO, buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // End of input and a read error both stick: later calls return nothing without reading
      // again.
      ended_ = true;
      break;
    }
    buffered_ = static_cast<size_t>(got);
    next_ = 0;
  }
  if (next_ == buffered_) return std::nullopt;
  return buffer_[next_++];
}

void PosixStandardStreams::writeOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    // Nobody reads the output any more: what is left has nowhere to go.
    if (put <= 0) return;
    // A write may be partial: with 4 of 10 bytes taken, the other 6 go round again.
    bytes.remove_prefix(static_cast<size_t>(put));
  }
}

}  // namespace kartomix
