// Drive C: over a Linux folder, which no name can lead out of. Names are matched without
// regard to case (among entries that differ in case alone, the one spelt as typed, then the
// one in capitals), and entries whose names are no valid short names are reached through
// aliases such as MON~1H6H.GB.
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/short_names.h"
#include "host/api/file_system.h"
#include "host/posix/confined_open.h"
#include "host/posix/errno_conditions.h"

namespace kartomix {

class PosixFileSystem final : public FileSystem {
 public:
  // `rootDirectory` is the Linux folder that is the root of drive C:.
  explicit PosixFileSystem(std::string rootDirectory,
                           Confinement confinement = availableConfinement());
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

  std::vector<DirectoryEntry> listDirectory(std::string_view dosDirectory) const override;
  bool directoryExists(std::string_view dosDirectory) const override;
  uint64_t bytesFree(std::string_view dosDirectory) const override;

  // Called between the look at an entry and its open, where another program could rename
  // something else into its place; for tests that do just that.
  void setBetweenLookAndOpen(std::function<void()> hook) { betweenLookAndOpen_ = std::move(hook); }

  // The Linux path that a DOS path names, matched as `open` matches it; nothing when a
  // directory of it does not exist.
  std::optional<std::string> hostPath(std::string_view dosPath) const;

 private:
  struct Resolved;
  // A DOS path, step by step: the drive's folder, the folders on the way, the entry that the
  // last part names or, where none does, the device or the new file it means.
  Resolved resolve(std::string_view path) const;
  bool openDrive(Resolved& resolved) const;
  bool enterFolders(std::span<const std::string_view> folders, Resolved& resolved) const;
  bool findEntry(std::string_view last, Resolved& resolved) const;
  static void nameMissingEntry(std::string_view last, Resolved& resolved);
  Resolved resolveDirectory(std::string_view dosDirectory) const;
  static UniqueFd openBelow(const FolderChain& chain, std::string_view path, int flags,
                            mode_t mode = 0);

  bool isDevice(FileHandle handle) const { return devices_.contains(handle); }
  void betweenLookAndOpen() const {
    if (betweenLookAndOpen_) betweenLookAndOpen_();
  }

  std::string root_;
  Confinement confinement_;
  std::set<FileHandle> devices_;
  // The files written to since they were opened, synced when they are closed.
  std::set<FileHandle> written_;
  std::function<void()> betweenLookAndOpen_;
  // The settings of terminals put into raw mode, given back when they are closed.
  std::map<FileHandle, termios> savedTerminals_;
};

}  // namespace kartomix
