#include "host/posix_processes.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kartomix {
namespace {

class PosixProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("kartomix-processes-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Runs `arguments` and returns everything the child wrote.
  std::string run(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment = {"PATH=/usr/bin:/bin"},
                  int keyboardFd = -1, std::string self = "/bin/echo") {
    PosixProcesses processes(keyboardFd, std::move(self), root_.string());
    std::string written;
    failure_ =
        processes.run(arguments, environment, [&](std::string_view bytes) { written += bytes; });
    return written;
  }

  std::filesystem::path root_;
  StartFailure failure_ = StartFailure::None;
};

TEST_F(PosixProcessesTest, ChildWritesToATerminalInDriveC) {
  std::string written =
      run({"/bin/sh", "-c", "pwd; test -t 1 && echo terminal; stty size; printf 'no end'"});
  EXPECT_EQ(failure_, StartFailure::None);
  std::string root = std::filesystem::canonical(root_).string();
  // The terminal ends each line with CR LF, as the console expects.
  EXPECT_EQ(written, root + "\r\nterminal\r\n25 80\r\nno end");
}

TEST_F(PosixProcessesTest, ChildGetsExactlyTheEnvironmentGiven) {
  std::string written = run({"/usr/bin/env"}, {"FIRST=1", "comspec=lower", "SECOND=two words"});
  EXPECT_EQ(written, "FIRST=1\r\ncomspec=lower\r\nSECOND=two words\r\n");
}

TEST_F(PosixProcessesTest, ArgumentsReachTheChildAsTheyStand) {
  std::string written = run({"/bin/sh", "-c", "printf '[%s]' \"$@\"", "sh", " a ", "*", ""});
  EXPECT_EQ(written, "[ a ][*][]");
}

TEST_F(PosixProcessesTest, EnvironmentIsTheProcessEnvironmentInOrder) {
  setenv("KARTOMIX_PROBE_A", "first", 1);
  setenv("KARTOMIX_PROBE_B", "second=value", 1);
  PosixProcesses processes(-1, "/bin/echo", root_.string());
  std::vector<std::string> entries = processes.environment();
  std::vector<std::string> expected;
  for (char** entry = environ; *entry != nullptr; ++entry) expected.emplace_back(*entry);
  EXPECT_EQ(entries, expected);
  EXPECT_NE(std::find(entries.begin(), entries.end(), "KARTOMIX_PROBE_B=second=value"),
            entries.end());
  unsetenv("KARTOMIX_PROBE_A");
  unsetenv("KARTOMIX_PROBE_B");
}

TEST_F(PosixProcessesTest, BuiltInShellIsTheProgramItselfWithTheHiddenOption) {
  PosixProcesses processes(-1, "/usr/local/bin/kartomix", root_.string());
  const std::string builtIn(kBuiltInShellPath);
  EXPECT_EQ(
      processes.commandLine({builtIn, "/C", "dir .gb*"}),
      (std::vector<std::string>{"/usr/local/bin/kartomix", "--built-in-shell", "/C", "dir .gb*"}));
  EXPECT_EQ(processes.commandLine({builtIn}),
            (std::vector<std::string>{"/usr/local/bin/kartomix", "--built-in-shell"}));
  EXPECT_EQ(processes.commandLine({"/bin/sh", "-c", "ls"}),
            (std::vector<std::string>{"/bin/sh", "-c", "ls"}));
  // Only the exact path stands for it.
  EXPECT_EQ(processes.commandLine({"\\command.com"})[0], "\\command.com");

  // And it really runs: /bin/echo stands in for the program here.
  EXPECT_EQ(run({builtIn, "/C", "dir .gb*"}), "--built-in-shell /C dir .gb*\r\n");
  EXPECT_EQ(failure_, StartFailure::None);
}

TEST_F(PosixProcessesTest, ProgramsThatCannotStartAreReportedAsOther) {
  std::ofstream(root_ / "data.txt") << "not a program\n";
  std::filesystem::create_directory(root_ / "folder");
  for (const std::string& path :
       std::vector<std::string>{"/nonexistent/program", (root_ / "data.txt").string(),
                                (root_ / "folder").string(), std::string()}) {
    std::string written = run({path});
    EXPECT_EQ(failure_, StartFailure::Other) << path;
    EXPECT_EQ(written, "") << path;
  }
  // A relative path is found from drive C:, where the child starts.
  std::ofstream(root_ / "hello.sh") << "#!/bin/sh\necho hello\n";
  std::filesystem::permissions(root_ / "hello.sh", std::filesystem::perms::owner_all);
  EXPECT_EQ(run({"hello.sh"}), "hello\r\n");
  EXPECT_EQ(failure_, StartFailure::None);
}

TEST_F(PosixProcessesTest, MissingDriveFolderIsReportedAsOther) {
  PosixProcesses processes(-1, "/bin/echo", (root_ / "gone").string());
  std::string written;
  EXPECT_EQ(
      processes.run({"/bin/echo", "x"}, {}, [&](std::string_view bytes) { written += bytes; }),
      StartFailure::Other);
  EXPECT_EQ(written, "");
}

TEST(StartFailureOfErrno, LackOfMemoryOrProcessesIsOutOfMemory) {
  EXPECT_EQ(startFailureOfErrno(ENOMEM), StartFailure::OutOfMemory);
  EXPECT_EQ(startFailureOfErrno(EAGAIN), StartFailure::OutOfMemory);
  for (int error : {ENOENT, EACCES, ENOEXEC, E2BIG, ENOTDIR, ELOOP, ETXTBSY, EISDIR}) {
    EXPECT_EQ(startFailureOfErrno(error), StartFailure::Other) << error;
  }
}

TEST_F(PosixProcessesTest, NoRoomForAnotherProcessIsOutOfMemory) {
  // As an unprivileged user with no processes to spare, the fork itself fails.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(3);
    PosixProcesses processes(-1, "/bin/echo", "/");
    StartFailure failure = processes.run({"/bin/echo"}, {}, [](std::string_view) {});
    _exit(failure == StartFailure::OutOfMemory ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PosixProcessesTest, KeysGoToTheChildAsTyped) {
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  // F1 as a terminal sends it, then a line: nothing is expanded on the way.
  std::string typed = "\x1bOPname\r";
  ASSERT_EQ(write(keys[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string written =
      run({"/bin/sh", "-c", "stty -echo; read line; printf '<%s>' \"$line\" | od -An -c"},
          {"PATH=/usr/bin:/bin"}, keys[0]);
  close(keys[0]);
  close(keys[1]);
  EXPECT_EQ(failure_, StartFailure::None);
  EXPECT_NE(written.find("< 033   O   P   n   a   m   e   >"), std::string::npos) << written;
}

TEST_F(PosixProcessesTest, AllOutputArrivesBeforeRunReturns) {
  std::string written =
      run({"/bin/sh", "-c", "i=0; while [ $i -lt 3000 ]; do echo \"line $i\"; i=$((i+1)); done"});
  size_t lines = 0;
  for (size_t at = written.find("\r\n"); at != std::string::npos; at = written.find("\r\n", at + 2))
    ++lines;
  EXPECT_EQ(lines, 3000u);
  EXPECT_TRUE(written.ends_with("line 2999\r\n"));
}

TEST_F(PosixProcessesTest, ChildThatLeavesABackgroundProgramBehindStillEnds) {
  // The background program outlives the hangup and keeps the terminal open; run ends with
  // the child all the same.
  std::string written = run({"/bin/sh", "-c", "trap '' HUP; sleep 100 & echo $!"});
  EXPECT_EQ(failure_, StartFailure::None);
  ASSERT_TRUE(written.ends_with("\r\n")) << written;
  pid_t background = std::stoi(written);
  ASSERT_GT(background, 1);
  EXPECT_EQ(kill(background, 0), 0);  // it was still there when run returned
  kill(background, SIGKILL);
}

TEST_F(PosixProcessesTest, SignalsTheProgramIgnoresAreNotIgnoredByTheChild) {
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &before);
  sigset_t blocked;
  sigset_t maskBefore;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &maskBefore);
  std::string written = run({"/bin/sh", "-c", "grep -E '^Sig(Ign|Blk)' /proc/self/status"});
  pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
  sigaction(SIGINT, &before, nullptr);
  EXPECT_EQ(written, "SigBlk:\t0000000000000000\r\nSigIgn:\t0000000000000000\r\n");
}

}  // namespace
}  // namespace kartomix
