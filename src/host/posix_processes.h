// Child programs on a pseudo-terminal: the child writes to it, the console shows what it
// wrote, and the keys typed meanwhile go to the child as they come.
#pragma once

#include <string>
#include <vector>

#include "host/processes.h"

namespace kartomix {

// The option under which the program's own executable runs as its command interpreter.
constexpr std::string_view kBuiltInShellOption = "--built-in-shell";

class PosixProcesses final : public Processes {
 public:
  // `keyboardFd`: the terminal the keys come from, -1 when there is none. `selfExecutable`:
  // the program's own file, run for the built-in shell. `cDriveRoot`: the folder of drive C:,
  // the child's working directory.
  PosixProcesses(int keyboardFd, std::string selfExecutable, std::string cDriveRoot);

  std::vector<std::string> environment() const override;
  StartFailure run(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment,
                   const std::function<void(std::string_view)>& output) override;

  // The program and arguments that `arguments` stand for on this machine.
  std::vector<std::string> commandLine(const std::vector<std::string>& arguments) const;

 private:
  int keyboardFd_;
  std::string selfExecutable_;
  std::string cDriveRoot_;
};

// What a start that failed with `error` (an errno) means to the program.
StartFailure startFailureOfErrno(int error);

}  // namespace kartomix
