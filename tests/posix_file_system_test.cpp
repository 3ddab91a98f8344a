// Drive C: over a Linux folder: short names and aliases, `dir` patterns, the listing, and
// what the host reports for each real refusal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dos/builtin_shell.h"
#include "dos/name_letters.h"
#include "host/posix/confined_open.h"
#include "host/posix/posix_file_system.h"
#include "runtime/binary_file.h"
#include "support/file_fixtures.h"

namespace kartomix {
namespace {

using testing::inChild;
using testing::readBytes;
using testing::TempDirectory;
using testing::writeBytes;

TEST(ShortNames, TellValidShortNames) {
  for (std::string name : {"PUZZLE.GB", "puzzle.gb", "A", "ABCDEFGH.IJK", "X~1", "1-2_3.$$$",
                           "{A}.(B)", "'!#%&@^.`"}) {
    EXPECT_TRUE(isValidShortName(name)) << name;
  }
  for (std::string name :
       {"",     ".",   "..",   ".GB",   "ABCDEFGHI", "A.BCDE", "A.B.C", "A.",          "A B",
        "A+B",  "A,B", "A;B",  "A=B",   "A[B]",      "A*",     "A?",    "caf\xc3\xa9", "A\tB",
        "A\"B", "A|B", "A<B>", "A\x7f", "\x7f.GB"}) {
    EXPECT_FALSE(isValidShortName(name)) << name;
  }
}

TEST(ShortNames, AnAliasIsMadeFromItsOwnLongNameAlone) {
  struct Case {
    std::string longName;
    std::string alias;
  };
  for (const Case& c : {
           Case{"monster red.gb", "MON~1H6H.GB"},
           Case{"Monster Hunter.gb", "MON~9W61.GB"},
           Case{"Pokemon Blue.gb", "POK~EUKF.GB"},
           Case{"Pokemon Red.gb", "POK~M3C3.GB"},
           // Names that differ only in case have aliases of their own.
           Case{"tetris.gb", "TET~AYTA.GB"},
           Case{"Tetris.gb", "TET~BBM9.GB"},
           Case{"game.json", "GAM~UCF9.JSO"},
           Case{".hidden", "HID~MAFS"},
           Case{"a b", "AB~VVD2"},
           Case{"a+b=c.g b", "A_B~S2S0.GB"},
           Case{"caf\xc3\xa9 au lait.gb", "CAF~B0CT.GB"},
           // One '_' for each character outside ASCII, however many bytes it takes.
           Case{"\xc3\xa9t\xc3\xa9.gb", "_T_~THX9.GB"},
           Case{"\xe2\x82\xac.gb", "_~07JA.GB"},
           Case{"\xf0\x9f\x8e\xae game.gb", "_GA~4A83.GB"},
           Case{"gb.\xc3\xa9t\xc3\xa9", "GB~DCLH._T_"},
           // DEL is no character of a short name.
           Case{"a\x7f\x7f.gb", "A__~2H1Q.GB"},
           Case{"\x7f", "_~E609"},
           Case{"   .gb", "_~SKS9.GB"},
           Case{"x.y.z", "XY~CX76.Z"},
           Case{"name.", "NAM~DPPG"},
           Case{"My Roms", "MYR~X3AW"},
       }) {
    EXPECT_EQ(aliasOf(c.longName), c.alias) << c.longName;
    // Typed as it is shown, the alias reaches the file service unchanged.
    PreparedName prepared =
        prepareFileName(c.alias, 'C', [](char) { return std::optional<std::string>(""); });
    EXPECT_EQ(prepared.path, "C:\\" + c.alias) << c.longName;
    EXPECT_TRUE(isValidShortName(c.alias)) << c.alias;
  }
}

// The alias table: whatever else a folder holds, each name keeps the name it is shown by.
TEST(ShortNames, TheShownNameOfAnEntryDependsOnNoOtherEntry) {
  const std::vector<std::string> names = {"super game one.gb", "super game two.gb", "PUZZLE.GB",
                                          "tetris.gb", "zelda (europe).gb"};
  const std::vector<std::string> shown = {"SUP~JV2F.GB", "SUP~VLBH.GB", "PUZZLE.GB", "TETRIS.GB",
                                          aliasOf("zelda (europe).gb")};
  const std::vector<std::vector<std::string>> neighbours = {
      {},
      {"super game extra.gb", "super game a.gb", "aaa.gb"},
      {"super game one (v1.1).gb", "Super Game One.gb", "SUPERG~1.GB", "SUPERG~2.GB"},
      {"0.gb", "super.gb", "super game twenty.gb", "zzz.gb"},
  };
  for (const std::vector<std::string>& others : neighbours) {
    // Each of the names alone among the neighbours, and all of them together.
    for (size_t i = 0; i <= names.size(); ++i) {
      std::vector<std::string> folder = others;
      if (i < names.size()) {
        folder.push_back(names[i]);
      } else {
        folder.insert(folder.end(), names.begin(), names.end());
      }
      std::sort(folder.begin(), folder.end());
      std::vector<std::string> got = shownShortNames(folder);
      for (size_t n = 0; n < names.size(); ++n) {
        auto at = std::find(folder.begin(), folder.end(), names[n]);
        if (at == folder.end()) continue;
        EXPECT_EQ(got[static_cast<size_t>(at - folder.begin())], shown[n])
            << names[n] << " among " << folder.size() << " entries";
      }
    }
  }
}

TEST(ShortNames, ANameInCapitalsThatOtherEntriesShareNamesNeither) {
  struct Case {
    std::vector<std::string> names;  // in byte order
    std::vector<std::string> shown;
  };
  for (const Case& c : {
           // The entry of exactly that name keeps it; the other is shown by its alias.
           Case{{"TETRIS.GB", "tetris.gb"}, {"TETRIS.GB", "TET~AYTA.GB"}},
           // Neither is the name itself: both are shown by their aliases.
           Case{{"Tetris.gb", "tetris.gb"}, {"TET~BBM9.GB", "TET~AYTA.GB"}},
           Case{{"Ab", "ab"}, {"AB~3799", "AB~56BA"}},
           Case{{"AB", "Ab", "ab"}, {"AB", "AB~3799", "AB~56BA"}},
           // z is a small letter too.
           Case{{"Z", "z"}, {"Z", "Z~KT6C"}},
       }) {
    EXPECT_EQ(shownShortNames(c.names), c.shown) << c.names.front();
  }
}

// A small-letter short name in the capitals of another entry's alias is shown by its own alias;
// alone, or beside names of no alias's form, by its capitals.
TEST(ShortNames, ASmallLetterNameInTheFormOfAnotherEntrysAliasIsShownByItsOwn) {
  const std::string longName = "X" + std::string(254, ' ');  // its alias is X~81XN
  struct Case {
    std::vector<std::string> names;  // in byte order
    std::vector<std::string> shown;
  };
  for (const Case& c : {
           Case{{"x~81xn"}, {"X~81XN"}},
           Case{{"z"}, {"Z"}},
           Case{{longName, "x~81xn"}, {"X~81XN", aliasOf("x~81xn")}},
           Case{{"X~81XN", "x~81xn"}, {"X~81XN", aliasOf("x~81xn")}},
           Case{{"abc.gb", "zelda (europe).gb"}, {"ABC.GB", aliasOf("zelda (europe).gb")}},
       }) {
    EXPECT_EQ(shownShortNames(c.names), c.shown) << c.names.back();
  }
}

TEST(ShortNames, ANameStandsForTheOneEntryThatAnswersToIt) {
  using Result = PartMatcher::Result;
  struct Case {
    std::string wanted;
    std::vector<std::string> folder;
    Result result;
    std::string name;  // when found
  };
  for (const Case& c : {
           Case{"PUZZLE.GB", {"a.gb", "puzzle.gb", "z.gb"}, Result::Found, "puzzle.gb"},
           Case{"PUZZLE.GB", {"Puzzle.gb", "PUZZLE.GB", "puzzle.gb"}, Result::Found, "PUZZLE.GB"},
           Case{"PUZZLE.GB", {"Puzzle.gb", "puzzle.gb"}, Result::Ambiguous, ""},
           Case{"PUZZLE.GB", {"puzzle.gbc", "puzzle"}, Result::None, ""},
           Case{"MON~1H6H.GB",
                {"monster red.gb", "monster blue.gb"},
                Result::Found,
                "monster red.gb"},
           Case{"MON~1H6H.GB", {"monster blue.gb"}, Result::None, ""},
           // Any name answers in capitals, as a name typed in quotes arrives.
           Case{"A B", {"a b"}, Result::Found, "a b"},
           Case{"A B", {"a b", "A b"}, Result::Ambiguous, ""},
           Case{"AB~VVD2", {"a b", "AB"}, Result::Found, "a b"},
           // An alias is not taken by a file that is given its name later.
           Case{"AB~3799", {"AB~3799", "Ab"}, Result::Ambiguous, ""},
           Case{"AB~3799", {"AB~3799", "Ab.txt"}, Result::Found, "AB~3799"},
           Case{"AB~3799", {"ab~3799", "Ab"}, Result::Ambiguous, ""},
           // A valid short name in capitals has no alias.
           Case{aliasOf("PUZZLE.GB"), {"PUZZLE.GB"}, Result::None, ""},
       }) {
    PartMatcher matcher(c.wanted);
    for (const std::string& name : c.folder)
      if (matcher.offer(name)) break;
    EXPECT_EQ(matcher.result(), c.result) << c.wanted;
    if (c.result == Result::Found) {
      EXPECT_EQ(matcher.name(), c.name) << c.wanted;
    }
  }
}

// Sorted names that share long starts, are shorter or longer than the one before, or share
// nothing with it: each is shown by the alias its own long name gives.
TEST(ShortNames, NamesSharingALongStartKeepTheirOwnAliases) {
  const std::string start = "super game number ";
  std::vector<std::string> names = {start + "000000 (europe) [!].gb",
                                    start + "000001 (europe) [!].gb",
                                    start + "000001 (europe) [!].gbc",
                                    start + "000001 (europe).gb",
                                    start + "1.gb",
                                    start,
                                    "super game",
                                    "super game number 1.gb",
                                    "Super game number 1.gb",
                                    "zelda (europe).gb",
                                    "a b",
                                    "ab c"};
  std::sort(names.begin(), names.end());
  std::vector<std::string> shown = shownShortNames(names);
  ASSERT_EQ(shown.size(), names.size());
  // Listed alone, no name shares a start with the one before it.
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(shown[i], aliasOf(names[i])) << names[i];
    EXPECT_EQ(shownShortNames({names[i]}).front(), shown[i]) << names[i];
  }
}

// Whatever the letters of a name have in common with the alias asked for, it answers to that
// alias exactly when its own alias is that alias: so in a folder where names share aliases,
// the look-up finds what the whole aliases say.
TEST(ShortNames, TheAliasLookUpAgreesWithTheAliasesOfEveryEntry) {
  using Result = PartMatcher::Result;
  std::vector<std::string> folder = {"monster red.gb",  "monster red.gbc", "monster red",
                                     "Monster Red.gb",  "mon.gb",          "mo n ster.gb",
                                     ".monster red.gb", "monster.red.gb",  "MON~1H6H.GB"};
  // Two names of one alias, as a folder of many names has.
  std::map<std::string, std::string> seen;
  for (int i = 0;; ++i) {
    std::string name = "monster " + std::to_string(i) + ".gb";
    auto [at, added] = seen.emplace(aliasOf(name), name);
    if (!added) {
      folder.push_back(at->second);
      folder.push_back(name);
      break;
    }
  }
  for (const std::string& entry : std::vector<std::string>(folder)) {
    std::string wanted = aliasOf(entry);
    std::vector<std::string> answering;
    for (const std::string& name : folder) {
      // A short name in capitals has no alias of its own.
      bool ownShortName = isValidShortName(name) && capitals(name) == name;
      if ((!ownShortName && aliasOf(name) == wanted) || capitals(name) == wanted)
        answering.push_back(name);
    }
    Result expected = answering.empty()       ? Result::None
                      : answering.size() == 1 ? Result::Found
                                              : Result::Ambiguous;
    PartMatcher matcher(wanted);
    for (const std::string& name : folder)
      if (matcher.offer(name)) break;
    EXPECT_EQ(matcher.result(), expected) << wanted << " of " << entry;
    if (expected == Result::Found) {
      EXPECT_EQ(matcher.name(), answering.front()) << wanted;
    }
  }
}

// Only a name of an alias's form can be another entry's alias; every other name that exists
// as typed is that entry without a look at the rest of the folder.
TEST(ShortNames, OnlyANameOfTheFormOfAnAliasCanBeOne) {
  for (const std::string& name : std::vector<std::string>{
           "MON~1H6H.GB", "mon~1h6h.gb", "AB~3799", "_~0000.X", "A~B~ZZZZ.ABC",
           aliasOf("super game two.gb"), aliasOf(".profile"), aliasOf("a.b.c")}) {
    EXPECT_TRUE(hasAliasForm(name)) << name;
  }
  for (std::string name :
       {"BIG.GB", "X~1", "MON~1H6.GB", "MONS~1H6H.GB", "~1H6H.GB", "AB~37I9", "AB~3O99", "AB-3799",
        "AB~3799.GBCX", "AB~3799.", "AB~3799.G.B", "ABC~1H6H~.GB"}) {
    EXPECT_FALSE(hasAliasForm(name)) << name;
  }
}

struct PatternCase {
  std::string pattern;
  std::string shortName;
  bool matches;
};

void PrintTo(const PatternCase& testCase, std::ostream* os) {
  *os << '"' << testCase.pattern << (testCase.matches ? "\" matches \"" : "\" does not match \"")
      << testCase.shortName << '"';
}

class DosPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(DosPattern, MatchesAsDirDoes) {
  EXPECT_EQ(matchesDosPattern(GetParam().pattern, GetParam().shortName), GetParam().matches)
      << GetParam().pattern << " against " << GetParam().shortName;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, DosPattern,
    ::testing::Values(
        PatternCase{".gb*", "PUZZLE.GB", true}, PatternCase{".gb*", "X.GBC", true},
        PatternCase{".gb*", "MON~1H6H.GB", true}, PatternCase{".gb*", "X.G", false},
        PatternCase{".gb*", "GB", false}, PatternCase{".gb*", "GB.TXT", false},
        PatternCase{"*.gb", "puzzle.gb", true}, PatternCase{"*.gb", "X.GBC", false},
        PatternCase{"*.*", "README", true}, PatternCase{"*", "README.TXT", true},
        PatternCase{"", "ANY.THING", true}, PatternCase{"*.", "README", true},
        PatternCase{"*.", "README.TXT", false}, PatternCase{"read*", "README.TXT", true},
        // '*' ends its part: what follows it there is not looked at.
        PatternCase{"*me.txt", "README.TXT", true}, PatternCase{"*me.txt", "X.DOC", false},
        PatternCase{"puzzle", "PUZZLE.GB", true}, PatternCase{"puzzle", "PUZZLES.GB", false},
        PatternCase{"?.gb", "A.GB", true}, PatternCase{"?.gb", "AB.GB", false},
        PatternCase{"??.gb", "A.GB", true}, PatternCase{"a?c.*", "ABC.X", true},
        PatternCase{"a?c.*", "ABD.X", false}, PatternCase{"abcdefghij.gb", "ABCDEFGH.GB", true},
        PatternCase{"x.gbcd", "X.GBC", true}));

class PosixFileSystemTest : public ::testing::Test {
 protected:
  std::string path(std::string_view name) const { return folder / name; }

