// The real binary on real folders: every name typed names one file of drive C: and always the
// same one, nothing outside the drive is reached, and no report lands in a ROM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dos/builtin_shell.h"
#include "host/posix/posix_file_system.h"
#include "support/binary_run.h"
#include "support/program_harness.h"
#include "support/tmux_session.h"

namespace kartomix::testing {
namespace {

#ifndef KARTOMIX_BINARY
#error "these tests run the kartomix binary"
#endif

constexpr size_t kTitleOffset = 0x134;

std::string withTitle(std::string rom, std::string_view title) {
  rom.replace(kTitleOffset, title.size(), title);
  return rom;
}

// The entries of a folder, without the script the runs read their input from.
std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name != ".input") names.insert(name);
  }
  return names;
}

// The report that a run ended with begins the output: a new line, then its message.
bool reportedFirst(const Finished& run, const std::string& message) {
  return run.output.starts_with("\r\n" + message + " in line ");
}

// The listing of drive C: as F2 shows it, from the program's own command interpreter.
std::string listingOf(const std::string& drive) {
  return runShell("cd " + shellQuote(drive) + " && " + shellQuote(KARTOMIX_BINARY) +
                  " --built-in-shell /C dir '.gb*'")
      .output;
}

// The short name that `listing` shows beside `longName`, "" when it shows none.
std::string aliasIn(const std::string& listing, const std::string& longName) {
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (!line.ends_with(" " + longName + "\r") || line.size() < 40) continue;
    std::string name = line.substr(0, 8);
    std::string extension = line.substr(9, 3);
    name.erase(name.find_last_not_of(' ') + 1);
    extension.erase(extension.find_last_not_of(' ') + 1);
    return extension.empty() ? name : name + "." + extension;
  }
  return "";
}

// Tests that write copies of the sample ROM.
class DriveC : public ::testing::Test {
 protected:
  void SetUp() override {
    rom = sampleRom();
    ASSERT_EQ(rom.size(), 32768u);
  }

  std::string rom;
};

TEST_F(DriveC, AClosedOutputLeavesTheRomAsAnOpenOneWould) {
  struct Case {
    std::string what;
    std::string input;
    std::string redirections;
    bool inputRead;  // with the input closed, nothing is typed and nothing may be written
    int exitCode;    // of the run with the outputs closed; 62 where its input ends early
  };
  const std::string overlongTitle(300, 'T');
  for (const Case& c : {
           Case{"the report of an input that ends", "header\nr.gb\n", ">&-", true, 62},
           Case{"the report, standard error closed too", "header\nr.gb\n", ">&- 2>&-", true, 62},
           Case{"the beeps of an overlong title", "header\nr.gb\n" + overlongTitle + "\nfim\n",
                ">&-", true, 0},
           Case{"a title, every descriptor closed", "header\nr.gb\nNEW\nfim\n", "<&- >&- 2>&-",
                false, 62},
       }) {
    TemporaryDirectory open;
    open.write("r.gb", rom);
    Finished control = runKartomix(open, "--headless", c.input);
    EXPECT_EQ(control.exitCode, c.inputRead ? c.exitCode : 0) << c.what;
    std::string expected = c.inputRead ? open.read("r.gb") : rom;
    // The title field is all that a run may have written.
    EXPECT_TRUE(expected.size() == rom.size() &&
                expected.substr(0, kTitleOffset) == rom.substr(0, kTitleOffset) &&
                expected.substr(kTitleOffset + 16) == rom.substr(kTitleOffset + 16))
        << c.what;

    TemporaryDirectory closed;
    closed.write("r.gb", rom);
    Finished run = runKartomix(closed, "--headless", c.input, c.redirections);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(run.output, "") << c.what;
    EXPECT_TRUE(closed.read("r.gb") == expected) << c.what;
  }
}

