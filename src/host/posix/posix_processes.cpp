#include "host/posix/posix_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <span>
#include <utility>

#include "host/posix/posix_io.h"
#include "host/key_bytes/legacy_key_bytes.h"

extern char** environ;

namespace kartomix {
namespace {

// The child's terminal has the console's size, so that programs format for it.
constexpr unsigned short kChildRows = 25;
constexpr unsigned short kChildColumns = 80;

constexpr size_t kChunkBytes = 4096;
constexpr int kExitPollMs = 10;  // without a pidfd, how often the child's end is looked for

using SteadyClock = std::chrono::steady_clock;

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void reportAndExit(int reportFd) {
  int error = errno;
  ssize_t ignored = write(reportFd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

[[noreturn]] void becomeChild(const char* directory, char* const argv[], char* const envp[],
                              int reportFd) {
  // Dispositions that the program ignores and signals it blocks would survive the exec.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (chdir(directory) != 0) reportAndExit(reportFd);
  execve(argv[0], argv, envp);
  reportAndExit(reportFd);
}

// The errno the child sent before it gave up, 0 once the exec closed the pipe.
int startError(int reportFd) {
  int error = 0;
  size_t got = 0;
  while (got < sizeof error) {
    ssize_t n = read(reportFd, reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof error ? error : 0;
}

void waitForExit(pid_t pid) {
  int status = 0;
  retryOnInterrupt([&] { return waitpid(pid, &status, 0); });
}

// Passes what the child wrote on; false once the child's side is closed for good.
bool passOutput(int master, const std::function<void(std::string_view)>& output) {
  std::array<char, kChunkBytes> buffer;
  for (;;) {
    ssize_t n = read(master, buffer.data(), buffer.size());
    if (n > 0) {
      output(std::string_view(buffer.data(), static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN: nothing more for now. EIO or 0: every holder of the child's side has closed it.
    return n < 0 && errno == EAGAIN;
  }
}

// A key goes to the child as a plain terminal sends it. Keys that do not fit the child's full
// input are lost, as they are when a keyboard buffer is full.
void passKey(int master, const KeyEvent& key) {
  std::string bytes = legacyKeyBytes(key);
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t w = write(master, bytes.data() + sent, bytes.size() - sent);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    sent += static_cast<size_t>(w);
  }
}

// Whether the child has ended within `ms`; it is not reaped, so its process group stays
// its own.
bool endsWithin(pid_t pid, int exitFd, int ms) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (exitFd >= 0) {
      pollfd exit{exitFd, POLLIN, 0};
      int ready = poll(&exit, 1, msUntil(deadline));
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0;
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    if (msUntil(deadline) == 0) return false;
    usleep(kExitPollMs * 1000);
  }
}

// To the child's process group, which its terminal gave it, or to the child alone where it
// has left that group.
void signalChild(pid_t pid, int signal) {
  if (kill(-pid, signal) != 0) kill(pid, signal);
}

// The program is asked to end: the child and what it started are hung up, and killed when
// they do not go.
void endChild(pid_t pid, int exitFd, bool ended) {
  signalChild(pid, SIGHUP);
  if (!ended) endsWithin(pid, exitFd, PosixProcesses::kHangUpGraceMs);
  signalChild(pid, SIGKILL);
}

}  // namespace

StartFailure startFailureOfErrno(int error) {
  if (error == ENOMEM || error == EAGAIN) return StartFailure::OutOfMemory;
  return StartFailure::Other;
}

PosixProcesses::PosixProcesses(KeyEvents* keys, std::string selfExecutable, std::string cDriveRoot)
    : keys_(keys), selfExecutable_(std::move(selfExecutable)), cDriveRoot_(std::move(cDriveRoot)) {}

std::vector<std::string> PosixProcesses::environment() const {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

std::vector<std::string> PosixProcesses::commandLine(
    const std::vector<std::string>& arguments) const {
  if (arguments.empty() || arguments[0] != kBuiltInShellPath) return arguments;
  std::vector<std::string> line{selfExecutable_, std::string(kBuiltInShellOption)};
  line.insert(line.end(), arguments.begin() + 1, arguments.end());
  return line;
}

ChildRun PosixProcesses::run(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment,
                             const std::function<void(std::string_view)>& output,
                             bool keysToChild) {
  ChildRun result;
  if (arguments.empty() || arguments[0].empty()) {
    result.failure = StartFailure::Other;
    return result;
  }
  // Everything the child needs is made before the fork.
  std::vector<std::string> line = commandLine(arguments);
  std::vector<std::string> entries = environment;
  std::vector<char*> argv = pointersTo(line);
  std::vector<char*> envp = pointersTo(entries);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.failure = startFailureOfErrno(errno);
    return result;
  }
  winsize size{};
  size.ws_row = kChildRows;
  size.ws_col = kChildColumns;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    result.failure = startFailureOfErrno(error);
    return result;
  }
  if (pid == 0) becomeChild(cDriveRoot_.c_str(), argv.data(), envp.data(), report[1]);

  close(report[1]);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  int error = startError(report[0]);
  close(report[0]);
  if (error != 0) {
    waitForExit(pid);
    close(master);
    result.failure = startFailureOfErrno(error);
    return result;
  }

  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  // -1 on old kernels: then the terminal's close alone ends the wait.
  int exitFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // Watched even without a keyboard: the key source also brings the requests to end.
  bool watchKeys = keys_ != nullptr;
  bool lent = watchKeys && keys_->hasKeyboard() && keysToChild;
  if (lent) keys_->lendToChild(true);
  bool childEnded = false;
  SteadyClock::time_point lingerEnd, gapEnd;
  for (;;) {
    int timeoutMs = -1;
    if (childEnded) {
      timeoutMs = msUntil(std::min(lingerEnd, gapEnd));
      if (timeoutMs == 0) break;  // the terminal stayed quiet, or others kept it busy too long
    }
    std::array<int, 2> descriptors{master, exitFd};
    size_t count = exitFd >= 0 && !childEnded ? 2 : 1;
    if (watchKeys) {
      std::optional<KeyEvent> key = keys_->nextOrReadable(
          std::chrono::milliseconds(timeoutMs), std::span<const int>(descriptors.data(), count));
      if (key && key->key == KeyCode::Quit) {
        result.endRequest = *key;
        break;
      }
      if (key && keysToChild && !childEnded) {
        passKey(master, *key);
      } else if (key) {
        // After the child's end, keys are the program's again.
        result.keptKeys.push_back(*key);
      }
      timeoutMs = 0;  // the key source waited; the poll below only looks
    }
    std::array<pollfd, 2> watched{};
    for (size_t i = 0; i < count; ++i) watched[i] = {descriptors[i], POLLIN, 0};
    int ready = poll(watched.data(), count, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    if (watched[0].revents != 0) {
      if (!passOutput(master, output)) break;  // every holder of the child's side closed it
      if (childEnded) gapEnd = SteadyClock::now() + std::chrono::milliseconds(kLingerGapMs);
    }
    if (count > 1 && watched[1].revents != 0) {
      childEnded = true;
      lingerEnd = SteadyClock::now() + std::chrono::milliseconds(kLingerMs);
      gapEnd = SteadyClock::now() + std::chrono::milliseconds(kLingerGapMs);
    }
  }

  if (result.endRequest) endChild(pid, exitFd, childEnded);
  if (lent) keys_->lendToChild(false);
  if (exitFd >= 0) close(exitFd);
  close(master);
  waitForExit(pid);
  return result;
}

}  // namespace kartomix
