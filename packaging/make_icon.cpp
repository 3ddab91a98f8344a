// Draws the desktop icon at build time, the picture the window shows as its icon.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/picture/app_icon.h"
#include "host/picture/png_file.h"

namespace {

constexpr const char* kUsage = "usage: make_icon SIZE FILE.png\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kartomix;
  int sizePx = argc == 3 ? std::atoi(argv[1]) : 0;
  std::vector<uint32_t> icon = sizePx <= 4096 ? renderAppIcon(sizePx) : std::vector<uint32_t>{};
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
