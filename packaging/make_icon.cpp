// Draws the desktop icon at build time, the picture the window shows as its icon.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/picture/app_icon.h"
#include "host/picture/png_file.h"

namespace {

constexpr const char* kUsage = "usage: make_icon SIZE FILE.png\n";

// The size in pixels, or 0 when the text is not a whole number from 1 to 4096.
int sizeOf(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value > 0 && value <= 4096 ? static_cast<int>(value) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kartomix;
  int sizePx = argc == 3 ? sizeOf(argv[1]) : 0;
  std::vector<uint32_t> icon = sizePx > 0 ? renderAppIcon(sizePx) : std::vector<uint32_t>{};
  if (icon.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!writePng(argv[2], icon, sizePx, sizePx)) {
    std::fprintf(stderr, "make_icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
