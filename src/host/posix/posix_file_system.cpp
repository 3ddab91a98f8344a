// Drive C: over a Linux folder. A DOS path is matched part by part against the real entries,
// so the folder needs no names of its own making; every entry is opened below the folder, so
// no link can lead out of it.
#include "host/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <optional>
#include <set>
#include <utility>

#include "dos/name_letters.h"
#include "host/posix/posix_io.h"

namespace kartomix {
namespace {

using C = FileCondition;

// Every errno the host reports, and what it means in each operation. Anything missing here
// is FileCondition::Other.
struct ErrnoRow {
  int error;
  FileCondition open, create, read, write, close;
};
constexpr ErrnoRow kErrnoTable[] = {
    // clang-format off
    //               open                 create               read                 write                close
    {ENOENT,       C::NoSuchFile,       C::NoSuchFile,       C::Other,            C::Other,            C::Other},
    {ENOTDIR,      C::NoSuchDirectory,  C::NoSuchDirectory,  C::Other,            C::Other,            C::Other},
    {ELOOP,        C::NoSuchDirectory,  C::NoSuchDirectory,  C::Other,            C::Other,            C::Other},
    // A link that leads out of drive C: is a name that names nothing there.
    {EXDEV,        C::NoSuchFile,       C::NoSuchFile,       C::Other,            C::Other,            C::Other},
    {EACCES,       C::AccessRefused,    C::AccessRefused,    C::AccessRefused,    C::AccessRefused,    C::AccessRefused},
    {EPERM,        C::AccessRefused,    C::AccessRefused,    C::AccessRefused,    C::AccessRefused,    C::AccessRefused},
    {EISDIR,       C::AccessRefused,    C::AccessRefused,    C::AccessRefused,    C::AccessRefused,    C::Other},
    {EEXIST,       C::AccessRefused,    C::AccessRefused,    C::Other,            C::Other,            C::Other},
    // A read-only medium refuses only the forms that could write; its protection shows when
    // something is actually written.
    {EROFS,        C::AccessRefused,    C::WriteProtected,   C::Other,            C::WriteProtected,   C::Other},
    {ETXTBSY,      C::SharingViolation, C::SharingViolation, C::SharingViolation, C::SharingViolation, C::Other},
    {EBUSY,        C::SharingViolation, C::SharingViolation, C::SharingViolation, C::SharingViolation, C::Other},
    {EAGAIN,       C::SharingViolation, C::SharingViolation, C::SharingViolation, C::SharingViolation, C::Other},
    {ENOLCK,       C::SharingViolation, C::SharingViolation, C::SharingViolation, C::SharingViolation, C::SharingViolation},
    {EDEADLK,      C::SharingViolation, C::SharingViolation, C::SharingViolation, C::SharingViolation, C::SharingViolation},
    {EMFILE,       C::TooManyOpenFiles, C::TooManyOpenFiles, C::Other,            C::Other,            C::Other},
    {ENFILE,       C::TooManyOpenFiles, C::TooManyOpenFiles, C::Other,            C::Other,            C::Other},
    {ENOSPC,       C::Other,            C::DirectoryFull,    C::Other,            C::DiskFull,         C::DiskFull},
    {EDQUOT,       C::Other,            C::DirectoryFull,    C::Other,            C::DiskFull,         C::DiskFull},
    {EFBIG,        C::Other,            C::Other,            C::Other,            C::DiskFull,         C::Other},
    {EINVAL,       C::Other,            C::Other,            C::BadPosition,      C::BadPosition,      C::Other},
    {EOVERFLOW,    C::Other,            C::Other,            C::BadPosition,      C::BadPosition,      C::Other},
    {ESPIPE,       C::Other,            C::Other,            C::BadPosition,      C::BadPosition,      C::Other},
    {EBADF,        C::Other,            C::Other,            C::AccessRefused,    C::AccessRefused,    C::Other},
    {ENOMEM,       C::OutOfMemory,      C::OutOfMemory,      C::CriticalError,    C::CriticalError,    C::CriticalError},
    {EIO,          C::CriticalError,    C::CriticalError,    C::CriticalError,    C::CriticalError,    C::CriticalError},
    {ENXIO,        C::NoSuchUnit,       C::NoSuchUnit,       C::NoSuchUnit,       C::NoSuchUnit,       C::NoSuchUnit},
    {ENODEV,       C::NoSuchUnit,       C::NoSuchUnit,       C::NoSuchUnit,       C::NoSuchUnit,       C::NoSuchUnit},
    {ENOMEDIUM,    C::DiskNotReady,     C::DiskNotReady,     C::DiskNotReady,     C::DiskNotReady,     C::DiskNotReady},
    {EMEDIUMTYPE,  C::UnknownMedium,    C::UnknownMedium,    C::UnknownMedium,    C::UnknownMedium,    C::UnknownMedium},
    {EUCLEAN,      C::UnknownMedium,    C::UnknownMedium,    C::UnknownMedium,    C::UnknownMedium,    C::UnknownMedium},
    {ETIMEDOUT,    C::DeviceNotReady,   C::DeviceNotReady,   C::DeviceNotReady,   C::DeviceNotReady,   C::DeviceNotReady},
    {EPIPE,        C::Other,            C::Other,            C::Other,            C::WriteFault,       C::Other},
    // clang-format on
};

// The names DOS keeps for its devices, in any directory and with any extension. Only NUL has
// a counterpart that is safe to hand out; the console here is the program's own screen, and
// no serial line or printer is opened behind the user's back.
constexpr std::array<std::string_view, 11> kUnavailableDevices = {
    "CON", "AUX", "PRN", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$",
};
constexpr std::string_view kNullDevice = "/dev/null";

std::string smallLetters(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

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

bool isTooManyOpenFiles(int error) {
  return error == EMFILE || error == ENFILE;
}

// A folder of the path that cannot be entered: too many open files stays what it is, and
// anything else that is not a refusal is a folder that is not there.
FileCondition folderCondition(int error) {
  if (isTooManyOpenFiles(error)) return FileCondition::TooManyOpenFiles;
  if (error == EACCES || error == EPERM) return FileCondition::AccessRefused;
  return FileCondition::NoSuchDirectory;
}

// The last part of the path that cannot be opened: a link out of the drive, a dangling link
// or a loop of links name no file.
FileCondition entryCondition(int error) {
  if (error == ELOOP || error == ENOTDIR) return FileCondition::NoSuchFile;
  return conditionOfErrno(error, FileOperation::Open);
}

// The entries of an open folder as readdir gives them, without "." and "..".
class FolderStream {
 public:
  // Takes `folder` over; `valid` says whether it could be read.
  explicit FolderStream(UniqueFd folder) : stream_(fdopendir(folder.get())) {
    if (stream_ != nullptr) folder.release();
  }
  ~FolderStream() {
    if (stream_ != nullptr) closedir(stream_);
  }
  FolderStream(const FolderStream&) = delete;
  FolderStream& operator=(const FolderStream&) = delete;

  bool valid() const { return stream_ != nullptr; }
  int fd() const { return dirfd(stream_); }

  // Hands each name to `take` until it returns true.
  template <typename Take>
  void each(Take take) {
    while (dirent* entry = readdir(stream_)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (take(name)) return;
    }
  }

 private:
  DIR* stream_;
};

LocalTime localTimeOf(time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min};
}

// The local times of a listing's entries, most of which share their time with the entry before.
class LocalTimes {
 public:
  LocalTime of(time_t time) {
    if (!last_ || time != *last_) {
      last_ = time;
      local_ = localTimeOf(time);
    }
    return local_;
  }

