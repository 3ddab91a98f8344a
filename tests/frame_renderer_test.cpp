/*
 * Draws on a console held in memory, turns the frame it last presented into 0x00RRGGBB pixels, and
 * compares these with values worked out by hand from cell positions, font bits and palette
 * colours. The base fixture owns the console and its display; the text-mode and PNG fixtures build
 * on it, so their constructors run after it has entered mode 9 and cleared the screen. Drawing
 * calls change only the console's state, and a test sees them once it asks for a picture, which
 * presents the frame first. The PNG tests send such a picture through a file and back, and a
 * separate test covers the value semantics of the pixel plane.
 */
#include "host/picture/frame_renderer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "charset/cp437.h"
#include "host/picture/png_file.h"
#include "runtime/console.h"
#include "support/fake_host.h"

namespace kartomix {
namespace {

using testing::MemoryDisplay;
using testing::MemoryPrinter;

// Expected colours have the same layout as the rendered pixels and those readPng returns, red in
// bits 16 to 23, so they compare without conversion.
const uint32_t kBlack = 0x000000;
const uint32_t kBlue = 0x0000AA;
const uint32_t kRed = 0xAA0000;
const uint32_t kLightGrey = 0xAAAAAA;
const uint32_t kLightGreen = 0x55FF55;
const uint32_t kWhite = 0xFFFFFF;

// Both ends are drawn, so the line is 350 - 170 + 1 = 181 pixels long. Its y of 75 lies in text
// row 6, five scan lines below that row's top at (6 - 1) * 14 = 70.
constexpr PixelPoint kMenuLineFrom{170, 75};
constexpr PixelPoint kMenuLineTo{350, 75};

// A console in mode 9 on a cleared screen, as every screen but the closing one starts.
class GraphicsScreen : public ::testing::Test {
 protected:
  GraphicsScreen() {
    console.switchMode(9);
    console.clearScreen();
  }

  // Presenting comes first because renderFrame reads display.last, which would otherwise still
  // hold an earlier frame. A test can call this repeatedly to compare states before and after a
  // change.
  std::vector<uint32_t> picture(bool blinkPhaseOn = true) {
    console.present();
    return renderFrame(display.last, blinkPhaseOn);
  }

  // Pixels lie row by row. Nothing checks the coordinates: an x past the right edge would read
  // from the next row.
  static uint32_t at(const std::vector<uint32_t>& pixels, int xPx, int yPx) {
    return pixels[static_cast<size_t>(yPx) * kWidthPx + xPx];
  }

  static int countOf(const std::vector<uint32_t>& pixels, uint32_t colour) {
    return static_cast<int>(std::count(pixels.begin(), pixels.end(), colour));
  }

  // Each pixel of the cell is the glyph's in `ink`, the rest in `paper`.
  static void expectGlyph(const std::vector<uint32_t>& pixels, int row, int column, uint8_t ch,
                          uint32_t ink, uint32_t paper, int fromScanLine = 0) {
    // Rows and columns count from 1, so row 6, column 25 starts at x 192, y 70. Bit 0x80 of a font
    // byte is the leftmost pixel. A failed ASSERT leaves only this helper, and the calling test
    // goes on.
    const Glyph& glyph = kFont8x14[ch];
    for (int y = fromScanLine; y < kGlyphHeightPx; ++y) {
      for (int x = 0; x < kGlyphWidthPx; ++x) {
        bool on = glyph[y] & (0x80 >> x);
        ASSERT_EQ(at(pixels, (column - 1) * 8 + x, (row - 1) * 14 + y), on ? ink : paper)
            << "row " << row << " column " << column << " pixel " << x << "," << y;
      }
    }
  }

  // Members are built in the order they are declared, so the display and printer must stand before
  // the console that is given them.
  MemoryDisplay display;
  MemoryPrinter printer;
  Console console{display, printer};
};

// A plane starts zeroed; a copy is a plane of its own, whatever size it had before; a move
// leaves the source empty.
TEST(PixelPlaneValue, StartsZeroedAndCopiesAreTheirOwn) {
  PixelPlane plane(size_t{kWidthPx} * kHeightPx);
  ASSERT_EQ(plane.size(), size_t{kWidthPx} * kHeightPx);
  EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](uint8_t p) { return p == 0; }));
  plane[1234] = 9;
  // The targets are empty, smaller and equal in size, so assignment has to work both when the
  // storage must grow and when it already fits.
  for (PixelPlane copy : {PixelPlane(), PixelPlane(16), PixelPlane(plane.size())}) {
    copy = plane;
    EXPECT_EQ(copy, plane);
    copy[1234] = 3;
    EXPECT_EQ(plane[1234], 9);
    EXPECT_NE(copy, plane);
  }
  PixelPlane moved = std::move(plane);
  EXPECT_EQ(moved[1234], 9);
  EXPECT_TRUE(plane.empty());  // NOLINT(bugprone-use-after-move): what a move leaves
  EXPECT_EQ(plane, PixelPlane());
  // A plane that was moved from must still accept a new value.
  plane = moved;
  EXPECT_EQ(plane, moved);
}

