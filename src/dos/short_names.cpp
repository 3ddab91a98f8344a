// Short names and aliases. The alias of an entry is a function of its long name only: a
// folder that gains, loses or renames other entries never moves an alias to another file.
#include "dos/short_names.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "dos/name_letters.h"

namespace kartomix {
namespace {

constexpr std::string_view kBarredInShortNames = "\"*+,./:;<=>?[\\]|";
// Digits and capitals without I and O, which are read as 1 and 0 off a screen.
constexpr std::string_view kHashDigits = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr size_t kHashLength = 4;
constexpr size_t kAliasStemLength = 8 - 1 - kHashLength;
constexpr size_t kExtensionLength = 3;
constexpr size_t kFetchAhead = 8;

constexpr bool isShortNameCharacter(char c) {
  return c > ' ' && c < 127 && kBarredInShortNames.find(c) == std::string_view::npos;
}

// What an alias keeps of each byte of a long name: its capital, '_' for an unusable one and
// for the first byte of a character outside ASCII, 0 for what it leaves out ('.', ' ' and the
// bytes that continue such a character).
constexpr auto kAliasBasis = [] {
  std::array<char, 256> basis{};
  for (int byte = 0; byte < 256; ++byte) {
    auto c = static_cast<char>(byte);
    if (c == '.' || c == ' ' || (byte & 0xC0) == 0x80) continue;
    bool small = c >= 'a' && c <= 'z';
    basis[byte] = !isShortNameCharacter(c) ? '_' : small ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return basis;
}();

constexpr size_t kLongestAlias = kAliasStemLength + 1 + kHashLength + 1 + kExtensionLength;

// The characters of a long name that an alias keeps, at most `limit` of them, written at `to`;
// returns how many.
size_t writeAliasBasis(std::string_view text, size_t limit, char* to) {
  size_t kept = 0;
  for (char c : text) {
    if (kept == limit) break;
    char basis = kAliasBasis[static_cast<unsigned char>(c)];
    if (basis != 0) to[kept++] = basis;
  }
  return kept;
}

constexpr uint64_t kHashBasis = NameHashes::kBasis;
constexpr uint64_t kHashPrime = 1099511628211ULL;

// FNV-1a over the bytes as they are: names that differ only in case get different aliases.
uint64_t nameHash(std::string_view text) {
  uint64_t hash = kHashBasis;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kHashPrime;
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
template <size_t width>
std::array<char, width> patternField(std::string_view text) {
  std::array<char, width> field{};
  field.fill(' ');
  size_t at = 0;
  for (char c : text) {
    if (at == width) break;
    if (c == '*') {
      std::fill(field.begin() + static_cast<std::ptrdiff_t>(at), field.end(), '?');
      break;
    }
    field[at++] = capital(c);
  }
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

template <size_t width>
bool fieldsMatch(const std::array<char, width>& pattern, const std::array<char, width>& name) {
  for (size_t i = 0; i < width; ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

}  // namespace

uint64_t NameHashes::operator()(std::string_view text) {
  size_t same = 0;
  size_t shared = std::min(text.size(), last_.size());
  while (same < shared && text[same] == last_[same]) ++same;
  states_.resize(text.size() + 1);
  for (size_t i = same; i < text.size(); ++i)
    states_[i + 1] = (states_[i] ^ static_cast<unsigned char>(text[i])) * kHashPrime;
  last_.assign(text);
  uint64_t hash = states_[text.size()];
  return hash ^ (hash >> 32);
}

bool isValidShortName(std::string_view name) {
  if (name.size() > 8 + 1 + kExtensionLength) return false;
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > kExtensionLength))
    return false;
  return std::all_of(base.begin(), base.end(), isShortNameCharacter) &&
         std::all_of(extension.begin(), extension.end(), isShortNameCharacter);
}

namespace {

// Writes the alias of `longName` at `to` (room for kLongestAlias) and returns its length. With
// `expected`, returns 0 as soon as the alias cannot be that: the hash, the costly part, is
// made only for names whose letters already agree, which in most folders are few.
template <typename Hash>
size_t writeAlias(std::string_view longName, char* to, std::optional<std::string_view> expected,
                  Hash&& hashOf) {
  std::string_view rest = longName;
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  size_t dot = rest.rfind('.');
  size_t size = writeAliasBasis(rest.substr(0, dot), kAliasStemLength, to);
  if (size == 0) to[size++] = '_';
  to[size++] = '~';
  size_t hashAt = size;
  size += kHashLength;
  if (dot != std::string_view::npos) {
    to[size] = '.';
    size_t extension = writeAliasBasis(rest.substr(dot + 1), kExtensionLength, to + size + 1);
    if (extension != 0) size += 1 + extension;
  }
  if (expected) {
    if (expected->size() != size) return 0;
    if (std::string_view(to, hashAt) != expected->substr(0, hashAt)) return 0;
    size_t after = hashAt + kHashLength;
    if (std::string_view(to + after, size - after) != expected->substr(after)) return 0;
  }
  uint64_t hash = hashOf(longName);
  for (size_t i = 0; i < kHashLength; ++i) {
    to[hashAt + i] = kHashDigits[hash % kHashDigits.size()];
    hash /= kHashDigits.size();
  }
  if (expected &&
      std::string_view(to + hashAt, kHashLength) != expected->substr(hashAt, kHashLength))
    return 0;
  return size;
}

}  // namespace

std::string aliasOf(std::string_view longName) {
  std::array<char, kLongestAlias> alias{};
  return std::string(alias.data(), writeAlias(longName, alias.data(), std::nullopt, nameHash));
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
  return NamePattern(pattern).matches(shortName);
}

NamePattern::NamePattern(std::string_view pattern) : all_(pattern.empty()) {
  size_t dot = pattern.find('.');
  std::string_view namePattern = fieldBefore(pattern, dot);
  if (namePattern.empty() && dot != std::string_view::npos) namePattern = "*";
  std::string_view extensionPattern =
      dot == std::string_view::npos ? "*" : fieldAfter(pattern, dot);
  name_ = patternField<8>(namePattern);
  extension_ = patternField<3>(extensionPattern);
}

bool NamePattern::matches(std::string_view shortName) const {
  if (all_) return true;
  size_t nameDot = shortName.find('.');
  return fieldsMatch(name_, patternField<8>(fieldBefore(shortName, nameDot))) &&
         fieldsMatch(extension_, patternField<3>(fieldAfter(shortName, nameDot)));
}

PartMatcher::PartMatcher(std::string_view wanted)
    : wanted_(wanted),
      wantedCapitals_(capitals(wanted)),
      // Skipping the hash where the name cannot be an alias keeps the look-up in a large
      // folder to a comparison or two per entry.
      wantsAlias_(hasAliasForm(wantedCapitals_)) {}

bool PartMatcher::offer(std::string_view name) {
  if (wantsAlias_ && answersByAlias(name)) {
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

bool PartMatcher::answersByAlias(std::string_view name) {
  std::array<char, kLongestAlias> alias{};
  return writeAlias(name, alias.data(), wantedCapitals_, hashes_) != 0 && !isOwnShortName(name);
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
  // Every entry is first shown by its own name or its alias; only a valid short name with small
  // letters can be shown in capitals instead, and only if nothing else answers to those
  // capitals. Such names are few, so only their capitals are counted, not every entry's keys.
  std::vector<std::string> shown(names.size());
  std::unordered_map<std::string, int> answering;
  bool anyAliasForm = false;
  NameHashes hashOf;
  for (size_t i = 0; i < names.size(); ++i) {
    // Sorted, the names lie all over the heap: the one a few ahead is fetched meanwhile.
    if (i + kFetchAhead < names.size()) __builtin_prefetch(names[i + kFetchAhead].data());
    if (isOwnShortName(names[i])) {
      shown[i] = names[i];
      continue;
    }
    std::array<char, kLongestAlias> alias{};
    shown[i].assign(alias.data(), writeAlias(names[i], alias.data(), std::nullopt, hashOf));
    if (isValidShortName(names[i])) {
      std::string inCapitals = capitals(names[i]);
      anyAliasForm = anyAliasForm || hasAliasForm(inCapitals);
      answering.emplace(std::move(inCapitals), 0);
    }
  }
  if (answering.empty()) return shown;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string inCapitals = isValidShortName(names[i]) ? capitals(names[i]) : std::string();
    if (auto key = answering.find(inCapitals); key != answering.end()) ++key->second;
    // An alias has the form of one, so it can only answer to capitals of that form.
    if (!anyAliasForm || shown[i] == names[i] || shown[i] == inCapitals) continue;
    if (auto key = answering.find(shown[i]); key != answering.end()) ++key->second;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (shown[i] == names[i] || !isValidShortName(names[i])) continue;
    std::string inCapitals = capitals(names[i]);
    // A name spelt in those very capitals answers to them too, so the count covers it.
    if (answering.at(inCapitals) == 1) shown[i] = std::move(inCapitals);
  }
  return shown;
}

}  // namespace kartomix
