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

#include "host/key_bytes/legacy_key_bytes.h"
#include "host/posix/posix_io.h"

namespace kartomix {
namespace {

// The child's terminal has the console's size, so that programs format for it.
constexpr unsigned short kChildRows = 25;
constexpr unsigned short kChildColumns = 80;

constexpr size_t kChunkBytes = 4096;  // the most a read of the terminal gives
// A child that writes without a pause has its output shown at least this often.
constexpr int kShowEveryMs = 16;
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

// The errno the child sent before it gave up, 0 once the exec closed the pipe. The pipe is
// closed once read.
int startError(UniqueFd report) {
  int error = 0;
  size_t got = 0;
  while (got < sizeof error) {
    ssize_t n = read(report.get(), reinterpret_cast<char*>(&error) + got, sizeof error - got);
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

// A child on a pseudo-terminal of its own.
struct Child {
  pid_t pid = -1;
  // Where the child's output comes out: the master side of its terminal, or a pipe's end.
  UniqueFd terminal;
  UniqueFd pidFd;  // readable once the child has ended; none on old kernels
  int error = 0;   // the errno of a start that failed; then there is no child
};

// A pipe whose ends close on exec; the errno of a failure, else 0.
int openPipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return errno;
  readEnd = UniqueFd(ends[0]);
  writeEnd = UniqueFd(ends[1]);
  return 0;
}

// A child forked as `pid`, once it has reached its exec or reported why it could not.
Child started(Child child, pid_t pid, UniqueFd reportRead, UniqueFd reportWrite) {
  reportWrite = UniqueFd();  // the exec's close of the child's end then ends the read
  child.error = startError(std::move(reportRead));
  if (child.error != 0) {
    waitForExit(pid);
    child.terminal = UniqueFd();
    return child;
  }
  child.pid = pid;
  int output = child.terminal.get();
  fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);
  // -1 on old kernels: then the output's close alone ends the wait.
  child.pidFd = UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  return child;
}

// Starts `argv` in `directory` on a new pseudo-terminal of the console's size. A pipe, closed
// by the exec, tells the parent whether the exec was reached.
Child startOnTerminal(const char* directory, char* const argv[], char* const envp[]) {
  Child child;
  UniqueFd reportRead;
  UniqueFd reportWrite;
  child.error = openPipe(reportRead, reportWrite);
  if (child.error != 0) return child;
  winsize size{};
  size.ws_row = kChildRows;
  size.ws_col = kChildColumns;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    child.error = errno;
    return child;
  }
  // The forked child execs or _exits: no destructor of this frame runs there.
  if (pid == 0) becomeChild(directory, argv, envp, reportWrite.get());

  child.terminal = UniqueFd(master);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  return started(std::move(child), pid, std::move(reportRead), std::move(reportWrite));
}

// Starts `argv` in `directory` in a session of its own, its output on a pipe and its input
// empty. A pipe carries a long listing many times faster than a terminal does.
Child startOnPipe(const char* directory, char* const argv[], char* const envp[]) {
  Child child;
  UniqueFd reportRead;
  UniqueFd reportWrite;
  UniqueFd outputRead;
  UniqueFd outputWrite;
  child.error = openPipe(reportRead, reportWrite);
  if (child.error == 0) child.error = openPipe(outputRead, outputWrite);
  if (child.error != 0) return child;
  pid_t pid = fork();
  if (pid < 0) {
    child.error = errno;
    return child;
  }
  if (pid == 0) {
    setsid();
    int nothing = open("/dev/null", O_RDONLY);
    if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0) reportAndExit(reportWrite.get());
    if (dup2(outputWrite.get(), STDOUT_FILENO) < 0 || dup2(outputWrite.get(), STDERR_FILENO) < 0) {
      reportAndExit(reportWrite.get());
    }
    becomeChild(directory, argv, envp, reportWrite.get());
  }
  outputWrite = UniqueFd();  // the child's end closing is the end of its output
  child.terminal = std::move(outputRead);
  return started(std::move(child), pid, std::move(reportRead), std::move(reportWrite));
}

// Passes the child's output on, and the keys to it, until every holder of the child's side
// has closed it, the terminal stays quiet after the child's end (or others keep it busy too
// long), or the program is asked to end.
class ChildPump {
 public:
  ChildPump(const Child& child, ChildKeys* keys, bool keysToChild, const ChildOutput& output,
            ChildRun& result)
      : descriptors_{child.terminal.get(), child.pidFd.get()},
        keys_(keys),
        keysToChild_(keysToChild),
        output_(output),
        result_(result) {}

  // Whether the child was seen to end.
  bool run() {
    for (;;) {
      std::optional<int> timeoutMs = waitMs();
      if (!timeoutMs) break;
      // Output left unread is read on at once, the keys only looked at on the way.
      if (std::exchange(more_, false)) timeoutMs = 0;
      // Watched even without a keyboard: the key source also brings the requests to end.
      if (keys_ != nullptr) {
        if (!takeKey(*timeoutMs)) break;
        timeoutMs = 0;  // the key source waited; the poll below only looks
      }
      if (!takeOutput(*timeoutMs)) break;
    }
    return childEnded_;
  }

