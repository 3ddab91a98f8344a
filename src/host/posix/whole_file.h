// A file the program writes whole at its end, so that a failure never leaves half of it.
#pragma once

#include <string>
#include <string_view>

namespace kartomix {

// Writes `bytes` as the file at `path`: into a new file in the same folder, synced, then renamed
// over the old one, so that a write that fails leaves the old file as it was. A device or a
// FIFO is written in place, and our own standard output or error through its descriptor; a
// link is followed. 0, or the errno of the failure.
int writeWholeFile(const std::string& path, std::string_view bytes);

}  // namespace kartomix
