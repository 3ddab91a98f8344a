// The host's file system as the file service sees it: DOS paths in, handles and the reason
// for each refusal out. The service decides what a refusal means to the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kartomix {

// Why the host refused an operation, in the terms the file service acts on.
enum class FileCondition : uint8_t {
  None = 0,
  NoSuchFile = 1,        // the last part of the path names nothing
  NoSuchDirectory = 2,   // a directory of the path does not exist
  AccessRefused = 3,     // permission, a read-only file, a directory, a form not granted
  SharingViolation = 4,  // held or locked by another program
  DirectoryFull = 5,     // no room for another entry
  TooManyOpenFiles = 6,  // the host's limit on open handles
  DiskFull = 7,          // no room for the bytes
  BadPosition = 8,       // the file pointer cannot be moved there
  OutOfMemory = 9,
  // Critical device errors, reported the same way whatever the operation.
  WriteProtected = 10,
  NoSuchUnit = 11,
  OutOfPaper = 12,
  WriteFault = 13,
  DeviceNotReady = 14,
  DiskNotReady = 15,
  UnknownMedium = 16,
  CriticalError = 17,
  Other = 18,
};

// The three forms in which the file service asks for a file, in the order it tries them.
enum class FileAccess : uint8_t { ReadWrite = 0, WriteOnly = 1, ReadOnly = 2 };

using FileHandle = int;

struct OpenResult {
  FileCondition condition = FileCondition::None;
  FileHandle handle = -1;  // valid only when condition is None
};

struct HandleKind {
  bool characterDevice = false;
  bool consoleOutput = false;
};

struct TransferResult {
  FileCondition condition = FileCondition::None;
  size_t count = 0;  // bytes moved; fewer than asked is no refusal
};

struct LengthResult {
  FileCondition condition = FileCondition::None;
  uint64_t length = 0;
};

// A moment as the machine shows it in its own time zone.
struct LocalTime {
  int year = 1980;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;  // 0 to 23
  int minute = 0;
  bool operator==(const LocalTime&) const = default;
};

// One entry of a directory, as `dir` lists it.
struct DirectoryEntry {
  std::string shortName;  // "MON~1H6H.GB" or "PUZZLE.GB"
  std::string longName;   // the host's own name
  bool directory = false;
  uint64_t size = 0;
  LocalTime modified;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The drive that names without a drive letter are on, a capital letter.
  virtual char currentDrive() const = 0;
  // The current directory of `drive` without drive or leading backslash: "" for the root,
  // "GAMES\\SUB" below it. Nothing when there is no such drive.
  virtual std::optional<std::string> currentDirectoryOf(char drive) const = 0;

  // Opens a full path such as "C:\\ROMS\\PUZZLE.GB" (either separator) in one form, with no
  // sharing restriction of its own. Its letters may come in the case they were typed in: a
  // host that tells case apart takes the entry spelt just so before one spelt otherwise.
  virtual OpenResult open(std::string_view path, FileAccess access) = 0;
  // Makes an empty file with normal attributes under `path` and closes it again; its name is
  // the last part of `path` in capitals.
  virtual FileCondition create(std::string_view path) = 0;
  virtual FileCondition close(FileHandle handle) = 0;

  virtual HandleKind kind(FileHandle handle) = 0;
  // Characters pass unchanged, without echo or line editing.
  virtual FileCondition setRawMode(FileHandle handle) = 0;

  // One positioning at the byte `offset` and one transfer, nothing kept between calls. A
  // character device is not positioned.
  virtual TransferResult read(FileHandle handle, uint64_t offset, std::span<char> bytes) = 0;
  virtual TransferResult write(FileHandle handle, uint64_t offset, std::string_view bytes) = 0;
  // The size of a disk file; nothing moves.
  virtual LengthResult length(FileHandle handle) = 0;

  // For `dir`: the entries of a directory such as "C:\\" or "C:\\SUB" (the last backslash
  // may be left out) in the byte order of their long names, without "." and "..". Empty when
  // there is no such directory.
  virtual std::vector<DirectoryEntry> listDirectory(std::string_view dosDirectory) const = 0;
  virtual bool directoryExists(std::string_view dosDirectory) const = 0;
  // The bytes free on the disk of that directory.
  virtual uint64_t bytesFree(std::string_view dosDirectory) const = 0;
};

}  // namespace kartomix
