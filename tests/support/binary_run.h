// The real kartomix binary run as a user's shell would run it: a command line with its
// redirections, the exit code and what it printed. Inline, as the paths of the binary and of
// the sources are given to each test program.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/program_harness.h"
#include "support/tmux_session.h"

namespace kartomix::testing {

struct Finished {
  int exitCode = -1;
  std::string output;
};

// Runs `command` through /bin/sh; standard error is joined to standard output unless the
// command sends it elsewhere itself.
inline Finished runShell(const std::string& command, bool joinErrors = true) {
  Finished run;
  FILE* pipe = popen((command + (joinErrors ? " 2>&1" : "")).c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

#ifdef KARTOMIX_BINARY
// Runs kartomix with `arguments` in `directory`, `input` on its standard input; `redirections`
// (say ">&-") follow the input's.
inline Finished runKartomix(const TemporaryDirectory& directory, const std::string& arguments,
                            const std::string& input, const std::string& redirections = "") {
  directory.write(".input", input);
  // Grouped, so that the redirections apply to the program after the joining of its outputs.
  return runShell("cd " + shellQuote(directory.path()) + " && { " + shellQuote(KARTOMIX_BINARY) +
                  " " + arguments + " < .input " + redirections + "; }");
}
#endif

// The sample ROM kept beside the sources, only ever read; tests write copies of it.
inline std::string sampleRom() {
  return readBytes(std::string(KARTOMIX_SOURCE_DIR) + "/tests/fixtures/2048.gb");
}

}  // namespace kartomix::testing
