#include "dos/builtin_shell.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "charset/cp437.h"
#include "dos/name_letters.h"
#include "dos/short_names.h"
#include "host/api/processes.h"

namespace kartomix {
namespace {

constexpr std::string_view kNewLine = "\r\n";
constexpr std::string_view kBadCommand = "Bad command or file name";
constexpr std::string_view kVolumeLine = " Volume in drive C has no label";
constexpr std::string_view kDirectoryLead = " Directory of ";
constexpr std::string_view kFileNotFound = "File not found";
constexpr std::string_view kPathNotFound = "Path not found";
constexpr std::string_view kInvalidDrive = "Invalid drive";
constexpr std::string_view kInvalidSwitch = "Invalid switch - ";
constexpr std::string_view kTooManyParameters = "Too many parameters - ";
constexpr std::string_view kExitCommand = "EXIT";
constexpr std::string_view kDirCommand = "DIR";
constexpr char kUnshown = '?';
// The most a row takes beside its long name, which shows in as many bytes as it has or fewer:
// the name and extension, a size of up to 20 digits, date and time, the line end.
constexpr size_t kRowBytesBesideName = 8 + 1 + 3 + 1 + 20 + 18 + 2;
// The closing line, with its line end.
constexpr size_t kClosingBytes = 64 + 2;
constexpr size_t kFetchAhead = 8;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

bool sameLetters(std::string_view a, std::string_view b) {
  return capitals(a) == capitals(b);
}

// The words of a command line; a switch starts a word of its own, as in "dir/w".
std::vector<std::string> wordsOf(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (isBlank(c) || c == '\r' || c == '\n' || (c == '/' && !word.empty())) {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (c != '/') continue;
    }
    word += c;
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::string line(std::string_view text) {
  return std::string(text) + std::string(kNewLine);
}

// A Linux name as the console can show it: UTF-8 turned into code page 437, and '?' for what
// it has no glyph for and for control characters, which would move the cursor.
void appendShownLongName(std::string_view name, std::string& to) {
  for (size_t at = 0; at < name.size();) {
    // Printable ASCII is its own glyph, and most names are nothing else.
    size_t plain = at;
    while (plain < name.size() && name[plain] >= 0x20 && name[plain] < 0x7F) ++plain;
    if (plain != at) {
      to.append(name.substr(at, plain - at));
      at = plain;
      continue;
    }
    std::optional<char32_t> c = nextUtf8CodePoint(name, at);
    std::optional<uint8_t> byte = c ? unicodeToCp437(*c) : std::nullopt;
    to += byte && *byte >= 0x20 && *byte != 0x7F ? static_cast<char>(*byte) : kUnshown;
  }
}

// `value` as printf's "%0<width>d" (`fill` '0') or "%<width>d" (`fill` ' ') writes it.
void appendNumber(std::string& to, int64_t value, size_t width, char fill) {
  char digits[24];
  size_t count = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t length = count + (value < 0 ? 1 : 0);
  size_t padding = width > length ? width - length : 0;
  if (fill == ' ') to.append(padding, ' ');
  if (value < 0) to += '-';
  if (fill == '0') to.append(padding, '0');
  while (count > 0) to += digits[--count];
}

void appendUnsigned(std::string& to, uint64_t value, size_t width) {
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (width > count) to.append(width - count, ' ');
  while (count > 0) to += digits[--count];
}

void appendPadded(std::string& to, std::string_view text, size_t width) {
  to += text;
  if (text.size() < width) to.append(width - text.size(), ' ');
}

// The date and time columns of a row (" 12-25-26  11:58p "), which most rows of a big folder
// share with the row before: made once for each time that differs.
class TimeColumns {
 public:
  std::string_view of(const LocalTime& local) {
    if (made_ && local == last_) return text_;
    made_ = true;
    last_ = local;
    text_.clear();
    int hour = local.hour % 12 == 0 ? 12 : local.hour % 12;
    text_ += ' ';
    appendNumber(text_, local.month, 2, '0');
    text_ += '-';
    appendNumber(text_, local.day, 2, '0');
    text_ += '-';
    appendNumber(text_, local.year % 100, 2, '0');
    text_ += "  ";
    appendNumber(text_, hour, 2, ' ');
    text_ += ':';
    appendNumber(text_, local.minute, 2, '0');
    text_ += local.hour < 12 ? 'a' : 'p';
    text_ += ' ';
    return text_;
  }

 private:
  bool made_ = false;
  LocalTime last_;
  std::string text_;
};

// The DOS columns, then the Linux name, as later DOS versions show long names; a row longer
// than the console is wrapped by the console. Written straight onto the listing, since a
// folder may hold hundreds of thousands of entries.
void appendEntryLine(const DirectoryEntry& entry, TimeColumns& times, std::string& listing) {
  std::string_view shortName = entry.shortName;
  size_t dot = shortName.find('.');
  std::string_view name = shortName.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : shortName.substr(dot + 1);
  appendPadded(listing, name, 8);
  listing += ' ';
  appendPadded(listing, extension, 3);
  listing += ' ';
  if (entry.directory) {
    appendPadded(listing, "<DIR>", 9);
  } else {
    appendUnsigned(listing, entry.size, 9);
  }
  listing += times.of(entry.modified);
  appendShownLongName(entry.longName, listing);
  listing += kNewLine;
}

struct ListingTarget {
  std::string directory;  // "C:\\" or "C:\\SUB\\"
  std::string pattern;    // the name part, as `matchesDosPattern` reads it
};

std::string shownDirectory(const std::string& directory) {
  // The root keeps its backslash; other directories are shown without the last one.
  if (directory.size() <= 3) return directory;
  return directory.substr(0, directory.size() - 1);
}

bool hasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

}  // namespace

std::string directoryListing(const FileSystem& files, std::string_view argument) {
  std::string rest(argument);
  if (rest.size() >= 2 && rest[1] == ':') {
    if (capital(rest[0]) != files.currentDrive()) {
      return line(kInvalidDrive);
    }
    rest.erase(0, 2);
  }
  ListingTarget target;
  size_t lastSeparator = rest.rfind('\\');
  std::string directoryPart =
      lastSeparator == std::string::npos ? "" : rest.substr(0, lastSeparator + 1);
  target.pattern = lastSeparator == std::string::npos ? rest : rest.substr(lastSeparator + 1);
  target.directory = directoryPart.starts_with('\\')
                         ? std::string(1, files.currentDrive()) + ":" + directoryPart
                         : currentDirectoryPath(files) + directoryPart;
  target.directory = capitals(target.directory);
  // "dir SUB" lists the directory SUB, as "dir SUB\\" does.
  if (!target.pattern.empty() && !hasWildcard(target.pattern) &&
      files.directoryExists(target.directory + target.pattern)) {
    target.directory += capitals(target.pattern) + "\\";
    target.pattern.clear();
  }

  std::string listing = line(kVolumeLine);
  if (!files.directoryExists(target.directory)) return listing + line(kPathNotFound);
  listing += line(std::string(kDirectoryLead) + shownDirectory(target.directory));
  listing += kNewLine;
  int count = 0;
  std::vector<DirectoryEntry> entries = files.listDirectory(target.directory);
  // Room for the whole listing at once: that of a big folder is megabytes long, and each
  // growth would copy it.
  size_t most = listing.size() + kClosingBytes;
  for (const DirectoryEntry& entry : entries) most += kRowBytesBesideName + entry.longName.size();
  listing.reserve(most);
  NamePattern pattern(target.pattern);
  TimeColumns times;
  for (size_t i = 0; i < entries.size(); ++i) {
    const DirectoryEntry& entry = entries[i];
    // The long names lie all over the heap: the one a few rows ahead is fetched meanwhile.
    if (i + kFetchAhead < entries.size())
      __builtin_prefetch(entries[i + kFetchAhead].longName.data());
    if (!pattern.matches(entry.shortName)) continue;
    appendEntryLine(entry, times, listing);
    ++count;
  }
  // Appended in place: the listing of a big folder is megabytes long, and a sum would copy it.
  if (count == 0) {
    listing += line(kFileNotFound);
    return listing;
  }
  char closing[64];
  (void)std::snprintf(closing, sizeof closing, "%9d File(s) %10" PRIu64 " bytes free", count,
                      files.bytesFree(target.directory));
  listing += line(closing);
  return listing;
}

std::string builtInCommandOutput(const FileSystem& files, std::string_view commandLine) {
  std::vector<std::string> words = wordsOf(commandLine);
  if (words.empty()) return "";
  if (!sameLetters(words[0], kDirCommand)) return line(kBadCommand);
  std::string argument;
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i].starts_with('/')) return line(std::string(kInvalidSwitch) + words[i]);
    if (!argument.empty()) return line(std::string(kTooManyParameters) + words[i]);
    argument = words[i];
  }
  return directoryListing(files, argument);
}

std::string builtInPrompt(const FileSystem& files) {
  return currentDirectoryPath(files) + ">";
}

bool leavesBuiltInShell(std::string_view typed) {
  std::vector<std::string> words = wordsOf(typed);
  return words.size() == 1 && sameLetters(words[0], kExitCommand);
}

std::optional<std::string> commandOfArguments(std::span<const std::string_view> arguments) {
  if (arguments.empty() || !sameLetters(arguments[0], kBuiltInRunOption)) return std::nullopt;
  std::string commandLine;
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += arguments[i];
  }
  return commandLine;
}

std::string currentDirectoryPath(const FileSystem& files) {
  char drive = files.currentDrive();
  std::string path = std::string(1, drive) + ":\\" + files.currentDirectoryOf(drive).value_or("");
  if (path.back() != '\\') path += '\\';
  return path;
}

}  // namespace kartomix
