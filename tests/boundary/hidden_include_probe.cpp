// A probe that hides its includes from a reader of plain #include lines: each is one the
// compiler follows.
// clang-format off
#define KARTOMIX_HIDDEN_HEADER "host/posix/posix_io.h"
#include KARTOMIX_HIDDEN_HEADER
%:include <unistd.h>
/* a comment first */ #include <fcntl.h>
#include_next <sys/stat.h>
#inc\
lude <poll.h>
#include <sys/types.h>
  // clang-format on
