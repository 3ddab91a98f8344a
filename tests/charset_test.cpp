/*
 * Checks the conversion between Unicode and code page 437, the reading of UTF-8, and the shapes in
 * the 8 by 14 font. The conversion tests go through the bytes in both directions and then try
 * characters that have to be rejected. The UTF-8 tests cover a function that reads one code point
 * from a string and a decoder that keeps unfinished characters between calls. The font tests
 * measure glyphs with the small helpers at the top, which count ink, find its bounds and count
 * strokes, so most of them state properties of a shape and not its exact bitmap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "charset/cp437.h"

namespace kartomix {
namespace {

// A glyph holds one byte per row with the leftmost pixel in the highest bit, so x = 0 reads bit 7
// and x = 7 reads bit 0. Both coordinates must lie inside the cell.
bool pixel(const Glyph& g, int xPx, int yPx) {
  return (g[yPx] >> (7 - xPx)) & 1;
}

int inkCount(const Glyph& g) {
  int n = 0;
  for (uint8_t row : g) n += std::popcount(row);
  return n;
}

// The bounding box of the set pixels, as inclusive ranges.
struct InkBox {
  // The starting values are an empty range, left beyond right and top beyond bottom, so the first
  // set pixel replaces all four. A blank glyph keeps them, and a loop from left to right then runs
  // zero times.
  int left = kGlyphWidthPx, right = -1, top = kGlyphHeightPx, bottom = -1;
};

InkBox inkBox(const Glyph& g) {
  InkBox box;
  for (int y = 0; y < kGlyphHeightPx; ++y) {
    for (int x = 0; x < kGlyphWidthPx; ++x) {
      if (!pixel(g, x, y)) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

// Runs of set pixels along one row.
int runsInRow(const Glyph& g, int yPx) {
  int runs = 0;
  for (int x = 0; x < kGlyphWidthPx; ++x) {
    // Counts where runs begin: a set pixel whose left neighbour is clear or which stands at the
    // edge. The row 01100110 gives 2.
    if (pixel(g, x, yPx) && (x == 0 || !pixel(g, x - 1, yPx))) ++runs;
  }
  return runs;
}

// The same count down a column; a double horizontal line reaching the side of a cell gives 2.
int runsInColumn(const Glyph& g, int xPx) {
  int runs = 0;
  for (int y = 0; y < kGlyphHeightPx; ++y) {
    if (pixel(g, xPx, y) && (y == 0 || !pixel(g, xPx, y - 1))) ++runs;
  }
  return runs;
}

// Mirrors the ink within its own bounding box, so that a shape drawn off centre still
// compares equal to its mirror image.
Glyph mirrored(const Glyph& g, bool horizontal) {
  const InkBox box = inkBox(g);
  Glyph out{};
  for (int y = box.top; y <= box.bottom; ++y) {
    for (int x = box.left; x <= box.right; ++x) {
      if (!pixel(g, x, y)) continue;
      // Reflecting inside the box keeps the box in place: with ink from column 1 to 5, column 1
      // goes to 5, 2 to 4, and 3 stays. A blank glyph does not get here and comes back blank.
      const int mx = horizontal ? box.left + box.right - x : x;
      const int my = horizontal ? y : box.top + box.bottom - y;
      out[my] = static_cast<uint8_t>(out[my] | (0x80 >> mx));
    }
  }
  return out;
}

// Draws the glyph as rows of '#' and '.' for the failure messages.
std::string picture(const Glyph& g) {
  std::string s;
  for (int y = 0; y < kGlyphHeightPx; ++y) {
    for (int x = 0; x < kGlyphWidthPx; ++x) s += pixel(g, x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

TEST(Cp437Unicode, EveryByteButTheBlankNulRoundTrips) {
  // Starts at 1 because byte 0 becomes a blank, and a blank converts back to 32; the two lines
  // after the loop pin down that one exception.
  for (int b = 1; b < 256; ++b) {
    const char32_t c = cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_EQ(unicodeToCp437(c), std::optional<uint8_t>(b)) << "byte " << b;
  }
  EXPECT_EQ(cp437ToUnicode(0), U' ');
  EXPECT_EQ(unicodeToCp437(U' '), std::optional<uint8_t>(32));
}

TEST(Cp437Unicode, OnlyByteZeroSharesItsCharacter) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) seen.insert(cp437ToUnicode(static_cast<uint8_t>(b)));
  // 256 bytes give 255 characters, so there is exactly one repeat: bytes 0 and 32 are both the
  // blank.
  EXPECT_EQ(seen.size(), 255u);
}

TEST(Cp437Unicode, KnownBytes) {
  // Bytes below 0x20 stand for pictures here, not for controls: 0x0D is the eighth note and 0x1B
  // the left arrow.
  const struct {
    uint8_t b;
    char32_t c;
  } cases[] = {
      {0x01, U'\u263A'}, {0x03, U'\u2665'}, {0x07, U'\u2022'}, {0x0D, U'\u266A'}, {0x10, U'\u25BA'},
      {0x11, U'\u25C4'}, {0x14, U'\u00B6'}, {0x15, U'\u00A7'}, {0x18, U'\u2191'}, {0x19, U'\u2193'},
      {0x1A, U'\u2192'}, {0x1B, U'\u2190'}, {0x1C, U'\u221F'}, {0x1F, U'\u25BC'}, {0x41, U'A'},
      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x82, U'\u00E9'}, {0x9E, U'\u20A7'},
      {0xA9, U'\u2310'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xBA, U'\u2551'}, {0xC4, U'\u2500'},
      {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xDB, U'\u2588'}, {0xDF, U'\u2580'}, {0xE1, U'\u00DF'},
      {0xE6, U'\u00B5'}, {0xEA, U'\u03A9'}, {0xF9, U'\u2219'}, {0xFA, U'\u00B7'}, {0xFE, U'\u25A0'},
      {0xFF, U'\u00A0'},
  };
  for (const auto& [b, c] : cases) {
    // The byte is printed as an int, since a uint8_t would go to the stream as a character.
    EXPECT_EQ(cp437ToUnicode(b), c) << "byte " << int(b);
    EXPECT_EQ(unicodeToCp437(c), std::optional<uint8_t>(b)) << "U+" << std::hex << int(c);
  }
}

TEST(Cp437Unicode, AsciiIsItself) {
  // Stops before 0x7F, which in this code page is the house character U+2302.
  for (char32_t c = 0x20; c < 0x7F; ++c) {
    EXPECT_EQ(cp437ToUnicode(static_cast<uint8_t>(c)), c);
    EXPECT_EQ(unicodeToCp437(c), std::optional<uint8_t>(static_cast<uint8_t>(c)));
  }
}

TEST(Cp437Unicode, AcceptsLookAlikes) {
  // These hold in one direction only. The Greek beta is accepted as byte 0xE1, but that byte
  // converts back to the sharp s, and the Greek mu shares 0xE6 with the micro sign.
  const struct {
    char32_t c;
    uint8_t b;
  } cases[] = {
      {U'\u03B2', 0xE1}, {U'\u03BC', 0xE6}, {U'\u2126', 0xEA}, {U'\u2211', 0xE4}, {U'\u2205', 0xED},
      {U'\u2208', 0xEE}, {U'\u212B', 0x8F}, {U'\u25B6', 0x10}, {U'\u25C0', 0x11}, {U'\u25AA', 0xFE},
  };
  for (const auto& [c, b] : cases) {
    EXPECT_EQ(unicodeToCp437(c), std::optional<uint8_t>(b)) << "U+" << std::hex << int(c);
  }
}

TEST(Cp437Unicode, RejectsWhatCodePage437LacksAndControls) {
  // Control characters are refused although the bytes of the same value have pictures: U+000D
  // gives nothing, while U+266A gives byte 0x0D. Close relatives are refused as well, such as the
  // heavy line U+2501 beside the accepted U+2500. The last value lies past the end of Unicode.
  const char32_t cases[] = {U'\0',     U'\t',     U'\n',         U'\r',     U'\x1B',   U'\x7F',
                            U'\u0080', U'\u00C0', U'\u00D8',     U'\u0100', U'\u20AC', U'\u2400',
                            U'\u2501', U'\u4E2D', U'\U0001F600', U'\uFFFD', 0x110000u};
  for (char32_t c : cases) {
    EXPECT_EQ(unicodeToCp437(c), std::nullopt) << "U+" << std::hex << int(c);
  }
}

// Overlong forms, surrogates and values past U+10FFFF are no characters; each byte of what is
// not one is skipped alone.
TEST(Utf8, NextCodePointTakesWellFormedCharactersOnly) {
  struct Case {
    std::string bytes;
    std::vector<std::optional<char32_t>> found;
  };
  // In the first case C3 B6 carries the bits 00011 and 110110, which together make 0xF6. F4 8F BF
  // BF is the highest character there is, and F4 90 80 80 would be the next one, so its four bytes
  // are refused one by one.
  const Case cases[] = {
      {"a\xc3\xb6", {U'a', U'\u00F6'}},
      {"\xe2\x82\xac\xf0\x9f\x98\x80", {U'\u20AC', U'\U0001F600'}},
      {"\xf4\x8f\xbf\xbf", {U'\U0010FFFF'}},
      {"\xc0\xaf", {std::nullopt, std::nullopt}},  // '/' in two bytes
      {"\xe0\x80\xaf", {std::nullopt, std::nullopt, std::nullopt}},
      {"\xed\xa0\x80", {std::nullopt, std::nullopt, std::nullopt}},  // a surrogate
      {"\xf4\x90\x80\x80", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"\xe2\x82x", {std::nullopt, std::nullopt, U'x'}},  // cut short
      {"\xb6", {std::nullopt}},
  };
  for (const Case& c : cases) {
    std::vector<std::optional<char32_t>> found;
    // The function moves the position itself, by a whole character or by one bad byte. The loop
    // has no step of its own and depends on that to end.
    for (size_t at = 0; at < c.bytes.size();) found.push_back(nextUtf8CodePoint(c.bytes, at));
    EXPECT_EQ(found, c.found) << ::testing::PrintToString(c.bytes);
  }
}

// A stream in pieces: each character once whole, in code page 437 or '?', and every byte of
// what is no UTF-8 as it came, also when the stream ends in the middle of a character.
TEST(Utf8ToCp437, CharactersAcrossPiecesAndOtherBytesAsTheyCame) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> after;  // what has come out after each piece
    std::string flushed;             // and after the end
  };
  // The expected texts add up over the pieces, since the output is not emptied in between. A
  // character that is valid but has no place in the code page becomes '?', while bytes that form
  // no character pass through unchanged. In "lead then lead" the second C3 shows that the first
  // was not the start of a character: the first comes out raw, and the second begins a new
  // character that B6 completes as 0x94.
  const Case cases[] = {
      {"ascii", {"hello"}, {"hello"}, "hello"},
      {"two bytes", {"w\xc3\xb6rld"}, {"w\x94rld"}, "w\x94rld"},
      {"split after the lead", {"w\xc3", "\xb6rld"}, {"w", "w\x94rld"}, "w\x94rld"},
      {"three pieces", {"\xe2", "\x99", "\xaa!"}, {"", "", "\x0d!"}, "\x0d!"},
      {"no glyph", {"\xe2\x82\xac \xe6\x97\xa5"}, {"? ?"}, "? ?"},
      {"a C1 control", {"\xc2\x9b"}, {"?"}, "?"},
      {"lone continuation", {"\x80x"}, {"\x80x"}, "\x80x"},
      {"lead then ascii", {"\xe9x"}, {"\xe9x"}, "\xe9x"},
      {"lead then lead", {"\xc3\xc3\xb6"}, {"\xc3\x94"}, "\xc3\x94"},
      {"overlong", {"\xc0\xaf"}, {"\xc0\xaf"}, "\xc0\xaf"},
      {"surrogate", {"\xed\xa0\x80"}, {"\xed\xa0\x80"}, "\xed\xa0\x80"},
      {"not a byte of UTF-8", {"\xff\xfe"}, {"\xff\xfe"}, "\xff\xfe"},
      {"cut short by the end", {"ab\xe2\x82"}, {"ab"}, "ab\xe2\x82"},
  };
  for (const Case& c : cases) {
    Utf8ToCp437 decoder;
    std::string out;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      // The cast keeps bytes from 0x80 up positive where char is signed.
      for (char byte : c.pieces[i]) decoder.push(static_cast<uint8_t>(byte), out);
      EXPECT_EQ(out, c.after[i]) << c.name << ", piece " << i;
    }
    // Bytes still waiting for the rest of their character come out raw now: "ab" becomes "ab" and
    // the two bytes E2 82. After that nothing may be pending.
    decoder.flush(out);
    EXPECT_EQ(out, c.flushed) << c.name;
    EXPECT_FALSE(decoder.pending()) << c.name;
  }
}

TEST(Font8x14, OnlyTheBlankBytesAreBlank) {
  for (int b = 0; b < 256; ++b) {
    // Byte 255 is the no-break space, so it is as empty as the blank and byte 0.
    const bool blank = b == 0 || b == 32 || b == 255;
    EXPECT_EQ(inkCount(kFont8x14[b]) == 0, blank) << "byte " << b << "\n" << picture(kFont8x14[b]);
  }
}

TEST(Font8x14, GlyphsAreDistinct) {
  for (int a = 1; a < 255; ++a) {
    for (int b = a + 1; b < 255; ++b) {
      // The three blank glyphs are equal to one another and are left out: 0 and 255 by the bounds
      // of the loops, 32 here.
      if (a == 32 || b == 32) continue;
      EXPECT_NE(kFont8x14[a], kFont8x14[b]) << "bytes " << a << " and " << b;
    }
  }
}

TEST(Font8x14, LetterALooksLikeAnA) {
  const Glyph& a = kFont8x14['A'];
  const InkBox box = inkBox(a);
  ASSERT_GE(box.bottom - box.top + 1, 7) << picture(a);
  ASSERT_GE(box.right - box.left + 1, 5) << picture(a);
  for (int y = 5; y <= 8; ++y) EXPECT_GT(a[y], 0) << "row " << y << "\n" << picture(a);

  // An apex on top, two separate legs at the bottom, and a bar joining them in between.
  EXPECT_EQ(runsInRow(a, box.top), 1) << picture(a);
  // The top row must be narrower than the whole letter; one run across the full width would be a
  // flat roof and no apex.
  EXPECT_LT(std::popcount(a[box.top]), box.right - box.left + 1) << picture(a);
  EXPECT_EQ(runsInRow(a, box.bottom), 2) << picture(a);
  bool bar = false;
  for (int y = box.top + 2; y < box.bottom; ++y) {
    // A row counts as the bar when it is one unbroken run as wide as the letter. The two top rows
    // and the bottom row are not considered.
    bar = bar || (runsInRow(a, y) == 1 && std::popcount(a[y]) == box.right - box.left + 1);
  }
  EXPECT_TRUE(bar) << picture(a);

  // Left-right symmetric, give or take a pixel or two of style.
  const Glyph m = mirrored(a, true);
  int differing = 0;
  // The XOR leaves the pixels where letter and mirror image disagree, and a pixel without its
  // partner counts twice, once on each side. At most a tenth of the ink may differ: with 40 set
  // pixels, 4. The cast is needed because XOR yields an int and popcount takes unsigned types
  // only.
  for (int y = 0; y < kGlyphHeightPx; ++y) differing += std::popcount(uint8_t(a[y] ^ m[y]));
  EXPECT_LE(differing * 10, inkCount(a)) << picture(a);

  // Not the same shape upside down: that would be a V with a bar.
  EXPECT_NE(mirrored(a, false), a);
}

TEST(Font8x14, MirrorPairs) {
  const struct {
    uint8_t a, b;
    bool horizontal;
  } cases[] = {
      {0x10, 0x11, true},   // right and left pointers
      {0x1A, 0x1B, true},   // right and left arrows
      {0x18, 0x19, false},  // up and down arrows
      {0x1E, 0x1F, false},  // up and down triangles
      {0xAE, 0xAF, true},   // guillemets
  };
  for (const auto& [a, b, horizontal] : cases) {
    // Since mirroring keeps the ink box, this also requires both glyphs of a pair to occupy the
    // same box in the cell.
    EXPECT_EQ(mirrored(kFont8x14[a], horizontal), kFont8x14[b])
        << "bytes " << int(a) << " and " << int(b) << "\n"
        << picture(kFont8x14[a]) << "\n"
        << picture(kFont8x14[b]);
  }
}

TEST(Font8x14, BoxDrawingMeetsTheCellEdgesWithTheRightLines) {
  // Lines leaving through the top, bottom, left and right edges: 0 none, 1 single, 2 double.
  const struct {
    uint8_t b;
    int up, down, left, right;
  } cases[] = {
      {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xB5, 1, 1, 2, 0}, {0xB6, 2, 2, 1, 0},
      {0xB7, 0, 2, 1, 0}, {0xB8, 0, 1, 2, 0}, {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0},
      {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0}, {0xBD, 2, 0, 1, 0}, {0xBE, 1, 0, 2, 0},
      {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1}, {0xC1, 1, 0, 1, 1}, {0xC2, 0, 1, 1, 1},
      {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1}, {0xC5, 1, 1, 1, 1}, {0xC6, 1, 1, 0, 2},
      {0xC7, 2, 2, 0, 1}, {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2},
      {0xCB, 0, 2, 2, 2}, {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2},
      {0xCF, 1, 0, 2, 2}, {0xD0, 2, 0, 1, 1}, {0xD1, 0, 1, 2, 2}, {0xD2, 0, 2, 1, 1},
      {0xD3, 2, 0, 0, 1}, {0xD4, 1, 0, 0, 2}, {0xD5, 0, 1, 0, 2}, {0xD6, 0, 2, 0, 1},
      {0xD7, 2, 2, 1, 1}, {0xD8, 1, 1, 2, 2}, {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1},
  };
  for (const auto& [b, up, down, left, right] : cases) {
    const Glyph& g = kFont8x14[b];
    EXPECT_EQ(runsInRow(g, 0), up) << "byte " << int(b) << "\n" << picture(g);
    EXPECT_EQ(runsInRow(g, kGlyphHeightPx - 1), down) << "byte " << int(b) << "\n" << picture(g);
    EXPECT_EQ(runsInColumn(g, 0), left) << "byte " << int(b) << "\n" << picture(g);
    EXPECT_EQ(runsInColumn(g, kGlyphWidthPx - 1), right) << "byte " << int(b) << "\n" << picture(g);
  }
}

TEST(Font8x14, BlocksAndShades) {
  EXPECT_EQ(inkCount(kFont8x14[0xDB]), kGlyphWidthPx * kGlyphHeightPx);
  for (int y = 0; y < kGlyphHeightPx; ++y) {
    // Of the 14 rows, 0 to 6 are the upper half and 7 to 13 the lower. In the left and right half
    // blocks the high four bits are the left four pixels.
    const bool lower = y >= kGlyphHeightPx / 2;
    EXPECT_EQ(kFont8x14[0xDC][y], lower ? 0xFF : 0x00) << "row " << y;
    EXPECT_EQ(kFont8x14[0xDF][y], lower ? 0x00 : 0xFF) << "row " << y;
    EXPECT_EQ(kFont8x14[0xDD][y], 0xF0) << "row " << y;
    EXPECT_EQ(kFont8x14[0xDE][y], 0x0F) << "row " << y;
  }
  // Light, medium and dark shade cover more and more of the cell, none of it all.
  EXPECT_LT(inkCount(kFont8x14[0xB0]), inkCount(kFont8x14[0xB1]));
  EXPECT_LT(inkCount(kFont8x14[0xB1]), inkCount(kFont8x14[0xB2]));
  EXPECT_LT(inkCount(kFont8x14[0xB2]), inkCount(kFont8x14[0xDB]));
}

}  // namespace
}  // namespace kartomix
