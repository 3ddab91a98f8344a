#include "host/posix/posix_standard_streams.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix/posix_io.h"

namespace kartomix {

namespace {

bool isConsole(int fd, PosixStandardStreams::Console console) {
  using Console = PosixStandardStreams::Console;
  if (console == Console::None) return false;
  if (isatty(fd) == 1) return true;
  struct stat info {};
  if (console != Console::Window) return false;
  // Closed, or a device such as /dev/null: nothing was redirected to or from it.
  return fstat(fd, &info) != 0 || S_ISCHR(info.st_mode);
}

}  // namespace

PosixStandardStreams::PosixStandardStreams(Console console, int signalFd)
    : inputIsConsole_(isConsole(STDIN_FILENO, console)),
      outputIsConsole_(isConsole(STDOUT_FILENO, console)),
      ownScreen_(console == Console::Window),
      signalFd_(signalFd) {}

bool PosixStandardStreams::signalCameFirst() {
  if (signalFd_ < 0) return false;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd_, POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;  // its byte is in the pipe by now
    // Whatever standard input has (bytes, its end, an error) is read first.
    return ready > 0 && fds[0].revents == 0 && (fds[1].revents & POLLIN) != 0;
  }
}

std::optional<unsigned char> PosixStandardStreams::readInput() {
  interrupted_ = false;
  while (next_ == buffered_ && !ended_) {
    if (signalCameFirst()) {
      interrupted_ = true;
      return std::nullopt;
    }
    ssize_t got = read(STDIN_FILENO, buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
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
  // When nobody reads the output any more, what is left has nowhere to go.
  writeAll(STDOUT_FILENO, bytes);
}

}  // namespace kartomix
