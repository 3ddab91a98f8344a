/*
 * Builds small directories of real files, has the built-in shell list them, and compares the
 * returned text with DOS-style output down to column positions and line ends. Each test fills a
 * temporary directory of its own, opens it as drive C: through a PosixFileSystem, and calls
 * directoryListing for a pattern or builtInCommandOutput for a whole command line. File times are
 * stamped by hand and the time zone is fixed, so dates and times in the expected rows are
 * constants. The free space comes from the real disk, so it is checked for form, replaced by a
 * wrapper file system, or masked before comparing.
 */
#include "dos/builtin_shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/file_system.h"
#include "host/posix/posix_file_system.h"
#include "support/failing_close.h"

namespace kartomix {
namespace {

// Local time 1998-03-07 14:05:00 in the zone the tests set.
constexpr time_t kAfternoon = 889279500;
// Local time 2003-11-30 00:09:00.
constexpr time_t kJustAfterMidnight = 1070150940;

// The directory name joins the process id and the test name, so tests running at the same time in
// separate processes do not share files.
class BuiltInShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rows show local time, so the zone has to be pinned before anything is listed; tzset makes
    // the C library take up the changed variable.
    setenv("TZ", "UTC0", 1);
    tzset();
    root_ = std::filesystem::temp_directory_path() /
            ("kartomix-dir-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void file(const std::string& name, size_t size, time_t modified = kAfternoon) {
    std::filesystem::path path = root_ / name;
    // The stream is a temporary that closes at the end of this statement. The stamp must come
    // after it, since writing would set the modification time anew.
    std::ofstream(path, std::ios::binary) << std::string(size, 'g');
    stamp(path, modified);
  }
  void folder(const std::string& name, time_t modified = kAfternoon) {
    std::filesystem::create_directories(root_ / name);
    // Creating a file inside the folder later moves the folder's time on again, so a test that
    // checks the date of a folder must not add to it after this call.
    stamp(root_ / name, modified);
  }
  static void stamp(const std::filesystem::path& path, time_t modified) {
    // The first element is the access time and the second the modification time; both get the same
    // whole second.
    timespec times[2] = {{modified, 0}, {modified, 0}};
    // A failed assertion leaves only this helper: the test is marked as failed, but its body goes
    // on.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // The fixture that most tests list: ROM files of several kinds and names.
  void romFolder() {
    file("puzzle.gb", 32768);
    file("Tetris.GBC", 65536, kJustAfterMidnight);
    file("notes.txt", 12);
    file("Monster Hunter.gb", 1048576);
    file("noext", 5);
    file("save.gbs", 1);
    folder("CARTS.GBX");
  }

  // The names in the entry lines of a listing, in order. An entry line has the name in
  // columns 1 to 8, the extension in 10 to 12, the size or <DIR> up to 22, then the date.
  static std::vector<std::string> listedNames(const std::string& listing) {
    std::vector<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
      // getline removes the line feed and leaves the carriage return, which is why the last
      // character must be '\r'. The length test comes first so that the fixed positions up to 28
      // can be read. Index 22 is the blank after the size, and 25 and 28 are the dashes of a date
      // that starts at 23. A size of more than nine digits pushes the date to the right, so such a
      // row is not recognised here.
      bool entry = line.size() > 32 && line[8] == ' ' && line[12] == ' ' && line[22] == ' ' &&
                   line[25] == '-' && line[28] == '-' && line.back() == '\r';
      if (!entry) continue;
      std::string name = trimmed(line.substr(0, 8));
      std::string extension = trimmed(line.substr(9, 3));
      // The name is put together again from its two padded columns: "PUZZLE  " and "GB " give
      // PUZZLE.GB, while a blank extension gives the bare name, as for NOEXT.
      names.push_back(extension.empty() ? name : name + "." + extension);
    }
    return names;
  }
  static std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  // The count and the bytes free of a closing line, which must have the form
  // "%9d File(s) %10d bytes free".
  static bool closingLineOf(const std::string& line, int count) {
    std::string lead(9, ' ');
    std::string number = std::to_string(count);
    // Right-aligns the count by overwriting the end of nine blanks: 5 becomes eight blanks and a
    // 5. The count must therefore have at most nine digits.
    lead.replace(lead.size() - number.size(), number.size(), number);
    lead += " File(s) ";
    const std::string tail = " bytes free\r\n";
    if (!line.starts_with(lead) || !line.ends_with(tail)) return false;
    // Only blanks at the end are trimmed, so the padding in front still counts towards the minimum
    // width of ten. For 4096 bytes the field is six blanks and four digits, which passes; after
    // the first digit nothing but digits may follow.
    std::string bytes = trimmed(line.substr(lead.size(), line.size() - lead.size() - tail.size()));
    size_t first = bytes.find_first_not_of(' ');
    return first != std::string::npos && bytes.size() >= 10 &&
           bytes.find_first_not_of("0123456789", first) == std::string::npos;
  }

