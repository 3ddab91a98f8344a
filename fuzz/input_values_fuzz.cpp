// The typed line turned into values, on arbitrary lines: values are pieces of the line, a
// line without quotes or commas is its own value without the blanks at its ends, and values
// written out plainly or in quotes read back as themselves.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/keyboard.h"

namespace {

using kartomix::InputSpec;

[[noreturn]] void fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "%s\nline (%zu): \"%.*s\"\n", what, line.size(),
               static_cast<int>(line.size()), line.data());
  std::abort();
}

InputSpec specFor(uint16_t count) {
  InputSpec input;
  input.variableCount = count;
  return input;
}

bool isLeadingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

std::string join(const std::vector<std::string>& values, bool quoted) {
  std::string line;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line += quoted ? " ,\t" : ",";
    line += quoted ? "\"" + values[i] + "\"" : values[i];
  }
  return line;
}

void checkValues(std::string_view line, uint16_t count) {
  auto values = kartomix::parseInputValues(line, specFor(count));
  bool plain = line.find_first_of("\",") == std::string_view::npos;
  if (plain) {
    if (count > 1) {
      if (values) fail("one plain value filled several variables", line);
      return;
    }
    if (!values) fail("a plain line was refused", line);
    size_t first = 0;
    while (first < line.size() && isLeadingSpace(line[first])) ++first;
    size_t last = line.size();
    while (last > first && line[last - 1] == ' ') --last;
    if ((*values)[0] != line.substr(first, last - first))
      fail("a plain line is not its value", line);
    return;
  }
  if (!values) return;
  if (values->size() != count) fail("not one value per variable", line);
  size_t total = 0;
  for (const std::string& value : *values) {
    if (line.find(value) == std::string_view::npos)
      fail("a value that is not part of the line", line);
    total += value.size();
  }
  if (total > line.size()) fail("values longer than the line", line);
}

// Values split out of `bytes`, each written back and read again.
void checkRoundTrip(std::string_view bytes) {
  std::vector<std::string> plain(1);
  std::vector<std::string> quoted(1);
  for (char c : bytes) {
    if (c == ',') {
      if (plain.size() == 8) break;
      plain.emplace_back();
      quoted.emplace_back();
      continue;
    }
    if (c == '"') continue;
    quoted.back() += c;
    // A plain value loses the blanks at its ends, so it is made without them.
    if (plain.back().empty() && isLeadingSpace(c)) continue;
    plain.back() += c;
  }
  for (std::string& value : plain) {
    while (!value.empty() && value.back() == ' ') value.pop_back();
  }
  quoted.resize(plain.size());
  auto count = static_cast<uint16_t>(plain.size());
  for (bool inQuotes : {false, true}) {
    const std::vector<std::string>& values = inQuotes ? quoted : plain;
    std::string line = join(values, inQuotes);
    auto read = kartomix::parseInputValues(line, specFor(count));
    if (!read || *read != values) fail("values written out do not read back", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto count = static_cast<uint16_t>(1 + data[0] % 8);
  std::string_view line(reinterpret_cast<const char*>(data) + 1,
                        std::min<size_t>(size - 1, kartomix::kMaxLineLength));
  checkValues(line, count);
  checkRoundTrip(line);
  return 0;
}
