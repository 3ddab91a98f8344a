/*
 * Chooses SDL's video drivers and starts the video system on them. A driver named in the
 * environment is taken as it stands; otherwise the drivers are matched against the displays that
 * are set. Starting is then tried until it works or the time is up, and a failure leaves its
 * reason in SDL's error for the caller.
 */
#include "host/window/sdl_video.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "host/window/x11_errors.h"

namespace kartomix {
namespace {

// The pause doubles up to the longest: 10, 20, 40, 80, 160, then 200 ms each time.
constexpr int kFirstPauseMs = 10;
constexpr int kLongestPauseMs = 200;

bool reachesADesktop(std::string_view drivers) {
  return drivers.find("x11") != std::string_view::npos ||
         drivers.find("wayland") != std::string_view::npos;
}

std::vector<std::string> sdlVideoDrivers() {
  std::vector<std::string> names;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    if (const char* name = SDL_GetVideoDriver(i)) names.emplace_back(name);
  }
  return names;
}

}  // namespace

VideoDrivers desktopVideoDrivers(const std::vector<std::string>& available, bool displaySet,
                                 bool waylandDisplaySet) {
  VideoDrivers result;
  if (!displaySet && !waylandDisplaySet) {
    result.problem = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return result;
  }
  std::string others;
  for (const std::string& name : available) {
    // A driver counts only with its own variable set. With DISPLAY alone, x11 is taken and wayland
    // goes to the others, which are named only if nothing fits.
    if ((name == "x11" && displaySet) || (name == "wayland" && waylandDisplaySet)) {
      result.drivers += (result.drivers.empty() ? "" : ",") + name;
    } else {
      others += (others.empty() ? "" : ", ") + name;
    }
  }
  if (result.drivers.empty()) {
    result.problem = others.empty() ? "SDL has no video driver at all"
                                    : "SDL has no video driver for the display, only " + others;
  }
  return result;
}

bool startSdlVideo() {
  const char* named = std::getenv("SDL_VIDEODRIVER");
  std::string drivers;
  if (named != nullptr) {
    drivers = named;
  } else {
    VideoDrivers desktop = desktopVideoDrivers(sdlVideoDrivers(), std::getenv("DISPLAY") != nullptr,
                                               std::getenv("WAYLAND_DISPLAY") != nullptr);
    if (!desktop.problem.empty()) {
      SDL_SetError("%s", desktop.problem.c_str());
      return false;
    }
    drivers = desktop.drivers;
    // Only these: left to itself SDL falls back to a driver that shows nothing, and the
    // window would wait for keys that nobody can type.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  if (drivers.find("x11") != std::string::npos) ignoreWakeupsOfWindowsGone();
  // Waiting helps only where a desktop has to answer; with other drivers the first failure is
  // final.
  bool retry = reachesADesktop(drivers);
  Uint64 deadline = SDL_GetTicks64() + kDesktopConnectMs;
  for (int pauseMs = kFirstPauseMs;; pauseMs = std::min(2 * pauseMs, kLongestPauseMs)) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    // Gives up before a pause that would end past the deadline, rather than after it.
    if (!retry || SDL_GetTicks64() + pauseMs > deadline) break;
    SDL_Delay(static_cast<Uint32>(pauseMs));
  }
  // Any other driver asked for by name keeps SDL's own reason.
  if (retry) {
    SDL_SetError("the display refused the connection or did not answer in %d seconds",
                 kDesktopConnectMs / 1000);
  }
  return false;
}

}  // namespace kartomix
