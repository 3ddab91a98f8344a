#include <algorithm>

#include "charset/cp437.h"

namespace kartomix {
namespace {

// Bytes below 32 and 127 map to the pictures the display shows for them, not to controls.
constexpr std::array<char32_t, 256> kToUnicode = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',      U'!',      U'"',      U'#',      U'$',      U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',
    U'`',      U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'{',      U'|',      U'}',      U'~',      U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

struct Alternative {
  char32_t c;
  uint8_t b;
};

// Characters that look the same as a glyph but are not its usual code point: the Greek
// letters and technical symbols the IBM glyphs also served for.
constexpr Alternative kAlternatives[] = {
    {U'\u03B2', 0xE1},  // beta
    {U'\u2211', 0xE4},  // n-ary summation
    {U'\u03BC', 0xE6},  // Greek mu
    {U'\u2126', 0xEA},  // ohm sign
    {U'\u03D5', 0xED},  // phi symbol
    {U'\u2205', 0xED},  // empty set
    {U'\u2208', 0xEE},  // element of
    {U'\u03F5', 0xEE},  // lunate epsilon
    {U'\u212B', 0x8F},  // angstrom sign
    {U'\u25B6', 0x10},  // black right-pointing triangle
    {U'\u25C0', 0x11},  // black left-pointing triangle
    {U'\u25AA', 0xFE},  // black small square
};

// The bytes of the character that `lead` starts, 0 when it starts none.
int utf8Length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `byte` may be byte `index` (from 1) of the character that `lead` starts: the second
// byte's range also excludes overlong forms, surrogates and values above U+10FFFF.
bool continues(uint8_t lead, int index, uint8_t byte) {
  uint8_t low = 0x80, high = 0xBF;
  if (index == 1) {
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  return byte >= low && byte <= high;
}

}  // namespace

char32_t cp437ToUnicode(uint8_t b) {
  return kToUnicode[b];
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<char32_t> nextUtf8CodePoint(std::string_view utf8, size_t& at) {
  size_t start = at;
  auto lead = static_cast<uint8_t>(utf8[at++]);
  int length = utf8Length(lead);
  if (length == 0) return std::nullopt;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if (at >= utf8.size() || !continues(lead, i, static_cast<uint8_t>(utf8[at]))) {
      at = start + 1;
      return std::nullopt;
    }
    c = (c << 6) | (static_cast<uint8_t>(utf8[at++]) & 0x3F);
  }
  return c;
}

std::optional<uint8_t> unicodeToCp437(char32_t c) {
  if (c >= U' ' && c < 0x7F) return static_cast<uint8_t>(c);
  // A control code is not shown by the byte of the same number: byte 13 shows a note.
  if (c < U' ' || c == 0x7F) return std::nullopt;
  const auto found = std::find(kToUnicode.begin(), kToUnicode.end(), c);
  if (found != kToUnicode.end()) return static_cast<uint8_t>(found - kToUnicode.begin());
  for (const Alternative& alternative : kAlternatives) {
    if (alternative.c == c) return alternative.b;
  }
  return std::nullopt;
}

void Utf8ToCp437::push(uint8_t byte, std::string& out) {
  if (held_ != 0) {
    if (continues(bytes_[0], held_, byte)) {
      bytes_[held_++] = byte;
      if (held_ < length_) return;
      std::string_view character(reinterpret_cast<const char*>(bytes_.data()), held_);
      size_t at = 0;
      std::optional<char32_t> c = nextUtf8CodePoint(character, at);
      std::optional<uint8_t> glyph = c ? unicodeToCp437(*c) : std::nullopt;
      out += glyph ? static_cast<char>(*glyph) : '?';
      held_ = 0;
      return;
    }
    // Cut short: the bytes held are no character, and `byte` starts afresh.
    flush(out);
  }
  int length = utf8Length(byte);
  if (length > 1) {
    bytes_[0] = byte;
    held_ = 1;
    length_ = static_cast<uint8_t>(length);
  } else {
    out += static_cast<char>(byte);
  }
}

void Utf8ToCp437::flush(std::string& out) {
  out.append(reinterpret_cast<const char*>(bytes_.data()), held_);
  held_ = 0;
}

}  // namespace kartomix
