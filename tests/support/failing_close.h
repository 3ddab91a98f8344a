// File systems of tests: a real one with one call changed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/file_system.h"

namespace kartomix::testing {

// A real file system that a test changes one call of: each call goes to `real`, but for
// those the test overrides.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& real) : real_(real) {}

  char currentDrive() const override { return real_.currentDrive(); }
  std::optional<std::string> currentDirectoryOf(char drive) const override {
    return real_.currentDirectoryOf(drive);
  }
  OpenResult open(std::string_view path, FileAccess access) override {
    return real_.open(path, access);
  }
  FileCondition create(std::string_view path) override { return real_.create(path); }
  FileCondition close(FileHandle handle) override { return real_.close(handle); }
  HandleKind kind(FileHandle handle) override { return real_.kind(handle); }
  FileCondition setRawMode(FileHandle handle) override { return real_.setRawMode(handle); }
  TransferResult read(FileHandle handle, uint64_t offset, std::span<char> bytes) override {
    return real_.read(handle, offset, bytes);
  }
  TransferResult write(FileHandle handle, uint64_t offset, std::string_view bytes) override {
    return real_.write(handle, offset, bytes);
  }
  LengthResult length(FileHandle handle) override { return real_.length(handle); }
  std::vector<DirectoryEntry> listDirectory(std::string_view dosDirectory) const override {
    return real_.listDirectory(dosDirectory);
  }
  bool directoryExists(std::string_view dosDirectory) const override {
    return real_.directoryExists(dosDirectory);
  }
  uint64_t bytesFree(std::string_view dosDirectory) const override {
    return real_.bytesFree(dosDirectory);
  }

 protected:
  FileSystem& real_;
};

// A real file system whose closes fail: each handle is really closed, then the close reports
// `fault`, as a network file system may when it cannot write a file back at its close.
class FailingCloseFileSystem final : public ForwardingFileSystem {
 public:
  FailingCloseFileSystem(FileSystem& real, FileCondition fault)
      : ForwardingFileSystem(real), fault_(fault) {}

  FileCondition close(FileHandle handle) override {
    real_.close(handle);
    closed.push_back(handle);
    return fault_;
  }

  std::vector<FileHandle> closed;

 private:
  FileCondition fault_;
};

}  // namespace kartomix::testing
