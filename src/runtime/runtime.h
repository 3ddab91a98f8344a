// The run-time services of the program, over one set of host services.
#pragma once

#include <functional>

#include "host/api/clock.h"
#include "host/api/display.h"
#include "host/api/key_events.h"
#include "host/api/printer.h"
#include "host/api/standard_streams.h"
#include "runtime/console.h"
#include "runtime/keyboard.h"
#include "runtime/keyboard_monitor.h"
#include "runtime/program_end.h"

namespace kartomix {

// The machine as the run-time sees it.
struct Host {
  Display& display;
  KeyEvents& keys;
  Clock& clock;
  StandardStreams& streams;
  Printer& printer;
};

// The keyboard as the run-time reads it: the picture is shown whenever the program is about
// to wait for a key, so that what the user sees is what the program waits on.
class PresentingKeys final : public KeyEvents {
 public:
  PresentingKeys(KeyEvents& keys, Console& console) : keys_(keys), console_(console) {}
  std::optional<KeyEvent> next(std::chrono::milliseconds timeout) override {
    if (timeout.count() != 0) console_.present();
    return keys_.next(timeout);
  }
  bool hasKeyboard() const override { return keys_.hasKeyboard(); }

 private:
  KeyEvents& keys_;
  Console& console_;
};

class Runtime {
 public:
  explicit Runtime(Host host);

  // Runs `program` until it ends one way or another, then the end sequence. Returns the
  // exit code.
  int run(const std::function<void()>& program);

  Host host;
  Console console;
  PresentingKeys keys;
  KeyboardMonitor monitor;
  ProgramEnd end;
  Keyboard keyboard;

  // Closes the files still open at the end; set by the file service's owner.
  std::function<void()> closeAllFiles = [] {};
};

}  // namespace kartomix
