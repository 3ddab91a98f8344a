// What the display adapter holds: the picture that a display shows.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace kartomix {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kWidthPx = 640;
constexpr int kHeightPx = 350;
constexpr uint8_t kNoLine = 0xFF;

// One character cell. In mode 9 `attr` is the colour the glyph was drawn in (0 to 15) and
// `lineColour` the colour of drawn pixels in the cell, if any; in mode 0 `attr` is the
// attribute byte (blink 128, background times 16, foreground).
struct Cell {
  uint8_t ch = 0;
  uint8_t attr = 0x07;
  uint8_t lineColour = kNoLine;
  bool operator==(const Cell&) const = default;
};

// Byte 0 shows as a blank, as a blank does.
inline bool isBlankGlyph(uint8_t ch) {
  return ch == 0 || ch == ' ';
}

enum class CursorShape : uint8_t {
  Replace = 0,  // mode 9: whole cell inverted; mode 0: underline
  Insert = 1,   // mode 9: lower half inverted; mode 0: half-cell block
};

struct CursorState {
  int row = 1;     // 1 to 25
  int column = 1;  // 1 to 80
  bool shown = false;
  CursorShape shape = CursorShape::Replace;
  uint8_t xorColour = 15;  // mode 9: the foreground the cell is inverted with
  bool operator==(const CursorState&) const = default;
};

// The pixels of mode 9, one attribute each. A new plane comes zeroed from the system, which
// touches no page of it: a display that draws cells alone, as a terminal, leaves most of its
// 224,000 bytes unpainted and so never pays for them.
class PixelPlane {
 public:
  PixelPlane() = default;
  explicit PixelPlane(size_t size) : bytes_(allocate(size, true)), size_(size) {}
  PixelPlane(const PixelPlane& other) : bytes_(allocate(other.size_, false)), size_(other.size_) {
    if (size_ != 0) std::memcpy(bytes_.get(), other.bytes_.get(), size_);
  }
  PixelPlane(PixelPlane&& other) noexcept
      : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
  PixelPlane& operator=(const PixelPlane& other) {
    if (this == &other) return *this;
    if (size_ != other.size_) return *this = PixelPlane(other);
    // A frame kept at every show, as the last picture is, keeps its plane.
    if (size_ != 0) std::memcpy(data(), other.data(), size_);
    return *this;
  }
  PixelPlane& operator=(PixelPlane&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  ~PixelPlane() = default;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  uint8_t& operator[](size_t at) { return bytes_[at]; }
  uint8_t operator[](size_t at) const { return bytes_[at]; }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + size_; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }
  bool operator==(const PixelPlane& other) const {
    return size_ == other.size_ && (size_ == 0 || std::memcmp(data(), other.data(), size_) == 0);
  }

 private:
  struct Free {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  static uint8_t* allocate(size_t size, bool zeroed) {
    if (size == 0) return nullptr;
    void* bytes = zeroed ? std::calloc(size, 1) : std::malloc(size);
    if (bytes == nullptr) throw std::bad_alloc();
    return static_cast<uint8_t*>(bytes);
  }

  std::unique_ptr<uint8_t[], Free> bytes_;
  size_t size_ = 0;
};

struct Frame {
  int mode = 0;  // 0: 80 by 25 colour text; 9: 640 by 350 graphics, 16 colours
  std::array<Cell, std::size_t{kColumns} * kRows> cells{};
  PixelPlane pixels;                  // mode 9: kWidthPx * kHeightPx attributes, row by row
  std::array<uint8_t, 16> palette{};  // mode 9: EGA colour value (0 to 63) of each attribute
  CursorState cursor;

  Cell& cell(int row, int column) { return cells[(row - 1) * kColumns + (column - 1)]; }
  const Cell& cell(int row, int column) const { return cells[(row - 1) * kColumns + (column - 1)]; }
};

// The 24-bit colour of an EGA colour value: two bits each of red, green and blue.
inline uint32_t egaRgb(uint8_t value) {
  auto level = [value](int highBit, int lowBit) -> uint32_t {
    return ((value >> highBit) & 1) * 0xAA + ((value >> lowBit) & 1) * 0x55;
  };
  return (level(2, 5) << 16) | (level(1, 4) << 8) | level(0, 3);
}

// The EGA colour value that each of the 16 PC colours has in the default palette.
constexpr std::array<uint8_t, 16> kDefaultPalette = {0,  1,  2,  3,  4,  5,  20, 7,
                                                     56, 57, 58, 59, 60, 61, 62, 63};

}  // namespace kartomix
