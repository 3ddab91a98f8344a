/*
 * Runs strace and Xvfb as child processes for as long as an object needs them, and counts system
 * calls in the text strace writes. Both classes look up their program, start it through spawn()
 * and keep its pid, by which they later signal and reap it. A trace should be stopped before its
 * file is counted.
 */
#include "tracing.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "peers.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

// Whether a tracer is attached to `pid`, from its status.
bool traced(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The 10 skips "TracerPid:", and strtol skips the tab after it. A value of 0 means no tracer.
    if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
  }
  return false;
}

pid_t spawn(std::vector<std::string> argv, int keepFd = -1) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The child would otherwise inherit the bench's open pipes and terminals and keep them open.
  // Numbers from 256 up are not covered.
  for (int fd = 3; fd < 256; ++fd) {
    if (fd != keepFd) close(fd);
  }
  execProgram(std::move(argv));
}

}  // namespace

AttachedTrace::AttachedTrace(pid_t pid, const std::string& calls, const std::string& file) {
  std::string strace = findProgram("strace");
  if (strace.empty()) return;
  strace_ =
      spawn({strace, "-f", "-qq", "-p", std::to_string(pid), "-e", "trace=" + calls, "-o", file});
  // Waits about 3 seconds at most, 300 looks of 10 ms. On a timeout attached_ stays false, but
  // strace_ is still set for stop() to reap.
  for (int i = 0; i < 300 && !attached_; ++i) {
    std::this_thread::sleep_for(10ms);
    attached_ = traced(pid);
  }
  // strace attaches the threads one by one after the first; give it a moment for the rest.
  if (attached_) std::this_thread::sleep_for(100ms);
}

AttachedTrace::~AttachedTrace() {
  stop();
}

void AttachedTrace::stop() {
  // Makes a second stop(), or the destructor after one, do nothing. It also keeps a failed fork's
  // -1 from kill(), where it would address every process that may be signalled.
  if (strace_ <= 0) return;
  kill(strace_, SIGINT);
  waitpid(strace_, nullptr, 0);
  strace_ = -1;
}

std::string callOnLine(const std::string& line) {
  size_t open = line.find('(');
  if (open == std::string::npos) return "";
  // Walks back from the first bracket over the name: "4211 openat(AT_FDCWD" gives "openat", with
  // the pid left out.
  size_t start = open;
  while (start > 0 &&
         (std::isalnum(static_cast<unsigned char>(line[start - 1])) || line[start - 1] == '_'))
    --start;
  std::string name = line.substr(start, open - start);
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return "";
  return name;
}

std::map<std::string, int> countCalls(const std::string& traceFile) {
  std::map<std::string, int> counts;
  std::ifstream in(traceFile);
  std::string line;
  while (std::getline(in, line)) {
    // Calls cut in two by another thread's are counted where they begin.
    if (line.find("resumed>") != std::string::npos) continue;
    std::string call = callOnLine(line);
    if (!call.empty()) ++counts[call];
  }
  return counts;
}

VirtualDesktop::VirtualDesktop() {
  std::string xvfb = findProgram("Xvfb");
  if (xvfb.empty()) {
    problem_ = "Xvfb is not installed";
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    problem_ = "no pipe";
    return;
  }
  // With -displayfd the server picks a free display and writes its number and a newline to this
  // pipe, so its end must survive spawn().
  server_ = spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                   "-nolisten", "tcp"},
                  fds[1]);
  // With this copy closed, a server that dies gives end of file at once instead of a full
  // 10-second wait.
  close(fds[1]);
  std::string number;
  pollfd in{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&in, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    problem_ = "Xvfb did not start";
    return;
  }
  display_ = ":" + number;
}

VirtualDesktop::~VirtualDesktop() {
  if (server_ <= 0) return;
  kill(server_, SIGTERM);
  waitpid(server_, nullptr, 0);
}

}  // namespace bench