  TempDirectory folder;
  PosixFileSystem fileSystem{folder.path()};
};

TEST_F(PosixFileSystemTest, DriveCIsTheFolderAndItsOnlyDrive) {
  EXPECT_EQ(fileSystem.currentDrive(), 'C');
  EXPECT_EQ(fileSystem.currentDirectoryOf('C'), std::string());
  EXPECT_EQ(fileSystem.currentDirectoryOf('A'), std::nullopt);
  EXPECT_EQ(fileSystem.currentDirectoryOf('D'), std::nullopt);
  EXPECT_EQ(currentDirectoryPath(fileSystem), "C:\\");
  EXPECT_EQ(fileSystem.open("D:\\X.GB", FileAccess::ReadOnly).condition,
            FileCondition::NoSuchDirectory);
}

TEST_F(PosixFileSystemTest, PathsLeadToTheMatchingEntries) {
  testing::makeDirectory(path("My Roms"));
  testing::makeDirectory(path("My Roms/sub"));
  writeBytes(path("My Roms/sub/Tetris.gb"), "t");
  writeBytes(path("TETRIS.GB"), "T");
  writeBytes(path("tetris.gb"), "t2");
  struct Case {
    std::string dosPath;
    std::string hostPath;
  };
  for (const Case& c : {
           Case{"C:\\MYR~X3AW\\SUB\\TETRIS.GB", "My Roms/sub/Tetris.gb"},
           Case{"C:/MYR~X3AW/SUB/TETRIS.GB", "My Roms/sub/Tetris.gb"},
           // The same name first, then the same name in other case.
           Case{"C:\\TETRIS.GB", "TETRIS.GB"},
           Case{"C:\\TET~AYTA.GB", "tetris.gb"},
           // A new file goes where its directory was found, named as prepared.
           Case{"C:\\MYR~X3AW\\NEW.GB", "My Roms/NEW.GB"},
       }) {
    EXPECT_EQ(fileSystem.hostPath(c.dosPath), folder.path() + "/" + c.hostPath) << c.dosPath;
  }
  EXPECT_EQ(fileSystem.hostPath("C:\\NOSUCH\\X.GB"), std::nullopt);
  EXPECT_EQ(fileSystem.hostPath("C:\\TETRIS.GB\\X.GB"), std::nullopt);
}

TEST_F(PosixFileSystemTest, TheListingGivesShortNamesInTheirOrder) {
  testing::makeDirectory(path("sub"));
  writeBytes(path("sub/zelda.gb"), std::string(32768, 'z'));
  writeBytes(path("monster red.gb"), "12345");
  writeBytes(path("PUZZLE.GB"), "123");
  testing::makeDirectory(path("Long Directory"));
  std::vector<DirectoryEntry> entries = fileSystem.listDirectory("C:\\");
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const DirectoryEntry& entry : entries) names.push_back(entry.shortName);
  EXPECT_EQ(names, (std::vector<std::string>{"LON~26AX", "PUZZLE.GB", "MON~1H6H.GB", "SUB"}));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].longName, "Long Directory");
  EXPECT_EQ(entries[1].longName, "PUZZLE.GB");
  EXPECT_EQ(entries[2].longName, "monster red.gb");
  EXPECT_EQ(entries[3].longName, "sub");
  EXPECT_TRUE(entries[0].directory);
  EXPECT_FALSE(entries[1].directory);
  EXPECT_EQ(entries[1].size, 3u);
  EXPECT_EQ(entries[2].size, 5u);
  struct stat status {};
  ASSERT_EQ(stat(path("PUZZLE.GB").c_str(), &status), 0);
  std::tm local{};
  localtime_r(&status.st_mtime, &local);
  EXPECT_EQ(entries[1].modified, (LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                            local.tm_hour, local.tm_min}));

  std::vector<DirectoryEntry> sub = fileSystem.listDirectory("C:\\SUB\\");
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub[0].shortName, "ZELDA.GB");
  EXPECT_EQ(sub[0].size, 32768u);
  EXPECT_EQ(fileSystem.listDirectory("C:\\sub").size(), 1u);
  EXPECT_TRUE(fileSystem.listDirectory("C:\\NOSUCH\\").empty());
  EXPECT_TRUE(fileSystem.directoryExists("C:\\"));
  EXPECT_TRUE(fileSystem.directoryExists("C:\\LON~26AX"));
  EXPECT_FALSE(fileSystem.directoryExists("C:\\PUZZLE.GB"));
  EXPECT_FALSE(fileSystem.directoryExists("A:\\"));
  EXPECT_GT(fileSystem.bytesFree("C:\\"), 0u);
}

