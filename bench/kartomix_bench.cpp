// Measures kartomix against its speed and resource targets and prints one table: idle CPU
// while waiting for a key, bytes sent to the terminal, start-up time, the header tool's
// system calls on the ROM, and peak resident memory.
//   kartomix_bench [--binary PATH] [--idle-seconds N] [--runs N] [--no-dialog]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"

namespace {

using namespace std::chrono_literals;
using bench::PtySession;
using bench::SteadyClock;
namespace fs = std::filesystem;

constexpr std::string_view kF1 = "\x1bOP";
constexpr std::string_view kF3 = "\x1bOR";
constexpr std::string_view kF4 = "\x1bOS";
constexpr std::string_view kMenuText = "KARTOMIX";
constexpr std::string_view kRomNamePrompt = "Name of the ROM >";
constexpr auto kQuiet = 250ms;
constexpr auto kLimit = 5s;

struct Options {
  std::string binary =
#ifdef KARTOMIX_BINARY
      KARTOMIX_BINARY;
#else
      "build/kartomix";
#endif
  int idleSeconds = 10;
  int runs = 21;
  bool dialog = true;
};

struct Row {
  std::string target;
  std::string goal;
  std::string measured;
  std::string verdict;  // "met", "MISSED", or a reason it was not measured
};

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string verdict(bool met) {
  return met ? "met" : "MISSED";
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double ms(SteadyClock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A ROM of `size` bytes with a title in its header.
void writeRom(const fs::path& path, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) & 0xFF);
  std::string title = "BENCHMARK ROM   ";
  bytes.replace(0x134, title.size(), title);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

class Bench {
 public:
  Bench(Options options, fs::path work) : options_(std::move(options)), work_(std::move(work)) {}

  void run() {
    startUp();
    idleAndMemory();
    typedCharacter();
    headerTool();
    bigFolder();
    print();
  }

 private:
  std::vector<std::string> terminalArgs() const {
    return {options_.binary, "--terminal", "--drive-c", work_.string()};
  }

  // Process start to the last byte of the first menu frame, and the bytes of that frame.
  void startUp() {
    std::vector<double> times;
    size_t menuBytes = 0;
    bool sawMenu = true;
    for (int i = 0; i < options_.runs; ++i) {
      PtySession session(terminalArgs(), work_);
      std::string out = session.readUntilQuiet(kQuiet, kLimit);
      sawMenu = sawMenu && out.find(kMenuText) != std::string::npos;
      times.push_back(ms(session.lastByte() - session.started()));
      menuBytes = std::max(menuBytes, out.size());
    }
    double startUpMs = median(times);
    rows_.push_back({"start-up to the full menu (median of " + std::to_string(options_.runs) + ")",
                     "< 5 ms", format("%.2f ms", startUpMs),
                     sawMenu ? verdict(startUpMs < 5.0) : "no menu seen"});
    rows_.push_back({"bytes to draw the whole menu", "<= 1024",
                     std::to_string(menuBytes) + " bytes",
                     sawMenu ? verdict(menuBytes <= 1024) : "no menu seen"});
  }

  // Share of one core used while the program waits for a key.
  Row idleRow(PtySession& session, const std::string& screen) {
    bench::CpuTime before = bench::cpuTimeOf(session.pid());
    auto from = SteadyClock::now();
    session.readUntilQuiet(std::chrono::seconds(options_.idleSeconds),
                           std::chrono::seconds(options_.idleSeconds));
    bench::CpuTime after = bench::cpuTimeOf(session.pid());
    double wallNs = ms(SteadyClock::now() - from) * 1e6;
    long ticks = after.ticks - before.ticks;
    // Clock ticks are 10 ms, the whole budget of 10 s; the threads' run time is finer where
    // the kernel keeps it.
    bool fine = before.ns > 0 && after.ns > 0;
    double usedNs =
        fine ? static_cast<double>(after.ns - before.ns)
             : static_cast<double>(ticks) * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
    double percent = 100.0 * usedNs / wallNs;
    return {"idle CPU, " + screen + " (" + std::to_string(options_.idleSeconds) + " s)",
            "< 0.1% of a core",
            format("%.4f%%", percent) + " (" + std::to_string(ticks) + " ticks" +
                (fine ? "" : ", no schedstat") + ")",
            verdict(percent < 0.1)};
  }

  void idleAndMemory() {
    PtySession session(terminalArgs(), work_);
    session.readUntilQuiet(kQuiet, kLimit);
    rows_.push_back(idleRow(session, "hidden command input"));
    session.type(kF4);
    session.readUntilQuiet(kQuiet, kLimit);
    rows_.push_back(idleRow(session, "help screen"));
    session.type(kF3);  // leaves the help and opens the version screen
    session.readUntilQuiet(kQuiet, kLimit);
    rows_.push_back(idleRow(session, "version screen"));
    long peak = bench::peakResidentKib(session.pid());
    rows_.push_back({"peak resident memory, terminal display", "< 8192 KiB",
                     std::to_string(peak) + " KiB (VmHWM)", verdict(peak >= 0 && peak < 8192)});
  }

  // Bytes for one character typed into a visible line input, the most of three.
  static size_t bytesPerCharacter(PtySession& session) {
    size_t most = 0;
    for (char c : std::string_view("abc")) {
      session.type(std::string_view(&c, 1));
      most = std::max(most, session.readUntilQuiet(kQuiet, kLimit).size());
    }
    return most;
  }

  void typedCharacter() {
    PtySession session(terminalArgs(), work_);
    session.readUntilQuiet(kQuiet, kLimit);
    session.type(kF1);
    std::string header = session.readUntilQuiet(kQuiet, kLimit);
    if (header.find(kRomNamePrompt) == std::string::npos) {
      rows_.push_back({"bytes per typed character", "<= 20", "-", "no ROM name prompt seen"});
      return;
    }
    size_t ours = bytesPerCharacter(session);
    rows_.push_back({"bytes per typed character (header tool's name prompt)", "<= 20",
                     std::to_string(ours) + " bytes", verdict(ours <= 20)});

    std::string dialog = options_.dialog ? findProgram("dialog") : "";
    if (dialog.empty()) {
      rows_.push_back({"  the same in dialog --inputbox", "for comparison", "-",
                       "skipped: dialog is not installed"});
      return;
    }
    PtySession box({dialog, "--inputbox", "Name of the ROM", "8", "40"}, work_);
    box.readUntilQuiet(kQuiet, kLimit);
    size_t theirs = bytesPerCharacter(box);
    std::string ratio = theirs ? format("%.2f", static_cast<double>(ours) / theirs) : "-";
    rows_.push_back({"  the same in dialog --inputbox", "for comparison",
                     std::to_string(theirs) + " bytes, ratio " + ratio, verdict(ours <= theirs)});
  }

  // One headless session: the header tool on `rom`, with or without strace. Returns the
  // wall time in ms, or -1 if the program failed.
  double headerSession(const std::string& rom, const std::string& trace) {
    fs::path input = work_ / "header-input.txt";
    std::ofstream(input) << "header\n" << rom << "\nNEWTITLE\nfim\n";
    std::vector<std::string> argv;
    if (!trace.empty()) {
      argv = {findProgram("strace"),
              "-f",
              "-qq",
              "-y",
              "-o",
              trace,
              "-e",
              "trace=read,write,pread64,pwrite64,readv,writev,preadv,pwritev"};
    }
    for (const std::string& arg :
         {options_.binary, std::string("--headless"), std::string("--drive-c"), work_.string()}) {
      argv.push_back(arg);
    }
    return timedRun(argv, work_, input, "/dev/null");
  }

  // System calls of the traced session that name the ROM file, by name.
  static std::vector<std::pair<std::string, int>> romCalls(const std::string& trace,
                                                           const std::string& romPath) {
    std::vector<std::pair<std::string, int>> counts;
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
      size_t open = line.find('(');
      if (open == std::string::npos || line.find("<" + romPath + ">") == std::string::npos)
        continue;
      size_t start = line.find_last_of(" ", open);
      std::string call = line.substr(start == std::string::npos ? 0 : start + 1,
                                     open - (start == std::string::npos ? 0 : start + 1));
      auto found = std::find_if(counts.begin(), counts.end(),
                                [&](const auto& entry) { return entry.first == call; });
      if (found == counts.end()) {
        counts.emplace_back(call, 1);
      } else {
        ++found->second;
      }
    }
    return counts;
  }

  void headerTool() {
    struct Rom {
      std::string name;
      size_t size;
    };
    const Rom roms[] = {{"big.gb", 8u << 20}, {"small.gb", 32u << 10}};
    std::string strace = findProgram("strace");
    for (const Rom& rom : roms) writeRom(work_ / rom.name, rom.size);
    sync();  // no write-back of the new files while they are timed
    for (const Rom& rom : roms) {
      fs::path path = work_ / rom.name;
      std::string label = rom.size >= (1u << 20) ? "8 MiB" : "32 KiB";
      if (strace.empty()) {
        rows_.push_back({"header tool ROM calls, " + label, "1 read, 1 write", "-",
                         "skipped: strace is not installed"});
        continue;
      }
      std::string trace = (work_ / ("trace-" + rom.name)).string();
      bool ran = headerSession(rom.name, trace) >= 0;
      int reads = 0;
      int writes = 0;
      std::string listed;
      for (const auto& [call, count] : romCalls(trace, fs::canonical(path).string())) {
        if (call.find("read") != std::string::npos) reads += count;
        if (call.find("write") != std::string::npos) writes += count;
        listed += (listed.empty() ? "" : ", ") + call + " " + std::to_string(count);
      }
      rows_.push_back({"header tool ROM calls, " + label, "1 read, 1 write",
                       listed.empty() ? "none" : listed,
                       ran ? verdict(reads == 1 && writes == 1) : "the session failed"});
    }
    // Taken in turns, so that a change of the machine's load falls on both alike.
    std::vector<double> times[2];
    for (int i = 0; i < std::max(11, options_.runs); ++i) {
      for (int r = 0; r < 2; ++r) {
        double time = headerSession(roms[r].name, "");
        if (time >= 0) times[r].push_back(time);
      }
    }
    std::vector<double> medians = {median(times[0]), median(times[1])};
    double big = medians[0];
    double small = medians[1];
    bool same = big - small <= std::max(2.0, small * 0.25);
    rows_.push_back({"header tool time, 8 MiB against 32 KiB (median)", "the same",
                     format("%.2f ms", big) + " / " + format("%.2f ms", small), verdict(same)});
  }

  // Runs `argv` in `directory` with `input` as its standard input (a file) and its output
  // into `output`, without COMSPEC so that F2 lists through the program's own interpreter.
  // Returns the wall time in ms, or -1 if it failed.
  static double timedRun(std::vector<std::string> argv, const fs::path& directory,
                         const fs::path& input, const fs::path& output) {
    auto from = SteadyClock::now();
    pid_t pid = fork();
    if (pid == 0) {
      int in = open(input.c_str(), O_RDONLY);
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || chdir(directory.c_str()) != 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      unsetenv("COMSPEC");
      std::vector<char*> args;
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double elapsed = ms(SteadyClock::now() - from);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
  }

  // The median time of `runs` runs, -1 if any failed.
  double medianRun(int runs, const std::function<double()>& run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      double time = run();
      if (time < 0) return -1;
      times.push_back(time);
    }
    return median(times);
  }

  Row timedRow(const std::string& target, double time) const {
    return {target, "< 500 ms", time < 0 ? "-" : format("%.1f ms", time),
            time < 0 ? "the run failed" : verdict(time < 500)};
  }

  // Drive C: holding 20,000 long names: the listing of F2, and an open by the alias that the
  // listing shows, each of which must cost time in proportion to the folder.
  void bigFolder() {
    constexpr int kNames = 20000;
    fs::path folder = work_ / "big";
    fs::create_directory(folder);
    char name[64];
    for (int i = 0; i < kNames; ++i) {
      std::snprintf(name, sizeof name, "super game number %05d (europe) [!].gb", i);
      std::ofstream(folder / name);
    }
    const std::string wanted = "super game number 10000 (europe) [!].gb";
    fs::path none = work_ / "no-input.txt";
    std::ofstream(none).flush();
    fs::path listing = work_ / "listing.txt";
    int runs = std::max(5, std::min(options_.runs, 11));
    double dir = medianRun(runs, [&] {
      return timedRun({options_.binary, "--built-in-shell", "/C", "dir", ".gb*"}, folder, none,
                      listing);
    });
    std::string alias;
    std::ifstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" " + wanted) == std::string::npos || line.size() < 12) continue;
      std::string base = line.substr(0, 8);
      base.erase(base.find_last_not_of(' ') + 1);
      alias = base + "." + line.substr(9, 2);
    }
    std::string label =
        " among " + std::to_string(kNames) + " long names (median of " + std::to_string(runs) + ")";
    rows_.push_back(timedRow("dir .gb*, the listing F2 shows," + label, dir));
    if (alias.empty()) {
      rows_.push_back(
          {"F2 and F1 on an alias" + label, "< 500 ms", "-", "no alias in the listing"});
      return;
    }
    fs::path output = work_ / "session-output.txt";
    auto session = [&](const std::string& input) {
      fs::path script = work_ / "session-input.txt";
      std::ofstream(script) << input;
      return medianRun(runs, [&] {
        double time = timedRun({options_.binary, "--headless", "--drive-c", folder.string()}, work_,
                               script, output);
        // A report on the output is a session that failed, however fast.
        return fs::file_size(output) == 0 ? time : -1;
      });
    };
    rows_.push_back(timedRow("F2 session: listing on the console, alias, verdict," + label,
                             session("checksum\n" + alias + "\nfim\n")));
    rows_.push_back(timedRow("F1 session: open by the alias, no title," + label,
                             session("header\n" + alias + "\n\nfim\n")));
  }

  void print() const {
    size_t widths[3] = {6, 4, 8};
    for (const Row& row : rows_) {
      widths[0] = std::max(widths[0], row.target.size());
      widths[1] = std::max(widths[1], row.goal.size());
      widths[2] = std::max(widths[2], row.measured.size());
    }
    auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                    const std::string& d) {
      std::printf("| %-*s | %-*s | %-*s | %s\n", static_cast<int>(widths[0]), a.c_str(),
                  static_cast<int>(widths[1]), b.c_str(), static_cast<int>(widths[2]), c.c_str(),
                  d.c_str());
    };
    line("target", "goal", "measured", "verdict");
    line(std::string(widths[0], '-'), std::string(widths[1], '-'), std::string(widths[2], '-'),
         "-------");
    for (const Row& row : rows_) line(row.target, row.goal, row.measured, row.verdict);
    int missed = static_cast<int>(std::count_if(
        rows_.begin(), rows_.end(), [](const Row& row) { return row.verdict == "MISSED"; }));
    std::printf("%d of %zu targets missed\n", missed, rows_.size());
  }

  Options options_;
  fs::path work_;
  std::vector<Row> rows_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--binary") {
      options.binary = value();
    } else if (arg == "--idle-seconds") {
      options.idleSeconds = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--runs") {
      options.runs = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--no-dialog") {
      options.dialog = false;
    } else {
      std::fprintf(stderr,
                   "usage: kartomix_bench [--binary PATH] [--idle-seconds N] [--runs N] "
                   "[--no-dialog]\n");
      return 2;
    }
  }
  if (access(options.binary.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "kartomix_bench: no program at %s\n", options.binary.c_str());
    return 2;
  }
  options.binary = fs::absolute(options.binary).string();
  char pattern[] = "/tmp/kartomix-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  fs::path work = pattern;
  Bench(options, work).run();
  fs::remove_all(work);
  return 0;
}
