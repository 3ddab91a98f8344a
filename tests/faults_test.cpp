// Faults from outside: the process killed while it writes, the folder or the file gone under
// it, a flood of typed text. Nothing may be lost or half-written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/program_harness.h"
#include "support/tmux_session.h"

namespace kartomix::testing {
namespace {

// Starts kartomix headless in `directory` with `input` on its standard input.
pid_t startHeadless(const TemporaryDirectory& directory, const std::string& input) {
  directory.write(".input", input);
  pid_t child = fork();
  if (child == 0) {
    if (chdir(directory.path().c_str()) != 0) _exit(126);
    int in = open(".input", O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execl(KARTOMIX_BINARY, KARTOMIX_BINARY, "--headless", static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

int waitFor(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(Faults, KilledAtAnyMomentOfATitleWriteTheRomIsOldOrNew) {
  const std::string original = makeRom(32768, "ABCDEFGHIJKLMNOP");
  std::string written = original;
  written.replace(0x134, 8, "NEWTITLE");
  const std::string input = "header\nrom.gb\nNEWTITLE\nfim\n";
  // The kills fall anywhere in a whole session's time, as long as it takes on this machine.
  std::vector<long> sessionMicroseconds;
  for (int run = 0; run < 3; ++run) {
    TemporaryDirectory drive;
    drive.write("rom.gb", original);
    auto started = std::chrono::steady_clock::now();
    int status = waitFor(startHeadless(drive, input));
    sessionMicroseconds.push_back(
        static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - started)
                              .count()));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(drive.read("rom.gb"), written);
  }
  std::sort(sessionMicroseconds.begin(), sessionMicroseconds.end());
  long session = std::max(1L, sessionMicroseconds[1]);
  std::mt19937 random(20261222);
  int killedBeforeTheEnd = 0;
  // A machine that was slower while the session was timed than it is now lets most kills come
  // after the end: each one that does takes a quarter off the time they are drawn from, and
  // the kills go on until enough have hit the program while it ran, or the test proves nothing.
  for (int attempt = 0; attempt < 600 && (attempt < 60 || killedBeforeTheEnd <= 10); ++attempt) {
    TemporaryDirectory drive;
    drive.write("rom.gb", original);
    pid_t child = startHeadless(drive, input);
    long delay = static_cast<long>(random() % static_cast<unsigned long>(session));
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(child, SIGKILL);
    int status = waitFor(child);
    if (WIFSIGNALED(status)) {
      ++killedBeforeTheEnd;
    } else {
      session = std::max(1L, session - session / 4);
    }
    std::string rom = drive.read("rom.gb");
    ASSERT_TRUE(rom == original || rom == written) << "attempt " << attempt;
  }
  EXPECT_GT(killedBeforeTheEnd, 10);
}

TEST(Faults, AFileDeletedBetweenThePromptsIsWrittenWithoutHarm) {
  ProgramHarness program;
  program.drive.write("rom.gb", makeRom(32768, "ABCDEFGHIJKLMNOP"));
  program.keys().fn(1).type("rom.gb\r").then([&] {
    std::filesystem::remove(program.drive.file("rom.gb"));
  });
  program.keys().pause(kLater).type("NEW\r").fn(5);
  EXPECT_EQ(program.run(), 0);
  EXPECT_FALSE(program.keys().exhausted());
  EXPECT_EQ(program.row(7), "KARTOMIX - Version 1");
  EXPECT_FALSE(program.drive.exists("rom.gb"));
}

// The folder of drive C: removed under the program: the name can be neither found nor made.
TEST(Faults, AVanishedDriveFolderEndsWithAReport) {
  ProgramHarness program;
  std::string root = program.drive.path();
  program.fake.streams.outputRedirected = true;
  program.keys().pause(kLater).then([&] { std::filesystem::remove_all(root); });
  program.keys().fn(1).type("rom.gb\r");
  program.run();
  std::filesystem::create_directory(root);  // for the fixture's own clean-up
  EXPECT_EQ(program.fake.streams.output.find("\r\nFile not found in line No line number in "), 0u)
      << program.fake.streams.output;
}

// Characters that arrive together are entered in groups of 16; the group that would pass 255
// is refused with a beep, and so is every group after it.
TEST(Faults, TenThousandPastedCharactersStopBelow256) {
  ProgramHarness program;
  program.keys().fn(1).pause(kLater).type(std::string(10000, 'x')).type("\r");
  program.snapshot();
  program.keys().type("\r");
  program.run();
  ASSERT_EQ(program.snapshots.size(), 1u);
  const Frame& screen = program.snapshots[0];
  std::string typed;
  for (int row = 15; row <= 18; ++row) typed += rowText(screen, row);
  typed = typed.substr(std::string("Name of the ROM >").size());
  EXPECT_EQ(typed, std::string(240, 'x'));
  EXPECT_GT(program.fake.display.bells, 0);
  // The name became a DOS short name: a ninth character starts the extension, of at most 3.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(program.drive.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"XXXXXXXX.XXX"});
}

TEST(Faults, TenThousandCharactersPastedIntoARealTerminal) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  TemporaryDirectory drive;
  TmuxSession session("env -u COLORTERM " + shellQuote(KARTOMIX_BINARY), drive.path());
  ASSERT_TRUE(session.waitFor("Quit KARTOMIX"));
  session.sendKeys({"F1"});
  ASSERT_TRUE(session.waitFor("Name of the ROM >"));
  session.type(std::string(10000, 'a'));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // At most 255 of them are in the line, behind the prompt on row 15.
  std::vector<std::string> rows = session.rows();
  ASSERT_GE(rows.size(), 19u);
  std::string line = rows[14] + rows[15] + rows[16] + rows[17] + rows[18];
  ASSERT_EQ(line.rfind("Name of the ROM >", 0), 0u);
  std::string typed = line.substr(17);
  EXPECT_EQ(typed.find_first_not_of('a'), std::string::npos) << typed;
  EXPECT_LE(typed.size(), 255u);
  EXPECT_GE(typed.size(), 240u);
  // Esc and Enter sent at once would be Alt+Enter: a lone Esc is known by the pause after it.
  session.sendKeys({"Escape"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  session.sendKeys({"Enter"});
  ASSERT_TRUE(session.waitFor("Quit KARTOMIX")) << session.capture();
  session.sendKeys({"F5"});
  EXPECT_EQ(session.waitForExit(), 0);
}

}  // namespace
}  // namespace kartomix::testing