TEST_F(PosixFileSystemTest, TheSameFolderAlwaysGivesTheSameAliases) {
  std::vector<std::string> longNames = {"zz top.gb", "alpha beta.gb", "alpha gamma.gb",
                                        "Alpha Delta.gb"};
  for (const std::string& name : longNames) writeBytes(path(name), "x");
  auto shortNames = [&] {
    std::vector<std::string> names;
    for (const DirectoryEntry& entry : fileSystem.listDirectory("C:\\"))
      names.push_back(entry.shortName);
    return names;
  };
  std::vector<std::string> first = shortNames();
  EXPECT_EQ(first,
            (std::vector<std::string>{"ALP~MJ9Q.GB", "ALP~MCSY.GB", "ALP~KFTX.GB", "ZZT~DVMB.GB"}));
  // Made again in another order, the folder gives the same names.
  TempDirectory again;
  for (auto it = longNames.rbegin(); it != longNames.rend(); ++it) writeBytes(again / *it, "x");
  PosixFileSystem other(again.path());
  std::vector<std::string> second;
  for (const DirectoryEntry& entry : other.listDirectory("C:\\")) second.push_back(entry.shortName);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, shortNames());
}

TEST_F(PosixFileSystemTest, TransfersArePositionedAndUnbuffered) {
  writeBytes(path("A.GB"), "0123456789");
  OpenResult opened = fileSystem.open("C:\\a.gb", FileAccess::ReadWrite);
  ASSERT_EQ(opened.condition, FileCondition::None);
  EXPECT_FALSE(fileSystem.kind(opened.handle).characterDevice);
  TransferResult written = fileSystem.write(opened.handle, 3, "ab");
  EXPECT_EQ(written.condition, FileCondition::None);
  EXPECT_EQ(written.count, 2u);
  EXPECT_EQ(readBytes(path("A.GB")), "012ab56789");
  char bytes[4];
  TransferResult read = fileSystem.read(opened.handle, 8, bytes);
  EXPECT_EQ(read.count, 2u);
  EXPECT_EQ(std::string(bytes, 2), "89");
  EXPECT_EQ(fileSystem.length(opened.handle).length, 10u);
  EXPECT_EQ(fileSystem.close(opened.handle), FileCondition::None);
}

