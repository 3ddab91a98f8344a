// The console fed arbitrary bytes and calls: the cursor always stays on the screen, and only
// the errors the calls can give (5 for bad arguments, 57 from a refusing printer) come out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "runtime/console.h"
#include "runtime/errors.h"
#include "support/fake_host.h"

namespace {

using kartomix::Console;
using kartomix::EndLine;
using kartomix::ErrorNumber;
using kartomix::RunTimeError;

// Reads the fuzzer's bytes as a script of console calls.
class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  // Past the end it gives 0, so a call begun on the last bytes still gets all its arguments.
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Maps two bytes onto the range, both ends included. For number(-2, 28) the span is 31, so a
  // value of 40 leaves 9 and gives 7. A span above 65536 could not be reached in full.
  int number(int lowest, int highest) {
    int span = highest - lowest + 1;
    int value = byte() | (byte() << 8);
    return lowest + value % span;
  }
  std::string_view text() {
    size_t length = std::min<size_t>(byte(), size_ - at_);
    std::string_view chunk(reinterpret_cast<const char*>(data_) + at_, length);
    at_ += length;
    return chunk;
  }

 private:
  // Borrowed from the fuzzer, so the script must not outlive the input.
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

[[noreturn]] void fail(const char* what, int operation, const Console& console) {
  std::fprintf(stderr, "%s after operation %d: row %d, column %d, mode %d\n", what, operation,
               console.row(), console.column(), console.mode());
  // The abort is what makes the fuzzer record the input as a crash.
  std::abort();
}

void checkCursor(const Console& console, int operation) {
  if (console.row() < 1 || console.row() > kartomix::kRows)
    fail("row off the screen", operation, console);
  // The console's own column may stand one past the last; the shown cursor, in checkShown, may
  // not.
  if (console.column() < 1 || console.column() > kartomix::kColumns + 1)
    fail("column off the screen", operation, console);
}

// Showing the picture copies the whole frame, so it is checked now and then, not every call.
void checkShown(Console& console, const kartomix::testing::MemoryDisplay& display, int operation) {
  // Must come before display.last is read, so that the cursor checked belongs to the current
  // state.
  console.present();
  const kartomix::CursorState& cursor = display.last.cursor;
  if (cursor.row < 1 || cursor.row > kartomix::kRows || cursor.column < 1 ||
      cursor.column > kartomix::kColumns)
    fail("shown cursor off the screen", operation, console);
  const kartomix::Frame& frame = console.frame();
  // Mode 9 needs one entry for each pixel, other modes an empty plane.
  size_t pixels = frame.mode == 9 ? size_t{kartomix::kWidthPx} * kartomix::kHeightPx : 0;
  if (frame.pixels.size() != pixels) fail("pixel plane of the wrong size", operation, console);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Fresh objects for each input, so that no console state carries over from the run before.
  kartomix::testing::MemoryDisplay display;
  kartomix::testing::MemoryPrinter printer;
  Console console(display, printer);
  Script script(data, size);
  kartomix::LabelLine labels{};
  for (size_t i = 0; i < labels.size(); ++i) {
    // The digits repeat every ten cells and the flag every eight: cells 0 and 1 have it false, 2
    // to 7 true, 8 and 9 false again.
    labels[i] = kartomix::LabelCell{static_cast<uint8_t>('0' + i % 10), i % 8 > 1};
  }
  // The cap of 400 bounds the time a long input can take.
  for (int operation = 0; !script.done() && operation < 400; ++operation) {
    try {
      // A byte of 26 gives 2, a teletype write; default takes just the remainder 11.
      switch (script.byte() % 12) {
        case 0:
          console.printText(script.text(), script.byte() & 1 ? EndLine::yes : EndLine::no);
          break;
        case 1:
          console.writeText(script.text());
          break;
        case 2:
          console.writeTeletype(script.text());
          break;
        case 3: {
          // Read into a variable first: C++ leaves the order of argument evaluation open, and the
          // same input must mean the same call everywhere. The range starts below row 1 to try
          // refused positions too.
          int row = script.number(-2, 28);
          console.moveCursor(row, script.number(-2, 84));
          break;
        }
        case 4:
          console.setKeyLabels(!console.keyLabelsShown(), labels);
          break;
        case 5:
          console.switchMode(script.byte() & 1 ? 9 : 0);
          break;
        case 6:
          console.clearScreen();
          break;
        case 7: {
          int foreground = script.number(-1, 33);
          console.setColours(foreground, script.number(-1, 65));
          break;
        }
        case 8: {
          // Braced initialisers are evaluated from left to right, so these reads need no variables
          // of their own. Negative values start lines outside the picture.
          kartomix::PixelPoint from{script.number(-50, 700), script.number(-50, 400)};
          kartomix::PixelPoint to{script.number(-50, 700), script.number(-50, 400)};
          int colour = script.number(-2, 16);
          int pattern = script.number(0, 0xFFFF);
          console.drawLine(from, to, colour, pattern, script.number(-1, 3));
          break;
        }
        case 9:
          console.setPrinterEcho(!console.printerEcho());
          // One byte value in eight turns refusal on, such as 8 or 16, and so does an exhausted
          // script, whose byte is 0.
          printer.refuse = (script.byte() & 7) == 0;
          break;
        case 10:
          console.endLine();
          break;
        default:
          console.showCursor(script.byte() & 1);
          break;
      }
    } catch (const RunTimeError& error) {
      // Other run-time errors count as failures; exceptions of other types are not caught here and
      // end the run.
      if (error.number != ErrorNumber::IllegalFunctionCall &&
          error.number != ErrorNumber::DeviceIoError)
        fail("an unexpected error", operation, console);
    }
    // Outside the try block, so that a call that threw must leave the cursor in range as well.
    checkCursor(console, operation);
    // Runs after operations 15, 31, 47 and so on.
    if (operation % 16 == 15) checkShown(console, display, operation);
  }
  // Covers what came after the last periodic check, and inputs of fewer than 16 operations. The -1
  // marks this final check in the message.
  checkShown(console, display, -1);
  return 0;
}
