// The system's standard printer, which receives the printer echo.
#pragma once

namespace kartomix {

class Printer {
 public:
  virtual ~Printer() = default;

  // Take one byte; false when the printer cannot take it.
  virtual bool print(unsigned char byte) = 0;

  // Echo was turned off or the program ends: hand over what was printed.
  virtual void flush() {}
};

}  // namespace kartomix
