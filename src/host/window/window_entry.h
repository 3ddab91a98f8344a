// What the window module hands to the program. Only this header is shared between the two,
// so it stays free of SDL: the program starts without the desktop's libraries and loads
// them only when a window is asked for.
#pragma once

#include "host/api/display.h"
#include "host/api/key_events.h"

namespace kartomix {

// The window is a display and the keyboard in one.
class WindowDisplay : public Display, public KeyEvents {};

// Raised whenever the layout of WindowEntry or WindowDisplay changes, so that a module left
// from another build is refused instead of called.
inline constexpr int kWindowInterfaceVersion = 6;

// How the window shows the picture, as the launcher's options ask.
struct WindowOptions {
  bool aspect43 = false;  // stretch the 350 lines to the 4:3 shape of an EGA monitor
  bool fullScreen = false;
};

struct WindowEntry {
  WindowDisplay* window;            // the caller owns it; null when no window could be opened
  void (*requestQuit)(int signal);  // safe in a signal handler: the next wait returns Quit
  const char* problem;              // why no window could be opened; kept by the module
};

inline constexpr const char* kWindowModuleName = "kartomix-window.so";
inline constexpr const char* kOpenWindowSymbol = "kartomix_open_window";
using OpenWindowFunction = WindowEntry (*)(int interfaceVersion, WindowOptions options);

}  // namespace kartomix

// Opens the window; {nullptr, nullptr, nullptr} when `interfaceVersion` is not the module's
// own.
extern "C" __attribute__((visibility("default"))) kartomix::WindowEntry kartomix_open_window(
    int interfaceVersion, kartomix::WindowOptions options);