// A folder with drive C: in it and a ROM beside it that no name typed on the drive may reach.
class OutsideTheDrive : public DriveC {
 protected:
  void SetUp() override {
    DriveC::SetUp();
    if (HasFatalFailure()) return;
    base.write("outside.gb", rom);
    makeDirectory(drive());
    makeDirectory(drive() + "/sub");
  }
  std::string drive() const { return base.file("drive"); }
  void link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(symlink(target.c_str(), (drive() + "/" + name).c_str()), 0) << name;
  }
  // The header tool on `name`, writing a title if it gets that far; bounded in time, as a
  // device opened by mistake could block it.
  Finished retitle(const std::string& name) const {
    return runKartomix(base, "--headless --drive-c drive", "header\n" + name + "\nHACKED\nfim\n");
  }

  TemporaryDirectory base;
};

TEST_F(OutsideTheDrive, LinksOutOfTheDriveAreNotFollowed) {
  link("../outside.gb", "link.gb");
  link(base.file("outside.gb"), "abs.gb");
  link("sub/hop.gb", "chain.gb");
  link("../../outside.gb", "sub/hop.gb");
  link("..", "up");
  link("/", "root");
  link("/dev/tty", "tty.gb");
  link("/dev/ptmx", "ptmx.gb");
  link("/dev/zero", "zero.gb");
  link("loop2.gb", "loop1.gb");
  link("loop1.gb", "loop2.gb");
  std::set<std::string> baseBefore = entriesOf(base.path());
  std::set<std::string> driveBefore = entriesOf(drive());
  struct Case {
    std::string name;
    std::string message;
  };
  for (const Case& c : {
           Case{"link.gb", "File not found"},
           Case{"abs.gb", "File not found"},
           Case{"chain.gb", "File not found"},
           Case{"up\\outside.gb", "Path not found"},
           Case{"root\\tmp\\x.gb", "Path not found"},
           Case{"tty.gb", "File not found"},
           Case{"ptmx.gb", "File not found"},
           Case{"zero.gb", "File not found"},
           Case{"loop1.gb", "File not found"},
       }) {
    Finished run = retitle(c.name);
    EXPECT_EQ(run.exitCode, c.message == "File not found" ? 53 : 76) << c.name;
    EXPECT_TRUE(reportedFirst(run, c.message)) << c.name << ": " << run.output;
  }
  EXPECT_TRUE(base.read("outside.gb") == rom);
  EXPECT_EQ(entriesOf(base.path()), baseBefore);
  EXPECT_EQ(entriesOf(drive()), driveBefore);
}

