// Byte access by file number. Nothing is buffered: each read and write goes to the host at
// once, so an end of the program at any moment loses nothing already reported written.
#include "runtime/binary_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <new>
#include <span>
#include <utility>

#include "dos/name_letters.h"
#include "runtime/errors.h"

namespace kartomix {
namespace {

// Counts the whole path, with drive and current directory, not just the name as given.
constexpr size_t kMaxPathLength = 129;
constexpr int kHighestFileNumber = 255;
// The highest byte offset a transfer may end at, and the longest length that can be reported.
constexpr int64_t kHighestPosition = std::numeric_limits<int32_t>::max();

constexpr std::array<std::string_view, 9> kDeviceWords = {
    "KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE",
};
constexpr std::string_view kBarredCharacters = "\"+,:;<=>[]|";

// Looks at the first five characters only: "com1:9600" is a device word, while "COM1" without the
// colon goes on as an ordinary file name.
bool isDeviceWord(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return false;
  std::string word;
  for (char c : name.substr(0, 4)) word += capital(c);
  return std::find(kDeviceWords.begin(), kDeviceWords.end(), word) != kDeviceWords.end();
}

// Builds the path one character at a time, keeping what the short-name rules need to know
// about the part being typed. The path is kept twice: in capitals, and as typed.
class PathBuilder {
 public:
  // The prefix is taken as finished: the part rules apply only to what add() appends behind it.
  // path_ is declared before typed_, so the copy is made before the move empties the parameter.
  explicit PathBuilder(std::string prefix) : path_(prefix), typed_(std::move(prefix)) {
    partStart_ = path_.size();
  }

  // Sorts each character by the state of the current part: separator, part of dots, extension or
  // name. Wildcards pass here and are judged in finish().
  void add(char c) {
    if (isPathSeparator(c)) {
      endPart(c);
      return;
    }
    // The cast keeps characters above 127 from counting as negative, and so as control characters,
    // where char is signed.
    if (static_cast<unsigned char>(c) < 32 || kBarredCharacters.find(c) != std::string_view::npos)
      fatalError(ErrorNumber::BadFileName);
    size_t partLength = path_.size() - partStart_;
    if (partLength == 0 && c == '.') {
      dotPart_ = true;
      append(c);
      return;
    }
    if (dotPart_) {
      // Only "." and ".." may begin with a dot.
      if (c != '.' || partLength >= 2) fatalError(ErrorNumber::BadFileName);
      append(c);
      return;
    }
    if (c == '.') {
      // A second dot is refused, also when the first was put in for a long name:
      // "LONGFILENAME.TXT" fails at its dot.
      if (inExtension_) fatalError(ErrorNumber::BadFileName);
      inExtension_ = true;
      append(c);
      return;
    }
    if (inExtension_) {
      if (extensionLength_ == 3) return;  // the rest of a long extension is dropped
      ++extensionLength_;
      append(c);
      return;
    }
    // The ninth character opens the extension by itself: "LONGFILENAME" becomes "LONGFILE.NAM",
    // and the last E is dropped.
    if (nameLength_ == 8) {
      // A long name runs on into the extension.
      append('.');
      inExtension_ = true;
      extensionLength_ = 1;
      append(c);
      return;
    }
    ++nameLength_;
    append(c);
  }

  // The last part has no separator behind it, so endPart() never saw it and its dots are resolved
  // here. Resolving cuts the path, hence the second look at the current part. The strings are
  // moved out, so the builder is used up afterwards.
  PreparedName finish() {
    std::string_view last = currentPart();
    if (last == "." || last == "..") resolveDots();
    last = currentPart();
    if (last.find_first_of("*?") != std::string_view::npos) fatalError(ErrorNumber::BadFileName);
    return PreparedName{false, std::move(path_), std::move(typed_)};
  }

 private:
  // Just behind the separator after "D:".
  static size_t rootEnd() { return 3; }

  // The view points into path_ and must not be kept across append() or cutTo().
  std::string_view currentPart() const { return std::string_view(path_).substr(partStart_); }

  // Both strings grow by one character together, so a single length or index fits both, which
  // cutTo() and partStart_ rely on.
  void append(char c) {
    if (path_.size() + 1 > kMaxPathLength) fatalError(ErrorNumber::BadFileName);
    path_ += capital(c);
    typed_ += c;
  }

  // After "." or ".." the separator is not appended, because the one in front of the dots is still
  // there: "A\.\B" becomes "A\B", not "A\\B".
  void endPart(char separator) {
    std::string_view part = currentPart();
    if (part == "." || part == "..") {
      resolveDots();
    } else {
      append(separator);
      partStart_ = path_.size();
    }
    dotPart_ = false;
    inExtension_ = false;
    nameLength_ = 0;
    extensionLength_ = 0;
  }

