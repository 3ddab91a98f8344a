// Whole sessions over the real Linux host with each of its calls failing in turn, with each
// error that call can give. Every run ends with the report that failure calls for, "Done!"
// only with the title on the disk, and no byte of the ROM outside its title field changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/kartomix.h"
#include "host/posix/posix_file_system.h"
#include "support/failing_host.h"
#include "support/program_harness.h"

namespace kartomix::testing {
namespace {

constexpr size_t kTitleOffset = 0x134;
constexpr size_t kTitleLength = 16;
constexpr std::string_view kNewTitle = "KARTOMIX";
constexpr std::string_view kNewName = "NEW.GB";
constexpr int kBreakStatus = 130;
constexpr int kInputPastEnd = 62;
constexpr std::string_view kRedirectedInput = "header\n2048.gb\nKARTOMIX\n";

const std::string& originalRom() {
  static const std::string rom =
      readBytes(std::string(KARTOMIX_SOURCE_DIR) + "/tests/fixtures/2048.gb");
  return rom;
}

enum class Kind : uint8_t {
  HeaderExisting = 0,
  HeaderNewName = 1,
  CheckSum = 2,
  BreakAtTitle = 3,
  // The answers on standard input and the reports on standard output, both files; the
  // input ends at the menu after the title, which ends the program with its report.
  HeaderRedirected = 4,
  // The printer echo on from the name prompt to the title prompt: the typed name and every
  // line the header tool prints about the ROM are printed too.
  HeaderPrinterEcho = 5,
};

bool writesTitle(Kind kind) {
  return kind == Kind::HeaderExisting || kind == Kind::HeaderNewName ||
         kind == Kind::HeaderRedirected || kind == Kind::HeaderPrinterEcho;
}

struct Session {
  std::string name;
  Kind kind;
  std::string comspec;  // empty: the built-in interpreter
  // Quit (the window closed) at the verdict's wait, with the ROM still open.
  bool quitAtVerdict = false;
};

const std::vector<Session>& sessions() {
  static const std::vector<Session> all = {
      {"header, existing ROM", Kind::HeaderExisting, "", false},
      {"header, new name", Kind::HeaderNewName, "", false},
      {"header, printer echo from the name to the title", Kind::HeaderPrinterEcho, "", false},
      {"CheckSum, built-in interpreter", Kind::CheckSum, "", false},
      {"CheckSum, COMSPEC=/bin/sh", Kind::CheckSum, "/bin/sh", false},
      {"end: Ctrl+Break at the title prompt, ROM open", Kind::BreakAtTitle, "", false},
      {"end: window closed at the verdict, ROM open", Kind::CheckSum, "", true},
      {"end: redirected input ends after the title", Kind::HeaderRedirected, "", false},
  };
  return all;
}

void script(const Session& session, ProgramHarness& program) {
  ScriptedKeys& keys = program.keys();
  switch (session.kind) {
    case Kind::HeaderExisting:
    case Kind::HeaderNewName:
      keys.fn(1).pause(kLater);
      keys.type(session.kind == Kind::HeaderExisting ? "2048.gb\r" : "new.gb\r").pause(kLater);
      keys.type(std::string(kNewTitle) + "\r").pause(kLater).fn(5);
      break;
    case Kind::CheckSum:
      keys.fn(2).pause(kLater).type("2048.gb\r");
      program.snapshot();
      if (!session.quitAtVerdict) keys.pause(kLater).type("\r").pause(kLater).fn(5);
      break;
    case Kind::BreakAtTitle:
      keys.fn(1).pause(kLater).type("2048.gb\r").pause(kLater);
      keys.key(namedKey(KeyCode::Pause, kModCtrl)).pause(kLater).type(" ");
      break;
    case Kind::HeaderRedirected:
      program.drive.write(".input", kRedirectedInput);
      break;
    case Kind::HeaderPrinterEcho: {
      KeyEvent echo = namedKey(KeyCode::PrintScreen, kModCtrl);
      keys.fn(1).pause(kLater).key(echo).pause(kLater).type("2048.gb\r").pause(kLater);
      keys.key(echo).type(std::string(kNewTitle) + "\r").pause(kLater).fn(5);
      break;
    }
  }
}

// What one run left behind.
struct Outcome {
  int exitCode = -1;
  bool struck = false;
  std::vector<CallRecord> calls;
  std::string screen;
  std::vector<std::string> snapshots;
  std::string output;   // standard output, where it was a file
  std::string printed;  // what reached the printer's file
  // What was wrong with the files afterwards, had the run gone as far as "Done!" or not.
  std::string filesIfDone;
  std::string filesIfNotDone;
};

void putField(std::string& out, std::string_view field) {
  out += std::to_string(field.size()) + ":";
  out += field;
}

std::string takeField(std::string_view& in) {
  size_t colon = in.find(':');
  if (colon == std::string_view::npos) return {};
  size_t length = std::stoul(std::string(in.substr(0, colon)));
  std::string field(in.substr(colon + 1, length));
  in.remove_prefix(std::min(in.size(), colon + 1 + length));
  return field;
}

std::string readAll(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

std::string withTitle(std::string rom, std::string_view title) {
  rom.replace(kTitleOffset, title.size(), title);
  return rom;
}

// What the run did to the files, "" when that is as it must be.
// `done`: the run went as far as "Done!".
std::string fileProblem(const Session& session, const ProgramHarness& program, bool done) {
  const std::string& original = originalRom();
  std::string rom = program.drive.read("2048.gb");
  bool existing = writesTitle(session.kind) && session.kind != Kind::HeaderNewName;
  if (existing && done && rom != withTitle(original, kNewTitle))
    return "\"Done!\" but the title is not on the disk";
  if (rom.size() != original.size()) return "the ROM's length changed";
  for (size_t i = 0; i < rom.size(); ++i) {
    bool inTitle = i >= kTitleOffset && i < kTitleOffset + kTitleLength;
    if (!inTitle && rom[i] != original[i])
      return "byte " + std::to_string(i) + " outside the title field changed";
  }
  if (existing) {
    std::string field = rom.substr(kTitleOffset, kTitleLength);
    std::string before = original.substr(kTitleOffset, kTitleLength);
    for (size_t n = 0; n <= kNewTitle.size(); ++n) {
      if (field == std::string(kNewTitle.substr(0, n)) + before.substr(n)) return "";
    }
    return "the title field holds neither the old title nor a part of the new one";
  }
  if (session.kind != Kind::HeaderNewName) {
    return rom == original ? "" : "the ROM changed in a session that does not write";
  }
  if (!program.drive.exists(std::string(kNewName))) {
    return done ? "\"Done!\" but there is no new file" : "";
  }
  std::string made = program.drive.read(std::string(kNewName));
  std::string full = std::string(kTitleOffset, '\0') + std::string(kNewTitle);
  if (done) return made == full ? "" : "\"Done!\" but the new file lacks the title";
  if (made.empty() || (made.size() > kTitleOffset && full.starts_with(made))) return "";
  return "the new file holds " + std::to_string(made.size()) + " unexpected bytes";
}

// Runs of one session, one after another in a process of their own, whose standard
// streams are a terminal as they are when a person starts the program; each run has a
// drive C: of its own, and its plan decides which call fails.
class Batch {
 public:
  Batch(const Session& session, std::vector<FaultPlan> plans) : session_(session) {
    start(std::move(plans));
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() = default;

  // Waits for the process's end: the outcome of each run, in order.
  std::vector<Outcome> finish();

  int waitStatus = 0;
  std::string errors;  // the runs' standard error, where a sanitizer's report lands

 private:
  void start(std::vector<FaultPlan> plans);
  // In the process of the runs: one run, written to `channel`.
  void runOne(FaultPlan& plan, int console, int channel);

  const Session& session_;
  TemporaryDirectory side_;  // standard error, and the run's output and printer's files
  pid_t child_ = -1;
  int master_ = -1;
  int result_ = -1;
};

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Batch::runOne(FaultPlan& plan, int console, int channel) {
  ProgramHarness program;
  program.drive.write("2048.gb", originalRom());
  script(session_, program);
  std::string outputFile = side_.file("output");
  std::string printerFile = side_.file("KARTOMIX.PRN");
  unlink(printerFile.c_str());
  bool redirected = session_.kind == Kind::HeaderRedirected;
  int in = redirected ? open(program.drive.file(".input").c_str(), O_RDONLY) : console;
  int output = redirected ? open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : console;
  if (in < 0 || output < 0) _exit(126);
  dup2(in, STDIN_FILENO);
  dup2(output, STDOUT_FILENO);
  if (redirected) {
    close(in);
    close(output);
  }
  program.runOver = [&](Host base) {
    FailingHost failing(base, program.drive.path(), KARTOMIX_BINARY, printerFile, plan);
    return runKartomix(failing.host());
  };
  int code = program.run();
  std::string out;
  putField(out, std::to_string(code));
  putField(out, plan.struck() ? "1" : "0");
  putField(out, std::to_string(plan.calls().size()));
  for (const CallRecord& call : plan.calls()) {
    putField(out, std::to_string(static_cast<int>(call.call)));
    putField(out, call.detail);
  }
  putField(out, program.text());
  putField(out, std::to_string(program.snapshots.size()));
  for (const Frame& frame : program.snapshots) putField(out, screenText(frame));
  putField(out, redirected ? readBytes(outputFile) : "");
  putField(out, pathExists(printerFile) ? readBytes(printerFile) : "");
  putField(out, fileProblem(session_, program, true));
  putField(out, fileProblem(session_, program, false));
  sendAll(channel, out);
}

void Batch::start(std::vector<FaultPlan> plans) {
  int slave = -1;
  int result[2];
  int errorFile = open(side_.file("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0 || pipe(result) != 0 ||
      errorFile < 0) {
    ADD_FAILURE() << "no terminal, pipe or file for the runs";
    return;
  }
  (void)std::fflush(nullptr);  // so that the child repeats nothing; a failure loses nothing
  child_ = fork();
  if (child_ == 0) {
    dup2(errorFile, STDERR_FILENO);
    close(master_);
    close(result[0]);
    if (session_.comspec.empty()) {
      unsetenv("COMSPEC");
    } else {
      setenv("COMSPEC", session_.comspec.c_str(), 1);
    }
    for (FaultPlan& plan : plans) runOne(plan, slave, result[1]);
    _exit(0);
  }
  close(errorFile);
  close(slave);
  close(result[1]);
  result_ = result[0];
}

std::vector<Outcome> Batch::finish() {
  std::vector<Outcome> outcomes;
  if (child_ <= 0) return outcomes;
  std::string data = readAll(result_);
  close(result_);
  waitpid(child_, &waitStatus, 0);
  close(master_);
  errors = readBytes(side_.file("errors"));
  std::string_view in = data;
  while (!in.empty()) {
    Outcome outcome;
    outcome.exitCode = std::stoi(takeField(in));
    outcome.struck = takeField(in) == "1";
    size_t calls = std::stoul(takeField(in));
    for (size_t i = 0; i < calls; ++i) {
      auto call = static_cast<HostCall>(std::stoi(takeField(in)));
      outcome.calls.push_back(CallRecord{call, takeField(in)});
    }
    outcome.screen = takeField(in);
    size_t snapshots = std::stoul(takeField(in));
    for (size_t i = 0; i < snapshots; ++i) outcome.snapshots.push_back(takeField(in));
    outcome.output = takeField(in);
    outcome.printed = takeField(in);
    outcome.filesIfDone = takeField(in);
    outcome.filesIfNotDone = takeField(in);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

// The messages of the errors these failures can end the program with.
std::string messageOf(int error) {
  static const std::map<int, std::string> messages = {
      {5, "Illegal function call"},   {7, "Out of memory"},       {24, "Device timeout"},
      {25, "Device fault"},           {27, "Out of paper"},       {53, "File not found"},
      {57, "Device I/O error"},       {61, "Disk full"},          {63, "Bad record number"},
      {67, "Too many files"},         {68, "Device unavailable"}, {70, "Permission denied"},
      {71, "Disk not ready"},         {72, "Disk-media error"},   {62, "Input past end of file"},
      {75, "Path/File access error"}, {76, "Path not found"},
  };
  auto found = messages.find(error);
  return found != messages.end() ? found->second : "?";
}

// A critical device error gives the same error in every operation.
std::optional<int> criticalError(FileCondition condition) {
  switch (condition) {
    case FileCondition::SharingViolation:
    case FileCondition::WriteProtected:
      return 70;
    case FileCondition::NoSuchUnit:
      return 68;
    case FileCondition::OutOfPaper:
      return 27;
    case FileCondition::WriteFault:
      return 25;
    case FileCondition::DeviceNotReady:
      return 24;
    case FileCondition::DiskNotReady:
      return 71;
    case FileCondition::UnknownMedium:
      return 72;
    case FileCondition::CriticalError:
      return 57;
    default:
      return std::nullopt;
  }
}

// The error the program must end with when `call`, the `index`-th of `calls`, fails with
// `fault` (and, `persistent`, every later call that can give it); 0 when the session must go
// on as if nothing had failed.
//
// Two readings of the file service's open where a literal one would say 75: the host's
// limit on open handles is "Too many files", the report of the machine this re-creates
// (and of the test with no descriptor left); and an open refused, asked again for writing
// only and then told the file is not there, is "File not found".
int expectedError(const Session& session, const std::vector<CallRecord>& calls, size_t index,
                  int fault, bool persistent) {
  const CallRecord& call = calls[index];
  bool header = writesTitle(session.kind) || session.kind == Kind::BreakAtTitle;
  // A signal in the middle of a call is answered and the call made again.
  if (fault == EINTR && retriesInterrupt(call.call)) return 0;
  switch (call.call) {
    case HostCall::Open: {
      FileCondition condition = conditionOfErrno(fault, FileOperation::Open);
      // Asked again for writing only and then for reading only, a medium that refuses every
      // open refuses both.
      if (condition == FileCondition::AccessRefused && persistent) return 75;
      if (condition == FileCondition::AccessRefused) {
        // Refused: asked again for writing only, which is granted where the file is there,
        // so that the title cannot be read; a file that is not there is no file found.
        bool created = index > 0 && calls[index - 1].call == HostCall::Create;
        bool missing = session.kind == Kind::HeaderNewName && !created;
        if (missing) return 53;
        return header ? 75 : 0;
      }
      if (auto critical = criticalError(condition)) return *critical;
      if (condition == FileCondition::NoSuchDirectory) return 76;
      if (condition == FileCondition::TooManyOpenFiles) return 67;
      if (condition == FileCondition::OutOfMemory) return 7;
      return 75;
    }
    case HostCall::Create: {
      FileCondition condition = conditionOfErrno(fault, FileOperation::Create);
      if (auto critical = criticalError(condition)) return *critical;
      if (condition == FileCondition::DirectoryFull) return 67;
      if (condition == FileCondition::TooManyOpenFiles) return 67;
      if (condition == FileCondition::NoSuchFile) return 53;
      return 75;
    }
    case HostCall::Read: {
      // The rest of the title reads as zero bytes; a drive that keeps coming up short takes
      // only part of the new title too.
      if (fault == kShortCount) return persistent && writesTitle(session.kind) ? 61 : 0;
      FileCondition condition = conditionOfErrno(fault, FileOperation::Read);
      if (auto critical = criticalError(condition)) return *critical;
      return condition == FileCondition::BadPosition ? 63 : 75;
    }
    case HostCall::Write: {
      if (fault == kShortCount) return 61;
      FileCondition condition = conditionOfErrno(fault, FileOperation::Write);
      if (auto critical = criticalError(condition)) return *critical;
      if (condition == FileCondition::DiskFull) return 61;
      return condition == FileCondition::BadPosition ? 63 : 75;
    }
    case HostCall::Length: {
      FileCondition condition = conditionOfErrno(fault, FileOperation::Read);
      if (auto critical = criticalError(condition)) return *critical;
      return 63;
    }
    case HostCall::Close: {
      // After a break the report already made stands.
      if (session.kind == Kind::BreakAtTitle) return 0;
      FileCondition condition = conditionOfErrno(fault, FileOperation::Close);
      if (auto critical = criticalError(condition)) return *critical;
      return 75;
    }
    case HostCall::RunChild:
      if (fault == kShortCount) return 0;  // less of the listing is shown; nothing failed
      return startFailureOfErrno(fault) == StartFailure::OutOfMemory ? 7 : 5;
    case HostCall::Print:
      // The host makes no second try after EINTR either.
      return 57;
    case HostCall::ReadInput:
      // A read that fails ends the input there.
      return kInputPastEnd;
    case HostCall::WriteOutput:
      // The report cannot reach a standard output that takes nothing; its status still
      // says what ended the program.
      return 0;
    default:
      ADD_FAILURE() << "no session was expected to call " << hostCallName(call.call);
      return -1;
  }
}

int cleanExitCode(const Session& session) {
  if (session.kind == Kind::BreakAtTitle) return kBreakStatus;
  return session.kind == Kind::HeaderRedirected ? kInputPastEnd : 0;
}

// What a run's screen must show for its end.
std::string screenProblem(const Session& session, const Outcome& outcome, int expected,
                          bool reportLost = false) {
  if (session.kind == Kind::HeaderRedirected) {
    // The report goes to standard output, and nobody is asked for a key.
    int error = expected != 0 ? expected : kInputPastEnd;
    std::string report = "\r\n" + messageOf(error) + " in line ";
    if (reportLost) return outcome.output.empty() ? "" : "a lost report was written after all";
    if (!outcome.output.starts_with(report)) return "no \"" + messageOf(error) + "\" written";
    return "";
  }
  if (expected != 0) {
    std::string report = messageOf(expected);
    if (outcome.screen.find(report) == std::string::npos) return "no \"" + report + "\" shown";
    if (outcome.screen.find("Hit any key to return to system") == std::string::npos)
      return "no prompt for a key after the report";
    return "";
  }
  if (session.kind == Kind::CheckSum) {
    bool right = !outcome.snapshots.empty() &&
                 outcome.snapshots[0].find("This ROM CheckSum is RIGHT!") != std::string::npos;
    if (!right) return "no verdict RIGHT for a ROM of 32768 bytes";
  }
  if (session.kind == Kind::BreakAtTitle && outcome.screen.find("*Break*") == std::string::npos)
    return "no \"*Break*\" shown";
  return "";
}

// A run's end as the table shows it: the error number it ended with.
std::string endOf(int exitCode) {
  if (exitCode == 0) return "none";
  if (exitCode == kBreakStatus) return "*Break*";
  return std::to_string(exitCode);
}

std::string cellOf(const Outcome& outcome, int fault, HostCall call, bool reportLost) {
  if (fault == EINTR && retriesInterrupt(call)) return "retried";
  if (reportLost) return endOf(outcome.exitCode) + " lost";
  return endOf(outcome.exitCode);
}

// Rows of the table, a run of like calls with like ends standing as one row.
class SweepTable {
 public:
  explicit SweepTable(std::ostream& out) : out_(out) {}
  void add(size_t number, const CallRecord& call, const std::string& cells) {
    if (!rows_.empty() && rows_.back().call == call.call && rows_.back().cells == cells) {
      rows_.back().last = number;
      return;
    }
    rows_.push_back(Row{number, number, call.call, call.detail, cells});
  }
  void flush() {
    for (const Row& row : rows_) {
      std::string name = std::to_string(row.first);
      if (row.last != row.first) name += "-" + std::to_string(row.last);
      name += " " + std::string(hostCallName(row.call));
      name += row.last != row.first ? " (each)" : " " + row.detail;
      out_ << "  " << std::left << std::setw(42) << name.substr(0, 41) << row.cells << "\n";
    }
    rows_.clear();
  }

 private:
  struct Row {
    size_t first;
    size_t last;
    HostCall call;
    std::string detail;
    std::string cells;
  };
  std::ostream& out_;
  std::vector<Row> rows_;
};

// Processes of runs at the same time: each waits on little but the machine, and a sanitizer
// makes each fork slow.
constexpr size_t kRunsAtOnce = 8;

TEST(FaultSweep, EachCallOfEachSessionFailsInTurnWithEachErrorItCanGive) {
  const std::vector<int> allFaults = {EIO,    ENOSPC, EDQUOT, EFBIG,       EMFILE, ENFILE,
                                      EACCES, EROFS,  EINTR,  kShortCount, ENOMEM, EAGAIN};
  for (int call = 0; call <= static_cast<int>(HostCall::WriteOutput); ++call) {
    for (int fault : faultsOf(static_cast<HostCall>(call)))
      ASSERT_NE(std::find(allFaults.begin(), allFaults.end(), fault), allFaults.end());
  }
  std::ostringstream out;
  out << "call x error -> the error the run ended with (none: no error; retried: the host "
         "made the call again; lost: the report could not be written; -: the call cannot "
         "give that error)\n";
  SweepTable table(out);
  std::set<int> seen;
  int runs = 0;
  for (const Session& session : sessions()) {
    SCOPED_TRACE(session.name);
    std::vector<CallRecord> calls;
    {
      Batch batch(session, {FaultPlan()});
      std::vector<Outcome> ran = batch.finish();
      ++runs;
      ASSERT_TRUE(WIFEXITED(batch.waitStatus) && WEXITSTATUS(batch.waitStatus) == 0)
          << "status " << batch.waitStatus << "\n"
          << batch.errors;
      ASSERT_EQ(batch.errors, "");
      ASSERT_EQ(ran.size(), 1u);
      const Outcome& clean = ran[0];
      ASSERT_EQ(clean.exitCode, cleanExitCode(session)) << clean.screen;
      EXPECT_EQ(writesTitle(session.kind) ? clean.filesIfDone : clean.filesIfNotDone, "");
      EXPECT_EQ(screenProblem(session, clean, 0), "") << clean.screen;
      if (session.kind == Kind::HeaderPrinterEcho) {
        EXPECT_TRUE(clean.printed.starts_with("2048.gb\r\n\r\nActual Header : 2048"))
            << printableText(clean.printed);
      }
      calls = clean.calls;
    }
    ASSERT_FALSE(calls.empty());
    for (bool persistent : {false, true}) {
      SCOPED_TRACE(persistent ? "the fault persisting" : "the fault once");
      out << "\n"
          << session.name << ", " << (persistent ? "the fault persisting" : "the fault once")
          << ": " << calls.size() << " calls; without a fault it ends with "
          << endOf(cleanExitCode(session)) << "\n";
      out << std::left << std::setw(44) << "  call";
      for (int fault : allFaults)
        out << std::setw(8) << (fault == kShortCount ? "short" : faultName(fault));
      out << "\n";
      // No signal keeps coming, so EINTR is struck once only.
      auto faultsStruck = [&](HostCall call) {
        std::vector<int> faults;
        for (int fault : faultsOf(call)) {
          if (!(persistent && fault == EINTR)) faults.push_back(fault);
        }
        return faults;
      };

      // The faults of one call are run in one process, the calls' processes side by side.
      std::map<std::pair<size_t, int>, std::string> cells;
      std::deque<std::pair<size_t, std::unique_ptr<Batch>>> running;
      size_t next = 0;
      while (next < calls.size() || !running.empty()) {
        while (next < calls.size() && running.size() < kRunsAtOnce) {
          std::vector<FaultPlan> plans;
          for (int fault : faultsStruck(calls[next].call))
            plans.emplace_back(next + 1, fault, persistent);
          running.emplace_back(next, std::make_unique<Batch>(session, std::move(plans)));
          ++next;
        }
        auto [index, batch] = std::move(running.front());
        running.pop_front();
        std::vector<Outcome> outcomes = batch->finish();
        const CallRecord& call = calls[index];
        std::vector<int> faults = faultsStruck(call.call);
        SCOPED_TRACE("call " + std::to_string(index + 1) + " " +
                     std::string(hostCallName(call.call)) + " " + call.detail);
        EXPECT_TRUE(WIFEXITED(batch->waitStatus) && WEXITSTATUS(batch->waitStatus) == 0)
            << "status " << batch->waitStatus << "\n"
            << batch->errors;
        EXPECT_EQ(batch->errors, "");
        EXPECT_EQ(outcomes.size(), faults.size())
            << "the runs' process died after " << outcomes.size() << " runs";
        for (size_t i = 0; i < outcomes.size() && i < faults.size(); ++i) {
          const Outcome& outcome = outcomes[i];
          int fault = faults[i];
          ++runs;
          SCOPED_TRACE("fails with " + faultName(fault));
          bool reportLost =
              call.call == HostCall::WriteOutput && fault != EINTR && fault != kShortCount;
          cells[{index, fault}] = cellOf(outcome, fault, call.call, reportLost);
          seen.insert(outcome.exitCode);
          EXPECT_TRUE(outcome.struck);
          // Up to the failing call the run is the run without the fault.
          EXPECT_TRUE(outcome.calls.size() > index &&
                      std::equal(calls.begin(), calls.begin() + static_cast<long>(index) + 1,
                                 outcome.calls.begin()));
          int expected = expectedError(session, calls, index, fault, persistent);
          int expectedCode = expected == 0 ? cleanExitCode(session) : expected;
          EXPECT_EQ(outcome.exitCode, expectedCode) << outcome.screen;
          EXPECT_EQ(screenProblem(session, outcome, expected, reportLost), "")
              << outcome.screen << printableText(outcome.output);
          bool done = expected == 0 && writesTitle(session.kind);
          EXPECT_EQ(done ? outcome.filesIfDone : outcome.filesIfNotDone, "");
        }
      }
      for (size_t index = 0; index < calls.size(); ++index) {
        std::ostringstream row;
        row << std::left;
        for (int fault : allFaults) {
          auto cell = cells.find({index, fault});
          row << std::setw(8) << (cell != cells.end() ? cell->second : "-");
        }
        table.add(index + 1, calls[index], row.str());
      }
      table.flush();
    }
  }
  out << "\n";
  for (int error : seen) {
    if (error != 0 && error != kBreakStatus) out << error << " \"" << messageOf(error) << "\"\n";
  }
  out << runs << " runs\n";
  std::cout << out.str();
}

}  // namespace
}  // namespace kartomix::testing
