// The window display lives in a module of its own, loaded only when a window is asked for,
// so that the terminal and headless displays start without SDL and the desktop's libraries.
#pragma once

#include <memory>
#include <string>

#include "host/window/window_entry.h"

namespace kartomix {

struct LoadedWindow {
  std::unique_ptr<WindowDisplay> window;  // null when the module or the window is missing
  std::string problem;                    // why there is no window; empty when there is one
};

// Why the module cannot be found, in the places loadWindow looks; empty when it can.
std::string windowModuleMissing();

// Looks for the module beside the executable, then where it is installed, and opens the
// window through it. The module stays loaded until the process ends.
LoadedWindow loadWindow(const WindowOptions& options = {});

// From a signal handler: the loaded window's next wait for a key returns Quit with `signal`.
// Does nothing while no module is loaded.
void requestWindowQuit(int signal);

}  // namespace kartomix
