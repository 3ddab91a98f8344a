// A program run on a pseudo-terminal of 80 by 25, with this side acting as the terminal:
// it reads what the program draws, types keys, and answers the device-attributes query as
// a VT220-class terminal without the kitty keyboard protocol does, and the query for the
// cursor's colour as xterm does. Either answer can be left out, as by a terminal that never
// answers.
#pragma once

#include <sys/types.h>

#include <utility>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

using SteadyClock = std::chrono::steady_clock;

// The process's CPU time so far: utime + stime in clock ticks from /proc/<pid>/stat, and
// the nanoseconds its threads ran from their schedstat, which is finer.
struct CpuTime {
  long ticks = 0;
  long long ns = 0;
};
CpuTime cpuTimeOf(pid_t pid);

// The same, read many times in a row: the process's files stay open, so that a look costs a
// few reads and not a walk of /proc, and looks can come close together.
class CpuWatch {
 public:
  explicit CpuWatch(pid_t pid);
  ~CpuWatch();
  CpuWatch(const CpuWatch&) = delete;
  CpuWatch& operator=(const CpuWatch&) = delete;
  CpuTime read();

 private:
  pid_t pid_;
  int tasks_ = -1;                           // /proc/<pid>/task
  std::vector<std::pair<long, int>> stats_;  // each thread's id and its schedstat
};

// Where a measured run ended: the latest of the last byte the program sent, the last time its
// CPU time was seen growing and the moment its input queue was seen empty.
struct Settled {
  std::string out;  // what it sent meanwhile
  SteadyClock::time_point end;
  CpuTime cpu;           // its CPU time at the end
  bool settled = false;  // false: the limit came first
};

// Which queries the terminal answers.
struct TerminalAnswers {
  bool deviceAttributes = true;
  bool cursorColour = true;
};

class PtySession {
 public:
  PtySession(const std::vector<std::string>& argv, const std::string& workingDirectory,
             TerminalAnswers answers = {}, const std::string& term = "xterm-256color");
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Reads until nothing has come for `quiet`, or `limit` has passed. Returns the bytes read.
  std::string readUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
  void type(std::string_view bytes);
  // Reads until `ready` holds for what was read, the program has read everything typed to it,
  // has sent nothing for `quiet` and its CPU time has not grown for `quiet`; or until `limit`.
  Settled readUntilSettled(std::chrono::milliseconds quiet, std::chrono::milliseconds limit,
                           const std::function<bool(const std::string&)>& ready = {});
  // Types `bytes` all at once, as a paste, from another thread while this one reads what the
  // program sends, until everything is typed and the program has settled as above.
  Settled paste(std::string_view bytes, std::chrono::milliseconds quiet,
                std::chrono::milliseconds limit);

  pid_t pid() const { return pid_; }
  SteadyClock::time_point started() const { return started_; }
  SteadyClock::time_point lastByte() const { return lastByte_; }
  size_t totalBytes() const { return totalBytes_; }

  // SIGTERM, then SIGKILL if it has not gone within a second.
  void stop();

 private:
  void answerQueries(std::string_view output);
  // One read of what is waiting, for at most `wait`; false when the program has gone.
  bool readSome(std::chrono::microseconds wait, std::string& got);

  TerminalAnswers answers_;
  int master_ = -1;
  pid_t pid_ = -1;
  SteadyClock::time_point started_;
  SteadyClock::time_point lastByte_;
  size_t totalBytes_ = 0;
  std::string tail_;  // the end of the last read, where a query may have been cut
};

// VmHWM from /proc/<pid>/status, in KiB; -1 if it cannot be read.
long peakResidentKib(pid_t pid);

}  // namespace bench
