// Measures kartomix against its speed and resource targets, beside the peers and floors run
// in the same invocation, and prints one table: each measure, what kartomix did, what the
// peers did, the floor, the ratios, the target and the verdict.
//   kartomix_bench [--binary PATH] [--shared-binary PATH] [--idle-seconds N] [--runs N]
//                  [--no-peers] [--loaded] [--check] [--web-page DIR] [--markdown FILE]
//                  [--summary FILE]
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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
constexpr auto kTypedQuiet = 100ms;
// The longest name the prompts take: kartomix's own limit, which the peers are set to.
constexpr size_t kLongestName = 255;
constexpr size_t kShortPaste = 10000;
constexpr size_t kLongPaste = 10u << 20;
constexpr int kTypedCharacters = 21;
constexpr double kKib = 1024.0;

// The targets. Each is met only by the median and by the 90th percentile of one invocation.
constexpr double kMostBytesPerCharacter = 2;
constexpr double kMostPasteMs = 3;
constexpr double kMostPollsPerRead = 1;
constexpr double kMostStartUpOfDialog = 0.5;
constexpr double kMostStartUpOfFloor = 1.6;
constexpr double kMostSessionKib = 2.5 * 1024;
// A folder of 200,000 long names.
constexpr double kMostListingOfFloor = 1.5;
constexpr double kMostListingOfLs = 0.5;
constexpr double kMostF2OfLs = 1;
constexpr double kMostF1Ms = 50;
constexpr double kMostGrowth = 11;
constexpr double kMost20000Ms = 500;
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
  std::string webPage;   // the built page's folder, measured when given
  std::string markdown;  // where the table is written as well
  std::string summary;   // where the judged rows are written, shorter
  int idleSeconds = 10;
  int runs = 21;
  bool peers = true;
  bool loaded = false;
  std::string load;  // how the loaded machine was made, for the heading
  bool check = false;
  // The groups of rows to measure ("folders,startup"); empty: all of them.
  std::string only;
  bool measures(std::string_view group) const {
    if (only.empty()) return true;
    std::string_view rest = only;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      if (rest.substr(0, comma) == group) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
  }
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
  (void)std::snprintf(text, sizeof text, pattern, value);  // the patterns are short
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

// The median and the 90th percentile (nearest rank) of the runs of one invocation.
struct Spread {
  double median = 0;
  double p90 = 0;
  size_t runs = 0;
  bool empty() const { return runs == 0; }
  // Both within `most`: a target met by the median alone is met by luck half the time.
  bool within(double most) const { return runs > 0 && median <= most && p90 <= most; }
};

Spread spread(std::vector<double> values) {
  Spread result;
  result.runs = values.size();
  if (values.empty()) return result;
  std::sort(values.begin(), values.end());
  result.median = median(values);
  size_t rank = static_cast<size_t>(std::ceil(0.9 * static_cast<double>(values.size())));
  result.p90 = values[std::max<size_t>(rank, 1) - 1];
  return result;
}

// "2.12 ms (p90 2.40)" with `pattern` for each.
std::string shown(const Spread& values, const char* pattern = "%.2f ms") {
  if (values.empty()) return "-";
  return format(pattern, values.median) + " (p90 " + format(pattern, values.p90) + ")";
}

// Ours over theirs, median over median and p90 over p90.
Spread ratioOf(const Spread& ours, const Spread& theirs) {
  Spread ratio;
  if (ours.empty() || theirs.empty() || theirs.median <= 0 || theirs.p90 <= 0) return ratio;
  ratio.runs = std::min(ours.runs, theirs.runs);
  ratio.median = ours.median / theirs.median;
  ratio.p90 = ours.p90 / theirs.p90;
  return ratio;
}

