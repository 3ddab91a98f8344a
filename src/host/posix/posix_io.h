// Small pieces that every POSIX service needs: one owner per descriptor, a call retried after
// a signal, a write of every byte, and the milliseconds left until a deadline.
#pragma once

#include <cerrno>
#include <chrono>
#include <string_view>

namespace kartomix {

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

// Calls `call` again while it fails with EINTR: a signal that came meanwhile is answered on
// the program thread, not by giving up.
template <typename Call>
auto retryOnInterrupt(const Call& call) -> decltype(call()) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

// Writes all of `bytes` to `fd`, waiting while it is full; false when it takes no more
// (closed, hung up, no room). Only write() and poll(), so a signal handler may call it too.
bool writeAll(int fd, std::string_view bytes);

// Syncs `folder` (open, O_PATH will do), in which the file open as `file` was just made or
// renamed. A folder that may be written and searched but not read cannot be opened to be
// synced; its whole file system is, then, where the system can. Some file systems sync no
// folder (EINVAL): that is no failure. False with errno set otherwise.
bool syncFolder(int folder, int file);

// The whole milliseconds from now until `deadline`, 0 once it has passed.
int msUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace kartomix
