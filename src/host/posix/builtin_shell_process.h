// The built-in command interpreter run as a child program: it reads commands from standard
// input and answers on standard output, on drive C: at its working directory.
#pragma once

#include <string_view>

namespace kartomix {

// The option under which the program's own executable runs as its command interpreter.
constexpr std::string_view kBuiltInShellOption = "--built-in-shell";

// `argv[1]` is the option that chose this mode; then "/C" and the command line run one
// command, nothing runs commands typed at a prompt until "exit". Returns the exit code.
int runBuiltInShell(int argc, char** argv);

}  // namespace kartomix