// "0.59 / 0.61 x dialog": the ratio of the medians, then of the 90th percentiles.
std::string ratioText(const Spread& ratio, const std::string& of) {
  if (ratio.empty()) return "";
  return format("%.2f", ratio.median) + " / " + format("%.2f", ratio.p90) + " x " + of;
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
  if (after.ns > 0) return static_cast<double>(after.ns - before.ns) / 1e6;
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
        rawReader_(bench::rawReader()),
        folderFloor_(bench::folderFloor()) {}

  int run() {
    std::time_t now = std::time(nullptr);
    char text[32];
    const std::tm* utc = std::gmtime(&now);
    when_ = utc && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", utc) > 0 ? text : "";
    // What else kept the machine busy, as the kernel saw it over the last minute.
    std::ifstream("/proc/loadavg") >> loadAverage_;
    writeRom(work_ / "session.gb", 32u << 10);
    if (options_.measures("startup")) startUp();
    if (options_.measures("typing")) typedCharacter();
    if (options_.measures("pastes")) pastes();
    if (options_.measures("long-paste")) longPaste();
    if (options_.measures("session")) sessionAndIdle();
    if (options_.measures("window")) window();
    if (options_.measures("header")) headerTool();
    if (options_.measures("sync")) syncCost();
    if (options_.measures("folders")) bigFolders();
    if (options_.measures("web")) webPage();
    return print();
  }

 private:
  std::vector<std::string> terminalArgs() const {
    return {options_.binary, "--terminal", "--drive-c", work_.string()};
  }

  // What `peer` is called in a column, with its value or why it has none.
  static std::string peerValue(const Peer& peer, const std::string& value) {
    return peer.name + " " + (peer.runs() ? value : "(" + peer.missing + ")");
  }

  struct Run {
    double wallMs = -1;
    double cpuMs = -1;
  };

  // Process start to the end of its first full picture: the last byte sent, the terminal's
  // answers read and its CPU time no longer growing; nothing when `expect` never showed.
  static std::optional<Run> startUpOnce(const std::vector<std::string>& argv,
                                        const fs::path& directory, TerminalAnswers answers,
                                        std::string_view expect, size_t* bytes = nullptr) {
    PtySession session(argv, directory, answers);
    // A program that waits for an answer first is quiet before its picture: quiet counts
    // only once the picture has begun.
    bench::Settled settled = session.readUntilSettled(kQuiet, kLimit, [&](const std::string& out) {
      return out.find(expect) != std::string::npos;
    });
    if (bytes) *bytes = std::max(*bytes, settled.out.size());
    if (!settled.settled) return std::nullopt;
    return Run{ms(settled.end - session.started()), cpuMs({0, 0}, settled.cpu)};
  }

  // Start-up of kartomix with and without answers, of the peers' menus and of the floor, in
  // turns, so that a change of the machine's load falls on all alike.
  void startUp() {
    std::vector<double> answered, unanswered, shared, floor, answeredCpu, unansweredCpu, sharedCpu,
        floorCpu;
    std::vector<std::vector<double>> peers(peers_.size()), peersCpu(peers_.size());
    size_t menuBytes = 0;
    std::vector<size_t> peerMenuBytes(peers_.size());
    bool sawMenu = true;
    TerminalAnswers none{false, false};
    auto keep = [](const std::optional<Run>& run, std::vector<double>& wall,
                   std::vector<double>* cpu = nullptr) {
      if (!run) return;
      wall.push_back(run->wallMs);
      if (cpu) cpu->push_back(run->cpuMs);
    };
    for (int i = 0; i < options_.runs; ++i) {
      auto ours = startUpOnce(terminalArgs(), work_, {}, kMenuText, &menuBytes);
      auto silent = startUpOnce(terminalArgs(), work_, none, kMenuText);
      sawMenu = sawMenu && ours && silent;
      keep(ours, answered, &answeredCpu);
      keep(silent, unanswered, &unansweredCpu);
      if (!options_.sharedBinary.empty()) {
        std::vector<std::string> args = terminalArgs();
        args[0] = options_.sharedBinary;
        keep(startUpOnce(args, work_, {}, kMenuText), shared, &sharedCpu);
      }
      for (size_t p = 0; p < peers_.size(); ++p) {
        // The curses prompt has no menu; the boxes' menus are their first pictures.
        if (!peers_[p].runs() || peers_[p].name == "ncurses prompt") continue;
        keep(startUpOnce(peers_[p].menu, work_, none, "header", &peerMenuBytes[p]), peers[p],
             &peersCpu[p]);
      }
      if (floor_.runs()) keep(startUpOnce(floor_.menu, work_, none, "\n"), floor, &floorCpu);
    }
    Spread dialog = spread(peers[0]);
    Spread least = spread(floor);
    std::vector<std::string> peerText;
    for (size_t p = 0; p < peers_.size(); ++p) {
      if (peers_[p].name == "ncurses prompt") continue;
      std::string cpu = peersCpu[p].empty() ? "" : format(", %.2f ms CPU", median(peersCpu[p]));
      peerText.push_back(peerValue(peers_[p], shown(spread(peers[p])) + cpu));
    }
    std::string floorText = peerValue(
        floor_, shown(least) + (floorCpu.empty() ? "" : format(", %.2f ms CPU", median(floorCpu))));
    auto startRow = [&](const std::string& measure, const std::vector<double>& times,
                        const std::vector<double>& cpu, const std::string& target, bool judged) {
      Spread time = spread(times);
      Row row(measure);
      row.measured = shown(time) + ", " + format("%.2f ms CPU", median(cpu));
      row.peers = joined(peerText);
      row.floor = floorText;
      Spread ofDialog = ratioOf(time, dialog);
      Spread ofFloor = ratioOf(time, least);
      row.ratio = joined({ratioText(ofDialog, "dialog"), ratioText(ofFloor, "floor")});
      row.target = target;
      if (!sawMenu) {
        row.verdict = "no menu seen";
      } else if (ofDialog.empty() || ofFloor.empty()) {
        row.verdict = "not judged: dialog or the floor did not run";
      } else if (!judged) {
        row.verdict = "info";
      } else {
        row.verdict =
            verdict(ofDialog.within(kMostStartUpOfDialog) && ofFloor.within(kMostStartUpOfFloor));
      }
      rows_.push_back(row);
    };
    std::string runs = " (median of " + std::to_string(options_.runs) + ")";
    std::string target = format("<= %.1f x dialog", kMostStartUpOfDialog) + " and " +
                         format("<= %.1f x floor", kMostStartUpOfFloor);
    startRow("start-up to the full menu, settled" + runs, answered, answeredCpu, target, true);
    startRow("start-up, the terminal never answering its queries" + runs, unanswered, unansweredCpu,
             "the same: " + target, true);
    if (!options_.sharedBinary.empty()) {
      startRow("start-up, the shared C++ run-time, as the packages link it" + runs, shared,
               sharedCpu, "none: shown beside this build's", false);
      if (!shared.empty() && !answered.empty()) {
        rows_.back().ratio += ", " + ratioText(ratioOf(spread(shared), spread(answered)),
                                               "this build (C++ run-time linked in)");
      }
    }
    Row bytes("bytes to draw the whole menu, the terminal answering");
    bytes.measured = std::to_string(menuBytes) + " bytes";
    std::vector<std::string> peerBytes;
    for (size_t p = 0; p < peers_.size(); ++p) {
      if (peers_[p].name == "ncurses prompt") continue;
      peerBytes.push_back(peerValue(peers_[p], std::to_string(peerMenuBytes[p]) + " bytes"));
    }
    bytes.peers = joined(peerBytes);
    bytes.floor = "none: a menu has no least size";
    if (peerMenuBytes[0] > 0) {
      bytes.ratio = format("%.2f x dialog",
                           static_cast<double>(menuBytes) / static_cast<double>(peerMenuBytes[0]));
    }
    bytes.target = "<= 1024";
    bytes.verdict = sawMenu ? verdict(menuBytes <= 1024) : "no menu seen";
    rows_.push_back(bytes);
  }

  // Bytes sent for each of the characters typed one by one into the name prompt; empty when
  // the prompt never showed.
  static std::vector<size_t> bytesPerCharacter(PtySession& session) {
    std::vector<size_t> sizes;
    for (int i = 0; i < kTypedCharacters; ++i) {
      char c = static_cast<char>('a' + i % 26);
      session.type(std::string_view(&c, 1));
      sizes.push_back(session.readUntilQuiet(kTypedQuiet, kLimit).size());
    }
    return sizes;
  }

  // "first 11, then 1": the first character on its own, the median of the rest.
  static std::string perCharacterText(const std::vector<size_t>& sizes) {
    if (sizes.size() < 2) return "-";
    std::vector<double> rest(sizes.begin() + 1, sizes.end());
    return "first " + std::to_string(sizes[0]) + ", then " + format("%.0f", median(rest));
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
    std::vector<size_t> ours, painted;
    if (auto session = ourNamePrompt()) ours = bytesPerCharacter(*session);
    if (auto session = ourNamePrompt({true, false})) painted = bytesPerCharacter(*session);
    std::vector<std::string> peerText;
    for (const Peer& peer : peers_) {
      std::string value = "-";
      if (peer.runs()) {
        if (auto session = peerNamePrompt(peer))
          value = perCharacterText(bytesPerCharacter(*session));
      }
      peerText.push_back(peerValue(peer, value));
    }
    Row row(
        "bytes sent per typed character at \"Name of the ROM >\": the first, the median of the " +
        std::to_string(kTypedCharacters - 1) + " after it");
    row.measured = perCharacterText(ours);
    row.peers = joined(peerText);
    row.floor = "1 (the character itself)";
    row.target = format("<= %.0f", kMostBytesPerCharacter) + ", the first and the median";
    if (ours.size() < 2) {
      row.verdict = "no ROM name prompt seen";
    } else {
      double rest = median(std::vector<double>(ours.begin() + 1, ours.end()));
      row.ratio =
          format("%.0f", static_cast<double>(ours[0])) + " / " + format("%.0f x floor", rest);
      row.verdict = verdict(static_cast<double>(ours[0]) <= kMostBytesPerCharacter &&
                            rest <= kMostBytesPerCharacter);
    }
    rows_.push_back(row);
    rows_.push_back({"  the same where the terminal does not tell its cursor colour",
                     perCharacterText(painted), "none: the peers' cursor is the terminal's",
                     "1 (the character itself)", "-", "none: the cursor is a painted cell",
                     "info"});
  }

  struct PasteResult {
    double wallMs = -1;  // the start of the paste to where the program settled
    double cpuMs = -1;
    size_t beeps = 0;
    size_t bytes = 0;
  };

  // `bytes` pasted into a running session, up to where the program has read it all, sent its
  // last byte and stopped using CPU; with its CPU time meanwhile and the beeps it sent.
  static PasteResult pasteInto(PtySession& session, std::string_view bytes,
                               std::chrono::milliseconds limit = kPasteLimit) {
    bench::CpuTime before = bench::cpuTimeOf(session.pid());
    auto from = SteadyClock::now();
    bench::Settled settled = session.paste(bytes, kQuiet, limit);
    PasteResult result;
    if (!settled.settled || settled.out.empty()) return result;
    result.wallMs = ms(settled.end - from);
    result.cpuMs = cpuMs(before, settled.cpu);
    result.beeps = static_cast<size_t>(std::count(settled.out.begin(), settled.out.end(), '\a'));
    result.bytes = settled.out.size();
    return result;
  }

  // The runs of one program's pastes.
  struct Pastes {
    std::vector<double> wall, cpu, beeps, bytes;
    void add(const PasteResult& result) {
      if (result.wallMs < 0) return;
      wall.push_back(result.wallMs);
      cpu.push_back(result.cpuMs);
      beeps.push_back(static_cast<double>(result.beeps));
      bytes.push_back(static_cast<double>(result.bytes));
    }
    std::string text(bool withBeeps) const {
      if (wall.empty()) return "-";
      std::string value = shown(spread(wall)) + format(", %.2f ms CPU", median(cpu));
      if (withBeeps) value += format(", %.0f beeps", median(beeps));
      return value;
    }
  };

  // `length` characters pasted at the name prompt by kartomix, the peers and the raw reader,
  // in turns.
  void pasteRow(size_t length, int runs, const std::string& measure, bool refusing) {
    std::string paste(length, 'x');
    Pastes ours, floor;
    std::vector<Pastes> peers(peers_.size());
    for (int i = 0; i < runs; ++i) {
      if (auto session = ourNamePrompt()) ours.add(pasteInto(*session, paste));
      for (size_t p = 0; p < peers_.size(); ++p) {
        if (!peers_[p].runs()) continue;
        if (auto session = peerNamePrompt(peers_[p])) peers[p].add(pasteInto(*session, paste));
      }
      if (rawReader_.runs()) {
        PtySession session(rawReader_.menu, work_, TerminalAnswers{false, false});
        session.readUntilQuiet(kQuiet, kLimit);
        floor.add(pasteInto(session, paste));
      }
    }
    std::vector<std::string> peerText;
    for (size_t p = 0; p < peers_.size(); ++p)
      peerText.push_back(peerValue(peers_[p], peers[p].text(refusing)));
    Spread time = spread(ours.wall);
    Row row(measure + " (median of " + std::to_string(runs) + ")");
    row.measured = ours.text(refusing);
    row.peers = joined(peerText);
    row.floor = peerValue(rawReader_, floor.text(false)) + (refusing ? ", echoing all" : "");
    std::vector<std::string> ratios{ratioText(ratioOf(time, spread(floor.wall)), "floor")};
    for (size_t p = 0; p < peers_.size(); ++p)
      ratios.push_back(ratioText(ratioOf(time, spread(peers[p].wall)), peers_[p].name));
    row.ratio = joined(ratios);
    row.target = format("<= %.0f ms", kMostPasteMs);
    row.verdict =
        ours.wall.empty() ? "no ROM name prompt seen" : verdict(time.within(kMostPasteMs));
    rows_.push_back(row);
  }

  // The same line pasted at every name prompt, each set to take it; then 10,000 characters,
  // of which each takes what it takes and refuses the rest; and kartomix's polls per read
  // meanwhile, seen by strace in a run of its own.
  void pastes() {
    // As many runs as start-up: a 90th percentile of five runs is their slowest.
    pasteRow(kLongestName, options_.runs,
             "255 pasted characters at the name prompt, each prompt taking 255, to the settled end",
             false);
    std::string paste(kShortPaste, 'x');
    pasteRow(kShortPaste, options_.runs,
             "10,000 pasted characters at the name prompt, refusing the rest, to the settled end",
             true);

    Row polls("  polls per read during that paste (strace)");
    polls.target = format("<= %.0f", kMostPollsPerRead);
    polls.floor = "1 (a poll before each read)";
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
    polls.ratio = format("%.2f x floor", perRead);
    polls.verdict = reads > 0 ? verdict(perRead <= kMostPollsPerRead) : "no read seen";
    rows_.push_back(polls);
  }

  // 10 MB pasted at the hidden command input of the menu: CPU and peak memory, beside the raw
  // reader echoing it all, in turns.
  void longPaste() {
    int runs = std::max(3, std::min(options_.runs / 4, 5));
    std::string paste(kLongPaste, 'x');
    std::vector<double> cpu, wall, before, after, beeps, floorCpu, floorWall, floorPeak;
    for (int i = 0; i < runs; ++i) {
      {
        PtySession session(terminalArgs(), work_);
        session.readUntilQuiet(kQuiet, kLimit);
        before.push_back(static_cast<double>(bench::peakResidentKib(session.pid())));
        PasteResult result = pasteInto(session, paste);
        if (result.wallMs >= 0) {
          cpu.push_back(result.cpuMs / 1e3);
          wall.push_back(result.wallMs);
          beeps.push_back(static_cast<double>(result.beeps));
          after.push_back(static_cast<double>(bench::peakResidentKib(session.pid())));
        }
      }
      if (rawReader_.runs()) {
        PtySession session(rawReader_.menu, work_, TerminalAnswers{false, false});
        session.readUntilQuiet(kQuiet, kLimit);
        PasteResult result = pasteInto(session, paste);
        if (result.wallMs >= 0) {
          floorCpu.push_back(result.cpuMs / 1e3);
          floorWall.push_back(result.wallMs);
          floorPeak.push_back(static_cast<double>(bench::peakResidentKib(session.pid())));
        }
      }
    }
    Row row(
        "a 10 MB paste at the menu: CPU, peak memory before -> after, time to the settled "
        "end, beeps (median of " +
        std::to_string(runs) + ")");
    Spread peak = spread(after);
    Spread seconds = spread(cpu);
    row.measured = shown(seconds, "%.3f s") + " CPU, " + mib(median(before)) + " -> " +
                   mib(peak.median) + " (p90 " + mib(peak.p90) + "), " +
                   format("%.0f ms", median(wall)) + format(", %.0f beeps", median(beeps));
    row.peers = "none: dialog and whiptail take minutes over it";
    row.floor = peerValue(
        rawReader_, floorCpu.empty()
                        ? "-"
                        : format("%.3f s CPU, ", median(floorCpu)) + mib(median(floorPeak)) + ", " +
                              format("%.0f ms", median(floorWall)) + ", echoing all");
    row.ratio = joined({ratioText(ratioOf(seconds, spread(floorCpu)), "floor's CPU"),
                        ratioText(ratioOf(peak, spread(floorPeak)), "floor's memory")});
    row.target = format("<= %.1f s CPU", kMostLongPasteCpuS) + ", <= " + mib(kMostSessionKib) +
                 " at its peak";
    row.verdict = cpu.empty()
                      ? "the paste did not settle"
                      : verdict(seconds.within(kMostLongPasteCpuS) && peak.within(kMostSessionKib));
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
        "none measured: a wait costs any program nothing",
        "0 (a blocked read)",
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
    if (least > 0)
      row.ratio = format("%.1f x floor", static_cast<double>(ours) / static_cast<double>(least));
    row.target = "<= " + mib(kMostSessionKib);
    row.verdict = verdict(ours > 0 && static_cast<double>(ours) <= kMostSessionKib);
    rows_.push_back(row);
  }

  // The window on a virtual desktop of its own, once it has drawn the menu and gone idle.
  void window() {
    Row row("peak resident memory, the window");
    row.target = "<= " + mib(kMostWindowKib);
    row.peers = "none: no peer draws a window";
    row.floor = "none measured";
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
        if (line.rfind("Threads:", 0) == 0)
          threads = std::to_string(static_cast<int>(std::strtol(line.c_str() + 8, nullptr, 10)));
      }
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (peak < 0) {
      row.verdict = "the window did not start";
    } else {
      row.measured = mib(static_cast<double>(peak)) + ", " + threads + " threads";
      row.verdict = verdict(static_cast<double>(peak) <= kMostWindowKib);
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
    calls.peers = "none: no peer edits a ROM's header";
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
    Spread big = spread(times[0]);
    Spread small = spread(times[1]);
    auto same = [](double large, double little) {
      return large - little <= std::max(2.0, little * 0.25);
    };
    Row row("header tool time, 8 MiB against 32 KiB (median of " + std::to_string(big.runs) + ")");
    row.measured = shown(big) + " / " + shown(small);
    row.peers = "none: no peer edits a ROM's header";
    row.floor = "the 32 KiB ROM's session";
    row.ratio = ratioText(ratioOf(big, small), "32 KiB");
    row.target = "the same (within 2 ms or a quarter)";
    row.verdict = verdict(!big.empty() && !small.empty() && same(big.median, small.median) &&
                          same(big.p90, small.p90));
    rows_.push_back(row);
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
        double seconds = std::strtod(line.c_str() + at + 2, nullptr);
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
      rows_.push_back({measure + "disk and tmpfs", "-", "-", "-", "-", "none: for information",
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
           "none: no peer syncs", "0 (no sync)", "-", "none: for information",
           times ? "info" : "the session failed"});
    }
    if (mounted) umount(memory.c_str());
    std::error_code ignored;
    fs::remove_all(memory, ignored);
    fs::remove_all(disk, ignored);
  }

  // Runs `argv` in `directory` with `input` as its standard input (a file) and its output
  // into `output`, without COMSPEC so that F2 lists through the program's own interpreter,
  // and with `environment` ("NAME=value") added. Returns the wall time in ms, or -1 if it
  // failed; its CPU time (user and system) into `cpu` when given.
  static double timedRun(std::vector<std::string> argv, const fs::path& directory,
                         const fs::path& input, const fs::path& output, double* cpu = nullptr,
                         const std::vector<std::string>& environment = {}) {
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
      for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
      bench::execProgram(std::move(argv));
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double elapsed = ms(SteadyClock::now() - from);
    if (cpu) {
      auto toMs = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
      };
      *cpu = toMs(usage.ru_utime) + toMs(usage.ru_stime);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
  }

  // A folder of `count` long names, the same length at every size.
  fs::path makeFolder(int count) const {
    // The names of earlier runs' folders, long removed, stay in the kernel's name cache and
    // lengthen every lookup of the next: where it may, the bench lets the kernel drop them.
    if (std::ofstream drop{"/proc/sys/vm/drop_caches"}) drop << "2\n";
    fs::path folder = work_ / ("names-" + std::to_string(count));
    fs::create_directory(folder);
    for (int i = 0; i < count; ++i) {
      int fd = open((folder / longName(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) close(fd);
    }
    return folder;
  }

  static std::string longName(int number) {
    char name[64];
    (void)std::snprintf(name, sizeof name, "super game number %06d (europe) [!].gb", number);
    return name;
  }

  // The alias that the listing in `listing` shows for `wanted`; empty when none.
  static std::string aliasIn(const fs::path& listing, const std::string& wanted) {
    std::string alias;
    std::ifstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" " + wanted) == std::string::npos || line.size() < 12) continue;
      std::string base = line.substr(0, 8);
      base.erase(base.find_last_not_of(' ') + 1);
      alias = base + "." + line.substr(9, 2);
    }
    return alias;
  }

  // Wall and CPU times of the runs of one command.
  struct Timed {
    std::vector<double> wall, cpu;
    bool failed = false;
    void add(double time, double cpuTime) {
      if (time < 0) {
        failed = true;
        return;
      }
      wall.push_back(time);
      cpu.push_back(cpuTime);
    }
    Spread times() const { return failed ? Spread{} : spread(wall); }
    std::string text() const {
      if (failed) return "the run failed";
      return shown(times(), "%.1f ms") + format(", %.1f ms CPU", median(cpu));
    }
  };

  struct FolderTimes {
    int names = 0;
    int runs = 0;
    Timed dir, f2, f1, floor, namesFloor, ls;
    std::string alias;
  };

  // One size of folder: the listing, the F2 and F1 sessions on the alias it shows, the floor's
  // pass and ls -l, in turns.
  FolderTimes measureFolder(int names, int runs) {
    FolderTimes times;
    times.names = names;
    times.runs = runs;
    fs::path folder = makeFolder(names);
    fs::path none = work_ / "no-input.txt";
    std::ofstream(none).flush();
    fs::path listing = work_ / "listing.txt";
    std::vector<std::string> dir = {options_.binary, "--built-in-shell", "/C", "dir", ".gb*"};
    timedRun(dir, folder, none, listing);
    times.alias = aliasIn(listing, longName(names / 2));
    fs::path output = work_ / "session-output.txt";
    fs::path f2Input = work_ / "f2-input.txt";
    fs::path f1Input = work_ / "f1-input.txt";
    std::ofstream(f2Input) << "checksum\n" << times.alias << "\nfim\n";
    std::ofstream(f1Input) << "header\n" << times.alias << "\n\nfim\n";
    std::vector<std::string> headless = {options_.binary, "--headless", "--drive-c",
                                         folder.string()};
    std::string ls = bench::findProgram("ls");
    for (int i = 0; i < runs; ++i) {
      double cpu = 0;
      double time = timedRun(dir, folder, none, listing, &cpu);
      times.dir.add(time, cpu);
      if (!times.alias.empty()) {
        // A report on the output is a session that failed, however fast.
        time = timedRun(headless, work_, f2Input, output, &cpu);
        times.f2.add(fs::file_size(output) == 0 ? time : -1, cpu);
        time = timedRun(headless, work_, f1Input, output, &cpu);
        times.f1.add(fs::file_size(output) == 0 ? time : -1, cpu);
      }
      if (folderFloor_.runs()) {
        time = timedRun({folderFloor_.menu[0], folder.string()}, folder, none, listing, &cpu);
        times.floor.add(time, cpu);
        time = timedRun({folderFloor_.menu[0], folder.string(), "--names"}, folder, none, listing,
                        &cpu);
        times.namesFloor.add(time, cpu);
      }
      if (!ls.empty()) {
        time = timedRun({ls, "-l"}, folder, none, listing, &cpu, {"LC_ALL=C"});
        times.ls.add(time, cpu);
      }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return times;
  }

  static std::string names(int count) {
    std::string digits = std::to_string(count);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
    return digits;
  }

  // Drive C: holding 2,000, 20,000 and 200,000 long names: the listing F2 shows, the whole F2
  // session and an open by the alias that the listing shows, beside one pass over the folder
  // with a statx of each entry and beside ls -l; and how each grows per ten times the names.
  void bigFolders() {
    const int sizes[] = {2000, 20000, 200000};
    // Fewer runs for the big folders, which take seconds each.
    const int runs[] = {std::max(3, std::min(options_.runs, 11)),
                        std::max(3, std::min(options_.runs, 7)),
                        std::max(3, std::min(options_.runs, 5))};
    std::vector<FolderTimes> all;
    for (size_t i = 0; i < std::size(sizes); ++i) all.push_back(measureFolder(sizes[i], runs[i]));
    std::string floorName = folderFloor_.runs() ? "one pass + statx each" : folderFloor_.name;
    for (const FolderTimes& times : all) {
      std::string label =
          ", " + names(times.names) + " long names (median of " + std::to_string(times.runs) + ")";
      bool largest = times.names == sizes[2];
      bool middle = times.names == sizes[1];
      Spread ls = times.ls.times();
      Spread least = times.floor.times();
      std::string peer = "ls -l (LC_ALL=C) " + times.ls.text();
      std::string floor = folderFloor_.runs() ? floorName + " " + times.floor.text()
                                              : "(" + folderFloor_.missing + ")";
      auto folderRow = [&](const std::string& measure, const Timed& ours, const std::string& target,
                           const std::function<bool(const Spread&)>& met) {
        Row row(measure + label);
        Spread time = ours.times();
        row.measured = ours.text();
        row.peers = peer;
        row.floor = floor;
        row.ratio = joined(
            {ratioText(ratioOf(time, least), "floor"), ratioText(ratioOf(time, ls), "ls -l")});
        row.target = target;
        if (ours.failed || ours.wall.empty()) {
          row.verdict = times.alias.empty() ? "no alias in the listing" : "the run failed";
        } else if (!largest && !middle) {
          row.verdict = "info";
        } else {
          row.verdict = verdict(met(time));
        }
        rows_.push_back(row);
      };
      std::string early = "none: the start of the growth";
      std::string before = format("< %.0f ms", kMost20000Ms);
      auto under500 = [](const Spread& time) { return time.within(kMost20000Ms); };
      folderRow("dir .gb*, the listing F2 shows", times.dir,
                largest ? format("<= %.1f x floor", kMostListingOfFloor) + " and " +
                              format("<= %.1f x ls -l", kMostListingOfLs)
                : middle ? before
                         : early,
                [&](const Spread& time) {
                  if (!largest) return under500(time);
                  return ratioOf(time, least).within(kMostListingOfFloor) &&
                         ratioOf(time, ls).within(kMostListingOfLs);
                });
      folderRow("F2 session: listing on the console, alias, verdict", times.f2,
                largest  ? format("<= %.1f x ls -l", kMostF2OfLs)
                : middle ? before
                         : early,
                [&](const Spread& time) {
                  return largest ? ratioOf(time, ls).within(kMostF2OfLs) : under500(time);
                });
      folderRow(
          "F1 session: open by the alias, no title", times.f1,
          largest  ? format("<= %.0f ms", kMostF1Ms)
          : middle ? before
                   : early,
          [&](const Spread& time) { return largest ? time.within(kMostF1Ms) : under500(time); });
      // An alias names an entry only when no other entry answers to it, so the open reads
      // every name: its floor is the pass alone, no statx.
      if (folderFloor_.runs()) {
        Row& f1 = rows_.back();
        Spread names = times.namesFloor.times();
        f1.floor = "one pass, names only " + times.namesFloor.text();
        f1.ratio = joined({ratioText(ratioOf(times.f1.times(), names), "floor"),
                           ratioText(ratioOf(times.f1.times(), ls), "ls -l")});
      }
    }
    // Growth per ten times the names, median over median and p90 over p90.
    auto growth = [&](const std::string& measure, Timed FolderTimes::*which) {
      Row row("growth per 10 x names, " + measure + ": " + names(sizes[0]) + " -> " +
              names(sizes[1]) + " -> " + names(sizes[2]));
      std::vector<std::string> steps, lsSteps, floorSteps;
      bool met = true;
      for (size_t i = 1; i < all.size(); ++i) {
        Spread step = ratioOf((all[i].*which).times(), (all[i - 1].*which).times());
        met = met && step.within(kMostGrowth);
        steps.push_back(
            step.empty() ? "-" : format("%.1f", step.median) + " / " + format("%.1f x", step.p90));
        Spread lsStep = ratioOf(all[i].ls.times(), all[i - 1].ls.times());
        lsSteps.push_back(lsStep.empty() ? "-" : format("%.1f x", lsStep.median));
        Spread floorStep = ratioOf(all[i].floor.times(), all[i - 1].floor.times());
        floorSteps.push_back(floorStep.empty() ? "-" : format("%.1f x", floorStep.median));
      }
      row.measured = steps[0] + ", then " + steps[1] + " (median / p90)";
      row.peers = "ls -l " + lsSteps[0] + ", then " + lsSteps[1];
      row.floor = floorName + " " + floorSteps[0] + ", then " + floorSteps[1];
      row.ratio = "10 x (in proportion)";
      row.target = format("<= %.0f x per 10 x names", kMostGrowth);
      row.verdict = verdict(met);
      rows_.push_back(row);
    };
    growth("dir", &FolderTimes::dir);
    growth("F2 session", &FolderTimes::f2);
    growth("F1 session", &FolderTimes::f1);
  }

  // The page in headless Chromium, by bench/web_page.py, whose rows join the table.
  void webPage() {
    Row skipped("the web page: first picture, a key to the next picture, idle CPU, .wasm size");
    skipped.target = "see bench/web_page.py";
    if (options_.webPage.empty()) {
      skipped.verdict = "skipped: no page given (--web-page; scripts/web.sh builds it)";
      rows_.push_back(skipped);
      return;
    }
    std::string python = bench::findProgram("python3");
#ifdef KARTOMIX_SOURCE_DIR
    std::string script = std::string(KARTOMIX_SOURCE_DIR) + "/bench/web_page.py";
#else
    std::string script = "bench/web_page.py";
#endif
    fs::path rows = work_ / "web-rows.tsv";
    fs::path none = work_ / "no-input.txt";
    std::ofstream(none).flush();
    int runs = std::max(3, std::min(options_.runs, 7));
    // The script ends in failure when a target is missed; its rows say which.
    if (!python.empty()) {
      timedRun({python, script, "--page", options_.webPage, "--kartomix", options_.binary, "--runs",
                std::to_string(runs), "--rows", rows.string()},
               work_, none, work_ / "web-output.txt");
    }
    std::ifstream in(rows);
    size_t before = rows_.size();
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> cells;
      std::istringstream fields(line);
      for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
      if (cells.size() != 7) continue;
      rows_.push_back({cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6]});
    }
    if (rows_.size() == before) {
      std::ifstream output(work_ / "web-output.txt");
      std::string first;
      std::getline(output, first);
      skipped.verdict = python.empty() ? "skipped: python3 is not installed"
                                       : "the page was not measured: " + first;
      rows_.push_back(skipped);
    }
  }

  // The table, on the standard output and into the markdown file; its rows without the peers
  // and floors into the summary. Returns how many targets were missed.
  int print() const {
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
    std::string table;
    auto line = [&](const std::vector<std::string>& values) {
      std::string text = "|";
      for (size_t c = 0; c < kColumns; ++c) {
        text += " " + values[c] + std::string(widths[c] - values[c].size(), ' ') + " |";
      }
      table += text + "\n";
    };
    line(std::vector<std::string>(std::begin(headings), std::end(headings)));
    std::vector<std::string> rule;
    for (size_t c = 0; c < kColumns; ++c) rule.push_back(std::string(widths[c], '-'));
    line(rule);
    for (const Row& row : rows_) line(cells(row));
    auto judged = [](const Row& row) { return row.verdict == "met" || row.verdict == "MISSED"; };
    int count = static_cast<int>(std::count_if(rows_.begin(), rows_.end(), judged));
    int missed = static_cast<int>(std::count_if(
        rows_.begin(), rows_.end(), [](const Row& row) { return row.verdict == "MISSED"; }));
    std::string total = std::to_string(missed) + " of " + std::to_string(count) + " targets missed";
    std::printf("%s%s\n", table.c_str(), total.c_str());

    std::string heading =
        "Measured " + when_ + " on " + std::to_string(std::thread::hardware_concurrency()) +
        " cores, " +
        (options_.loaded ? "loaded: " + options_.load : std::string("with no load of its own")) +
        " (load average " + loadAverage_ + " at the start), medians and 90th " +
        "percentiles of one invocation: " + total + ".\n\n";
    if (!options_.markdown.empty()) std::ofstream(options_.markdown) << heading << table;
    if (!options_.summary.empty()) {
      std::ofstream summary(options_.summary);
      summary << heading << "| measure | kartomix | ratio | target | verdict |\n"
              << "| --- | --- | --- | --- | --- |\n";
      for (const Row& row : rows_) {
        summary << "| " << row.measure << " | " << row.measured << " | " << row.ratio << " | "
                << row.target << " | " << row.verdict << " |\n";
      }
    }
    return missed;
  }

  Options options_;
  fs::path work_;
  std::vector<Peer> peers_;
  Peer floor_;
  Peer rawReader_;
  Peer folderFloor_;
  std::vector<Row> rows_;
  std::string when_;
  std::string loadAverage_ = "?";
};

