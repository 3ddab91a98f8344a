// A probe that breaks the boundary rule by climbing: the include starts in dos/ and ends in a
// host implementation.
#include "dos/../host/terminal/legacy_key_bytes.h"
