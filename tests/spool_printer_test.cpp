// The standard printer: the spooler when there is one, else the printer file; a refusal
// where neither can take the text.
#include "host/posix/spool_printer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/file_fixtures.h"
#include "support/program_harness.h"

namespace kartomix::testing {
namespace {

// Runs `body` with the working directory and PATH set for it, and puts them back after.
class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    char* cwd = getcwd(nullptr, 0);
    savedCwd_ = cwd;
    free(cwd);
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    makeDirectory(work / "bin");
    setenv("PATH", (work / "bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    ASSERT_EQ(chdir(savedCwd_.c_str()), 0);
  }
  // A spooler that keeps its input in `spooled`.
  void installSpooler(int exitCode = 0) {
    std::string script = "#!/bin/sh\n/bin/cat >> " + (work / "spooled") + "\nexit " +
                         std::to_string(exitCode) + "\n";
    writeBytes(work / "bin/fakelp", script);
    chmod((work / "bin/fakelp").c_str(), 0755);
  }
  void print(Printer& printer, std::string_view text) {
    for (char c : text) ASSERT_TRUE(printer.print(static_cast<unsigned char>(c)));
  }

  TempDirectory work;

 private:
  std::string savedPath_;
  std::string savedCwd_;
};

TEST_F(PrinterTest, TheSpoolerGetsTheTextWhenEchoEnds) {
  installSpooler();
  SpoolPrinter printer("fakelp");
  print(printer, "KARTOMIX\r\n");
  EXPECT_FALSE(pathExists(work / "spooled"));
  printer.flush();
  EXPECT_EQ(readBytes(work / "spooled"), "KARTOMIX\r\n");
  EXPECT_FALSE(pathExists(work / kPrinterFileName));
}

TEST_F(PrinterTest, WithoutASpoolerTheTextGoesToThePrinterFile) {
  SpoolPrinter printer("fakelp");
  print(printer, "one\r\n");
  printer.flush();
  print(printer, "two\r\n");
  printer.flush();
  EXPECT_EQ(readBytes(work / kPrinterFileName), "one\r\ntwo\r\n");
}

TEST_F(PrinterTest, ASpoolerThatFailsLeavesTheTextInThePrinterFile) {
  installSpooler(1);
  SpoolPrinter printer("fakelp");
  print(printer, "lost?");
  printer.flush();
  EXPECT_EQ(readBytes(work / kPrinterFileName), "lost?");
}

TEST_F(PrinterTest, TheEndOfTheProgramHandsOverWhatIsLeft) {
  {
    SpoolPrinter printer("fakelp");
    print(printer, "at the end");
  }
  EXPECT_EQ(readBytes(work / kPrinterFileName), "at the end");
}

TEST_F(PrinterTest, NeitherSpoolerNorWritableFolderRefusesTheFirstByte) {
  chmod(work.path().c_str(), 0555);
  std::string result = inChild(
      [&] {
        SpoolPrinter printer("fakelp");
        return std::string(printer.print('x') ? "taken" : "refused");
      },
      /*unprivileged=*/true);
  chmod(work.path().c_str(), 0755);
  EXPECT_EQ(result, "refused");
}

TEST(PrinterEcho, CtrlPrtScCopiesTheScreensTextUntilPressedAgain) {
  ProgramHarness program;
  const KeyEvent ctrlPrtSc = namedKey(KeyCode::PrintScreen, kModCtrl);
  // On at the menu, then the version screen, off at the next menu.
  program.keys().pause(kLater).key(ctrlPrtSc).fn(3).pause(kLater).type("\r").pause(kLater);
  program.keys().key(ctrlPrtSc).fn(3).pause(kLater).type("\r");
  program.run();
  const std::string& printed = program.fake.printer.printed;
  EXPECT_NE(printed.find("This feature is not implemented!!\r\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("KARTOMIX\r\n"), std::string::npos) << printed;
  EXPECT_GE(program.fake.printer.flushes, 1);
}

TEST(PrinterEcho, APrinterThatTakesNothingIsDeviceIoError) {
  ProgramHarness program;
  program.fake.printer.refuse = true;
  program.fake.streams.outputRedirected = true;
  program.keys().pause(kLater).key(namedKey(KeyCode::PrintScreen, kModCtrl)).fn(3);
  program.run();
  // The key goes on to the command input too, which refuses it with a beep; the first thing
  // printed is the command input's own line, so the failure is the command loop's.
  EXPECT_EQ(program.fake.streams.output.find("\a\r\nDevice I/O error in line No line number in "
                                             "module KARTMIX  at address 0001:"),
            0u)
      << ::testing::PrintToString(program.fake.streams.output);
}

}  // namespace
}  // namespace kartomix::testing
