// Drive C: over a Linux folder. A DOS path is matched part by part against the real entries,
// so the folder needs no names of its own making.
#include "host/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <set>
#include <utility>

namespace kartomix {
namespace {

using C = FileCondition;

// Every errno the host reports, and what it means in each operation. Anything missing here
// is FileCondition::Other.
struct ErrnoRow {
  // The search key; the conditions after it are picked by operation in conditionOfErrno().
  int error;
  FileCondition open, create, read, write, close;
};
// The rows are filled by position, so the columns must keep the order of ErrnoRow's fields. The
// table is searched from the top and the first row with the errno wins, so a second row for the
// same errno would never be reached.
constexpr ErrnoRow kErrnoTable[] = {
    // clang-format off
    //               open                 create               read                 write                close
    {ENOENT,       C::NoSuchFile,       C::NoSuchFile,       C::Other,            C::Other,            C::Other},
    {ENOTDIR,      C::NoSuchDirectory,  C::NoSuchDirectory,  C::Other,            C::Other,            C::Other},
    {ELOOP,        C::NoSuchDirectory,  C::NoSuchDirectory,  C::Other,            C::Other,            C::Other},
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
// Opened by the same path as any other file; being a character device, it then counts as a device
// in open().
constexpr std::string_view kNullDevice = "/dev/null";

// The dot is barred too, which is what makes isValidShortName() refuse a second dot in a name.
constexpr std::string_view kBarredInShortNames = "\"*+,./:;<=>?[\\]|";

// Changes ASCII letters only and ignores the locale, so the bytes of a UTF-8 character pass
// through unharmed.
char capital(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string capitals(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = capital(c);
  return result;
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// Bytes from 0x80 up fail in either case: a signed char makes them negative, below ' ', and an
// unsigned one puts them above 127. Small letters pass, so callers capitalize the name themselves.
bool isShortNameCharacter(char c) {
  return c > ' ' && c < 127 && kBarredInShortNames.find(c) == std::string_view::npos;
}

// The characters of a long name that an alias keeps: capitals, '_' for the unusable ones and
// one '_' for each character outside ASCII.
std::string aliasBasis(std::string_view text) {
  std::string basis;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '.' || c == ' ') continue;
    if (byte >= 0x80) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character and add nothing, so the two bytes C3
      // A9 give a single '_'.
      if ((byte & 0xC0) != 0x80) basis += '_';
    } else {
      basis += isShortNameCharacter(c) ? capital(c) : '_';
    }
  }
  return basis;
}

// Builds BASE~N.EXT and enters it in `taken`, which must already hold the names in use. With
// nothing taken, "Long File.text" gives the base LONGFILE, cut to six characters for "~1", and the
// extension TEX: LONGFI~1.TEX. A second such name gets LONGFI~2.TEX.
std::string makeAlias(std::string_view name, std::set<std::string>& taken) {
  std::string_view rest = name;
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  // The last dot starts the extension and earlier ones vanish from the base: "a.b.txt" becomes
  // AB~1.TXT. With the leading dots gone, ".profile" has no extension and becomes PROFIL~1.
  size_t dot = rest.rfind('.');
  std::string base = aliasBasis(rest.substr(0, dot));
  std::string extension = dot == std::string_view::npos ? "" : aliasBasis(rest.substr(dot + 1));
  // A name of dots and blanks alone leaves nothing for the base.
  if (base.empty()) base.push_back('_');
  // Only ever shortens; a plain resize to 3 would pad a shorter extension with NUL characters.
  extension.resize(std::min<size_t>(extension.size(), 3));
  // The base gives way as the number grows, so the part before the dot stays within eight
  // characters: ~9 leaves six of them, ~10 leaves five.
  for (int number = 1;; ++number) {
    std::string tail(1, '~');
    tail += std::to_string(number);
    std::string alias = base.substr(0, 8 - tail.size());
    alias += tail;
    if (!extension.empty()) {
      alias += '.';
      alias += extension;
    }
    // Testing and claiming are one step: insert() reports false when the alias is in use, and the
    // next number is tried.
    if (taken.insert(alias).second) return alias;
  }
}

// One field of an 8.3 name as `dir` compares it: blank-filled, '*' widened to '?'.
std::string patternField(std::string_view text, size_t width) {
  std::string field;
  for (char c : text) {
    // Characters beyond the width are dropped, not refused: in a field of 8, LONGFILENAME compares
    // as LONGFILE.
    if (field.size() == width) break;
    if (c == '*') {
      field.resize(width, '?');
      break;
    }
    field += capital(c);
  }
  // The blanks take part in the comparison. They keep "AB" from matching "ABC", while a '?' also
  // accepts a blank, so "A?" matches plain "A".
  field.resize(width, ' ');
  return field;
}

// Without a dot, `dot` is npos and the whole text is the field.
std::string_view fieldBefore(std::string_view text, size_t dot) {
  return text.substr(0, dot);
}

// Stops at a further dot, so "A.B.C" yields "B"; without a dot the field is empty.
std::string_view fieldAfter(std::string_view text, size_t dot) {
  if (dot == std::string_view::npos) return {};
  std::string_view after = text.substr(dot + 1);
  return after.substr(0, after.find('.'));
}

// `name` must be at least as long as `pattern`; patternField() ensures it by filling both to the
// same width.
bool fieldsMatch(const std::string& pattern, const std::string& name) {
  for (size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

// The entries of a Linux directory in byte order, without "." and "..".
std::optional<std::vector<std::string>> directoryNames(const std::string& directory) {
  DIR* stream = opendir(directory.c_str());
  // Nothing means the directory could not be opened, as distinct from an empty list for an empty
  // directory; matchEntry() depends on the difference.
  if (stream == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(stream);
  // readdir() promises no order, and the numbers in aliases depend on the order of the names.
  // Sorting lets the same set of entries get the same aliases at each call.
  std::sort(names.begin(), names.end());
  return names;
}

// The real name that a prepared part names: the same name, then the same name in other case,
// then the entry whose short name it is. A directory that cannot be listed is tried as typed.
std::optional<std::string> matchEntry(const std::string& directory, std::string_view part) {
  std::optional<std::vector<std::string>> names = directoryNames(directory);
  if (!names) return std::string(part);
  // The exact pass comes first so that both "Readme" and "README" can be reached when a folder
  // holds the two.
  for (const std::string& name : *names)
    if (name == part) return name;
  std::string wanted = capitals(part);
  for (const std::string& name : *names)
    if (capitals(name) == wanted) return name;
  // Aliases need the whole list, as the number in each depends on its neighbours. The comparison
  // is with capitals, so "longfi~1.tex" finds LONGFI~1.TEX.
  std::vector<std::string> shortNames = assignShortNames(*names);
  for (size_t i = 0; i < names->size(); ++i)
    if (shortNames[i] == wanted) return (*names)[i];
  return std::nullopt;
}

// Yields at least one part, even for an empty path, and keeps empty ones: "A\B\" gives "A", "B"
// and "". resolve() reads an empty last part as the directory itself. The parts are views, valid
// only as long as the text behind `path`.
std::vector<std::string_view> splitParts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || isSeparator(path[i])) {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Checks the form only, a drive and a path from its root; resolve() compares the letter. The size
// test comes first because it guards the two index reads.
bool isDrivePath(std::string_view path) {
  return path.size() >= 3 && path[1] == ':' && isSeparator(path[2]);
}

// Repeats a call that a signal interrupted before it did anything; any other failure returns with
// errno still set for the caller.
int retrying(const std::function<int()>& call) {
  int result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

// The same loop for byte counts, which an int result could cut short.
ssize_t transferRetrying(const std::function<ssize_t()>& call) {
  ssize_t result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace

// The same errno can mean different things: ENOSPC is DirectoryFull for Create but DiskFull for
// Write. Callers pass errno as the failed call left it, before another call can change it.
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

// Splits at the first dot and wants 1 to 8 characters before it and, if there is a dot, 1 to 3
// after it. "README" and "a.txt" pass; "A.", ".A" and "A.TEXT" do not.
bool isValidShortName(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > 3)) return false;
  return std::all_of(base.begin(), base.end(), isShortNameCharacter) &&
         std::all_of(extension.begin(), extension.end(), isShortNameCharacter);
}

// The result runs parallel to `names`: the entry at i is the short name of names[i]. No two are
// equal, as both passes claim names through `taken`.
std::vector<std::string> assignShortNames(const std::vector<std::string>& names) {
  std::vector<std::string> shortNames(names.size());
  std::set<std::string> taken;
  // Real short names first, so that no alias can take the name of an existing file.
  for (size_t i = 0; i < names.size(); ++i) {
    if (!isValidShortName(names[i])) continue;
    std::string name = capitals(names[i]);
    // Names that differ only in case collide here. Of "README" and "readme", the first keeps
    // README; the other stays empty, which marks it for the second pass, and becomes README~1.
    if (taken.insert(name).second) shortNames[i] = std::move(name);
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (shortNames[i].empty()) shortNames[i] = makeAlias(names[i], taken);
  return shortNames;
}

bool matchesDosPattern(std::string_view pattern, std::string_view shortName) {
  if (pattern.empty()) return true;
  size_t dot = pattern.find('.');
  std::string_view namePattern = fieldBefore(pattern, dot);
  // A pattern that starts with its extension, such as ".BAS", stands for "*.BAS".
  if (namePattern.empty() && dot != std::string_view::npos) namePattern = "*";
  // No dot means any extension, so "GAME" matches GAME.BAS. A dot with nothing after it leaves a
  // blank field, so "GAME." matches only a name without an extension.
  std::string_view extensionPattern =
      dot == std::string_view::npos ? "*" : fieldAfter(pattern, dot);
  size_t nameDot = shortName.find('.');
  // Both sides go through patternField(), which gives them equal widths and capitals, so the
  // fields can be compared position by position.
  return fieldsMatch(patternField(namePattern, 8),
                     patternField(fieldBefore(shortName, nameDot), 8)) &&
         fieldsMatch(patternField(extensionPattern, 3),
                     patternField(fieldAfter(shortName, nameDot), 3));
}

// Where a DOS path leads on the host.
struct PosixFileSystem::Resolved {
  // The other members are to be used only while this is None; hostPath stays empty otherwise.
  FileCondition condition = FileCondition::None;
  std::string directory;  // the Linux directory holding the last part
  std::string hostPath;   // the entry itself, or where a new file goes
  // False with condition None means that the directory was found but has no such entry, which is
  // where create() makes a file.
  bool exists = false;
  bool isDirectory = false;  // the path names a directory, not a file in it
};

// resolve() adds its own '/' before each name, so trailing ones are dropped; a root of "/" alone
// is kept.
PosixFileSystem::PosixFileSystem(std::string rootDirectory) : root_(std::move(rootDirectory)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

// Terminal modes belong to the device and outlast the process, so handles still in raw mode get
// their settings back here. Those already closed have left the map.
PosixFileSystem::~PosixFileSystem() {
  for (auto& [handle, settings] : savedTerminals_) tcsetattr(handle, TCSANOW, &settings);
}

std::optional<std::string> PosixFileSystem::currentDirectoryOf(char drive) const {
  if (drive != currentDrive()) return std::nullopt;
  return std::string();
}

// Walks from root_ through every part but the last, which must be existing directories, then
// treats the last by itself. With a folder "games" holding "chess.bas", C:\GAMES\CHESS.BAS ends
// with directory root_/games and hostPath root_/games/chess.bas.
PosixFileSystem::Resolved PosixFileSystem::resolve(std::string_view path) const {
  Resolved resolved;
  // Drive C: is the only one; a path on any other is a path that does not exist.
  if (!isDrivePath(path) || path[0] != currentDrive()) {
    resolved.condition = FileCondition::NoSuchDirectory;
    return resolved;
  }
  // Skips the letter, colon and separator. splitParts() never returns an empty list, so
  // parts.back() below is valid even for the bare root.
  std::vector<std::string_view> parts = splitParts(path.substr(3));
  std::string directory = root_;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // An empty part here comes from a doubled separator and counts as a directory that does not
    // exist.
    std::optional<std::string> name =
        parts[i].empty() ? std::nullopt : matchEntry(directory, parts[i]);
    struct stat status {};
    if (!name) {
      resolved.condition = FileCondition::NoSuchDirectory;
      return resolved;
    }
    std::string next = directory + "/" + *name;
    // stat() follows links, so a link to a directory can be walked through like the directory
    // itself.
    if (stat(next.c_str(), &status) != 0) {
      resolved.condition =
          errno == EACCES ? FileCondition::AccessRefused : FileCondition::NoSuchDirectory;
      return resolved;
    }
    if (!S_ISDIR(status.st_mode)) {
      resolved.condition = FileCondition::NoSuchDirectory;
      return resolved;
    }
    directory = std::move(next);
  }
  resolved.directory = directory;
  std::string_view last = parts.back();
  if (last.empty()) {
    resolved.hostPath = directory;
    resolved.exists = true;
    resolved.isDirectory = true;
    return resolved;
  }
  // Only the text before the first dot counts, so "nul.txt" is NUL too. This comes after the walk,
  // so a device in a missing directory still fails as NoSuchDirectory, and before matchEntry(), so
  // a host file called "con.txt" cannot be reached by that name.
  std::string device = capitals(last.substr(0, last.find('.')));
  if (device == "NUL") {
    resolved.hostPath = kNullDevice;
    resolved.exists = true;
    return resolved;
  }
  if (std::find(kUnavailableDevices.begin(), kUnavailableDevices.end(), device) !=
      kUnavailableDevices.end()) {
    resolved.condition = FileCondition::NoSuchUnit;
    return resolved;
  }
  std::optional<std::string> name = matchEntry(directory, last);
  resolved.exists = name.has_value();
  // A missing entry is no error at this point: the path keeps the name as typed, open() then fails
  // on it, and create() uses it for the new file.
  resolved.hostPath = directory + "/" + (name ? *name : std::string(last));
  return resolved;
}

OpenResult PosixFileSystem::open(std::string_view path, FileAccess access) {
  Resolved resolved = resolve(path);
  if (resolved.condition != FileCondition::None) return {resolved.condition};
  if (resolved.isDirectory) return {FileCondition::AccessRefused};
  // Only files and character devices: a directory, a pipe or a whole disk is no file here.
  struct stat status {};
  // Looked at before it is opened, because opening a pipe or a device can itself have an effect or
  // wait for the other side.
  if (stat(resolved.hostPath.c_str(), &status) != 0)
    return {conditionOfErrno(errno, FileOperation::Open)};
  if (!S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode)) return {FileCondition::AccessRefused};
  // O_NONBLOCK keeps the open from waiting on a device or pipe, and O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  flags |= access == FileAccess::ReadWrite   ? O_RDWR
           : access == FileAccess::WriteOnly ? O_WRONLY
                                             : O_RDONLY;
  int handle = retrying([&] { return ::open(resolved.hostPath.c_str(), flags); });
  if (handle < 0) return {conditionOfErrno(errno, FileOperation::Open)};
  // Checked again on the handle, since the path may lead to something else by now than when stat()
  // looked.
  if (fstat(handle, &status) != 0 || (!S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode))) {
    ::close(handle);
    return {FileCondition::AccessRefused};
  }
  // Non-blocking mode was for the open alone. Left on, a device with no data ready would fail
  // reads with EAGAIN, which the table reports as a sharing violation.
  fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK);
  if (S_ISCHR(status.st_mode)) devices_.insert(handle);
  return {FileCondition::None, handle};
}

// Makes an empty file and closes it again; the caller opens it separately. An entry that already
// exists is left with its contents and counts as success.
FileCondition PosixFileSystem::create(std::string_view path) {
  Resolved resolved = resolve(path);
  if (resolved.condition != FileCondition::None) return resolved.condition;
  if (resolved.exists) return FileCondition::None;
  // With O_EXCL, a file that appeared since resolve() is not taken over: the EEXIST is reported as
  // AccessRefused.
  int handle = retrying([&] {
    return ::open(resolved.hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                  0666);
  });
  if (handle < 0) return conditionOfErrno(errno, FileOperation::Create);
  // An error that only shows at the close is still judged as Create, so EDQUOT gives DirectoryFull
  // here, not DiskFull.
  if (::close(handle) != 0 && errno != EINTR) return conditionOfErrno(errno, FileOperation::Create);
  return FileCondition::None;
}

FileCondition PosixFileSystem::close(FileHandle handle) {
  auto saved = savedTerminals_.find(handle);
  // The settings must go back while the handle is still open, as tcsetattr() needs it.
  if (saved != savedTerminals_.end()) {
    tcsetattr(handle, TCSANOW, &saved->second);
    savedTerminals_.erase(saved);
  }
  // Both records are erased before the close because the system hands out the same number again,
  // and a later file must not be taken for this device.
  devices_.erase(handle);
  // Linux frees the handle even when close is interrupted, so EINTR is no failure.
  if (::close(handle) != 0 && errno != EINTR) return conditionOfErrno(errno, FileOperation::Close);
  return FileCondition::None;
}

HandleKind PosixFileSystem::kind(FileHandle handle) {
  struct stat status {};
  // A handle that cannot be examined gets the same answer as an ordinary file.
  if (fstat(handle, &status) != 0 || !S_ISCHR(status.st_mode)) return {};
  struct stat output {};
  // The console is recognized by device number, not by path: the handle must lead to the very
  // terminal that standard output is on.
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
  // Saved only once the change has worked. emplace() leaves an existing entry alone, so a second
  // call does not replace the original settings with raw ones.
  savedTerminals_.emplace(handle, settings);
  return FileCondition::None;
}

// Devices are read from wherever they stand and `offset` is ignored; for files, pread() neither
// uses nor moves the handle's own position. The count may be less than asked for, and 0 with
// condition None is the end of the file.
TransferResult PosixFileSystem::read(FileHandle handle, uint64_t offset, std::span<char> bytes) {
  bool device = isDevice(handle);
  ssize_t count = transferRetrying([&] {
    return device ? ::read(handle, bytes.data(), bytes.size())
                  : ::pread(handle, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  });
  if (count < 0) return {conditionOfErrno(errno, FileOperation::Read)};
  return {FileCondition::None, static_cast<size_t>(count)};
}

// Mirrors read(). One call may take only part of `bytes`; the count tells how much, and writing
// the rest is left to the caller.
TransferResult PosixFileSystem::write(FileHandle handle, uint64_t offset, std::string_view bytes) {
  bool device = isDevice(handle);
  ssize_t count = transferRetrying([&] {
    return device ? ::write(handle, bytes.data(), bytes.size())
                  : ::pwrite(handle, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  });
  if (count >= 0) return {FileCondition::None, static_cast<size_t>(count)};
  // Kept aside because fstatvfs() below may overwrite errno.
  int error = errno;
  // A file opened for reading only because its medium is read-only: the medium refuses.
  struct statvfs volume {};
  // EBADF alone would become AccessRefused in the table; the volume's read-only flag tells the two
  // cases apart.
  if (error == EBADF && fstatvfs(handle, &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)
    return {FileCondition::WriteProtected};
  return {conditionOfErrno(error, FileOperation::Write)};
}

// A failure is translated as one of Read, as FileOperation has no value for a length query.
LengthResult PosixFileSystem::length(FileHandle handle) {
  struct stat status {};
  if (fstat(handle, &status) != 0) return {conditionOfErrno(errno, FileOperation::Read)};
  return {FileCondition::None, static_cast<uint64_t>(status.st_size)};
}

// Also answers for a file that does not exist yet, with the path where create() would put it;
// nothing only when resolve() reports a condition.
std::optional<std::string> PosixFileSystem::hostPath(std::string_view dosPath) const {
  Resolved resolved = resolve(dosPath);
  if (resolved.condition != FileCondition::None) return std::nullopt;
  return resolved.hostPath;
}

bool PosixFileSystem::directoryExists(std::string_view dosDirectory) const {
  std::string path(dosDirectory);
  if (path.empty() || !isSeparator(path.back())) path += '\\';
  Resolved resolved = resolve(path);
  return resolved.condition == FileCondition::None && resolved.isDirectory;
}

std::vector<DirectoryEntry> PosixFileSystem::listDirectory(std::string_view dosDirectory) const {
  if (!directoryExists(dosDirectory)) return {};
  std::string path(dosDirectory);
  // back() is valid here: an empty path has already failed directoryExists().
  if (!isSeparator(path.back())) path += '\\';
  std::string directory = resolve(path).directory;
  std::optional<std::vector<std::string>> names = directoryNames(directory);
  if (!names) return {};
  // Aliases are given out over the full list, before any entry is skipped, just as matchEntry()
  // does it. A short name shown here therefore leads back to the same file while the folder is
  // unchanged.
  std::vector<std::string> shortNames = assignShortNames(*names);
  std::vector<DirectoryEntry> entries;
  for (size_t i = 0; i < names->size(); ++i) {
    std::string entryPath = directory + "/" + (*names)[i];
    struct stat status {};
    // A link to nowhere fails stat() but passes lstat(), so it is still listed, with size 0. Only
    // an entry that neither call can examine is left out.
    if (stat(entryPath.c_str(), &status) != 0 && lstat(entryPath.c_str(), &status) != 0) continue;
    entries.push_back(
        DirectoryEntry{shortNames[i], S_ISDIR(status.st_mode),
                       S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0,
                       static_cast<int64_t>(status.st_mtime)});
  }
  return entries;
}

uint64_t PosixFileSystem::bytesFree(std::string_view dosDirectory) const {
  std::string path(dosDirectory);
  if (path.empty() || !isSeparator(path.back())) path += '\\';
  Resolved resolved = resolve(path);
  // A directory that cannot be resolved is answered with the space of the root folder's volume.
  std::string directory = resolved.condition == FileCondition::None ? resolved.directory : root_;
  struct statvfs volume {};
  if (statvfs(directory.c_str(), &volume) != 0) return 0;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // bytes give 4096000. The cast makes the product 64 bits wide even where the fields are
  // narrower.
  return static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
}

}  // namespace kartomix
