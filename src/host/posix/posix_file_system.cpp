// Drive C: over a Linux folder. A DOS path is matched part by part against the real entries,
// so the folder needs no names of its own making; every entry is opened below the folder, so
// no link can lead out of it.
#include "host/posix/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "dos/device_names.h"
#include "dos/name_letters.h"
#include "host/posix/folder_entries.h"
#include "host/posix/posix_io.h"

namespace kartomix {
namespace {

constexpr std::string_view kNullDevice = "/dev/null";

std::vector<std::string_view> splitParts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || isPathSeparator(path[i])) {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool isDrivePath(std::string_view path) {
  return path.size() >= 3 && path[1] == ':' && isPathSeparator(path[2]);
}

// A path below the root: "" is the root itself.
std::string joined(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  return directory + "/" + std::string(name);
}

// The last part of the path that cannot be opened: a link out of the drive, a dangling link
// or a loop of links name no file.
FileCondition entryCondition(int error) {
  if (error == ELOOP || error == ENOTDIR) return FileCondition::NoSuchFile;
  return conditionOfErrno(error, FileOperation::Open);
}

int accessFlags(FileAccess access) {
  return access == FileAccess::ReadWrite   ? O_RDWR
         : access == FileAccess::WriteOnly ? O_WRONLY
                                           : O_RDONLY;
}

}  // namespace

// Where a DOS path leads on the host. Paths are below the root, '/'-separated real names.
struct PosixFileSystem::Resolved {
  FileCondition condition = FileCondition::None;
  // The folders from the drive folder down to the one holding the last part, opened once for
  // the whole operation.
  std::optional<FolderChain> chain;
  std::string directory;  // that folder's path ("" for the root)
  std::string name;       // the last part's entry in it, or the name a new file gets there
  std::string entry;      // the path of that entry
  bool exists = false;
  bool isDirectory = false;  // the path names a directory, not a file in it
  bool ambiguous = false;    // two or more entries answer to the last part: it names none
  bool nullDevice = false;
  std::optional<struct stat> status;  // the entry itself, a link not followed, once looked at

