// The floor of reading a paste: the terminal in raw mode, each read sent back as it came, with
// nothing decoded or drawn. Linked statically.
#include <termios.h>
#include <unistd.h>

int main() {
  termios modes{};
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    cfmakeraw(&modes);
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
  }
  if (::write(STDOUT_FILENO, "\n", 1) != 1) return 1;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return 0;
    for (ssize_t at = 0; at < n;) {
      ssize_t written = ::write(STDOUT_FILENO, buffer + at, static_cast<size_t>(n - at));
      if (written <= 0) return 1;
      at += written;
    }
  }
}