 private:
  std::optional<time_t> last_;
  LocalTime local_{};
};

// What a listing keeps of an entry between its look and its row.
struct ListedEntry {
  std::string name;
  bool directory;
  uint64_t size;
  time_t modified;
};

// The bytes of `name` from `at` on, as a number that orders as the bytes do.
uint64_t orderKey(std::string_view name, size_t at) {
  uint64_t key = 0;
  for (size_t i = 0; i < sizeof key; ++i) {
    auto byte = at + i < name.size() ? static_cast<unsigned char>(name[at + i]) : 0U;
    key = (key << 8) | byte;
  }
  return key;
}

// Sorted as std::string orders names, byte by byte. The names of a big folder often share a
// long start, so eight bytes after it are compared as one number first: no name holds a NUL,
// so equal numbers leave only names that go on being equal for longer.
void sortByName(std::vector<ListedEntry>& entries) {
  if (entries.empty()) return;
  std::string_view first = entries.front().name;
  size_t shared = first.size();
  for (const ListedEntry& entry : entries) {
    std::string_view name = entry.name;
    size_t same = 0;
    while (same < shared && same < name.size() && name[same] == first[same]) ++same;
    shared = same;
  }
  struct Key {
    uint64_t bytes;
    uint32_t index;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    keys.push_back(Key{orderKey(entries[i].name, shared), static_cast<uint32_t>(i)});
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.bytes != b.bytes) return a.bytes < b.bytes;
    return entries[a.index].name < entries[b.index].name;
  });
  std::vector<ListedEntry> sorted;
  sorted.reserve(entries.size());
  for (const Key& key : keys) sorted.push_back(std::move(entries[key.index]));
  entries = std::move(sorted);
}

