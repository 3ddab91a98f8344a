// Measures kartomix against its speed and resource targets, beside the peers and floors run
// in the same invocation, and prints one table: each measure, what kartomix did, what the
// peers did, the floor, the ratios, the target and the verdict.
//   kartomix_bench [--binary PATH] [--shared-binary PATH] [--idle-seconds N] [--runs N]
//                  [--no-peers]
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peers.h"
#include "pty_session.h"
#include "tracing.h"

namespace {

using namespace std::chrono_literals;
using bench::Peer;
using bench::PtySession;
using bench::SteadyClock;
using bench::TerminalAnswers;
namespace fs = std::filesystem;

constexpr std::string_view kF1 = "\x1bOP";
constexpr std::string_view kF3 = "\x1bOR";
constexpr std::string_view kF4 = "\x1bOS";
constexpr std::string_view kMenuText = "KARTOMIX";
constexpr std::string_view kRomNamePrompt = "Name of the ROM >";
constexpr auto kQuiet = 250ms;
constexpr auto kLimit = 5s;
constexpr auto kPasteLimit = 60s;
constexpr size_t kShortPaste = 10000;
constexpr size_t kLongPaste = 10u << 20;
constexpr double kKib = 1024.0;

// The targets.
constexpr double kMostBytesPerCharacter = 2;
constexpr double kMostPasteMs = 3;
constexpr double kMostPollsPerRead = 1;
constexpr double kMostStartUpOfDialog = 0.6;
constexpr double kMostStartUpOfFloor = 2;
constexpr double kMostSessionKib = 2.5 * 1024;
constexpr double kMostWindowKib = 24 * 1024;
constexpr double kMostLongPasteCpuS = 0.5;
// The look before the open and the check of what it opened, beside the floor's five.
constexpr int kMostRomCalls = 7;

struct Options {
  std::string binary =
#ifdef KARTOMIX_BINARY
      KARTOMIX_BINARY;
#else
      "build/kartomix";
#endif
  // The same program with the shared C++ run-time, as the packages link it, whose start-up is
  // shown beside.
  std::string sharedBinary =
#ifdef KARTOMIX_BENCH_SHARED_CXX
      KARTOMIX_BENCH_SHARED_CXX;
#else
      "";
#endif
  int idleSeconds = 10;
  int runs = 21;
  bool peers = true;
};

struct Row {
  Row() = default;
  explicit Row(std::string name) : measure(std::move(name)) {}
  Row(std::string name, std::string value, std::string peersValue, std::string floorValue,
      std::string ratioValue, std::string targetValue, std::string verdictValue)
      : measure(std::move(name)),
        measured(std::move(value)),
        peers(std::move(peersValue)),
        floor(std::move(floorValue)),
        ratio(std::move(ratioValue)),
        target(std::move(targetValue)),
        verdict(std::move(verdictValue)) {}

  std::string measure;
  std::string measured;
  std::string peers = "-";  // the same measure of the peers, this run
  std::string floor = "-";
  std::string ratio = "-";
  std::string target;
  std::string verdict;  // "met", "MISSED", "info", or why it was not measured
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

std::string mib(double kib) {
  return format("%.2f MiB", kib / kKib);
}

// "a, b, c" of the non-empty parts.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    text += (text.empty() ? "" : ", ") + part;
  }
  return text.empty() ? "-" : text;
}

// A ROM of `size` bytes with a title in its header.
void writeRom(const fs::path& path, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) & 0xFF);
  std::string title = "BENCHMARK ROM   ";
  bytes.replace(0x134, title.size(), title);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

