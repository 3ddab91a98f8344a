// The host's monotonic clock.
#pragma once

#include "host/api/clock.h"

namespace kartomix {

class PosixClock final : public Clock {
 public:
  std::chrono::nanoseconds now() override;
  void sleep(std::chrono::nanoseconds duration) override;
};

}  // namespace kartomix
