/*
 * Runs the command interpreter over standard input and output. A command given in the arguments is
 * answered once; otherwise a loop prompts, reads a line and answers it, until an exit command or
 * the end of the input.
 */
#include "host/posix/builtin_shell_process.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "dos/builtin_shell.h"
#include "host/posix/posix_file_system.h"
#include "host/posix/posix_io.h"

namespace kartomix {
namespace {

constexpr std::string_view kNewLine = "\r\n";

void writeOut(std::string_view bytes) {
  writeAll(STDOUT_FILENO, bytes);
}

// One typed line, without its end; nothing at the end of the input.
bool readCommandLine(std::string& typed) {
  typed.clear();
  char c = 0;
  for (;;) {
    ssize_t n = retryOnInterrupt([&] { return read(STDIN_FILENO, &c, 1); });
    // At the end of the input or on a read error, a last line without its end still counts; the
    // next call then finds nothing and returns false.
    if (n <= 0) return !typed.empty();
    if (c == '\n' || c == '\r') return true;
    typed += c;
  }
}

std::string driveRoot() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means that the buffer is too small, so it is doubled; any other failure falls back on
    // ".".
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

int runBuiltInShell(int argc, char** argv) {
  PosixFileSystem files(driveRoot());
  std::vector<std::string_view> arguments(argv + std::min(argc, 2), argv + argc);
  if (std::optional<std::string> command = commandOfArguments(arguments)) {
    writeOut(builtInCommandOutput(files, *command));
    return 0;
  }
  std::string typed;
  for (;;) {
    writeOut(builtInPrompt(files));
    if (!readCommandLine(typed)) break;
    if (leavesBuiltInShell(typed)) break;
    writeOut(builtInCommandOutput(files, typed));
    writeOut(kNewLine);
  }
  return 0;
}

}  // namespace kartomix
