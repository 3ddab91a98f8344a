// The bytes that a plain terminal (xterm as it starts, no keyboard extensions asked for)
// sends for a key: what a child program expects to read when it runs on the console.
#pragma once

#include <string>

#include "host/api/key_event.h"

namespace kartomix {

// Empty for what such a terminal sends nothing for: releases, modifier and lock keys alone,
// Print Screen, keys it has no name for.
std::string legacyKeyBytes(const KeyEvent& event);

}  // namespace kartomix
