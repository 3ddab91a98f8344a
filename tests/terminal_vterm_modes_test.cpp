// The terminal host on a real pseudo-terminal: raw mode while the program runs, and the
// terminal as it was found once it ends, however it ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "host/terminal/terminal.h"

#include "support/pty.h"

namespace kartomix {
namespace {

using testing::isRaw;
using testing::modesOf;
using testing::Pty;

TEST(Terminal, RawModeUntilDestroyedThenAsFound) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  int slaveCopy = dup(pty.slave);
  termios before = modesOf(slaveCopy);
  ASSERT_FALSE(isRaw(before));
  {
    auto terminal = Terminal::adopt(pty.release());
    ASSERT_TRUE(terminal);
    EXPECT_TRUE(isRaw(modesOf(slaveCopy)));
    EXPECT_EQ(terminal->size(), (Terminal::Size{80, 25}));
    terminal->setModes(Terminal::ModeOwner::Display, "<on>", "<off>");
    EXPECT_EQ(pty.receive(), "<on>");

    // A child program gets the modes as they were, and raw mode comes back after it.
    terminal->enterCookedMode();
    EXPECT_FALSE(isRaw(modesOf(slaveCopy)));
    EXPECT_EQ(pty.receive(), "<off>");
    terminal->enterRawMode();
    EXPECT_TRUE(isRaw(modesOf(slaveCopy)));
    EXPECT_EQ(pty.receive(), "<on>");
  }
  termios after = modesOf(slaveCopy);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(pty.receive(), "<off>");
  ::close(slaveCopy);
}

TEST(Terminal, OnlyOneAtATime) {
  Pty first, second;
  auto terminal = Terminal::adopt(first.release());
  ASSERT_TRUE(terminal);
  EXPECT_FALSE(Terminal::adopt(second.release()));
}

TEST(Terminal, NotATerminalIsRefused) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(Terminal::adopt(fds[0]));
  ::close(fds[1]);
}

// A crash restores the terminal before the process dies of the signal.
TEST(Terminal, CrashSignalRestoresTheTerminal) {
  for (int signal : {SIGSEGV, SIGABRT, SIGFPE}) {
    Pty pty;
    int slaveCopy = dup(pty.slave);
    termios before = modesOf(slaveCopy);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto terminal = Terminal::adopt(pty.release());
      if (!terminal) _exit(3);
      terminal->setModes(Terminal::ModeOwner::Keys, "", "<pop>");
      terminal->setModes(Terminal::ModeOwner::Display, "", "<shown>");
      if (!isRaw(modesOf(slaveCopy))) _exit(4);
      (void)raise(signal);  // the status tells that it did not end the child
      _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own handler, which ours hands the signal to, may end with a report.
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 1))
        << "signal " << signal << " status " << status;
#else
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signal << " status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
#endif
    EXPECT_EQ(pty.receive(), "<pop><shown>") << "signal " << signal;
    termios after = modesOf(slaveCopy);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "signal " << signal;
    ::close(slaveCopy);
  }
}

TEST(Terminal, ExitWithoutDestructorsRestoresTheTerminal) {
  Pty pty;
  int slaveCopy = dup(pty.slave);
  termios before = modesOf(slaveCopy);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* terminal = Terminal::adopt(pty.release()).release();  // never destroyed
    terminal->setModes(Terminal::ModeOwner::Display, "", "<shown>");
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(pty.receive(), "<shown>");
  EXPECT_EQ(modesOf(slaveCopy).c_lflag, before.c_lflag);
  ::close(slaveCopy);
}

}  // namespace
}  // namespace kartomix
