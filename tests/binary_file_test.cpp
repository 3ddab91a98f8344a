// The file service on real folders: byte-exact reads and writes, the creation of missing
// files, and the error each refusal of the host ends the program with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/posix_file_system.h"
#include "host/signal_pipe.h"
#include "runtime/binary_file.h"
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

std::string expectError(ErrorNumber number) {
  return describe(number);
}

std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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
  EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"NEW.GB"});
  EXPECT_EQ(readBytes(path("NEW.GB")), "");
}

TEST_F(BinaryFilesTest, AReadPastTheEndGivesZeroBytesAndKeepsTheLength) {
  std::string rom = patternBytes(310, 3);
  writeBytes(path("SHORT.GB"), rom);
  files.openFile("short.gb", 1);
  std::string title(16, ' ');
  files.readAt(1, 309, title);
  EXPECT_EQ(title, rom.substr(308, 2) + std::string(14, '\0'));
  std::string beyond(5, 'x');
  files.readAt(1, 1000, beyond);
  EXPECT_EQ(beyond, std::string(5, '\0'));
  EXPECT_EQ(readBytes(path("SHORT.GB")), rom);
}

TEST_F(BinaryFilesTest, AWritePastTheEndMakesTheFileLonger) {
  files.openFile("empty.gb", 1);
  files.writeAt(1, 309, "XYZ");
  EXPECT_EQ(files.fileLength(1), 311);
  files.closeFile(1);
  EXPECT_EQ(readBytes(path("EMPTY.GB")), std::string(308, '\0') + "XYZ");
}

TEST_F(BinaryFilesTest, AWriteChangesOnlyItsOwnBytes) {
  std::string rom = patternBytes(32768, 9);
  writeBytes(path("GAME.GB"), rom);
  files.openFile("game.gb", 1);
  files.writeAt(1, 309, std::string("AB\0\xff", 4));
  // Nothing is held back: another reader sees the bytes before the file is closed.
  std::string expected = rom;
  expected.replace(308, 4, std::string("AB\0\xff", 4));
  EXPECT_EQ(readBytes(path("GAME.GB")), expected);
  std::string back(6, ' ');
  files.readAt(1, 308, back);
  EXPECT_EQ(back, expected.substr(307, 6));
  files.closeFile(1);
  EXPECT_EQ(readBytes(path("GAME.GB")), expected);
}

TEST_F(BinaryFilesTest, EmptyStringsMoveNothing) {
  writeBytes(path("A.GB"), "abc");
  files.openFile("a.gb", 1);
  std::string none;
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
  EXPECT_EQ(files.fileLength(1), 10);
  files.readAt(1, 2, bytes);
  EXPECT_EQ(bytes, "123");
}

TEST_F(BinaryFilesTest, PositionsAreTestedBeforeTheFileNumber) {
  std::string bytes(1, ' ');
  EXPECT_EQ(describe(errorOf([&] { files.readAt(9, 0, bytes); })),
            expectError(ErrorNumber::BadRecordNumber));
  EXPECT_EQ(describe(errorOf([&] { files.writeAt(9, -5, "x"); })),
            expectError(ErrorNumber::BadRecordNumber));
  EXPECT_EQ(describe(errorOf([&] { files.readAt(9, 1, bytes); })),
            expectError(ErrorNumber::BadFileNameOrNumber));
  EXPECT_EQ(describe(errorOf([&] { files.writeAt(9, 1, ""); })),
            expectError(ErrorNumber::BadFileNameOrNumber));
  EXPECT_EQ(describe(errorOf([&] { files.fileLength(9); })),
            expectError(ErrorNumber::BadFileNameOrNumber));
}

TEST_F(BinaryFilesTest, ATransferPastTheLastPositionMovesNothing) {
  writeBytes(path("A.GB"), "abc");
  files.openFile("a.gb", 1);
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
  files.openFile("taken.gb", 1);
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
    EXPECT_FALSE(files.isOpen(1));
  }
  EXPECT_EQ(entriesOf(folder.path()), (std::vector<std::string>{"plain.gb", "sub"}));
  EXPECT_TRUE(entriesOf(path("sub")).empty());
}

