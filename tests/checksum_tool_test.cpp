// The CheckSum tool as whole sessions: the ROM files of drive C: listed through the shell
// command, a name typed, the verdict by the file's length.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/builtin_shell.h"
#include "host/posix/posix_file_system.h"
#include "support/program_harness.h"

namespace kartomix::testing {
namespace {

// Both verdicts begin with the same words, which lets a test find the row first and then check
// which of the two it is.
const std::string kRight = "This ROM CheckSum is RIGHT!";
const std::string kWrong = "This ROM CheckSum is WRONG!!";
// These eight rows, the empty last one included, fill the screen from row 1 and put the start of
// the listing on row 9. They are compared letter by letter, so their spelling must match the
// program's texts as it stands.
const std::vector<std::string> kOpening = {
    "GB CheckSum W1DG",
    std::string(69, '='),
    "",
    "At this Version 1 this W1DG can only say that if a ROM CheckSUM",
    "is right or wrong, and cannot fix it. Wait for this in another version",
    "while you thank for the existance of emulators that doesn't need checksum",
    "to be correct.",
    "",
};
// Ends with a blank, which shows only when a name follows it; tests that look at the bare prompt
// compare without it.
const std::string kPrompt = "Name of the ROM File >? ";

// The listing the built-in shell prints for the drive as it is now.
void listDrive(ProgramHarness& program) {
  // Takes the listing at the moment of the call and hands it over as the output of the shell
  // command. Files have to be on the drive before this, and the call has to come before the
  // program runs.
  PosixFileSystem files(program.drive.path());
  program.processes.chunks = {builtInCommandOutput(files, "dir .gb*")};
}

// The row that starts with `text`, 0 when there is none.
int rowStartingWith(const Frame& screen, std::string_view text) {
  // Screen rows count from 1, which leaves 0 free to mean that no row was found. With several
  // matches the topmost wins.
  for (int row = 1; row <= kRows; ++row) {
    if (rowText(screen, row).starts_with(text)) return row;
  }
  return 0;
}

// F2, `name` at the prompt, a look at the verdict, then the end of the script.
Frame verdictFor(ProgramHarness& program, std::string_view name) {
  // The keys are queued first and played once run is called. F2 opens the tool and "\r" is the
  // Enter that ends the name.
  program.keys().fn(2).type(name).type("\r");
  program.snapshot();
  EXPECT_EQ(program.run(), 0);
  EXPECT_EQ(program.snapshots.size(), 1u);
  // The check above does not stop the test, so an empty frame is returned when no snapshot was
  // taken, and there is no read past the end of the list.
  return program.snapshots.empty() ? Frame{} : program.snapshots[0];
}

TEST(CheckSumTool, JudgesTheDumpByItsLengthAlone) {
  struct Case {
    uint64_t length;
    bool right;
  };
  std::vector<Case> cases;
  // Each accepted length is tried with its neighbours one byte below and above, which shows that
  // the lengths are matched exactly and not as ranges. The second list adds sizes such as 65536
  // that are refused although they lie between accepted ones.
  for (uint64_t good : {1048576u, 524288u, 32768u, 38788u, 131072u}) {
    cases.push_back({good, true});
    cases.push_back({good - 1, false});
    cases.push_back({good + 1, false});
  }
  for (uint64_t bad : {65536u, 262144u, 2097152u, 0u}) cases.push_back({bad, false});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ProgramHarness program;
    program.drive.write("GAME.GB", "");
    // The file is created empty and then stretched, so its content is just zeros. A right verdict
    // therefore cannot come from anything stored in it.
    std::filesystem::resize_file(program.drive.file("GAME.GB"), c.length);
    listDrive(program);
    // The name is typed in small letters while the file is in capitals, so this also covers
    // finding it without regard to case.
    Frame shown = verdictFor(program, "game.gb");
    int verdict = rowStartingWith(shown, "This ROM CheckSum is");
    // Guards the two rows read above the verdict: the prompt with the typed name, then an empty
    // row.
    ASSERT_GT(verdict, 2);
    EXPECT_EQ(rowText(shown, verdict - 2), kPrompt + "game.gb");
    EXPECT_EQ(rowText(shown, verdict - 1), "");
    if (c.right) {
      EXPECT_EQ(rowText(shown, verdict), kRight);
      EXPECT_EQ(rowText(shown, verdict + 1),
                "Congratulations, you got a good dump for you to play.");
      EXPECT_EQ(rowText(shown, verdict + 2), "");
    } else {
      EXPECT_EQ(rowText(shown, verdict), kWrong);
      EXPECT_EQ(rowText(shown, verdict + 1),
                "Sorry, but you have to play this on a emulator that allows no crc checking or");
      EXPECT_EQ(rowText(shown, verdict + 2),
                "see if you can redump, or get another dump for this game.");
    }
    // Nothing of the file is read or written.
    EXPECT_EQ(std::filesystem::file_size(program.drive.file("GAME.GB")), c.length);
  }
}

TEST(CheckSumTool, TheNullDeviceIsWrongAndMakesNoFile) {
  ProgramHarness program;
  // No listing is supplied here; the verdict depends on the name typed and not on what was listed.
  Frame shown = verdictFor(program, "NUL");
  EXPECT_NE(rowStartingWith(shown, kWrong), 0) << screenText(shown);
  EXPECT_TRUE(std::filesystem::is_empty(program.drive.path()));
}

TEST(CheckSumTool, AMissingNameLeavesAnEmptyFileBehindAndIsWrong) {
  ProgramHarness program;
  program.drive.write("OTHER.GB", makeRom(32768, "OTHER"));
  Frame shown = verdictFor(program, "new.gb");
  EXPECT_NE(rowStartingWith(shown, kWrong), 0) << screenText(shown);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(program.drive.path()))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives no particular order, so the names are sorted before they are
  // compared. The new file's name is in capitals although it was typed in small letters.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"NEW.GB", "OTHER.GB"}));
  EXPECT_EQ(std::filesystem::file_size(program.drive.file("NEW.GB")), 0u);
}

