#include "host/posix/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

#include "host/posix/posix_io.h"

namespace kartomix {
namespace {

// How much of the file's name the new file's name keeps, so that its dots and suffix still fit
// in the 255 bytes of a name.
constexpr size_t kNameKept = 200;

// The errno of a write of every byte that failed; a write that took nothing is a full disk.
int writeEverything(int fd, std::string_view bytes) {
  errno = 0;
  if (writeAll(fd, bytes)) return 0;
  return errno != 0 ? errno : ENOSPC;
}

// Closed by hand, as the close may report the write's last error. A close that a signal cut
// short has still closed the descriptor on Linux.
int closeChecked(UniqueFd fd) {
  return close(fd.release()) == 0 || errno == EINTR ? 0 : errno;
}

int writeInPlace(const std::string& path, std::string_view bytes, int flags) {
  UniqueFd fd(
      retryOnInterrupt([&] { return open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666); }));
  if (!fd.valid()) return errno;
  int error = writeEverything(fd.get(), bytes);
  int closed = closeChecked(std::move(fd));
  return error != 0 ? error : closed;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside `target`, with the mode a new file gets; none, with errno set, when it
// cannot be made.
UniqueFd createBeside(const std::string& target, std::string& created) {
  std::string folder = folderOf(target);
  size_t slash = target.rfind('/');
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  unsigned seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)) ^
                  static_cast<unsigned>(clock());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    seed = seed * 1103515245u + 12345u + static_cast<unsigned>(attempt);
    (void)std::snprintf(suffix, sizeof suffix, ".%08x", seed);  // always 9
    created = folder + "/." + name.substr(0, kNameKept) + suffix;
    UniqueFd fd(retryOnInterrupt(
        [&] { return open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

}  // namespace

int writeWholeFile(const std::string& path, std::string_view bytes) {
  struct stat found {};
  bool exists = stat(path.c_str(), &found) == 0;
  // Our own standard output or error (/dev/stdout, say): written through it, after what it
  // already holds, as a shell's redirection expects.
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream {};
    if (exists && fstat(fd, &stream) == 0 && stream.st_dev == found.st_dev &&
        stream.st_ino == found.st_ino) {
      return writeEverything(fd, bytes);
    }
  }
  if (exists && S_ISDIR(found.st_mode)) return EISDIR;
  if (exists && !S_ISREG(found.st_mode)) return writeInPlace(path, bytes, O_WRONLY);
  struct stat link {};
  bool isLink = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  // A link to nowhere: the file it names is made, as an open would make it.
  if (!exists && isLink) return writeInPlace(path, bytes, O_WRONLY | O_CREAT | O_TRUNC);
  std::string target = path;
  if (isLink) {
    std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
    if (!resolved) return errno;
    target = resolved.get();
  }

  // A file the user may not write is not replaced, as it would not be written.
  if (exists && access(target.c_str(), W_OK) != 0) return errno;
  std::string created;
  UniqueFd fd = createBeside(target, created);
  if (!fd.valid()) {
    // A folder that takes no new file: the old one is written in place, as it may be.
    if (exists && (errno == EACCES || errno == EPERM || errno == EROFS))
      return writeInPlace(target, bytes, O_WRONLY | O_TRUNC);
    return errno;
  }
  if (exists) {
    // The new file takes the old one's owner and mode; where they cannot be given, it stays
    // a new file of ours, which is no reason to keep the old picture.
    if (geteuid() == 0 && fchown(fd.get(), found.st_uid, found.st_gid) != 0) errno = 0;
    if (fchmod(fd.get(), found.st_mode & 07777) != 0) errno = 0;
  }
  int error = writeEverything(fd.get(), bytes);
  if (error == 0 && retryOnInterrupt([&] { return fsync(fd.get()); }) != 0) error = errno;
  bool renamed = error == 0 && rename(created.c_str(), target.c_str()) == 0;
  if (error == 0 && !renamed) error = errno;
  if (renamed) {
    UniqueFd folder(retryOnInterrupt(
        [&] { return open(folderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder.valid() || !syncFolder(folder.get(), fd.get())) error = errno;
  }
  int closed = closeChecked(std::move(fd));
  if (error == 0) error = closed;
  if (!renamed) unlink(created.c_str());
  return error;
}

}  // namespace kartomix
