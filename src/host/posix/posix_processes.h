// Child programs on a pseudo-terminal: the child writes to it, the console shows what it
// wrote, and the keys typed meanwhile go to the child as a plain terminal sends them. The
// program's own key source is watched all the while, so that a request to end the program
// ends the child too.
#pragma once

#include <string>
#include <vector>

#include "host/api/processes.h"
#include "host/posix/builtin_shell_process.h"
#include "host/posix/child_keys.h"

namespace kartomix {

class PosixProcesses final : public Processes {
 public:
  // `keys`: where the keys come from, null when there are none. `selfExecutable`: the
  // program's own file, run for the built-in shell. `cDriveRoot`: the folder of drive C:, the
  // child's working directory.
  PosixProcesses(ChildKeys* keys, std::string selfExecutable, std::string cDriveRoot);

  std::vector<std::string> environment() const override;
  ChildRun run(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const ChildOutput& output,
               bool keysToChild) override;

  // After the child's end, what others left writing to its terminal is read for at most
  // this long, and only while it comes in gaps shorter than kLingerGapMs.
  static constexpr int kLingerMs = 1000;
  static constexpr int kLingerGapMs = 200;
  // A child asked to end (hung up) that is still there after this long is killed.
  static constexpr int kHangUpGraceMs = 500;

  // The program and arguments that `arguments` stand for on this machine.
  std::vector<std::string> commandLine(const std::vector<std::string>& arguments) const;

 private:
  ChildKeys* keys_;
  std::string selfExecutable_;
  std::string cDriveRoot_;
};

// What a start that failed with `error` (an errno) means to the program.
StartFailure startFailureOfErrno(int error);

}  // namespace kartomix
