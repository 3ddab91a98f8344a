// A probe that keeps the boundary rule: the program's own layers and the standard library.
#include <cstring>
#include <string>

#include "host/api/frame.h"
#include "runtime/console.h"

namespace kartomix {

void probeKeepingTheRule(Console& console, std::string& copy) {
  console.writeText("probe");
  copy.resize(console.frame().cells.size());
  std::memcpy(copy.data(), "probe", 5);
}

}  // namespace kartomix
