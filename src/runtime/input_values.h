// What a line input asks for, and how the typed line becomes the values of its variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kartomix {

// What a line input needs besides its prompt. Every variable is a string.
struct InputSpec {
  uint16_t variableCount = 1;
  bool noQuestionMark = false;  // set: the prompt alone; clear: the prompt, "?" and a blank
  bool noNewLine = false;       // set: the cursor stays on the input row after Enter
};

// The values of a typed line, one per variable; nullopt when the line does not fit them.
std::optional<std::vector<std::string>> parseInputValues(std::string_view line,
                                                         const InputSpec& input);

}  // namespace kartomix