TEST_F(BinaryFilesTest, NamesMatchExistingFilesInAnyCase) {
  testing::makeDirectory(path("Roms"));
  std::string rom = patternBytes(400);
  writeBytes(path("Roms/Puzzle.gb"), rom);
  writeBytes(path("Roms/monster red.gb"), rom);
  files.openFile("roms\\PUZZLE.gb", 1);
  files.writeAt(1, 1, "P");
  files.openFile("ROMS/mon~1h6h.gb", 2);
  files.writeAt(2, 2, "M");
  files.closeAll();
  EXPECT_EQ(entriesOf(path("Roms")), (std::vector<std::string>{"Puzzle.gb", "monster red.gb"}));
  EXPECT_EQ(readBytes(path("Roms/Puzzle.gb")), "P" + rom.substr(1));
  EXPECT_EQ(readBytes(path("Roms/monster red.gb")), rom.substr(0, 1) + "M" + rom.substr(2));
}

TEST_F(BinaryFilesTest, NulIsADeviceThatCountsWhatItGets) {
  files.openFile("sub\\..\\nul.gb", 1);
  EXPECT_EQ(files.fileLength(1), 0);
  files.writeAt(1, 309, "HELLO");
  files.writeAt(1, 1, "AB");
  EXPECT_EQ(files.fileLength(1), 7);
  std::string bytes(4, 'x');
  files.readAt(1, 1, bytes);
  EXPECT_EQ(bytes, std::string(4, '\0'));
  files.closeFile(1);
  EXPECT_TRUE(entriesOf(folder.path()).empty());
}

TEST_F(BinaryFilesTest, ClosingIsQuietAndFreesTheNumber) {
  files.closeFile(1);
  files.closeFile(0);
  files.closeFile(1000);
  files.openFile("a.gb", 1);
  files.openFile("b.gb", 255);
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
  return inChild(body, true);
}

TEST_F(BinaryFilesTest, AReadOnlyFileIsShownAndThenRefusesTheWrite) {
  std::string rom = patternBytes(1024, 1);
  writeBytes(path("RO.GB"), rom);
  chmod(path("RO.GB").c_str(), 0444);
  std::string result = asNobody([&] {
    std::string title(16, ' ');
    auto opened = errorOf([&] {
      files.openFile("ro.gb", 1);
      files.readAt(1, 309, title);
    });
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
      files.writeAt(1, 2, "XY");
    });
    if (written) return "open or write: " + describe(written);
    std::string bytes(2, ' ');
    return "read: " + describe(errorOf([&] { files.readAt(1, 1, bytes); }));
  });
  EXPECT_EQ(result, "read: " + expectError(ErrorNumber::PathFileAccessError));
  EXPECT_EQ(readBytes(path("WO.GB")), "aXYdef");
}

TEST_F(BinaryFilesTest, RefusedAccessInEveryFormEndsTheOpen) {
  writeBytes(path("NONE.GB"), "abc");
  chmod(path("NONE.GB").c_str(), 0000);
  testing::makeDirectory(path("locked"));
  writeBytes(path("locked/X.GB"), "abc");
  chmod(path("locked").c_str(), 0666);  // entries visible, but no search
  testing::makeDirectory(path("shut"));
  chmod(path("shut").c_str(), 0555);  // no new entries
  std::string result = asNobody([&] {
    std::string seen;
    for (std::string name : {"none.gb", "locked\\x.gb", "locked\\new.gb", "shut\\new.gb"})
      seen += name + ": " + describe(errorOf([&] { files.openFile(name, 1); })) + "; ";
    return seen;
  });
  std::string refused = expectError(ErrorNumber::PathFileAccessError);
  EXPECT_EQ(result, "none.gb: " + refused + "; locked\\x.gb: " + refused +
                        "; locked\\new.gb: " + refused + "; shut\\new.gb: " + refused + "; ");
  chmod(path("locked").c_str(), 0777);
  EXPECT_EQ(entriesOf(path("locked")), std::vector<std::string>{"X.GB"});
  EXPECT_TRUE(entriesOf(path("shut")).empty());
}

TEST_F(BinaryFilesTest, ADirectoryThatCannotBeListedIsSearchedAsTyped) {
  testing::makeDirectory(path("hidden"));
  writeBytes(path("hidden/X.GB"), "abc");
  chmod(path("hidden").c_str(), 0333);  // search and write, no listing
  std::string result = asNobody([&] {
    std::string bytes(3, ' ');
    auto error = errorOf([&] {
      files.openFile("hidden\\x.gb", 1);
      files.readAt(1, 1, bytes);
    });
    return describe(error) + " " + bytes;
  });
  EXPECT_EQ(result, "no error abc");
}

