// Opening files below a folder that symbolic links cannot lead out of: drive C: is a
// boundary, whatever links a folder unpacked from an archive may carry.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace kartomix {

// How a path is kept below its folder: by the kernel itself, or by a walk of one component
// at a time that never lets the kernel follow a link, for kernels without that confinement.
enum class Confinement : uint8_t { Kernel = 0, Walk = 1 };

// The confinement this kernel offers.
Confinement availableConfinement();

// An open descriptor that is closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens `path` ('/'-separated; "" is the folder itself) below the folder open as `root`, as
// openat would with `flags` and `mode`, but follows a symbolic link only while it stays below
// `root`: an absolute link, or a ".." that would leave it, fails with EXDEV. With O_CREAT and
// O_EXCL a link in the last place is never followed. Returns the descriptor (close-on-exec),
// or -1 with errno set.
int openBeneath(int root, std::string_view path, int flags, mode_t mode, Confinement how);

}  // namespace kartomix