  std::filesystem::path root_;
};

TEST_F(BuiltInShell, ListingHasTheDosForm) {
  romFolder();
  PosixFileSystem files(root_.string());
  std::string listing = directoryListing(files, ".gb*");
  // The listing itself ends with "\r\n" at size - 2. Searching backwards from size - 3 finds the
  // line end before that one, and two characters further on the closing line starts.
  size_t closing = listing.rfind("\r\n", listing.size() - 3) + 2;
  std::string body = listing.substr(0, closing);

  // Covers both halves of the day, 14:05 as 2:05p and 00:09 as 12:09a, and a folder that shows
  // <DIR> in place of a size. The files notes.txt and noext are absent because their extensions do
  // not fit the pattern.
  std::vector<std::string> expectedEntries = {
      "CARTS    GBX <DIR>     03-07-98   2:05p CARTS.GBX\r\n",
      "MON~9W61 GB    1048576 03-07-98   2:05p Monster Hunter.gb\r\n",
      "PUZZLE   GB      32768 03-07-98   2:05p puzzle.gb\r\n",
      "SAVE     GBS         1 03-07-98   2:05p save.gbs\r\n",
      "TETRIS   GBC     65536 11-30-03  12:09a Tetris.GBC\r\n",
  };
  std::string head =
      " Volume in drive C has no label\r\n"
      " Directory of C:\\\r\n"
      "\r\n";
  ASSERT_TRUE(body.starts_with(head)) << body;
  // Rows are compared as a multiset, so this test accepts them in whatever order but still notices
  // a missing, extra or repeated row.
  std::multiset<std::string> entries;
  for (size_t at = head.size(); at < body.size();) {
    size_t end = body.find("\r\n", at) + 2;
    entries.insert(body.substr(at, end - at));
    at = end;
  }
  EXPECT_EQ(entries, std::multiset<std::string>(expectedEntries.begin(), expectedEntries.end()));

  std::string closingLine = listing.substr(closing);
  EXPECT_TRUE(closingLineOf(closingLine, 5)) << closingLine;
  // Nine columns of count and the nine characters of " File(s) " make 18; stoull skips the padding
  // blanks before the number.
  uint64_t free = std::stoull(closingLine.substr(18));
  EXPECT_GT(free, 0u);
}

// The real drive, with the free space a test chooses: the real disk's own hides the width of
// its column whenever it has a gigabyte or more free.
class FreeSpaceFileSystem final : public testing::ForwardingFileSystem {
 public:
  // The real file system is passed by reference and has to outlive this wrapper.
  FreeSpaceFileSystem(FileSystem& real, uint64_t bytesFree)
      : ForwardingFileSystem(real), free_(bytesFree) {}

  // Gives the chosen number for whatever drive is asked about; the argument is ignored.
  uint64_t bytesFree(std::string_view) const override { return free_; }

