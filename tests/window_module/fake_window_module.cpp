// A window module that opens no window, for the loader's tests. KARTOMIX_FAKE_MODULE says
// which: 1 has the identity of this build, 2 that of another build, 3 this build's followed
// by more, 4 is of a build from before the identity (only the old entry point). Each opens
// nothing and says so; a module refused is never asked, so its problem never shows.
#include "host/window/window_entry.h"
#include "host/window/window_interface.h"

namespace {

void quit(int) {}

kartomix::WindowEntry noWindow() {
  return kartomix::WindowEntry{nullptr, &quit, "the test's module opens no window"};
}

}  // namespace

#if KARTOMIX_FAKE_MODULE == 4
extern "C" __attribute__((visibility("default"))) kartomix::WindowEntry kartomix_open_window(
    int, kartomix::WindowOptions) {
  return noWindow();
}
#else
#if KARTOMIX_FAKE_MODULE == 1
extern "C" const char kartomix_window_interface[] = KARTOMIX_WINDOW_INTERFACE;
#elif KARTOMIX_FAKE_MODULE == 2
extern "C" const char kartomix_window_interface[] =
    "0000000000000000000000000000000000000000000000000000000000000000";
#else
extern "C" const char kartomix_window_interface[] = KARTOMIX_WINDOW_INTERFACE "0";
#endif

extern "C" kartomix::WindowEntry kartomix_window_open(kartomix::WindowOptions) {
  return noWindow();
}
#endif
