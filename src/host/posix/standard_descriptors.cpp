#include "host/posix/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix/posix_io.h"

namespace kartomix {

void openClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one, as the lower ones are open by now.
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // Without /dev/null (a bare chroot), a descriptor that can neither read nor write still
    // keeps the place taken.
    if (opened < 0) opened = open("/", O_PATH | O_DIRECTORY);
    // Opened elsewhere, it is only the copy's source; in its place, it stays open for good.
    if (opened >= 0 && opened != fd) {
      UniqueFd source(opened);
      dup2(source.get(), fd);
    }
  }
}

}  // namespace kartomix
