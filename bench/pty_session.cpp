#include "pty_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace bench {
namespace {

// Primary device attributes of a VT220 with colour; no answer to the kitty query.
constexpr std::string_view kDeviceAttributesQuery = "\x1b[c";
constexpr std::string_view kDeviceAttributesReply = "\x1b[?62;22c";
constexpr std::string_view kCursorPositionQuery = "\x1b[6n";
constexpr std::string_view kCursorColourQuery = "\x1b]12;?";
constexpr std::string_view kCursorColourReply = "\x1b]12;rgb:ffff/ffff/ffff\x1b\\";
// The longest query less one byte: what a read may have cut off at its end.
constexpr size_t kTailKept = 7;
// How often a settling program is looked at: its output, its CPU time, its input queue. The
// end is known to within one look, so looks come close while the program is busy and far apart
// once it has been still for a while.
constexpr auto kLook = std::chrono::microseconds(200);
constexpr auto kCloseLook = std::chrono::microseconds(20);
constexpr auto kBusyWithin = std::chrono::milliseconds(2);

long long cpuValue(const CpuTime& time) {
  return time.ns > 0 ? time.ns : time.ticks;
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& argv, const std::string& workingDirectory,
                       TerminalAnswers answers, const std::string& term)
    : answers_(answers) {
  // Spawned, not forked: a fork copies the bench's own page tables first, which would add the
  // bench's size to every program's start-up.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with("TERM=") || text.starts_with("TMUX=")) continue;
    environment.emplace_back(text);
  }
  environment.push_back("TERM=" + term);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ioctl(master_, TIOCSWINSZ, &size);
  std::string slave = ptsname(master_);
  // A new session, whose leader's first open of a terminal makes it the controlling one.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slave.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  started_ = SteadyClock::now();
  int failed = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
  lastByte_ = started_;
}

PtySession::~PtySession() {
  stop();
  if (master_ >= 0) close(master_);
}

std::string PtySession::readUntilQuiet(std::chrono::milliseconds quiet,
                                       std::chrono::milliseconds limit) {
  std::string got;
  auto deadline = SteadyClock::now() + limit;
  auto quietUntil = SteadyClock::now() + quiet;
  for (;;) {
    auto now = SteadyClock::now();
    auto until = std::min(deadline, quietUntil);
    if (now >= until) break;
    int waitMs =
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    pollfd in{master_, POLLIN, 0};
    int ready = poll(&in, 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) break;  // the program has gone
    lastByte_ = SteadyClock::now();
    quietUntil = lastByte_ + quiet;
    std::string_view chunk(buffer, static_cast<size_t>(n));
    got += chunk;
    totalBytes_ += chunk.size();
    answerQueries(chunk);
  }
  return got;
}

bool PtySession::readSome(std::chrono::microseconds wait, std::string& got) {
  timespec timeout{0, static_cast<long>(wait.count() * 1000)};
  pollfd in{master_, POLLIN, 0};
  int ready = ppoll(&in, 1, &timeout, nullptr);
  if (ready <= 0) return true;
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  lastByte_ = SteadyClock::now();
  std::string_view chunk(buffer, static_cast<size_t>(n));
  got += chunk;
  totalBytes_ += chunk.size();
  answerQueries(chunk);
  return true;
}

Settled PtySession::readUntilSettled(std::chrono::milliseconds quiet,
                                     std::chrono::milliseconds limit,
                                     const std::function<bool(const std::string&)>& ready) {
  Settled result;
  // The bytes typed and not yet read wait in the slave's input queue, which only a descriptor
  // of the slave can count (FIONREAD); the master's own counts are of the other direction.
  int slave = -1;
  if (const char* name = ptsname(master_)) slave = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  auto from = SteadyClock::now();
  auto deadline = from + limit;
  SteadyClock::time_point never{};
  SteadyClock::time_point cpuGrew = never, emptied = never;
  CpuWatch watch(pid_);
  CpuTime cpu = watch.read();
  bool wasEmpty = false;
  bool gone = false;
  for (;;) {
    auto now = SteadyClock::now();
    int queued = 0;
    if (slave >= 0 && ioctl(slave, FIONREAD, &queued) != 0) queued = 0;
    bool isReady = !ready || ready(result.out);
    bool empty = isReady && queued == 0;
    if (empty && !wasEmpty) emptied = now;
    wasEmpty = empty;
    CpuTime latest = watch.read();
    if (cpuValue(latest) != cpuValue(cpu)) {
      cpuGrew = now;
      cpu = latest;
    }
    bool quietOut = now - std::max(lastByte_, from) >= quiet;
    bool quietCpu = now - std::max(cpuGrew, from) >= quiet;
    if (empty && quietOut && quietCpu) {
      result.settled = true;
      break;
    }
    if (now >= deadline) break;
    auto lastSign = std::max({lastByte_, cpuGrew, from});
    auto look = now - lastSign < kBusyWithin ? kCloseLook : kLook;
    if (gone) {
      std::this_thread::sleep_for(look);
    } else {
      gone = !readSome(look, result.out);
    }
  }
  if (slave >= 0) close(slave);
  result.end = std::max({lastByte_, cpuGrew, emptied, from});
  result.cpu = cpu;
  return result;
}

