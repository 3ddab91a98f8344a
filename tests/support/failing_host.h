// The real Linux host with one call made to fail: drive C: over a real folder, child programs
// on a pseudo-terminal, the print spooler's file and the process's standard streams, each
// wrapped so that the N-th call that can fail, counted over all of them, gives one chosen
// error, reported in the interface's terms as the real host reports that error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/host.h"
#include "host/posix/posix_processes.h"
#include "host/posix/posix_standard_streams.h"
#include "host/posix/spool_printer.h"

namespace kartomix::testing {

// The fault that is no errno: a transfer moves fewer bytes than asked.
constexpr int kShortCount = -1;

// The calls of the host interfaces that can fail.
enum class HostCall : uint8_t {
  Open = 0,
  Create = 1,
  Close = 2,
  SetRawMode = 3,
  Read = 4,
  Write = 5,
  Length = 6,
  ListDirectory = 7,
  DirectoryExists = 8,
  BytesFree = 9,
  RunChild = 10,
  Print = 11,
  ReadInput = 12,
  WriteOutput = 13,
};

std::string_view hostCallName(HostCall call);
// "EIO", "ENOSPC", ..., "short count".
std::string faultName(int fault);
// The errors that the system calls behind `call` can give (and kShortCount where a transfer
// can come up short).
std::span<const int> faultsOf(HostCall call);
// Whether the real host makes the system call again when it fails with EINTR.
bool retriesInterrupt(HostCall call);

// One call as it was made: what it was, and what it was asked in words ("C:\\2048.GB
// read-write", "16 bytes at 308").
struct CallRecord {
  HostCall call = HostCall::Open;
  std::string detail;
  bool operator==(const CallRecord&) const = default;
};

// Counts the calls that can fail, and fails the one numbered `strike` (from 1) with `fault`;
// when `persistent`, every later call on the same device (drive C:, child programs, printer,
// standard input, standard output) that can give `fault` gives it too, as a disk that has
// gone bad or full stays so.
// One count over all services rather than one each: every call is struck once per error
// either way, and so a session's calls stand in one order, the order they were made in.
class FaultPlan {
 public:
  FaultPlan() = default;  // fails nothing, counts only
  FaultPlan(size_t strike, int fault, bool persistent = false)
      : strike_(strike), fault_(fault), persistent_(persistent) {}

  // The fault this call is to give, if it is the one struck and can give it.
  std::optional<int> next(HostCall call, std::string detail);
  const std::vector<CallRecord>& calls() const { return calls_; }
  // Whether the struck call was reached.
  bool struck() const { return struck_; }

 private:
  size_t strike_ = 0;
  int fault_ = 0;
  bool persistent_ = false;
  bool struck_ = false;
  std::vector<CallRecord> calls_;
};

// Drive C: of the real host with the struck call failing.
class FailingFileSystem final : public FileSystem {
 public:
  FailingFileSystem(FileSystem& real, FaultPlan& plan) : real_(real), plan_(plan) {}

  char currentDrive() const override { return real_.currentDrive(); }
  std::optional<std::string> currentDirectoryOf(char drive) const override {
    return real_.currentDirectoryOf(drive);
  }
  OpenResult open(std::string_view path, FileAccess access) override;
  FileCondition create(std::string_view path) override;
  FileCondition close(FileHandle handle) override;
  HandleKind kind(FileHandle handle) override { return real_.kind(handle); }
  FileCondition setRawMode(FileHandle handle) override;
  TransferResult read(FileHandle handle, uint64_t offset, std::span<char> bytes) override;
  TransferResult write(FileHandle handle, uint64_t offset, std::string_view bytes) override;
  LengthResult length(FileHandle handle) override;
  std::vector<DirectoryEntry> listDirectory(std::string_view dosDirectory) const override;
  bool directoryExists(std::string_view dosDirectory) const override;
  uint64_t bytesFree(std::string_view dosDirectory) const override;

 private:
  // The fault of this call, unless it is an EINTR that the real host retries.
  std::optional<int> fault(HostCall call, std::string detail) const;

  FileSystem& real_;
  FaultPlan& plan_;
};

class FailingProcesses final : public Processes {
 public:
  FailingProcesses(Processes& real, FaultPlan& plan) : real_(real), plan_(plan) {}
  std::vector<std::string> environment() const override { return real_.environment(); }
  ChildRun run(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const ChildOutput& output,
               bool keysToChild) override;

 private:
  Processes& real_;
  FaultPlan& plan_;
};

class FailingPrinter final : public Printer {
 public:
  FailingPrinter(Printer& real, FaultPlan& plan) : real_(real), plan_(plan) {}
  bool print(unsigned char byte) override;
  void flush() override { real_.flush(); }

 private:
  Printer& real_;
  FaultPlan& plan_;
};

class FailingStreams final : public StandardStreams {
 public:
  FailingStreams(StandardStreams& real, FaultPlan& plan) : real_(real), plan_(plan) {}
  bool inputIsConsole() const override { return real_.inputIsConsole(); }
  bool outputIsConsole() const override { return real_.outputIsConsole(); }
  std::optional<unsigned char> readInput() override;
  bool inputInterrupted() const override { return !ended_ && real_.inputInterrupted(); }
  void writeOutput(std::string_view bytes) override;

 private:
  StandardStreams& real_;
  FaultPlan& plan_;
  bool ended_ = false;  // a failed read ends the input for good, as on the real host
};

// The real host's services made as the launcher makes them, over `base`'s display, keys and
// clock and its drive C:, every fallible call going through `plan`.
class FailingHost {
 public:
  // `selfExecutable` is run for the built-in shell; what is printed goes to `printerFile`.
  FailingHost(Host base, const std::string& driveFolder, std::string selfExecutable,
              std::string printerFile, FaultPlan& plan);
  Host host();

 private:
  Host base_;
  PosixProcesses realProcesses_;
  SpoolPrinter realPrinter_;
  PosixStandardStreams realStreams_;
  FailingFileSystem files_;
  FailingProcesses processes_;
  FailingPrinter printer_;
  FailingStreams streams_;
};

}  // namespace kartomix::testing