  // Takes "." away, or ".." with the part before it; the separator in front stays.
  void resolveDots() {
    // Must be read before the cut, which removes the dots it looks at.
    bool up = currentPart() == "..";
    cutTo(partStart_);
    if (!up) return;
    // Nothing lies above the root, so "C:\.." is an error rather than the root itself.
    if (partStart_ <= rootEnd()) fatalError(ErrorNumber::BadFileName);
    // The search starts before the separator that ends the previous part. In "C:\A\B\.."
    // partStart_ is 7, the search begins at index 5 and finds the separator at 4, and the path is
    // cut to 5 characters, "C:\A\".
    size_t previous = path_.find_last_of("\\/", partStart_ - 2);
    partStart_ = previous == std::string::npos ? rootEnd() : previous + 1;
    partStart_ = std::max(partStart_, rootEnd());
    cutTo(partStart_);
  }

  void cutTo(size_t length) {
    path_.resize(length);
    typed_.resize(length);
  }

  std::string path_;
  std::string typed_;
  // Index in both strings where the current part begins, just behind a separator.
  size_t partStart_ = 0;
  // Set while the current part began with a dot, so that it can only become "." or "..".
  bool dotPart_ = false;
  bool inExtension_ = false;
  int nameLength_ = 0;
  int extensionLength_ = 0;
};

}  // namespace

// Turns a name into a full path with drive and root. The current directory is asked for only when
// the name does not start at the root, so a rooted name works without it. For a device word both
// paths are empty, and the caller must test the flag before using them.
PreparedName prepareFileName(std::string_view name, char currentDrive,
                             const CurrentDirectoryOf& currentDirectoryOf) {
  if (name.empty()) fatalError(ErrorNumber::BadFileNameOrNumber);
  if (isDeviceWord(name)) return PreparedName{true, "", ""};
  char drive = currentDrive;
  if (name.size() >= 2 && name[1] == ':') {
    drive = capital(name[0]);
    name.remove_prefix(2);
  }
  std::string prefix{drive, ':'};
  if (name.empty() || !isPathSeparator(name.front())) {
    std::optional<std::string> directory = currentDirectoryOf(drive);
    if (!directory) fatalError(ErrorNumber::DeviceUnavailable);
    prefix += '\\';
    prefix += *directory;
    // An empty directory leaves the prefix at "C:\", which already ends in a separator and must
    // not get a second one.
    if (prefix.back() != '\\') prefix += '\\';
    if (prefix.size() > kMaxPathLength) fatalError(ErrorNumber::BadFileName);
  } else {
    prefix += name.front();
    // The leading separator is in the prefix now; left in the name, it would be appended again as
    // the end of an empty part.
    name.remove_prefix(1);
  }
  PathBuilder builder(std::move(prefix));
  for (char c : name) builder.add(c);
  return builder.finish();
}

BinaryFiles::BinaryFiles(FileSystem& fileSystem) : fileSystem_(fileSystem) {}

// Files left open when the service goes were already reported on by the end sequence, which
// closes them first; this only makes sure no handle outlives it.
BinaryFiles::~BinaryFiles() {
  // Not closeAll(): a close that fails here is passed over instead of raising an error from the
  // destructor.
  closeEvery();
}

// The order of the checks decides which error is reported: a malformed name comes before a bad
// number, a number in use before a device word. The host is asked to open or create only after all
// of them pass.
void BinaryFiles::openFile(std::string_view name, int fileNumber) {
  PreparedName prepared = prepareFileName(name, fileSystem_.currentDrive(), [this](char drive) {
    return fileSystem_.currentDirectoryOf(drive);
  });
  if (fileNumber < 1 || fileNumber > kHighestFileNumber)
    fatalError(ErrorNumber::BadFileNameOrNumber);
  if (isOpen(fileNumber)) fatalError(ErrorNumber::FileAlreadyOpen);
  if (prepared.deviceWord) fatalError(ErrorNumber::DeviceUnavailable);

  FileAccess granted = FileAccess::ReadWrite;
  // The host gets the letters as typed; it matches them regardless of case where it must.
  FileHandle handle = openInSomeForm(prepared.typed, granted);
  try {
    OpenFileEntry entry;
    entry.fileNumber = fileNumber;
    entry.handle = handle;
    entry.access = granted;
    entries_.emplace(fileNumber, entry);
  } catch (const std::bad_alloc&) {
    // Without an entry nothing else knows the handle, so it is closed here before the error.
    fileSystem_.close(handle);
    fatalError(ErrorNumber::OutOfMemory);
  }
  // The entry is in the table before the device is examined, so if raw mode fails, the handle is
  // still found by the closing functions.
  OpenFileEntry& entry = entries_.at(fileNumber);
  HandleKind kind = fileSystem_.kind(handle);
  entry.characterDevice = kind.characterDevice;
  entry.consoleOutput = kind.consoleOutput;
  if (entry.characterDevice && fileSystem_.setRawMode(handle) != FileCondition::None)
    fatalError(ErrorNumber::DeviceIoError);
}

namespace {

// The errors that a critical device error gives in every operation; nothing for others.
std::optional<ErrorNumber> criticalError(FileCondition condition) {
  switch (condition) {
    case FileCondition::SharingViolation:
    case FileCondition::WriteProtected:
      return ErrorNumber::PermissionDenied;
    case FileCondition::NoSuchUnit:
      return ErrorNumber::DeviceUnavailable;
    case FileCondition::OutOfPaper:
      return ErrorNumber::OutOfPaper;
    case FileCondition::WriteFault:
      return ErrorNumber::DeviceFault;
    case FileCondition::DeviceNotReady:
      return ErrorNumber::DeviceTimeout;
    case FileCondition::DiskNotReady:
      return ErrorNumber::DiskNotReady;
    case FileCondition::UnknownMedium:
      return ErrorNumber::DiskMediaError;
    case FileCondition::CriticalError:
      return ErrorNumber::DeviceIoError;
    default:
      // FileCondition::None ends up here too, so callers must test for success themselves.
      return std::nullopt;
  }
}

// The cases need no break because fatalError does not return; openInSomeForm() counts on that when
// it uses the handle after its checks.
[[noreturn]] void failOpen(FileCondition condition) {
  if (auto critical = criticalError(condition)) fatalError(*critical);
  switch (condition) {
    case FileCondition::NoSuchDirectory:
      fatalError(ErrorNumber::PathNotFound);
    case FileCondition::NoSuchFile:
      fatalError(ErrorNumber::FileNotFound);
    case FileCondition::TooManyOpenFiles:
    case FileCondition::DirectoryFull:
      fatalError(ErrorNumber::TooManyFiles);
    case FileCondition::OutOfMemory:
      fatalError(ErrorNumber::OutOfMemory);
    default:
      fatalError(ErrorNumber::PathFileAccessError);
  }
}

// A sharing violation counts as a refusal, so it is first tried with less access and becomes
// PermissionDenied only when the last attempt still meets it.
bool isRefusal(FileCondition condition) {
  return condition == FileCondition::AccessRefused || condition == FileCondition::SharingViolation;
}

}  // namespace

// Creates a missing file and opens it again, since the handle comes from open(). `granted` names
// the access of the latest attempt: when reading and writing together and writing alone are both
// refused, the third attempt leaves it at ReadOnly.
FileHandle BinaryFiles::openInSomeForm(const std::string& path, FileAccess& granted) {
  granted = FileAccess::ReadWrite;
  OpenResult opened = fileSystem_.open(path, granted);
  if (opened.condition == FileCondition::NoSuchFile) {
    FileCondition created = fileSystem_.create(path);
    if (created != FileCondition::None) failOpen(created);
    opened = fileSystem_.open(path, granted);
  }
  // Asking for less: a read-only file still opens for reading.
  for (FileAccess lesser : {FileAccess::WriteOnly, FileAccess::ReadOnly}) {
    // Stops on success as well as on any other error; the check behind the loop tells them apart.
    if (!isRefusal(opened.condition)) break;
    granted = lesser;
    opened = fileSystem_.open(path, granted);
  }
  if (opened.condition != FileCondition::None) failOpen(opened.condition);
  return opened.handle;
}

// Gives the entry in the table itself, not a copy, so changes to its position and byte count last.
BinaryFiles::OpenFileEntry& BinaryFiles::entryOf(int fileNumber) {
  auto found = entries_.find(fileNumber);
  if (found == entries_.end()) fatalError(ErrorNumber::BadFileNameOrNumber);
  return found->second;
}

// On a character device, whatever is not a critical error becomes DeviceIoError, even a bad
// position; only files get the more precise errors below.
void BinaryFiles::failTransfer(const OpenFileEntry& entry, FileCondition condition) {
  if (auto critical = criticalError(condition)) fatalError(*critical);
  if (entry.characterDevice) fatalError(ErrorNumber::DeviceIoError);
  if (condition == FileCondition::BadPosition) fatalError(ErrorNumber::BadRecordNumber);
  fatalError(ErrorNumber::PathFileAccessError);
}

// The buffer's size says how many bytes are wanted, and positions count from 1. If 5 bytes are
// asked for at position 8 and the host delivers 3, the offset goes from 7 to 10 and the last 2
// bytes are set to zero.
void BinaryFiles::readAt(int fileNumber, int32_t position, std::string& buffer) {
  if (position < 1) fatalError(ErrorNumber::BadRecordNumber);
  OpenFileEntry& entry = entryOf(fileNumber);
  // Comes after the lookup, so an unopened number is an error even when nothing is to be read.
  if (buffer.empty()) return;
  // Checked before the transfer, so that a failing read or write moves no byte.
  if (position - 1 + static_cast<int64_t>(buffer.size()) > kHighestPosition)
    fatalError(ErrorNumber::BadRecordNumber);
  entry.position = static_cast<uint32_t>(position - 1);
  TransferResult read =
      fileSystem_.read(entry.handle, entry.position, std::span<char>(buffer.data(), buffer.size()));
  if (read.condition != FileCondition::None) failTransfer(entry, read.condition);
  entry.position += static_cast<uint32_t>(read.count);
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(std::min(read.count, buffer.size())),
            buffer.end(), '\0');
}

