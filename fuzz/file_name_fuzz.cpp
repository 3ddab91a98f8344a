// prepareFileName on arbitrary bytes: a path of at most 129 characters in short-name form,
// or one of the errors 52, 64 and 68, and never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "dos/name_letters.h"
#include "runtime/binary_file.h"
#include "runtime/errors.h"

namespace {

using kartomix::ErrorNumber;
using kartomix::PreparedName;
using kartomix::RunTimeError;

constexpr size_t kMaxPathLength = 129;
constexpr std::string_view kBarred = "\"+,:;<=>[]|";

[[noreturn]] void fail(const char* what, std::string_view name, std::string_view path) {
  std::fprintf(stderr, "%s\nname: \"%.*s\"\npath: \"%.*s\"\n", what, static_cast<int>(name.size()),
               name.data(), static_cast<int>(path.size()), path.data());
  std::abort();
}

// The drives the fake host has, and their current directories as a host gives them: parts
// of one to eight capitals under the root.
struct Drives {
  uint32_t present = 0;  // bit n: drive 'A' + n
  std::string directory;

  std::optional<std::string> of(char drive) const {
    if (drive < 'A' || drive > 'Z') return std::nullopt;
    if (!(present & (1u << (drive - 'A')))) return std::nullopt;
    return directory;
  }
};

std::string makeDirectory(std::string_view bytes) {
  std::string directory;
  size_t partLength = 0;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte % 9 == 0 && partLength > 0) {
      directory += '\\';
      partLength = 0;
    } else if (partLength < 8) {
      directory += static_cast<char>('A' + byte % 26);
      ++partLength;
    }
  }
  return directory;
}

bool isPathSeparator(char c) {
  return c == '\\' || c == '/';
}

// Every part of the path is a short name, with no character the rules bar.
void checkShape(std::string_view name, std::string_view path) {
  if (path.size() > kMaxPathLength) fail("path longer than 129 characters", name, path);
  if (path.size() < 3 || path[1] != ':' || !isPathSeparator(path[2]))
    fail("path without a drive and a root", name, path);
  size_t start = 3;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !isPathSeparator(path[end])) ++end;
    std::string_view part = path.substr(start, end - start);
    bool last = end == path.size();
    if (part == "." || part == "..") fail("a dot part left in the path", name, path);
    size_t dot = part.find('.');
    std::string_view base = part.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? "" : part.substr(dot + 1);
    if (base.size() > 8 || extension.size() > 3) fail("a part longer than 8.3", name, path);
    if (extension.find('.') != std::string_view::npos) fail("a part with two dots", name, path);
    for (char c : part) {
      auto byte = static_cast<unsigned char>(c);
      if (byte < 32 || kBarred.find(c) != std::string_view::npos)
        fail("a barred character in the path", name, path);
      if (c >= 'a' && c <= 'z') fail("a small letter in the path", name, path);
      if (last && (c == '*' || c == '?')) fail("a wildcard in the file name", name, path);
    }
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Drives drives;
  char currentDrive = static_cast<char>('A' + data[0] % 26);
  drives.present = (static_cast<uint32_t>(data[1]) << 2) | (1u << 2);  // C: is always there
  size_t directoryLength = std::min<size_t>(data[2] % 160, size - 3);
  drives.directory =
      makeDirectory(std::string_view(reinterpret_cast<const char*>(data) + 3, directoryLength));
  std::string_view name(reinterpret_cast<const char*>(data) + 3 + directoryLength,
                        size - 3 - directoryLength);
  auto lookUp = [&drives](char drive) { return drives.of(drive); };

  PreparedName prepared;
  try {
    prepared = kartomix::prepareFileName(name, currentDrive, lookUp);
  } catch (const RunTimeError& error) {
    switch (error.number) {
      case ErrorNumber::BadFileNameOrNumber:
        if (!name.empty()) fail("error 52 for a name that is not empty", name, "");
        return 0;
      case ErrorNumber::BadFileName:
      case ErrorNumber::DeviceUnavailable:
        return 0;
      default:
        fail("an error other than 52, 64 and 68", name, "");
    }
  }
  if (prepared.deviceWord) {
    if (!prepared.path.empty()) fail("a device word with a path", name, prepared.path);
    return 0;
  }
  checkShape(name, prepared.path);
  // The path as typed differs from it in the case of letters only.
  if (prepared.typed.size() != prepared.path.size())
    fail("a path as typed of another length", name, prepared.typed);
  if (kartomix::capitals(prepared.typed) != prepared.path)
    fail("a path as typed that is another path", name, prepared.typed);

  // A prepared path is already in its final form: preparing it again changes nothing.
  try {
    PreparedName again = kartomix::prepareFileName(prepared.path, currentDrive, lookUp);
    if (again.deviceWord || again.path != prepared.path)
      fail("preparing a prepared path changed it", name, again.path);
  } catch (const RunTimeError&) {
    fail("a prepared path is refused when prepared again", name, prepared.path);
  }
  return 0;
}
