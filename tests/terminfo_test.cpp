/*
 * Checks how a terminal's compiled terminfo entry is found and what it tells about placing the
 * cursor. One test feeds cursorAddressingOf with entries built in memory, so that malformed shapes
 * can be made at will; another reads the system's own entries. The fixture's tests write entries
 * under a temporary folder and pass that folder on directly or through the environment. Those
 * variables belong to the whole process, so the fixture must put them back after each test.
 */
#include "host/terminal/terminfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/file_fixtures.h"

namespace kartomix {
namespace {

// Octal 0432 is 0x011A, which put16 writes as the bytes 1A 01, the same two that open the
// hand-written negative count case.
constexpr int kLegacy = 0432;
// 01036 is 0x021E, bytes 1E 02. It makes compiledEntry write each number in four bytes instead of
// two.
constexpr int kWide = 01036;

// Low byte first. Negative offsets come out in two's complement: -1 as FF FF and -2 as FE FF.
void put16(std::string& bytes, int value) {
  bytes += static_cast<char>(value & 0xFF);
  bytes += static_cast<char>((value >> 8) & 0xFF);
}

// A compiled entry as tic writes one: header, names, booleans, numbers, string offsets and
// the string table.
std::string compiledEntry(int magic, const std::string& names, int booleans, int numbers,
                          const std::vector<int>& stringOffsets, const std::string& table) {
  std::string bytes;
  for (int value : {magic, static_cast<int>(names.size() + 1), booleans, numbers,
                    static_cast<int>(stringOffsets.size()), static_cast<int>(table.size())}) {
    put16(bytes, value);
  }
  bytes += names;
  bytes += '\0';
  bytes.append(static_cast<size_t>(booleans), '\1');
  // The numbers start at an even offset. With names "ab" and no booleans, 12 header bytes and 3
  // name bytes make 15, so one byte of padding follows.
  if (bytes.size() % 2 != 0) bytes += '\0';
  for (int i = 0; i < numbers; ++i) {
    put16(bytes, 80);
    if (magic == kWide) put16(bytes, 0);
  }
  for (int offset : stringOffsets) put16(bytes, offset);
  return bytes + table;
}

// String offsets with "cup" (the eleventh) at `cup` and a few others around it.
std::vector<int> offsetsWithCup(int cup, int count = 30) {
  std::vector<int> offsets(static_cast<size_t>(count), -1);
  offsets[1] = 0;  // "clear", say
  // With a count of 10 the indexes end at 9, so cup has no slot at all, unlike a slot that holds
  // -1.
  if (count > 10) offsets[10] = cup;
  return offsets;
}

// The length is given because the text holds NULs, and without it the string would end after 7
// bytes. The first string and its NUL take bytes 0 to 7, so cup starts at 8, the offset that the
// cases pass.
const std::string kTable = std::string("\x1b[H\x1b[2J\0\x1b[%i%p1%d;%p2%dH\0", 25);

TEST(Terminfo, CursorAddressingFromTheCompiledEntry) {
  struct Case {
    const char* name;
    std::string entry;
    CursorAddressing expected;
  };
  // A readable entry without cup gives No; bytes that do not hold together give Unknown. Offset
  // 400 lies past the 25-byte table. The entry cut to 60 bytes has 18 bytes of header and names
  // and then 60 of offsets, so it ends among the offsets, after cup's own at 38. In the last case
  // the boolean count is FF FF, or -1.
  const std::vector<Case> cases = {
      {"legacy numbers, with cup",
       compiledEntry(kLegacy, "vt|a terminal", 3, 5, offsetsWithCup(8), kTable),
       CursorAddressing::Yes},
      {"wide numbers, with cup",
       compiledEntry(kWide, "wide|a terminal", 2, 7, offsetsWithCup(8), kTable),
       CursorAddressing::Yes},
      {"odd names and booleans: padded",
       compiledEntry(kLegacy, "ab", 0, 1, offsetsWithCup(8), kTable), CursorAddressing::Yes},
      {"cup absent", compiledEntry(kLegacy, "glass|no cursor", 1, 1, offsetsWithCup(-1), kTable),
       CursorAddressing::No},
      {"cup cancelled", compiledEntry(kLegacy, "cancel", 1, 1, offsetsWithCup(-2), kTable),
       CursorAddressing::No},
      {"too few strings to hold cup",
       compiledEntry(kLegacy, "few", 1, 1, offsetsWithCup(0, 10), kTable), CursorAddressing::No},
      {"cup outside the table", compiledEntry(kLegacy, "broken", 1, 1, offsetsWithCup(400), kTable),
       CursorAddressing::Unknown},
      {"not an entry", "#!/bin/sh\necho hello\n", CursorAddressing::Unknown},
      {"empty", "", CursorAddressing::Unknown},
      {"header only", compiledEntry(kLegacy, "x", 0, 0, offsetsWithCup(8), kTable).substr(0, 12),
       CursorAddressing::Unknown},
      {"table cut short",
       compiledEntry(kLegacy, "short", 0, 0, offsetsWithCup(8), kTable).substr(0, 60),
       CursorAddressing::Unknown},
      {"negative count", std::string("\x1a\x01\x02\x00\xff\xff\x00\x00\x00\x00\x00\x00", 12),
       CursorAddressing::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cursorAddressingOf(c.entry), c.expected) << c.name;
  }
}

// The entries the system has installed, where it has them.
TEST(Terminfo, SystemEntriesOfADumbTerminalAndOfXterm) {
  std::optional<std::string> dumb = readTerminfoEntry("dumb", terminfoFolders());
  std::optional<std::string> xterm = readTerminfoEntry("xterm", terminfoFolders());
  // Both are needed before the dereferences below; a machine without them skips the test instead
  // of failing it.
  if (!dumb || !xterm) GTEST_SKIP() << "no terminfo entries for dumb and xterm here";
  EXPECT_EQ(cursorAddressingOf(*dumb), CursorAddressing::No);
  EXPECT_EQ(cursorAddressingOf(*xterm), CursorAddressing::Yes);
}

class TerminfoFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TERMINFO", "TERMINFO_DIRS", "HOME"}) {
      const char* value = std::getenv(name);
      // The text is copied, since a later setenv may invalidate what getenv returned, and nullopt
      // keeps an unset variable apart from an empty one.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void install(const std::string& folder, const std::string& sub, const std::string& name,
               const std::string& entry) {
    std::filesystem::create_directories(at(folder + "/" + sub));
    testing::writeBytes(at(folder + "/" + sub + "/" + name), entry);
  }
  std::string at(const std::string& name) const { return dir_ / name; }