void BinaryFiles::writeAt(int fileNumber, int32_t position, std::string_view bytes) {
  if (position < 1) fatalError(ErrorNumber::BadRecordNumber);
  OpenFileEntry& entry = entryOf(fileNumber);
  if (bytes.empty()) return;
  // Summed in 64 bits, as 32 could overflow. At position 2147483647 one byte still fits, ending
  // exactly at the limit; two are refused.
  if (position - 1 + static_cast<int64_t>(bytes.size()) > kHighestPosition)
    fatalError(ErrorNumber::BadRecordNumber);
  entry.position = static_cast<uint32_t>(position - 1);
  // Counts the bytes asked for, before the outcome is known; fileLength() reports this sum for
  // devices.
  if (entry.characterDevice) entry.bytesWritten += static_cast<uint32_t>(bytes.size());
  TransferResult written = fileSystem_.write(entry.handle, entry.position, bytes);
  if (written.condition != FileCondition::None && written.condition != FileCondition::DiskFull)
    failTransfer(entry, written.condition);
  entry.position += static_cast<uint32_t>(written.count);
  // A full disk counts as nothing accepted, whatever the host's count says, so it always takes the
  // short-write path below.
  size_t accepted = written.condition == FileCondition::DiskFull ? 0 : written.count;
  if (accepted < bytes.size()) {
    // The console may take one byte fewer: the end-of-file mark it swallows.
    if (entry.consoleOutput && accepted + 1 == bytes.size()) return;
    // Copied first, because `entry` refers into the table and is gone after the erase. The file is
    // closed and its number freed before the error is raised.
    bool device = entry.characterDevice;
    fileSystem_.close(entry.handle);
    entries_.erase(fileNumber);
    fatalError(device ? ErrorNumber::DeviceIoError : ErrorNumber::DiskFull);
  }
}