TEST_F(PosixFileSystemTest, NulIsTheNullDeviceInAnyDirectory) {
  testing::makeDirectory(path("sub"));
  for (std::string name : {"C:\\NUL", "C:\\SUB\\NUL.GB", "C:/nul.txt"}) {
    OpenResult opened = fileSystem.open(name, FileAccess::ReadWrite);
    ASSERT_EQ(opened.condition, FileCondition::None) << name;
    HandleKind kind = fileSystem.kind(opened.handle);
    EXPECT_TRUE(kind.characterDevice);
    EXPECT_FALSE(kind.consoleOutput);
    EXPECT_EQ(fileSystem.setRawMode(opened.handle), FileCondition::None);
    EXPECT_EQ(fileSystem.write(opened.handle, 0, "abc").count, 3u);
    fileSystem.close(opened.handle);
  }
  EXPECT_EQ(fileSystem.open("C:\\NOSUCH\\NUL", FileAccess::ReadWrite).condition,
            FileCondition::NoSuchDirectory);
  for (std::string name : {"C:\\CON", "C:\\PRN.TXT", "C:\\AUX", "C:\\COM4", "C:\\LPT3.X"})
    EXPECT_EQ(fileSystem.open(name, FileAccess::ReadOnly).condition, FileCondition::NoSuchUnit)
        << name;
}