 private:
  uint64_t free_;
};

// The listing's last line: the count in 9 columns, the free bytes in 10, a number too long
// for them in full.
TEST_F(BuiltInShell, TheLastLineGivesTheCountAndTheBytesFreeInTheirColumns) {
  romFolder();
  PosixFileSystem real(root_.string());
  struct Case {
    uint64_t bytesFree;
    std::string line;
  };
  // The values step across the width of the column: one digit, four, nine (one blank of padding
  // left), ten (exactly full) and twelve, where the number runs past the column and no digit is
  // dropped.
  for (const Case& c : {
           Case{0, "        5 File(s)          0 bytes free\r\n"},
           Case{4096, "        5 File(s)       4096 bytes free\r\n"},
           Case{999999999, "        5 File(s)  999999999 bytes free\r\n"},
           Case{4294967295, "        5 File(s) 4294967295 bytes free\r\n"},
           Case{123456789012, "        5 File(s) 123456789012 bytes free\r\n"},
       }) {
    FreeSpaceFileSystem files(real, c.bytesFree);
    std::string listing = directoryListing(files, ".gb*");
    // The line end in front of the expected text proves that the count's padding starts at the
    // beginning of the row.
    EXPECT_TRUE(listing.ends_with("\r\n" + c.line)) << listing;
  }
}

// The columns hold for sizes wider than their room and for the hours around noon and
// midnight, rows in the order of the Linux names' bytes.
TEST_F(BuiltInShell, RowsKeepTheirColumnsForEveryTimeAndSize) {
  constexpr time_t kNewYearNoon = 946728000;       // 2000-01-01 12:00
  constexpr time_t kLastMinuteOf1999 = 946684740;  // 1999-12-31 23:59
  constexpr time_t kOneAm = 946688460;             // 2000-01-01 01:01
  file("late.gb", 7, kLastMinuteOf1999);
  file("noon.gb", 0, kNewYearNoon);
  file("early.gb", 123456789, kOneAm);
  file("big.gb", 0, kNewYearNoon);
  // Growing the file by resizing avoids writing about 12 GB of data. It also changes the
  // modification time, so the file is stamped again afterwards.
  std::filesystem::resize_file(root_ / "big.gb", 12345678901ULL);
  stamp(root_ / "big.gb", kNewYearNoon);
  PosixFileSystem files(root_.string());
  std::string listing = directoryListing(files, "*.gb");
  // One search for the whole block checks the columns, the order and that no other row stands in
  // between. Nine digits fill the size column exactly; the eleven of big.gb move its date two
  // places to the right.
  EXPECT_NE(listing.find("\r\n"
                         "BIG      GB  12345678901 01-01-00  12:00p big.gb\r\n"
                         "EARLY    GB  123456789 01-01-00   1:01a early.gb\r\n"
                         "LATE     GB          7 12-31-99  11:59p late.gb\r\n"
                         "NOON     GB          0 01-01-00  12:00p noon.gb\r\n"
                         "        4 File(s) "),
            std::string::npos)
      << listing;
}

// Names that share a long start, differ in length and in bytes past ASCII are listed in the
// order of their bytes.
TEST_F(BuiltInShell, NamesSharingALongStartAreListedInTheOrderOfTheirBytes) {
  const std::string start = "super game number ";
  // Chosen so that neighbours differ in telling ways: a blank sorts before '.', and '.' before
  // '0', so "1 (europe).gb" precedes "1.gb", and "10.gb" precedes "10000 (e).gb". The last name is
  // the shared start without its final blank, a prefix of the longer ones.
  const std::vector<std::string> names = {
      start + "1 (europe).gb", start + "10.gb", start + "100000 (e).gb",
      start + "10000 (e).gb",  start + "2.gb",  start + "\xc3\xa9.gb",
      start + "Z.gb",          start + "z.gb",  start + "10.gbc",
      start + "1.gb",          "super.gb",      start.substr(0, 17)};
  for (const std::string& name : names) file(name, 1);
  PosixFileSystem files(root_.string());
  std::vector<std::string> listed;
  // Asks the file system directly, so it is the order of listDirectory that is tested here, before
  // any formatting.
  for (const DirectoryEntry& entry : files.listDirectory("C:\\")) listed.push_back(entry.longName);
  std::vector<std::string> sorted = names;
  // std::string compares characters as unsigned bytes, so the name with 0xC3 belongs after the one
  // with 'z', even where char is signed.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listed, sorted);
}

TEST_F(BuiltInShell, PatternsMatchShortNamesAndAliasesWithoutRegardToCase) {
  romFolder();
  PosixFileSystem files(root_.string());
  struct Case {
    std::string pattern;
    std::set<std::string> names;
  };
  const std::vector<Case> cases = {
      {".gb*", {"CARTS.GBX", "MON~9W61.GB", "PUZZLE.GB", "SAVE.GBS", "TETRIS.GBC"}},
      {".GB", {"MON~9W61.GB", "PUZZLE.GB"}},
      {"*.gb", {"MON~9W61.GB", "PUZZLE.GB"}},
      {"*.g?", {"MON~9W61.GB", "PUZZLE.GB"}},
      {"*.gb?", {"CARTS.GBX", "MON~9W61.GB", "PUZZLE.GB", "SAVE.GBS", "TETRIS.GBC"}},
      {"p*.*", {"PUZZLE.GB"}},
      {"puzzle", {"PUZZLE.GB"}},
      {"mon~9w61.gb", {"MON~9W61.GB"}},
      {"?????.*", {"CARTS.GBX", "NOEXT", "NOTES.TXT", "SAVE.GBS"}},
      {"noext.", {"NOEXT"}},
      {"",
       {"CARTS.GBX", "MON~9W61.GB", "NOEXT", "NOTES.TXT", "PUZZLE.GB", "SAVE.GBS", "TETRIS.GBC"}},
      {"*.*",
       {"CARTS.GBX", "MON~9W61.GB", "NOEXT", "NOTES.TXT", "PUZZLE.GB", "SAVE.GBS", "TETRIS.GBC"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> listed = listedNames(directoryListing(files, c.pattern));
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), c.names) << c.pattern;
    // The set hides repeats, so the sizes are compared too; a file listed twice would fail here.
    EXPECT_EQ(listed.size(), c.names.size()) << c.pattern;
  }
}

TEST_F(BuiltInShell, NothingMatchingSaysFileNotFound) {
  file("readme.txt", 3);
  PosixFileSystem files(root_.string());
  EXPECT_EQ(directoryListing(files, ".gb*"),
            " Volume in drive C has no label\r\n"
            " Directory of C:\\\r\n"
            "\r\n"
            "File not found\r\n");
}

TEST_F(BuiltInShell, SubdirectoriesAndDrives) {
  folder("roms");
  file("roms/kirby.gb", 524288);
  file("top.gb", 32768);
  PosixFileSystem files(root_.string());
  // Five ways to name the same folder: bare, with a closing backslash, from the root with a
  // pattern, with a drive letter, and relative to the drive. A folder named without a pattern
  // lists its contents, not its own row.
  for (std::string argument : {"roms", "ROMS\\", "\\roms\\*.gb", "c:\\roms\\.gb*", "C:roms"}) {
    std::string listing = directoryListing(files, argument);
    EXPECT_NE(listing.find(" Directory of C:\\ROMS\r\n"), std::string::npos) << argument;
    EXPECT_EQ(listedNames(listing), std::vector<std::string>{"KIRBY.GB"}) << argument;
  }
  EXPECT_EQ(listedNames(directoryListing(files, "C:.gb*")), (std::vector<std::string>{"TOP.GB"}));
  // The two failures stop at different points: an unknown drive gives its message alone, while an
  // unknown path is reported after the volume line and without a directory line.
  EXPECT_EQ(directoryListing(files, "D:*.*"), "Invalid drive\r\n");
  EXPECT_EQ(directoryListing(files, "\\nowhere\\*.gb"),
            " Volume in drive C has no label\r\nPath not found\r\n");
}

// The free space changes while other programs write, so two listings are compared without it.
std::string withoutBytesFree(std::string text) {
  size_t tail = text.rfind(" bytes free");
  if (tail == std::string::npos) return text;
  // Walks back from the text over the digits to the character before them, so just the number
  // becomes '#'. Text without a closing line, such as an error message, comes back unchanged.
  size_t digits = text.find_last_not_of("0123456789", tail - 1) + 1;
  return text.replace(digits, tail - digits, "#");
}

TEST_F(BuiltInShell, CommandsOtherThanDirAreBadCommands) {
  file("game.gb", 32768);
  PosixFileSystem files(root_.string());
  std::string listing = directoryListing(files, ".gb*");
  struct Case {
    std::string line;
    std::string output;
  };
  // Makes sure the masking really found a number; without this, a changed closing line would leave
  // the comparisons below exposed to the moving free space.
  ASSERT_NE(withoutBytesFree(listing), listing);
  // Command and pattern are read without regard to case, and blanks or tabs around them are
  // skipped. A blank line prints nothing at all. A switch is recognised even when it touches the
  // command, as in "dir/p", whereas "dirx" is another word and so a bad command.
  const std::vector<Case> cases = {
      {"dir .gb*", listing},
      {"DIR .GB*", listing},
      {"  Dir\t.gb*  ", listing},
      {"dir", directoryListing(files, "")},
      {"copy a b", "Bad command or file name\r\n"},
      {"dirx .gb*", "Bad command or file name\r\n"},
      {"ls", "Bad command or file name\r\n"},
      {"", ""},
      {"   ", ""},
      {"dir /w", "Invalid switch - /w\r\n"},
      {"dir/p", "Invalid switch - /p\r\n"},
      {"dir a b", "Too many parameters - b\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withoutBytesFree(builtInCommandOutput(files, c.line)), withoutBytesFree(c.output))
        << "'" << c.line << "'";
  }
}

TEST_F(BuiltInShell, EveryLineEndsWithCarriageReturnAndLineFeed) {
  romFolder();
  PosixFileSystem files(root_.string());
  std::string listing = builtInCommandOutput(files, "dir");
  ASSERT_FALSE(listing.empty());
  EXPECT_TRUE(listing.ends_with("\r\n"));
  for (size_t at = listing.find('\n'); at != std::string::npos; at = listing.find('\n', at + 1)) {
    // A line feed at position 0 would have nothing before it, and the next line would read outside
    // the string.
    ASSERT_GT(at, 0u);
    EXPECT_EQ(listing[at - 1], '\r') << at;
  }
}

TEST_F(BuiltInShell, EachEntryEndsWithItsLinuxNameAsTheConsoleShowsIt) {
  const std::string longName = std::string(90, 'x') + " the rest.gb";
  struct Case {
    std::string linuxName;
    std::string shown;  // in code page 437
  };
  const std::vector<Case> cases = {
      {"Pok\xc3\xa9mon Blue.gb", "Pok\x82mon Blue.gb"},
      // Control characters would move the console's cursor; they are shown as '?'.
      {"tab\there.gb", "tab?here.gb"},
      {"line\nbreak.gb", "line?break.gb"},
      {"\xe6\x97\xa5\xe6\x9c\xac.gb", "??.gb"},
      {"bad \xff byte.gb", "bad ? byte.gb"},
      // However long, the name is whole: the console wraps the row.
      {longName, longName},
      {"PLAIN.GB", "PLAIN.GB"},
  };
  for (const Case& c : cases) file(c.linuxName, 10);
  PosixFileSystem files(root_.string());
  std::string listing = directoryListing(files, ".gb*");
  for (const Case& c : cases) {
    std::string ending = " " + c.shown + "\r\n";
    size_t at = listing.find(ending);
    // Must stop the test here when the row is missing, because the position is used in the
    // arithmetic below.
    ASSERT_NE(at, std::string::npos) << c.shown << "\n" << listing;
    // The DOS columns before it: 39 characters from the start of the row.
    size_t rowStart = listing.rfind("\r\n", at) + 2;
    EXPECT_EQ(at - rowStart, 39u) << c.shown;
  }
}

}  // namespace
}  // namespace kartomix
