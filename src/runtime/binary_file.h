// Byte access to files by file number: open by name, read and write strings at 1-based
// positions, tell the length, close. Every failure ends the program with a numbered error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/api/file_system.h"

namespace kartomix {

// The current directory of a drive as the host gives it ("" for the root), or nothing when
// there is no such drive.
using CurrentDirectoryOf = std::function<std::optional<std::string>(char drive)>;

struct PreparedName {
  bool deviceWord = false;  // KYBD:, COM1: and the like; `path` is then empty
  std::string path;         // "C:\\ROMS\\PUZZLE.GB"
  // The same path with its letters as they were typed ("C:\\roms\\Puzzle.gb"): on a host
  // that tells case apart, the entry spelt just so is the one the user means.
  std::string typed;
};

// Checks a typed name against the short-name rules and makes it a full path in capitals.
// Fails with 52, 64 or 68 through fatalError; a device word is left for the caller to refuse.
PreparedName prepareFileName(std::string_view name, char currentDrive,
                             const CurrentDirectoryOf& currentDirectoryOf);

class BinaryFiles {
 public:
  explicit BinaryFiles(FileSystem& fileSystem);
  ~BinaryFiles();
  BinaryFiles(const BinaryFiles&) = delete;
  BinaryFiles& operator=(const BinaryFiles&) = delete;

  void openFile(std::string_view name, int fileNumber);
  // Replaces the bytes of `buffer`, keeping its length; past the end of the file, zero bytes.
  void readAt(int fileNumber, int32_t position, std::string& buffer);
  void writeAt(int fileNumber, int32_t position, std::string_view bytes);
  int32_t fileLength(int fileNumber);
  void closeFile(int fileNumber);

  // The end of the program: every file still open is closed; then the first close that
  // failed, if any, ends the program with its error.
  void closeAll();

  bool isOpen(int fileNumber) const { return entries_.contains(fileNumber); }

 private:
  struct OpenFileEntry {
    int fileNumber = 0;
    FileHandle handle = -1;
    FileAccess access = FileAccess::ReadWrite;
    bool characterDevice = false;
    bool consoleOutput = false;
    uint32_t position = 0;      // counted from 0
    uint32_t bytesWritten = 0;  // a device's length
  };

  OpenFileEntry& entryOf(int fileNumber);
  // Closes every file; the first entry whose close failed and why, if any did.
  std::optional<std::pair<OpenFileEntry, FileCondition>> closeEvery();
  FileHandle openInSomeForm(const std::string& path, FileAccess& granted);
  [[noreturn]] void failTransfer(const OpenFileEntry& entry, FileCondition condition);

  FileSystem& fileSystem_;
  std::map<int, OpenFileEntry> entries_;
};

}  // namespace kartomix
