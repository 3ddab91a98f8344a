// The terminfo entry reader on arbitrary bytes: no read outside the bytes, and an answer
// that what follows a whole entry (its extended capabilities) does not change.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/terminal/terminfo.h"

using kartomix::CursorAddressing;
using kartomix::cursorAddressingOf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that the sanitizer sees any read past the end.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  CursorAddressing whole = cursorAddressingOf(bytes);
  if (whole != CursorAddressing::Unknown) {
    std::string extended = bytes + std::string("\x01\x00\x02\x00\xff\xff", 6);
    if (cursorAddressingOf(extended) != whole) {
      std::fprintf(stderr, "bytes after the entry changed the answer\n");
      std::abort();
    }
  }
  return 0;
}
