// Drive C: over a Linux folder. Names are matched without regard to case, and entries whose
// names are no valid short names are reached through aliases such as MONSTE~1.GB.
#pragma once

#include <termios.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_system.h"

namespace kartomix {

struct DirectoryEntry {
  std::string shortName;  // "MONSTE~1.GB" or "PUZZLE.GB"
  bool directory = false;
  uint64_t size = 0;
  int64_t modified = 0;  // seconds since the epoch
};

// Whether `pattern` matches `shortName` as `dir` matches them: name and extension are
// compared separately, blank-filled to 8 and 3; '*' fills the rest of its part with '?', '?'
// matches any one character or the fill, letters match in either case. As `dir` reads its
// argument, an empty name means "*" (".gb*" is "*.gb*"), a pattern without a dot has the
// extension "*", and an empty pattern matches everything.
bool matchesDosPattern(std::string_view pattern, std::string_view shortName);

// A name that a DOS directory could hold as it stands, apart from the case of its letters:
// 1 to 8 characters, optionally a dot and 1 to 3 more, no blank or barred character.
bool isValidShortName(std::string_view name);

// The short name of each entry of one directory, `names` given in byte order. Valid short
// names keep themselves in capitals; the others, and the later of two names that differ only
// in case, get aliases, so the same directory always gives the same short names.
std::vector<std::string> assignShortNames(const std::vector<std::string>& names);

// The operations whose errno the host translates; the same errno can mean different things.
enum class FileOperation : uint8_t { Open = 0, Create = 1, Read = 2, Write = 3, Close = 4 };
FileCondition conditionOfErrno(int error, FileOperation operation);

class PosixFileSystem final : public FileSystem {
 public:
  // `rootDirectory` is the Linux folder that is the root of drive C:.
  explicit PosixFileSystem(std::string rootDirectory);
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  char currentDrive() const override { return 'C'; }
  std::optional<std::string> currentDirectoryOf(char drive) const override;

  OpenResult open(std::string_view path, FileAccess access) override;
  FileCondition create(std::string_view path) override;
  FileCondition close(FileHandle handle) override;
  HandleKind kind(FileHandle handle) override;
  FileCondition setRawMode(FileHandle handle) override;
  TransferResult read(FileHandle handle, uint64_t offset, std::span<char> bytes) override;
  TransferResult write(FileHandle handle, uint64_t offset, std::string_view bytes) override;
  LengthResult length(FileHandle handle) override;

  // For `dir`: the entries of a directory such as "C:\\" or "C:\\SUB\\" in the order their
  // short names were given, without "." and "..". Empty when there is no such directory.
  std::vector<DirectoryEntry> listDirectory(std::string_view dosDirectory) const;
  bool directoryExists(std::string_view dosDirectory) const;
  uint64_t bytesFree(std::string_view dosDirectory) const;
  std::string currentDirectory() const { return "C:\\"; }

  // The Linux path that a DOS path names, matched as `open` matches it; nothing when a
  // directory of it does not exist.
  std::optional<std::string> hostPath(std::string_view dosPath) const;
  const std::string& rootDirectory() const { return root_; }

 private:
  struct Resolved;
  Resolved resolve(std::string_view path) const;

  bool isDevice(FileHandle handle) const { return devices_.contains(handle); }

  std::string root_;
  std::set<FileHandle> devices_;
  // The settings of terminals put into raw mode, given back when they are closed.
  std::map<FileHandle, termios> savedTerminals_;
};

}  // namespace kartomix
