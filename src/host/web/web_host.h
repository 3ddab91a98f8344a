// The host services of the web page: the canvas, the page's key events, the browser's clock.
// The program runs on the page's own thread; its waits are suspended calls (Asyncify), so
// that the page goes on drawing and taking keys meanwhile.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/api/clock.h"
#include "host/api/display.h"
#include "host/api/key_events.h"
#include "host/api/printer.h"
#include "host/api/standard_streams.h"
#include "host/web/browser_keys.h"

namespace kartomix {

class WebDisplay final : public Display {
 public:
  void show(const Frame& frame) override;
  void bell() override;
  void restoreStartMode() override;
  void close() override {}

 private:
  std::vector<uint8_t> phaseOn_;
  std::vector<uint8_t> phaseOff_;
};

class WebKeys final : public KeyEvents {
 public:
  std::optional<KeyEvent> next(std::chrono::milliseconds timeout) override;
  bool hasKeyboard() const override { return true; }

  // Once the program has ended: keys typed before do not count; waits for a key press.
  void waitForPressAfterEnd();

 private:
  bool takeBrowserKey();

  BrowserKeyTranslator translator_;
  std::vector<KeyEvent> translated_;
  std::deque<KeyEvent> events_;
};

class WebClock final : public Clock {
 public:
  std::chrono::nanoseconds now() override;
  void sleep(std::chrono::nanoseconds duration) override;
};

// The console is the canvas: nothing is redirected, and a report goes on the screen.
class WebStreams final : public StandardStreams {
 public:
  bool inputIsConsole() const override { return true; }
  bool outputIsConsole() const override { return true; }
  bool consoleHasOwnScreen() const override { return true; }
  std::optional<unsigned char> readInput() override { return std::nullopt; }
  void writeOutput(std::string_view bytes) override;
};

// A page has no printer: what the echo collects is added to a file of drive C:, which can be
// saved as any other.
class DrivePrinter final : public Printer {
 public:
  explicit DrivePrinter(std::string path) : path_(std::move(path)) {}
  ~DrivePrinter() override { flush(); }
  bool print(unsigned char byte) override;
  void flush() override;

 private:
  std::string path_;
  std::string pending_;
};

// Tells the page that a file of drive C: has changed, so that it saves the drive.
void driveChanged();

// The room that the browser leaves the page's storage, as the page last heard of it; nothing
// where the browser does not tell.
std::optional<uint64_t> pageStorageRoom();

// Tells the page that the program has ended with `exitCode`.
void programEnded(int exitCode);

}  // namespace kartomix
