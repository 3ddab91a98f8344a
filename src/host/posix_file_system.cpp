// Drive C: over a Linux folder.
#include "host/posix_file_system.h"

#include <utility>

namespace kartomix {

struct PosixFileSystem::Resolved {};

bool matchesDosPattern(std::string_view, std::string_view) {
  return false;
}
bool isValidShortName(std::string_view) {
  return false;
}
std::vector<std::string> assignShortNames(const std::vector<std::string>& names) {
  return names;
}
FileCondition conditionOfErrno(int, FileOperation) {
  return FileCondition::Other;
}

PosixFileSystem::PosixFileSystem(std::string rootDirectory) : root_(std::move(rootDirectory)) {}
PosixFileSystem::~PosixFileSystem() = default;

std::optional<std::string> PosixFileSystem::currentDirectoryOf(char drive) const {
  if (drive != 'C') return std::nullopt;
  return std::string();
}
OpenResult PosixFileSystem::open(std::string_view, FileAccess) {
  return {FileCondition::Other};
}
FileCondition PosixFileSystem::create(std::string_view) {
  return FileCondition::Other;
}
FileCondition PosixFileSystem::close(FileHandle) {
  return FileCondition::Other;
}
HandleKind PosixFileSystem::kind(FileHandle) {
  return {};
}
FileCondition PosixFileSystem::setRawMode(FileHandle) {
  return FileCondition::None;
}
TransferResult PosixFileSystem::read(FileHandle, uint64_t, std::span<char>) {
  return {FileCondition::Other};
}
TransferResult PosixFileSystem::write(FileHandle, uint64_t, std::string_view) {
  return {FileCondition::Other};
}
LengthResult PosixFileSystem::length(FileHandle) {
  return {FileCondition::Other};
}
std::vector<DirectoryEntry> PosixFileSystem::listDirectory(std::string_view) const {
  return {};
}
bool PosixFileSystem::directoryExists(std::string_view) const {
  return false;
}
uint64_t PosixFileSystem::bytesFree(std::string_view) const {
  return 0;
}
std::optional<std::string> PosixFileSystem::hostPath(std::string_view) const {
  return std::nullopt;
}

}  // namespace kartomix
