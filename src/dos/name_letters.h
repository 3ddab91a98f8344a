// Letters and separators as DOS names see them: only a to z and A to Z change case, and
// either slash separates the parts of a path.
#pragma once

#include <string>
#include <string_view>

namespace kartomix {

inline char capital(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string capitals(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = capital(c);
  return result;
}

inline char smallLetter(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string smallLetters(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = smallLetter(c);
  return result;
}

inline bool isPathSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace kartomix
