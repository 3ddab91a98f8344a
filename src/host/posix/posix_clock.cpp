/*
 * Reads a steady time and sleeps for a given span through the POSIX clock calls.
 */
#include "host/posix/posix_clock.h"

#include <time.h>

#include <cerrno>

namespace kartomix {

std::chrono::nanoseconds PosixClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void PosixClock::sleep(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  timespec left{static_cast<time_t>(duration.count() / 1000000000),
                static_cast<long>(duration.count() % 1000000000)};
  // A signal ends nanosleep early with the rest in `left`, so the next round sleeps only that.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace kartomix
