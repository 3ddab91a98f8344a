// Code page 437: the display's 256 glyphs, and how they map to Unicode.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kartomix {

constexpr int kGlyphWidthPx = 8;
constexpr int kGlyphHeightPx = 14;

// One glyph: 14 rows of 8 pixels, the leftmost pixel in the top bit.
using Glyph = std::array<uint8_t, kGlyphHeightPx>;

// The 8x14 font, indexed by code page 437 byte. Glyph 0 is blank.
extern const std::array<Glyph, 256> kFont8x14;

// The Unicode character that shows byte `b` (0 shows as a blank).
char32_t cp437ToUnicode(uint8_t b);

// `c` in UTF-8 at the end of `out`.
void appendUtf8(std::string& out, char32_t c);

// The next code point of `utf8` from `at`, or nothing when it is malformed (one byte skipped).
// Overlong forms, surrogates and values above U+10FFFF are malformed too.
std::optional<char32_t> nextUtf8CodePoint(std::string_view utf8, size_t& at);

// The byte that shows `c`, if code page 437 has it.
std::optional<uint8_t> unicodeToCp437(char32_t c);

// Text that is mostly UTF-8 and comes in pieces, as code page 437: a character once its last
// byte is there ('?' where code page 437 has none), and bytes that are no UTF-8 as they are.
// What comes out are glyphs, whatever their value: a character may show as a byte below 32.
class Utf8ToCp437 {
 public:
  // Appends to `out` what `byte` completes; a byte that may continue a character is held.
  void push(uint8_t byte, std::string& out);
  // The end of the text: a character cut short comes out as its bytes.
  void flush(std::string& out);
  bool pending() const { return held_ != 0; }

 private:
  std::array<uint8_t, 4> bytes_{};
  uint8_t held_ = 0;
  uint8_t length_ = 0;  // of the character being held
};

}  // namespace kartomix
