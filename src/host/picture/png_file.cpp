#include "host/picture/png_file.h"

#include <dlfcn.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <type_traits>

namespace kartomix {
namespace {

#define KARTOMIX_NUMBER_TEXT(n) #n
#define KARTOMIX_VALUE_TEXT(n) KARTOMIX_NUMBER_TEXT(n)
// The library that the header belongs to, by its soname: libpng16.so.16.
constexpr const char* kPngLibraryName = "libpng" KARTOMIX_VALUE_TEXT(
    PNG_LIBPNG_VER_DLLNUM) ".so." KARTOMIX_VALUE_TEXT(PNG_LIBPNG_VER_SONUM);

// libpng, loaded only for a screenshot: the program starts without it and zlib.
struct PngLibrary {
  decltype(&png_create_write_struct) createWriteStruct = nullptr;
  decltype(&png_create_info_struct) createInfoStruct = nullptr;
  decltype(&png_destroy_write_struct) destroyWriteStruct = nullptr;
  decltype(&png_set_longjmp_fn) setLongjmpFn = nullptr;
  decltype(&png_init_io) initIo = nullptr;
  decltype(&png_set_IHDR) setIhdr = nullptr;
  decltype(&png_write_info) writeInfo = nullptr;
  decltype(&png_write_row) writeRow = nullptr;
  decltype(&png_write_end) writeEnd = nullptr;
  std::string problem;  // why it cannot be used; empty when it can
};

const PngLibrary& pngLibrary() {
  static const PngLibrary library = [] {
    PngLibrary png;
    void* handle = dlopen(kPngLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      png.problem = why ? why : kPngLibraryName;
      return png;
    }
    auto bind = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      if (function == nullptr && png.problem.empty())
        png.problem = std::string(kPngLibraryName) + " has no " + name;
    };
    bind(png.createWriteStruct, "png_create_write_struct");
    bind(png.createInfoStruct, "png_create_info_struct");
    bind(png.destroyWriteStruct, "png_destroy_write_struct");
    bind(png.setLongjmpFn, "png_set_longjmp_fn");
    bind(png.initIo, "png_init_io");
    bind(png.setIhdr, "png_set_IHDR");
    bind(png.writeInfo, "png_write_info");
    bind(png.writeRow, "png_write_row");
    bind(png.writeEnd, "png_write_end");
    return png;
  }();
  return library;
}

struct FileCloser {
  // Only for a file given up on: the one written is closed by hand and its close checked.
  void operator()(std::FILE* file) const { (void)std::fclose(file); }
};

// libpng reports errors by longjmp; everything that needs cleaning up lives outside this
// function, and nothing with a destructor is created between setjmp and the end.
bool encode(const PngLibrary& lib, std::FILE* file, const std::vector<uint32_t>& pixels, int width,
            int height, std::vector<png_byte>& rowBuffer) {
  png_structp png = lib.createWriteStruct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = lib.createInfoStruct(png);
  if (info == nullptr) {
    lib.destroyWriteStruct(&png, nullptr);
    return false;
  }
  // What png_jmpbuf() does, through the library loaded here.
  // NOLINTNEXTLINE(cert-err52-cpp): libpng reports an error only by a long jump back here.
  if (setjmp(*lib.setLongjmpFn(png, longjmp, sizeof(jmp_buf)))) {
    lib.destroyWriteStruct(&png, &info);
    return false;
  }
  lib.initIo(png, file);
  lib.setIhdr(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
              PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
              PNG_FILTER_TYPE_DEFAULT);
  lib.writeInfo(png, info);
  for (int y = 0; y < height; ++y) {
    const uint32_t* source = &pixels[static_cast<size_t>(y) * width];
    for (int x = 0; x < width; ++x) {
      size_t at = 3 * static_cast<size_t>(x);
      rowBuffer[at] = static_cast<png_byte>(source[x] >> 16);
      rowBuffer[at + 1] = static_cast<png_byte>(source[x] >> 8);
      rowBuffer[at + 2] = static_cast<png_byte>(source[x]);
    }
    lib.writeRow(png, rowBuffer.data());
  }
  lib.writeEnd(png, nullptr);
  lib.destroyWriteStruct(&png, &info);
  return true;
}

}  // namespace

std::string pngWriterMissing() {
  return pngLibrary().problem;
}

std::optional<std::string> encodePng(const std::vector<uint32_t>& pixels, int width, int height) {
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return std::nullopt;
  }
  const PngLibrary& lib = pngLibrary();
  if (!lib.problem.empty()) return std::nullopt;
  std::vector<png_byte> rowBuffer(static_cast<size_t>(width) * 3);
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* memory = open_memstream(&buffer, &size);
  if (memory == nullptr) return std::nullopt;
  bool encoded = encode(lib, memory, pixels, width, height, rowBuffer);
  if (std::fclose(memory) != 0) encoded = false;
  std::unique_ptr<char, decltype(&free)> owned(buffer, &free);
  if (!encoded) return std::nullopt;
  return std::string(buffer, size);
}

bool writePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height) {
  std::optional<std::string> png = encodePng(pixels, width, height);
  if (!png) return false;
  bool written = false;
  {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    const std::string& bytes = *png;
    written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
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
