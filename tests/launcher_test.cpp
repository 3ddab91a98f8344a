// The real binary driven by a script: host options, piped commands, the screen dump and the
// screenshot, exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/binary_run.h"
#include "support/file_fixtures.h"
#include "support/program_harness.h"
#include "support/tmux_session.h"

namespace kartomix::testing {
namespace {

TEST(Launcher, PipedCommandsRunToTheClosingScreen) {
  TemporaryDirectory drive;
  Finished run = runKartomix(drive, "--headless --screen-dump screen.txt", "version\nhelp\nfim\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  std::string screen = drive.read("screen.txt");
  EXPECT_EQ(screen.substr(0, screen.find('\n')),
            "  K   K   AAA   RRRR   TTTTT   OOO   M   M  IIIII  X   X");
  EXPECT_NE(screen.find("\nKARTOMIX - Version 1\nProgramed by Zu-K4rn\n"), std::string::npos);
}

TEST(Launcher, InputEndingInsideALineIsReportedOnStandardOutput) {
  TemporaryDirectory drive;
  Finished run = runKartomix(drive, "--headless --screen-dump screen.txt", "hel");
  EXPECT_EQ(run.exitCode, 62);
  EXPECT_EQ(run.output.find("\r\nInput past end of file in line No line number in module "
                            "KARTMIX  at address "),
            0u)
      << run.output;
  // The dump is the screen as it was last seen: the menu.
  std::string screen = drive.read("screen.txt");
  EXPECT_NE(screen.find("                        F5. Quit KARTOMIX\n"), std::string::npos);
}

TEST(Launcher, HeaderToolFromAScript) {
  TemporaryDirectory drive;
  std::string rom = makeRom(32768, "ABCDEFGHIJKLMNOP");
  drive.write("game.gb", rom);
  Finished run = runKartomix(drive, "--headless", "header\ngame.gb\nXYZ\nfim\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  rom.replace(0x134, 3, "XYZ");
  EXPECT_TRUE(drive.read("game.gb") == rom);
}

TEST(Launcher, ScreenshotIsA640By350Png) {
  TemporaryDirectory drive;
  Finished run = runKartomix(drive, "--headless --screenshot closing.png", "fim\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, drive.file("closing.png").c_str()), 0);
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 350u);
  png_image_free(&image);
}

// Without the PNG library (hidden here by a mount of its own), --screenshot is refused in one
// line before the program runs: no title is written and no picture file is made.
TEST(Launcher, AScreenshotThatCannotBeWrittenIsSaidFirst) {
  std::string unshare = ownMountsCommand();
  if (runShell(unshare + "true").exitCode != 0)
    GTEST_SKIP() << "no mount namespace to hide the PNG library in";
  Finished found = runShell(
      "PATH=$PATH:/usr/sbin:/sbin ldconfig -p | awk '/libpng16\\.so\\.16 /{print $NF; exit}'",
      false);
  std::string library = found.output.substr(0, found.output.find('\n'));
  if (library.empty()) GTEST_SKIP() << "the PNG library is not where the loader finds it";
  TemporaryDirectory drive;
  std::string rom = makeRom(32768, "ABCDEFGHIJKLMNOP");
  drive.write("rom.gb", rom);
  drive.write(".input", "header\nrom.gb\nNEWTITLE\nfim\n");
  Finished run = runShell("cd " + shellQuote(drive.path()) + " && " + unshare + "sh -c " +
                          shellQuote("mount --bind /dev/null " + shellQuote(library) + " && " +
                                     shellQuote(KARTOMIX_BINARY) +
                                     " --headless --screenshot shot.png < .input"));
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_EQ(run.output.rfind("kartomix: --screenshot: ", 0), 0u) << run.output;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  EXPECT_EQ(drive.read("rom.gb"), rom);
  EXPECT_FALSE(drive.exists("shot.png"));
}

TEST(Launcher, DriveCCanBeAnotherFolder) {
  TemporaryDirectory start;
  TemporaryDirectory roms;
  Finished run = runKartomix(start, "--headless --drive-c " + shellQuote(roms.path()),
                             "header\nnew.gb\n\nfim\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(roms.exists("NEW.GB"));
  EXPECT_FALSE(start.exists("NEW.GB"));
}

// A copy of the program with no window module beside it (none is installed on this machine).
class LauncherWithoutWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (pathExists(std::string(KARTOMIX_WINDOW_MODULE_DIR) + "/kartomix-window.so")) {
      GTEST_SKIP() << "a window module is installed here";
    }
    std::filesystem::copy_file(KARTOMIX_BINARY, drive.file("kartomix"));
    std::filesystem::permissions(drive.file("kartomix"), std::filesystem::perms::owner_all);
  }
  // Runs the copy without a controlling terminal, as a desktop would start it.
  Finished run(const std::string& environment, const std::string& arguments,
               const std::string& input) {
    drive.write(".input", input);
    return runShell("cd " + shellQuote(drive.path()) + " && " + environment +
                    " setsid -w ./kartomix " + arguments + " < .input");
  }
  TemporaryDirectory drive;
};

// A host option that cannot be met: one line on standard error that says why, nothing on
// standard output, exit status 2. "DRIVE" in a case stands for the test's folder.
struct HostOptionCase {
  std::string name;
  std::string environment;  // put before the command
  std::string arguments;
  std::string message;  // the whole of standard error
  std::function<void(const TemporaryDirectory&)> prepare = [](const TemporaryDirectory&) {};
  bool windowModule = false;  // the window module beside the copy of the program
  bool unprivileged = false;
};

void PrintTo(const HostOptionCase& testCase, std::ostream* os) {
  *os << testCase.name;
}

std::string withDrive(std::string text, const TemporaryDirectory& drive) {
  for (size_t at = text.find("DRIVE"); at != std::string::npos; at = text.find("DRIVE", at))
    text.replace(at, 5, drive.path());
  return text;
}

const std::string kModuleMissing =
    std::string("kartomix: --window: the window display is not installed (package ") +
    "kartomix-window; no kartomix-window.so beside the program or in " +
    KARTOMIX_WINDOW_MODULE_DIR + ")";

class HostOptionFailures : public ::testing::TestWithParam<HostOptionCase> {};

TEST_P(HostOptionFailures, SayWhyInOneLineAndExitWith2) {
  const HostOptionCase& c = GetParam();
  if (c.message.starts_with(kModuleMissing) &&
      pathExists(std::string(KARTOMIX_WINDOW_MODULE_DIR) + "/kartomix-window.so")) {
    GTEST_SKIP() << "a window module is installed here";
  }
  TemporaryDirectory drive;
  // A copy that only what the case asks for lies beside, which every user may run.
  std::filesystem::copy_file(KARTOMIX_BINARY, drive.file("kartomix"));
  std::filesystem::permissions(drive.file("kartomix"), std::filesystem::perms(0755));
  if (c.windowModule) {
    std::string module =
        std::filesystem::path(KARTOMIX_BINARY).parent_path() / "kartomix-window.so";
    if (!pathExists(module)) GTEST_SKIP() << "built without the window display";
    std::filesystem::copy_file(module, drive.file("kartomix-window.so"));
  }
  c.prepare(drive);
  std::string user = c.unprivileged ? unprivilegedCommand() : "";
  // Without a controlling terminal, so that none is drawn in by mistake.
  Finished run = runShell(
      "cd " + shellQuote(drive.path()) + " && " + withDrive(c.environment, drive) + " " + user +
          "setsid -w " + shellQuote(drive.file("kartomix")) + " " + withDrive(c.arguments, drive) +
          " < /dev/null 2> " + shellQuote(drive.file(".stderr")),
      false);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(drive.read(".stderr"), withDrive(c.message, drive) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, HostOptionFailures,
    ::testing::Values(
        HostOptionCase{"drive C: missing", "", "--headless --drive-c DRIVE/missing",
                       "kartomix: --drive-c DRIVE/missing: no such folder"},
        HostOptionCase{"drive C: a file", "", "--headless --drive-c DRIVE/rom.gb",
                       "kartomix: --drive-c DRIVE/rom.gb: not a folder",
                       [](const TemporaryDirectory& d) { d.write("rom.gb", "rom"); }},
        HostOptionCase{"drive C: not searchable", "", "--headless --drive-c DRIVE/locked",
                       "kartomix: --drive-c DRIVE/locked: cannot be searched (Permission denied)",
                       [](const TemporaryDirectory& d) {
                         makeDirectory(d.file("locked"));
                         chmod(d.file("locked").c_str(), 0666);
                       },
                       false, true},
        HostOptionCase{"drive C: behind a folder not searchable", "",
                       "--headless --drive-c DRIVE/locked/roms",
                       "kartomix: --drive-c DRIVE/locked/roms: cannot be reached (Permission "
                       "denied)",
                       [](const TemporaryDirectory& d) {
                         makeDirectory(d.file("locked"));
                         makeDirectory(d.file("locked/roms"));
                         chmod(d.file("locked").c_str(), 0666);
                       },
                       false, true},
        // Search is taken away once the shell is in there, as only root could go in after.
        HostOptionCase{
            "the working directory not searchable", "cd locked && chmod 0666 . &&", "--headless",
            "kartomix: the working directory DRIVE/locked: cannot be searched "
            "(Permission denied)",
            [](const TemporaryDirectory& d) { makeDirectory(d.file("locked")); }, false, true},
        HostOptionCase{"no terminal", "", "--terminal",
                       "kartomix: --terminal: there is no terminal to draw in"},
        HostOptionCase{"no desktop", "env -u DISPLAY -u WAYLAND_DISPLAY", "--window",
                       "kartomix: --window: cannot open a window: neither DISPLAY nor "
                       "WAYLAND_DISPLAY is set",
                       [](const TemporaryDirectory&) {}, true},
        HostOptionCase{"no window module", "env -u WAYLAND_DISPLAY DISPLAY=:99", "--window",
                       kModuleMissing + " (DISPLAY=:99)"},
        HostOptionCase{"no window module and no desktop", "env -u DISPLAY -u WAYLAND_DISPLAY",
                       "--window", kModuleMissing},
        // Tried again for a few seconds first, as a server that resets takes a client soon.
        HostOptionCase{"no desktop at DISPLAY",
                       "env -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR DISPLAY=:99", "--window",
                       "kartomix: --window: cannot open a window: the display refused the "
                       "connection or did not answer in 3 seconds (DISPLAY=:99)",
                       [](const TemporaryDirectory&) {}, true}),
    [](const ::testing::TestParamInfo<HostOptionCase>& param) {
      return testCaseName(param.param.name);
    });

// The screen dump and the screenshot are the program's own outputs: one that cannot be
// written is said in one line on standard error and fails the run (2, unless the program has
// a status of its own to give), and never leaves half a file in place of the old one. The
// files are in the folder "out" of the drive, which holds nothing else.
struct OutputFileCase {
  std::string name;
  std::string shell;  // run before the program, in its own shell
  std::string arguments;
  std::string input;
  std::function<void(const TemporaryDirectory&)> prepare;
  bool unprivileged;  // run as an unprivileged user, where the test runs as root
  int exitCode;
  std::string errors;  // the whole of standard error
  // What "out" holds afterwards: each file and the start of its bytes.
  std::vector<std::pair<std::string, std::string>> files;
};

void PrintTo(const OutputFileCase& testCase, std::ostream* os) {
  *os << testCase.name;
}

const std::string kDumpStart = "  K   K   AAA   RRRR";
const std::string kPngStart = "\x89PNG\r\n";

void lockedOut(const TemporaryDirectory& drive) {
  chmod(drive.file("out").c_str(), 0555);
}

class OutputFileFailures : public ::testing::TestWithParam<OutputFileCase> {};

TEST_P(OutputFileFailures, AreSaidAndGiveANonZeroStatus) {
  const OutputFileCase& c = GetParam();
  TemporaryDirectory drive;
  // A copy that every user may run.
  std::filesystem::copy_file(KARTOMIX_BINARY, drive.file("kartomix"));
  std::filesystem::permissions(drive.file("kartomix"), std::filesystem::perms(0755));
  makeDirectory(drive.file("out"));
  chmod(drive.file("out").c_str(), 0777);
  drive.write(".input", c.input);
  if (c.prepare) c.prepare(drive);
  std::string user = c.unprivileged ? unprivilegedCommand() : "";
  // Standard error to the pipe, which no file-size limit applies to.
  Finished run = runShell("cd " + shellQuote(drive.path()) + " && sh -c " +
                              shellQuote(c.shell + " exec " + user + "./kartomix --headless " +
                                         c.arguments + " < .input") +
                              " 2>&1 >/dev/null",
                          false);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.output, c.errors);
  chmod(drive.file("out").c_str(), 0777);
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& entry : std::filesystem::directory_iterator(drive.file("out"))) {
    std::string name = entry.path().filename().string();
    auto expected = std::find_if(c.files.begin(), c.files.end(),
                                 [&](const auto& file) { return file.first == name; });
    size_t length = expected == c.files.end() ? 8 : expected->second.size();
    found.emplace_back(name, readBytes(entry.path().string()).substr(0, length));
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, c.files);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, OutputFileFailures,
    ::testing::Values(
        OutputFileCase{"dump in a folder that cannot be written",
                       "",
                       "--screen-dump out/screen.txt",
                       "fim\n",
                       lockedOut,
                       true,
                       2,
                       "kartomix: cannot write out/screen.txt: Permission denied\n",
                       {}},
        OutputFileCase{"screenshot in a folder that cannot be written",
                       "",
                       "--screenshot out/shot.png",
                       "fim\n",
                       lockedOut,
                       true,
                       2,
                       "kartomix: cannot write out/shot.png: Permission denied\n",
                       {}},
        // No new file can be made beside the old one, so the old one is written in place, as
        // its permissions allow.
        OutputFileCase{"old dump that may be written, in a folder that cannot be",
                       "",
                       "--screen-dump out/screen.txt",
                       "fim\n",
                       [](const TemporaryDirectory& d) {
                         d.write("out/screen.txt", "old dump");
                         chmod(d.file("out/screen.txt").c_str(), 0666);
                         lockedOut(d);
                       },
                       true,
                       0,
                       "",
                       {{"screen.txt", kDumpStart}}},
        // The folder would let a new file take its place, but the file itself is not the
        // user's to write.
        OutputFileCase{"old dump that may not be written, in a folder that may",
                       "",
                       "--screen-dump out/screen.txt",
                       "fim\n",
                       [](const TemporaryDirectory& d) {
                         d.write("out/screen.txt", "old dump");
                         chmod(d.file("out/screen.txt").c_str(), 0444);
                       },
                       true,
                       2,
                       "kartomix: cannot write out/screen.txt: Permission denied\n",
                       {{"screen.txt", "old dump"}}},
        OutputFileCase{"dump over an old one beyond the file-size limit",
                       "ulimit -f 0;",
                       "--screen-dump out/screen.txt",
                       "fim\n",
                       [](const TemporaryDirectory& d) { d.write("out/screen.txt", "old dump"); },
                       false,
                       2,
                       "kartomix: cannot write out/screen.txt: File too large\n",
                       {{"screen.txt", "old dump"}}},
        // 512 bytes may be written, and the picture is longer: a write cut short.
        OutputFileCase{"screenshot over an old one cut short by the file-size limit",
                       "ulimit -f 1;",
                       "--screenshot out/shot.png",
                       "fim\n",
                       [](const TemporaryDirectory& d) { d.write("out/shot.png", "old picture"); },
                       false,
                       2,
                       "kartomix: cannot write out/shot.png: File too large\n",
                       {{"shot.png", "old picture"}}},
        OutputFileCase{"screenshot beyond the file-size limit",
                       "ulimit -f 0;",
                       "--screenshot out/shot.png",
                       "fim\n",
                       {},
                       false,
                       2,
                       "kartomix: cannot write out/shot.png: File too large\n",
                       {}},
        OutputFileCase{"dump to a full device",
                       "",
                       "--screen-dump /dev/full",
                       "fim\n",
                       {},
                       false,
                       2,
                       "kartomix: cannot write /dev/full: No space left on device\n",
                       {}},
        OutputFileCase{"screenshot to a full device",
                       "",
                       "--screenshot /dev/full",
                       "fim\n",
                       {},
                       false,
                       2,
                       "kartomix: cannot write /dev/full: No space left on device\n",
                       {}},
        OutputFileCase{"one fails, and the other is still written",
                       "",
                       "--screen-dump /dev/full --screenshot out/shot.png",
                       "fim\n",
                       {},
                       false,
                       2,
                       "kartomix: cannot write /dev/full: No space left on device\n",
                       {{"shot.png", kPngStart}}},
        OutputFileCase{"the program's own status wins",
                       "",
                       "--screen-dump /dev/full",
                       "hel",
                       {},
                       false,
                       62,
                       "kartomix: cannot write /dev/full: No space left on device\n",
                       {}}),
    [](const ::testing::TestParamInfo<OutputFileCase>& param) {
      return testCaseName(param.param.name);
    });

// A file that is written takes the old one's place with its mode, and a link stays a link to
// the file it leads to.
TEST(Launcher, AWrittenDumpTakesTheOldOnesPlace) {
  TemporaryDirectory drive;
  makeDirectory(drive.file("out"));
  drive.write("out/screen.txt", "old dump");
  chmod(drive.file("out/screen.txt").c_str(), 0604);
  drive.write("out/shot.png", "old picture");
  chmod(drive.file("out/shot.png").c_str(), 0640);
  ASSERT_EQ(symlink("screen.txt", drive.file("out/link.txt").c_str()), 0);
  Finished run = runKartomix(
      drive, "--headless --screen-dump out/link.txt --screenshot out/shot.png", "fim\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(drive.file("out")))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.txt", "screen.txt", "shot.png"}));
  EXPECT_EQ(std::filesystem::read_symlink(drive.file("out/link.txt")), "screen.txt");
  EXPECT_EQ(drive.read("out/screen.txt").substr(0, kDumpStart.size()), kDumpStart);
  EXPECT_EQ(drive.read("out/shot.png").substr(0, kPngStart.size()), kPngStart);
  struct stat info {};
  ASSERT_EQ(stat(drive.file("out/screen.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  ASSERT_EQ(stat(drive.file("out/shot.png").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// As strace sees it: the dump goes whole into a new file beside the old one, which is synced
// before it is renamed over the old one, and the folder is synced after that.
TEST(Launcher, ADumpIsSyncedBeforeItTakesTheOldOnesPlace) {
  if (runShell("strace -o /dev/null true").exitCode != 0) GTEST_SKIP() << "no strace here";
  TemporaryDirectory drive;
  makeDirectory(drive.file("out"));
  drive.write("out/screen.txt", "old dump");
  drive.write(".input", "fim\n");
  Finished traced =
      runShell("cd " + shellQuote(drive.path()) +
               // The leak check cannot run under a tracer.
               " && LSAN_OPTIONS=detect_leaks=0 strace -o .trace -e "
               "trace=openat,write,fsync,fdatasync,close,rename,renameat,renameat2 " +
               shellQuote(KARTOMIX_BINARY) + " --headless --screen-dump out/screen.txt < .input");
  ASSERT_EQ(traced.exitCode, 0) << traced.output;
  std::string dump = drive.read("out/screen.txt");
  ASSERT_EQ(dump.substr(0, kDumpStart.size()), kDumpStart);
  std::vector<std::string> calls;
  std::istringstream trace(drive.read(".trace"));
  for (std::string line; std::getline(trace, line);) calls.push_back(line);
  // The steps, each after the one before it.
  std::smatch made;
  auto from = calls.begin();
  auto find = [&](const std::string& pattern) {
    std::regex wanted(pattern);
    from = std::find_if(from, calls.end(), [&](const std::string& call) {
      return std::regex_search(call, made, wanted);
    });
    return from != calls.end();
  };
  ASSERT_TRUE(find(
      R"re(openat\(AT_FDCWD, "(out/\.screen\.txt\.[0-9a-f]{8})", O_WRONLY\|O_CREAT\|O_EXCL.*= (\d+)$)re"))
      << drive.read(".trace");
  const std::string created = made[1];
  const std::string fd = made[2];
  ASSERT_TRUE(find("^write\\(" + fd + ", .* = " + std::to_string(dump.size()) + "$"))
      << drive.read(".trace");
  ASSERT_TRUE(find("^fsync\\(" + fd + "\\) += 0$")) << drive.read(".trace");
  ASSERT_TRUE(find("^rename\\(\"" + std::regex_replace(created, std::regex("\\."), "\\.") +
                   "\", \"out/screen\\.txt\"\\) += 0$"))
      << drive.read(".trace");
  ASSERT_TRUE(find("^fsync\\(\\d+\\) += 0$")) << drive.read(".trace");
  ASSERT_TRUE(find("^close\\(" + fd + "\\) += 0$")) << drive.read(".trace");
  EXPECT_FALSE(drive.exists(created));
}

// The close of the new file, by then in the old one's place, may still report the write's
// last error (strace makes it say EIO): it is said, and the run fails.
TEST(Launcher, ADumpWhoseCloseFailsIsSaid) {
  if (runShell("strace -o /dev/null true").exitCode != 0) GTEST_SKIP() << "no strace here";
  TemporaryDirectory drive;
  makeDirectory(drive.file("out"));
  drive.write("out/screen.txt", "old dump");
  drive.write(".input", "fim\n");
  std::string dump = std::filesystem::canonical(drive.file("out/screen.txt")).string();
  Finished run =
      runShell("cd " + shellQuote(drive.path()) +
               " && LSAN_OPTIONS=detect_leaks=0 strace -o .trace -e trace=close "
               "-e inject=close:error=EIO -P " +
               shellQuote(dump) + " " + shellQuote(KARTOMIX_BINARY) +
               " --headless --screen-dump out/screen.txt < .input 2>.errors; echo \"status $?\"");
  EXPECT_EQ(run.output, "status 2\n");
  EXPECT_EQ(drive.read(".errors"), "kartomix: cannot write out/screen.txt: Input/output error\n");
  EXPECT_NE(drive.read(".trace").find("EIO (Input/output error) (INJECTED)"), std::string::npos)
      << drive.read(".trace");
}

// A dump to the program's own standard output, a file here, comes after the report there.
TEST(Launcher, ADumpToStandardOutputFollowsTheReport) {
  TemporaryDirectory drive;
  Finished run = runKartomix(drive, "--headless --screen-dump /dev/stdout", "hel", "> out.txt");
  EXPECT_EQ(run.exitCode, 62);
  EXPECT_EQ(run.output, "");
  std::string out = drive.read("out.txt");
  const std::string report = "\r\nInput past end of file in line No line number in module ";
  EXPECT_EQ(out.substr(0, report.size()), report) << out;
  size_t dump = out.find("\r\n", report.size());
  ASSERT_NE(dump, std::string::npos) << out;
  EXPECT_NE(out.find("                        F5. Quit KARTOMIX\n", dump), std::string::npos)
      << out;
}

// A full file system: the old dump stays as it was, and nothing else is left there.
TEST(Launcher, ADumpOnAFullFileSystemLeavesTheOldOne) {
  if (runShell(ownMountsCommand() + "true").exitCode != 0)
    GTEST_SKIP() << "no mount namespace to mount a small tmpfs in";
  TemporaryDirectory drive;
  makeDirectory(drive.file("out"));
  drive.write(".input", "fim\n");
  std::string mounted =
      "mount -t tmpfs -o size=64k,nr_inodes=64 tmpfs out && printf 'old dump' > "
      "out/screen.txt && { dd if=/dev/zero of=out/fill bs=4k 2>/dev/null; "
      "true; } && " +
      shellQuote(KARTOMIX_BINARY) +
      " --headless --screen-dump out/screen.txt --screenshot out/shot.png "
      "< .input; echo \"status $?\"; head -c 8 out/screen.txt; echo; ls -A out";
  Finished run = runShell("cd " + shellQuote(drive.path()) + " && " + ownMountsCommand() +
                          "sh -c " + shellQuote(mounted));
  EXPECT_EQ(run.output,
            "kartomix: cannot write out/screen.txt: No space left on device\n"
            "kartomix: cannot write out/shot.png: No space left on device\n"
            "status 2\n"
            "old dump\n"
            "fill\nscreen.txt\n");
}

TEST_F(LauncherWithoutWindow, OnADesktopWithoutTerminalItRunsHeadless) {
  Finished finished = run("DISPLAY=:99", "--screen-dump screen.txt", "fim\n");
  EXPECT_EQ(finished.exitCode, 0) << finished.output;
  EXPECT_NE(drive.read("screen.txt").find("KARTOMIX - Version 1"), std::string::npos);
}

// Every end a script can see: the exit status, and the report on standard output.
struct ExitCase {
  std::string name;
  std::string shell;        // run before the program, in its own shell
  std::string environment;  // for the program
  std::string input;
  int exitCode;
  std::string report;  // the start of the report's row; empty when there is none
};

void PrintTo(const ExitCase& testCase, std::ostream* os) {
  *os << testCase.name;
}

class ExitStatuses : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatuses, NameTheWayTheProgramEnded) {
  const ExitCase& c = GetParam();
  TemporaryDirectory drive;
  std::string rom = makeRom(32768, "ABCDEFGHIJKLMNOP");
  drive.write("rom.gb", rom);
  makeDirectory(drive.file("sub"));
  std::filesystem::create_symlink("/nonexistent/kartomix-target", drive.file("dead.gb"));
  drive.write(".input", c.input);
  Finished run =
      runShell("cd " + shellQuote(drive.path()) + " && (" + c.shell + " exec env -u COMSPEC " +
               c.environment + " " + shellQuote(KARTOMIX_BINARY) + " --headless) < .input");
  EXPECT_EQ(run.exitCode, c.exitCode);
  if (c.report.empty()) {
    EXPECT_EQ(run.output, "");
  } else {
    // "\r\n", the report's row up to its address "XXXX:XXXX", "\r\n".
    const std::string start = "\r\n" + c.report;
    const std::string beforeAddress = "module KARTMIX  at address ";
    const size_t tail = beforeAddress.size() + 11;
    ASSERT_GE(run.output.size(), start.size() + tail) << run.output;
    EXPECT_EQ(run.output.substr(0, start.size()), start);
    std::string end = run.output.substr(run.output.size() - tail);
    EXPECT_EQ(end.substr(0, beforeAddress.size()), beforeAddress) << run.output;
    EXPECT_EQ(end.substr(beforeAddress.size() + 4, 1) + end.substr(beforeAddress.size() + 9),
              ":\r\n")
        << run.output;
  }
  EXPECT_TRUE(drive.read("rom.gb") == rom);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, ExitStatuses,
    ::testing::Values(ExitCase{"the normal end", "", "", "help\nfim\n", 0, ""},
                      ExitCase{"Illegal function call", "", "COMSPEC=/nonexistent", "checksum\n", 5,
                               "Illegal function call in line 123 of "},
                      ExitCase{"Bad file name or number", "", "", "checksum\n\n", 52,
                               "Bad file name or number in line 123 of "},
                      ExitCase{"File not found", "", "", "header\ndead.gb\n", 53,
                               "File not found in line No line number in "},
                      ExitCase{"Disk full", "ulimit -f 0;", "", "header\nrom.gb\nNEW\n", 61,
                               "Disk full in line No line number in "},
                      ExitCase{"Input past end of file", "", "", "", 62,
                               "Input past end of file in line No line number in "},
                      ExitCase{"Bad file name", "", "", "header\n*.gb\n", 64,
                               "Bad file name in line No line number in "},
                      ExitCase{"Device unavailable", "", "", "header\ncon\n", 68,
                               "Device unavailable in line No line number in "},
                      ExitCase{"Path/File access error", "", "", "header\nsub\n", 75,
                               "Path/File access error in line No line number in "},
                      ExitCase{"Path not found", "", "", "header\nnosuch\\x.gb\n", 76,
                               "Path not found in line No line number in "}),
    [](const ::testing::TestParamInfo<ExitCase>& param) { return testCaseName(param.param.name); });

// The program reading its commands from a pipe that the test holds open, so that it waits
// for the next line for as long as the test wants, as it does behind a slow script.
class ProgramOnAPipe {
 public:
  ProgramOnAPipe(const TemporaryDirectory& drive, std::vector<std::string> arguments) {
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("pipe failed");
    std::string output = drive.file(".stdout");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(channel[0], STDIN_FILENO);
      int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(out, STDOUT_FILENO);
      if (chdir(drive.path().c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(KARTOMIX_BINARY));
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(KARTOMIX_BINARY, argv.data());
      _exit(127);
    }
    ::close(channel[0]);
    input_ = channel[1];
  }
  ~ProgramOnAPipe() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ProgramOnAPipe(const ProgramOnAPipe&) = delete;
  ProgramOnAPipe& operator=(const ProgramOnAPipe&) = delete;

  void send(std::string_view text) {
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Waits until the program has `path` open and is blocked reading its input. Having the
  // file open is not enough: a signal taken before the header is shown would end the run
  // between two statements, as it should, with the header never shown.
  bool waitUntilWaitingWithOpen(const std::string& path) {
    std::string wanted = std::filesystem::canonical(path);
    std::string proc = "/proc/" + std::to_string(pid_);
    for (int i = 0; i < 500; ++i) {
      std::error_code ignored;
      bool open = false;
      for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ignored)) {
        if (std::filesystem::read_symlink(fd.path(), ignored) == wanted) open = true;
      }
      bool sleeping = processState(pid_) == "S";
      // Where it sleeps, when the kernel tells it ("0" when it does not).
      std::string channel;
      std::ifstream(proc + "/wchan") >> channel;
      bool polling = channel.find("poll") != std::string::npos || channel == "0";
      if (open && sleeping && polling) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void signal(int number) { kill(pid_, number); }
  // The exit status as a shell gives it: the code, or 128 + the signal that killed it; -1
  // when the program is still running after ten seconds.
  int waitForExit() {
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool ended_ = false;
};

// A signal to a run without a screen, here while it waits for the new title with the ROM
// open: SIGINT is the break, every other end signal ends the program; either way through
// the end sequence, which closes the file and writes the screen dump.
struct HeadlessSignalCase {
  std::string name;
  int signal;
  std::string output;
};

void PrintTo(const HeadlessSignalCase& testCase, std::ostream* os) {
  *os << testCase.name;
}

class HeadlessSignals : public ::testing::TestWithParam<HeadlessSignalCase> {};

TEST_P(HeadlessSignals, EndTheRunThroughTheEndSequence) {
  const HeadlessSignalCase& c = GetParam();
  TemporaryDirectory drive;
  std::string rom = makeRom(32768, "ABCDEFGHIJKLMNOP");
  drive.write("rom.gb", rom);
  ProgramOnAPipe program(drive, {"--headless", "--screen-dump", "screen.txt"});
  program.send("header\nrom.gb\n");
  ASSERT_TRUE(program.waitUntilWaitingWithOpen(drive.file("rom.gb")));
  program.signal(c.signal);
  int expected = c.signal == SIGINT ? 130 : 128 + c.signal;
  EXPECT_EQ(program.waitForExit(), expected);
  EXPECT_EQ(drive.read(".stdout"), c.output);
  ASSERT_TRUE(drive.exists("screen.txt"));
  EXPECT_NE(drive.read("screen.txt").find("\nActual Header : ABCDEFGHIJKLMNOP\n"),
            std::string::npos)
      << drive.read("screen.txt");
  EXPECT_TRUE(drive.read("rom.gb") == rom);
}

INSTANTIATE_TEST_SUITE_P(Launcher, HeadlessSignals,
                         ::testing::Values(HeadlessSignalCase{"SIGINT", SIGINT, "*Break*"},
                                           HeadlessSignalCase{"SIGTERM", SIGTERM, ""},
                                           HeadlessSignalCase{"SIGHUP", SIGHUP, ""},
                                           HeadlessSignalCase{"SIGUSR1", SIGUSR1, ""},
                                           HeadlessSignalCase{"SIGUSR2", SIGUSR2, ""},
                                           HeadlessSignalCase{"SIGALRM", SIGALRM, ""},
                                           HeadlessSignalCase{"SIGPWR", SIGPWR, ""},
                                           HeadlessSignalCase{"SIGVTALRM", SIGVTALRM, ""},
                                           HeadlessSignalCase{"SIGPROF", SIGPROF, ""},
                                           HeadlessSignalCase{"SIGXCPU", SIGXCPU, ""}),
                         [](const ::testing::TestParamInfo<HeadlessSignalCase>& param) {
                           return testCaseName(param.param.name);
                         });

// A child program that never ends does not hold up a run without a screen either: a signal
// ends the child, what it started, and then the run.
TEST(HeadlessChild, SignalEndsTheChildAndTheRun) {
  for (int signal : {SIGTERM, SIGINT}) {
    TemporaryDirectory drive;
    drive.write("child.sh",
                "#!/bin/sh\ntrap '' HUP INT; echo $$ > child.pid; sleep 1000 & echo $! > job.pid\n"
                "while :; do sleep 0.05; done\n");
    chmod(drive.file("child.sh").c_str(), 0755);
    setenv("COMSPEC", drive.file("child.sh").c_str(), 1);
    ProgramOnAPipe program(drive, {"--headless"});
    unsetenv("COMSPEC");
    program.send("checksum\n");
    auto written = [&](const char* name) {
      return drive.exists(name) && !drive.read(name).empty();
    };
    for (int i = 0; i < 500 && !written("job.pid"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(written("job.pid")) << "the child did not start";
    auto signalled = std::chrono::steady_clock::now();
    program.signal(signal);
    // SIGINT reaches the child as its interrupt, which this one ignores; SIGTERM ends it.
    if (signal == SIGINT) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      program.signal(SIGTERM);
    }
    EXPECT_EQ(program.waitForExit(), 128 + SIGTERM) << "signal " << signal;
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
    for (const char* name : {"child.pid", "job.pid"}) {
      int pid = std::stoi(drive.read(name));
      EXPECT_TRUE(processGone(pid, 2000)) << name;
      if (!processGone(pid)) kill(pid, SIGKILL);
    }
  }
}

struct OptionCase {
  const char* arguments;
  int exitCode;
  const char* outputStart;
};

void PrintTo(const OptionCase& testCase, std::ostream* os) {
  *os << testCase.arguments;
}

class LauncherOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(LauncherOptions, AnswerWithoutRunningTheProgram) {
  TemporaryDirectory drive;
  Finished run = runKartomix(drive, GetParam().arguments, "");
  EXPECT_EQ(run.exitCode, GetParam().exitCode);
  EXPECT_EQ(run.output.rfind(GetParam().outputStart, 0), 0u) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Options, LauncherOptions,
    ::testing::Values(OptionCase{"--version", 0, "kartomix 1.0.0\n"},
                      OptionCase{"--help", 0, "kartomix: "},
                      OptionCase{"--frobnicate", 2,
                                 "kartomix: unknown option --frobnicate\nusage: "},
                      OptionCase{"--screen-dump", 2, "kartomix: --screen-dump needs a file name"},
                      OptionCase{"--drive-c", 2, "kartomix: --drive-c needs a folder"}),
    [](const ::testing::TestParamInfo<OptionCase>& param) {
      return testCaseName(param.param.arguments);
    });

}  // namespace
}  // namespace kartomix::testing
