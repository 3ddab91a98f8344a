// Writing pixels as a PNG file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kartomix {

// Why PNG files cannot be written here (the PNG library cannot be loaded); empty when they
// can. The library is loaded by the first call of this or of writePng.
std::string pngWriterMissing();

// `pixels` (0x00RRGGBB, row by row) as the bytes of an 8-bit RGB PNG; nullopt when the size
// does not match or the library cannot be used or runs out of memory.
std::optional<std::string> encodePng(const std::vector<uint32_t>& pixels, int width, int height);

// Write `pixels` as a PNG file. False when it cannot be encoded or written; a half-written file
// is removed.
bool writePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height);

}  // namespace kartomix
