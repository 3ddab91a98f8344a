// The program's own command interpreter, which stands in for the DOS one where no other
// shell is named. It runs as a child program, on drive C: at its working directory.
#pragma once

#include <string>
#include <string_view>

#include "host/posix/posix_file_system.h"

namespace kartomix {

// `argv[1]` is the option that chose this mode; then "/C" and the command line run one
// command, nothing runs commands typed at a prompt until "exit". Returns the exit code.
int runBuiltInShell(int argc, char** argv);

// What `commandLine` prints, every line ending in CR LF. Only `dir` is known.
std::string builtInCommandOutput(const PosixFileSystem& files, std::string_view commandLine);

// The DOS listing of the entries that `argument` ("", ".gb*", "\\SUB\\*.GB") names.
std::string directoryListing(const PosixFileSystem& files, std::string_view argument);

}  // namespace kartomix