TEST_F(OutsideTheDrive, LinksThatStayOnTheDriveLeadToTheirFiles) {
  writeBytes(drive() + "/sub/real.gb", rom);
  writeBytes(drive() + "/top.gb", rom);
  link("sub/real.gb", "inner.gb");
  link("../top.gb", "sub/back.gb");
  link("sub", "roms");
  Finished run = runKartomix(base, "--headless --drive-c drive",
                             "header\ninner.gb\nAAA\nheader\nsub\\back.gb\nBBB\n"
                             "header\nroms\\real.gb\nC\nfim\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(readBytes(drive() + "/sub/real.gb") == withTitle(rom, "CAA"));
  EXPECT_TRUE(readBytes(drive() + "/top.gb") == withTitle(rom, "BBB"));
  EXPECT_TRUE(base.read("outside.gb") == rom);
  EXPECT_TRUE(std::filesystem::is_symlink(drive() + "/inner.gb"));
}

TEST_F(OutsideTheDrive, DevicesOnTheDriveAreNotOpened) {
  // The null device made inside the drive, so that opening it would do no harm.
  if (mknod((drive() + "/null.gb").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "no device node can be made here";
  link("null.gb", "devlink.gb");
  for (std::string name : {"null.gb", "devlink.gb"}) {
    Finished run = retitle(name);
    EXPECT_EQ(run.exitCode, 75) << name;
    EXPECT_TRUE(reportedFirst(run, "Path/File access error")) << name << ": " << run.output;
  }
  EXPECT_EQ(entriesOf(drive()), (std::set<std::string>{"devlink.gb", "null.gb", "sub"}));
}

// Something that another program swaps into the place of the ROM between the program's look at
// it and its open (made certain by the hook between the two) is closed unread and unwritten,
// and refused as a device is; the very ROM, under another of its names, is still retitled.
TEST_F(DriveC, WhatIsRenamedIntoThePlaceOfTheRomMeanwhileIsClosedUnread) {
  struct Swap {
    std::string what;
    bool behindLink;  // the name typed is a link to the ROM, and the ROM is what is replaced
    // Makes the thing at `path`; false when it cannot be made here.
    std::function<bool(const std::string& path)> make;
    // What of the title reached it, "" for nothing.
    std::function<std::string()> reached;
  };
  int pipeReader = -1;
  std::string loopDevice;
  TemporaryDirectory scratch;
  std::string backing = scratch.file("backing");
  auto readAll = [](int fd) {
    std::string bytes;
    char buffer[512];
    ssize_t got = 0;
    while (fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0)
      bytes.append(buffer, static_cast<size_t>(got));
    return bytes;
  };
  auto nodeLike = [](const std::string& path, const std::string& device, mode_t type) {
    struct stat status {};
    return stat(device.c_str(), &status) == 0 &&
           mknod(path.c_str(), type | 0666, status.st_rdev) == 0;
  };
  std::vector<Swap> swaps = {
      {"a block device", false,
       [&](const std::string& path) {
         writeBytes(backing, std::string(size_t{64} * 1024, '\0'));
         Finished attached = runShell("losetup --find --show " + shellQuote(backing));
         if (attached.exitCode != 0) return false;
         loopDevice = attached.output.substr(0, attached.output.find('\n'));
         return nodeLike(path, loopDevice, S_IFBLK);
       },
       [&] {
         std::string bytes = readBytes(backing);
         return bytes == std::string(bytes.size(), '\0') ? std::string() : bytes;
       }},
      // Its bytes go nowhere, so only the report and what was shown tell.
      {"the null device", false,
       [&](const std::string& path) { return nodeLike(path, "/dev/null", S_IFCHR); },
       [] { return std::string(); }},
      {"a pipe", false,
       [&](const std::string& path) {
         if (mkfifo(path.c_str(), 0666) != 0) return false;
         pipeReader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
         return pipeReader >= 0;
       },
       [&] { return readAll(pipeReader); }},
      {"a pipe, behind a link", true,
       [&](const std::string& path) {
         if (mkfifo(path.c_str(), 0666) != 0) return false;
         pipeReader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
         return pipeReader >= 0;
       },
       [&] { return readAll(pipeReader); }},
      {"a folder", false, [&](const std::string& path) { return mkdir(path.c_str(), 0777) == 0; },
       [] { return std::string(); }},
  };
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.what);
    ProgramHarness program;
    std::string drive = program.drive.path();
    program.drive.write("rom.gb", rom);
    // The ROM stays reachable under this name, whatever takes its place.
    ASSERT_EQ(link((drive + "/rom.gb").c_str(), (drive + "/kept.gb").c_str()), 0);
    if (swap.behindLink) {
      ASSERT_EQ(symlink("rom.gb", (drive + "/game.gb").c_str()), 0);
    } else {
      ASSERT_EQ(rename((drive + "/rom.gb").c_str(), (drive + "/game.gb").c_str()), 0);
    }
    std::string replaced = drive + (swap.behindLink ? "/rom.gb" : "/game.gb");
    std::string made = drive + "/swapped";
    if (!swap.make(made)) {
      std::cout << "skipped: " << swap.what << " cannot be made here\n";
      continue;
    }
    int swapsDone = 0;
    program.betweenLookAndOpen = [&] {
      if (swapsDone++ == 0) {
        EXPECT_EQ(renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, replaced.c_str(), RENAME_EXCHANGE),
                  0);
      }
    };
    program.keys().fn(1).type("game.gb\r");
    program.snapshot().type("q");
    EXPECT_EQ(program.run(), 75);
    EXPECT_EQ(swapsDone, 1);
    ASSERT_EQ(program.snapshots.size(), 1u);
    std::string shown = screenText(program.snapshots[0]);
    EXPECT_NE(shown.find("Path/File access error in line "), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Actual Header"), std::string::npos) << shown;
    EXPECT_EQ(swap.reached(), "");
    EXPECT_TRUE(program.drive.read("kept.gb") == rom);
    if (!loopDevice.empty()) runShell("losetup -d " + shellQuote(loopDevice));
    loopDevice.clear();
  }
  if (pipeReader >= 0) close(pipeReader);

  // A link of the ROM itself renamed into its place is the same file: it is retitled.
  ProgramHarness program;
  std::string drive = program.drive.path();
  program.drive.write("game.gb", rom);
  ASSERT_EQ(link((drive + "/game.gb").c_str(), (drive + "/same.gb").c_str()), 0);
  program.betweenLookAndOpen = [&] {
    EXPECT_EQ(rename((drive + "/same.gb").c_str(), (drive + "/game.gb").c_str()), 0);
  };
  program.keys().fn(1).type("game.gb\r").type("SAME\r").fn(5);
  EXPECT_EQ(program.run(), 0);
  EXPECT_TRUE(program.drive.read("game.gb") == withTitle(rom, "SAME"));
}

// As strace sees the real program: the title is synced on the ROM's own descriptor before that
// is closed, and a new file's folder is synced once the file is made, before its title goes in.
TEST_F(DriveC, ATitleIsSyncedToTheDiskBeforeTheRomIsClosed) {
  if (runShell("command -v strace").exitCode != 0) GTEST_SKIP() << "strace is not installed";
  TemporaryDirectory drive;
  TemporaryDirectory traces;
  drive.write("game.gb", rom);
  std::string trace = traces.file("trace");
  drive.write(".input", "header\ngame.gb\nSYNCED\nheader\nnew.gb\nNEW\nfim\n");
  // The leak check cannot run under ptrace; the sanitizers' other checks still do.
  Finished run =
      runShell("cd " + shellQuote(drive.path()) +
               " && LSAN_OPTIONS=detect_leaks=0 strace -f -qq -y -e "
               "trace=openat,openat2,pwrite64,fdatasync,fsync,close -o " +
               shellQuote(trace) + " " + shellQuote(KARTOMIX_BINARY) + " --headless < .input");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(drive.read("game.gb") == withTitle(rom, "SYNCED"));
  std::vector<std::string> lines;
  std::istringstream text(readBytes(trace));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  std::string folder = std::filesystem::canonical(drive.path()).string();
  // The first line from `from` on that holds each of `parts`.
  auto find = [&](size_t from, std::initializer_list<std::string> parts) {
    for (size_t i = from; i < lines.size(); ++i) {
      bool all = true;
      for (const std::string& part : parts) all = all && lines[i].find(part) != std::string::npos;
      if (all) return i;
    }
    return lines.size();
  };
  for (std::string name : {"game.gb", "NEW.GB"}) {
    SCOPED_TRACE(name);
    std::string file = "<" + folder + "/" + name + ">";
    size_t write = find(0, {"pwrite64(", file});
    ASSERT_LT(write, lines.size()) << readBytes(trace);
    size_t sync = find(write, {"fdatasync(", file, ") = 0"});
    size_t close = find(write, {"close(", file, ") = 0"});
    EXPECT_LT(sync, close) << readBytes(trace);
    EXPECT_LT(close, lines.size()) << readBytes(trace);
  }
  size_t made = find(0, {"\"NEW.GB\"", "O_CREAT", "O_EXCL"});
  size_t folderSync = find(made, {"fsync(", "<" + folder + ">) = 0"});
  EXPECT_LT(folderSync, find(made, {"pwrite64(", "NEW.GB>"})) << readBytes(trace);
}

// The alias shown for a ROM keeps naming that ROM, whatever is added beside it.
TEST_F(DriveC, AnAliasWritesToTheSameRomAsTheFolderGrows) {
  TemporaryDirectory drive;
  drive.write("super game one.gb", rom);
  drive.write("super game two.gb", rom);
  std::string alias = aliasIn(listingOf(drive.path()), "super game two.gb");
  ASSERT_FALSE(alias.empty()) << listingOf(drive.path());
  Finished first = runKartomix(drive, "--headless", "header\n" + alias + "\nFIRST\nfim\n");
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.output, "");

  // Names that sort before it, and one that differs from it only in case.
  for (std::string name :
       {"super game a.gb", "super game extra.gb", "Super Game Two.gb", "SUPERG~1.GB"})
    drive.write(name, rom);
  EXPECT_EQ(aliasIn(listingOf(drive.path()), "super game two.gb"), alias);
  Finished second = runKartomix(drive, "--headless", "header\n" + alias + "\nSECOND\nfim\n");
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.output, "");

  EXPECT_TRUE(drive.read("super game two.gb") == withTitle(rom, "SECOND"));
  for (std::string name : {"super game one.gb", "super game a.gb", "super game extra.gb",
                           "Super Game Two.gb", "SUPERG~1.GB"})
    EXPECT_TRUE(drive.read(name) == rom) << name;
  EXPECT_EQ(entriesOf(drive.path()).size(), 6u);
}

