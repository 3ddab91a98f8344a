// The file service on real folders: byte-exact reads and writes, the creation of missing
// files, and the error each refusal of the host ends the program with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/posix/posix_file_system.h"
#include "host/posix/signal_pipe.h"
#include "runtime/binary_file.h"
#include "runtime/runtime.h"
#include "support/failing_close.h"
#include "support/fake_host.h"
#include "support/file_fixtures.h"

namespace kartomix {
namespace {

using testing::describe;
using testing::errorOf;
using testing::inChild;
using testing::patternBytes;
using testing::readBytes;
using testing::TempDirectory;
using testing::writeBytes;

// Yields the same text as `describe(errorOf(...))` gives for a failure, so a mismatch prints as
// two readable strings; where nothing was thrown, the other side reads "no error".
std::string expectError(ErrorNumber number) {
  return describe(number);
}

// Sorted because a directory iterator promises no order. The comparison is by bytes, so capitals
// come before small letters: "Puzzle.gb" stands before "monster red.gb" in the lists expected
// below. Folders are listed along with files.
std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder and file service for each test. The order of the members matters: the file system
// is built from the folder's path and the service from the file system, and they are destroyed in
// reverse, so the service goes while both still exist.
class BinaryFilesTest : public ::testing::Test {
 protected:
  std::string path(std::string_view name) const { return folder / name; }

  TempDirectory folder;
  PosixFileSystem fileSystem{folder.path()};
  BinaryFiles files{fileSystem};
};

TEST_F(BinaryFilesTest, AMissingFileIsCreatedEmptyUnderItsPreparedName) {
  files.openFile("new.gb", 1);
  EXPECT_TRUE(files.isOpen(1));
  EXPECT_EQ(files.fileLength(1), 0);
  files.closeFile(1);
  // The name was typed in small letters; a file that has to be created gets it in capitals.
  EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"NEW.GB"});
  EXPECT_EQ(readBytes(path("NEW.GB")), "");
}

TEST_F(BinaryFilesTest, AReadPastTheEndGivesZeroBytesAndKeepsTheLength) {
  std::string rom = patternBytes(310, 3);
  writeBytes(path("SHORT.GB"), rom);
  files.openFile("short.gb", 1);
  std::string title(16, ' ');
  // Positions count from 1, so 309 is offset 308. The file has 310 bytes, which leaves two for the
  // read, and the other 14 of the 16 must come back as zeros, not as the blanks the string held
  // before.
  files.readAt(1, 309, title);
  EXPECT_EQ(title, rom.substr(308, 2) + std::string(14, '\0'));
  std::string beyond(5, 'x');
  // The whole read lies behind the end: no error, just zeros in place of each 'x'.
  files.readAt(1, 1000, beyond);
  EXPECT_EQ(beyond, std::string(5, '\0'));
  EXPECT_EQ(readBytes(path("SHORT.GB")), rom);
}

TEST_F(BinaryFilesTest, AWritePastTheEndMakesTheFileLonger) {
  files.openFile("empty.gb", 1);
  files.writeAt(1, 309, "XYZ");
  // Three bytes from position 309 end at position 311, which becomes the length. The 308 bytes
  // skipped in the empty file read as zeros.
  EXPECT_EQ(files.fileLength(1), 311);
  files.closeFile(1);
  EXPECT_EQ(readBytes(path("EMPTY.GB")), std::string(308, '\0') + "XYZ");
}

TEST_F(BinaryFilesTest, AWriteChangesOnlyItsOwnBytes) {
  std::string rom = patternBytes(32768, 9);
  writeBytes(path("GAME.GB"), rom);
  files.openFile("game.gb", 1);
  // The length 4 is given because the text holds a zero byte, at which a plain literal would be
  // cut to "AB". Zero and 0xFF must both go through unchanged.
  files.writeAt(1, 309, std::string("AB\0\xff", 4));
  // Nothing is held back: another reader sees the bytes before the file is closed.
  std::string expected = rom;
  expected.replace(308, 4, std::string("AB\0\xff", 4));
  EXPECT_EQ(readBytes(path("GAME.GB")), expected);
  std::string back(6, ' ');
  // Starts one position before the written bytes and ends one after them: six bytes from offset
  // 307 take in an untouched neighbour on either side of the four.
  files.readAt(1, 308, back);
  EXPECT_EQ(back, expected.substr(307, 6));
  files.closeFile(1);
  EXPECT_EQ(readBytes(path("GAME.GB")), expected);
}

