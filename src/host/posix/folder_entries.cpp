// Looking through a folder costs one pass over it, and listing it one look at each entry on
// top: folders of hundreds of thousands of names are listed and searched as they come.
#include "host/posix/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "dos/name_letters.h"
#include "host/posix/posix_io.h"

namespace kartomix {
namespace {

constexpr size_t kFetchAhead = 8;

// The entries of an open folder, without "." and "..", read from the kernel a batch at a time:
// readdir takes a lock for each entry, which a folder of hundreds of thousands of names feels.
class FolderStream {
 public:
  // Takes `folder` over; `valid` says whether it could be read.
  explicit FolderStream(UniqueFd folder) : folder_(std::move(folder)) {}

  bool valid() const { return folder_.valid(); }
  int fd() const { return folder_.get(); }

  // Hands each name to `take` until it returns true; a failed read ends the names, as it
  // ends readdir's.
  template <typename Take>
  void each(Take take) {
    // Whole records, for their alignment; the kernel fills them with records of any length.
    std::vector<dirent64> batch(kBatchBytes / sizeof(dirent64));
    for (;;) {
      ssize_t size = getdents64(folder_.get(), batch.data(), batch.size() * sizeof(dirent64));
      if (size <= 0) return;
      const char* bytes = reinterpret_cast<const char*>(batch.data());
      for (ssize_t at = 0; at < size;) {
        const auto* entry = reinterpret_cast<const dirent64*>(bytes + at);
        at += entry->d_reclen;
        std::string_view name = entry->d_name;
        if (entry->d_ino == 0 || name == "." || name == "..") continue;
        if (take(name)) return;
      }
    }
  }

 private:
  static constexpr size_t kBatchBytes = 1 << 16;

  UniqueFd folder_;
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

// The bytes of `name` from `at` on, as a number that orders as the bytes do.
uint64_t orderKey(std::string_view name, size_t at) {
  uint64_t key = 0;
  for (size_t i = 0; i < sizeof key; ++i) {
    auto byte = at + i < name.size() ? static_cast<unsigned char>(name[at + i]) : 0U;
    key = (key << 8) | byte;
  }
  return key;
}

// What a listing keeps of its entries between their look and their rows. The names lie one
// after the other in one buffer, so that reading a folder allocates nothing per entry.
class ListedEntries {
 public:
  struct Entry {
    uint64_t orderKey;  // see sortByName
    size_t nameAt;
    size_t nameSize;
    bool directory;
    uint64_t size;
    time_t modified;
  };

  void add(std::string_view name, const struct stat& status) {
    entries_.push_back(Entry{0, names_.size(), name.size(), S_ISDIR(status.st_mode),
                             S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0,
                             status.st_mtime});
    names_.append(name);
  }

  size_t size() const { return entries_.size(); }
  const Entry& operator[](size_t i) const { return entries_[i]; }
  std::string_view nameOf(const Entry& entry) const {
    return std::string_view(names_).substr(entry.nameAt, entry.nameSize);
  }

  // Sorted as std::string orders names, byte by byte. The names of a big folder often share a
  // long start, so eight bytes after it are compared as one number first: no name holds a NUL,
  // so equal numbers leave only names that go on being equal for longer. The entries are
  // sorted themselves, so that they are read in that order one after the other.
  void sortByName() {
    if (entries_.empty()) return;
    std::string_view first = nameOf(entries_.front());
    size_t shared = first.size();
    for (const Entry& entry : entries_) {
      std::string_view name = nameOf(entry);
      size_t same = 0;
      while (same < shared && same < name.size() && name[same] == first[same]) ++same;
      shared = same;
    }
    for (Entry& entry : entries_) entry.orderKey = orderKey(nameOf(entry), shared);
    std::sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) {
      if (a.orderKey != b.orderKey) return a.orderKey < b.orderKey;
      return nameOf(a) < nameOf(b);
    });
  }

 private:
  std::vector<Entry> entries_;
  std::string names_;
};

}  // namespace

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

PartLookup lookUpPart(int folder, std::string_view part) {
  PartLookup lookup;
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

std::vector<DirectoryEntry> listFolder(const FolderChain& chain) {
  FolderStream folder(chain.open("", O_RDONLY | O_DIRECTORY | O_NOCTTY));
  if (!folder.valid()) return {};
  // One pass: each entry is looked at as it is read, in the folder's own order.
  ListedEntries listed;
  folder.each([&](std::string_view name) {
    struct stat status {};
    // The name is the kernel's own, which ends in a NUL.
    if (fstatat(folder.fd(), name.data(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(status.st_mode)) {
      // A link is shown as what it leads to, as long as that is on drive C:.
      UniqueFd target = chain.open(name, O_PATH);
      if (target.valid()) fstat(target.get(), &status);
    }
    listed.add(name, status);
    return false;
  });
  listed.sortByName();
  // Made in the order they are shown, the names lie one after the other for the passes to come.
  std::vector<std::string> names;
  names.reserve(listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    // The buffer holds them in the folder's order: the one a few ahead is fetched meanwhile.
    if (i + kFetchAhead < listed.size())
      __builtin_prefetch(listed.nameOf(listed[i + kFetchAhead]).data());
    names.emplace_back(listed.nameOf(listed[i]));
  }
  std::vector<std::string> shortNames = shownShortNames(names);
  std::vector<DirectoryEntry> entries;
  entries.reserve(names.size());
  LocalTimes times;
  for (size_t i = 0; i < names.size(); ++i) {
    const ListedEntries::Entry& entry = listed[i];
    entries.push_back(DirectoryEntry{std::move(shortNames[i]), std::move(names[i]), entry.directory,
                                     entry.size, times.of(entry.modified)});
  }
  return entries;
}

}  // namespace kartomix
