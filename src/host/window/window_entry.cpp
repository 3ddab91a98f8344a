/*
 * Opens the SDL window for the loading program and hands it over as a raw pointer that the caller
 * must delete.
 */
#include "host/window/window_entry.h"

#include <string>

#include "host/window/sdl_window.h"
#include "host/window/window_interface.h"

extern "C" const char kartomix_window_interface[] = KARTOMIX_WINDOW_INTERFACE;

extern "C" kartomix::WindowEntry kartomix_window_open(kartomix::WindowOptions options) {
  using namespace kartomix;
  // The module is never unloaded, so the text outlives the call.
  static std::string problem;
  problem.clear();
  std::unique_ptr<SdlWindow> window =
      SdlWindow::open({options.aspect43, options.fullScreen}, &problem);
  // The quit function is filled in even when no window opened; the loader takes a null one as a
  // module that does not match.
  return WindowEntry{window.release(), &SdlWindow::requestQuit, problem.c_str()};
}