// The cores kept for the bench and the program it measures: its reader, its paste writer and
// the program each have one to run on, as on an idle machine.
constexpr int kMeasuringCores = 2;

// A busy loop on every other core for as long as the bench runs, so that the targets are seen
// met on a machine with no core to spare; each ends with the bench, however that ends. The bench
// and what it starts keep to the first cores it may use, each hog to one of the rest: a hog on
// the measured program's own core would time the scheduler's slice, not the program.
std::vector<pid_t> startHogs(std::string& cores) {
  std::vector<pid_t> hogs;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return hogs;
  std::vector<int> usable;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) usable.push_back(cpu);
  }
  if (usable.size() <= kMeasuringCores) {
    cores = "no core left for a hog";
    return hogs;
  }
  cpu_set_t measuring;
  CPU_ZERO(&measuring);
  for (int i = 0; i < kMeasuringCores; ++i) CPU_SET(usable[static_cast<size_t>(i)], &measuring);
  if (sched_setaffinity(0, sizeof measuring, &measuring) != 0) return hogs;
  pid_t parent = getpid();
  for (size_t i = kMeasuringCores; i < usable.size(); ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      cpu_set_t own;
      CPU_ZERO(&own);
      CPU_SET(usable[i], &own);
      (void)sched_setaffinity(0, sizeof own, &own);
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) hogs.push_back(pid);
  }
  cores = std::to_string(hogs.size()) + " cores with a CPU hog each, " +
          std::to_string(kMeasuringCores) + " kept for the bench and the measured program";
  return hogs;
}

