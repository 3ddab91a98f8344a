#include "host/window/window_entry.h"

#include "host/window/sdl_window.h"

extern "C" kartomix::WindowEntry kartomix_open_window(int interfaceVersion,
                                                      kartomix::WindowOptions options) {
  using namespace kartomix;
  if (interfaceVersion != kWindowInterfaceVersion) return WindowEntry{nullptr, nullptr};
  std::unique_ptr<SdlWindow> window = SdlWindow::open({options.aspect43, options.fullScreen});
  return WindowEntry{window.release(), &SdlWindow::requestQuit};
}
