// The header tool as whole sessions: keys in, the screen and the ROM file out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host/posix/signal_pipe.h"
#include "support/file_fixtures.h"
#include "support/program_harness.h"

namespace kartomix::testing {
namespace {

using std::chrono::seconds;

constexpr size_t kTitleOffset = 0x134;
constexpr size_t kChecksumOffset = 0x14D;
const std::string kAlphabet = "ABCDEFGHIJKLMNOP";

// F1, the ROM's name, a look at the screen at the title prompt, the title, then F5 to end.
int headerSession(ProgramHarness& program, std::string_view romName, std::string_view title) {
  program.keys().fn(1).type(romName).type("\r");
  program.snapshot().type(title).type("\r").fn(5);
  return program.run();
}

std::string withTitle(std::string rom, std::string_view title) {
  rom.replace(kTitleOffset, title.size(), title);
  return rom;
}

TEST(HeaderTool, ShowsTheTitleAndWritesTheTypedOneOverItsFirstBytes) {
  ProgramHarness program;
  std::string rom = makeRom(32768, kAlphabet);
  program.drive.write("TETRIS.GB", rom);
  EXPECT_EQ(headerSession(program, "tetris.gb", "XYZ"), 0);
  ASSERT_EQ(program.snapshots.size(), 1u);
  const Frame& shown = program.snapshots[0];
  EXPECT_EQ(rowText(shown, 15), "Name of the ROM >tetris.gb");
  EXPECT_EQ(rowText(shown, 17), "Actual Header : ABCDEFGHIJKLMNOP");
  EXPECT_EQ(rowText(shown, 19),
            "To change the header type it below, if you don't wanna change then leave");
  EXPECT_EQ(rowText(shown, 20), "it blank");
  EXPECT_EQ(rowText(shown, 21), ">");
  std::string after = program.drive.read("TETRIS.GB");
  EXPECT_EQ(after, withTitle(rom, "XYZ"));
  EXPECT_EQ(after.substr(kTitleOffset, 16), "XYZDEFGHIJKLMNOP");
  // The header checksum covers the title and is left as it was.
  EXPECT_EQ(after[kChecksumOffset], rom[kChecksumOffset]);
}

TEST(HeaderTool, WritesTitlesAsTyped) {
  struct Case {
    std::string typed;
    std::string written;
  };
  for (const Case& c : {Case{"SUPERMARIOLAND16", "SUPERMARIOLAND16"}, Case{"zelda", "zelda"},
                        Case{"\"A B, C\"", "A B, C"}, Case{"  POKEMON  ", "POKEMON"},
                        // Nothing beyond the field: a longer title loses its end.
                        Case{"ABCDEFGHIJKLMNOPQRSTUV", "ABCDEFGHIJKLMNOP"}}) {
    ProgramHarness program;
    std::string rom = makeRom(32768, "OLD TITLE");
    program.drive.write("ROM.GB", rom);
    headerSession(program, "rom.gb", c.typed);
    EXPECT_EQ(program.drive.read("ROM.GB"), withTitle(rom, c.written)) << c.typed;
  }
}

TEST(HeaderTool, ATitleWithACommaOutsideQuotesIsAskedForAgain) {
  ProgramHarness program;
  std::string rom = makeRom(1024, kAlphabet);
  program.drive.write("ROM.GB", rom);
  program.keys().fn(1).type("rom.gb\r").type("A,B\r");
  program.snapshot().type("AB\r").fn(5);
  program.run();
  ASSERT_EQ(program.snapshots.size(), 1u);
  // One empty row between the typed line and the answer, then the prompt again.
  EXPECT_EQ(rowText(program.snapshots[0], 21), ">A,B");
  EXPECT_EQ(rowText(program.snapshots[0], 22), "");
  EXPECT_EQ(rowText(program.snapshots[0], 23), "Redo from start");
  EXPECT_EQ(rowText(program.snapshots[0], 24), ">");
  EXPECT_EQ(program.drive.read("ROM.GB"), withTitle(rom, "AB"));
}

TEST(HeaderTool, EnterAloneLeavesEverythingAsItWas) {
  // At the name prompt: no file is opened or made, and the menu comes back.
  {
    ProgramHarness program;
    program.keys().fn(1).type("   \r");
    program.snapshot().fn(5);
    EXPECT_EQ(program.run(), 0);
    ASSERT_EQ(program.snapshots.size(), 1u);
    EXPECT_EQ(rowText(program.snapshots[0], 5).find("KARTOMIX"), 29u);
    EXPECT_TRUE(std::filesystem::is_empty(program.drive.path()));
  }
  // At the title prompt: the ROM is not written.
  {
    ProgramHarness program;
    std::string rom = makeRom(32768, kAlphabet);
    program.drive.write("ROM.GB", rom);
    headerSession(program, "ROM.GB", "");
    EXPECT_EQ(program.drive.read("ROM.GB"), rom);
  }
}

TEST(HeaderTool, AShortFileShowsZeroBytesAsBlanks) {
  ProgramHarness program;
  std::string rom = makeRom(310, "");
  rom[308] = 'H';
  rom[309] = 'I';
  program.drive.write("SHORT.GB", rom);
  headerSession(program, "short.gb", "");
  ASSERT_EQ(program.snapshots.size(), 1u);
  std::string shown = rowText(program.snapshots[0], 17);
  EXPECT_EQ(shown.substr(0, 18), "Actual Header : HI");
  EXPECT_EQ(shown.find_first_not_of(' ', 18), std::string::npos);
  EXPECT_EQ(program.drive.read("SHORT.GB"), rom);
}

TEST(HeaderTool, AMissingFileIsCreatedAndGrowsWithTheTitle) {
  {
    ProgramHarness program;
    headerSession(program, "new.gb", "");
    ASSERT_EQ(program.snapshots.size(), 1u);
    // Sixteen zero bytes, shown as blanks.
    EXPECT_EQ(rowText(program.snapshots[0], 17), "Actual Header :");
    ASSERT_TRUE(program.drive.exists("NEW.GB"));
    EXPECT_EQ(program.drive.read("NEW.GB"), "");
  }
  {
    ProgramHarness program;
    headerSession(program, "new.gb", "ABC");
    EXPECT_EQ(program.drive.read("NEW.GB"), std::string(308, '\0') + "ABC");
  }
}

TEST(HeaderTool, FunctionKeysTypeTheirWordsAtEitherPrompt) {
  // F1 at the name prompt opens, and here creates, HEADER.
  {
    ProgramHarness program;
    program.keys().fn(1).fn(1);
    program.snapshot().type("\r").fn(5);
    program.run();
    ASSERT_EQ(program.snapshots.size(), 1u);
    EXPECT_EQ(rowText(program.snapshots[0], 15), "Name of the ROM >header");
    EXPECT_TRUE(program.drive.exists("HEADER"));
    EXPECT_EQ(program.drive.read("HEADER"), "");
  }
  // F1 at the title prompt writes the word in small letters.
  {
    ProgramHarness program;
    std::string rom = makeRom(1024, kAlphabet);
    program.drive.write("ROM.GB", rom);
    program.keys().fn(1).type("rom.gb\r").fn(1).fn(5);
    program.run();
    EXPECT_EQ(program.drive.read("ROM.GB"), withTitle(rom, "header"));
  }
}

TEST(HeaderTool, FindsTheRomWhateverTheCaseOfItsName) {
  ProgramHarness program;
  std::string rom = makeRom(2048, kAlphabet);
  program.drive.write("Monster Red.gb", rom);
  headerSession(program, "mon~9bzq.gb", "MR");
  EXPECT_EQ(program.drive.read("Monster Red.gb"), withTitle(rom, "MR"));
  EXPECT_FALSE(program.drive.exists("MON~9BZQ.GB"));
}

// The report row and the prompt after it, as a session that ended in an error shows them.
struct Report {
  int exitCode = -1;
  std::string screen;
};

std::string reportStart(std::string_view message) {
  return std::string(message) + " in line No line number in module KARTMIX  at address ";
}

// The report with the values of its address replaced, once their form is checked.
std::string maskAddress(std::string text) {
  constexpr std::string_view kAt = " at address ";
  size_t at = text.find(kAt);
  if (at == std::string::npos || at + kAt.size() + 9 > text.size()) return text;
  std::string address = text.substr(at + kAt.size(), 9);
  bool wellFormed = address[4] == ':' &&
                    address.find_first_not_of("0123456789ABCDEF:") == std::string::npos &&
                    address.find(':') == 4;
  if (wellFormed) text.replace(at + kAt.size(), 9, "XXXX:XXXX");
  return text;
}

// What the screen shows from `firstRow` on: the report, as long as it runs on over full
// rows, then the next two rows, each behind a '|'.
std::string shownReport(const Frame& screen, int firstRow) {
  std::string text;
  int row = firstRow;
  for (;;) {
    std::string line = rowText(screen, row++);
    text += line;
    if (line.size() < 80 || row > 25 || rowText(screen, row).empty()) break;
  }
  return maskAddress(text) + "|" + rowText(screen, row) + "|" + rowText(screen, row + 1);
}

// The same from the row where the report of `message` begins, wherever the screen scrolled.
std::string shownReport(const Frame& screen, std::string_view message) {
  for (int row = 1; row <= 25; ++row)
    if (rowText(screen, row).starts_with(message)) return shownReport(screen, row);
  return "no report of " + std::string(message) + " on\n" + screenText(screen);
}

std::string expectedReport(std::string_view message) {
  return reportStart(message) + "XXXX:XXXX||Hit any key to return to system";
}

// Asserts that `screen` shows the report of `message` from the row below the cursor's, then
// the prompt after one empty row.
void expectReport(const Frame& screen, int cursorRow, std::string_view message) {
  EXPECT_EQ(shownReport(screen, cursorRow + 1), expectedReport(message)) << screenText(screen);
}

TEST(HeaderTool, EveryWrongNameEndsTheProgramWithItsReport) {
  struct Case {
    std::string name;
    std::string message;
    int exitCode;
  };
  for (const Case& c :
       {Case{"*.gb", "Bad file name", 64}, Case{"a.b.c", "Bad file name", 64},
        Case{"monster red.gb", "Bad file name", 64}, Case{"..", "Bad file name", 64},
        Case{"x|y", "Bad file name", 64}, Case{"KYBD:", "Device unavailable", 68},
        Case{"lpt1:", "Device unavailable", 68}, Case{"b:x.gb", "Device unavailable", 68},
        Case{"con", "Device unavailable", 68}, Case{"nosuch\\x.gb", "Path not found", 76},
        Case{"a:\\x.gb", "Path not found", 76}, Case{"sub", "Path/File access error", 75},
        Case{"dead.gb", "File not found", 53}}) {
    ProgramHarness program;
    std::filesystem::create_directory(program.drive.file("sub"));
    std::filesystem::create_symlink("/nonexistent/kartomix-target", program.drive.file("dead.gb"));
    program.keys().fn(1).type(c.name).type("\r");
    program.snapshot().type("q");
    EXPECT_EQ(program.run(), c.exitCode) << c.name;
    ASSERT_EQ(program.snapshots.size(), 1u);
    SCOPED_TRACE(c.name);
    expectReport(program.snapshots[0], 16, c.message);
    // Nothing was made or changed on the way.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(program.drive.path()))
      entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"dead.gb", "sub"}));
  }
}