void stopHogs(const std::vector<pid_t>& hogs) {
  for (pid_t pid : hogs) kill(pid, SIGKILL);
  for (pid_t pid : hogs) waitpid(pid, nullptr, 0);
}

constexpr const char* kUsage =
    "usage: kartomix_bench [--binary PATH] [--shared-binary PATH] [--idle-seconds N] [--runs N]\n"
    "                      [--no-peers] [--loaded] [--check] [--web-page DIR]\n"
    "                      [--markdown FILE] [--summary FILE] [--only GROUP,...]\n"
    "groups: startup typing pastes long-paste session window header sync folders web\n";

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
      options.idleSeconds =
          std::max(1, static_cast<int>(std::strtol(value().c_str(), nullptr, 10)));
    } else if (arg == "--runs") {
      options.runs = std::max(1, static_cast<int>(std::strtol(value().c_str(), nullptr, 10)));
    } else if (arg == "--shared-binary") {
      options.sharedBinary = value();
    } else if (arg == "--no-peers") {
      options.peers = false;
    } else if (arg == "--loaded") {
      options.loaded = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--web-page") {
      options.webPage = fs::absolute(value()).string();
    } else if (arg == "--markdown") {
      options.markdown = value();
    } else if (arg == "--summary") {
      options.summary = value();
    } else if (arg == "--only") {
      options.only = value();
    } else {
      std::fputs(kUsage, stderr);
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
  std::vector<pid_t> hogs;
  if (options.loaded) hogs = startHogs(options.load);
  int missed = Bench(options, work).run();
  stopHogs(hogs);
  fs::remove_all(work);
  // Without --check the table is only information.
  return options.check && missed > 0 ? 1 : 0;
}
