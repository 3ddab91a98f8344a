// Helpers that watch a program from outside: strace attached to it for a while, the system
// calls of a trace counted, and a virtual desktop for the window.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace bench {

// strace attached to `pid` from construction until stop(), tracing the calls named in
// `calls` (strace's -e trace= list) of all its threads into `file`.
class AttachedTrace {
 public:
  AttachedTrace(pid_t pid, const std::string& calls, const std::string& file);
  ~AttachedTrace();
  AttachedTrace(const AttachedTrace&) = delete;
  AttachedTrace& operator=(const AttachedTrace&) = delete;

  bool attached() const { return attached_; }
  // Detaches; the trace file is complete after it.
  void stop();

 private:
  pid_t strace_ = -1;
  bool attached_ = false;
};

// How many times each system call appears in a trace written by strace -f (with or without
// pids in front).
std::map<std::string, int> countCalls(const std::string& traceFile);

// An Xvfb server of its own for as long as the object lives; display() is empty when Xvfb
// is missing or did not start.
class VirtualDesktop {
 public:
  VirtualDesktop();
  ~VirtualDesktop();
  VirtualDesktop(const VirtualDesktop&) = delete;
  VirtualDesktop& operator=(const VirtualDesktop&) = delete;

  const std::string& display() const { return display_; }
  const std::string& problem() const { return problem_; }

 private:
  pid_t server_ = -1;
  std::string display_;
  std::string problem_;
};

// The name of the system call on one line of an strace trace; empty when there is none.
std::string callOnLine(const std::string& line);

}  // namespace bench
