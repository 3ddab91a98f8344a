// A probe that breaks the boundary rule without any header of the machine: it declares the
// POSIX call itself, and prints through the C library.
#include <cstdio>

extern "C" long write(int fd, const void* bytes, unsigned long count);

namespace kartomix {

long probeCallingPosix(int number) {
  std::printf("%d\n", number);
  return ::write(1, "probe", 5);
}

}  // namespace kartomix
