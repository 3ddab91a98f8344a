// A probe that climbs to a host implementation whose own includes break the rule too: the
// failure names the include that climbed, not what lies behind it.
#include "dos/../host/posix/posix_io.h"