TEST(HeaderTool, AReadOnlyRomIsShownAndThenRefusesTheNewTitle) {
  // As the unprivileged user, who owns the folder but may not write the file.
  std::string result = inChild(
      [&] {
        ProgramHarness program;
        std::string rom = makeRom(32768, kAlphabet);
        program.drive.write("RO.GB", rom);
        chmod(program.drive.file("RO.GB").c_str(), 0444);
        program.keys().fn(1).type("ro.gb\r");
        program.snapshot().type("NEW\r");
        program.snapshot().type("q");
        std::string seen = "exit " + std::to_string(program.run());
        if (program.snapshots.size() != 2) return seen + " snapshots missing";
        seen += "\n" + rowText(program.snapshots[0], 17);
        seen += "\n" + shownReport(program.snapshots[1], "Path/File access error");
        seen += program.drive.read("RO.GB") == rom ? "\nkept" : "\ndamaged";
        return seen;
      },
      true);
  EXPECT_EQ(result, "exit 75\nActual Header : ABCDEFGHIJKLMNOP\n" +
                        expectedReport("Path/File access error") + "\nkept");
}

// The reports that only a full or protected disk gives, each in a child with its own limits.
struct DiskCase {
  std::string what;
  std::function<bool(const std::string& drive)> setUp;  // false: not possible here
  std::string romName;
  std::string message;
  bool reachesTitle;
  int exitCode;
};