// Typed just as one of them is spelt, a name reaches that ROM and no other that differs from
// it in case only; typed as none is, it reaches the one spelt in capitals.
TEST_F(DriveC, ARomSpeltAsTypedIsTheOneRetitled) {
  TemporaryDirectory drive;
  for (std::string name : {"tetris.gb", "Tetris.gb", "TETRIS.GB"}) drive.write(name, rom);
  Finished run = runKartomix(drive, "--headless",
                             "header\ntetris.gb\nSMALL\nheader\nTetris.gb\nMIXED\n"
                             "header\nTETRIS.GB\nCAP\nheader\ntetriS.gB\nCAPITALS\nfim\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(drive.read("tetris.gb") == withTitle(rom, "SMALL"));
  EXPECT_TRUE(drive.read("Tetris.gb") == withTitle(rom, "MIXED"));
  EXPECT_TRUE(drive.read("TETRIS.GB") == withTitle(rom, "CAPITALS"));
  EXPECT_EQ(entriesOf(drive.path()),
            (std::set<std::string>{"TETRIS.GB", "Tetris.gb", "tetris.gb"}));
}

// A Linux name that keeps to the name rules but for its blank is typed in quotes.
TEST_F(DriveC, AQuotedNameReachesTheFileWithThatName) {
  TemporaryDirectory drive;
  drive.write("my rom.gb", rom);
  drive.write("My Rom.gbc", rom);
  Finished run = runKartomix(drive, "--headless",
                             "header\n\"my rom.gb\"\nQUOTED\nheader\n\"MY ROM.GBC\"\nTOO\nfim\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(drive.read("my rom.gb") == withTitle(rom, "QUOTED"));
  EXPECT_TRUE(drive.read("My Rom.gbc") == withTitle(rom, "TOO"));
  EXPECT_EQ(entriesOf(drive.path()), (std::set<std::string>{"My Rom.gbc", "my rom.gb"}));
}

TEST_F(DriveC, RomsNamedLikeDevicesAreRetitled) {
  TemporaryDirectory drive;
  const std::vector<std::string> names = {"nul.gb",  "aux.gb",  "con.gb",    "prn.gb",
                                          "com1.gb", "lpt1.gb", "clock$.gb", "nul"};
  std::string input;
  for (size_t i = 0; i < names.size(); ++i) {
    drive.write(names[i], rom);
    input += "header\n" + names[i] + "\nDEV" + std::to_string(i) + "\n";
  }
  // Where no file answers, the names still mean the devices: NUL takes the title, AUX is
  // not there.
  input += "header\nnul.txt\nGONE\nheader\naux.txt\n";
  Finished run = runKartomix(drive, "--headless", input);
  EXPECT_EQ(run.exitCode, 68);
  EXPECT_TRUE(reportedFirst(run, "Device unavailable")) << run.output;
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_TRUE(drive.read(names[i]) == withTitle(rom, "DEV" + std::to_string(i))) << names[i];
  EXPECT_EQ(entriesOf(drive.path()).size(), names.size());
}

// What the tools show of a ROM named like a device: its own title, its own length.
TEST_F(DriveC, TheToolsShowTheRomNamedLikeADevice) {
  ProgramHarness program;
  program.drive.write("nul.gb", rom);
  PosixFileSystem files(program.drive.path());
  program.processes.chunks = {builtInCommandOutput(files, "dir .gb*")};
  program.keys().fn(1).type("nul.gb\r");
  program.snapshot().type("\r").fn(2).type("nul.gb\r");
  program.snapshot().fn(5);
  EXPECT_EQ(program.run(), 0);
  ASSERT_EQ(program.snapshots.size(), 2u);
  EXPECT_EQ(rowText(program.snapshots[0], 17), "Actual Header : 2048");
  std::string checksum = screenText(program.snapshots[1]);
  EXPECT_NE(checksum.find("NUL      GB      32768 "), std::string::npos) << checksum;
  EXPECT_NE(checksum.find(" nul.gb\n"), std::string::npos) << checksum;
  EXPECT_NE(checksum.find("This ROM CheckSum is RIGHT!"), std::string::npos) << checksum;
  EXPECT_TRUE(program.drive.read("nul.gb") == rom);
}

// Seventeen folders of 255 characters, typed by their aliases: the DOS path is 126 characters,
// the Linux path from the drive too long for one call of the kernel.
TEST_F(DriveC, ARomSeventeenFoldersDeepIsRetitledAndANewOneMadeAtSixteen) {
  TemporaryDirectory drive;
  const std::string name = "X" + std::string(254, ' ');
  constexpr int kLevels = 17;
  NestedFolders nested(drive.path(), name, kLevels);
  nested.write(kLevels, "D.GB", rom);
  std::string folders;
  for (int i = 0; i < kLevels; ++i) folders += "X~81XN\\";
  ASSERT_EQ(("C:\\" + folders + "D.GB").size(), 126u);
  std::string sixteen = folders.substr(0, folders.size() - 7);
  Finished run =
      runKartomix(drive, "--headless",
                  "header\n" + folders + "d.gb\nDEEP\nheader\n" + sixteen + "new.gb\nNEW\nfim\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(nested.read(kLevels, "D.GB") == withTitle(rom, "DEEP"));
  EXPECT_EQ(nested.entries(kLevels - 1), (std::vector<std::string>{"NEW.GB", name}));
  EXPECT_EQ(nested.read(kLevels - 1, "NEW.GB"), std::string(kTitleOffset, '\0') + "NEW");
}

// As the unprivileged user, for whom a folder of mode 0333 can be searched but not read.
TEST_F(DriveC, AFolderThatCannotBeListedIsStillSearchedAndWritten) {
  for (std::string prefix : {"", "hidden\\"}) {
    TemporaryDirectory base;
    std::string drive = base.file("drive");
    makeDirectory(drive);
    std::string folder = prefix.empty() ? drive : drive + "/hidden";
    if (!prefix.empty()) makeDirectory(folder);
    // x.gb beside X.GB: the name spelt just as typed is the one meant, listed or not; so too
    // for a name of an alias's form, which the folder cannot be listed to check.
    for (std::string name : {"x.gb", "X.GB", "Y.GB", "mon~1h6h.gb", "MON~1H6H.GB"}) {
      writeBytes(folder + "/" + name, rom);
      chmod((folder + "/" + name).c_str(), 0666);
    }
    chmod(folder.c_str(), 0333);
    base.write(".input", "header\n" + prefix + "x.gb\nLOWER\nheader\n" + prefix +
                             "y.gb\nUPPER\nheader\n" + prefix + "mon~1h6h.gb\nALIAS\nheader\n" +
                             prefix + "new.gb\n\nfim\n");
    // Run as the unprivileged user: root would read any folder.
    Finished asNobody =
        runShell("cd " + shellQuote(base.path()) + " && " + unprivilegedCommand() +
                 shellQuote(KARTOMIX_BINARY) + " --headless --drive-c drive < .input");
    chmod(folder.c_str(), 0777);
    EXPECT_EQ(asNobody.exitCode, 0) << prefix;
    EXPECT_EQ(asNobody.output, "") << prefix;
    EXPECT_TRUE(readBytes(folder + "/x.gb") == withTitle(rom, "LOWER")) << prefix;
    EXPECT_TRUE(readBytes(folder + "/Y.GB") == withTitle(rom, "UPPER")) << prefix;
    EXPECT_TRUE(readBytes(folder + "/X.GB") == rom) << prefix;
    EXPECT_TRUE(readBytes(folder + "/mon~1h6h.gb") == withTitle(rom, "ALIAS")) << prefix;
    EXPECT_TRUE(readBytes(folder + "/MON~1H6H.GB") == rom) << prefix;
    struct stat created {};
    ASSERT_EQ(stat((folder + "/NEW.GB").c_str(), &created), 0) << prefix;
    EXPECT_EQ(created.st_size, 0) << prefix;
    EXPECT_EQ(created.st_uid, unprivilegedUid()) << prefix;
    EXPECT_EQ(entriesOf(folder), (std::set<std::string>{"MON~1H6H.GB", "NEW.GB", "X.GB", "Y.GB",
                                                        "mon~1h6h.gb", "x.gb"}))
        << prefix;
  }
}

// The program started with its input on a pipe, so that its limit on open files can be
// lowered once it waits for the first line: then no descriptor is left for anything it opens.
class WithoutDescriptors {
 public:
  WithoutDescriptors(const std::string& drive, const std::string& outputFile) {
    int input[2];
    if (pipe(input) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (output < 0 || dup2(input[0], STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
          dup2(output, STDERR_FILENO) < 0)
        _exit(126);
      close_range(3, ~0U, 0);
      execl(KARTOMIX_BINARY, KARTOMIX_BINARY, "--headless", "--drive-c", drive.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(input[0]);
    input_ = input[1];
  }
  ~WithoutDescriptors() {
    if (input_ >= 0) close(input_);
    if (child_ > 0 && !ended_) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }
  WithoutDescriptors(const WithoutDescriptors&) = delete;
  WithoutDescriptors& operator=(const WithoutDescriptors&) = delete;

  // Waits until the program reads its standard input, then allows it only the descriptors it
  // holds. False when it never got there.
  bool takeAwayTheRest() {
    std::string proc = "/proc/" + std::to_string(child_);
    for (int tries = 0; tries < 1000; ++tries) {
      std::ifstream call(proc + "/syscall");
      std::string line;
      std::getline(call, line);
      // read(0, ...), system call 0 on descriptor 0, or the poll(fds, 2, -1) before it.
      if (line.starts_with("0 0x0 ") ||
          (line.starts_with("7 ") && line.find(" 0x2 0xffffffff ") != std::string::npos)) {
        rlim_t held = 0;
        for (auto it = std::filesystem::directory_iterator(proc + "/fd");
             it != std::filesystem::directory_iterator(); ++it)
          ++held;
        rlimit limit{held, held};
        return prlimit(child_, RLIMIT_NOFILE, &limit, nullptr) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Types `text`, ends the input and returns the exit code.
  int finish(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = write(input_, text.data(), text.size());
      if (n <= 0) break;
      text.remove_prefix(static_cast<size_t>(n));
    }
    close(input_);
    input_ = -1;
    int status = 0;
    waitpid(child_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t child_ = -1;
  int input_ = -1;
  bool ended_ = false;
};

TEST_F(DriveC, WithNoDescriptorLeftEveryOpenIsTooManyFiles) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' run-time needs descriptors of its own to check the program";
#endif
  for (std::string name : {"R.GB", "lower.gb", "Mixed.gb", "new.gb", "sub\\deep.gb"}) {
    TemporaryDirectory base;
    std::string drive = base.file("drive");
    makeDirectory(drive);
    makeDirectory(drive + "/sub");
    for (std::string file : {"R.GB", "lower.gb", "Mixed.gb", "sub/deep.gb"})
      writeBytes(drive + "/" + file, rom);
    WithoutDescriptors program(drive, base.file("output"));
    ASSERT_TRUE(program.takeAwayTheRest()) << name;
    EXPECT_EQ(program.finish("header\n" + name + "\nHACKED\nfim\n"), 67) << name;
    std::string output = base.read("output");
    EXPECT_TRUE(output.starts_with("\r\nToo many files in line ")) << name << ": " << output;
    EXPECT_EQ(entriesOf(drive), (std::set<std::string>{"Mixed.gb", "R.GB", "lower.gb", "sub"}));
    EXPECT_EQ(entriesOf(drive + "/sub"), std::set<std::string>{"deep.gb"});
    for (std::string file : {"R.GB", "lower.gb", "Mixed.gb", "sub/deep.gb"})
      EXPECT_TRUE(readBytes(drive + "/" + file) == rom) << file;
  }
}

// F2 in a real terminal: each alias stands beside its long name, and typing it opens that
// file; a row too long for the screen runs on into the next.
TEST_F(DriveC, TheCheckSumListingShowsEachAliasBesideItsLongName) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  TemporaryDirectory drive;
  const std::string good = "2048 (public domain) puzzle.gb";
  const std::string bad = "2048 broken dump.gb";
  const std::string runsOn =
      "a rom whose long name runs on past the end of its row, as Linux names may.gb";
  drive.write(good, rom);
  drive.write(bad, rom.substr(0, 1000));
  drive.write(runsOn, rom);
  struct Case {
    std::string longName;
    std::string verdict;
  };
  for (const Case& c :
       {Case{good, "This ROM CheckSum is RIGHT!"}, Case{bad, "This ROM CheckSum is WRONG!!"},
        Case{runsOn, "This ROM CheckSum is RIGHT!"}}) {
    TmuxSession session(
        "env -u COLORTERM -u COMSPEC " + shellQuote(KARTOMIX_BINARY) + " --terminal", drive.path());
    ASSERT_TRUE(session.waitFor("Quit KARTOMIX")) << session.capture();
    session.sendKeys({"F2"});
    ASSERT_TRUE(session.waitFor("Name of the ROM File >?")) << session.capture();
    std::vector<std::string> rows = session.rows();
    std::string alias;
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
      if (rows[i].size() < 41) continue;
      std::string shown = rows[i].substr(40);
      // A row of 80 columns goes on in the row below it.
      if (rows[i].size() == 80) shown += rows[i + 1];
      if (shown != c.longName) continue;
      std::string name = rows[i].substr(0, 8);
      std::string extension = rows[i].substr(9, 3);
      name.erase(name.find_last_not_of(' ') + 1);
      alias = name + "." + extension;
    }
    ASSERT_FALSE(alias.empty()) << c.longName << "\n" << session.capture();
    session.type(alias);
    session.sendKeys({"Enter"});
    EXPECT_TRUE(session.waitFor(c.verdict)) << alias << "\n" << session.capture();
    session.sendKeys({"F5"});
    EXPECT_EQ(session.waitForExit(), 0);
  }
  EXPECT_EQ(entriesOf(drive.path()), (std::set<std::string>{bad, good, runsOn}));
  EXPECT_TRUE(drive.read(good) == rom);
}

}  // namespace
}  // namespace kartomix::testing
