// The line input fed arbitrary key streams. A line never grows past 255 bytes, nothing
// crashes, and where the typed line holds no quote or comma its value is what the screen
// shows, without the blanks at its ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/errors.h"
#include "runtime/keyboard.h"
#include "runtime/program_end.h"
#include "runtime/runtime.h"
#include "support/fake_host.h"

namespace {

using kartomix::ErrorNumber;
using kartomix::InputSpec;
using kartomix::KeyCode;
using kartomix::KeyEvent;
using kartomix::RunTimeError;

constexpr KeyCode kNamedKeys[] = {
    KeyCode::Enter,  KeyCode::Backspace, KeyCode::Tab,    KeyCode::Escape,      KeyCode::Up,
    KeyCode::Down,   KeyCode::Left,      KeyCode::Right,  KeyCode::Home,        KeyCode::End,
    KeyCode::PageUp, KeyCode::PageDown,  KeyCode::Insert, KeyCode::Delete,      KeyCode::F1,
    KeyCode::F2,     KeyCode::F3,        KeyCode::F4,     KeyCode::F5,          KeyCode::F6,
    KeyCode::F7,     KeyCode::F10,       KeyCode::F12,    KeyCode::PrintScreen,
};
constexpr size_t kNamedKeyCount = sizeof kNamedKeys / sizeof kNamedKeys[0];

// Soft-key texts, the ones the program gives and some that test the edges.
constexpr std::string_view kSoftKeys[] = {
    "header\r", "checksum\r", "abcdefghijklmno", "x,y\r", "\"q\"\r", "\x1b\x08z", "\tT",
};
constexpr size_t kSoftKeyCount = sizeof kSoftKeys / sizeof kSoftKeys[0];

// Flags in the first byte of an input.
constexpr uint8_t kChecked = 1;       // no quote or comma is ever typed; the value is checked
constexpr uint8_t kGraphicsMode = 2;  // mode 9, else mode 0
constexpr uint8_t kNoQuestion = 16;   // free form only
constexpr uint8_t kNoNewLine = 32;    // free form only
constexpr uint8_t kAssignSoftKeys = 64;

bool barredInCheckedForm(uint8_t ch) {
  return ch == '"' || ch == ',';
}

// A byte is a key: printable bytes type themselves, control bytes are Ctrl with a letter,
// 0x80 to 0xFE a named key with modifiers, and 0xFF types the byte after it.
std::vector<KeyEvent> keysOf(const uint8_t* data, size_t size, bool checked) {
  std::vector<KeyEvent> keys;
  for (size_t i = 0; i < size; ++i) {
    uint8_t byte = data[i];
    if (byte == 0xFF && i + 1 < size) {
      uint8_t ch = data[++i];
      if (checked && barredInCheckedForm(ch)) ch = '.';
      keys.push_back(kartomix::charKey(ch));
    } else if (byte < 0x20) {
      keys.push_back(kartomix::charKey(byte, kartomix::kModCtrl));
    } else if (byte < 0x80) {
      keys.push_back(kartomix::charKey(checked && barredInCheckedForm(byte) ? '.' : byte));
    } else {
      size_t k = byte - 0x80;
      auto mods = static_cast<uint8_t>((k / kNamedKeyCount) % 8);
      KeyCode code = kNamedKeys[k % kNamedKeyCount];
      uint8_t ch = code == KeyCode::Enter ? 13 : code == KeyCode::Tab ? 9 : 0;
      keys.push_back(kartomix::namedKey(code, mods, ch));
    }
  }
  return keys;
}

[[noreturn]] void fail(const char* what, std::string_view value, std::string_view expected = "") {
  std::fprintf(stderr, "%s\nvalue (%zu): \"%.*s\"\nexpected (%zu): \"%.*s\"\n", what, value.size(),
               static_cast<int>(value.size()), value.data(), expected.size(),
               static_cast<int>(expected.size()), expected.data());
  std::abort();
}

// The first four rows, where a line typed from row 1, column 1 stands, without its trailing
// blanks (a blank graphics cell holds 0).
std::string typedRows(const kartomix::Frame& frame) {
  std::string text;
  for (int row = 1; row <= 4; ++row) {
    for (int column = 1; column <= kartomix::kColumns; ++column) {
      text += static_cast<char>(frame.cell(row, column).ch);
    }
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// Checks each picture as it is shown instead of keeping a copy: a line input shows one for
// every key it waits on.
class CheckingDisplay final : public kartomix::Display {
 public:
  void show(const kartomix::Frame& frame) override {
    if (frame.cursor.row < 1 || frame.cursor.row > kartomix::kRows || frame.cursor.column < 1 ||
        frame.cursor.column > kartomix::kColumns)
      fail("a picture with the cursor off the screen", "");
  }
  void bell() override {}
  void restoreStartMode() override {}
  void close() override {}
};

void checkCursor(const kartomix::Console& console) {
  if (console.row() < 1 || console.row() > kartomix::kRows || console.column() < 1 ||
      console.column() > kartomix::kColumns + 1)
    fail("the cursor left the screen", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t flags = data[0];
  bool checked = flags & kChecked;
  kartomix::testing::VirtualClock clock;
  kartomix::testing::ScriptedKeys keys{clock};
  CheckingDisplay display;
  kartomix::testing::MemoryStreams streams;
  kartomix::testing::MemoryPrinter printer;
  kartomix::testing::NoDrives files;
  kartomix::testing::FakeProcesses processes;
  kartomix::Runtime rt{kartomix::Host{display, keys, clock, streams, printer, files, processes}};
  rt.console.switchMode(flags & kGraphicsMode ? 9 : 0);
  rt.console.clearScreen();
  rt.console.setColours(data[1] % 16);
  if (flags & kAssignSoftKeys) {
    for (size_t n = 1; n <= kSoftKeyCount; ++n) {
      std::string_view text = kSoftKeys[n - 1];
      if (checked && text.find_first_of("\",") != std::string_view::npos) text = "xy";
      rt.keyboard.assignSoftKey(static_cast<int>(n), text);
    }
  }
  for (const KeyEvent& key : keysOf(data + 2, size - 2, checked)) keys.key(key);

  InputSpec input;
  input.variableCount = static_cast<uint16_t>(1 + ((flags >> 2) & 3));
  input.noQuestionMark = checked || (flags & kNoQuestion);
  input.noNewLine = checked || (flags & kNoNewLine);
  if (checked) input.variableCount = 1;
  const std::string_view prompt = checked          ? ""
                                  : data[1] & 0x10 ? "Name of the ROM File >"
                                  : data[1] & 0x20
                                      ? "a prompt long enough to wrap at the right edge of the "
                                        "screen onto the next row, and more"
                                      : "";

  for (int line = 0; line < 64; ++line) {
    if (checked) {
      // Blanks where the last line stood; a whole clear screen costs the fuzzer too much.
      for (int row = 1; row <= 4; ++row) {
        for (int column = 1; column <= kartomix::kColumns; ++column) {
          rt.console.putGlyph(row, column, ' ');
        }
      }
      rt.console.moveCursor(1, 1);
    }
    std::vector<std::string> values(input.variableCount, "old");
    std::vector<std::string*> variables;
    variables.reserve(values.size());
    for (std::string& value : values) variables.push_back(&value);
    try {
      rt.keyboard.inputLine(prompt, input, variables);
    } catch (const RunTimeError& error) {
      if (error.number != ErrorNumber::Break) fail("an error other than the break", "");
      checkCursor(rt.console);
      continue;
    } catch (const kartomix::HostQuit&) {
      break;  // the keys have run out
    }
    checkCursor(rt.console);
    size_t total = 0;
    for (const std::string& value : values) {
      if (value.size() > kartomix::kMaxLineLength) fail("a value longer than 255 bytes", value);
      total += value.size();
    }
    if (total > kartomix::kMaxLineLength) fail("values longer than the line", values[0]);
    if (checked) {
      std::string shown = typedRows(rt.console.frame());
      size_t first = shown.find_first_not_of(' ');
      std::string expected = first == std::string::npos ? "" : shown.substr(first);
      if (values[0] != expected)
        fail("the value is not the line on the screen", values[0], expected);
    }
  }
  return 0;
}
