#include "support/failing_host.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "host/posix/posix_file_system.h"

namespace kartomix::testing {
namespace {

// From the manual pages of the calls behind each operation: open(2) and openat2(2) for an
// open without O_CREAT, the same with O_CREAT for a create, close(2) and fdatasync(2) for a
// close, pread(2), pwrite(2), fstat(2) on a network file system, tcsetattr(3), getdents(2),
// fstatvfs(2), fork(2), pipe(2) and execve(2) for a child, write(2) and read(2) for the
// streams, open(2) for the printer's file.
constexpr std::array kOpenFaults{EIO, EFBIG, EMFILE, ENFILE, EACCES, EROFS, EINTR};
constexpr std::array kCreateFaults{EIO, ENOSPC, EDQUOT, EMFILE, ENFILE, EACCES, EROFS, EINTR};
constexpr std::array kCloseFaults{EIO, ENOSPC, EDQUOT, EROFS, EINTR};
constexpr std::array kRawModeFaults{EIO, EINTR};
constexpr std::array kReadFaults{EIO, EINTR, kShortCount};
constexpr std::array kWriteFaults{EIO, ENOSPC, EDQUOT, EFBIG, EINTR, kShortCount};
constexpr std::array kLengthFaults{EIO, EACCES};
constexpr std::array kListingFaults{EIO, EMFILE, ENFILE, EACCES, EINTR};
constexpr std::array kBytesFreeFaults{EIO, EINTR};
constexpr std::array kChildFaults{EIO, EMFILE, ENFILE, EACCES, ENOMEM, EAGAIN, EINTR, kShortCount};
constexpr std::array kPrintFaults{EIO, ENOSPC, EDQUOT, EMFILE, ENFILE, EACCES, EROFS, EINTR};
constexpr std::array kInputFaults{EIO, EINTR};
constexpr std::array kOutputFaults{EIO, ENOSPC, EDQUOT, EFBIG, EINTR, kShortCount};

}  // namespace

std::string_view hostCallName(HostCall call) {
  switch (call) {
    case HostCall::Open:
      return "open";
    case HostCall::Create:
      return "create";
    case HostCall::Close:
      return "close";
    case HostCall::SetRawMode:
      return "setRawMode";
    case HostCall::Read:
      return "read";
    case HostCall::Write:
      return "write";
    case HostCall::Length:
      return "length";
    case HostCall::ListDirectory:
      return "listDirectory";
    case HostCall::DirectoryExists:
      return "directoryExists";
    case HostCall::BytesFree:
      return "bytesFree";
    case HostCall::RunChild:
      return "run";
    case HostCall::Print:
      return "print";
    case HostCall::ReadInput:
      return "readInput";
    case HostCall::WriteOutput:
      return "writeOutput";
  }
  return "?";
}

std::string faultName(int fault) {
  if (fault == kShortCount) return "short count";
  const char* name = strerrorname_np(fault);
  return name != nullptr ? name : "errno " + std::to_string(fault);
}

std::span<const int> faultsOf(HostCall call) {
  switch (call) {
    case HostCall::Open:
      return kOpenFaults;
    case HostCall::Create:
      return kCreateFaults;
    case HostCall::Close:
      return kCloseFaults;
    case HostCall::SetRawMode:
      return kRawModeFaults;
    case HostCall::Read:
      return kReadFaults;
    case HostCall::Write:
      return kWriteFaults;
    case HostCall::Length:
      return kLengthFaults;
    case HostCall::ListDirectory:
    case HostCall::DirectoryExists:
      return kListingFaults;
    case HostCall::BytesFree:
      return kBytesFreeFaults;
    case HostCall::RunChild:
      return kChildFaults;
    case HostCall::Print:
      return kPrintFaults;
    case HostCall::ReadInput:
      return kInputFaults;
    case HostCall::WriteOutput:
      return kOutputFaults;
  }
  return {};
}

bool retriesInterrupt(HostCall call) {
  switch (call) {
    // tcsetattr, fstatvfs and the printer's open are made once; every other call behind the
    // interfaces goes through retryOnInterrupt or a loop that continues on EINTR, and close
    // counts EINTR as done, since Linux frees the descriptor anyway.
    case HostCall::SetRawMode:
    case HostCall::BytesFree:
    case HostCall::Print:
      return false;
    default:
      return true;
  }
}

namespace {

// What stays failed when a fault persists: the drive, the child programs, the printer, or one
// of the two standard streams.
int deviceOf(HostCall call) {
  switch (call) {
    case HostCall::RunChild:
      return 1;
    case HostCall::Print:
      return 2;
    case HostCall::ReadInput:
      return 3;
    case HostCall::WriteOutput:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

std::optional<int> FaultPlan::next(HostCall call, std::string detail) {
  calls_.push_back(CallRecord{call, std::move(detail)});
  if (strike_ == 0 || calls_.size() < strike_) return std::nullopt;
  if (calls_.size() > strike_) {
    bool sameDevice = deviceOf(call) == deviceOf(calls_[strike_ - 1].call);
    if (!(persistent_ && struck_ && sameDevice)) return std::nullopt;
  }
  std::span<const int> faults = faultsOf(call);
  if (std::find(faults.begin(), faults.end(), fault_) == faults.end()) return std::nullopt;
  struck_ = true;
  return fault_;
}

std::optional<int> FailingFileSystem::fault(HostCall call, std::string detail) const {
  std::optional<int> fault = plan_.next(call, std::move(detail));
  if (fault == EINTR && retriesInterrupt(call)) return std::nullopt;
  return fault;
}

namespace {

std::string_view accessName(FileAccess access) {
  switch (access) {
    case FileAccess::ReadWrite:
      return "read-write";
    case FileAccess::WriteOnly:
      return "write-only";
    case FileAccess::ReadOnly:
      return "read-only";
  }
  return "?";
}

std::string transferDetail(size_t count, uint64_t offset) {
  return std::to_string(count) + " bytes at " + std::to_string(offset);
}

}  // namespace

OpenResult FailingFileSystem::open(std::string_view path, FileAccess access) {
  std::optional<int> error =
      fault(HostCall::Open, std::string(path) + " " + std::string(accessName(access)));
  if (error) return {conditionOfErrno(*error, FileOperation::Open)};
  return real_.open(path, access);
}

FileCondition FailingFileSystem::create(std::string_view path) {
  if (std::optional<int> error = fault(HostCall::Create, std::string(path)))
    return conditionOfErrno(*error, FileOperation::Create);
  return real_.create(path);
}

FileCondition FailingFileSystem::close(FileHandle handle) {
  // The real host closes first and reports after: Linux frees the descriptor either way.
  std::optional<int> error = fault(HostCall::Close, "");
  FileCondition closed = real_.close(handle);
  if (error) return conditionOfErrno(*error, FileOperation::Close);
  return closed;
}

FileCondition FailingFileSystem::setRawMode(FileHandle handle) {
  // The real host gives every failure of the terminal's modes as a critical error.
  if (fault(HostCall::SetRawMode, "")) return FileCondition::CriticalError;
  return real_.setRawMode(handle);
}

TransferResult FailingFileSystem::read(FileHandle handle, uint64_t offset, std::span<char> bytes) {
  std::optional<int> error = fault(HostCall::Read, transferDetail(bytes.size(), offset));
  if (error == kShortCount) return real_.read(handle, offset, bytes.first(bytes.size() / 2));
  if (error) return {conditionOfErrno(*error, FileOperation::Read)};
  return real_.read(handle, offset, bytes);
}

TransferResult FailingFileSystem::write(FileHandle handle, uint64_t offset,
                                        std::string_view bytes) {
  std::optional<int> error = fault(HostCall::Write, transferDetail(bytes.size(), offset));
  if (error == kShortCount) return real_.write(handle, offset, bytes.substr(0, bytes.size() / 2));
  if (error) return {conditionOfErrno(*error, FileOperation::Write)};
  return real_.write(handle, offset, bytes);
}

LengthResult FailingFileSystem::length(FileHandle handle) {
  // The real host reads the length with fstat and reports its errno as a read's.
  if (std::optional<int> error = fault(HostCall::Length, ""))
    return {conditionOfErrno(*error, FileOperation::Read)};
  return real_.length(handle);
}

// The real host answers a listing, a look or free space it cannot get as no entries, no
// folder and no bytes free.
std::vector<DirectoryEntry> FailingFileSystem::listDirectory(std::string_view dosDirectory) const {
  if (fault(HostCall::ListDirectory, std::string(dosDirectory))) return {};
  return real_.listDirectory(dosDirectory);
}

bool FailingFileSystem::directoryExists(std::string_view dosDirectory) const {
  if (fault(HostCall::DirectoryExists, std::string(dosDirectory))) return false;
  return real_.directoryExists(dosDirectory);
}

uint64_t FailingFileSystem::bytesFree(std::string_view dosDirectory) const {
  if (fault(HostCall::BytesFree, std::string(dosDirectory))) return 0;
  return real_.bytesFree(dosDirectory);
}

ChildRun FailingProcesses::run(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment,
                               const ChildOutput& output, bool keysToChild) {
  std::string line;
  for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + argument;
  std::optional<int> error = plan_.next(HostCall::RunChild, line);
  if (!error || *error == EINTR) return real_.run(arguments, environment, output, keysToChild);
  if (*error == kShortCount) {
    // The child's terminal fails part-way (EIO on its master), which the real host takes for
    // the end of what the child writes: the first half of its first piece is all it shows.
    bool cut = false;
    ChildOutput firstHalf{[&](std::string_view bytes) {
                            if (cut) return;
                            cut = true;
                            output.write(bytes.substr(0, bytes.size() / 2));
                          },
                          output.show};
    return real_.run(arguments, environment, firstHalf, keysToChild);
  }
  return ChildRun{startFailureOfErrno(*error), std::nullopt, {}};
}

bool FailingPrinter::print(unsigned char byte) {
  if (plan_.next(HostCall::Print, std::to_string(byte))) return false;
  return real_.print(byte);
}

std::optional<unsigned char> FailingStreams::readInput() {
  if (ended_) return std::nullopt;
  std::optional<int> error = plan_.next(HostCall::ReadInput, "");
  if (error && *error != EINTR) {
    ended_ = true;
    return std::nullopt;
  }
  return real_.readInput();
}

void FailingStreams::writeOutput(std::string_view bytes) {
  std::optional<int> error = plan_.next(HostCall::WriteOutput, std::to_string(bytes.size()));
  // The real host writes the rest after a short count or EINTR, and gives up on the rest at
  // any other error.
  if (error && *error != EINTR && *error != kShortCount) return;
  real_.writeOutput(bytes);
}

FailingHost::FailingHost(Host base, const std::string& driveFolder, std::string selfExecutable,
                         std::string printerFile, FaultPlan& plan)
    : base_(base),
      realProcesses_(nullptr, std::move(selfExecutable), driveFolder),
      realPrinter_("", std::move(printerFile)),
      realStreams_(PosixStandardStreams::Console::Terminal),
      files_(base.files, plan),
      processes_(realProcesses_, plan),
      printer_(realPrinter_, plan),
      streams_(realStreams_, plan) {}

Host FailingHost::host() {
  return Host{base_.display, base_.keys, base_.clock, streams_, printer_, files_, processes_};
}

}  // namespace kartomix::testing
