/*
 * Runs the program over the fake services but with real files in the temporary directory, and
 * builds ROM images for it. The file systems are locals of run(), so the host made from them must
 * not outlive that call.
 */
#include "support/program_harness.h"

#include "app/kartomix.h"
#include "host/posix/posix_file_system.h"
#include "support/failing_close.h"

namespace kartomix::testing {

int ProgramHarness::run() {
  PosixFileSystem fileSystem(drive.path());
  fileSystem.setBetweenLookAndOpen(betweenLookAndOpen);
  FailingCloseFileSystem failingClose(fileSystem, closeFault.value_or(FileCondition::None));
  Host host = fake.host(closeFault ? static_cast<FileSystem&>(failingClose) : fileSystem);
  return runOver ? runOver(host) : runKartomix(host);
}

std::string makeRom(size_t length, std::string_view title) {
  std::string rom(length, '\0');
  for (size_t i = 0; i < length; ++i) rom[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  constexpr size_t kTitleOffset = 0x134;
  // Short titles are padded with zeros, and an image ending before 0x144 gets only the part that
  // fits.
  for (size_t i = 0; i < 16 && kTitleOffset + i < length; ++i) {
    rom[kTitleOffset + i] = i < title.size() ? title[i] : '\0';
  }
  return rom;
}

}  // namespace kartomix::testing
