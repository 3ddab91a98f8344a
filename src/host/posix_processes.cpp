#include "host/posix_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

extern char** environ;

namespace kartomix {
namespace {

// The child's terminal has the console's size, so that programs format for it.
constexpr unsigned short kChildRows = 25;
constexpr unsigned short kChildColumns = 80;

// A grandchild may keep the terminal open after the child has ended; its output is waited
// for only this long after the last byte.
constexpr int kLingerMs = 200;

constexpr size_t kChunkBytes = 4096;

int retryOnInterrupt(const auto& call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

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
  retryOnInterrupt([&] { return static_cast<int>(waitpid(pid, &status, 0)); });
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

// Keys go to the child as typed. Keys that do not fit the child's full input are lost, as
// they are when a keyboard buffer is full. False once the keyboard is gone.
bool passKeys(int keyboard, int master) {
  std::array<char, 256> buffer;
  ssize_t n = read(keyboard, buffer.data(), buffer.size());
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  size_t sent = 0;
  while (sent < static_cast<size_t>(n)) {
    ssize_t w = write(master, buffer.data() + sent, static_cast<size_t>(n) - sent);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    sent += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

StartFailure startFailureOfErrno(int error) {
  if (error == ENOMEM || error == EAGAIN) return StartFailure::OutOfMemory;
  return StartFailure::Other;
}

PosixProcesses::PosixProcesses(int keyboardFd, std::string selfExecutable, std::string cDriveRoot)
    : keyboardFd_(keyboardFd),
      selfExecutable_(std::move(selfExecutable)),
      cDriveRoot_(std::move(cDriveRoot)) {}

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

StartFailure PosixProcesses::run(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment,
                                 const std::function<void(std::string_view)>& output) {
  if (arguments.empty() || arguments[0].empty()) return StartFailure::Other;
  // Everything the child needs is made before the fork.
  std::vector<std::string> line = commandLine(arguments);
  std::vector<std::string> entries = environment;
  std::vector<char*> argv = pointersTo(line);
  std::vector<char*> envp = pointersTo(entries);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return startFailureOfErrno(errno);
  winsize size{};
  size.ws_row = kChildRows;
  size.ws_col = kChildColumns;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    return startFailureOfErrno(error);
  }
  if (pid == 0) becomeChild(cDriveRoot_.c_str(), argv.data(), envp.data(), report[1]);

  close(report[1]);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  int error = startError(report[0]);
  close(report[0]);
  if (error != 0) {
    waitForExit(pid);
    close(master);
    return startFailureOfErrno(error);
  }

  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  // -1 on old kernels: then the terminal's close alone ends the wait.
  int exitFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool keyboardOpen = keyboardFd_ >= 0;
  bool childEnded = false;
  for (;;) {
    std::array<pollfd, 3> watched{};
    nfds_t count = 0;
    watched[count++] = {master, POLLIN, 0};
    nfds_t keyboardSlot = count;
    if (keyboardOpen && !childEnded) watched[count++] = {keyboardFd_, POLLIN, 0};
    nfds_t exitSlot = count;
    if (exitFd >= 0 && !childEnded) watched[count++] = {exitFd, POLLIN, 0};

    int ready = poll(watched.data(), count, childEnded ? kLingerMs : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // the child has ended and its terminal stayed quiet
    if (watched[0].revents != 0 && !passOutput(master, output)) break;
    if (keyboardSlot < exitSlot && watched[keyboardSlot].revents != 0) {
      keyboardOpen = (watched[keyboardSlot].revents & POLLIN) != 0 && passKeys(keyboardFd_, master);
    }
    if (exitSlot < count && watched[exitSlot].revents != 0) childEnded = true;
  }

  if (exitFd >= 0) close(exitFd);
  close(master);
  waitForExit(pid);
  return StartFailure::None;
}

}  // namespace kartomix
