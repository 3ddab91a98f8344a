// A pseudo-terminal for the tests of the terminal host: the test holds the master side, the
// code under test the other.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

namespace kartomix::testing {

struct Pty {
  int master = -1;
  int slave = -1;
  explicit Pty(int rows = 25, int columns = 80) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) master = slave = -1;
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  // Hands the slave side over (the Terminal closes it).
  int release() { return std::exchange(slave, -1); }

  void send(std::string_view bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Everything written to the terminal, waiting at most `timeoutMs` for the first byte.
  std::string receive(int timeoutMs = 200) const {
    std::string bytes;
    pollfd in{master, POLLIN, 0};
    while (poll(&in, 1, bytes.empty() ? timeoutMs : 20) > 0) {
      char buffer[4096];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }
};

inline termios modesOf(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t;
}

inline bool isRaw(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_iflag & (ICRNL | IXON)) == 0;
}

}  // namespace kartomix::testing
