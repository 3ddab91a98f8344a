// The X server's reports of requests that failed, as the window sees them.
#pragma once

namespace kartomix {

// From the first call on, an X server's report that a wake-up sent to a window failed because
// the window is gone is dropped; every other report goes to the handler in force before, which
// ends the program as ever. Called before SDL's video starts, so that SDL's own handlers hand
// over to it, and it stays in force once SDL has gone. Does nothing without libX11.
void ignoreWakeupsOfWindowsGone();

}  // namespace kartomix