// A character device is not asked for its length; the running total of bytes written stands in for
// it.
int32_t BinaryFiles::fileLength(int fileNumber) {
  OpenFileEntry& entry = entryOf(fileNumber);
  if (entry.characterDevice) return static_cast<int32_t>(entry.bytesWritten);
  LengthResult length = fileSystem_.length(entry.handle);
  if (length.condition != FileCondition::None) {
    if (auto critical = criticalError(length.condition)) fatalError(*critical);
    fatalError(ErrorNumber::BadRecordNumber);
  }
  // A length that the 32-bit result cannot hold would be judged by a wrong number.
  if (length.length > static_cast<uint64_t>(kHighestPosition))
    fatalError(ErrorNumber::BadRecordNumber);
  return static_cast<int32_t>(length.length);
}

void BinaryFiles::closeFile(int fileNumber) {
  auto found = entries_.find(fileNumber);
  if (found == entries_.end()) return;
  // A copy, since the erase destroys the entry and failTransfer() still needs it. Erasing first
  // frees the number even when the close fails.
  OpenFileEntry entry = found->second;
  entries_.erase(found);
  FileCondition closed = fileSystem_.close(entry.handle);
  if (closed != FileCondition::None) failTransfer(entry, closed);
}

// Goes on past failures and returns the first one, with a copy of its entry that outlives the
// clearing. The table is empty afterwards, so a second call, such as the destructor's after
// closeAll(), closes nothing twice.
std::optional<std::pair<BinaryFiles::OpenFileEntry, FileCondition>> BinaryFiles::closeEvery() {
  std::optional<std::pair<OpenFileEntry, FileCondition>> failed;
  for (auto& [number, entry] : entries_) {
    FileCondition closed = fileSystem_.close(entry.handle);
    if (closed != FileCondition::None && !failed) failed.emplace(entry, closed);
  }
  entries_.clear();
  return failed;
}

void BinaryFiles::closeAll() {
  // Every file is closed before the first failure is reported, so none is left open.
  if (auto failed = closeEvery()) failTransfer(failed->first, failed->second);
}

}  // namespace kartomix
