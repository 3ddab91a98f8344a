// A probe that breaks the boundary rule: it includes a host implementation and a POSIX header,
// and calls the host implementation directly.
#include <unistd.h>

#include "host/posix/posix_io.h"

namespace kartomix {

bool probeCallingTheHost() {
  return writeAll(STDOUT_FILENO, "probe");
}

}  // namespace kartomix
