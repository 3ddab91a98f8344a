// Monotonic time, from which the timer's 18.2 ticks per second are counted.
#pragma once

#include <chrono>

namespace kartomix {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::nanoseconds now() = 0;
  virtual void sleep(std::chrono::nanoseconds duration) = 0;
};

}  // namespace kartomix
