#include "support/program_harness.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/kartomix.h"
#include "host/posix_file_system.h"
#include "runtime/binary_file.h"
#include "runtime/shell_command.h"

namespace kartomix::testing {

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kartomix-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TemporaryDirectory::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TemporaryDirectory::read(std::string_view name) const {
  std::ifstream in(file(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TemporaryDirectory::exists(std::string_view name) const {
  return std::filesystem::exists(file(name));
}

int ProgramHarness::run() {
  Runtime runtime(fake.host());
  PosixFileSystem fileSystem(drive.path());
  BinaryFiles files(fileSystem);
  ShellCommand shell(runtime.console, runtime.monitor, processes);
  runtime.closeAllFiles = [&files] { files.closeAll(); };
  Kartomix program(runtime, files, shell);
  return runtime.run([&program] { program.main(); });
}

std::string makeRom(size_t length, std::string_view title) {
  std::string rom(length, '\0');
  for (size_t i = 0; i < length; ++i) rom[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  constexpr size_t kTitleOffset = 0x134;
  for (size_t i = 0; i < 16 && kTitleOffset + i < length; ++i) {
    rom[kTitleOffset + i] = i < title.size() ? title[i] : '\0';
  }
  return rom;
}

}  // namespace kartomix::testing