TEST_F(GraphicsScreen, MenuLineCoversExactly181PixelsOfRow75) {
  console.drawLine(kMenuLineFrom, kMenuLineTo, 10, kSolidLine, 0);
  std::vector<uint32_t> pixels = picture();

  ASSERT_EQ(pixels.size(), static_cast<size_t>(kWidthPx * kHeightPx));
  for (int x = 0; x < kWidthPx; ++x) {
    bool onLine = x >= 170 && x <= 350;
    EXPECT_EQ(at(pixels, x, 75), onLine ? kLightGreen : kBlack) << "x " << x;
  }
  // The loop looked at row 75 only. These two counts cover the whole picture: 181 green pixels,
  // all others black, and no third colour.
  EXPECT_EQ(countOf(pixels, kLightGreen), 181);
  EXPECT_EQ(countOf(pixels, kBlack), kWidthPx * kHeightPx - 181);
}

TEST_F(GraphicsScreen, GlyphOverTheLineErasesItInItsCellOnly) {
  console.drawLine(kMenuLineFrom, kMenuLineTo, 10, kSolidLine, 0);
  // Row 6 holds y 70 to 83; column 25 holds x 192 to 199.
  console.moveCursor(6, 25);
  console.printText("A", EndLine::no);
  std::vector<uint32_t> pixels = picture();

  expectGlyph(pixels, 6, 25, 'A', kWhite, kBlack);
  // The cell is 8 pixels wide and the line crosses it once, so 173 green pixels remain. The
  // neighbours at x 191 and 200 show that the erasing stops at the cell's edges.
  EXPECT_EQ(countOf(pixels, kLightGreen), 181 - 8);
  EXPECT_EQ(at(pixels, 191, 75), kLightGreen);
  EXPECT_EQ(at(pixels, 200, 75), kLightGreen);
}

TEST_F(GraphicsScreen, ScrollMovesPixelRowsUpAndKeepsRow25) {
  console.drawLine(kMenuLineFrom, kMenuLineTo, 10, kSolidLine, 0);
  console.drawLine({0, 345}, {9, 345}, 12, kSolidLine, 0);  // on row 25, which never scrolls
  console.moveCursor(1, 1);
  console.printText("gone", EndLine::no);
  console.moveCursor(24, 1);
  // Ending the line on row 24 is what scrolls. Everything above row 25 moves up by one text row of
  // 14 pixels, so the line goes from y 75 to 61 and this text from row 24 to row 23.
  console.printText("last", EndLine::yes);
  std::vector<uint32_t> pixels = picture();

  for (int x = 0; x < kWidthPx; ++x) {
    EXPECT_EQ(at(pixels, x, 61), x >= 170 && x <= 350 ? kLightGreen : kBlack) << "x " << x;
    EXPECT_EQ(at(pixels, x, 75), kBlack) << "x " << x;
  }
  for (int x = 0; x < 10; ++x) EXPECT_EQ(at(pixels, x, 345), 0xFF5555u);
  expectGlyph(pixels, 23, 1, 'l', kWhite, kBlack);
  expectGlyph(pixels, 24, 1, ' ', kWhite, kBlack);
  // Row 1's text was lost: nothing white is left above row 23.
  for (int y = 0; y < 22 * 14; ++y) {
    for (int x = 0; x < kWidthPx; ++x) ASSERT_NE(at(pixels, x, y), kWhite) << x << "," << y;
  }
}

struct InvisibleCase {
  const char* name;
  int background;  // colour value of palette entry 0
  uint32_t everywhere;
};

void PrintTo(const InvisibleCase& testCase, std::ostream* os) {
  *os << testCase.name;
}

// The base is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second ::testing::Test.
class InvisibleText : public GraphicsScreen, public ::testing::WithParamInterface<InvisibleCase> {};

// Foreground 0 and blank pixels both use palette entry 0, so even the solid block 0xDB cannot be
// told from the background, whatever colour that entry has.
TEST_P(InvisibleText, ForegroundZeroPaintsTheWholeCellInTheBackground) {
  console.setColours(0, GetParam().background);
  console.moveCursor(10, 28);
  console.printText("header\xDB\xDB", EndLine::no);
  std::vector<uint32_t> pixels = picture();
  EXPECT_EQ(countOf(pixels, GetParam().everywhere), kWidthPx * kHeightPx);
}

