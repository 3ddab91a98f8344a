// The line of the program's source that a statement stands on, for the report's address.
// Taken from the compiler's line builtin at the call, which every compiler the program is
// built with has (std::source_location is missing from some of their libraries).
#pragma once

#include <cstdint>

namespace kartomix {

struct SourceLine {
  // The line of the call when used as a default argument.
  static constexpr SourceLine here(uint32_t line = __builtin_LINE()) { return SourceLine{line}; }

  uint32_t line = 0;
};

}  // namespace kartomix
