#include "host/posix/drive_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kartomix {

std::optional<std::string> whyNotADrive(const std::string& folder) {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT) return "no such folder";
    return "cannot be reached (" + std::string(std::strerror(errno)) + ")";
  }
  if (!S_ISDIR(status.st_mode)) return "not a folder";
  // Every name on the drive is looked up inside it; listing it is not needed.
  if (access(folder.c_str(), X_OK) != 0) {
    return "cannot be searched (" + std::string(std::strerror(errno)) + ")";
  }
  return std::nullopt;
}

}  // namespace kartomix
