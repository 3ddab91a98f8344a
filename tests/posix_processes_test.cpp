#include "host/posix/posix_processes.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_fixtures.h"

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
                  ChildKeys* keys = nullptr, std::string self = "/bin/echo",
                  bool keysToChild = true) {
    PosixProcesses processes(keys, std::move(self), root_.string());
    std::string written;
    result_ =
        processes.run(arguments, environment,
                      {[&](std::string_view bytes) { written += bytes; }, [] {}}, keysToChild);
    failure_ = result_.failure;
    return written;
  }

  // What a child wrote, in how many pieces, and how much of it had come each time it was to
  // be shown.
  struct Shown {
    std::string written;
    size_t pieces = 0;
    std::vector<size_t> shownAt;
  };
  // `eachPiece` runs after each piece is passed on, as the console's work on it would.
  Shown runShown(const std::vector<std::string>& arguments, ChildKeys* keys = nullptr,
                 const std::function<void()>& eachPiece = {}) {
    PosixProcesses processes(keys, "/bin/echo", root_.string());
    Shown shown;
    ChildOutput output{[&](std::string_view bytes) {
                         shown.written += bytes;
                         ++shown.pieces;
                         if (eachPiece) eachPiece();
                       },
                       [&] { shown.shownAt.push_back(shown.written.size()); }};
    result_ = processes.run(arguments, {"PATH=/usr/bin:/bin"}, output, true);
    return shown;
  }

  std::filesystem::path root_;
  ChildRun result_;
  StartFailure failure_ = StartFailure::None;
};

using Clock = std::chrono::steady_clock;

// Keys typed at given moments after the first look at the keyboard; between them it waits as
// a terminal's key reader does, until a key is due or a descriptor is readable.
class TimedKeys : public ChildKeys {
 public:
  struct Typed {
    int atMs;
    KeyEvent key;
  };
  explicit TimedKeys(std::vector<Typed> typed) : typed_(typed.begin(), typed.end()) {}

  std::optional<KeyEvent> next(std::chrono::milliseconds timeout) {
    return nextOrReadable(timeout, {});
  }
  std::optional<KeyEvent> nextOrReadable(std::chrono::milliseconds timeout,
                                         std::span<const int> descriptors) override {
    if (!start_) start_ = Clock::now();
    if (!typed_.empty() && Clock::now() >= dueAt(typed_.front())) return take();
    int waitMs = typed_.empty() ? -1
                                : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                                       dueAt(typed_.front()) - Clock::now())
                                                       .count());
    if (timeout.count() >= 0 && (waitMs < 0 || timeout.count() < waitMs)) {
      waitMs = static_cast<int>(timeout.count());
    }
    std::vector<pollfd> fds;
    for (int fd : descriptors) fds.push_back({fd, POLLIN, 0});
    poll(fds.data(), fds.size(), waitMs);
    if (!typed_.empty() && Clock::now() >= dueAt(typed_.front())) return take();
    return std::nullopt;
  }
  bool hasKeyboard() const override { return true; }
  void lendToChild(bool lent) override { lendings.push_back(lent); }

  std::vector<bool> lendings;

 private:
  Clock::time_point dueAt(const Typed& typed) const {
    return *start_ + std::chrono::milliseconds(typed.atMs);
  }
  KeyEvent take() {
    KeyEvent key = typed_.front().key;
    typed_.pop_front();
    return key;
  }

  std::deque<Typed> typed_;
  std::optional<Clock::time_point> start_;
};

// A key source that cannot watch descriptors, as the window's: only next() of its own.
class UnwatchingKeys : public KeyEvents {
 public:
  explicit UnwatchingKeys(std::vector<TimedKeys::Typed> typed) : inner_(std::move(typed)) {}
  std::optional<KeyEvent> next(std::chrono::milliseconds timeout) override {
    ++calls;
    return inner_.next(timeout);
  }
  bool hasKeyboard() const override { return true; }
  int calls = 0;

 private:
  TimedKeys inner_;
};

