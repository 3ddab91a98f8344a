// Byte access to files by file number: open by name, read and write strings at 1-based
// positions, tell the length, close. Every failure ends the program with a numbered error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kartomix {

class FileSystem;

class BinaryFiles {
 public:
  explicit BinaryFiles(FileSystem& fileSystem);
  ~BinaryFiles();
  BinaryFiles(const BinaryFiles&) = delete;
  BinaryFiles& operator=(const BinaryFiles&) = delete;

  void openFile(std::string_view name, int fileNumber);
  // Replaces the bytes of `buffer`, keeping its length; past the end of the file, zero bytes.
  void readAt(int fileNumber, int32_t position, std::string& buffer);
  void writeAt(int fileNumber, int32_t position, std::string_view bytes);
  int32_t fileLength(int fileNumber);
  void closeFile(int fileNumber);

  // The end of the program: every file still open is closed.
  void closeAll();
};

}  // namespace kartomix