INSTANTIATE_TEST_SUITE_P(PaletteEntryZero, InvisibleText,
                         ::testing::Values(InvisibleCase{"Black", 0, kBlack},
                                           InvisibleCase{"Blue", 1, kBlue},
                                           InvisibleCase{"BrightWhite", 63, kWhite}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(GraphicsScreen, BackgroundRecoloursEveryBlankPixelAtOnce) {
  console.moveCursor(5, 10);
  console.printText("A", EndLine::no);
  // The colours change after the letter is printed, yet the old cell must show the new background
  // too: in this mode blank pixels follow palette entry 0 and hold no colour of their own.
  console.setColours(15, 1);
  std::vector<uint32_t> pixels = picture();
  expectGlyph(pixels, 5, 10, 'A', kWhite, kBlue);
  EXPECT_EQ(at(pixels, 639, 349), kBlue);
}

TEST_F(GraphicsScreen, ReplaceCursorInvertsTheWholeCell) {
  console.moveCursor(5, 10);
  console.printText("A", EndLine::no);
  console.setCursor(5, 10);
  console.showCursor(true, CursorShape::Replace);
  std::vector<uint32_t> pixels = picture();
  expectGlyph(pixels, 5, 10, 'A', kBlack, kWhite);
  int ink = 0;
  for (uint8_t bits : kFont8x14['A']) ink += std::popcount(bits);
  // Inversion turns the glyph's ink black and the rest of the cell white, which leaves the 112
  // pixels of the cell less the ink.
  EXPECT_EQ(countOf(pixels, kWhite), 8 * 14 - ink);
}

TEST_F(GraphicsScreen, InsertCursorInvertsTheLowerHalfWithTheForeground) {
  console.setColours(10);
  console.moveCursor(5, 10);
  console.printText("A", EndLine::no);
  console.setCursor(5, 10);
  console.showCursor(true, CursorShape::Insert);
  std::vector<uint32_t> pixels = picture();
  // Upper half untouched; lower half: attribute 10 XOR 10 is 0, 0 XOR 10 is 10.
  const Glyph& glyph = kFont8x14['A'];
  for (int y = 0; y < 14; ++y) {
    for (int x = 0; x < 8; ++x) {
      bool on = glyph[y] & (0x80 >> x);
      bool inverted = y >= 7;
      EXPECT_EQ(at(pixels, 72 + x, 56 + y), on != inverted ? kLightGreen : kBlack) << x << "," << y;
    }
  }
}

TEST_F(GraphicsScreen, HiddenCursorLeavesThePictureAlone) {
  console.moveCursor(5, 10);
  console.printText("A", EndLine::no);
  console.setCursor(5, 10);
  std::vector<uint32_t> plain = picture();
  console.showCursor(true);
  std::vector<uint32_t> withCursor = picture();
  console.showCursor(false);
  // Without this check the next one would also pass if the cursor were never drawn.
  EXPECT_NE(plain, withCursor);
  EXPECT_EQ(picture(), plain);
}

class TextScreen : public GraphicsScreen {
 protected:
  // No clear follows this second mode switch, so the tests below count on the switch itself to
  // leave blank cells and printing at row 1, column 1.
  TextScreen() { console.switchMode(0); }
};

TEST_F(TextScreen, CellsShowTheirForegroundOnTheirBackground) {
  console.setColours(4, 1);
  console.printText("Z", EndLine::no);
  // In text mode colours belong to the cell, so the Z already printed must stay red on blue after
  // this call.
  console.setColours(15, 0);
  console.printText("q", EndLine::no);
  std::vector<uint32_t> pixels = picture();
  expectGlyph(pixels, 1, 1, 'Z', kRed, kBlue);
  expectGlyph(pixels, 1, 2, 'q', kWhite, kBlack);
  // Blank cells of the cleared screen keep the attribute 7 on black.
  expectGlyph(pixels, 2, 1, ' ', kLightGrey, kBlack);
}

TEST_F(TextScreen, BlinkingForegroundShowsOnlyInTheOnPhase) {
  // 20 is 16 + 4: the 16 makes the red of 4 blink. In the off phase the glyph takes the cell's
  // background, while the steady S beside it is the same in both.
  console.setColours(20, 1);  // red, blinking, on blue
  console.printText("B", EndLine::no);
  console.setColours(4, 1);
  console.printText("S", EndLine::no);
  std::vector<uint32_t> on = picture(true);
  std::vector<uint32_t> off = picture(false);
  expectGlyph(on, 1, 1, 'B', kRed, kBlue);
  expectGlyph(off, 1, 1, 'B', kBlue, kBlue);
  expectGlyph(on, 1, 2, 'S', kRed, kBlue);
  expectGlyph(off, 1, 2, 'S', kRed, kBlue);
}

struct TextCursorCase {
  const char* name;
  CursorShape shape;
  // First of the cell's 14 scan lines that the cursor covers: 12 leaves a two-line underline, 7
  // the lower half.
  int firstScanLine;
};

void PrintTo(const TextCursorCase& testCase, std::ostream* os) {
  *os << testCase.name;
}

class TextCursor : public TextScreen, public ::testing::WithParamInterface<TextCursorCase> {};

TEST_P(TextCursor, CoversTheLowerScanLinesInTheCellsForeground) {
  console.setColours(14, 1);
  console.moveCursor(3, 7);
  console.printText("k", EndLine::no);
  console.setCursor(3, 7);
  std::vector<uint32_t> plain = picture();
  console.showCursor(true, GetParam().shape);
  std::vector<uint32_t> pixels = picture();

  const uint32_t yellow = 0xFFFF55;
  int x0 = 6 * 8, y0 = 2 * 14;
  for (int y = 0; y < kHeightPx; ++y) {
    for (int x = 0; x < kWidthPx; ++x) {
      bool inCursor = x >= x0 && x < x0 + 8 && y >= y0 + GetParam().firstScanLine && y < y0 + 14;
      // The cursor is a solid bar in the foreground colour, not an inversion, so glyph pixels
      // under it disappear. For the underline it fills y 40 and 41, and every pixel outside must
      // match the plain picture.
      ASSERT_EQ(at(pixels, x, y), inCursor ? yellow : at(plain, x, y)) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, TextCursor,
                         ::testing::Values(TextCursorCase{"Underline", CursorShape::Replace, 12},
                                           TextCursorCase{"HalfBlock", CursorShape::Insert, 7}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Reads an 8-bit RGB PNG back into 0x00RRGGBB pixels.
bool readPng(const std::string& path, std::vector<uint32_t>& pixels, int& width, int& height) {
  png_image image{};
  // libpng's simplified reader needs a zeroed structure with its version set before the first
  // call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // The format must be chosen between the two read calls, and before the buffer is sized, because
  // PNG_IMAGE_SIZE depends on it.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  pixels.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] =
        (uint32_t{bytes[3 * i]} << 16) | (uint32_t{bytes[3 * i + 1]} << 8) | bytes[3 * i + 2];
  }
  return true;
}

class PngFile : public GraphicsScreen {
 public:
  PngFile() {
    // mkdtemp writes the directory's final name over the X's, so the pattern must be a writable
    // array.
    char pattern[] = "/tmp/kartomix-png-XXXXXX";
    dir = mkdtemp(pattern);
  }
  // A copy would name the same directory and remove it a second time.
  PngFile(const PngFile&) = delete;
  PngFile& operator=(const PngFile&) = delete;
  ~PngFile() override { std::filesystem::remove_all(dir); }

 protected:
  std::filesystem::path dir;
};

TEST_F(PngFile, ReadsBackPixelForPixel) {
  console.drawLine(kMenuLineFrom, kMenuLineTo, 10, kSolidLine, 0);
  console.setColours(13);
  console.moveCursor(10, 30);
  console.printText("KARTOMIX \x01\xB0", EndLine::no);
  std::vector<uint32_t> pixels = picture();
  std::string path = dir / "menu.png";

  ASSERT_TRUE(writePng(path, pixels, kWidthPx, kHeightPx));
  std::vector<uint32_t> back;
  int width = 0, height = 0;
  ASSERT_TRUE(readPng(path, back, width, height));
  EXPECT_EQ(width, kWidthPx);
  EXPECT_EQ(height, kHeightPx);
  EXPECT_EQ(back, pixels);
}

TEST_F(PngFile, RefusesASizeThatDoesNotMatchThePixels) {
  std::string path = dir / "wrong.png";
  // Ten pixels cannot fill 4 by 3, which needs twelve. The empty picture below does match its size
  // of 0 by 0 and must be refused all the same.
  EXPECT_FALSE(writePng(path, std::vector<uint32_t>(10), 4, 3));
  EXPECT_FALSE(writePng(path, {}, 0, 0));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PngFile, ReportsAFileThatCannotBeWritten) {
  std::vector<uint32_t> pixels(16, kWhite);
  EXPECT_FALSE(writePng((dir / "missing" / "x.png").string(), pixels, 4, 4));
  // Here the target is the directory itself, which the failed write must leave in place.
  EXPECT_FALSE(writePng(dir.string(), pixels, 4, 4));
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

}  // namespace
}  // namespace kartomix