TEST(CheckSumTool, OpeningTextsThenTheListingFromRowNineThenThePrompt) {
  ProgramHarness program;
  program.drive.write("Tetris.gb", makeRom(32768, "TETRIS"));
  // Does not match .gb*, so the listing must count one file and not two.
  program.drive.write("notes.txt", "x");
  listDrive(program);
  program.keys().fn(2);
  program.snapshot();
  EXPECT_EQ(program.run(), 0);
  ASSERT_EQ(program.snapshots.size(), 1u);
  const Frame& shown = program.snapshots[0];
  for (size_t i = 0; i < kOpening.size(); ++i) {
    EXPECT_EQ(rowText(shown, static_cast<int>(i) + 1), kOpening[i]) << "row " << i + 1;
  }
  // The longest checked line of the opening text still fits on one row; its length is fixed here
  // separately from its wording.
  EXPECT_EQ(rowText(shown, 4).size(), 63u);
  EXPECT_EQ(rowText(shown, 9), " Volume in drive C has no label");
  EXPECT_EQ(rowText(shown, 10), " Directory of C:\\");
  EXPECT_EQ(rowText(shown, 11), "");
  EXPECT_TRUE(rowText(shown, 12).starts_with("TETRIS   GB      32768 ")) << rowText(shown, 12);
  EXPECT_TRUE(rowText(shown, 13).starts_with("        1 File(s) ")) << rowText(shown, 13);
  EXPECT_EQ(rowText(shown, 14), "");
  // The listing takes rows 9 to 13 (three of heading, one entry, the count), row 14 stays empty,
  // and the prompt follows on 15.
  EXPECT_EQ(rowText(shown, 15), "Name of the ROM File >?");
  EXPECT_EQ(rowText(shown, 16), "");
  // The command line goes to the program's own shell unchanged.
  EXPECT_EQ(program.processes.calls,
            (std::vector<std::vector<std::string>>{{"\\COMMAND.COM", "/C", "dir .gb*"}}));
}

TEST(CheckSumTool, ALongListingScrollsAndThePromptFollowsOneEmptyRowAfterIt) {
  ProgramHarness program;
  // Thirty entries with three heading rows and the count make 34 rows, and the eight opening rows
  // come on top of that, so the start has to scroll off the screen.
  for (int i = 0; i < 30; ++i) program.drive.write("ROM" + std::to_string(i) + ".GB", "");
  listDrive(program);
  program.keys().fn(2);
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 1u);
  const Frame& shown = program.snapshots[0];
  // The title must be gone; if it were still visible, the listing would have been cut or written
  // over and not scrolled.
  EXPECT_EQ(rowStartingWith(shown, "GB CheckSum W1DG"), 0);
  EXPECT_TRUE(rowText(shown, 22).starts_with("       30 File(s) ")) << screenText(shown);
  EXPECT_EQ(rowText(shown, 23), "");
  EXPECT_EQ(rowText(shown, 24), "Name of the ROM File >?");
  EXPECT_TRUE(rowText(shown, 21).starts_with("ROM")) << rowText(shown, 21);
}

