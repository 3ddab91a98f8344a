// Temporary folders, whole-file bytes and child processes for the file tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/errors.h"

namespace kartomix::testing {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void writeBytes(const std::string& path, std::string_view bytes);
std::string readBytes(const std::string& path);
bool pathExists(const std::string& path);
void makeDirectory(const std::string& path);

// Folders nested `levels` deep below `top`, each named `name`, made and reached one level at
// a time from the folder above: the Linux path of the deepest may be too long for the kernel.
class NestedFolders {
 public:
  NestedFolders(std::string top, std::string name, int levels);

  // The bytes of the file `file` in the folder `level` deep (0 is `top`) or a new file there.
  void write(int level, const std::string& file, std::string_view bytes) const;
  std::string read(int level, const std::string& file) const;
  // The names in that folder, sorted.
  std::vector<std::string> entries(int level) const;
  // A symbolic link `file` there to `target`.
  void link(int level, const std::string& target, const std::string& file) const;

 private:
  // That folder open for reading; the caller closes it.
  int open(int level) const;

  std::string top_;
  std::string name_;
};

// `length` bytes that differ from position to position, so a misplaced write shows.
std::string patternBytes(size_t length, uint8_t seed = 0);

// The error that `action` ends the program with, or nothing when it returns.
std::optional<ErrorNumber> errorOf(const std::function<void()>& action);
std::string describe(std::optional<ErrorNumber> error);

// Runs `body` in a forked child and returns what it returned. As root, the child first
// becomes the unprivileged user when asked, so that permissions are not overridden.
std::string inChild(const std::function<std::string()>& body, bool unprivileged = false);

constexpr unsigned kNobody = 65534;

// The user the permission cases run as: root drops to the unprivileged one; anyone else is
// already bound by permissions, and stays who they are.
unsigned unprivilegedUid();
// The words that put a shell command under that user ("" when it already is).
std::string unprivilegedCommand();
// The words that give a shell command mounts of its own: root's own mount namespace, or for
// anyone else one inside a user namespace of its own, where it is root.
std::string ownMountsCommand();

// The line /proc/<pid>/stat holds, "" when the process is gone, even while it is read.
std::string processStat(int pid);
// The state letter of process `pid` ("S" asleep, "Z" a zombie, ...), "" when it is gone.
std::string processState(int pid);

// Whether process `pid` is gone (or left only as a zombie), waiting at most `limitMs`.
bool processGone(int pid, int limitMs = 0);

// The processes whose parent is `pid`.
std::vector<int> childrenOf(int pid);

// In a child only: gives the child its own mounts and puts a tmpfs of `sizeBytes` on
// `directory`, holding at most `entries` files when that is given. False when this machine
// does not allow it.
bool mountPrivateTmpfs(const std::string& directory, size_t sizeBytes, size_t entries = 0);
bool remountReadOnly(const std::string& directory);

// In a child only: from now on every call of the system call `number` fails with `error`, as
// a disk whose write-back fails makes a sync fail. False when this machine does not allow it.
bool failSystemCall(long number, int error);

}  // namespace kartomix::testing
