// Run-time error numbers, and the one function that raises them.
#pragma once

#include <cstdint>

namespace kartomix {

enum class ErrorNumber : uint16_t {
  None = 0,
  IllegalFunctionCall = 5,
  OutOfMemory = 7,
  OutOfStringSpace = 14,
  DeviceTimeout = 24,
  DeviceFault = 25,
  OutOfPaper = 27,
  BadFileNameOrNumber = 52,
  FileNotFound = 53,
  FileAlreadyOpen = 55,
  DeviceIoError = 57,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  BadRecordNumber = 63,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  PathFileAccessError = 75,
  PathNotFound = 76,
  UnprintableError = 255,
  // Fatal conditions that have no number of their own; they are reported in the full form.
  StringSpaceCorrupt = 0x100,
  OutOfStackSpace = 0x101,
  // The break's own message number.
  Break = 0x102,
};

// Thrown by fatalError alone and caught by the end sequence, which writes the report.
struct RunTimeError {
  ErrorNumber number = ErrorNumber::None;
};

// Ends the program with the report of `number`: the break report for Break, else the fatal
// error report. Never returns.
[[noreturn]] inline void fatalError(ErrorNumber number) {
  throw RunTimeError{number};
}

}  // namespace kartomix
