#include "dos/device_names.h"

#include <algorithm>
#include <array>
#include <string>

#include "dos/name_letters.h"

namespace kartomix {
namespace {

// Only NUL has a counterpart that is safe to hand out; the console here is the program's own
// screen, and no serial line or printer is opened behind the user's back.
constexpr std::array<std::string_view, 11> kUnavailableDevices = {
    "CON", "AUX", "PRN", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$",
};
constexpr std::string_view kNull = "NUL";

}  // namespace

DeviceName deviceNamed(std::string_view name) {
  std::string device = capitals(name.substr(0, name.find('.')));
  if (device == kNull) return DeviceName::Null;
  if (std::find(kUnavailableDevices.begin(), kUnavailableDevices.end(), device) !=
      kUnavailableDevices.end())
    return DeviceName::Unavailable;
  return DeviceName::None;
}

}  // namespace kartomix
