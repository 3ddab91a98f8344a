// What the window module hands to the program. Only this header is shared between the two,
// so it stays free of SDL: the program starts without the desktop's libraries and loads
// them only when a window is asked for.
#pragma once

#include "host/api/display.h"
#include "host/api/key_events.h"

namespace kartomix {

// The window is a display and the keyboard in one.
class WindowDisplay : public Display, public KeyEvents {};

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
// The module's identity, KARTOMIX_WINDOW_INTERFACE of host/window/window_interface.h, which the
// build makes from this header and those it includes. The loader reads it before it calls the
// module, and calls only a module whose identity is its own: a module left from another build
// is refused instead of called with another layout.
inline constexpr const char* kWindowInterfaceSymbol = "kartomix_window_interface";
inline constexpr const char* kOpenWindowSymbol = "kartomix_window_open";
using OpenWindowFunction = WindowEntry (*)(WindowOptions options);

}  // namespace kartomix

extern "C" __attribute__((visibility("default"))) const char kartomix_window_interface[];
// Opens the window as `options` ask.
extern "C" __attribute__((visibility("default"))) kartomix::WindowEntry kartomix_window_open(
    kartomix::WindowOptions options);
