// A probe that includes a host implementation through a link beside it (made by the test),
// which the compiler follows to the real file.
#include "linked_header.h"