// Writes beyond what the process may write fail like a full disk.
TEST_F(BinaryFilesTest, AWriteThatDoesNotFitIsADiskFull) {
  std::string rom = patternBytes(500, 4);
  writeBytes(path("BIG.GB"), rom);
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
    if (!testing::mountPrivateTmpfs(path("disk"), 64 * 1024)) return std::string("no mount");
    std::string rom = patternBytes(1000, 5);
    writeBytes(path("disk/ROM.GB"), rom);
    auto error = errorOf([&] {
      files.openFile("disk\\rom.gb", 1);
      for (int32_t position = 1001; position < 10'000'000; position += 4096)
        files.writeAt(1, position, std::string(4096, 'z'));
    });
    std::string start = readBytes(path("disk/ROM.GB")).substr(0, 1000);
    return describe(error) + (start == rom ? " kept" : " damaged");
  });
  if (result == "no mount") GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(result, expectError(ErrorNumber::DiskFull) + " kept");
}

TEST_F(BinaryFilesTest, AFullDirectoryRefusesANewFile) {
  testing::makeDirectory(path("disk"));
  std::string result = inChild([&] {
    if (!testing::mountPrivateTmpfs(path("disk"), 64 * 1024, 8)) return std::string("no mount");
    // Use up the entries that this tmpfs can hold.
    for (int i = 0;; ++i) {
      std::string name = path("disk/F" + std::to_string(i));
      int handle = ::open(name.c_str(), O_CREAT | O_WRONLY, 0666);
      if (handle < 0) break;
      ::close(handle);
      if (i > 100000) return std::string("no limit");
    }
    return describe(errorOf([&] { files.openFile("disk\\new.gb", 1); }));
  });
  if (result == "no mount") GTEST_SKIP() << "no tmpfs can be mounted here";
  if (result == "no limit") GTEST_SKIP() << "this tmpfs has no limit on entries";
  EXPECT_EQ(result, expectError(ErrorNumber::TooManyFiles));
}

TEST_F(BinaryFilesTest, AWriteProtectedDiskShowsTheFileAndRefusesTheWrite) {
  testing::makeDirectory(path("disk"));
  std::string result = inChild([&] {
    if (!testing::mountPrivateTmpfs(path("disk"), 64 * 1024)) return std::string("no mount");
    std::string rom = patternBytes(400, 6);
    writeBytes(path("disk/ROM.GB"), rom);
    if (!testing::remountReadOnly(path("disk"))) return std::string("no mount");
    std::string title(16, ' ');
    auto shown = errorOf([&] {
      files.openFile("disk\\rom.gb", 1);
      files.readAt(1, 309, title);
    });
    if (shown || title != rom.substr(308, 16)) return "not shown: " + describe(shown);
    std::string seen = describe(errorOf([&] { files.writeAt(1, 309, "NEW"); }));
    seen += "; " + describe(errorOf([&] { files.openFile("disk\\new.gb", 2); }));
    return seen + (readBytes(path("disk/ROM.GB")) == rom ? " kept" : " damaged");
  });
  if (result == "no mount") GTEST_SKIP() << "no tmpfs can be mounted here";
  std::string denied = expectError(ErrorNumber::PermissionDenied);
  EXPECT_EQ(result, denied + "; " + denied + " kept");
}

TEST_F(BinaryFilesTest, RunningOutOfHandlesIsTooManyFiles) {
  for (int i = 1; i <= 40; ++i) writeBytes(path("F" + std::to_string(i)), "x");
  std::string result = inChild([&] {
    rlimit limit{16, 16};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
    int opened = 0;
    auto error = errorOf([&] {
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

TEST_F(BinaryFilesTest, ADanglingLinkIsAFileThatCannotBeFound) {
  ASSERT_EQ(symlink("/nonexistent/kartomix-target", path("LINK.GB").c_str()), 0);
  EXPECT_EQ(describe(errorOf([&] { files.openFile("link.gb", 1); })),
            expectError(ErrorNumber::FileNotFound));
}

}  // namespace
}  // namespace kartomix
