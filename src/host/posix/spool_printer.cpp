#include "host/posix/spool_printer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "host/posix/posix_io.h"

namespace kartomix {

SpoolPrinter::SpoolPrinter(std::string spooler, std::string fileName)
    : spooler_(std::move(spooler)), fileName_(std::move(fileName)) {}

SpoolPrinter::~SpoolPrinter() {
  flush();
}

bool SpoolPrinter::spoolerFound() const {
  if (spooler_.empty()) return false;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string candidate(dirs.substr(0, colon));
    candidate += '/';
    candidate += spooler_;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return false;
}

bool SpoolPrinter::print(unsigned char byte) {
  if (!checked_) {
    // The first byte decides whether there is a printer at all; the file is created now so
    // that a directory where it cannot be written fails at once, as a printer off line would.
    checked_ = true;
    usable_ = spoolerFound();
    if (!usable_) {
      usable_ = UniqueFd(open(fileName_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644))
                    .valid();
    }
  }
  if (!usable_) return false;
  pending_ += static_cast<char>(byte);
  return true;
}

void SpoolPrinter::flush() {
  if (pending_.empty()) return;
  if (!(spoolerFound() && sendToSpooler())) appendToFile();
  pending_.clear();
}

bool SpoolPrinter::sendToSpooler() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, readEnd.get(), STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{spooler_.data(), nullptr};
  pid_t child = -1;
  int failed = posix_spawnp(&child, spooler_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Only the spooler reads: a spooler that has gone then fails the write instead of
  // leaving it waiting.
  readEnd = UniqueFd();
  if (failed != 0) return false;
  // A spooler that stops reading must not kill us.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  bool sent = writeAll(writeEnd.get(), pending_);
  writeEnd = UniqueFd();  // the spooler's end of the text, before it is waited for
  sigaction(SIGPIPE, &previous, nullptr);
  int status = 0;
  retryOnInterrupt([&] { return waitpid(child, &status, 0); });
  return sent && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool SpoolPrinter::appendToFile() {
  UniqueFd fd(open(fileName_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd.valid()) return false;
  return writeAll(fd.get(), pending_);
}

}  // namespace kartomix