 private:
  // How long the next wait may last (-1: no limit); none once the lingering is over.
  std::optional<int> waitMs() const {
    if (!childEnded_) return -1;
    int ms = msUntil(std::min(lingerEnd_, gapEnd_));
    if (ms == 0) return std::nullopt;
    return ms;
  }

  // The terminal, and the child's end until it has come.
  std::span<const int> watched() const {
    size_t count = descriptors_[1] >= 0 && !childEnded_ ? 2 : 1;
    return {descriptors_.data(), count};
  }

  // One wait for a key; false on a request to end.
  bool takeKey(int timeoutMs) {
    std::optional<KeyEvent> key =
        keys_->nextOrReadable(std::chrono::milliseconds(timeoutMs), watched());
    if (!key) return true;
    if (key->key == KeyCode::Quit) {
      result_.endRequest = *key;
      return false;
    }
    if (keysToChild_ && !childEnded_) {
      passKey(descriptors_[0], *key);
    } else {
      // After the child's end, keys are the program's again.
      result_.keptKeys.push_back(*key);
    }
    return true;
  }

  // Passes what the child wrote on; false once the child's side is closed for good. It is
  // shown once the terminal has no more for now, and a frame's time after it came while the
  // child writes on without a pause; then the keys are looked at before it reads on.
  bool passOutput() {
    std::array<char, kChunkBytes> buffer{};
    for (;;) {
      ssize_t n = read(descriptors_[0], buffer.data(), buffer.size());
      if (n > 0) {
        if (!unshown_) unshownSince_ = SteadyClock::now();
        unshown_ = true;
        output_.write(std::string_view(buffer.data(), static_cast<size_t>(n)));
        // Shown, and back to the keys: a child that never pauses must not keep out a request
        // to end, nor the keys it is lent.
        if (SteadyClock::now() - unshownSince_ >= std::chrono::milliseconds(kShowEveryMs)) {
          show();
          more_ = true;
          return true;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // EAGAIN: nothing more for now. EIO or 0: every holder of the child's side has closed it.
      bool open = n < 0 && errno == EAGAIN;
      show();
      return open;
    }
  }

  void show() {
    if (!unshown_) return;
    unshown_ = false;
    output_.show();
  }

  // One wait for the terminal or the child's end; false once the child's side is closed for
  // good.
  bool takeOutput(int timeoutMs) {
    std::span<const int> fds = watched();
    std::array<pollfd, 2> polled{};
    for (size_t i = 0; i < fds.size(); ++i) polled[i] = {fds[i], POLLIN, 0};
    // Interrupted or timed out, the loop looks again.
    if (poll(polled.data(), fds.size(), timeoutMs) <= 0) return true;
    if (polled[0].revents != 0) {
      if (!passOutput()) return false;
      if (childEnded_) {
        gapEnd_ = SteadyClock::now() + std::chrono::milliseconds(PosixProcesses::kLingerGapMs);
      }
    }
    if (fds.size() > 1 && polled[1].revents != 0) {
      childEnded_ = true;
      lingerEnd_ = SteadyClock::now() + std::chrono::milliseconds(PosixProcesses::kLingerMs);
      gapEnd_ = SteadyClock::now() + std::chrono::milliseconds(PosixProcesses::kLingerGapMs);
    }
    return true;
  }

  std::array<int, 2> descriptors_;  // the terminal, the child's end
  ChildKeys* keys_;
  bool keysToChild_;
  const ChildOutput& output_;
  ChildRun& result_;
  bool childEnded_ = false;
  SteadyClock::time_point lingerEnd_, gapEnd_;
  bool unshown_ = false;  // written on and not shown yet; the first of it came at unshownSince_
  SteadyClock::time_point unshownSince_;
  bool more_ = false;  // passOutput left off with more to read
};

// The terminal is closed before the child is reaped: a child still writing to it then ends.
void closeAndReap(Child& child) {
  child.pidFd = UniqueFd();
  child.terminal = UniqueFd();
  waitForExit(child.pid);
}

}  // namespace

StartFailure startFailureOfErrno(int error) {
  if (error == ENOMEM || error == EAGAIN) return StartFailure::OutOfMemory;
  return StartFailure::Other;
}

PosixProcesses::PosixProcesses(ChildKeys* keys, std::string selfExecutable, std::string cDriveRoot)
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
                             const std::vector<std::string>& environment, const ChildOutput& output,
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
  // The built-in interpreter given one command only writes: it needs no terminal.
  bool writesOnly = arguments[0] == kBuiltInShellPath && arguments.size() > 1 && !keysToChild;
  Child child = writesOnly ? startOnPipe(cDriveRoot_.c_str(), argv.data(), envp.data())
                           : startOnTerminal(cDriveRoot_.c_str(), argv.data(), envp.data());
  if (child.error != 0) {
    result.failure = startFailureOfErrno(child.error);
    return result;
  }

  bool lent = keys_ != nullptr && keys_->hasKeyboard() && keysToChild;
  if (lent) keys_->lendToChild(true);
  bool childEnded = ChildPump(child, keys_, keysToChild, output, result).run();
  if (result.endRequest) endChild(child.pid, child.pidFd.get(), childEnded);
  if (lent) keys_->lendToChild(false);
  closeAndReap(child);
  return result;
}

}  // namespace kartomix
