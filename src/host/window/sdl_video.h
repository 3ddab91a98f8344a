// SDL's video system started on the desktop that the environment names, with a connection
// that fails for a moment tried again, and a reason of its own for each way it can fail.
#pragma once

#include <string>
#include <vector>

namespace kartomix {

// How long a desktop that refuses the connection is tried again: an X server that resets as
// its last client leaves, or one too busy to take a client, takes one a moment later.
inline constexpr int kDesktopConnectMs = 3000;

struct VideoDrivers {
  std::string drivers;  // SDL's drivers to try, in SDL's order, separated by commas
  std::string problem;  // why there are none; empty when there are
};

// The drivers among SDL's `available` ones that reach a desktop named by DISPLAY (x11) or
// WAYLAND_DISPLAY (wayland). SDL's offscreen and dummy drivers show nothing to anybody, so they
// never count here.
VideoDrivers desktopVideoDrivers(const std::vector<std::string>& available, bool displaySet,
                                 bool waylandDisplaySet);

// Starts SDL's video system: the driver SDL_VIDEODRIVER names, or else the one for the named
// desktop. False with the reason as SDL's error when none could be started.
bool startSdlVideo();

}  // namespace kartomix
