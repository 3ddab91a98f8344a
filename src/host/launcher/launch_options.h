// The launcher's command line: the host options (the program itself takes no arguments),
// its usage and help texts, and the one-line reports of an option that cannot be met.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/window/window_entry.h"

namespace kartomix {

enum class DisplayKind : uint8_t { Automatic = 0, Terminal = 1, Window = 2, Headless = 3 };

struct LaunchOptions {
  DisplayKind display = DisplayKind::Automatic;
  std::string driveC;      // empty: the working directory
  std::string screenDump;  // empty: none
  std::string screenshot;
  WindowOptions window;
};

// Reads the options into `options`; the exit code when they say to stop at once (--help,
// --version, an unknown or incomplete option).
std::optional<int> parseLaunchOptions(int argc, char** argv, LaunchOptions& options);

// A host option that cannot be met, said in one line on standard error before anything is
// drawn; returns the exit code for it.
int hostOptionFailed(std::string_view problem);

// The start-up ran out of memory: said as the system would say it.
void reportStartOutOfMemory();

}  // namespace kartomix
