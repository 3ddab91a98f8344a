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
std::string shownLongName(std::string_view name) {
  std::string shown;
  for (size_t at = 0; at < name.size();) {
    std::optional<char32_t> c = nextUtf8CodePoint(name, at);
    std::optional<uint8_t> byte = c ? unicodeToCp437(*c) : std::nullopt;
    shown += byte && *byte >= 0x20 && *byte != 0x7F ? static_cast<char>(*byte) : kUnshown;
  }
  return shown;
}

// The DOS columns, then the Linux name, as later DOS versions show long names; a row longer
// than the console is wrapped by the console.
std::string entryLine(const DirectoryEntry& entry) {
  size_t dot = entry.shortName.find('.');
  std::string name = entry.shortName.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : entry.shortName.substr(dot + 1);
  const LocalTime& local = entry.modified;
  int hour = local.hour % 12 == 0 ? 12 : local.hour % 12;
  char text[96];
  if (entry.directory) {
    std::snprintf(text, sizeof text, "%-8s %-3s %-9s %02d-%02d-%02d  %2d:%02d%c", name.c_str(),
                  extension.c_str(), "<DIR>", local.month, local.day, local.year % 100, hour,
                  local.minute, local.hour < 12 ? 'a' : 'p');
  } else {
    std::snprintf(text, sizeof text, "%-8s %-3s %9" PRIu64 " %02d-%02d-%02d  %2d:%02d%c",
                  name.c_str(), extension.c_str(), entry.size, local.month, local.day,
                  local.year % 100, hour, local.minute, local.hour < 12 ? 'a' : 'p');
  }
  return line(std::string(text) + " " + shownLongName(entry.longName));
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
  for (const DirectoryEntry& entry : files.listDirectory(target.directory)) {
    if (!matchesDosPattern(target.pattern, entry.shortName)) continue;
    listing += entryLine(entry);
    ++count;
  }
  if (count == 0) return listing + line(kFileNotFound);
  char closing[64];
  std::snprintf(closing, sizeof closing, "%9d File(s) %10" PRIu64 " bytes free", count,
                files.bytesFree(target.directory));
  return listing + line(closing);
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
