// The standard printer: what the printer echo collects goes to the print spooler (lp), or,
// where there is none, to the file KARTOMIX.PRN in the working directory.
#pragma once

#include <string>

#include "host/api/printer.h"

namespace kartomix {

constexpr const char* kPrinterFileName = "KARTOMIX.PRN";

class SpoolPrinter final : public Printer {
 public:
  // `spooler` is the program run with the text on its input; empty: always the file.
  explicit SpoolPrinter(std::string spooler = "lp", std::string fileName = kPrinterFileName);
  SpoolPrinter(const SpoolPrinter&) = delete;
  SpoolPrinter& operator=(const SpoolPrinter&) = delete;
  ~SpoolPrinter() override;

  bool print(unsigned char byte) override;
  void flush() override;

 private:
  bool spoolerFound() const;
  bool sendToSpooler();
  bool appendToFile();

  std::string spooler_;
  std::string fileName_;
  std::string pending_;
  bool checked_ = false;
  bool usable_ = false;
};

}  // namespace kartomix
