/*
 * Closes descriptors along with their owner, and wraps the raw calls in loops so that a signal or
 * a full non-blocking descriptor delays the work instead of failing it.
 */
#include "host/posix/posix_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace kartomix {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check, a move onto itself would close the descriptor and keep its number.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // The result of the wait is not needed: the next write shows how things stand.
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, -1);
    } else {
      return false;
    }
  }
  return true;
}

bool syncFolder(int folder, int file) {
  // fsync refuses an O_PATH descriptor, so the folder is opened anew through itself.
  UniqueFd readable(
      retryOnInterrupt([&] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!readable.valid()) {
    if (errno != EACCES) return false;
#ifdef __linux__
    return retryOnInterrupt([&] { return syncfs(file); }) == 0;
#else
    return retryOnInterrupt([&] { return fsync(file); }) == 0;
#endif
  }
  bool synced = retryOnInterrupt([&] { return fsync(readable.get()); }) == 0 || errno == EINVAL;
  int error = errno;
  readable = UniqueFd();  // before errno is given back: the close may set it
  errno = error;
  return synced;
}

int msUntil(std::chrono::steady_clock::time_point deadline) {
  // Rounded up: 0.3 ms left gives 1, not 0, which would mean that the deadline has passed.
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

}  // namespace kartomix