TEST(HeaderTool, DiskFailuresEndTheProgramWithTheirReports) {
  std::string rom = makeRom(1024, kAlphabet);
  auto tmpfs = [](const std::string& drive, size_t entries) {
    return mountPrivateTmpfs(drive, size_t{64} * 1024, entries);
  };
  std::vector<DiskCase> cases = {
      {"a write beyond the file size limit",
       [](const std::string&) {
         ignoreWriteSignals();  // what the program does first thing
         rlimit limit{310, 310};
         return setrlimit(RLIMIT_FSIZE, &limit) == 0;
       },
       "new.gb", "Disk full", true, 61},
      {"a write-protected disk",
       [&](const std::string& drive) {
         if (!tmpfs(drive, 0)) return false;
         writeBytes(drive + "/ROM.GB", rom);
         return remountReadOnly(drive);
       },
       "rom.gb", "Permission denied", true, 70},
      {"a full directory",
       [&](const std::string& drive) {
         if (!tmpfs(drive, 4)) return false;
         for (int i = 0;; ++i) {
           int handle =
               ::open((drive + "/F" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0666);
           if (handle < 0) return true;
           ::close(handle);
         }
       },
       "new.gb", "Too many files", false, 67},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string result = inChild([&] {
      ProgramHarness program;
      if (!c.setUp(program.drive.path())) return std::string("not possible here");
      program.keys().fn(1).type(c.romName).type("\r");
      if (c.reachesTitle) program.keys().type("ABC\r");
      program.snapshot().type("q");
      std::string seen = "exit " + std::to_string(program.run());
      if (program.snapshots.size() != 1) return seen + " snapshots missing";
      seen += "\n" + shownReport(program.snapshots[0], c.message);
      if (c.message == "Permission denied")
        seen += readBytes(program.drive.file("ROM.GB")) == rom ? "\nkept" : "\ndamaged";
      return seen;
    });
    if (result == "not possible here") {
      std::cout << "skipped: " << c.what << " cannot be set up here\n";
      continue;
    }
    std::string expected = "exit " + std::to_string(c.exitCode) + "\n" + expectedReport(c.message);
    if (c.message == "Permission denied") expected += "\nkept";
    EXPECT_EQ(result, expected);
  }
}

// A close that fails (the host reports it after the title was written) ends the tool with
// the report of its statement, line 123, instead of "Done!".
TEST(HeaderTool, ACloseThatFailsIsReportedInsteadOfDone) {
  struct Case {
    FileCondition fault;
    std::string message;
    int exitCode;
  };
  for (const Case& c : {Case{FileCondition::CriticalError, "Device I/O error", 57},
                        Case{FileCondition::AccessRefused, "Path/File access error", 75},
                        Case{FileCondition::SharingViolation, "Permission denied", 70}}) {
    ProgramHarness program;
    program.closeFault = c.fault;
    std::string rom = makeRom(1024, kAlphabet);
    program.drive.write("rom.gb", rom);
    program.keys().fn(1).type("rom.gb\r").type("XYZ\r");
    program.snapshot().type("q");
    EXPECT_EQ(program.run(), c.exitCode);
    ASSERT_EQ(program.snapshots.size(), 1u);
    const Frame& shown = program.snapshots[0];
    EXPECT_EQ(shownReport(shown, c.message),
              c.message + " in line 123 of module KARTMIX  at address XXXX:XXXX||" +
                  "Hit any key to return to system")
        << c.message;
    EXPECT_EQ(screenText(shown).find("Done!"), std::string::npos) << c.message;
    EXPECT_EQ(program.drive.read("rom.gb"), withTitle(rom, "XYZ")) << c.message;
  }
}

// The title reaches the disk before "Done!": a sync that fails (made to fail as a failing disk's
// write-back would) is the report of a close that fails; so is the sync of the folder that a
// new file was made in, at the open.
TEST(HeaderTool, ASyncThatFailsIsReportedInsteadOfDone) {
  struct Case {
    std::string what;
    long call;
    int error;
    std::string romName;
    std::string report;
    int exitCode;
  };
  const std::string atClose = " in line 123 of module KARTMIX  at address XXXX:XXXX||" +
                              std::string("Hit any key to return to system");
  for (const Case& c : {
           Case{"the title, an I/O error", SYS_fdatasync, EIO, "rom.gb",
                "Device I/O error" + atClose, 57},
           Case{"the title, a full disk", SYS_fdatasync, ENOSPC, "rom.gb",
                "Path/File access error" + atClose, 75},
           Case{"the title, a quota", SYS_fdatasync, EDQUOT, "rom.gb",
                "Path/File access error" + atClose, 75},
           Case{"the new file's folder, an I/O error", SYS_fsync, EIO, "new.gb",
                expectedReport("Device I/O error"), 57},
       }) {
    SCOPED_TRACE(c.what);
    std::string rom = makeRom(1024, kAlphabet);
    std::string result = inChild([&] {
      ProgramHarness program;
      program.drive.write("rom.gb", rom);
      if (!failSystemCall(c.call, c.error)) return std::string("not possible here");
      program.keys().fn(1).type(c.romName + "\r");
      if (c.romName == "rom.gb") program.keys().type("XYZ\r");
      program.snapshot().type("q");
      std::string seen = "exit " + std::to_string(program.run());
      if (program.snapshots.size() != 1) return seen + " snapshots missing";
      std::string message = c.report.substr(0, c.report.find(" in line "));
      seen += "\n" + shownReport(program.snapshots[0], message);
      if (screenText(program.snapshots[0]).find("Done!") != std::string::npos) seen += "\nDone!";
      return seen;
    });
    if (result == "not possible here") {
      std::cout << "skipped: " << c.what << " cannot be set up here\n";
      continue;
    }
    EXPECT_EQ(result, "exit " + std::to_string(c.exitCode) + "\n" + c.report);
  }
}

}  // namespace
}  // namespace kartomix::testing
