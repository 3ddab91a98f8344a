// Drive C: as the page has it: the program's file rules over the page's folder, and two
// things only the page knows. It is told whenever the program has changed a file, so that it
// saves the drive and offers the file for saving; and the free space is the room that the
// browser leaves the page, where the browser tells it, not the figure of a disk that the
// folder does not have.
#pragma once

#include <functional>
#include <set>

#include "host/api/file_system.h"

namespace kartomix {

class PageDrive final : public FileSystem {
 public:
  PageDrive(FileSystem& folder, std::function<void()> changed,
            std::function<std::optional<uint64_t>()> room)
      : folder_(folder), changed_(std::move(changed)), room_(std::move(room)) {}

  char currentDrive() const override { return folder_.currentDrive(); }
  std::optional<std::string> currentDirectoryOf(char drive) const override {
    return folder_.currentDirectoryOf(drive);
  }
  OpenResult open(std::string_view path, FileAccess access) override {
    return folder_.open(path, access);
  }
  FileCondition create(std::string_view path) override;
  FileCondition close(FileHandle handle) override;
  HandleKind kind(FileHandle handle) override { return folder_.kind(handle); }
  FileCondition setRawMode(FileHandle handle) override { return folder_.setRawMode(handle); }
  TransferResult read(FileHandle handle, uint64_t offset, std::span<char> bytes) override {
    return folder_.read(handle, offset, bytes);
  }
  TransferResult write(FileHandle handle, uint64_t offset, std::string_view bytes) override;
  LengthResult length(FileHandle handle) override { return folder_.length(handle); }
  std::vector<DirectoryEntry> listDirectory(std::string_view dosDirectory) const override {
    return folder_.listDirectory(dosDirectory);
  }
  bool directoryExists(std::string_view dosDirectory) const override {
    return folder_.directoryExists(dosDirectory);
  }
  uint64_t bytesFree(std::string_view dosDirectory) const override;

 private:
  FileSystem& folder_;
  std::function<void()> changed_;
  std::function<std::optional<uint64_t>()> room_;
  std::set<FileHandle> written_;  // open handles that have been written to
};

}  // namespace kartomix
