#include "host/window/window_entry.h"

#include <string>

#include "host/window/sdl_window.h"

extern "C" kartomix::WindowEntry kartomix_open_window(int interfaceVersion,
                                                      kartomix::WindowOptions options) {
  using namespace kartomix;
  if (interfaceVersion != kWindowInterfaceVersion) return WindowEntry{nullptr, nullptr, nullptr};
  // The module is never unloaded, so the text outlives the call.
  static std::string problem;
  problem.clear();
  std::unique_ptr<SdlWindow> window =
      SdlWindow::open({options.aspect43, options.fullScreen}, &problem);
  return WindowEntry{window.release(), &SdlWindow::requestQuit, problem.c_str()};
}