// The numbers a child printed, one a line.
std::vector<pid_t> pidsIn(const std::string& written) {
  std::vector<pid_t> pids;
  std::istringstream in(written);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
      pids.push_back(std::stoi(line));
    }
  }
  return pids;
}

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
  PosixProcesses processes(nullptr, "/bin/echo", root_.string());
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
  PosixProcesses processes(nullptr, "/usr/local/bin/kartomix", root_.string());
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

// The built-in interpreter given one command only writes: it runs on a pipe, which carries a
// long listing many times faster than a terminal, with nothing to read and no terminal to
// take. Asked for a prompt, or lent the keys, it has a terminal as any shell does.
TEST_F(PosixProcessesTest, TheBuiltInInterpreterGivenACommandWritesToAPipe) {
  std::filesystem::path self = root_ / "self.sh";
  std::ofstream(self)
      << "#!/bin/sh\n"
         "test -t 0 && echo 'input: terminal' || echo \"input: $(readlink /proc/self/fd/0)\"\n"
         "test -t 1 && echo 'output: terminal' || echo 'output: pipe'\n"
         "set -- $(cat /proc/$$/stat); test \"$6\" = $$ && echo 'own session'\n";
  std::filesystem::permissions(self, std::filesystem::perms::owner_all);
  const std::string builtIn(kBuiltInShellPath);
  struct Case {
    std::vector<std::string> arguments;
    bool keysToChild;
    const char* written;
  };
  const Case cases[] = {
      {{builtIn, "/C", "dir"}, false, "input: /dev/null\noutput: pipe\nown session\n"},
      {{builtIn, "/C", "dir"}, true, "input: terminal\r\noutput: terminal\r\nown session\r\n"},
      {{builtIn}, true, "input: terminal\r\noutput: terminal\r\nown session\r\n"},
      // Another shell's child: the session is that shell's.
      {{"/bin/sh", "-c", self.string()}, false, "input: terminal\r\noutput: terminal\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.arguments, {"PATH=/usr/bin:/bin"}, nullptr, self.string(), c.keysToChild),
              c.written)
        << c.arguments.size() << " arguments, keys to the child: " << c.keysToChild;
    EXPECT_EQ(failure_, StartFailure::None);
  }

  // On a pipe too, a request to end ends it and what it started.
  std::ofstream(self) << "#!/bin/sh\necho $$; sleep 100 & echo $!; while :; do sleep 0.05; done\n";
  TimedKeys keys({{300, namedKey(KeyCode::Quit, 0, SIGTERM)}});
  std::string written =
      run({builtIn, "/C", "dir"}, {"PATH=/usr/bin:/bin"}, &keys, self.string(), false);
  ASSERT_TRUE(result_.endRequest);
  std::vector<pid_t> pids = pidsIn(written);
  ASSERT_EQ(pids.size(), 2u) << written;
  for (pid_t pid : pids) {
    EXPECT_TRUE(testing::processGone(pid, 1000)) << pid;
    if (!testing::processGone(pid)) kill(pid, SIGKILL);
  }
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
  PosixProcesses processes(nullptr, "/bin/echo", (root_ / "gone").string());
  std::string written;
  EXPECT_EQ(processes
                .run({"/bin/echo", "x"}, {},
                     {[&](std::string_view bytes) { written += bytes; }, [] {}}, true)
                .failure,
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
    if (geteuid() == 0 && (setgid(testing::kNobody) != 0 || setuid(testing::kNobody) != 0))
      _exit(2);
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(3);
    PosixProcesses processes(nullptr, "/bin/echo", "/");
    StartFailure failure =
        processes.run({"/bin/echo"}, {}, {[](std::string_view) {}, [] {}}, true).failure;
    _exit(failure == StartFailure::OutOfMemory ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PosixProcessesTest, KeysGoToTheChildAsAPlainTerminalSendsThem) {
  KeyEvent shiftRelease = namedKey(KeyCode::Shift);
  shiftRelease.action = KeyAction::Release;
  // F1 is not expanded; what a plain terminal has no bytes for is not sent at all.
  TimedKeys keys({{100, functionKey(1)},
                  {100, namedKey(KeyCode::Shift, kModShift)},
                  {100, charKey('n')},
                  {100, shiftRelease},
                  {100, charKey('a', kModAlt)},
                  {100, namedKey(KeyCode::Up, kModCtrl)},
                  {100, charKey(0x82)},
                  {100, namedKey(KeyCode::F5)},
                  {100, namedKey(KeyCode::Enter, 0, 13)}});
  std::string written =
      run({"/bin/sh", "-c",
           "stty -echo; echo ready; IFS= read -r line; printf '%s' \"$line\" | od -An -tx1"},
          {"PATH=/usr/bin:/bin"}, &keys);
  EXPECT_EQ(failure_, StartFailure::None);
  std::string hex;
  for (char c : written.substr(std::min(written.size(), written.find("ready\r\n") + 7))) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  }
  EXPECT_EQ(hex, "1b4f506e1b611b5b313b3541c3a91b5b31357e") << written;
  EXPECT_EQ(keys.lendings, (std::vector<bool>{true, false}));
  EXPECT_TRUE(result_.keptKeys.empty());
}

TEST_F(PosixProcessesTest, KeysNotForTheChildAreKeptInOrder) {
  TimedKeys keys({{50, functionKey(2)}, {60, charKey('x')}, {70, namedKey(KeyCode::Enter, 0, 13)}});
  // With echo on, a key given to the child would show in its output.
  std::string written = run({"/bin/sh", "-c", "sleep 0.4; echo end"}, {"PATH=/usr/bin:/bin"}, &keys,
                            "/bin/echo", false);
  EXPECT_EQ(written, "end\r\n");
  EXPECT_EQ(result_.keptKeys,
            (std::vector<KeyEvent>{functionKey(2), charKey('x'), namedKey(KeyCode::Enter, 0, 13)}));
  EXPECT_TRUE(keys.lendings.empty());
  EXPECT_FALSE(result_.endRequest);
}

// A request to end the program, while a child runs that will not end by itself: the child
// and what it started are gone soon after, however the child takes a hang-up.
TEST_F(PosixProcessesTest, EndRequestEndsTheChildAndWhatItStarted) {
  struct Case {
    const char* name;
    const char* script;
    bool watching;
  };
  const Case cases[] = {
      {"reads its input", "echo $$; sleep 100 & echo $!; read line", true},
      {"ignores the hang-up",
       "trap '' HUP; echo $$; sleep 100 & echo $!; while :; do sleep 0.05; done", true},
      {"reads its input, keys from a window", "echo $$; sleep 100 & echo $!; read line", false},
  };
  for (const Case& c : cases) {
    std::vector<TimedKeys::Typed> typed = {{300, namedKey(KeyCode::Quit, 0, SIGTERM)}};
    TimedKeys watching(typed);
    UnwatchingKeys unwatching(typed);
    UnwatchedChildKeys unwatched(unwatching);
    ChildKeys* keys = c.watching ? static_cast<ChildKeys*>(&watching) : &unwatched;
    auto started = Clock::now();
    std::string written = run({"/bin/sh", "-c", c.script}, {"PATH=/usr/bin:/bin"}, keys);
    auto took = Clock::now() - started;
    EXPECT_LT(took, std::chrono::milliseconds(300 + PosixProcesses::kHangUpGraceMs + 1500))
        << c.name;
    ASSERT_TRUE(result_.endRequest) << c.name;
    EXPECT_EQ(*result_.endRequest, namedKey(KeyCode::Quit, 0, SIGTERM)) << c.name;
    std::vector<pid_t> pids = pidsIn(written);
    ASSERT_EQ(pids.size(), 2u) << c.name << ": " << written;
    for (pid_t pid : pids) {
      EXPECT_TRUE(testing::processGone(pid, 1000)) << c.name << ": " << pid;
      if (!testing::processGone(pid)) kill(pid, SIGKILL);
    }
  }
}

TEST_F(PosixProcessesTest, KeySourceThatCannotWatchIsAskedOftenAndOutputStillFlows) {
  UnwatchingKeys keys({{100, charKey('y')}, {100, namedKey(KeyCode::Enter, 0, 13)}});
  UnwatchedChildKeys unwatched(keys);
  auto started = Clock::now();
  std::string written = run({"/bin/sh", "-c", "stty -echo; read line; echo \"got $line\""},
                            {"PATH=/usr/bin:/bin"}, &unwatched);
  EXPECT_EQ(written, "got y\r\n");
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
  EXPECT_GT(keys.calls, 1);
}

// Others that the child left writing to its terminal are not waited for without end.
TEST_F(PosixProcessesTest, LingeringAfterTheChildsEndIsBoundedInTotal) {
  auto started = Clock::now();
  std::string written =
      run({"/bin/sh", "-c",
           "trap '' HUP; (i=0; while [ $i -lt 100 ]; do echo tick; sleep 0.05; i=$((i+1)); done) & "
           "echo $!"});
  auto took = Clock::now() - started;
  EXPECT_LT(took, std::chrono::milliseconds(PosixProcesses::kLingerMs + 1500));
  EXPECT_NE(written.find("tick"), std::string::npos) << written;
  std::vector<pid_t> pids = pidsIn(written);
  ASSERT_FALSE(pids.empty()) << written;
  if (!testing::processGone(pids[0], 1000)) kill(pids[0], SIGKILL);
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

// A child that keeps the terminal full: its output is shown every frame or so, not for every
// piece read, and all of it by the end.
TEST_F(PosixProcessesTest, OutputWithoutAPauseIsShownNowAndThenAndAllOfItAtTheEnd) {
  constexpr size_t kBytes = 1000000;
  Shown shown =
      runShown({"/bin/sh", "-c", "head -c " + std::to_string(kBytes) + " /dev/zero | tr '\\0' x"},
               nullptr, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  EXPECT_EQ(result_.failure, StartFailure::None);
  ASSERT_EQ(shown.written, std::string(kBytes, 'x'));
  ASSERT_FALSE(shown.shownAt.empty());
  EXPECT_EQ(shown.shownAt.back(), kBytes);
  EXPECT_GE(shown.shownAt.size(), 2u) << "shown while it went on";
  EXPECT_LE(shown.shownAt.size() * 4, shown.pieces) << shown.shownAt.size() << " shown";
  EXPECT_TRUE(std::is_sorted(shown.shownAt.begin(), shown.shownAt.end(), std::less_equal<>()))
      << "shown only after more came";
}

// What came before the child pauses is shown while it pauses, however the keys are watched.
TEST_F(PosixProcessesTest, OutputBeforeAPauseIsShownDuringIt) {
  TimedKeys watching({});
  UnwatchingKeys windowKeys({});
  UnwatchedChildKeys unwatched(windowKeys);
  const std::pair<const char*, ChildKeys*> cases[] = {
      {"no keys", nullptr}, {"keys watched", &watching}, {"keys from a window", &unwatched}};
  for (const auto& [name, keys] : cases) {
    Shown shown = runShown({"/bin/sh", "-c", "printf first; sleep 0.5; printf second"}, keys);
    EXPECT_EQ(shown.written, "firstsecond") << name;
    EXPECT_EQ(shown.shownAt, (std::vector<size_t>{5, 11})) << name;
  }
}

// A child that writes without a pause, as fast as its output is taken: a request to end
// still ends it, on a terminal and on the built-in interpreter's pipe, however the keys are
// watched. Each piece costs the console some work, which gives the child time to fill up.
TEST_F(PosixProcessesTest, ARequestToEndEndsAChildThatNeverPauses) {
  std::filesystem::path self = root_ / "self.sh";
  // Bounded, so that a pump that never looks at the keys fails the test instead of hanging.
  std::ofstream(self) << "#!/bin/sh\nexec timeout 20 yes 'a row of the listing'\n";
  std::filesystem::permissions(self, std::filesystem::perms::owner_all);
  for (bool builtIn : {false, true}) {
    for (bool window : {false, true}) {
      TimedKeys watched({{300, namedKey(KeyCode::Quit, 0, SIGTERM)}});
      UnwatchingKeys windowKeys({{300, namedKey(KeyCode::Quit, 0, SIGTERM)}});
      UnwatchedChildKeys unwatched(windowKeys);
      PosixProcesses processes(window ? static_cast<ChildKeys*>(&unwatched) : &watched,
                               self.string(), root_.string());
      std::vector<std::string> arguments{self.string()};
      if (builtIn) arguments = {std::string(kBuiltInShellPath), "/C", "dir"};
      size_t bytes = 0;
      ChildOutput output{[&](std::string_view piece) {
                           bytes += piece.size();
                           std::this_thread::sleep_for(std::chrono::microseconds(300));
                         },
                         [] {}};
      ChildRun result = processes.run(arguments, {"PATH=/usr/bin:/bin"}, output, !builtIn);
      EXPECT_TRUE(result.endRequest) << "built-in: " << builtIn << ", window: " << window;
      EXPECT_GT(bytes, 0u);
    }
  }
}

// After the child's end, a program it left behind that writes without a pause is read for
// the lingering time only: run does not wait for it to stop, and it ends as the terminal
// goes, not by its own limit.
TEST_F(PosixProcessesTest, AProgramLeftWritingWithoutAPauseIsNotWaitedFor) {
  PosixProcesses processes(nullptr, "/bin/echo", root_.string());
  ChildOutput output{
      [](std::string_view) { std::this_thread::sleep_for(std::chrono::microseconds(300)); }, [] {}};
  processes.run({"/bin/sh", "-c", "trap '' HUP; (timeout 20 yes; echo $? > status) & exit 0"},
                {"PATH=/usr/bin:/bin"}, output, true);
  std::string status;
  for (int i = 0; i < 200 && status.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream(root_ / "status") >> status;
  }
  EXPECT_NE(status, "124") << "run waited for it to stop by itself";
  EXPECT_FALSE(status.empty());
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

// The descriptors open in this process, by number.
std::vector<std::string> openDescriptors() {
  std::vector<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    open.push_back(entry.path().filename().string());
  }
  std::sort(open.begin(), open.end());
  return open;
}

// However a run ends, the terminal, the pipe of the start and the watch on the child's end
// are all closed by then.
TEST_F(PosixProcessesTest, ARunLeavesNoDescriptorOpen) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool endRequested;
    bool keysWatched;
  };
  const Case cases[] = {
      {"ends", {"/bin/echo", "x"}, false, true},
      {"cannot start", {"/nonexistent/program"}, false, true},
      {"asked to end", {"/bin/sh", "-c", "sleep 100"}, true, true},
      {"asked to end, keys from a window", {"/bin/sh", "-c", "sleep 100"}, true, false},
  };
  for (const Case& c : cases) {
    std::vector<TimedKeys::Typed> typed;
    if (c.endRequested) typed.push_back({100, namedKey(KeyCode::Quit, 0, SIGTERM)});
    TimedKeys watching(typed);
    UnwatchingKeys windowKeys(typed);
    UnwatchedChildKeys unwatched(windowKeys);
    ChildKeys* keys = c.keysWatched ? static_cast<ChildKeys*>(&watching) : &unwatched;
    std::vector<std::string> before = openDescriptors();
    run(c.arguments, {"PATH=/usr/bin:/bin"}, keys);
    EXPECT_EQ(result_.endRequest.has_value(), c.endRequested) << c.name;
    EXPECT_EQ(openDescriptors(), before) << c.name;
  }
  std::vector<std::string> before = openDescriptors();
  PosixProcesses gone(nullptr, "/bin/echo", (root_ / "gone").string());
  EXPECT_EQ(gone.run({"/bin/echo", "x"}, {}, {[](std::string_view) {}, [] {}}, true).failure,
            StartFailure::Other);
  EXPECT_EQ(openDescriptors(), before) << "no drive folder";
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
  ASSERT_TRUE(written.starts_with("SigBlk:\t0000000000000000\r\nSigIgn:\t")) << written;
  uint64_t ignored = std::stoull(written.substr(written.rfind('\t') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (uint64_t{1} << (SIGINT - 1)), 0u) << written;
  // Only the C library's own signals may stay ignored, where the build that runs the tests
  // (make) has ignored them: no program can change them.
  for (int signal = 1; signal <= 64; ++signal) {
    struct sigaction current {};
    if ((ignored >> (signal - 1) & 1) != 0) {
      EXPECT_NE(sigaction(signal, nullptr, &current), 0) << "signal " << signal << " ignored";
    }
  }
}

}  // namespace
}  // namespace kartomix