// Drive C: inside a folder that also holds a file outside the drive, with links of every
// kind; each case is run with the kernel's confinement and with the walk that stands in
// for it on kernels without.
class ConfinedDrive : public ::testing::TestWithParam<Confinement> {
 protected:
  void SetUp() override {
    writeBytes(base / "outside.gb", "outside");
    testing::makeDirectory(drive());
    testing::makeDirectory(drive() + "/sub");
    writeBytes(drive() + "/top.gb", "top");
    writeBytes(drive() + "/sub/real.gb", "real");
    for (auto [target, name] : std::vector<std::pair<std::string, std::string>>{
             {"sub/real.gb", "inner.gb"},
             {"../top.gb", "sub/back.gb"},
             {"../sub/../top.gb", "sub/round.gb"},
             {"sub", "roms"},
             {"../outside.gb", "out.gb"},
             {base / "outside.gb", "abs.gb"},
             {drive() + "/top.gb", "absin.gb"},
             {"..", "up"},
             {"/", "root"},
             {"sub/hop.gb", "chain.gb"},
             {"../../outside.gb", "sub/hop.gb"},
             {"loop2.gb", "loop1.gb"},
             {"loop1.gb", "loop2.gb"},
             {"/dev/tty", "tty.gb"},
             {"missing.gb", "dangling.gb"},
         }) {
      ASSERT_EQ(symlink(target.c_str(), (drive() + "/" + name).c_str()), 0) << name;
    }
  }
  std::string drive() const { return base / "drive"; }

  TempDirectory base;
};

TEST_P(ConfinedDrive, ALinkIsFollowedOnlyWhileItStaysOnTheDrive) {
  PosixFileSystem fileSystem(drive(), GetParam());
  struct Case {
    std::string path;
    FileCondition condition;
    std::string bytes;  // read from the file opened
  };
  for (const Case& c : {
           Case{"C:\\INNER.GB", FileCondition::None, "real"},
           Case{"C:\\SUB\\BACK.GB", FileCondition::None, "top"},
           Case{"C:\\SUB\\ROUND.GB", FileCondition::None, "top"},
           Case{"C:\\ROMS\\REAL.GB", FileCondition::None, "real"},
           Case{"C:\\OUT.GB", FileCondition::NoSuchFile, ""},
           // Absolute links are refused even where they would stay on the drive.
           Case{"C:\\ABS.GB", FileCondition::NoSuchFile, ""},
           Case{"C:\\ABSIN.GB", FileCondition::NoSuchFile, ""},
           Case{"C:\\UP\\OUTSIDE.GB", FileCondition::NoSuchDirectory, ""},
           Case{"C:\\ROOT\\TMP", FileCondition::NoSuchDirectory, ""},
           Case{"C:\\CHAIN.GB", FileCondition::NoSuchFile, ""},
           Case{"C:\\LOOP1.GB", FileCondition::NoSuchFile, ""},
           Case{"C:\\TTY.GB", FileCondition::NoSuchFile, ""},
           Case{"C:\\DANGLING.GB", FileCondition::NoSuchFile, ""},
       }) {
    OpenResult opened = fileSystem.open(c.path, FileAccess::ReadWrite);
    EXPECT_EQ(static_cast<int>(opened.condition), static_cast<int>(c.condition)) << c.path;
    if (opened.condition != FileCondition::None) continue;
    char bytes[16] = {};
    TransferResult read = fileSystem.read(opened.handle, 0, bytes);
    EXPECT_EQ(std::string(bytes, read.count), c.bytes) << c.path;
    fileSystem.close(opened.handle);
  }
  // Creating through a link makes nothing, on the drive or beside it.
  for (std::string path : {"C:\\OUT.GB", "C:\\DANGLING.GB", "C:\\CHAIN.GB"})
    EXPECT_EQ(fileSystem.create(path), FileCondition::None) << path;
  EXPECT_EQ(readBytes(base / "outside.gb"), "outside");
  EXPECT_FALSE(testing::pathExists(drive() + "/missing.gb"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(base.path()),
                          std::filesystem::directory_iterator()),
            2);
}

