// PNG files written without the PNG library, for the page's icons, which are made at build
// time by the package's icon tool run under Node.js, where that library does not exist. The
// pixels are stored, not compressed: an icon of one letter is small either way.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/picture/png_file.h"

namespace kartomix {
namespace {

uint32_t crc32(const uint8_t* bytes, size_t count, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> made{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      made[n] = c;
    }
    return made;
  }();
  crc = ~crc;
  for (size_t i = 0; i < count; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void putChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  putBigEndian(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  putBigEndian(out, crc32(out.data() + start, out.size() - start));
}

}  // namespace

std::string pngWriterMissing() {
  return "";
}

bool writePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height) {
    return false;
  }
  std::vector<uint8_t> rows;
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      uint32_t pixel = pixels[static_cast<size_t>(y) * width + x];
      rows.push_back(static_cast<uint8_t>(pixel >> 16));
      rows.push_back(static_cast<uint8_t>(pixel >> 8));
      rows.push_back(static_cast<uint8_t>(pixel));
    }
  }
  // A zlib stream of stored blocks, with its Adler-32 at the end.
  std::vector<uint8_t> zlib{0x78, 0x01};
  constexpr size_t kBlock = 65535;
  for (size_t at = 0; at < rows.size() || at == 0; at += kBlock) {
    size_t count = std::min(kBlock, rows.size() - at);
    zlib.push_back(at + count >= rows.size() ? 1 : 0);
    zlib.push_back(static_cast<uint8_t>(count));
    zlib.push_back(static_cast<uint8_t>(count >> 8));
    zlib.push_back(static_cast<uint8_t>(~count));
    zlib.push_back(static_cast<uint8_t>(~count >> 8));
    zlib.insert(zlib.end(), rows.begin() + static_cast<std::ptrdiff_t>(at),
                rows.begin() + static_cast<std::ptrdiff_t>(at + count));
    if (rows.empty()) break;
  }
  uint32_t a = 1;
  uint32_t b = 0;
  for (uint8_t byte : rows) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  putBigEndian(zlib, (b << 16) | a);

  std::vector<uint8_t> header;
  putBigEndian(header, static_cast<uint32_t>(width));
  putBigEndian(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  std::vector<uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  putChunk(file, "IHDR", header);
  putChunk(file, "IDAT", zlib);
  putChunk(file, "IEND", {});

  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  if (std::fclose(out) != 0) written = false;
  if (!written) std::remove(path.c_str());
  return written;
}

}  // namespace kartomix
