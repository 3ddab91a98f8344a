// Short names and aliases. The alias of an entry is a function of its long name only: a
// folder that gains, loses or renames other entries never moves an alias to another file.
#include "dos/short_names.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "dos/name_letters.h"

namespace kartomix {
namespace {

constexpr std::string_view kBarredInShortNames = "\"*+,./:;<=>?[\\]|";
// Digits and capitals without I and O, which are read as 1 and 0 off a screen.
constexpr std::string_view kHashDigits = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr size_t kHashLength = 4;
constexpr size_t kAliasStemLength = 8 - 1 - kHashLength;
constexpr size_t kExtensionLength = 3;

bool isShortNameCharacter(char c) {
  return c > ' ' && c < 127 && kBarredInShortNames.find(c) == std::string_view::npos;
}

// The characters of a long name that an alias keeps: capitals, '_' for the unusable ones and
// one '_' for each character outside ASCII.
std::string aliasBasis(std::string_view text) {
  std::string basis;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '.' || c == ' ') continue;
    if (byte >= 0x80) {
      if ((byte & 0xC0) != 0x80) basis += '_';
    } else {
      basis += isShortNameCharacter(c) ? capital(c) : '_';
    }
  }
  return basis;
}

// FNV-1a over the bytes as they are: names that differ only in case get different aliases.
uint64_t nameHash(std::string_view text) {
  uint64_t hash = 14695981039346656037ULL;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash ^ (hash >> 32);
}

bool sameIgnoringCase(std::string_view name, std::string_view inCapitals) {
  if (name.size() != inCapitals.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (capital(name[i]) != inCapitals[i]) return false;
  return true;
}

// A valid short name already in capitals is its own short name and needs no alias.
bool isOwnShortName(std::string_view name) {
  return isValidShortName(name) &&
         std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// One field of an 8.3 name as `dir` compares it: blank-filled, '*' widened to '?'.
std::string patternField(std::string_view text, size_t width) {
  std::string field;
  for (char c : text) {
    if (field.size() == width) break;
    if (c == '*') {
      field.resize(width, '?');
      break;
    }
    field += capital(c);
  }
  field.resize(width, ' ');
  return field;
}

std::string_view fieldBefore(std::string_view text, size_t dot) {
  return text.substr(0, dot);
}

std::string_view fieldAfter(std::string_view text, size_t dot) {
  if (dot == std::string_view::npos) return {};
  std::string_view after = text.substr(dot + 1);
  return after.substr(0, after.find('.'));
}

bool fieldsMatch(const std::string& pattern, const std::string& name) {
  for (size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

}  // namespace

bool isValidShortName(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > kExtensionLength))
    return false;
  return std::all_of(base.begin(), base.end(), isShortNameCharacter) &&
         std::all_of(extension.begin(), extension.end(), isShortNameCharacter);
}

std::string aliasOf(std::string_view longName) {
  std::string_view rest = longName;
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  size_t dot = rest.rfind('.');
  std::string alias = aliasBasis(rest.substr(0, dot)).substr(0, kAliasStemLength);
  if (alias.empty()) alias = "_";
  alias += '~';
  uint64_t hash = nameHash(longName);
  for (size_t i = 0; i < kHashLength; ++i) {
    alias += kHashDigits[hash % kHashDigits.size()];
    hash /= kHashDigits.size();
  }
  if (dot != std::string_view::npos) {
    std::string extension = aliasBasis(rest.substr(dot + 1)).substr(0, kExtensionLength);
    if (!extension.empty()) alias += "." + extension;
  }
  return alias;
}

bool hasAliasForm(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  if (base.size() < kHashLength + 2 || base.size() > kAliasStemLength + 1 + kHashLength)
    return false;
  std::string_view hash = base.substr(base.size() - kHashLength);
  if (base[base.size() - kHashLength - 1] != '~') return false;
  if (!std::all_of(hash.begin(), hash.end(),
                   [](char c) { return kHashDigits.find(capital(c)) != std::string_view::npos; }))
    return false;
  if (dot == std::string_view::npos) return true;
  std::string_view extension = name.substr(dot + 1);
  return !extension.empty() && extension.size() <= kExtensionLength &&
         extension.find('.') == std::string_view::npos;
}

bool matchesDosPattern(std::string_view pattern, std::string_view shortName) {
  if (pattern.empty()) return true;
  size_t dot = pattern.find('.');
  std::string_view namePattern = fieldBefore(pattern, dot);
  if (namePattern.empty() && dot != std::string_view::npos) namePattern = "*";
  std::string_view extensionPattern =
      dot == std::string_view::npos ? "*" : fieldAfter(pattern, dot);
  size_t nameDot = shortName.find('.');
  return fieldsMatch(patternField(namePattern, 8),
                     patternField(fieldBefore(shortName, nameDot), 8)) &&
         fieldsMatch(patternField(extensionPattern, 3),
                     patternField(fieldAfter(shortName, nameDot), 3));
}

PartMatcher::PartMatcher(std::string_view wanted)
    : wanted_(wanted),
      wantedCapitals_(capitals(wanted)),
      // Skipping the hash where the name cannot be an alias keeps the look-up in a large
      // folder to a comparison or two per entry.
      wantsAlias_(hasAliasForm(wantedCapitals_)) {}

bool PartMatcher::offer(std::string_view name) {
  if (wantsAlias_ && !isOwnShortName(name) && aliasOf(name) == wantedCapitals_) {
    if (answeringByAlias_++ == 0 && answeringInOtherCase_ == 0) other_ = name;
    return false;
  }
  if (name == wanted_) {
    exact_ = name;
    // Without an alias that could compete, nothing later changes the answer.
    return !wantsAlias_;
  }
  if (sameIgnoringCase(name, wantedCapitals_) && answeringInOtherCase_++ == 0 &&
      answeringByAlias_ == 0)
    other_ = name;
  return false;
}

PartMatcher::Result PartMatcher::result() const {
  if (!exact_.empty()) return answeringByAlias_ == 0 ? Result::Found : Result::Ambiguous;
  int answering = answeringByAlias_ + answeringInOtherCase_;
  if (answering == 0) return Result::None;
  return answering == 1 ? Result::Found : Result::Ambiguous;
}

const std::string& PartMatcher::name() const {
  return exact_.empty() ? other_ : exact_;
}

std::vector<std::string> shownShortNames(const std::vector<std::string>& names) {
  struct Keys {
    std::string inCapitals;
    std::string alias;  // when the name is not its own short name
  };
  std::vector<Keys> keys(names.size());
  std::unordered_map<std::string, int> answering;
  std::unordered_set<std::string_view> exact(names.begin(), names.end());
  for (size_t i = 0; i < names.size(); ++i) {
    keys[i].inCapitals = capitals(names[i]);
    if (!isOwnShortName(names[i])) keys[i].alias = aliasOf(names[i]);
    ++answering[keys[i].inCapitals];
    if (!keys[i].alias.empty() && keys[i].alias != keys[i].inCapitals) ++answering[keys[i].alias];
  }
  std::vector<std::string> shown(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const Keys& own = keys[i];
    if (own.alias.empty()) {
      shown[i] = names[i];
    } else if (isValidShortName(names[i]) && !exact.contains(own.inCapitals) &&
               answering[own.inCapitals] == 1) {
      shown[i] = own.inCapitals;
    } else {
      shown[i] = own.alias;
    }
  }
  return shown;
}

}  // namespace kartomix
