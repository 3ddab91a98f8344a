/*
 * Cuts a typed line at its commas into one string per variable, and yields nothing when the number
 * of fields differs. One position runs from left to right: each pass takes a quoted or a bare
 * field, then requires a comma, or the end of the line after the last variable.
 */
#include "runtime/input_values.h"

#include <algorithm>

namespace kartomix {

std::optional<std::vector<std::string>> parseInputValues(std::string_view line,
                                                         const InputSpec& input) {
  std::vector<std::string> values;
  size_t pos = 0;
  auto skipSpace = [&] {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\n')) {
      ++pos;
    }
  };
  for (uint16_t variable = 0; variable < input.variableCount; ++variable) {
    skipSpace();
    if (pos < line.size() && line[pos] == '"') {
      size_t close = line.find('"', pos + 1);
      if (close == std::string_view::npos) close = line.size();
      values.emplace_back(line.substr(pos + 1, close - pos - 1));
      // Without a closing quote, close is the line's length, and the minimum keeps the position
      // from passing the end.
      pos = std::min(close + 1, line.size());
      skipSpace();
    } else {
      size_t end = std::min(line.find(',', pos), line.size());
      size_t last = end;
      while (last > pos && line[last - 1] == ' ') --last;
      values.emplace_back(line.substr(pos, last - pos));
      pos = end;
    }
    bool lastVariable = variable + 1 == input.variableCount;
    if (lastVariable) {
      if (pos != line.size()) return std::nullopt;
    } else {
      if (pos >= line.size() || line[pos] != ',') return std::nullopt;
      ++pos;
    }
  }
  return values;
}

}  // namespace kartomix
