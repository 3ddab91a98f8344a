// What an errno means to a program of DOS: the same errno can mean different things in
// different operations.
#pragma once

#include <cstdint>

#include "host/api/file_system.h"

namespace kartomix {

// The operations whose errno the host translates.
enum class FileOperation : uint8_t { Open = 0, Create = 1, Read = 2, Write = 3, Close = 4 };
FileCondition conditionOfErrno(int error, FileOperation operation);

}  // namespace kartomix