// The rules of the open beneath the drive itself, which the walk must keep as the kernel does:
// as many links as the kernel follows in one path and not one more, and a new file never made
// through a link in the last place.
TEST_P(ConfinedDrive, TheOpenBelowTheDriveFollowsAsManyLinksAsTheKernelAndCreatesNoneThrough) {
  testing::makeDirectory(drive() + "/chain");
  // c1.gb leads through 40 links to the top file, c0.gb through 41.
  constexpr int kKernelLinks = 40;
  for (int i = 0; i < kKernelLinks; ++i) {
    std::string name = drive() + "/chain/c" + std::to_string(i) + ".gb";
    ASSERT_EQ(symlink(("c" + std::to_string(i + 1) + ".gb").c_str(), name.c_str()), 0);
  }
  ASSERT_EQ(
      symlink("../top.gb", (drive() + "/chain/c" + std::to_string(kKernelLinks) + ".gb").c_str()),
      0);
  UniqueFd root(::open(drive().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root.valid());
  struct Case {
    std::string path;
    int flags;
    int error;          // 0: opened
    std::string bytes;  // read from the file opened
  };
  for (const Case& c : {
           Case{"chain/c1.gb", O_RDONLY, 0, "top"},
           Case{"chain/c0.gb", O_RDONLY, ELOOP, ""},
           Case{"dangling.gb", O_WRONLY | O_CREAT | O_EXCL, EEXIST, ""},
           Case{"sub/back.gb", O_WRONLY | O_CREAT | O_EXCL, EEXIST, ""},
           Case{"sub/new.gb", O_WRONLY | O_CREAT | O_EXCL, 0, ""},
       }) {
    errno = 0;
    UniqueFd opened = openBeneath(root.get(), c.path, c.flags, 0666, GetParam());
    EXPECT_EQ(opened.valid() ? 0 : errno, c.error) << c.path;
    if (!opened.valid() || (c.flags & O_ACCMODE) == O_WRONLY) continue;
    char bytes[16] = {};
    ssize_t n = ::read(opened.get(), bytes, sizeof bytes);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(std::max<ssize_t>(n, 0))), c.bytes) << c.path;
  }
  EXPECT_FALSE(testing::pathExists(drive() + "/missing.gb"));
  EXPECT_EQ(readBytes(drive() + "/top.gb"), "top");
  EXPECT_EQ(readBytes(drive() + "/sub/new.gb"), "");
}

TEST_P(ConfinedDrive, TheListingShowsALinkAsWhatItLeadsToOnTheDrive) {
  PosixFileSystem fileSystem(drive(), GetParam());
  struct Shown {
    bool directory;
    uint64_t size;
  };
  std::map<std::string, Shown> shown;
  for (const DirectoryEntry& entry : fileSystem.listDirectory("C:\\"))
    shown[entry.longName] = {entry.directory, entry.size};
  EXPECT_EQ(shown.size(), 14u);
  EXPECT_EQ(shown["inner.gb"].size, 4u);
  EXPECT_TRUE(shown["roms"].directory);
  // Links out of the drive are listed, but as nothing they lead to.
  for (std::string name : {"out.gb", "abs.gb", "up", "root", "tty.gb", "dangling.gb"}) {
    EXPECT_FALSE(shown[name].directory) << name;
    EXPECT_EQ(shown[name].size, 0u) << name;
  }
  EXPECT_TRUE(fileSystem.directoryExists("C:\\ROMS"));
  EXPECT_FALSE(fileSystem.directoryExists("C:\\UP"));
  EXPECT_TRUE(fileSystem.listDirectory("C:\\ROOT\\").empty());
}

// A pipe or a folder swapped into the place of a file between the look and the open, named
// directly or through a link: what was opened is closed again and the open refused.
TEST_P(ConfinedDrive, WhatIsSwappedInBetweenTheLookAndTheOpenIsClosedAndRefused) {
  PosixFileSystem fileSystem(drive(), GetParam());
  auto openDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  struct Case {
    std::string dosPath;
    std::string replaced;  // below the drive
    bool pipe;             // else a folder
  };
  for (const Case& c :
       {Case{"C:\\TOP.GB", "top.gb", true}, Case{"C:\\TOP.GB", "top.gb", false},
        Case{"C:\\INNER.GB", "sub/real.gb", true}, Case{"C:\\INNER.GB", "sub/real.gb", false}}) {
    std::string swapped = drive() + "/swapped";
    ASSERT_EQ(c.pipe ? mkfifo(swapped.c_str(), 0666) : mkdir(swapped.c_str(), 0777), 0);
    std::string replaced = drive() + "/" + c.replaced;
    bool done = false;
    fileSystem.setBetweenLookAndOpen([&] {
      if (!done) {
        done = true;
        EXPECT_EQ(renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, replaced.c_str(), RENAME_EXCHANGE),
                  0);
      }
    });
    auto before = openDescriptors();
    for (FileAccess access : {FileAccess::ReadWrite, FileAccess::ReadOnly}) {
      done = false;
      OpenResult opened = fileSystem.open(c.dosPath, access);
      EXPECT_EQ(static_cast<int>(opened.condition), static_cast<int>(FileCondition::AccessRefused))
          << c.dosPath << " " << c.pipe;
      EXPECT_TRUE(done) << c.dosPath;
      EXPECT_EQ(openDescriptors(), before) << c.dosPath;
      // Back as it was for the next form.
      ASSERT_EQ(renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, replaced.c_str(), RENAME_EXCHANGE),
                0);
    }
    fileSystem.setBetweenLookAndOpen(nullptr);
    std::filesystem::remove(swapped);
  }
  EXPECT_EQ(readBytes(drive() + "/top.gb"), "top");
  EXPECT_EQ(readBytes(drive() + "/sub/real.gb"), "real");
}

