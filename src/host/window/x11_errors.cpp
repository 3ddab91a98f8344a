#include "host/window/x11_errors.h"

#ifdef KARTOMIX_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#endif

namespace kartomix {

#ifdef KARTOMIX_HAVE_X11
namespace {

XErrorHandler handlerBefore = nullptr;

// SDL wakes its own wait with a client message sent on a second connection. A key or the close
// button that ends the program comes with such a wake-up, and the window can be destroyed on the
// first connection before the server has read it from the second: the server then reports a
// BadWindow that Xlib's default handler turns into exit status 1.
int dropWakeupOfAWindowGone(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return handlerBefore != nullptr ? handlerBefore(display, error) : 0;
}

}  // namespace

void ignoreWakeupsOfWindowsGone() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  handlerBefore = XSetErrorHandler(dropWakeupOfAWindowGone);
}

#else

void ignoreWakeupsOfWindowsGone() {}

#endif

}  // namespace kartomix
