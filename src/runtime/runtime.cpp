#include "runtime/runtime.h"

namespace kartomix {
namespace {

// Ended by signal n: 128 + n, as the shell reports a process that a signal ended. A quit
// without a signal (the window closed) keeps the status the program had.
int quitExitStatus(int signal, int otherwise) {
  return signal == 0 ? otherwise : 128 + signal;
}

}  // namespace

Runtime::Runtime(Host hostServices)
    : host(hostServices),
      console(host.display, host.printer),
      monitor(host.keys, host.clock, console),
      end(console, monitor, host.streams, host.display),
      keyboard(console, monitor, host.streams, end),
      files(host.files),
      shell(console, monitor, host.processes) {}

int Runtime::run(const std::function<void()>& program) {
  ErrorNumber error = ErrorNumber::None;
  int exitCode = 0;
  bool quitAsked = false;
  try {
    program();
  } catch (const NormalEnd&) {
  } catch (const HostQuit& quit) {
    quitAsked = true;
    exitCode = quitExitStatus(quit.signal, exitCode);
  } catch (const RunTimeError& failure) {
    error = failure.number;
    exitCode = exitStatusOf(error);
    if (error == ErrorNumber::Break) {
      end.reportBreak();
    } else {
      end.reportFatal(error);
    }
  }
  try {
    files.closeAll();
  } catch (const RunTimeError& failure) {
    // A file that cannot be closed at the end is a failure like any other, not a clean end.
    if (error == ErrorNumber::None) {
      error = failure.number;
      if (exitCode == 0) exitCode = exitStatusOf(error);
      end.reportFatal(error);
    }
  }
  console.setPrinterEcho(false);
  bool answered = false;
  if (error != ErrorNumber::None) {
    answered = end.promptForKey();
    // A signal at the prompt is an end asked for from outside, not the key that answers it.
    if (monitor.quitRequested()) exitCode = quitExitStatus(monitor.quitSignal(), exitCode);
  }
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
