// The page's interpreter: the listing that the program's own interpreter prints as a child
// program on Linux, byte for byte, without a child.
#include "host/web/in_process_shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>

#include "host/posix/builtin_shell_process.h"
#include "host/posix/posix_file_system.h"
#include "support/binary_run.h"

namespace kartomix::testing {
namespace {

// Runs the interpreter over the drive and gathers what it writes. The first callback takes bytes
// and the second shows them, so a piece written after the last showing leaves `shown` behind the
// output's size and fails the check. With no output both stay 0. `run` may be null when only the
// text matters.
std::string inProcessOutput(const TemporaryDirectory& drive,
                            const std::vector<std::string>& arguments, ChildRun* run = nullptr) {
  PosixFileSystem files(drive.path());
  InProcessShell shell(files);
  std::string output;
  size_t shown = 0;  // how much of it was written when it was last shown
  ChildRun result = shell.run(
      arguments, shell.environment(),
      {[&](std::string_view bytes) { output += bytes; }, [&] { shown = output.size(); }}, false);
  EXPECT_EQ(shown, output.size()) << "all of it is shown";
  if (run != nullptr) *run = result;
  return output;
}

// The free space of the disk, which other programs change between two listings, as one word.
std::string withoutFreeSpace(std::string listing) {
  constexpr std::string_view kFree = " bytes free";
  size_t end = listing.find(kFree);
  // Output without such a line, as from type, is compared as it is.
  if (end == std::string::npos) return listing;
  size_t start = end;
  while (start > 0 && listing[start - 1] >= '0' && listing[start - 1] <= '9') --start;
  // The whole run of digits goes, so 1024 and 99 both become N and a figure of another length
  // makes no difference.
  return listing.replace(start, end - start, "N");
}

#ifdef KARTOMIX_BINARY
TEST(InProcessShell, ListsAsTheInterpreterDoesAsAChildProgram) {
  TemporaryDirectory drive;
  drive.write("puzzle.gb", std::string(32768, 'p'));
  drive.write("monster red.gb", std::string(1000, 'm'));
  drive.write("notes.txt", "x");
  ASSERT_EQ(mkdir(drive.file("SUB").c_str(), 0755), 0);
  drive.write("SUB/deep.gb", "d");
  utimbuf stamp{1700000000, 1700000000};
  ASSERT_EQ(utime(drive.file("puzzle.gb").c_str(), &stamp), 0);

  for (const std::string command : {"dir .gb*", "dir", "dir SUB", "dir \\SUB\\*.GB", "dir x.*",
                                    "DIR /W", "type notes.txt", "dir a b"}) {
    SCOPED_TRACE(command);
    std::string words;
    for (size_t start = 0; start < command.size();) {
      // For the last word find gives npos, which min turns into the command's length; start then
      // passes the end and the loop stops.
      size_t end = std::min(command.find(' ', start), command.size());
      // The child gets separate words where the in-process run gets one string. Quoting each keeps
      // the outer shell from expanding * or dropping backslashes.
      words += " " + shellQuote(command.substr(start, end - start));
      start = end + 1;
    }
    Finished child =
        runShell("cd " + shellQuote(drive.path()) + " && " + shellQuote(KARTOMIX_BINARY) + " " +
                     std::string(kBuiltInShellOption) + " /C" + words,
                 false);
    ASSERT_EQ(child.exitCode, 0);
    // Two empty outputs would compare equal, so the child must have printed something.
    ASSERT_NE(child.output, "");
    EXPECT_EQ(
        withoutFreeSpace(inProcessOutput(drive, {std::string(kBuiltInShellPath), "/C", command})),
        withoutFreeSpace(child.output));
  }
}
#endif

TEST(InProcessShell, IsTheOnlyProgramThereIs) {
  TemporaryDirectory drive;
  ChildRun run;
  // The refusal comes back in the result and not as text.
  EXPECT_EQ(inProcessOutput(drive, {"/bin/sh", "-c", "ls"}, &run), "");
  EXPECT_EQ(run.failure, StartFailure::Other);
}

TEST(InProcessShell, WithoutACommandEndsAfterItsPrompt) {
  TemporaryDirectory drive;
  ChildRun run;
  EXPECT_EQ(inProcessOutput(drive, {std::string(kBuiltInShellPath)}, &run), "C:\\>");
  EXPECT_EQ(run.failure, StartFailure::None);
}

}  // namespace
}  // namespace kartomix::testing
