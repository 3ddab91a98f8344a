// The names DOS keeps for its devices, in any directory and with any extension.
#pragma once

#include <cstdint>
#include <string_view>

namespace kartomix {

enum class DeviceName : uint8_t {
  None = 0,
  Null = 1,         // NUL, which takes and gives nothing
  Unavailable = 2,  // CON, PRN, COM1 and the others, which no program here may open
};

// The device that `name` (the last part of a path) names, if no entry answers to it.
DeviceName deviceNamed(std::string_view name);

}  // namespace kartomix
