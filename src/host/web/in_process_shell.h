// The program's own command interpreter as a page runs it: a page has no child programs, so
// the interpreter runs in the program itself, on the same drive C:, and prints the same
// listing a child would.
#pragma once

#include "host/api/file_system.h"
#include "host/api/processes.h"

namespace kartomix {

class InProcessShell final : public Processes {
 public:
  explicit InProcessShell(const FileSystem& files) : files_(files) {}

  // No COMSPEC: the built-in interpreter is the shell.
  std::vector<std::string> environment() const override { return {}; }

  // Runs the built-in interpreter's "/C" command line; it is the only program there is.
  ChildRun run(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const ChildOutput& output,
               bool keysToChild) override;

 private:
  const FileSystem& files_;
};

}  // namespace kartomix
