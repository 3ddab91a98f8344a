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

class Runtime {
 public:
  explicit Runtime(Host host);

  // Runs `program` until it ends one way or another, then the end sequence. Returns the
  // exit code.
  int run(const std::function<void()>& program);

  Host host;
  Console console;
  KeyboardMonitor monitor;
  ProgramEnd end;
  Keyboard keyboard;
  BinaryFiles files;
  ShellCommand shell;
};

}  // namespace kartomix
