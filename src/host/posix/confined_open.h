// Opening files below a folder that symbolic links cannot lead out of: drive C: is a
// boundary, whatever links a folder unpacked from an archive may carry.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix/posix_io.h"

namespace kartomix {

// How a path is kept below its folder: by the kernel itself, or by a walk of one component
// at a time that never lets the kernel follow a link, for kernels without that confinement.
enum class Confinement : uint8_t { Kernel = 0, Walk = 1 };

// The confinement this kernel offers.
Confinement availableConfinement();

// Opens `path` ('/'-separated; "" is the folder itself) below the folder open as `root`, as
// openat would with `flags` and `mode`, but follows a symbolic link only while it stays below
// `root`: an absolute link, or a ".." that would leave it, fails with EXDEV. With O_CREAT and
// O_EXCL a link in the last place is never followed. Returns the descriptor (close-on-exec),
// or none with errno set. A path longer than the kernel takes in one call is walked.
UniqueFd openBeneath(int root, std::string_view path, int flags, mode_t mode, Confinement how);

// The folders from a root down to the one a path goes on from, each held open, so that no
// Linux path from the root is needed, however deep the folder lies. A path opened here may
// climb back up the chain through ".." or a link, but never above its root.
class FolderChain {
 public:
  // Takes over `root`, an O_PATH descriptor of the folder that nothing may leave.
  FolderChain(UniqueFd root, Confinement how);

  int root() const { return folders_.front().get(); }
  int here() const { return folders_.back().get(); }

  // Goes on into `name`, a folder of the folder here or a link to one. False, with errno
  // set, when it cannot.
  bool enter(const std::string& name);
  // Opens `path` below the folder here as openBeneath does, letting it climb the chain.
  UniqueFd open(std::string_view path, int flags, mode_t mode = 0) const;

 private:
  Confinement how_;
  std::vector<UniqueFd> folders_;   // the root first
  std::vector<std::string> steps_;  // the entry of folders_[i] that led to folders_[i + 1]
};

}  // namespace kartomix
