// The preparation of typed file names: the short-name rules, the drive and directory, and
// which names are refused with which error.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "runtime/binary_file.h"
#include "support/fake_host.h"
#include "support/file_fixtures.h"

namespace kartomix {
namespace {

using testing::describe;
using testing::errorOf;

// D: is the current drive with \GAMES as its directory; A: and C: exist, B: does not.
std::optional<std::string> directoryOf(char drive) {
  switch (drive) {
    case 'A':
      return "TMP";
    case 'C':
      return "";
    case 'D':
      return "GAMES";
    case 'E':
      return std::string(125, 'E');  // with "E:\" and a backslash, 129 characters
    case 'F':
      return std::string(127, 'F');
    default:
      return std::nullopt;
  }
}

PreparedName prepare(std::string_view name) {
  return prepareFileName(name, 'D', directoryOf);
}

struct Prepared {
  std::string name;
  std::string path;
};

// The path first, as one ending in a backslash would join the next line of the test list.
void PrintTo(const Prepared& testCase, std::ostream* os) {
  *os << testing::printableText(testCase.path) << " from \""
      << testing::printableText(testCase.name) << '"';
}

class PreparedPath : public ::testing::TestWithParam<Prepared> {};

TEST_P(PreparedPath, GivesTheFullPath) {
  PreparedName result;
  auto error = errorOf([&] { result = prepare(GetParam().name); });
  ASSERT_FALSE(error) << describe(error);
  EXPECT_FALSE(result.deviceWord);
  EXPECT_EQ(result.path, GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PreparedPath,
    ::testing::Values(
        Prepared{"puzzle.gb", "D:\\GAMES\\PUZZLE.GB"},
        Prepared{"ABCDEFGHIJ", "D:\\GAMES\\ABCDEFGH.IJ"}, Prepared{"x.gbcx", "D:\\GAMES\\X.GBC"},
        Prepared{"sub\\..\\..\\x", "D:\\X"}, Prepared{"\\roms\\quest.gb", "D:\\ROMS\\QUEST.GB"},
        Prepared{"a:x.gb", "A:\\TMP\\X.GB"}, Prepared{"c:x.gb", "C:\\X.GB"}, Prepared{"C:", "C:\\"},
        Prepared{"d:\\", "D:\\"},
        // A separator stays as typed; a drive that does not exist is not asked for here.
        Prepared{"/roms/quest.gb", "D:/ROMS/QUEST.GB"}, Prepared{"sub/x.gb", "D:\\GAMES\\SUB/X.GB"},
        Prepared{"b:\\x.gb", "B:\\X.GB"}, Prepared{".\\x.gb", "D:\\GAMES\\X.GB"},
        Prepared{"sub\\.\\x", "D:\\GAMES\\SUB\\X"}, Prepared{"sub\\.", "D:\\GAMES\\SUB\\"},
        Prepared{"..", "D:\\"}, Prepared{"\\x\\..", "D:\\"},
        Prepared{"..\\games\\x", "D:\\GAMES\\X"},
        // Device words need their colon; without it they are plain names.
        Prepared{"KYBD", "D:\\GAMES\\KYBD"}, Prepared{"kybd.gb", "D:\\GAMES\\KYBD.GB"},
        Prepared{"abcdefgh.ijk", "D:\\GAMES\\ABCDEFGH.IJK"}, Prepared{"abc.", "D:\\GAMES\\ABC."},
        Prepared{"abcdefghi", "D:\\GAMES\\ABCDEFGH.I"},
        // A blank is an ordinary character; bytes from 128 up are not made capital.
        Prepared{" x.gb", "D:\\GAMES\\ X.GB"}, Prepared{"\x82x.gb", "D:\\GAMES\\\x82X.GB"},
        Prepared{"MONSTE~1.GB", "D:\\GAMES\\MONSTE~1.GB"},
        Prepared{"'!#$%&()-@^_`{}~", "D:\\GAMES\\'!#$%&().-@^"},
        // Wild cards are refused only in the last part.
        Prepared{"*\\x.gb", "D:\\GAMES\\*\\X.GB"}, Prepared{"sub\\", "D:\\GAMES\\SUB\\"},
        Prepared{"a\\\\b", "D:\\GAMES\\A\\\\B"}));

struct Refused {
  std::string name;
  ErrorNumber error;
};

void PrintTo(const Refused& testCase, std::ostream* os) {
  *os << '"' << testing::printableText(testCase.name) << "\" gives "
      << static_cast<int>(testCase.error);
}

class RefusedName : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedName, FailsWithItsError) {
  auto error = errorOf([&] { prepare(GetParam().name); });
  EXPECT_EQ(describe(error), describe(GetParam().error)) << "name: " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedName,
    ::testing::Values(
        Refused{"", ErrorNumber::BadFileNameOrNumber},
        Refused{"ABCDEFGHIJ.GB", ErrorNumber::BadFileName},
        Refused{"monster red.gb", ErrorNumber::BadFileName},
        Refused{"A.B.C", ErrorNumber::BadFileName}, Refused{".GB", ErrorNumber::BadFileName},
        Refused{"*.GB", ErrorNumber::BadFileName}, Refused{"x?.gb", ErrorNumber::BadFileName},
        Refused{"sub\\*", ErrorNumber::BadFileName}, Refused{"..\\..", ErrorNumber::BadFileName},
        Refused{"\\..", ErrorNumber::BadFileName}, Refused{"c:..", ErrorNumber::BadFileName},
        Refused{"...", ErrorNumber::BadFileName}, Refused{"..x", ErrorNumber::BadFileName},
        Refused{".x\\y", ErrorNumber::BadFileName}, Refused{"a..b", ErrorNumber::BadFileName},
        Refused{"ABCDEFGHI.J", ErrorNumber::BadFileName},
        Refused{"x.gbcx.y", ErrorNumber::BadFileName}, Refused{"x.gbc.", ErrorNumber::BadFileName},
        Refused{"com3:", ErrorNumber::BadFileName}, Refused{"ab:c", ErrorNumber::BadFileName},
        Refused{"a\tb", ErrorNumber::BadFileName},
        Refused{std::string("a\0b", 3), ErrorNumber::BadFileName},
        // A drive without a current directory is one that does not exist.
        Refused{"b:x.gb", ErrorNumber::DeviceUnavailable},
        Refused{"b:", ErrorNumber::DeviceUnavailable},
        Refused{"1:x", ErrorNumber::DeviceUnavailable}, Refused{"e:x", ErrorNumber::BadFileName},
        Refused{"f:", ErrorNumber::BadFileName}));

TEST(PrepareFileName, RefusesEveryBarredCharacter) {
  std::string barred = "\"+,:;<=>[]|";
  for (int c = 1; c < 32; ++c) barred += static_cast<char>(c);
  for (char c : barred) {
    // In the name, in the extension and in a directory part alike.
    for (std::string name :
         {std::string("ab") + c, std::string("ab.b") + c, std::string("xy") + c + "\\y"}) {
      auto error = errorOf([&] { prepare(name); });
      EXPECT_EQ(describe(error), describe(ErrorNumber::BadFileName)) << "character " << int(c);
    }
  }
}

TEST(PrepareFileName, KnowsTheDeviceWordsWithTheirColon) {
  for (std::string word :
       {"KYBD:", "scrn:", "Cons:", "COM1:9600", "com2:", "LPT1:", "lpt2:x\\y*", "LPT3:", "pipe:"}) {
    PreparedName result;
    auto error = errorOf([&] { result = prepare(word); });
    ASSERT_FALSE(error) << word << ": " << describe(error);
    EXPECT_TRUE(result.deviceWord) << word;
  }
}

TEST(PrepareFileName, LimitsThePathTo129Characters) {
  std::string longest = "\\";
  for (int i = 0; i < 14; ++i) longest += "ABCDEFGH\\";  // "D:" and 127 more
  PreparedName result;
  auto error = errorOf([&] { result = prepare(longest); });
  ASSERT_FALSE(error) << describe(error);
  EXPECT_EQ(result.path.size(), 129u);
  EXPECT_EQ(describe(errorOf([&] { prepare(longest + "X"); })), describe(ErrorNumber::BadFileName));
  // What a long extension drops costs nothing.
  std::string dropping = longest.substr(0, longest.size() - 9) + "ABCDE.ABCDEFG";
  EXPECT_EQ(prepare(dropping).path.size(), 129u);
  // The current directory counts as well: E:'s already fills the path.
  EXPECT_EQ(describe(errorOf([&] { prepare("e:x"); })), describe(ErrorNumber::BadFileName));
  EXPECT_FALSE(errorOf([&] { prepare("e:"); }));
}

TEST(PrepareFileName, PartsBelowTheRootComeBack) {
  // ".." takes away exactly the part before it, "." nothing.
  EXPECT_EQ(prepare("a\\b\\..\\c").path, "D:\\GAMES\\A\\C");
  EXPECT_EQ(prepare("a\\.\\.\\b").path, "D:\\GAMES\\A\\B");
  EXPECT_EQ(prepare("\\a\\b\\..\\..\\c").path, "D:\\C");
  EXPECT_EQ(prepare("a/../b").path, "D:\\GAMES\\B");
}

// Beside the path in capitals, the same path keeps the letters as typed, through every rule
// that shapes it.
TEST(PrepareFileName, KeepsTheLettersAsTypedBesideThem) {
  struct Case {
    std::string name;
    std::string path;
    std::string typed;
  };
  for (const Case& c : {
           Case{"Roms\\Puzzle.gb", "D:\\GAMES\\ROMS\\PUZZLE.GB", "D:\\GAMES\\Roms\\Puzzle.gb"},
           Case{"c:big.gb", "C:\\BIG.GB", "C:\\big.gb"},
           Case{"abcdefghij", "D:\\GAMES\\ABCDEFGH.IJ", "D:\\GAMES\\abcdefgh.ij"},
           Case{"x.gbcx", "D:\\GAMES\\X.GBC", "D:\\GAMES\\x.gbc"},
           Case{"sub\\..\\..\\Top.gb", "D:\\TOP.GB", "D:\\Top.gb"},
           Case{"mon~1h6h.gb", "D:\\GAMES\\MON~1H6H.GB", "D:\\GAMES\\mon~1h6h.gb"},
           Case{"\x82x.gb", "D:\\GAMES\\\x82X.GB", "D:\\GAMES\\\x82x.gb"},
       }) {
    PreparedName result;
    auto error = errorOf([&] { result = prepare(c.name); });
    ASSERT_FALSE(error) << c.name << ": " << describe(error);
    EXPECT_EQ(result.path, c.path) << c.name;
    EXPECT_EQ(result.typed, c.typed) << c.name;
  }
}

}  // namespace
}  // namespace kartomix