TEST_F(BinaryFilesTest, EmptyStringsMoveNothing) {
  writeBytes(path("A.GB"), "abc");
  files.openFile("a.gb", 1);
  std::string none;
  // The position is far behind the end of a three-byte file, yet a transfer of no bytes is no
  // error, and the empty write must not stretch the file to that position.
  files.readAt(1, 2'000'000'000, none);
  files.writeAt(1, 2'000'000'000, "");
  EXPECT_EQ(none, "");
  EXPECT_EQ(files.fileLength(1), 3);
  EXPECT_EQ(readBytes(path("A.GB")), "abc");
}

TEST_F(BinaryFilesTest, TheLengthDoesNotMoveTheNextRead) {
  writeBytes(path("A.GB"), "0123456789");
  files.openFile("a.gb", 1);
  std::string bytes(3, ' ');
  files.readAt(1, 4, bytes);
  // Asking for the length between two reads must leave no trace, as it would if the size were
  // found by moving a shared file offset. Position 2 then gives offsets 1 to 3, "123".
  EXPECT_EQ(files.fileLength(1), 10);
  files.readAt(1, 2, bytes);
  EXPECT_EQ(bytes, "123");
}

TEST_F(BinaryFilesTest, PositionsAreTestedBeforeTheFileNumber) {
  std::string bytes(1, ' ');
  // Number 9 is not open in any of these calls, so two errors compete. With position 0 or -5 the
  // position's error wins; once the position is valid, the number's error shows.
  EXPECT_EQ(describe(errorOf([&] { files.readAt(9, 0, bytes); })),
            expectError(ErrorNumber::BadRecordNumber));
  EXPECT_EQ(describe(errorOf([&] { files.writeAt(9, -5, "x"); })),
            expectError(ErrorNumber::BadRecordNumber));
  EXPECT_EQ(describe(errorOf([&] { files.readAt(9, 1, bytes); })),
            expectError(ErrorNumber::BadFileNameOrNumber));
  // Even a write of nothing needs an open file: the shortcut for empty strings comes after the
  // test of the number.
  EXPECT_EQ(describe(errorOf([&] { files.writeAt(9, 1, ""); })),
            expectError(ErrorNumber::BadFileNameOrNumber));
  EXPECT_EQ(describe(errorOf([&] { files.fileLength(9); })),
            expectError(ErrorNumber::BadFileNameOrNumber));
}

TEST_F(BinaryFilesTest, ATransferPastTheLastPositionMovesNothing) {
  writeBytes(path("A.GB"), "abc");
  files.openFile("a.gb", 1);
  // 2,147,483,647 is the largest 32-bit position. Two bytes from there would end one past it, so
  // the transfer is refused as a whole, the first byte included.
  EXPECT_EQ(describe(errorOf([&] { files.writeAt(1, 2'147'483'647, "xy"); })),
            expectError(ErrorNumber::BadRecordNumber));
  std::string bytes(2, ' ');
  EXPECT_EQ(describe(errorOf([&] { files.readAt(1, 2'147'483'647, bytes); })),
            expectError(ErrorNumber::BadRecordNumber));
  EXPECT_EQ(readBytes(path("A.GB")), "abc");
}

TEST_F(BinaryFilesTest, OpeningChecksTheNameThenTheNumberThenTheDevice) {
  struct Case {
    std::string name;
    int number;
    ErrorNumber error;
  };
  // Number 1 stays taken through the whole table, so that "already open" can compete with the
  // errors of the name and of the device.
  files.openFile("taken.gb", 1);
  // Most rows carry two faults, and the expected error tells which is tested first. "*.gb" as 0
  // fails for its name, not its number; "KYBD:" as 0 or as 1 fails for the number, and only with
  // the free number 2 for the device. The drive in "b:x.gb" is refused even before the number 0.
  // Valid numbers run from 1 to 255, so 0 and 256 stand just outside.
  for (const Case& c :
       {Case{"", 1, ErrorNumber::BadFileNameOrNumber}, Case{"*.gb", 0, ErrorNumber::BadFileName},
        Case{"x.gb", 0, ErrorNumber::BadFileNameOrNumber},
        Case{"x.gb", 256, ErrorNumber::BadFileNameOrNumber},
        Case{"x.gb", 1, ErrorNumber::FileAlreadyOpen},
        Case{"KYBD:", 0, ErrorNumber::BadFileNameOrNumber},
        Case{"KYBD:", 1, ErrorNumber::FileAlreadyOpen},
        Case{"kybd:", 2, ErrorNumber::DeviceUnavailable},
        Case{"com1:9600", 255, ErrorNumber::DeviceUnavailable},
        Case{"b:x.gb", 0, ErrorNumber::DeviceUnavailable}}) {
    EXPECT_EQ(describe(errorOf([&] { files.openFile(c.name, c.number); })), expectError(c.error))
        << c.name << " as " << c.number;
  }
  // None of them created anything.
  EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"TAKEN.GB"});
}

TEST_F(BinaryFilesTest, ADeviceWordWithoutItsColonIsAFile) {
  // The colon makes the difference for this word. Names such as "con" and "aux", in the next test,
  // are devices without one.
  files.openFile("kybd", 1);
  files.closeFile(1);
  EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"KYBD"});
}

TEST_F(BinaryFilesTest, WrongPathsGiveTheirErrors) {
  testing::makeDirectory(path("sub"));
  writeBytes(path("plain.gb"), "x");
  struct Case {
    std::string name;
    ErrorNumber error;
  };
  // Three groups. A name that ends at a folder, a root or a bare drive is an access error. A path
  // whose way there is missing, runs through a plain file or has an empty part is "path not
  // found". A device word is unavailable even inside a folder and with an extension, as in
  // "sub\lpt1.txt".
  for (const Case& c :
       {Case{"sub", ErrorNumber::PathFileAccessError},
        Case{"SUB\\", ErrorNumber::PathFileAccessError},
        Case{"\\", ErrorNumber::PathFileAccessError}, Case{"c:", ErrorNumber::PathFileAccessError},
        Case{"nosuch\\x.gb", ErrorNumber::PathNotFound},
        Case{"sub\\nosuch\\x.gb", ErrorNumber::PathNotFound},
        Case{"plain.gb\\x.gb", ErrorNumber::PathNotFound},
        Case{"a:\\x.gb", ErrorNumber::PathNotFound}, Case{"sub\\\\x.gb", ErrorNumber::PathNotFound},
        Case{"con", ErrorNumber::DeviceUnavailable},
        Case{"sub\\lpt1.txt", ErrorNumber::DeviceUnavailable},
        Case{"aux", ErrorNumber::DeviceUnavailable}}) {
    EXPECT_EQ(describe(errorOf([&] { files.openFile(c.name, 1); })), expectError(c.error))
        << c.name;
    // A refused open must leave its number free, which also lets each row use number 1 again.
    EXPECT_FALSE(files.isOpen(1));
  }
  // No row may leave a file behind, neither at the top nor in "sub".
  EXPECT_EQ(entriesOf(folder.path()), (std::vector<std::string>{"plain.gb", "sub"}));
  EXPECT_TRUE(entriesOf(path("sub")).empty());
}

TEST_F(BinaryFilesTest, NamesMatchExistingFilesInAnyCase) {
  testing::makeDirectory(path("Roms"));
  std::string rom = patternBytes(400);
  writeBytes(path("Roms/Puzzle.gb"), rom);
  writeBytes(path("Roms/monster red.gb"), rom);
  // The folder and the file are both found in another case, and either slash separates them. The
  // second open goes by the short alias of "monster red.gb".
  files.openFile("roms\\PUZZLE.gb", 1);
  files.writeAt(1, 1, "P");
  files.openFile("ROMS/mon~1h6h.gb", 2);
  files.writeAt(2, 2, "M");
  files.closeAll();
  // Both entries keep the spelling they had: opening by another case or by an alias neither
  // renames a file nor makes a second one.
  EXPECT_EQ(entriesOf(path("Roms")), (std::vector<std::string>{"Puzzle.gb", "monster red.gb"}));
  EXPECT_EQ(readBytes(path("Roms/Puzzle.gb")), "P" + rom.substr(1));
  EXPECT_EQ(readBytes(path("Roms/monster red.gb")), rom.substr(0, 1) + "M" + rom.substr(2));
}

TEST_F(BinaryFilesTest, NulIsADeviceThatCountsWhatItGets) {
  // The device is known by its last part alone: the extension is ignored, and "sub" does not exist
  // in this folder.
  files.openFile("sub\\..\\nul.gb", 1);
  EXPECT_EQ(files.fileLength(1), 0);
  files.writeAt(1, 309, "HELLO");
  files.writeAt(1, 1, "AB");
  // The length is the sum of the bytes written, 5 + 2 = 7, whatever positions were given. A real
  // file would now be 313 bytes long.
  EXPECT_EQ(files.fileLength(1), 7);
  std::string bytes(4, 'x');
  files.readAt(1, 1, bytes);
  // Reading gives zeros, not the "AB" just written there.
  EXPECT_EQ(bytes, std::string(4, '\0'));
  files.closeFile(1);
  EXPECT_TRUE(entriesOf(folder.path()).empty());
}

TEST_F(BinaryFilesTest, ClosingIsQuietAndFreesTheNumber) {
  // Closing a number that is not open is no error, even where the number could not be opened at
  // all, such as 0 and 1000.
  files.closeFile(1);
  files.closeFile(0);
  files.closeFile(1000);
  files.openFile("a.gb", 1);
  files.openFile("b.gb", 255);
  // Covers the highest number, 255, as well as the lowest; a loop that stops one short would leave
  // it open.
  files.closeAll();
  EXPECT_FALSE(files.isOpen(1));
  EXPECT_FALSE(files.isOpen(255));
  files.closeAll();
  files.openFile("a.gb", 1);
  files.closeFile(1);
  files.closeFile(1);
  EXPECT_FALSE(files.isOpen(1));
}

// The permission cases run as the unprivileged user: root could write anything.
std::string asNobody(const std::function<std::string()>& body) {
  // The body runs in a child process, so what it finds comes back as one string, which the test
  // compares in the parent.
  return inChild(body, true);
}

TEST_F(BinaryFilesTest, AReadOnlyFileIsShownAndThenRefusesTheWrite) {
  std::string rom = patternBytes(1024, 1);
  writeBytes(path("RO.GB"), rom);
  // No one may write the file now, so opening it must fall back to reading alone. The refusal is
  // put off until a write is tried.
  chmod(path("RO.GB").c_str(), 0444);
  std::string result = asNobody([&] {
    std::string title(16, ' ');
    auto opened = errorOf([&] {
      files.openFile("ro.gb", 1);
      files.readAt(1, 309, title);
    });
    // Each way out has its own wording, so a failed comparison shows which step went wrong.
    if (opened) return "open or read: " + describe(opened);
    if (title != rom.substr(308, 16)) return std::string("wrong title");
    return "write: " + describe(errorOf([&] { files.writeAt(1, 309, "NEW"); }));
  });
  EXPECT_EQ(result, "write: " + expectError(ErrorNumber::PathFileAccessError));
  EXPECT_EQ(readBytes(path("RO.GB")), rom);
}

TEST_F(BinaryFilesTest, AWriteOnlyFileTakesWritesAndRefusesReads) {
  writeBytes(path("WO.GB"), "abcdef");
  chmod(path("WO.GB").c_str(), 0222);
  std::string result = asNobody([&] {
    auto written = errorOf([&] {
      files.openFile("wo.gb", 1);
      // Position 2 is offset 1, so "abcdef" becomes "aXYdef". The open has to succeed with no
      // right to read.
      files.writeAt(1, 2, "XY");
    });
    if (written) return "open or write: " + describe(written);
    std::string bytes(2, ' ');
    return "read: " + describe(errorOf([&] { files.readAt(1, 1, bytes); }));
  });
  EXPECT_EQ(result, "read: " + expectError(ErrorNumber::PathFileAccessError));
  // Gives the right to read back, which the check below needs when the tests themselves do not run
  // as root.
  chmod(path("WO.GB").c_str(), 0644);
  EXPECT_EQ(readBytes(path("WO.GB")), "aXYdef");
}

TEST_F(BinaryFilesTest, RefusedAccessInEveryFormEndsTheOpen) {
  // Four refusals, one error: a file without any rights, an old and a new name in a folder that
  // may not be entered, and a new name in a folder that takes no entries.
  writeBytes(path("NONE.GB"), "abc");
  chmod(path("NONE.GB").c_str(), 0000);
  testing::makeDirectory(path("locked"));
  writeBytes(path("locked/X.GB"), "abc");
  chmod(path("locked").c_str(), 0666);  // entries visible, but no search
  testing::makeDirectory(path("shut"));
  chmod(path("shut").c_str(), 0555);  // no new entries
  std::string result = asNobody([&] {
    std::string seen;
    // Number 1 serves all four names, which works because none of the opens succeeds.
    for (std::string name : {"none.gb", "locked\\x.gb", "locked\\new.gb", "shut\\new.gb"})
      seen += name + ": " + describe(errorOf([&] { files.openFile(name, 1); })) + "; ";
    return seen;
  });
  std::string refused = expectError(ErrorNumber::PathFileAccessError);
  EXPECT_EQ(result, "none.gb: " + refused + "; locked\\x.gb: " + refused +
                        "; locked\\new.gb: " + refused + "; shut\\new.gb: " + refused + "; ");
  // Opens the folder again so that its contents can be checked: the attempt at "new.gb" must have
  // left nothing there.
  chmod(path("locked").c_str(), 0777);
  EXPECT_EQ(entriesOf(path("locked")), std::vector<std::string>{"X.GB"});
  EXPECT_TRUE(entriesOf(path("shut")).empty());
}

TEST_F(BinaryFilesTest, ADirectoryThatCannotBeListedIsSearchedAsTyped) {
  testing::makeDirectory(path("hidden"));
  writeBytes(path("hidden/X.GB"), "abc");
  writeBytes(path("hidden/lower.gb"), "low");
  writeBytes(path("hidden/Mixed.gb"), "mix");
  // Without the right to list, other spellings cannot be discovered, only tried. "x.gb" is reached
  // as X.GB and "LOWER.GB" as lower.gb, while "mixed.gb" misses Mixed.gb, which is neither all
  // capitals nor all small letters.
  chmod(path("hidden").c_str(), 0333);  // search and write, no listing
  struct Case {
    std::string name;
    std::string bytes;  // what the first three bytes read
  };
  const std::vector<Case> cases = {
      {"hidden\\x.gb", "abc"},
      {"hidden\\LOWER.GB", "low"},
      // Neither the capitals nor the small letters of it: a new, empty file.
      {"hidden\\mixed.gb", std::string(3, '\0')},
      {"hidden\\new.gb", std::string(3, '\0')},
  };
  std::string result = asNobody([&] {
    std::string seen;
    for (const Case& c : cases) {
      // Filled with blanks first, so the zeros expected from a new, empty file cannot be
      // leftovers.
      std::string bytes(3, ' ');
      auto error = errorOf([&] {
        files.openFile(c.name, 1);
        files.readAt(1, 1, bytes);
        files.closeFile(1);
      });
      seen += c.name + ": " + describe(error) + " " + bytes + "; ";
    }
    return seen;
  });
  std::string expected;
  // Built in the same form as the child's text. The zero bytes of the new files are part of it,
  // and std::string compares them like any others.
  for (const Case& c : cases) expected += c.name + ": no error " + c.bytes + "; ";
  EXPECT_EQ(result, expected);
  chmod(path("hidden").c_str(), 0777);
  // Two files are new, MIXED.GB and NEW.GB, both in capitals. Mixed.gb still stands beside the
  // first, untouched.
  EXPECT_EQ(entriesOf(path("hidden")),
            (std::vector<std::string>{"MIXED.GB", "Mixed.gb", "NEW.GB", "X.GB", "lower.gb"}));
}

// Two long names of one folder whose aliases are the same, found by trying names in turn.
std::pair<std::string, std::string> namesSharingAnAlias() {
  std::map<std::string, std::string> seen;
  for (int i = 0;; ++i) {
    std::string name = "shared " + std::to_string(i) + ".gb";
    // `emplace` keeps the older entry when the key is taken. So `added` is false at the first
    // collision, and `at->second` is the earlier name with that alias.
    auto [at, added] = seen.emplace(aliasOf(name), name);
    if (!added) return {at->second, name};
  }
}

TEST_F(BinaryFilesTest, AnAliasThatTwoNamesShareNamesNeither) {
  auto [first, second] = namesSharingAnAlias();
  std::string alias = aliasOf(first);
  // The rest proves nothing unless the two aliases really agree, so the test stops here if they do
  // not.
  ASSERT_EQ(aliasOf(second), alias);
  std::string rom = patternBytes(400, 7);
  writeBytes(path(first), rom);
  writeBytes(path(second), rom);
  // Neither file is picked, and the alias is not taken as the name of a new file either; the list
  // of entries below confirms that.
  EXPECT_EQ(describe(errorOf([&] { files.openFile(alias, 1); })),
            expectError(ErrorNumber::FileNotFound));
  EXPECT_FALSE(files.isOpen(1));
  EXPECT_EQ(readBytes(path(first)), rom);
  EXPECT_EQ(readBytes(path(second)), rom);
  std::vector<std::string> both = {first, second};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(entriesOf(folder.path()), both);
  // With one of them gone, the alias names the other.
  std::filesystem::remove(path(first));
  files.openFile(alias, 1);
  files.writeAt(1, 1, "Z");
  files.closeFile(1);
  EXPECT_EQ(readBytes(path(second)), "Z" + rom.substr(1));
}

// The alias table on a real folder: whatever happens to the other entries, an alias writes
// to its own file or, where another name has come to share it, to none.
TEST_F(BinaryFilesTest, AnAliasNamesItsOwnFileWhateverHappensAroundIt) {
  const std::string target = "super game two.gb";
  const std::string alias = aliasOf(target);
  std::string rom = patternBytes(400, 8);
  writeBytes(path(target), rom);
  writeBytes(path("super game one.gb"), rom);
  // The steps build on one another: each changes the folder as the step before left it, so their
  // order is part of the test.
  struct Step {
    std::string what;
    std::function<void()> change;
    bool named = true;  // false: the alias now names no file
  };
  // The alias must depend on the file's own name and not on its neighbours or their number. The
  // one step that takes it away creates a file whose real name is the alias; once that file is
  // removed, the alias names the target again.
  const std::vector<Step> steps = {
      {"nothing else", [] {}},
      {"added before it",
       [&] {
         writeBytes(path("super game a.gb"), rom);
         writeBytes(path("super game extra.gb"), rom);
         writeBytes(path("SUPERG~1.GB"), rom);
       }},
      {"one removed", [&] { std::filesystem::remove(path("super game one.gb")); }},
      {"one renamed",
       [&] { std::filesystem::rename(path("super game a.gb"), path("super game three.gb")); }},
      {"a name in other case", [&] { writeBytes(path("Super Game Two.gb"), rom); }},
      {"a file given the alias as its name", [&] { writeBytes(path(alias), rom); }, false},
      {"that file gone again", [&] { std::filesystem::remove(path(alias)); }},
      {"hundreds more",
       [&] {
         for (int i = 0; i < 300; ++i)
           writeBytes(path("super game " + std::to_string(i) + ".gb"), rom);
       }},
  };
  std::string expected = rom;
  // A new letter for each step, so that a write which went nowhere cannot pass for the one before.
  // The first five steps leave 'e'; the sixth is refused, so 'f' is skipped and 'e' must still
  // stand; the seventh writes 'g'.
  char mark = 'a';
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(describe(errorOf([&] {
                files.openFile(alias, 1);
                files.writeAt(1, 1, std::string(1, mark));
                files.closeFile(1);
              })),
              step.named ? "no error" : expectError(ErrorNumber::FileNotFound))
        << step.what;
    if (step.named) expected[0] = mark;
    ++mark;
    EXPECT_EQ(readBytes(path(target)), expected) << step.what;
  }
  // Every other file must still hold the original bytes: no write through the alias, in any step,
  // may have landed in a neighbour.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    if (entry.path().filename() == target) continue;
    EXPECT_EQ(readBytes(entry.path()), rom) << entry.path();
  }
}

// Writes beyond what the process may write fail like a full disk.
TEST_F(BinaryFilesTest, AWriteThatDoesNotFitIsADiskFull) {
  std::string rom = patternBytes(500, 4);
  writeBytes(path("BIG.GB"), rom);
  // The limit is set in a child because a process cannot simply take it back: lowering the hard
  // limit is final for an ordinary user.
  std::string result = inChild([&] {
    ignoreWriteSignals();  // as the program does first, so a write fails instead of killing it
    rlimit limit{1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    std::string seen;
    // Partly beyond the limit: a short write.
    seen += describe(errorOf([&] {
      files.openFile("big.gb", 1);
      files.writeAt(1, 999, "abc");
    }));
    // A write that finds the disk full also closes its file. The second open under number 1 relies
    // on that; otherwise it would fail as already open.
    seen += files.isOpen(1) ? " still open;" : " closed;";
    // Wholly beyond it: refused outright.
    seen += " " + describe(errorOf([&] {
              files.openFile("big.gb", 1);
              files.writeAt(1, 2000, "abc");
            }));
    seen += files.isOpen(1) ? " still open" : " closed";
    return seen;
  });
  std::string full = expectError(ErrorNumber::DiskFull);
  EXPECT_EQ(result, full + " closed; " + full + " closed");
  // Offsets 998 and 999 are the last two the limit allows.
  std::string expected = rom + std::string(498, '\0') + "ab";
  EXPECT_EQ(readBytes(path("BIG.GB")), expected);
}

TEST_F(BinaryFilesTest, AFullFileSystemIsADiskFull) {
  testing::makeDirectory(path("disk"));
  std::string result = inChild([&] {
    if (!testing::mountPrivateTmpfs(path("disk"), size_t{64} * 1024))
      return std::string("no mount");
    std::string rom = patternBytes(1000, 5);
    writeBytes(path("disk/ROM.GB"), rom);
    auto error = errorOf([&] {
      files.openFile("disk\\rom.gb", 1);
      // Starts right behind the 1000 bytes of the file and goes on in adjoining blocks. A disk of
      // 65,536 bytes holds fewer than 16 of them, so the upper bound matters only if the size
      // limit does not work; then the loop still ends.
      for (int32_t position = 1001; position < 10'000'000; position += 4096)
        files.writeAt(1, position, std::string(4096, 'z'));
    });
    // Running out of space may cost the new bytes, but not those that were there before.
    std::string start = readBytes(path("disk/ROM.GB")).substr(0, 1000);
    return describe(error) + (start == rom ? " kept" : " damaged");
  });
  if (result == "no mount") GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(result, expectError(ErrorNumber::DiskFull) + " kept");
}

TEST_F(BinaryFilesTest, AFullDirectoryRefusesANewFile) {
  testing::makeDirectory(path("disk"));
  std::string result = inChild([&] {
    // The third argument keeps the number of entries small, so the disk runs out of entries long
    // before it runs out of space.
    if (!testing::mountPrivateTmpfs(path("disk"), size_t{64} * 1024, 8))
      return std::string("no mount");
    // Use up the entries that this tmpfs can hold.
    for (int i = 0;; ++i) {
      std::string name = path("disk/F" + std::to_string(i));
      int handle = ::open(name.c_str(), O_CREAT | O_WRONLY, 0666);
      // Each file is closed as soon as it is made, so the failure that ends the loop comes from
      // the full disk and not from a lack of descriptors.
      if (handle < 0) break;
      ::close(handle);
      if (i > 100000) return std::string("no limit");
    }
    return describe(errorOf([&] { files.openFile("disk\\new.gb", 1); }));
  });
  if (result == "no mount") GTEST_SKIP() << "no tmpfs can be mounted here";
  if (result == "no limit") GTEST_SKIP() << "this tmpfs has no limit on entries";
  // The same error as for a lack of handles, and not "disk full", although it is the disk that has
  // no room for the entry.
  EXPECT_EQ(result, expectError(ErrorNumber::TooManyFiles));
}

TEST_F(BinaryFilesTest, AWriteProtectedDiskShowsTheFileAndRefusesTheWrite) {
  testing::makeDirectory(path("disk"));
  std::string result = inChild([&] {
    if (!testing::mountPrivateTmpfs(path("disk"), size_t{64} * 1024))
      return std::string("no mount");
    std::string rom = patternBytes(400, 6);
    writeBytes(path("disk/ROM.GB"), rom);
    // The ROM has to be written first, since nothing can be put on the disk after this.
    if (!testing::remountReadOnly(path("disk"))) return std::string("no mount");
    std::string title(16, ' ');
    auto shown = errorOf([&] {
      files.openFile("disk\\rom.gb", 1);
      files.readAt(1, 309, title);
    });
    if (shown || title != rom.substr(308, 16)) return "not shown: " + describe(shown);
    std::string seen = describe(errorOf([&] { files.writeAt(1, 309, "NEW"); }));
    // Uses number 2, so the result does not depend on whether the refused write left number 1
    // open.
    seen += "; " + describe(errorOf([&] { files.openFile("disk\\new.gb", 2); }));
    return seen + (readBytes(path("disk/ROM.GB")) == rom ? " kept" : " damaged");
  });
  if (result == "no mount") GTEST_SKIP() << "no tmpfs can be mounted here";
  // A protected disk gives "permission denied", whereas a file protected by its own mode bits
  // gives the path/file access error in the tests above.
  std::string denied = expectError(ErrorNumber::PermissionDenied);
  EXPECT_EQ(result, denied + "; " + denied + " kept");
}

TEST_F(BinaryFilesTest, RunningOutOfHandlesIsTooManyFiles) {
  // Made before the limit is set, so that the opens meet existing files and fail for want of
  // handles alone.
  for (int i = 1; i <= 40; ++i) writeBytes(path("F" + std::to_string(i)), "x");
  std::string result = inChild([&] {
    rlimit limit{16, 16};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
    int opened = 0;
    auto error = errorOf([&] {
      // `opened` goes up only after an open that succeeded, since a failure leaves the loop first.
      // All 40 numbers are valid, and the count must stay below 16 because the process already
      // holds some descriptors of its own.
      for (int i = 1; i <= 40; ++i, ++opened) files.openFile("f" + std::to_string(i), i);
    });
    return describe(error) + (opened > 0 && opened < 16 ? " in time" : " late");
  });
  EXPECT_EQ(result, expectError(ErrorNumber::TooManyFiles) + " in time");
}

TEST_F(BinaryFilesTest, APipeIsNoFile) {
  ASSERT_EQ(mkfifo(path("PIPE.GB").c_str(), 0666), 0);
  EXPECT_EQ(describe(errorOf([&] { files.openFile("pipe.gb", 1); })),
            expectError(ErrorNumber::PathFileAccessError));
}

// Neither a pipe nor a device is opened to find out what it is, however its name is reached:
// the folder's watch sees no open of it.
TEST_F(BinaryFilesTest, APipeOrADeviceIsRefusedWithoutBeingOpened) {
  ASSERT_EQ(mkfifo(path("PIPE.GB").c_str(), 0666), 0);
  ASSERT_EQ(symlink("PIPE.GB", path("pipelink.gb").c_str()), 0);
  // Reached by its exact name, in another case and through a symbolic link: the type has to be
  // found out without an open in each of these ways.
  std::vector<std::string> names = {"PIPE.GB", "pipe.gb", "pipelink.gb"};
  // The null device, so that an open by mistake does no harm; only where nodes can be made.
  if (mknod(path("NULL.GB").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    names.insert(names.end(), {"NULL.GB", "null.gb"});
  // Non-blocking, so that reading an empty queue returns at once. With no open to report, a
  // blocking read would hang the test.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.path().c_str(), IN_OPEN), 0);
  // Empties the queue and returns the names opened since the last call, so each name is judged by
  // its own events.
  auto opened = [&] {
    std::string seen;
    alignas(inotify_event) char events[4096];
    for (ssize_t n = 0; (n = read(watch, events, sizeof events)) > 0;) {
      for (char* at = events; at < events + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        // Events of the folder itself carry no name and are left out: looking through the folder
        // is allowed, opening its entries is not.
        if (event->len > 0) seen += std::string(event->name) + " ";
        // Events vary in length: `len` counts the name with its padding, so the next one starts
        // that far behind the fixed part.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return seen;
  };
  for (const std::string& name : names) {
    EXPECT_EQ(describe(errorOf([&] { files.openFile(name, 1); })),
              expectError(ErrorNumber::PathFileAccessError))
        << name;
    EXPECT_EQ(opened(), "") << name;
  }
  // The watch does see an open of the pipe.
  int reader = ::open(path("PIPE.GB").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A counter-check: had the watch been deaf, the empty results above would have meant nothing.
  EXPECT_EQ(opened(), "PIPE.GB ");
  close(reader);
  close(watch);
}

// A name spelt just as an entry is names that entry, whatever others differ from it in case
// only; a spelling that no entry has goes by the name in capitals, then by the one entry that
// answers in other case. Folders are found the same way.
TEST_F(BinaryFilesTest, TheEntrySpeltAsTypedIsTheOneMeant) {
  // Needs a folder that tells case apart. For "tetris" the spelling in capitals exists and settles
  // an unmatched name such as "tetris.GB"; for "zelda" it does not, so "ZELDA.GB" fits two entries
  // and names neither. "only.gb" has no rival and answers to any case.
  const std::vector<std::string> entries = {"tetris.gb", "Tetris.gb", "TETRIS.GB", "zelda.gb",
                                            "Zelda.gb",  "roms/x.gb", "Roms/x.gb", "only.gb"};
  testing::makeDirectory(path("roms"));
  testing::makeDirectory(path("Roms"));
  struct Case {
    std::string typed;
    std::string written;  // "" where the name names no entry
    ErrorNumber error = ErrorNumber::FileNotFound;
  };
  for (const Case& c : {
           Case{"tetris.gb", "tetris.gb"},
           Case{"Tetris.gb", "Tetris.gb"},
           Case{"TETRIS.GB", "TETRIS.GB"},
           Case{"tetris.GB", "TETRIS.GB"},
           Case{"zelda.gb", "zelda.gb"},
           Case{"ZELDA.GB", ""},
           Case{"zeldA.gb", ""},
           Case{"Only.GB", "only.gb"},
           Case{"roms\\x.gb", "roms/x.gb"},
           Case{"Roms\\X.GB", "Roms/x.gb"},
           Case{"ROMS\\x.gb", "", ErrorNumber::PathNotFound},
       }) {
    // Every file holds its own name and is written anew for each case, so the '#' of one case
    // cannot be mistaken for that of the next.
    for (const std::string& entry : entries) writeBytes(path(entry), entry);
    auto error = errorOf([&] {
      files.openFile(c.typed, 1);
      files.writeAt(1, 1, "#");
      files.closeFile(1);
    });
    EXPECT_EQ(describe(error), c.written.empty() ? expectError(c.error) : "no error") << c.typed;
    for (const std::string& entry : entries) {
      // Checks all the entries, not just the one meant: its first byte has become '#', and the
      // others are as they were.
      EXPECT_EQ(readBytes(path(entry)), entry == c.written ? "#" + entry.substr(1) : entry)
          << c.typed << " and " << entry;
    }
  }
  // The names that matched nothing were refused, not created, although a wholly new name would
  // have made a file.
  EXPECT_EQ(entriesOf(folder.path()),
            (std::vector<std::string>{"Roms", "TETRIS.GB", "Tetris.gb", "Zelda.gb", "only.gb",
                                      "roms", "tetris.gb", "zelda.gb"}));
}

TEST_F(BinaryFilesTest, ADanglingLinkIsAFileThatCannotBeFound) {
  // The entry exists but leads nowhere. The name is therefore not free for a new file, and the
  // missing target is not created through the link.
  ASSERT_EQ(symlink("/nonexistent/kartomix-target", path("LINK.GB").c_str()), 0);
  EXPECT_EQ(describe(errorOf([&] { files.openFile("link.gb", 1); })),
            expectError(ErrorNumber::FileNotFound));
}

// Every form of the name, existing or not, in a folder listed or not: 67 when no descriptor
// is left, and nothing made.
TEST_F(BinaryFilesTest, NoDescriptorLeftIsTooManyFilesWhateverTheName) {
  writeBytes(path("R.GB"), "r");
  writeBytes(path("lower.gb"), "l");
  testing::makeDirectory(path("sub"));
  writeBytes(path("sub/deep.gb"), "d");
  // The two settings of the file system must be indistinguishable here: the same error for every
  // name and the same folder afterwards.
  for (Confinement confinement : {Confinement::Kernel, Confinement::Walk}) {
    PosixFileSystem confined(folder.path(), confinement);
    BinaryFiles service(confined);
    std::string result = inChild([&] {
      // One open while descriptors are left, as the program will have made before: a
      // sanitizer's run-time checks a type on its first use with a pipe of its own.
      service.openFile("R.GB", 1);
      service.closeFile(1);
      rlimit limit{64, 64};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
      // Takes every descriptor still left and keeps them on purpose; they go when the child ends.
      // The lowered limit keeps this loop short.
      while (::open("/dev/null", O_RDONLY) >= 0) {
      }
      std::string seen;
      // One name for each way an open can go: an exact match, a match in other case, a new file, a
      // file in a folder, and the device, which gets the same error although it is no file of the
      // folder.
      for (std::string name : {"R.GB", "lower.gb", "new.gb", "sub\\deep.gb", "nul"})
        seen += name + ": " + describe(errorOf([&] { service.openFile(name, 1); })) + "; ";
      return seen;
    });
    std::string many = expectError(ErrorNumber::TooManyFiles);
    EXPECT_EQ(result, "R.GB: " + many + "; lower.gb: " + many + "; new.gb: " + many +
                          "; sub\\deep.gb: " + many + "; nul: " + many + "; ");
  }
  EXPECT_EQ(entriesOf(folder.path()), (std::vector<std::string>{"R.GB", "lower.gb", "sub"}));
}

// The file service over a file system whose closes fail after closing.
class FailingCloses : public ::testing::Test {
 protected:
  std::string path(std::string_view name) const { return folder / name; }

  TempDirectory folder;
  PosixFileSystem real{folder.path()};
};

TEST_F(FailingCloses, AFailedCloseIsReportedWithItsError) {
  struct Case {
    FileCondition fault;
    ErrorNumber error;
  };
  // A disk found full while closing is reported as an access error, unlike one found full by a
  // write, which ends as "disk full".
  for (const Case& c : {Case{FileCondition::CriticalError, ErrorNumber::DeviceIoError},
                        Case{FileCondition::AccessRefused, ErrorNumber::PathFileAccessError},
                        Case{FileCondition::SharingViolation, ErrorNumber::PermissionDenied},
                        Case{FileCondition::DiskFull, ErrorNumber::PathFileAccessError}}) {
    testing::FailingCloseFileSystem failing(real, c.fault);
    BinaryFiles service(failing);
    service.openFile("a.gb", 1);
    service.writeAt(1, 1, "A");
    EXPECT_EQ(describe(errorOf([&] { service.closeFile(1); })), expectError(c.error));
    // The number is free again, and what was written is on the disk.
    EXPECT_FALSE(service.isOpen(1));
    // Closed exactly once: after a failed close the handle is gone, so the service must not try
    // again.
    EXPECT_EQ(failing.closed.size(), 1u);
    EXPECT_EQ(readBytes(path("A.GB")), "A");
  }
}

TEST_F(FailingCloses, AtTheEndEveryFileIsClosedAndTheFirstFailureReported) {
  testing::FailingCloseFileSystem failing(real, FileCondition::CriticalError);
  BinaryFiles service(failing);
  service.openFile("a.gb", 1);
  service.openFile("b.gb", 2);
  service.openFile("nul", 3);
  // The first failure must not stop the loop: it is kept until the other files are closed, and
  // thrown then. The count of three below shows that the null device is closed through the file
  // system too.
  EXPECT_EQ(describe(errorOf([&] { service.closeAll(); })),
            expectError(ErrorNumber::DeviceIoError));
  EXPECT_EQ(failing.closed.size(), 3u);
  for (int number : {1, 2, 3}) EXPECT_FALSE(service.isOpen(number));
  // Nothing is left to close or report.
  EXPECT_EQ(describe(errorOf([&] { service.closeAll(); })), "no error");
}

TEST_F(FailingCloses, TheEndSequenceReportsACloseThatFailed) {
  testing::FakeHost host;
  // With the output redirected, the report goes to standard output, where the test can read it.
  host.streams.outputRedirected = true;
  testing::FailingCloseFileSystem failing(real, FileCondition::CriticalError);
  Runtime runtime(host.host(failing));
  int exitCode = runtime.run([&] {
    runtime.files.openFile("rom.gb", 1);
    // The program itself ends normally, so at this point the status would be 0. The failure
    // appears only when `run` closes the files left open, and it then sets both the report and the
    // status.
    runtime.end.endProgram();
  });
  // The status is the error's own number, 57 for a device I/O error, as `exitStatusOf` gives it.
  EXPECT_EQ(exitCode, 57);
  // Only the start is compared; what follows names the place in the program, which does not matter
  // here.
  EXPECT_TRUE(host.streams.output.starts_with("\r\nDevice I/O error in ")) << host.streams.output;
  EXPECT_EQ(failing.closed.size(), 1u);
}

}  // namespace
}  // namespace kartomix