  int folderFd() const { return chain->here(); }
};

PosixFileSystem::PosixFileSystem(std::string rootDirectory, Confinement confinement)
    : root_(std::move(rootDirectory)), confinement_(confinement) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

PosixFileSystem::~PosixFileSystem() {
  for (auto& [handle, settings] : savedTerminals_) tcsetattr(handle, TCSANOW, &settings);
}

std::optional<std::string> PosixFileSystem::currentDirectoryOf(char drive) const {
  if (drive != currentDrive()) return std::nullopt;
  return std::string();
}

UniqueFd PosixFileSystem::openBelow(const FolderChain& chain, std::string_view path, int flags,
                                    mode_t mode) {
  // The kernel takes no other flag beside O_PATH.
  if ((flags & O_PATH) == 0) flags |= O_NOCTTY;
  return chain.open(path, flags, mode);
}

PosixFileSystem::Resolved PosixFileSystem::resolve(std::string_view path) const {
  Resolved resolved;
  // Drive C: is the only one; a path on any other is a path that does not exist.
  if (!isDrivePath(path) || path[0] != currentDrive()) {
    resolved.condition = FileCondition::NoSuchDirectory;
    return resolved;
  }
  if (!openDrive(resolved)) return resolved;
  std::vector<std::string_view> parts = splitParts(path.substr(3));
  std::string_view last = parts.back();
  parts.pop_back();
  if (!enterFolders(parts, resolved)) return resolved;
  if (last.empty()) {
    resolved.entry = resolved.directory;
    resolved.exists = true;
    resolved.isDirectory = true;
    return resolved;
  }
  if (findEntry(last, resolved)) return resolved;
  nameMissingEntry(last, resolved);
  return resolved;
}

bool PosixFileSystem::openDrive(Resolved& resolved) const {
  UniqueFd root(
      retryOnInterrupt([&] { return ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  if (!root.valid()) {
    // A drive folder that has gone holds no file, and none can be made in it.
    resolved.condition =
        isTooManyOpenFiles(errno) ? FileCondition::TooManyOpenFiles : FileCondition::NoSuchFile;
    return false;
  }
  resolved.chain.emplace(std::move(root), confinement_);
  return true;
}

bool PosixFileSystem::enterFolders(std::span<const std::string_view> folders,
                                   Resolved& resolved) const {
  FolderChain& chain = *resolved.chain;
  for (std::string_view folder : folders) {
    if (folder.empty()) {
      resolved.condition = FileCondition::NoSuchDirectory;
      return false;
    }
    PartLookup lookup = lookUpPart(chain.here(), folder);
    if (lookup.condition != FileCondition::None || lookup.result != PartMatcher::Result::Found) {
      resolved.condition = lookup.condition != FileCondition::None ? lookup.condition
                                                                   : FileCondition::NoSuchDirectory;
      return false;
    }
    // From the folder already open, so that no path from the root grows too long for the
    // kernel; a link may still lead anywhere on the drive but off it.
    if (!chain.enter(lookup.name)) {
      resolved.condition = folderCondition(errno);
      return false;
    }
    resolved.directory = joined(resolved.directory, lookup.name);
  }
  return true;
}

bool PosixFileSystem::findEntry(std::string_view last, Resolved& resolved) const {
  PartLookup lookup = lookUpPart(resolved.folderFd(), last);
  if (lookup.condition != FileCondition::None) {
    resolved.condition = lookup.condition;
    return true;
  }
  switch (lookup.result) {
    case PartMatcher::Result::Found:
      resolved.name = lookup.name;
      resolved.entry = joined(resolved.directory, lookup.name);
      resolved.exists = true;
      resolved.status = lookup.status;
      return true;
    case PartMatcher::Result::Ambiguous:
      resolved.ambiguous = true;
      return true;
    case PartMatcher::Result::None:
      break;
  }
  return false;
}

void PosixFileSystem::nameMissingEntry(std::string_view last, Resolved& resolved) {
  // A device name means the device only where no entry answers to it.
  switch (deviceNamed(last)) {
    case DeviceName::Null:
      resolved.nullDevice = true;
      resolved.exists = true;
      return;
    case DeviceName::Unavailable:
      resolved.condition = FileCondition::NoSuchUnit;
      return;
    case DeviceName::None:
      break;
  }
  // A new file is named as DOS would have written it, in capitals.
  resolved.name = capitals(last);
  resolved.entry = joined(resolved.directory, resolved.name);
}

OpenResult PosixFileSystem::open(std::string_view path, FileAccess access) {
  Resolved resolved = resolve(path);
  if (resolved.condition != FileCondition::None) return {resolved.condition};
  if (resolved.isDirectory) return {FileCondition::AccessRefused};
  int flags = accessFlags(access) | O_CLOEXEC | O_NOCTTY;
  if (resolved.nullDevice) {
    UniqueFd handle(retryOnInterrupt([&] { return ::open(kNullDevice.data(), flags); }));
    if (!handle.valid()) return {conditionOfErrno(errno, FileOperation::Open)};
    devices_.insert(handle.get());
    return {FileCondition::None, handle.release()};
  }
  if (resolved.ambiguous || !resolved.exists) return {FileCondition::NoSuchFile};
  // Looked at before it is opened: only a plain file is a file here, and opening a device,
  // a pipe or a socket could block or act. Should a pipe be swapped in meanwhile, O_NONBLOCK
  // keeps its open from blocking and its first read or write fails; on a plain file the flag
  // changes nothing, so it stays.
  flags |= O_NONBLOCK;
  struct stat before {};
  if (resolved.status) {
    before = *resolved.status;
  } else if (fstatat(resolved.folderFd(), resolved.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) !=
             0) {
    return {entryCondition(errno)};
  }
  UniqueFd handle;
  if (S_ISREG(before.st_mode)) {
    // Its folder is on the drive already; an entry that has become a link since is refused.
    betweenLookAndOpen();
    handle = UniqueFd(retryOnInterrupt(
        [&] { return ::openat(resolved.folderFd(), resolved.name.c_str(), flags | O_NOFOLLOW); }));
    if (!handle.valid())
      return {errno == ELOOP ? FileCondition::AccessRefused : entryCondition(errno)};
  } else {
    if (!S_ISLNK(before.st_mode)) return {FileCondition::AccessRefused};
    // A link may lead anywhere on the drive but off it.
    UniqueFd probe = openBelow(*resolved.chain, resolved.name, O_PATH);
    if (!probe.valid()) return {entryCondition(errno)};
    if (fstat(probe.get(), &before) != 0 || !S_ISREG(before.st_mode))
      return {FileCondition::AccessRefused};
    betweenLookAndOpen();
    handle = openBelow(*resolved.chain, resolved.name, flags);
    if (!handle.valid()) return {entryCondition(errno)};
  }
  // Anything may have been renamed into its place since the look, a device node too: what was
  // opened is closed unread unless it is the very file looked at.
  struct stat after {};
  if (fstat(handle.get(), &after) != 0 || !S_ISREG(after.st_mode) ||
      after.st_dev != before.st_dev || after.st_ino != before.st_ino)
    return {FileCondition::AccessRefused};
  return {FileCondition::None, handle.release()};
}

FileCondition PosixFileSystem::create(std::string_view path) {
  Resolved resolved = resolve(path);
  if (resolved.condition != FileCondition::None) return resolved.condition;
  // Two entries answer to the name: making a third would only hide them.
  if (resolved.ambiguous) return FileCondition::NoSuchFile;
  if (resolved.exists) return FileCondition::None;
  UniqueFd handle = openBelow(*resolved.chain, resolved.name, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!handle.valid()) return conditionOfErrno(errno, FileOperation::Create);
  // The new entry is on the disk before the file is used, as a close makes sure of its bytes.
  if (!syncFolder(resolved.folderFd(), handle.get()))
    return conditionOfErrno(errno, FileOperation::Close);
  if (::close(handle.release()) != 0 && errno != EINTR)
    return conditionOfErrno(errno, FileOperation::Create);
  return FileCondition::None;
}
FileCondition PosixFileSystem::close(FileHandle handle) {
  auto saved = savedTerminals_.find(handle);
  if (saved != savedTerminals_.end()) {
    tcsetattr(handle, TCSANOW, &saved->second);
    savedTerminals_.erase(saved);
  }
  devices_.erase(handle);
  // What was written reaches the disk before the close is done, so that a write-back that
  // fails is reported here and not lost after the program said it was done.
  int syncError = 0;
  if (written_.erase(handle) != 0 && retryOnInterrupt([&] { return fdatasync(handle); }) != 0)
    syncError = errno;
  // Linux frees the handle even when close is interrupted, so EINTR is no failure.
  if (::close(handle) != 0 && errno != EINTR && syncError == 0) syncError = errno;
  return syncError != 0 ? conditionOfErrno(syncError, FileOperation::Close) : FileCondition::None;
}

HandleKind PosixFileSystem::kind(FileHandle handle) {
  // Every other handle was a plain file when it was opened.
  if (!isDevice(handle)) return {};
  struct stat status {};
  if (fstat(handle, &status) != 0 || !S_ISCHR(status.st_mode)) return {};
  struct stat output {};
  bool console = isatty(STDOUT_FILENO) && fstat(STDOUT_FILENO, &output) == 0 &&
                 S_ISCHR(output.st_mode) && output.st_rdev == status.st_rdev;
  return {true, console};
}

FileCondition PosixFileSystem::setRawMode(FileHandle handle) {
  // Only a terminal has modes; any other device passes bytes unchanged already.
  if (!isatty(handle)) return FileCondition::None;
  termios settings{};
  if (tcgetattr(handle, &settings) != 0) return FileCondition::CriticalError;
  termios raw = settings;
  cfmakeraw(&raw);
  if (tcsetattr(handle, TCSANOW, &raw) != 0) return FileCondition::CriticalError;
  savedTerminals_.emplace(handle, settings);
  return FileCondition::None;
}

TransferResult PosixFileSystem::read(FileHandle handle, uint64_t offset, std::span<char> bytes) {
  bool device = isDevice(handle);
  ssize_t count = retryOnInterrupt([&] {
    return device ? ::read(handle, bytes.data(), bytes.size())
                  : ::pread(handle, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  });
  if (count < 0) return {conditionOfErrno(errno, FileOperation::Read)};
  return {FileCondition::None, static_cast<size_t>(count)};
}

TransferResult PosixFileSystem::write(FileHandle handle, uint64_t offset, std::string_view bytes) {
  bool device = isDevice(handle);
  ssize_t count = retryOnInterrupt([&] {
    return device ? ::write(handle, bytes.data(), bytes.size())
                  : ::pwrite(handle, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  });
  if (count > 0 && !device) written_.insert(handle);
  if (count >= 0) return {FileCondition::None, static_cast<size_t>(count)};
  int error = errno;
  // A file opened for reading only because its medium is read-only: the medium refuses.
  struct statvfs volume {};
  if (error == EBADF && fstatvfs(handle, &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)
    return {FileCondition::WriteProtected};
  return {conditionOfErrno(error, FileOperation::Write)};
}

LengthResult PosixFileSystem::length(FileHandle handle) {
  struct stat status {};
  if (fstat(handle, &status) != 0) return {conditionOfErrno(errno, FileOperation::Read)};
  return {FileCondition::None, static_cast<uint64_t>(status.st_size)};
}

// A directory is named with or without its last backslash.
PosixFileSystem::Resolved PosixFileSystem::resolveDirectory(std::string_view dosDirectory) const {
  std::string path(dosDirectory);
  if (path.empty() || !isPathSeparator(path.back())) path += '\\';
  return resolve(path);
}

std::optional<std::string> PosixFileSystem::hostPath(std::string_view dosPath) const {
  Resolved resolved = resolve(dosPath);
  if (resolved.condition != FileCondition::None || resolved.ambiguous) return std::nullopt;
  if (resolved.nullDevice) return std::string(kNullDevice);
  return resolved.entry.empty() ? root_ : root_ + "/" + resolved.entry;
}

bool PosixFileSystem::directoryExists(std::string_view dosDirectory) const {
  Resolved resolved = resolveDirectory(dosDirectory);
  return resolved.condition == FileCondition::None && resolved.isDirectory;
}

std::vector<DirectoryEntry> PosixFileSystem::listDirectory(std::string_view dosDirectory) const {
  Resolved resolved = resolveDirectory(dosDirectory);
  if (resolved.condition != FileCondition::None || !resolved.isDirectory) return {};
  return listFolder(*resolved.chain);
}

uint64_t PosixFileSystem::bytesFree(std::string_view dosDirectory) const {
  Resolved resolved = resolveDirectory(dosDirectory);
  struct statvfs volume {};
  if (!resolved.chain || fstatvfs(resolved.chain->root(), &volume) != 0) return 0;
  return static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
}

}  // namespace kartomix
