// The least a program on a terminal can do: start, send one byte, and wait to be ended. Linked
// statically, it is the floor of start-up time and of resident memory.
#include <unistd.h>

int main() {
  if (::write(STDOUT_FILENO, "\n", 1) != 1) return 1;
  for (;;) pause();
}