  testing::TempDirectory dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TerminfoFolders, SearchedInTheOrderTerminfoReadersUse) {
  setenv("TERMINFO", at("own").c_str(), 1);
  setenv("HOME", at("home").c_str(), 1);
  // The empty element between the colons stands for the system's folders, so those four are
  // expected between first and second. No folder under the temporary directory is created here:
  // the list names them whether or not they exist.
  setenv("TERMINFO_DIRS", (at("first") + "::" + at("second")).c_str(), 1);
  std::vector<std::string> folders = terminfoFolders();
  std::vector<std::string> expected = {
      at("own"),       at("home/.terminfo"),  at("first"),         "/etc/terminfo",
      "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo", at("second")};
  EXPECT_EQ(folders, expected);

  unsetenv("TERMINFO");
  unsetenv("TERMINFO_DIRS");
  unsetenv("HOME");
  EXPECT_EQ(terminfoFolders(),
            (std::vector<std::string>{"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                      "/usr/lib/terminfo"}));
}

TEST_F(TerminfoFolders, EntryUnderItsLetterOrItsCodeAndTheFirstFolderWins) {
  std::string glass = compiledEntry(kLegacy, "kx-glass", 1, 1, offsetsWithCup(-1), kTable);
  std::string screen = compiledEntry(kLegacy, "kx-screen", 1, 1, offsetsWithCup(8), kTable);
  install("a", "k", "kx-glass", glass);
  // 6b is the code of 'k' in hexadecimal, the other name that the subfolder of a first letter may
  // have.
  install("b", "6b", "kx-screen", screen);
  install("b", "k", "kx-glass", screen);  // shadowed by the one in the first folder
  std::vector<std::string> folders = {at("a"), at("b")};
  EXPECT_EQ(readTerminfoEntry("kx-glass", folders), glass);
  EXPECT_EQ(readTerminfoEntry("kx-screen", folders), screen);
  EXPECT_EQ(readTerminfoEntry("kx-none", folders), std::nullopt);
  // A name is never a path.
  install("a", "k", "inner", screen);
  EXPECT_EQ(readTerminfoEntry("k/inner", {at("a")}), std::nullopt);
  EXPECT_EQ(readTerminfoEntry("", folders), std::nullopt);
}

TEST_F(TerminfoFolders, FullScreensRefusedOnlyWhereTheCursorCannotBeAddressed) {
  install("own", "k", "kx-glass",
          compiledEntry(kLegacy, "kx-glass", 1, 1, offsetsWithCup(-1), kTable));
  install("own", "k", "kx-screen",
          compiledEntry(kWide, "kx-screen", 1, 1, offsetsWithCup(8), kTable));
  install("own", "k", "kx-junk", "not an entry at all");
  setenv("TERMINFO", at("own").c_str(), 1);
  struct Case {
    const char* term;
    bool shows;
  };
  // An unset or empty name, dumb, and an entry known to lack cup are refused. Doubt lets the
  // screens through: the entry of kx-junk cannot be read and kx-unknown has none.
  for (Case c :
       {Case{nullptr, false}, Case{"", false}, Case{"dumb", false}, Case{"kx-glass", false},
        Case{"kx-screen", true}, Case{"kx-junk", true}, Case{"kx-unknown", true}}) {
    EXPECT_EQ(canShowFullScreens(c.term), c.shows) << (c.term ? c.term : "(unset)");
  }
}

}  // namespace
}  // namespace kartomix
