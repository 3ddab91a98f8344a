/*
 * Decides whether a terminal can be given a full-screen picture by looking up one capability,
 * cursor addressing, in its compiled terminfo entry. The search folders come from the environment,
 * the first file there with any content is read into memory, and its header is walked to the one
 * offset that matters. No state is kept between calls. A damaged entry counts as Unknown, which
 * lets the terminal through.
 */
#include "host/terminal/terminfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/posix/posix_io.h"

namespace kartomix {
namespace {

constexpr int kLegacyMagic = 0432;  // numbers of 16 bits
constexpr int kWideMagic = 01036;   // numbers of 32 bits
constexpr size_t kHeaderBytes = 12;
constexpr int kCursorAddress = 10;  // "cup", in the order of the string capabilities
constexpr size_t kLongestEntry = 1 << 16;
constexpr std::string_view kSystemFolders[] = {"/etc/terminfo", "/lib/terminfo",
                                               "/usr/share/terminfo", "/usr/lib/terminfo"};
// Known by name not to address the cursor, even where its entry is not installed.
constexpr std::string_view kDumb = "dumb";

// The sign matters: the bytes FF FF give -1, which marks an absent capability, where an unsigned
// reading would give 65535. Nullopt means that the two bytes are not both inside `bytes`.
std::optional<int> littleEndian16(std::string_view bytes, size_t at) {
  if (at + 2 > bytes.size()) return std::nullopt;
  auto value = static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                     (static_cast<uint8_t>(bytes[at + 1]) << 8));
  return static_cast<int16_t>(value);
}

void appendSystemFolders(std::vector<std::string>& folders) {
  for (std::string_view folder : kSystemFolders) folders.emplace_back(folder);
}

}  // namespace

CursorAddressing cursorAddressingOf(std::string_view entry) {
  std::optional<int> header[6];
  for (size_t i = 0; i < 6; ++i) header[i] = littleEndian16(entry, 2 * i);
  // Offsets only grow, so if the sixth number could be read, the five before it could too and may
  // be dereferenced.
  if (!header[5]) return CursorAddressing::Unknown;
  int magic = *header[0];
  if (magic != kLegacyMagic && magic != kWideMagic) return CursorAddressing::Unknown;
  int namesBytes = *header[1], booleans = *header[2], numbers = *header[3], strings = *header[4],
      tableBytes = *header[5];
  if (namesBytes < 0 || booleans < 0 || numbers < 0 || strings < 0 || tableBytes < 0) {
    return CursorAddressing::Unknown;
  }
  // With 20 bytes of names and 37 booleans this is 69, made even as 70. Fifteen numbers then end
  // at 100 in the legacy format or 130 in the wide one, and "cup" has its offset 20 bytes further
  // on.
  size_t at = kHeaderBytes + static_cast<size_t>(namesBytes) + static_cast<size_t>(booleans);
  at += at % 2;  // the numbers start on an even byte
  at += static_cast<size_t>(numbers) * (magic == kWideMagic ? 4 : 2);
  size_t tableAt = at + static_cast<size_t>(strings) * 2;
  // Checked before anything is concluded from the counts, so that a truncated entry is Unknown and
  // not No. It also guarantees that the offset read below lies inside the entry.
  if (tableAt + static_cast<size_t>(tableBytes) > entry.size()) return CursorAddressing::Unknown;
  if (strings <= kCursorAddress) return CursorAddressing::No;
  int offset = *littleEndian16(entry, at + size_t{2} * kCursorAddress);
  // -1 is absent, -2 cancelled; an offset outside the table is a broken entry.
  if (offset < 0) return CursorAddressing::No;
  return offset < tableBytes ? CursorAddressing::Yes : CursorAddressing::Unknown;
}

std::vector<std::string> terminfoFolders() {
  std::vector<std::string> folders;
  if (const char* own = std::getenv("TERMINFO"); own != nullptr && *own != '\0') {
    folders.emplace_back(own);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    folders.push_back(std::string(home) + "/.terminfo");
  }
  bool systemListed = false;
  if (const char* dirs = std::getenv("TERMINFO_DIRS"); dirs != nullptr && *dirs != '\0') {
    std::string_view rest = dirs;
    for (;;) {
      // "/a::/b" gives /a, the system's folders, then /b. A colon at the end leaves an empty last
      // element, which counts as well.
      size_t colon = rest.find(':');
      std::string_view folder = rest.substr(0, colon);
      if (folder.empty()) {
        appendSystemFolders(folders);
        systemListed = true;
      } else {
        folders.emplace_back(folder);
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (!systemListed) appendSystemFolders(folders);
  return folders;
}

std::optional<std::string> readTerminfoEntry(std::string_view term,
                                             const std::vector<std::string>& folders) {
  // The name becomes part of a path, so one that could lead out of the folder is turned down.
  if (term.empty() || term.find('/') != std::string_view::npos || term == "." || term == "..") {
    return std::nullopt;
  }
  // For "xterm" the two places are x/xterm and 78/xterm. The cast keeps a negative char from
  // printing as more than two digits.
  char hex[3];
  (void)std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));  // always 2
  for (const std::string& folder : folders) {
    // Entries sit under their first letter, or under its code in hexadecimal.
    for (const std::string& sub : {std::string(1, term[0]), std::string(hex)}) {
      // Read with the system's calls: a stream would set up the C++ locales at every start.
      std::string path = folder;
      path.append("/").append(sub).append("/").append(term);
      UniqueFd fd(retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
      if (!fd.valid()) continue;
      std::string bytes;
      char buffer[4096];
      // The limit is tested before each read, so the result can exceed it by less than one buffer.
      // A read error ends the loop like the end of the file; if nothing was read, the search goes
      // on.
      while (bytes.size() < kLongestEntry) {
        ssize_t n = retryOnInterrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
      }
      if (!bytes.empty()) return bytes;
    }
  }
  return std::nullopt;
}

bool canShowFullScreens(const char* term) {
  if (term == nullptr || *term == '\0') return false;
  std::optional<std::string> entry = readTerminfoEntry(term, terminfoFolders());
  if (!entry) return term != kDumb;
  return cursorAddressingOf(*entry) != CursorAddressing::No;
}

}  // namespace kartomix
