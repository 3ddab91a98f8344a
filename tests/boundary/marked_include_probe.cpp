#include <unistd.h>
// A probe that starts with a byte order mark, before an include the compiler follows.
