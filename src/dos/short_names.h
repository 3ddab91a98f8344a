// DOS short names for the entries of a Linux folder. An entry answers to its own name in any
// case, and to an alias made from its own long name alone, so that no other entry of the
// folder can ever change what an alias means.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kartomix {

// A name that a DOS directory could hold as it stands, apart from the case of its letters:
// 1 to 8 characters, optionally a dot and 1 to 3 more, no blank or barred character.
bool isValidShortName(std::string_view name);

// The alias of a long name: up to three of its characters, '~', four characters of a hash
// of the whole long name, and up to three characters of its extension ("MON~1H6H.GB").
std::string aliasOf(std::string_view longName);

// Whether `name`, in any case, has the form an alias has: three characters at most, '~' and
// four of the hash, then perhaps an extension. No other name can be some entry's alias.
bool hasAliasForm(std::string_view name);

// Whether `pattern` matches `shortName` as `dir` matches them: name and extension are
// compared separately, blank-filled to 8 and 3; '*' fills the rest of its part with '?', '?'
// matches any one character or the fill, letters match in either case. As `dir` reads its
// argument, an empty name means "*" (".gb*" is "*.gb*"), a pattern without a dot has the
// extension "*", and an empty pattern matches everything.
bool matchesDosPattern(std::string_view pattern, std::string_view shortName);

// A pattern read once, for matching many names as `matchesDosPattern` does.
class NamePattern {
 public:
  explicit NamePattern(std::string_view pattern);
  bool matches(std::string_view shortName) const;

 private:
  bool all_ = false;
  std::array<char, 8> name_{};
  std::array<char, 3> extension_{};
};

// The hashes that aliases are made of, for many names one after the other: the names of a big
// folder mostly start as the one before, so the hash of the part they share is taken over and
// only the rest is hashed.
class NameHashes {
 public:
  static constexpr uint64_t kBasis = 14695981039346656037ULL;  // FNV-1a's, before any byte
  uint64_t operator()(std::string_view text);

 private:
  std::string last_;
  std::vector<uint64_t> states_{kBasis};  // after each byte of the last name
};

// Which entry of a folder a name stands for: the one entry that answers to it, by that very
// name, by the same name in other case or by its alias. The very name goes before other
// case; an alias is never taken from its entry: where it is also another entry's name, or
// where two or more entries answer, the name stands for none of them.
class PartMatcher {
 public:
  enum class Result : uint8_t { None = 0, Found = 1, Ambiguous = 2 };

  explicit PartMatcher(std::string_view wanted);
  // Offers one entry; true once the answer is final.
  bool offer(std::string_view name);
  Result result() const;
  // The entry found.
  const std::string& name() const;

 private:
  bool answersByAlias(std::string_view name);

  std::string wanted_;
  std::string wantedCapitals_;
  bool wantsAlias_ = false;
  std::string exact_;  // empty while no entry has the very name
  std::string other_;  // the first entry answering otherwise
  int answeringByAlias_ = 0;
  int answeringInOtherCase_ = 0;
  NameHashes hashes_;
};

// The short name `dir` shows for each of `names` (one folder's entries): the name itself when
// it is a short name in capitals, else its name in capitals when that names it alone, else its
// alias.
std::vector<std::string> shownShortNames(const std::vector<std::string>& names);

}  // namespace kartomix
