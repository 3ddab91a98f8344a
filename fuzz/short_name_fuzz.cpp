// The short names of a folder of arbitrary Linux names: every alias is a short name that the
// file-name rules pass unchanged, and the name shown for an entry opens that entry or, where
// another entry shares it, none.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/short_names.h"
#include "runtime/binary_file.h"
#include "runtime/errors.h"

namespace {

using kartomix::PartMatcher;

[[noreturn]] void fail(const char* what, std::string_view name, std::string_view shown) {
  std::fprintf(stderr, "%s\nname: \"%.*s\"\nshown: \"%.*s\"\n", what, static_cast<int>(name.size()),
               name.data(), static_cast<int>(shown.size()), shown.data());
  std::abort();
}

// The names of one folder: the input cut at '/', which no Linux name holds, without the
// empty ones, "." and "..", and without repeats.
std::vector<std::string> folderOf(std::string_view bytes) {
  std::set<std::string> names;
  size_t start = 0;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && bytes[i] != '/' && bytes[i] != '\0') continue;
    std::string name(bytes.substr(start, i - start));
    if (!name.empty() && name != "." && name != "..") names.insert(name);
    start = i + 1;
  }
  return {names.begin(), names.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> names =
      folderOf(std::string_view(reinterpret_cast<const char*>(data), size));
  auto root = [](char) { return std::optional<std::string>(""); };
  for (const std::string& name : names) {
    std::string alias = kartomix::aliasOf(name);
    if (alias != kartomix::aliasOf(name)) fail("an alias that changes", name, alias);
    if (!kartomix::isValidShortName(alias) || alias.find('~') == std::string::npos)
      fail("an alias that is no short name", name, alias);
    if (!kartomix::hasAliasForm(alias)) fail("an alias not of the form of one", name, alias);
    try {
      if (kartomix::prepareFileName(alias, 'C', root).path != "C:\\" + alias)
        fail("an alias that the name rules change", name, alias);
    } catch (const kartomix::RunTimeError&) {
      fail("an alias that the name rules refuse", name, alias);
    }
  }
  std::vector<std::string> shown = kartomix::shownShortNames(names);
  for (size_t i = 0; i < names.size(); ++i) {
    PartMatcher matcher(shown[i]);
    for (const std::string& name : names)
      if (matcher.offer(name)) break;
    if (matcher.result() == PartMatcher::Result::None)
      fail("a shown name that names nothing", names[i], shown[i]);
    if (matcher.result() == PartMatcher::Result::Found && matcher.name() != names[i])
      fail("a shown name that names another entry", names[i], shown[i]);
  }
  return 0;
}
