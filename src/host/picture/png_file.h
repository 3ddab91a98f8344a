// Writing pixels as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kartomix {

// Why PNG files cannot be written here (the PNG library cannot be loaded); empty when they
// can. The library is loaded by the first call of this or of writePng.
std::string pngWriterMissing();

// Write `pixels` (0x00RRGGBB, row by row) as an 8-bit RGB PNG. False when the size does not
// match or the file cannot be written; a half-written file is removed.
bool writePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height);

}  // namespace kartomix