// Seventeen folders of 255 characters: the DOS path keeps within its 129 characters, the Linux
// path from the drive is longer than the kernel takes.
TEST_P(ConfinedDrive, AFolderDeeperThanTheLongestLinuxPathIsReachedButNotLeft) {
  const std::string name = "X" + std::string(254, ' ');
  constexpr int kLevels = 17;
  ASSERT_EQ(aliasOf(name), "X~81XN");
  testing::NestedFolders nested(drive(), name, kLevels);
  std::string folders;
  std::string up;
  for (int i = 0; i < kLevels; ++i) {
    folders += "X~81XN\\";
    up += "../";
  }
  ASSERT_EQ(("C:\\" + folders + "D.GB").size(), 126u);
  nested.write(kLevels, "D.GB", "deep");
  nested.write(kLevels - 1, "MID.GB", "mid");
  nested.link(kLevels, "../MID.GB", "mid.gb");
  nested.link(kLevels, up + "top.gb", "top.gb");
  nested.link(kLevels, up + "sub", "sub");
  nested.link(kLevels, up + "../outside.gb", "out.gb");
  nested.link(kLevels, up + "..", "up");
  nested.link(kLevels, base / "outside.gb", "abs.gb");
  PosixFileSystem fileSystem(drive(), GetParam());
  struct Case {
    std::string path;  // below the deepest folder
    FileCondition condition;
    std::string bytes;
  };
  for (const Case& c : {
           Case{"D.GB", FileCondition::None, "deep"},
           Case{"MID.GB", FileCondition::None, "mid"},
           // Climbing every folder back to the drive's root, and on into one of its folders.
           Case{"TOP.GB", FileCondition::None, "top"},
           Case{"SUB\\REAL.GB", FileCondition::None, "real"},
           Case{"OUT.GB", FileCondition::NoSuchFile, ""},
           Case{"UP\\OUTSIDE.GB", FileCondition::NoSuchDirectory, ""},
           Case{"ABS.GB", FileCondition::NoSuchFile, ""},
       }) {
    OpenResult opened = fileSystem.open("C:\\" + folders + c.path, FileAccess::ReadWrite);
    EXPECT_EQ(static_cast<int>(opened.condition), static_cast<int>(c.condition)) << c.path;
    if (opened.condition != FileCondition::None) continue;
    char bytes[16] = {};
    TransferResult read = fileSystem.read(opened.handle, 0, bytes);
    EXPECT_EQ(std::string(bytes, read.count), c.bytes) << c.path;
    fileSystem.close(opened.handle);
  }
  OpenResult deep = fileSystem.open("C:\\" + folders + "D.GB", FileAccess::ReadWrite);
  ASSERT_EQ(deep.condition, FileCondition::None);
  EXPECT_EQ(fileSystem.write(deep.handle, 1, "EEP").count, 3u);
  EXPECT_EQ(fileSystem.close(deep.handle), FileCondition::None);
  EXPECT_EQ(nested.read(kLevels, "D.GB"), "dEEP");
  // A new name one level up, and the listing of the deepest folder.
  std::string sixteen = folders.substr(0, folders.size() - 7);
  EXPECT_EQ(fileSystem.create("C:\\" + sixteen + "NEW.GB"), FileCondition::None);
  EXPECT_EQ(nested.entries(kLevels - 1), (std::vector<std::string>{"MID.GB", "NEW.GB", name}));
  std::map<std::string, uint64_t> sizes;
  for (const DirectoryEntry& entry : fileSystem.listDirectory("C:\\" + folders))
    sizes[entry.longName] = entry.size;
  EXPECT_EQ(sizes, (std::map<std::string, uint64_t>{{"D.GB", 4},
                                                    {"abs.gb", 0},
                                                    {"mid.gb", 3},
                                                    {"out.gb", 0},
                                                    {"sub", 0},
                                                    {"top.gb", 3},
                                                    {"up", 0}}));
  EXPECT_TRUE(fileSystem.directoryExists("C:\\" + folders + "SUB"));
  EXPECT_FALSE(fileSystem.directoryExists("C:\\" + folders + "UP"));
  EXPECT_EQ(readBytes(base / "outside.gb"), "outside");
}

INSTANTIATE_TEST_SUITE_P(Confinements, ConfinedDrive,
                         ::testing::Values(Confinement::Kernel, Confinement::Walk),
                         [](const ::testing::TestParamInfo<Confinement>& param) {
                           return param.param == Confinement::Kernel ? "kernel" : "walk";
                         });

TEST_F(PosixFileSystemTest, AFileNamedLikeADeviceIsThatFile) {
  for (std::string name : {"nul.gb", "AUX.GB", "Con", "prn.txt", "com1.gb", "clock$"})
    writeBytes(path(name), name);
  struct Case {
    std::string dosPath;
    std::string bytes;  // "" for the null device
  };
  for (const Case& c :
       {Case{"C:\\NUL.GB", "nul.gb"}, Case{"C:\\AUX.GB", "AUX.GB"}, Case{"C:\\CON", "Con"},
        Case{"C:\\PRN.TXT", "prn.txt"}, Case{"C:\\COM1.GB", "com1.gb"},
        Case{"C:\\CLOCK$", "clock$"}, Case{"C:\\NUL.TXT", ""}, Case{"C:\\NUL", ""}}) {
    OpenResult opened = fileSystem.open(c.dosPath, FileAccess::ReadWrite);
    ASSERT_EQ(opened.condition, FileCondition::None) << c.dosPath;
    EXPECT_EQ(fileSystem.kind(opened.handle).characterDevice, c.bytes.empty()) << c.dosPath;
    char bytes[16] = {};
    TransferResult read = fileSystem.read(opened.handle, 0, bytes);
    EXPECT_EQ(std::string(bytes, read.count), c.bytes) << c.dosPath;
    fileSystem.close(opened.handle);
  }
  // Where no entry answers, the other device names are still no files.
  for (std::string name : {"C:\\AUX", "C:\\CON.GB", "C:\\LPT1.GB", "C:\\COM2"})
    EXPECT_EQ(fileSystem.open(name, FileAccess::ReadOnly).condition, FileCondition::NoSuchUnit)
        << name;
}

