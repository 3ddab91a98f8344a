#include "host/picture/png_file.h"

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace kartomix {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// libpng reports errors by longjmp; everything that needs cleaning up lives outside this
// function, and nothing with a destructor is created between setjmp and the end.
bool encode(std::FILE* file, const std::vector<uint32_t>& pixels, int width, int height,
            std::vector<png_byte>& rowBuffer) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const uint32_t* source = &pixels[static_cast<size_t>(y) * width];
    for (int x = 0; x < width; ++x) {
      rowBuffer[3 * x] = static_cast<png_byte>(source[x] >> 16);
      rowBuffer[3 * x + 1] = static_cast<png_byte>(source[x] >> 8);
      rowBuffer[3 * x + 2] = static_cast<png_byte>(source[x]);
    }
    png_write_row(png, rowBuffer.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool writePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height) {
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return false;
  }
  std::vector<png_byte> rowBuffer(static_cast<size_t>(width) * 3);
  bool written;
  {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    written = encode(file.get(), pixels, width, height, rowBuffer);
    // A full disk shows only when the buffered bytes go out.
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) written = false;
    if (std::fclose(file.release()) != 0) written = false;
  }
  // Only a half-written file of our own goes; a device or a directory is left alone.
  std::error_code error;
  if (!written && std::filesystem::is_regular_file(path, error))
    std::filesystem::remove(path, error);
  return written;
}

}  // namespace kartomix