void PtySession::answerQueries(std::string_view output) {
  std::string seen = tail_ + std::string(output);
  // A terminal answers its queries one after the other, in the order they came.
  std::vector<std::pair<size_t, std::string_view>> answers;
  auto find = [&](std::string_view query, std::string_view reply) {
    for (size_t at = seen.find(query); at != std::string::npos; at = seen.find(query, at + 1)) {
      if (at + query.size() > tail_.size()) answers.emplace_back(at, reply);
    }
  };
  if (answers_.deviceAttributes) find(kDeviceAttributesQuery, kDeviceAttributesReply);
  if (answers_.cursorColour) find(kCursorColourQuery, kCursorColourReply);
  find(kCursorPositionQuery, "\x1b[1;1R");
  std::sort(answers.begin(), answers.end());
  for (const auto& [at, reply] : answers) type(reply);
  tail_ = seen.substr(seen.size() > kTailKept ? seen.size() - kTailKept : 0);
}

void PtySession::type(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

Settled PtySession::paste(std::string_view bytes, std::chrono::milliseconds quiet,
                          std::chrono::milliseconds limit) {
  // The program answers while the paste is still going in: both ends must be read at once,
  // or each would wait for the other's buffer to empty.
  std::atomic<bool> done{false};
  std::atomic<bool> abandon{false};
  std::thread writer([this, bytes, &done, &abandon] {
    for (std::string_view rest = bytes; !rest.empty() && !abandon;) {
      // Never blocked for long, so that a program that stops reading does not hold it.
      pollfd out{master_, POLLOUT, 0};
      if (poll(&out, 1, 100) <= 0) continue;
      ssize_t n = write(master_, rest.data(), std::min<size_t>(rest.size(), 4096));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    done = true;
  });
  // Quiet while the paste is still going in is no end: the program may be busy with it.
  Settled result = readUntilSettled(quiet, limit, [&](const std::string&) { return done.load(); });
  abandon = true;
  writer.join();
  return result;
}

void PtySession::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    // Keep the pty drained, or a program writing its last bytes would never end.
    readUntilQuiet(std::chrono::milliseconds(10), std::chrono::milliseconds(10));
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

CpuWatch::CpuWatch(pid_t pid) : pid_(pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  tasks_ = open(tasks.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

CpuWatch::~CpuWatch() {
  for (const auto& [id, fd] : stats_) close(fd);
  if (tasks_ >= 0) close(tasks_);
}

CpuTime CpuWatch::read() {
  CpuTime time;
  // Threads come and go: the list is read again each time, the files of known ones kept.
  if (tasks_ >= 0 && lseek(tasks_, 0, SEEK_SET) == 0) {
    alignas(8) char entries[4096];
    std::vector<long> ids;
    for (;;) {
      long n = syscall(SYS_getdents64, tasks_, entries, sizeof entries);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
        if (entry->d_name[0] != '.') ids.push_back(std::strtol(entry->d_name, nullptr, 10));
        at += entry->d_reclen;
      }
    }
    for (long id : ids) {
      auto known = std::find_if(stats_.begin(), stats_.end(),
                                [id](const auto& stat) { return stat.first == id; });
      if (known == stats_.end()) {
        std::string path =
            "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(id) + "/schedstat";
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        known = stats_.insert(stats_.end(), {id, fd});
      }
      char text[96];
      ssize_t got = pread(known->second, text, sizeof text - 1, 0);
      if (got <= 0) continue;
      text[got] = '\0';
      time.ns += std::strtoll(text, nullptr, 10);
    }
  }
  if (time.ns > 0) return time;
  // Without schedstat: clock ticks, utime + stime, counted from the ')' after the name.
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int n = 3; fields >> field; ++n) {
      if (n == 14) time.ticks += std::strtol(field.c_str(), nullptr, 10);
      if (n == 15) {
        time.ticks += std::strtol(field.c_str(), nullptr, 10);
        break;
      }
    }
  }
  return time;
}

CpuTime cpuTimeOf(pid_t pid) {
  return CpuWatch(pid).read();
}

long peakResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace bench