// Each real refusal, and what the host calls it; as the unprivileged user where root would
// be let through.
TEST_F(PosixFileSystemTest, RealRefusalsAreNamedByTheirCondition) {
  writeBytes(path("RO.GB"), "ro");
  chmod(path("RO.GB").c_str(), 0444);
  testing::makeDirectory(path("dir"));
  testing::makeDirectory(path("shut"));
  chmod(path("shut").c_str(), 0555);
  std::string result = inChild(
      [&] {
        std::string seen;
        auto note = [&](const std::string& what, FileCondition condition) {
          seen += what + "=" + std::to_string(static_cast<int>(condition)) + " ";
        };
        note("ro-rw", fileSystem.open("C:\\RO.GB", FileAccess::ReadWrite).condition);
        note("ro-wo", fileSystem.open("C:\\RO.GB", FileAccess::WriteOnly).condition);
        OpenResult readOnly = fileSystem.open("C:\\RO.GB", FileAccess::ReadOnly);
        note("ro-ro", readOnly.condition);
        note("ro-write", fileSystem.write(readOnly.handle, 0, "x").condition);
        note("dir-ro", fileSystem.open("C:\\DIR", FileAccess::ReadOnly).condition);
        note("missing", fileSystem.open("C:\\MISSING.GB", FileAccess::ReadWrite).condition);
        note("create-shut", fileSystem.create("C:\\SHUT\\NEW.GB"));
        return seen;
      },
      true);
  auto code = [](FileCondition condition) { return std::to_string(static_cast<int>(condition)); };
  EXPECT_EQ(result, "ro-rw=" + code(FileCondition::AccessRefused) +
                        " ro-wo=" + code(FileCondition::AccessRefused) +
                        " ro-ro=0 ro-write=" + code(FileCondition::AccessRefused) +
                        " dir-ro=" + code(FileCondition::AccessRefused) +
                        " missing=" + code(FileCondition::NoSuchFile) +
                        " create-shut=" + code(FileCondition::AccessRefused) + " ");
}

TEST_F(PosixFileSystemTest, CreatingMakesAnEmptyFileAndKeepsAnExistingOne) {
  writeBytes(path("old.gb"), "keep");
  EXPECT_EQ(fileSystem.create("C:\\NEW.GB"), FileCondition::None);
  EXPECT_EQ(readBytes(path("NEW.GB")), "");
  EXPECT_EQ(fileSystem.create("C:\\OLD.GB"), FileCondition::None);
  EXPECT_EQ(readBytes(path("old.gb")), "keep");
  EXPECT_FALSE(testing::pathExists(path("OLD.GB")));
  EXPECT_EQ(fileSystem.create("C:\\NOSUCH\\NEW.GB"), FileCondition::NoSuchDirectory);
}

// The bytes free are the volume's, in bytes, not in its blocks. Others may write to the
// volume meanwhile, so the answer is held between two looks of the test's own.
TEST_F(PosixFileSystemTest, TheBytesFreeAreTheVolumesBytes) {
  std::filesystem::create_directory(path("sub"));
  auto look = [&] {
    struct statvfs volume {};
    EXPECT_EQ(statvfs(folder.path().c_str(), &volume), 0);
    return static_cast<double>(volume.f_bavail) * static_cast<double>(volume.f_frsize);
  };
  for (const char* directory : {"C:\\", "C:\\SUB"}) {
    SCOPED_TRACE(directory);
    double before = look();
    auto answer = static_cast<double>(fileSystem.bytesFree(directory));
    double after = look();
    ASSERT_GT(std::max(before, after), 0.0);
    EXPECT_GE(answer, std::min(before, after) * 0.9);
    EXPECT_LE(answer, std::max(before, after) * 1.1);
  }
}

TEST(ErrnoTable, GivesTheConditionOfTheOperation) {
  // The same errno means different things in different operations.
  EXPECT_EQ(conditionOfErrno(ENOSPC, FileOperation::Create), FileCondition::DirectoryFull);
  EXPECT_EQ(conditionOfErrno(ENOSPC, FileOperation::Write), FileCondition::DiskFull);
  EXPECT_EQ(conditionOfErrno(EROFS, FileOperation::Open), FileCondition::AccessRefused);
  EXPECT_EQ(conditionOfErrno(EROFS, FileOperation::Write), FileCondition::WriteProtected);
  EXPECT_EQ(conditionOfErrno(EFBIG, FileOperation::Write), FileCondition::DiskFull);
  EXPECT_EQ(conditionOfErrno(ENOENT, FileOperation::Open), FileCondition::NoSuchFile);
  EXPECT_EQ(conditionOfErrno(EIO, FileOperation::Read), FileCondition::CriticalError);
  EXPECT_EQ(conditionOfErrno(EHWPOISON, FileOperation::Read), FileCondition::Other);
}

}  // namespace
}  // namespace kartomix
