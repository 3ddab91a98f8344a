// The program's own command interpreter, which stands in for the DOS one where no other
// shell is named: what it answers to a command line, over any drive.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/api/file_system.h"

namespace kartomix {

// What `commandLine` prints, every line ending in CR LF. Only `dir` is known.
std::string builtInCommandOutput(const FileSystem& files, std::string_view commandLine);

// The DOS listing of the entries that `argument` ("", ".gb*", "\\SUB\\*.GB") names.
std::string directoryListing(const FileSystem& files, std::string_view argument);

// The command line that the interpreter's arguments ("/C" and the words of one command) ask
// it to run; nothing when they ask for commands typed at its prompt.
std::optional<std::string> commandOfArguments(std::span<const std::string_view> arguments);

// The prompt before each typed command: the current directory and ">".
std::string builtInPrompt(const FileSystem& files);

// Whether a typed line leaves the interpreter ("exit").
bool leavesBuiltInShell(std::string_view typed);

// The current directory of the current drive as DOS shows it: "C:\\" or "C:\\GAMES\\".
std::string currentDirectoryPath(const FileSystem& files);

}  // namespace kartomix
