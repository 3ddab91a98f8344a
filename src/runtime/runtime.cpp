#include "runtime/runtime.h"

namespace kartomix {

Runtime::Runtime(Host hostServices)
    : host(hostServices),
      console(host.display, host.printer),
      keys(host.keys, console),
      monitor(keys, host.clock),
      end(console, monitor, host.streams, host.display),
      keyboard(console, monitor, host.streams, end) {}

int Runtime::run(const std::function<void()>& program) {
  ErrorNumber error = ErrorNumber::None;
  int exitCode = 0;
  bool quitAsked = false;
  try {
    program();
  } catch (const NormalEnd&) {
  } catch (const HostQuit& quit) {
    quitAsked = true;
    exitCode = quit.signal == 0 ? 0 : 128 + quit.signal;
  } catch (const RunTimeError& failure) {
    error = failure.number;
    if (error == ErrorNumber::Break) {
      end.reportBreak();
    } else {
      end.reportFatal(error);
    }
  }
  try {
    closeAllFiles();
  } catch (const RunTimeError& failure) {
    // A file that cannot be closed at the end is a failure like any other, not a clean end.
    if (error == ErrorNumber::None) {
      error = failure.number;
      end.reportFatal(error);
    }
  }
  console.setPrinterEcho(false);
  bool answered = false;
  if (error != ErrorNumber::None) answered = end.promptForKey();
  // The last picture, report included, is shown before the start-up mode may clear it.
  console.present();
  // Unless the user has already seen it out or asked to close, a window would take that
  // picture away with the process at once.
  quitAsked |= monitor.quitRequested();
  end.restoreScreen(!answered && !quitAsked);
  host.display.close();
  return exitCode;
}

}  // namespace kartomix
