// A probe that breaks the boundary rule through weak references, which nm lists apart from
// the plain undefined ones: a POSIX call and a variable of the C library.
extern "C" __attribute__((weak)) long write(int fd, const void* bytes, unsigned long count);
extern "C" __attribute__((weak)) char** environ;

namespace kartomix {

long probeCallingPosixWeakly() {
  if (environ == nullptr) return -1;
  return ::write(1, "probe", 5);
}

}  // namespace kartomix
