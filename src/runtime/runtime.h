// The run-time services of the program, over one set of host services.
#pragma once

#include <functional>

#include "host/api/host.h"
#include "runtime/binary_file.h"
#include "runtime/console.h"
#include "runtime/keyboard.h"
#include "runtime/keyboard_monitor.h"
#include "runtime/program_end.h"
#include "runtime/shell_command.h"

namespace kartomix {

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
  BinaryFiles files;
  ShellCommand shell;
};

}  // namespace kartomix
