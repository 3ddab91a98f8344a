// The folder that is drive C:, checked before anything is shown, so that a wrong one is
// reported in one line rather than as a run-time error at the first file the user names.
#pragma once

#include <optional>
#include <string>

namespace kartomix {

// Why `folder` cannot be drive C: ("no such folder", "not a folder", "cannot be searched
// (Permission denied)"); nothing when it can.
std::optional<std::string> whyNotADrive(const std::string& folder);

}  // namespace kartomix
