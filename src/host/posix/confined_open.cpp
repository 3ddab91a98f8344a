// The kernel's RESOLVE_BENEATH where it has it; elsewhere the same rules, walked by hand with
// O_NOFOLLOW so that the kernel never follows a link on its own.
#include "host/posix/confined_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#define KARTOMIX_HAVE_OPENAT2 1
#endif

#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "host/posix/posix_io.h"

namespace kartomix {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;
// The kernel gives EAGAIN when a rename elsewhere raced a ".."; it is worth a few retries.
constexpr int kRaceRetries = 8;

long openat2Call(int root, const char* path, int flags, mode_t mode) {
#ifdef KARTOMIX_HAVE_OPENAT2
  open_how how{};
  how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return syscall(SYS_openat2, root, path, &how, sizeof how);
#else
  // A system without the call (the web page's): the walk does the same.
  (void)root, (void)path, (void)flags, (void)mode;
  errno = ENOSYS;
  return -1;
#endif
}

int kernelOpen(int root, std::string_view path, int flags, mode_t mode) {
  std::string name = path.empty() ? std::string(".") : std::string(path);
  for (int tries = 0;; ++tries) {
    long fd = openat2Call(root, name.c_str(), flags, mode);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || (errno == EAGAIN && tries < kRaceRetries)) continue;
    return -1;
  }
}

void appendComponents(std::string_view path, std::deque<std::string>& into, bool atFront) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  if (atFront) {
    into.insert(into.begin(), parts.begin(), parts.end());
  } else {
    into.insert(into.end(), parts.begin(), parts.end());
  }
}

int retryingOpenat(int directory, const char* name, int flags, mode_t mode) {
  return retryOnInterrupt([&] { return openat(directory, name, flags | O_CLOEXEC, mode); });
}

int walkOpen(int root, std::string_view path, int flags, mode_t mode) {
  std::deque<std::string> pending;
  appendComponents(path, pending, false);
  // The folders walked into, below `root`; empty while at `root` itself.
  std::vector<UniqueFd> folders;
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    int here = folders.empty() ? root : folders.back().get();
    if (part == ".") continue;
    if (part == "..") {
      if (folders.empty()) {
        errno = EXDEV;
        return -1;
      }
      folders.pop_back();
      continue;
    }
    bool last = pending.empty();
    struct stat status {};
    if (fstatat(here, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && last && (flags & O_CREAT) != 0)
        return retryingOpenat(here, part.c_str(), flags | O_NOFOLLOW, mode);
      return -1;
    }
    if (S_ISLNK(status.st_mode)) {
      if (last && (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
        errno = EEXIST;
        return -1;
      }
      if (++links > kMostLinks) {
        errno = ELOOP;
        return -1;
      }
      std::string target(PATH_MAX, '\0');
      ssize_t length = readlinkat(here, part.c_str(), target.data(), target.size());
      if (length < 0) return -1;
      if (static_cast<size_t>(length) == target.size()) {
        errno = ENAMETOOLONG;
        return -1;
      }
      target.resize(static_cast<size_t>(length));
      if (target.empty() || target.front() == '/') {
        errno = EXDEV;
        return -1;
      }
      appendComponents(target, pending, true);
      continue;
    }
    if (last) return retryingOpenat(here, part.c_str(), flags | O_NOFOLLOW, mode);
    UniqueFd folder(retryingOpenat(here, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0));
    if (!folder.valid()) return -1;
    folders.push_back(std::move(folder));
  }
  // The path ended in a folder, the root included.
  return retryingOpenat(folders.empty() ? root : folders.back().get(), ".", flags, mode);
}

}  // namespace

Confinement availableConfinement() {
  static const Confinement available = [] {
    UniqueFd probe(static_cast<int>(openat2Call(AT_FDCWD, ".", O_PATH, 0)));
    if (probe.valid()) return Confinement::Kernel;
    // Old kernels do not know the call; some sandboxes refuse calls they do not know.
    return errno == ENOSYS || errno == EPERM ? Confinement::Walk : Confinement::Kernel;
  }();
  return available;
}

UniqueFd openBeneath(int root, std::string_view path, int flags, mode_t mode, Confinement how) {
  if (how == Confinement::Kernel && path.size() < PATH_MAX) {
    int fd = kernelOpen(root, path, flags, mode);
    if (fd >= 0 || errno != ENAMETOOLONG) return UniqueFd(fd);
  }
  // The walk takes one name at a time, so it reaches what the kernel finds too long.
  return UniqueFd(walkOpen(root, path, flags, mode));
}

FolderChain::FolderChain(UniqueFd root, Confinement how) : how_(how) {
  folders_.push_back(std::move(root));
}

bool FolderChain::enter(const std::string& name) {
  UniqueFd folder = open(name, O_PATH | O_DIRECTORY);
  if (!folder.valid()) return false;
  folders_.push_back(std::move(folder));
  steps_.push_back(name);
  return true;
}

UniqueFd FolderChain::open(std::string_view path, int flags, mode_t mode) const {
  // From the folder here first, the one call that nearly every path needs; a path that
  // climbs above it is tried again from the folder above, as if from there, up to the root.
  std::string below(path);
  for (size_t level = folders_.size() - 1;; --level) {
    UniqueFd fd = openBeneath(folders_[level].get(), below, flags, mode, how_);
    if (fd.valid() || errno != EXDEV || level == 0) return fd;
    if (!below.empty()) below.insert(0, 1, '/');
    below.insert(0, steps_[level - 1]);
  }
}

}  // namespace kartomix
