/*
 * Ties the program's host services to the page's own object, Module.kartomixPage. Calls go out
 * through small EM_JS functions: pictures as RGBA bytes, screen text and log output as UTF-8. Keys
 * come the other way: the page fills a KeyRecord, which becomes a BrowserKey, goes through the
 * translator and joins the queue that WebKeys::next takes from. The wait for a key and the clock's
 * sleep suspend the program; the other calls into the page are synchronous.
 */
#include "host/web/web_host.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/picture/frame_renderer.h"
#include "host/picture/screen_text.h"

namespace kartomix {
namespace {

// A key event as the page hands it over.
struct KeyRecord {
  // The page is given just the record's address, so its script has to write to this very layout:
  // flags at byte 0, usage at 4, the key's text from 8.
  int32_t flags;
  int32_t usage;
  char key[32];
};
// The page sets these same numbers, joined by OR: a repeat of a key held with Shift arrives as 1 +
// 2 + 4 = 7.
enum KeyRecordFlags : int32_t {
  kRecordDown = 1,
  kRecordRepeat = 2,
  kRecordShift = 4,
  kRecordCtrl = 8,
  kRecordAlt = 16,
  kRecordAltGraph = 32,
  kRecordNumLock = 64,
  kRecordMeta = 128,
};

// clang-format off
EM_JS(void, pageShow, (const uint8_t* phaseOn, const uint8_t* phaseOff, const char* text), {
  Module.kartomixPage.show(phaseOn, phaseOff, UTF8ToString(text));
});
EM_JS(void, pageBell, (int hz, int ms), { Module.kartomixPage.bell(hz, ms); });
EM_JS(int, pageTakeKey, (KeyRecord* record, int keyBytes), {
  return Module.kartomixPage.takeKey(record, keyBytes);
});
// The await suspends the C++ caller until the page's promise settles, so the browser can deliver
// key events meanwhile.
EM_ASYNC_JS(void, pageWaitForKey, (int timeoutMs), {
  await Module.kartomixPage.waitForKey(timeoutMs);
});
EM_JS(void, pageDropKeys, (), { Module.kartomixPage.dropKeys(); });
EM_JS(void, pageDriveChanged, (), { Module.kartomixPage.driveChanged(); });
EM_JS(double, pageRoomBytes, (), { return Module.kartomixPage.roomBytes(); });
EM_JS(void, pageEnded, (int exitCode), { Module.kartomixPage.ended(exitCode); });
EM_JS(void, pageLog, (const char* text, int length), {
  Module.kartomixPage.log(UTF8ToString(text, length));
});
// clang-format on

// The renderer's 0x00RRGGBB pixels as the canvas takes them: R, G, B and an opaque alpha.
void toCanvasBytes(const std::vector<uint32_t>& pixels, std::vector<uint8_t>& bytes) {
  bytes.resize(pixels.size() * 4);
  uint8_t* out = bytes.data();
  for (uint32_t pixel : pixels) {
    *out++ = static_cast<uint8_t>(pixel >> 16);
    *out++ = static_cast<uint8_t>(pixel >> 8);
    *out++ = static_cast<uint8_t>(pixel);
    *out++ = 0xFF;
  }
}

BrowserKey browserKeyOf(const KeyRecord& record) {
  BrowserKey key;
  key.down = (record.flags & kRecordDown) != 0;
  key.repeat = (record.flags & kRecordRepeat) != 0;
  key.usage = record.usage;
  // strnlen, because a text that fills all 32 bytes leaves no room for a terminating zero.
  key.key.assign(record.key, strnlen(record.key, sizeof record.key));
  key.shift = (record.flags & kRecordShift) != 0;
  key.ctrl = (record.flags & kRecordCtrl) != 0;
  key.alt = (record.flags & kRecordAlt) != 0;
  key.altGraph = (record.flags & kRecordAltGraph) != 0;
  key.numLock = (record.flags & kRecordNumLock) != 0;
  key.meta = (record.flags & kRecordMeta) != 0;
  return key;
}

}  // namespace

void WebDisplay::show(const Frame& frame) {
  toCanvasBytes(renderFrame(frame, true), phaseOn_);
  // Bit 7 of a cell's attribute asks for blinking, but it counts only in mode 0; one such cell is
  // enough to need the second picture.
  bool blinking = frame.mode == 0 && std::any_of(frame.cells.begin(), frame.cells.end(),
                                                 [](const Cell& cell) { return cell.attr & 0x80; });
  // Text that blinks is handed over in both phases, and the page takes turns.
  if (blinking) toCanvasBytes(renderFrame(frame, false), phaseOff_);
  // The screen's text goes with it, for readers that cannot see the picture.
  std::string text = frameText(frame);
  // The pointers hold only for this call: the text goes on return and the buffers are written
  // again by the next show, so the page must copy what it keeps. Null marks a steady picture, as
  // phaseOff_ may still hold an earlier frame.
  pageShow(phaseOn_.data(), blinking ? phaseOff_.data() : nullptr, text.c_str());
}

void WebDisplay::bell() {
  pageBell(BellTone::kHz, BellTone::kMs);
}

void WebDisplay::restoreStartMode() {
  // The start-up screen of a page: the black text screen that it shows before the program.
  Frame blank;
  blank.mode = 0;
  // Attribute 0x07 is light grey on black with the blink bit clear, so a single phase is handed
  // over.
  for (Cell& cell : blank.cells) cell = Cell{' ', 0x07, kNoLine};
  show(blank);
}

bool WebKeys::takeBrowserKey() {
  KeyRecord record{};
  if (!pageTakeKey(&record, sizeof record.key)) return false;
  translated_.clear();
  translator_.key(browserKeyOf(record), translated_);
  events_.insert(events_.end(), translated_.begin(), translated_.end());
  return true;
}

// A negative timeout waits without limit, zero only looks, and a positive one sets a deadline that
// holds across several waits.
std::optional<KeyEvent> WebKeys::next(std::chrono::milliseconds timeout) {
  double deadline = emscripten_get_now() + static_cast<double>(timeout.count());
  for (;;) {
    // A record may translate to no event, so records are taken until one yields something or the
    // page has none left.
    while (events_.empty() && takeBrowserKey()) {
    }
    if (!events_.empty()) {
      KeyEvent event = events_.front();
      events_.pop_front();
      return event;
    }
    if (timeout.count() == 0) return std::nullopt;
    double left = deadline - emscripten_get_now();
    if (timeout.count() > 0 && left <= 0) return std::nullopt;
    // The wait takes whole milliseconds: 0.4 ms left would be cut to 0, so it is raised to 1.
    pageWaitForKey(timeout.count() < 0 ? -1 : static_cast<int>(std::max(1.0, left)));
  }
}

// Both queues have to be emptied, the page's and the translated one, or an old press would start
// the program again. Anything but a press, such as the release of the last key, is passed over.
void WebKeys::waitForPressAfterEnd() {
  pageDropKeys();
  events_.clear();
  for (;;) {
    std::optional<KeyEvent> event = next(std::chrono::milliseconds(-1));
    if (event && event->action == KeyAction::Press) return;
  }
}

std::chrono::nanoseconds WebClock::now() {
  // The browser gives milliseconds with a fraction: 1.5 becomes 1,500,000 ns.
  return std::chrono::nanoseconds(static_cast<int64_t>(emscripten_get_now() * 1e6));
}

void WebClock::sleep(std::chrono::nanoseconds duration) {
  // Parts of a millisecond are cut off, so 1.9 ms sleeps for 1.
  emscripten_sleep(static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
}

void WebStreams::writeOutput(std::string_view bytes) {
  // The view need not end in a zero, so its length goes along.
  pageLog(bytes.data(), static_cast<int>(bytes.size()));
}

bool DrivePrinter::print(unsigned char byte) {
  pending_ += static_cast<char>(byte);
  return true;
}

void DrivePrinter::flush() {
  if (pending_.empty()) return;
  if (std::FILE* file = std::fopen(path_.c_str(), "ab")) {
    std::fwrite(pending_.data(), 1, pending_.size(), file);
    std::fclose(file);
    // Told only after fclose has written out the buffered bytes, so that the page saves the file
    // complete.
    driveChanged();
  }
  pending_.clear();
}

void driveChanged() {
  pageDriveChanged();
}

std::optional<uint64_t> pageStorageRoom() {
  // A negative number is the page's sign for an unknown room. A double also carries sizes beyond
  // the range of a 32-bit int.
  double room = pageRoomBytes();
  if (room < 0) return std::nullopt;
  return static_cast<uint64_t>(room);
}

void programEnded(int exitCode) {
  pageEnded(exitCode);
}

}  // namespace kartomix