TEST(CheckSumTool, EnterAloneEndsTheProgramWithTheReportOfLine123) {
  ProgramHarness program;
  program.keys().fn(2).type("\r");
  // The picture is taken while the report waits for a key, and "q" is that key.
  program.snapshot().type("q");
  // An empty name ends the whole program with a code of its own, unlike the verdicts above, which
  // leave it at 0.
  EXPECT_EQ(program.run(), 52);
  ASSERT_EQ(program.snapshots.size(), 1u);
  const Frame& shown = program.snapshots[0];
  const std::string report = "Bad file name or number in line 123 of module KARTMIX  at address ";
  int row = rowStartingWith(shown, report);
  ASSERT_NE(row, 0) << screenText(shown);
  std::string address = rowText(shown, row).substr(report.size());
  // Nine characters, as in four hexadecimal digits, a colon and four more. Only the form is
  // checked, because the address itself may differ between builds.
  EXPECT_EQ(address.size(), 9u);
  EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF:"), std::string::npos) << address;
  EXPECT_EQ(rowText(shown, row + 1), "");
  EXPECT_EQ(rowText(shown, row + 2), "Hit any key to return to system");
  EXPECT_TRUE(std::filesystem::is_empty(program.drive.path()));
}

TEST(CheckSumTool, F2OnTheVerdictRunsTheToolAgainAtOnce) {
  ProgramHarness program;
  program.drive.write("A.GB", makeRom(32768, "A"));
  listDrive(program);
  program.keys().fn(2).type("a.gb\r");
  // The F2 comes while the verdict waits.
  program.snapshot().pause(std::chrono::seconds(1)).fn(2);
  program.snapshot();
  program.run();
  ASSERT_EQ(program.snapshots.size(), 2u);
  // With one file listed the prompt is on row 15 and row 16 is empty, which puts the verdict on
  // row 17.
  EXPECT_EQ(rowText(program.snapshots[0], 17), kRight) << screenText(program.snapshots[0]);
  const Frame& again = program.snapshots[1];
  EXPECT_EQ(rowText(again, 1), "GB CheckSum W1DG");
  EXPECT_EQ(rowText(again, 15), "Name of the ROM File >?");
  // The second round starts on a cleared screen: the title is back on row 1, the old verdict is
  // gone, and the shell command has been run a second time.
  EXPECT_EQ(rowStartingWith(again, "This ROM CheckSum"), 0);
  EXPECT_EQ(program.processes.calls.size(), 2u);
}

// The close after the verdict is the statement of line 10234; its failure is reported there.
TEST(CheckSumTool, ACloseThatFailsIsReportedWithLine10234) {
  ProgramHarness program;
  // Makes closing a file fail, and is set before the run so that it is in force when the tool
  // closes the dump.
  program.closeFault = FileCondition::CriticalError;
  program.drive.write("A.GB", makeRom(32768, "A"));
  listDrive(program);
  // The "x" ends the wait on the verdict, and the close comes after that. The "q" on the next line
  // then answers the error report.
  program.keys().fn(2).type("a.gb\r").pause(std::chrono::seconds(1)).type("x");
  program.snapshot().type("q");
  EXPECT_EQ(program.run(), 57);
  ASSERT_EQ(program.snapshots.size(), 1u);
  const Frame& shown = program.snapshots[0];
  const std::string report = "Device I/O error in line 10234 of module KARTMIX  at address ";
  int row = rowStartingWith(shown, report);
  ASSERT_NE(row, 0) << screenText(shown);
  EXPECT_EQ(rowText(shown, row + 2), "Hit any key to return to system");
  // The verdict is still on the screen beside the report, which shows that judging the file was
  // finished before the close failed.
  EXPECT_NE(rowStartingWith(shown, kRight), 0) << screenText(shown);
}

}  // namespace
}  // namespace kartomix::testing
