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
std::optional<char32_t> nextUtf8CodePoint(std::string_view utf8, size_t& at);

// The byte that shows `c`, if code page 437 has it.
std::optional<uint8_t> unicodeToCp437(char32_t c);

}  // namespace kartomix