int accessFlags(FileAccess access) {
  return access == FileAccess::ReadWrite   ? O_RDWR
         : access == FileAccess::WriteOnly ? O_WRONLY
                                           : O_RDONLY;
}

}  // namespace

FileCondition conditionOfErrno(int error, FileOperation operation) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.error != error) continue;
    switch (operation) {
      case FileOperation::Open:
        return row.open;
      case FileOperation::Create:
        return row.create;
      case FileOperation::Read:
        return row.read;
      case FileOperation::Write:
        return row.write;
      case FileOperation::Close:
        return row.close;
    }
  }
  return FileCondition::Other;
}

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

// What a part of a path names in one folder.
struct PosixFileSystem::Lookup {
  FileCondition condition = FileCondition::None;
  PartMatcher::Result result = PartMatcher::Result::None;
  std::string name;
  std::optional<struct stat> status;  // where the entry was looked at under its own name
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

int PosixFileSystem::openBelow(const FolderChain& chain, std::string_view path, int flags,
                               mode_t mode) {
  // The kernel takes no other flag beside O_PATH.
  if ((flags & O_PATH) == 0) flags |= O_NOCTTY;
  return chain.open(path, flags, mode);
}

PosixFileSystem::Lookup PosixFileSystem::lookUp(int folder, std::string_view part) const {
  Lookup lookup;
  auto lookAt = [&](const std::string& name) {
    struct stat status {};
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    lookup.result = PartMatcher::Result::Found;
    lookup.name = name;
    lookup.status = status;
    return true;
  };
  // The entry spelt just as typed is the one meant, else the one spelt in capitals, and
  // neither needs a listing; only a name of an alias's form must be held against every
  // entry, since it may be another entry's alias.
  if (!hasAliasForm(part) && part != "." && part != "..") {
    if (lookAt(std::string(part))) return lookup;
    if (capitals(part) != part && lookAt(capitals(part))) return lookup;
  }
  UniqueFd listable(
      retryOnInterrupt([&] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (listable.valid()) {
    FolderStream stream(std::move(listable));
    if (!stream.valid()) {
      lookup.condition = folderCondition(errno);
      return lookup;
    }
    PartMatcher matcher(capitals(part));
    stream.each([&](std::string_view name) { return matcher.offer(name); });
    lookup.result = matcher.result();
    lookup.name = matcher.name();
    return lookup;
  }
  if (errno != EACCES) {
    lookup.condition = folderCondition(errno);
    return lookup;
  }
  // A folder that may be searched but not read: the likely spellings are tried directly.
  for (const std::string& candidate : {std::string(part), capitals(part), smallLetters(part)}) {
    if (lookAt(candidate)) return lookup;
    if (errno != ENOENT) {
      lookup.condition = folderCondition(errno);
      return lookup;
    }
  }
  return lookup;
}

PosixFileSystem::Resolved PosixFileSystem::resolve(std::string_view path) const {
  Resolved resolved;
  // Drive C: is the only one; a path on any other is a path that does not exist.
  if (!isDrivePath(path) || path[0] != currentDrive()) {
    resolved.condition = FileCondition::NoSuchDirectory;
    return resolved;
  }
  UniqueFd root(
      retryOnInterrupt([&] { return ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  if (!root.valid()) {
    // A drive folder that has gone holds no file, and none can be made in it.
    resolved.condition =
        isTooManyOpenFiles(errno) ? FileCondition::TooManyOpenFiles : FileCondition::NoSuchFile;
    return resolved;
  }
  FolderChain& chain = resolved.chain.emplace(std::move(root), confinement_);
  std::vector<std::string_view> parts = splitParts(path.substr(3));
  std::string directory;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) {
      resolved.condition = FileCondition::NoSuchDirectory;
      return resolved;
    }
    Lookup lookup = lookUp(chain.here(), parts[i]);
    if (lookup.condition != FileCondition::None || lookup.result != PartMatcher::Result::Found) {
      resolved.condition = lookup.condition != FileCondition::None ? lookup.condition
                                                                   : FileCondition::NoSuchDirectory;
      return resolved;
    }
    // From the folder already open, so that no path from the root grows too long for the
    // kernel; a link may still lead anywhere on the drive but off it.
    if (!chain.enter(lookup.name)) {
      resolved.condition = folderCondition(errno);
      return resolved;
    }
    directory = joined(directory, lookup.name);
  }
  resolved.directory = directory;
  std::string_view last = parts.back();
  if (last.empty()) {
    resolved.entry = directory;
    resolved.exists = true;
    resolved.isDirectory = true;
    return resolved;
  }
  Lookup lookup = lookUp(resolved.folderFd(), last);
  if (lookup.condition != FileCondition::None) {
    resolved.condition = lookup.condition;
    return resolved;
  }
  switch (lookup.result) {
    case PartMatcher::Result::Found:
      resolved.name = lookup.name;
      resolved.entry = joined(directory, lookup.name);
      resolved.exists = true;
      resolved.status = lookup.status;
      return resolved;
    case PartMatcher::Result::Ambiguous:
      resolved.ambiguous = true;
      return resolved;
    case PartMatcher::Result::None:
      break;
  }
  // A device name means the device only where no entry answers to it.
  std::string device = capitals(last.substr(0, last.find('.')));
  if (device == "NUL") {
    resolved.nullDevice = true;
    resolved.exists = true;
    return resolved;
  }
  if (std::find(kUnavailableDevices.begin(), kUnavailableDevices.end(), device) !=
      kUnavailableDevices.end()) {
    resolved.condition = FileCondition::NoSuchUnit;
    return resolved;
  }
  // A new file is named as DOS would have written it, in capitals.
  resolved.name = capitals(last);
  resolved.entry = joined(directory, resolved.name);
  return resolved;
}

OpenResult PosixFileSystem::open(std::string_view path, FileAccess access) {
  Resolved resolved = resolve(path);
  if (resolved.condition != FileCondition::None) return {resolved.condition};
  if (resolved.isDirectory) return {FileCondition::AccessRefused};
  int flags = accessFlags(access) | O_CLOEXEC | O_NOCTTY;
  if (resolved.nullDevice) {
    int handle = retryOnInterrupt([&] { return ::open(kNullDevice.data(), flags); });
    if (handle < 0) return {conditionOfErrno(errno, FileOperation::Open)};
    devices_.insert(handle);
    return {FileCondition::None, handle};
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
    UniqueFd probe(openBelow(*resolved.chain, resolved.name, O_PATH));
    if (!probe.valid()) return {entryCondition(errno)};
    if (fstat(probe.get(), &before) != 0 || !S_ISREG(before.st_mode))
      return {FileCondition::AccessRefused};
    betweenLookAndOpen();
    handle = UniqueFd(openBelow(*resolved.chain, resolved.name, flags));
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
  UniqueFd handle(openBelow(*resolved.chain, resolved.name, O_WRONLY | O_CREAT | O_EXCL, 0666));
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
  const FolderChain& chain = *resolved.chain;
  FolderStream folder(UniqueFd(openBelow(chain, "", O_RDONLY | O_DIRECTORY)));
  if (!folder.valid()) return {};
  // One pass: each entry is looked at as it is read, in the folder's own order.
  std::vector<ListedEntry> listed;
  folder.each([&](std::string_view name) {
    struct stat status {};
    // The name is readdir's own, which ends in a NUL.
    if (fstatat(folder.fd(), name.data(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(status.st_mode)) {
      // A link is shown as what it leads to, as long as that is on drive C:.
      UniqueFd target(openBelow(chain, name, O_PATH));
      if (target.valid()) fstat(target.get(), &status);
    }
    listed.push_back(ListedEntry{
        std::string(name), S_ISDIR(status.st_mode),
        S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0, status.st_mtime});
    return false;
  });
  sortByName(listed);
  std::vector<std::string> names;
  names.reserve(listed.size());
  for (ListedEntry& entry : listed) names.push_back(std::move(entry.name));
  std::vector<std::string> shortNames = shownShortNames(names);
  std::vector<DirectoryEntry> entries;
  entries.reserve(names.size());
  LocalTimes times;
  for (size_t i = 0; i < names.size(); ++i) {
    const ListedEntry& entry = listed[i];
    entries.push_back(DirectoryEntry{std::move(shortNames[i]), std::move(names[i]), entry.directory,
                                     entry.size, times.of(entry.modified)});
  }
  return entries;
}

uint64_t PosixFileSystem::bytesFree(std::string_view dosDirectory) const {
  Resolved resolved = resolveDirectory(dosDirectory);
  struct statvfs volume {};
  if (!resolved.chain || fstatvfs(resolved.chain->root(), &volume) != 0) return 0;
  return static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
}

}  // namespace kartomix