// CPU time of a process between two readings, in ms: the threads' run time where the kernel
// keeps it, else clock ticks.
double cpuMs(const bench::CpuTime& before, const bench::CpuTime& after) {
  if (before.ns > 0 && after.ns > 0) return static_cast<double>(after.ns - before.ns) / 1e6;
  return static_cast<double>(after.ticks - before.ticks) * 1e3 /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

class Bench {
 public:
  Bench(Options options, fs::path work)
      : options_(std::move(options)),
        work_(std::move(work)),
        peers_(bench::findPeers(options_.peers)),
        floor_(bench::floorProgram()),
        rawReader_(bench::rawReader()) {}

  void run() {
    writeRom(work_ / "session.gb", 32u << 10);
    startUp();
    typedCharacter();
    shortPaste();
    longPaste();
    sessionAndIdle();
    window();
    headerTool();
    syncCost();
    bigFolder();
    print();
  }

 private:
  std::vector<std::string> terminalArgs() const {
    return {options_.binary, "--terminal", "--drive-c", work_.string()};
  }

  // What `peer` is called in a column, with its value or why it has none.
  static std::string peerValue(const Peer& peer, const std::string& value) {
    return peer.name + " " + (peer.runs() ? value : "(" + peer.missing + ")");
  }

  // Process start to the last byte of the first full picture, in ms; nullopt when `expect`
  // never showed.
  static std::optional<double> startUpOnce(const std::vector<std::string>& argv,
                                           const fs::path& directory, TerminalAnswers answers,
                                           std::string_view expect, size_t* bytes = nullptr) {
    PtySession session(argv, directory, answers);
    // A program that waits for an answer first is quiet before its picture: quiet counts
    // only once the picture has begun.
    std::string out;
    auto deadline = SteadyClock::now() + kLimit;
    while (out.find(expect) == std::string::npos && SteadyClock::now() < deadline) {
      out += session.readUntilQuiet(kQuiet, kLimit);
    }
    out += session.readUntilQuiet(kQuiet, kLimit);
    if (bytes) *bytes = std::max(*bytes, out.size());
    if (out.find(expect) == std::string::npos) return std::nullopt;
    return ms(session.lastByte() - session.started());
  }

  // Start-up of kartomix with and without answers, of the peers' menus and of the floor, in
  // turns, so that a change of the machine's load falls on all alike.
  void startUp() {
    std::vector<double> answered, unanswered, shared, floor;
    std::vector<std::vector<double>> peers(peers_.size());
    size_t menuBytes = 0;
    bool sawMenu = true;
    TerminalAnswers none{false, false};
    for (int i = 0; i < options_.runs; ++i) {
      auto ours = startUpOnce(terminalArgs(), work_, {}, kMenuText, &menuBytes);
      auto silent = startUpOnce(terminalArgs(), work_, none, kMenuText);
      sawMenu = sawMenu && ours && silent;
      if (ours) answered.push_back(*ours);
      if (silent) unanswered.push_back(*silent);
      if (!options_.sharedBinary.empty()) {
        std::vector<std::string> args = terminalArgs();
        args[0] = options_.sharedBinary;
        if (auto time = startUpOnce(args, work_, {}, kMenuText)) shared.push_back(*time);
      }
      for (size_t p = 0; p < peers_.size(); ++p) {
        // The curses prompt has no menu; the boxes' menus are their first pictures.
        if (!peers_[p].runs() || peers_[p].name == "ncurses prompt") continue;
        if (auto time = startUpOnce(peers_[p].menu, work_, none, "header"))
          peers[p].push_back(*time);
      }
      if (floor_.runs()) {
        if (auto time = startUpOnce(floor_.menu, work_, none, "\n")) floor.push_back(*time);
      }
    }
    double dialog = peers[0].empty() ? 0 : median(peers[0]);
    double least = floor.empty() ? 0 : median(floor);
    std::vector<std::string> peerText;
    for (size_t p = 0; p < peers_.size(); ++p) {
      if (peers_[p].name == "ncurses prompt") continue;
      peerText.push_back(peerValue(peers_[p], format("%.2f ms", median(peers[p]))));
    }
    std::string floorText = peerValue(floor_, format("%.2f ms", least));
    auto startRow = [&](const std::string& measure, const std::vector<double>& times,
                        const std::string& target) {
      double time = median(times);
      Row row(measure);
      row.measured = format("%.2f ms", time);
      row.peers = joined(peerText);
      row.floor = floorText;
      std::vector<std::string> ratios;
      if (dialog > 0) ratios.push_back(format("%.2f x dialog", time / dialog));
      if (least > 0) ratios.push_back(format("%.2f x floor", time / least));
      row.ratio = joined(ratios);
      row.target = target;
      if (!sawMenu) {
        row.verdict = "no menu seen";
      } else if (dialog <= 0 || least <= 0) {
        row.verdict = "not judged: dialog or the floor did not run";
      } else {
        row.verdict =
            verdict(time <= kMostStartUpOfDialog * dialog && time <= kMostStartUpOfFloor * least);
      }
      rows_.push_back(row);
    };
    std::string runs = " (median of " + std::to_string(options_.runs) + ")";
    startRow("start-up to the full menu" + runs, answered,
             format("<= %.1f x dialog", kMostStartUpOfDialog) + " and " +
                 format("<= %.0f x floor", kMostStartUpOfFloor));
    startRow("start-up, the terminal never answering its queries" + runs, unanswered,
             "the same as with an answer");
    if (!options_.sharedBinary.empty()) {
      Row row("start-up, the shared C++ run-time, as the packages link it" + runs);
      row.measured = shared.empty() ? "-" : format("%.2f ms", median(shared));
      row.peers = "-";
      row.floor = "-";
      row.ratio = shared.empty() || answered.empty()
                      ? "-"
                      : format("%.2f x this build", median(shared) / median(answered));
      row.target = "for comparison";
      row.verdict = shared.empty() ? "no menu seen" : "not judged";
      rows_.push_back(row);
    }
    rows_.push_back({"bytes to draw the whole menu", std::to_string(menuBytes) + " bytes", "-", "-",
                     "-", "<= 1024", sawMenu ? verdict(menuBytes <= 1024) : "no menu seen"});
  }

  // Bytes for one character typed into the name prompt, the most of three; nullopt when the
  // prompt never showed.
  static std::optional<size_t> bytesPerCharacter(PtySession& session) {
    size_t most = 0;
    for (char c : std::string_view("abc")) {
      session.type(std::string_view(&c, 1));
      most = std::max(most, session.readUntilQuiet(kQuiet, kLimit).size());
    }
    return most;
  }

  // kartomix at the header tool's name prompt: the session, with the prompt drawn.
  std::unique_ptr<PtySession> ourNamePrompt(TerminalAnswers answers = {}) const {
    auto session = std::make_unique<PtySession>(terminalArgs(), work_, answers);
    session->readUntilQuiet(kQuiet, kLimit);
    session->type(kF1);
    std::string header = session->readUntilQuiet(kQuiet, kLimit);
    if (header.find(kRomNamePrompt) == std::string::npos) return nullptr;
    return session;
  }

  std::unique_ptr<PtySession> peerNamePrompt(const Peer& peer) const {
    auto session = std::make_unique<PtySession>(peer.namePrompt, work_, TerminalAnswers{});
    std::string shown = session->readUntilQuiet(kQuiet, kLimit);
    if (shown.find("Name of the ROM") == std::string::npos) return nullptr;
    return session;
  }

  void typedCharacter() {
    std::optional<size_t> ours, painted;
    if (auto session = ourNamePrompt()) ours = bytesPerCharacter(*session);
    if (auto session = ourNamePrompt({true, false})) painted = bytesPerCharacter(*session);
    std::vector<std::string> peerText;
    for (const Peer& peer : peers_) {
      std::string value = "-";
      if (peer.runs()) {
        if (auto session = peerNamePrompt(peer))
          value = std::to_string(*bytesPerCharacter(*session));
      }
      peerText.push_back(peerValue(peer, value));
    }
    Row row("bytes sent per typed character at \"Name of the ROM >\"");
    row.measured = ours ? std::to_string(*ours) : "-";
    row.peers = joined(peerText);
    row.floor = "1";
    row.ratio = ours ? format("%.0f x floor", static_cast<double>(*ours)) : "-";
    row.target = format("<= %.0f", kMostBytesPerCharacter);
    row.verdict = ours ? verdict(*ours <= kMostBytesPerCharacter) : "no ROM name prompt seen";
    rows_.push_back(row);
    rows_.push_back({"  the same where the terminal does not tell its cursor colour",
                     painted ? std::to_string(*painted) : "-", "-", "1", "-",
                     "none: the cursor is a painted cell", "info"});
  }

  struct PasteResult {
    double toLastByteMs = -1;
    double cpuMs = -1;
  };

  // `bytes` pasted into a running session: the time from the start of the paste to the last
  // byte the program sent, and its CPU time meanwhile.
  static PasteResult pasteInto(PtySession& session, std::string_view bytes) {
    bench::CpuTime before = bench::cpuTimeOf(session.pid());
    auto from = SteadyClock::now();
    std::string out = session.paste(bytes, kQuiet, kPasteLimit);
    PasteResult result;
    if (out.empty()) return result;
    result.toLastByteMs = ms(session.lastByte() - from);
    result.cpuMs = cpuMs(before, bench::cpuTimeOf(session.pid()));
    return result;
  }

  // 10,000 characters pasted at the name prompt, by kartomix, the peers and the raw reader,
  // and kartomix's polls per read meanwhile, seen by strace in a run of its own.
  void shortPaste() {
    std::string paste(kShortPaste, 'x');
    int runs = std::max(3, std::min(options_.runs / 4, 7));
    std::vector<double> ours, oursCpu, floor;
    std::vector<std::vector<double>> peers(peers_.size()), peersCpu(peers_.size());
    for (int i = 0; i < runs; ++i) {
      if (auto session = ourNamePrompt()) {
        PasteResult result = pasteInto(*session, paste);
        if (result.toLastByteMs >= 0) {
          ours.push_back(result.toLastByteMs);
          oursCpu.push_back(result.cpuMs);
        }
      }
      for (size_t p = 0; p < peers_.size(); ++p) {
        if (!peers_[p].runs()) continue;
        if (auto session = peerNamePrompt(peers_[p])) {
          PasteResult result = pasteInto(*session, paste);
          if (result.toLastByteMs >= 0) {
            peers[p].push_back(result.toLastByteMs);
            peersCpu[p].push_back(result.cpuMs);
          }
        }
      }
      if (rawReader_.runs()) {
        PtySession session(rawReader_.menu, work_, TerminalAnswers{false, false});
        session.readUntilQuiet(kQuiet, kLimit);
        PasteResult result = pasteInto(session, paste);
        if (result.toLastByteMs >= 0) floor.push_back(result.toLastByteMs);
      }
    }
    std::vector<std::string> peerText;
    for (size_t p = 0; p < peers_.size(); ++p) {
      peerText.push_back(peerValue(
          peers_[p], peers[p].empty() ? "-"
                                      : format("%.1f ms", median(peers[p])) +
                                            format(" (%.1f ms CPU)", median(peersCpu[p]))));
    }
    double time = median(ours);
    double least = median(floor);
    Row row("10,000 pasted characters at the name prompt, to the last byte sent (median of " +
            std::to_string(runs) + ")");
    row.measured =
        ours.empty() ? "-" : format("%.2f ms", time) + format(" (%.2f ms CPU)", median(oursCpu));
    row.peers = joined(peerText);
    row.floor = peerValue(rawReader_, floor.empty() ? "-" : format("%.2f ms", least));
    if (least > 0 && !ours.empty()) row.ratio = format("%.1f x floor", time / least);
    row.target = format("<= %.0f ms", kMostPasteMs);
    row.verdict = ours.empty() ? "no ROM name prompt seen" : verdict(time <= kMostPasteMs);
    rows_.push_back(row);

    Row polls("  polls per read during that paste (strace)");
    polls.target = format("<= %.0f", kMostPollsPerRead);
    if (bench::findProgram("strace").empty()) {
      polls.verdict = "skipped: strace is not installed";
      rows_.push_back(polls);
      return;
    }
    auto session = ourNamePrompt();
    if (!session) {
      polls.verdict = "no ROM name prompt seen";
      rows_.push_back(polls);
      return;
    }
    std::string trace = (work_ / "paste-trace.txt").string();
    bench::AttachedTrace tracer(session->pid(), "poll,ppoll,select,pselect6,read", trace);
    if (!tracer.attached()) {
      polls.verdict = "strace could not attach";
      rows_.push_back(polls);
      return;
    }
    session->paste(paste, kQuiet, kPasteLimit);
    tracer.stop();
    std::map<std::string, int> counts = bench::countCalls(trace);
    int pollCalls = counts["poll"] + counts["ppoll"] + counts["select"] + counts["pselect6"];
    int reads = counts["read"];
    double perRead = reads > 0 ? static_cast<double>(pollCalls) / reads : 0;
    polls.measured = format("%.2f", perRead) + " (" + std::to_string(pollCalls) + " polls, " +
                     std::to_string(reads) + " reads)";
    polls.verdict = reads > 0 ? verdict(perRead <= kMostPollsPerRead) : "no read seen";
    rows_.push_back(polls);
  }

  // 10 MB pasted at the hidden command input of the menu: CPU and peak memory.
  void longPaste() {
    PtySession session(terminalArgs(), work_);
    session.readUntilQuiet(kQuiet, kLimit);
    long before = bench::peakResidentKib(session.pid());
    bench::CpuTime cpuBefore = bench::cpuTimeOf(session.pid());
    auto from = SteadyClock::now();
    std::string out = session.paste(std::string(kLongPaste, 'x'), kQuiet, kPasteLimit);
    double cpu = cpuMs(cpuBefore, bench::cpuTimeOf(session.pid()));
    double wall = ms(session.lastByte() - from);
    long after = bench::peakResidentKib(session.pid());
    size_t beeps = static_cast<size_t>(std::count(out.begin(), out.end(), '\a'));
    Row row("a 10 MB paste at the menu: CPU, and peak memory before and after");
    row.measured = format("%.3f s CPU", cpu / 1e3) + ", " + mib(static_cast<double>(before)) +
                   " -> " + mib(static_cast<double>(after)) + format(", %.0f ms", wall) + ", " +
                   std::to_string(beeps) + " beeps";
    row.target = format("<= %.1f s CPU", kMostLongPasteCpuS) + ", <= " + mib(kMostSessionKib);
    row.verdict =
        verdict(cpu / 1e3 <= kMostLongPasteCpuS && after >= 0 && after <= kMostSessionKib);
    rows_.push_back(row);
  }

  // Share of one core used while the program waits for a key.
  Row idleRow(PtySession& session, const std::string& screen) {
    bench::CpuTime before = bench::cpuTimeOf(session.pid());
    auto from = SteadyClock::now();
    session.readUntilQuiet(std::chrono::seconds(options_.idleSeconds),
                           std::chrono::seconds(options_.idleSeconds));
    bench::CpuTime after = bench::cpuTimeOf(session.pid());
    double wallMs = ms(SteadyClock::now() - from);
    double percent = 100.0 * cpuMs(before, after) / wallMs;
    return {
        "idle CPU, " + screen + " (" + std::to_string(options_.idleSeconds) + " s)",
        format("%.4f%%", percent) + " (" + std::to_string(after.ticks - before.ticks) + " ticks)",
        "-",
        "-",
        "-",
        "< 0.1% of a core",
        verdict(percent < 0.1)};
  }

  // A whole terminal session: the menu, help, version and a title change, waiting idle on the
  // first three; then its peak memory, beside the peers' after a typed name and the floor's.
  void sessionAndIdle() {
    PtySession session(terminalArgs(), work_);
    session.readUntilQuiet(kQuiet, kLimit);
    rows_.push_back(idleRow(session, "hidden command input"));
    session.type(kF4);
    session.readUntilQuiet(kQuiet, kLimit);
    rows_.push_back(idleRow(session, "help screen"));
    session.type(kF3);  // leaves the help and opens the version screen
    session.readUntilQuiet(kQuiet, kLimit);
    rows_.push_back(idleRow(session, "version screen"));
    session.type("\r");
    session.readUntilQuiet(kQuiet, kLimit);
    session.type(kF1);
    session.readUntilQuiet(kQuiet, kLimit);
    for (std::string_view line : {"session.gb\r", "SESSION\r"}) {
      session.type(line);
      session.readUntilQuiet(kQuiet, kLimit);
    }
    long ours = bench::peakResidentKib(session.pid());

    std::vector<std::string> peerText;
    for (const Peer& peer : peers_) {
      std::string value = "-";
      if (peer.runs()) {
        if (auto prompt = peerNamePrompt(peer)) {
          prompt->type("session.gb");
          prompt->readUntilQuiet(kQuiet, kLimit);
          value = mib(static_cast<double>(bench::peakResidentKib(prompt->pid())));
        }
      }
      peerText.push_back(peerValue(peer, value));
    }
    long least = -1;
    if (floor_.runs()) {
      PtySession floor(floor_.menu, work_, TerminalAnswers{false, false});
      floor.readUntilQuiet(kQuiet, kLimit);
      least = bench::peakResidentKib(floor.pid());
    }
    Row row("peak resident memory, a whole terminal session");
    row.measured = mib(static_cast<double>(ours)) + " (VmHWM)";
    row.peers = joined(peerText);
    row.floor = peerValue(floor_, least > 0 ? mib(static_cast<double>(least)) : "-");
    if (least > 0) row.ratio = format("%.1f x floor", static_cast<double>(ours) / least);
    row.target = "<= " + mib(kMostSessionKib);
    row.verdict = verdict(ours > 0 && ours <= kMostSessionKib);
    rows_.push_back(row);
  }

  // The window on a virtual desktop of its own, once it has drawn the menu and gone idle.
  void window() {
    Row row("peak resident memory, the window");
    row.target = "<= " + mib(kMostWindowKib);
    bench::VirtualDesktop desktop;
    if (desktop.display().empty()) {
      row.verdict = "skipped: " + desktop.problem();
      rows_.push_back(row);
      return;
    }
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      setenv("DISPLAY", desktop.display().c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      execl(options_.binary.c_str(), options_.binary.c_str(), "--window", "--drive-c",
            work_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Idle: no CPU used for half a second.
    long peak = -1;
    bench::CpuTime last = bench::cpuTimeOf(pid);
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(100ms);
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      bench::CpuTime now = bench::cpuTimeOf(pid);
      bool idle = now.ns == last.ns;
      last = now;
      if (idle && i >= 5) {
        peak = bench::peakResidentKib(pid);
        break;
      }
    }
    std::string threads = "-";
    if (pid > 0) {
      std::ifstream status("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) threads = std::to_string(std::atoi(line.c_str() + 8));
      }
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (peak < 0) {
      row.verdict = "the window did not start";
    } else {
      row.measured = mib(static_cast<double>(peak)) + ", " + threads + " threads";
      row.verdict = verdict(peak <= kMostWindowKib);
    }
    rows_.push_back(row);
  }

  // One headless session: the header tool on `rom`, with or without strace. Returns the
  // wall time in ms, or -1 if the program failed.
  double headerSession(const std::string& rom, const std::string& trace) {
    fs::path input = work_ / "header-input.txt";
    std::ofstream(input) << "header\n" << rom << "\nNEWTITLE\nfim\n";
    std::vector<std::string> argv;
    if (!trace.empty()) argv = {bench::findProgram("strace"), "-f", "-qq", "-y", "-o", trace};
    for (const std::string& arg :
         {options_.binary, std::string("--headless"), std::string("--drive-c"), work_.string()}) {
      argv.push_back(arg);
    }
    return timedRun(argv, work_, input, "/dev/null");
  }

  // The system calls of a traced session that name the ROM file, by a descriptor or by its
  // name in any case, counted by name; and the directory reads of the drive.
  static std::vector<std::pair<std::string, int>> romCalls(const std::string& trace,
                                                           const std::string& romPath,
                                                           const std::string& drive,
                                                           int& folderReads) {
    std::vector<std::pair<std::string, int>> counts;
    std::string name = fs::path(romPath).filename().string();
    auto lower = [](std::string text) {
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return text;
    };
    std::string quotedName = "\"" + lower(name) + "\"";
    std::ifstream in(trace);
    std::string line;
    folderReads = 0;
    while (std::getline(in, line)) {
      std::string call = bench::callOnLine(line);
      if (call.empty()) continue;
      if (call.rfind("getdents", 0) == 0 && line.find("<" + drive + ">") != std::string::npos) {
        ++folderReads;
      }
      bool byDescriptor = line.find("<" + romPath + ">") != std::string::npos;
      bool byName = lower(line).find(quotedName) != std::string::npos;
      if (!byDescriptor && !byName) continue;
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
    for (const Rom& rom : roms) writeRom(work_ / rom.name, rom.size);
    sync();  // no write-back of the new files while they are timed
    Row calls("system calls on the ROM file in a title change (8 MiB ROM, strace)");
    calls.floor = "5 (open, pread, pwrite, fdatasync, close)";
    calls.target = "<= " + std::to_string(kMostRomCalls) + ", no directory scan";
    if (bench::findProgram("strace").empty()) {
      calls.verdict = "skipped: strace is not installed";
    } else {
      std::string trace = (work_ / "trace-header.txt").string();
      bool ran = headerSession(roms[0].name, trace) >= 0;
      int folderReads = 0;
      int total = 0;
      std::vector<std::string> listed;
      for (const auto& [call, count] : romCalls(trace, fs::canonical(work_ / roms[0].name).string(),
                                                fs::canonical(work_).string(), folderReads)) {
        total += count;
        listed.push_back(call + " " + std::to_string(count));
      }
      calls.measured = std::to_string(total) + " (" + joined(listed) + "), " +
                       std::to_string(folderReads) + " directory reads";
      calls.ratio = format("%.2f x floor", total / 5.0);
      calls.verdict =
          ran ? verdict(total <= kMostRomCalls && folderReads == 0) : "the session failed";
    }
    rows_.push_back(calls);
    // Taken in turns, so that a change of the machine's load falls on both alike.
    std::vector<double> times[2];
    for (int i = 0; i < std::max(11, options_.runs); ++i) {
      for (int r = 0; r < 2; ++r) {
        double time = headerSession(roms[r].name, "");
        if (time >= 0) times[r].push_back(time);
      }
    }
    double big = median(times[0]);
    double small = median(times[1]);
    bool same = big - small <= std::max(2.0, small * 0.25);
    rows_.push_back({"header tool time, 8 MiB against 32 KiB (median)",
                     format("%.2f ms", big) + " / " + format("%.2f ms", small), "-", "-", "-",
                     "the same", verdict(same)});
  }

  // The name of the file system that `folder` is on.
  static std::string fileSystemOf(const fs::path& folder) {
    struct statfs volume {};
    if (statfs(folder.c_str(), &volume) != 0) return "?";
    switch (static_cast<unsigned long>(volume.f_type)) {
      case 0xEF53:
        return "ext4";
      case 0x58465342:
        return "xfs";
      case 0x9123683E:
        return "btrfs";
      case 0x01021994:
        return "tmpfs";
      case 0x794C7630:
        return "overlayfs";
      default:
        return format("0x%.0f", static_cast<double>(volume.f_type));
    }
  }

  // The time the real program spends syncing in header sessions on `drive`: the title of an
  // existing ROM (fdatasync) and the folder of a new file (fsync), as strace -T times each
  // call; medians of `runs` sessions in ms, or nothing when the sessions failed.
  std::optional<std::pair<double, double>> syncTimes(const fs::path& drive, int runs) {
    writeRom(drive / "rom.gb", 32u << 10);
    std::vector<double> titles, folders;
    fs::path trace = work_ / "trace-sync.txt";
    fs::path input = work_ / "sync-input.txt";
    std::ofstream(input) << "header\nrom.gb\nSYNCED\nheader\nnew.gb\nNEW\nfim\n";
    for (int i = 0; i < runs; ++i) {
      fs::remove(drive / "NEW.GB");
      std::vector<std::string> argv = {bench::findProgram("strace"),
                                       "-f",
                                       "-qq",
                                       "-y",
                                       "-T",
                                       "-e",
                                       "trace=fdatasync,fsync",
                                       "-o",
                                       trace.string(),
                                       options_.binary,
                                       "--headless",
                                       "--drive-c",
                                       drive.string()};
      if (timedRun(argv, drive, input, "/dev/null") < 0) return std::nullopt;
      std::ifstream in(trace);
      for (std::string line; std::getline(in, line);) {
        size_t at = line.rfind(" <");
        if (at == std::string::npos || line.find(" = 0 ") == std::string::npos) continue;
        double seconds = std::atof(line.c_str() + at + 2);
        if (line.find("fdatasync(") != std::string::npos &&
            line.find("/rom.gb>") != std::string::npos) {
          titles.push_back(seconds * 1e3);
        } else if (line.find(" fsync(") != std::string::npos || line.rfind("fsync(", 0) == 0) {
          folders.push_back(seconds * 1e3);
        }
      }
    }
    if (titles.empty() || folders.empty()) return std::nullopt;
    return std::make_pair(median(titles), median(folders));
  }

  // What making "Done!" mean the title is on the disk costs, on a disk and in memory.
  void syncCost() {
    const std::string measure =
        "time the sync adds to a title change: fdatasync of the ROM / "
        "fsync of a new file's folder (median, strace -T), ";
    if (bench::findProgram("strace").empty()) {
      rows_.push_back({measure + "disk and tmpfs", "-", "-", "-", "-", "-",
                       "skipped: strace is not installed"});
      return;
    }
    int runs = std::max(11, options_.runs);
    // A disk: the bench's folder where that is not in memory, else the program's own.
    fs::path disk = work_ / "disk";
    if (fileSystemOf(work_) == "tmpfs")
      disk = fs::path(options_.binary).parent_path() / "sync-bench";
    fs::create_directories(disk);
    // A tmpfs of its own where one can be mounted, seen by the bench alone, else /dev/shm.
    fs::path memory = work_ / "tmpfs";
    fs::create_directories(memory);
    bool mounted = unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount("tmpfs", memory.c_str(), "tmpfs", 0, "size=16m") == 0;
    if (!mounted) {
      memory = "/dev/shm/kartomix-bench-sync";
      fs::create_directories(memory);
    }
    for (const fs::path& drive : {disk, memory}) {
      std::string kind = fileSystemOf(drive);
      std::optional<std::pair<double, double>> times = syncTimes(drive, runs);
      std::string where = drive == disk ? "disk (" + kind + ")" : kind;
      if (drive == memory) where += mounted ? ", mounted" : ", /dev/shm";
      rows_.push_back(
          {measure + where,
           times ? format("%.3f ms", times->first) + " / " + format("%.3f ms", times->second) : "-",
           "-", "-", "-", "-", times ? "info" : "the session failed"});
    }
    if (mounted) umount(memory.c_str());
    std::error_code ignored;
    fs::remove_all(memory, ignored);
    fs::remove_all(disk, ignored);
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

  Row timedRow(const std::string& measure, double time) const {
    return {measure,    time < 0 ? "-" : format("%.1f ms", time),         "-", "-", "-",
            "< 500 ms", time < 0 ? "the run failed" : verdict(time < 500)};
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
      rows_.push_back({"F2 and F1 on an alias" + label, "-", "-", "-", "-", "< 500 ms",
                       "no alias in the listing"});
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
    const char* headings[] = {"measure", "kartomix", "peers, same run", "floor",
                              "ratio",   "target",   "verdict"};
    constexpr size_t kColumns = std::size(headings);
    size_t widths[kColumns];
    for (size_t c = 0; c < kColumns; ++c) widths[c] = std::string_view(headings[c]).size();
    auto cells = [](const Row& row) {
      return std::vector<std::string>{row.measure, row.measured, row.peers,  row.floor,
                                      row.ratio,   row.target,   row.verdict};
    };
    for (const Row& row : rows_) {
      std::vector<std::string> values = cells(row);
      for (size_t c = 0; c < kColumns; ++c) widths[c] = std::max(widths[c], values[c].size());
    }
    auto line = [&](const std::vector<std::string>& values) {
      std::string text = "|";
      for (size_t c = 0; c < kColumns; ++c) {
        text += " " + values[c] + std::string(widths[c] - values[c].size(), ' ') + " |";
      }
      std::printf("%s\n", text.c_str());
    };
    line(std::vector<std::string>(std::begin(headings), std::end(headings)));
    std::vector<std::string> rule;
    for (size_t c = 0; c < kColumns; ++c) rule.push_back(std::string(widths[c], '-'));
    line(rule);
    for (const Row& row : rows_) line(cells(row));
    int judged = static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const Row& row) {
      return row.verdict == "met" || row.verdict == "MISSED";
    }));
    int missed = static_cast<int>(std::count_if(
        rows_.begin(), rows_.end(), [](const Row& row) { return row.verdict == "MISSED"; }));
    std::printf("%d of %d targets missed\n", missed, judged);
  }

  Options options_;
  fs::path work_;
  std::vector<Peer> peers_;
  Peer floor_;
  Peer rawReader_;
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
    } else if (arg == "--shared-binary") {
      options.sharedBinary = value();
    } else if (arg == "--no-peers") {
      options.peers = false;
    } else {
      std::fprintf(
          stderr,
          "usage: kartomix_bench [--binary PATH] [--shared-binary PATH] [--idle-seconds N] "
          "[--runs N] [--no-peers]\n");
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
