// Fake host services for the tests: scripted keys on a virtual clock, an in-memory display
// and standard streams, a printer that keeps what it got, a machine without drives and child
// programs that print what they are told.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/api/host.h"
#include "host/picture/screen_text.h"
#include "runtime/errors.h"
#include "runtime/runtime.h"

namespace kartomix::testing {

// A step of a script that makes the keys after it arrive while the program waits, rather
// than with the keys before it (which then wait in the queue).
constexpr std::chrono::milliseconds kLater{10};

// Time that only moves when something waits or sleeps.
class VirtualClock final : public Clock {
 public:
  std::chrono::nanoseconds now() override { return now_; }
  void sleep(std::chrono::nanoseconds duration) override { now_ += duration; }
  void advance(std::chrono::nanoseconds duration) { now_ += duration; }

 private:
  std::chrono::nanoseconds now_{std::chrono::hours(1)};
};

// Keys delivered one by one. A step of the script is a key event, a pause (the time
// passes while the program waits) or an action run when the program next waits.
class ScriptedKeys final : public KeyEvents {
 public:
  using Action = std::function<void()>;
  struct Pause {
    std::chrono::nanoseconds duration;
  };
  using Step = std::variant<KeyEvent, Pause, Action>;

  explicit ScriptedKeys(VirtualClock& clock) : clock_(clock) {}

  ScriptedKeys& key(const KeyEvent& event);
  ScriptedKeys& type(std::string_view text);  // character keys; '\r' is Enter
  ScriptedKeys& fn(int n, uint8_t mods = 0);
  ScriptedKeys& pause(std::chrono::nanoseconds duration);
  ScriptedKeys& then(Action action);
  ScriptedKeys& release(KeyCode key);

  std::optional<KeyEvent> next(std::chrono::milliseconds timeout) override;
  bool hasKeyboard() const override { return keyboard_; }
  void setKeyboard(bool present) { keyboard_ = present; }

  // The script ran out while the program waited without a time limit: the test's end.
  bool exhausted() const { return exhausted_; }
  size_t remaining() const { return script_.size(); }

 private:
  VirtualClock& clock_;
  std::deque<Step> script_;
  std::chrono::nanoseconds pauseLeft_{0};
  bool keyboard_ = true;
  bool exhausted_ = false;
};

// Keeps the last frame shown, and counts bells.
class MemoryDisplay final : public Display {
 public:
  void show(const Frame& frame) override {
    last = frame;
    ++shows;
  }
  bool showsPixels() const override { return pixelsShown; }
  void bell() override { ++bells; }
  void restoreStartMode() override { ++restores; }
  void holdLastPicture() override {
    ++holds;
    held = last;
    restoresBeforeHold = restores;
  }
  void close() override { closed = true; }

  bool pixelsShown = true;  // false: a display of cells alone, as a terminal
  Frame last;
  int shows = 0;
  int bells = 0;
  int restores = 0;
  int holds = 0;
  Frame held;  // the picture when it was last held
  int restoresBeforeHold = 0;
  bool closed = false;
};

class MemoryStreams final : public StandardStreams {
 public:
  bool inputIsConsole() const override { return !inputRedirected; }
  bool outputIsConsole() const override { return !outputRedirected; }
  bool consoleHasOwnScreen() const override { return ownScreen; }
  std::optional<unsigned char> readInput() override;
  void writeOutput(std::string_view bytes) override { output += bytes; }

  bool inputRedirected = false;
  bool outputRedirected = false;
  bool ownScreen = false;  // a window's: the reports are shown whatever the output is
  std::string input;
  size_t inputPosition = 0;
  std::string output;
};

class MemoryPrinter final : public Printer {
 public:
  bool print(unsigned char byte) override {
    if (refuse) return false;
    printed += static_cast<char>(byte);
    return true;
  }
  void flush() override { ++flushes; }
  std::string printed;
  bool refuse = false;
  int flushes = 0;
};

// A machine without drives: every path is on a drive that is not there.
class NoDrives final : public FileSystem {
 public:
  char currentDrive() const override { return 'C'; }
  std::optional<std::string> currentDirectoryOf(char) const override { return std::nullopt; }
  OpenResult open(std::string_view, FileAccess) override {
    return {FileCondition::NoSuchDirectory};
  }
  FileCondition create(std::string_view) override { return FileCondition::NoSuchDirectory; }
  FileCondition close(FileHandle) override { return FileCondition::Other; }
  HandleKind kind(FileHandle) override { return {}; }
  FileCondition setRawMode(FileHandle) override { return FileCondition::Other; }
  TransferResult read(FileHandle, uint64_t, std::span<char>) override {
    return {FileCondition::Other};
  }
  TransferResult write(FileHandle, uint64_t, std::string_view) override {
    return {FileCondition::Other};
  }
  LengthResult length(FileHandle) override { return {FileCondition::Other}; }
  std::vector<DirectoryEntry> listDirectory(std::string_view) const override { return {}; }
  bool directoryExists(std::string_view) const override { return false; }
  uint64_t bytesFree(std::string_view) const override { return 0; }
};

// A child program that prints what it was told, in the pieces it was told, and starts as
// told; `during` runs while it "runs". Its output is shown where it pauses and at its end.
class FakeProcesses final : public Processes {
 public:
  std::vector<std::string> environment() const override { return env; }
  ChildRun run(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const ChildOutput& output,
               bool keysToChild) override {
    calls.push_back(arguments);
    passedEnvironment = environment;
    keysPassed.push_back(keysToChild);
    if (during) during();
    if (failure == StartFailure::None) {
      for (size_t i = 0; i < chunks.size(); ++i) {
        output.write(chunks[i]);
        bool last = i + 1 == chunks.size();
        if (last || std::find(pausesAfter.begin(), pausesAfter.end(), i) != pausesAfter.end()) {
          output.show();
          if (afterShow) afterShow();
        }
      }
    }
    return ChildRun{failure, endRequest, keptKeys};
  }

  std::vector<std::string> env;
  std::vector<std::string> chunks;
  std::vector<size_t> pausesAfter;  // the pieces after which it pauses, besides the last
  std::function<void()> afterShow;  // runs after each pause's show
  std::function<void()> during;
  StartFailure failure = StartFailure::None;
  std::optional<KeyEvent> endRequest;  // as if the program was asked to end meanwhile
  std::vector<KeyEvent> keptKeys;      // as if typed meanwhile and kept for the program
  std::vector<std::vector<std::string>> calls;
  std::vector<bool> keysPassed;
  std::vector<std::string> passedEnvironment;
};

// All fake services together, over `files` or no drive at all.
struct FakeHost {
  VirtualClock clock;
  ScriptedKeys keys{clock};
  MemoryDisplay display;
  MemoryStreams streams;
  MemoryPrinter printer;
  NoDrives noDrives;
  FakeProcesses processes;
  Host host(FileSystem& files) {
    return Host{display, keys, clock, streams, printer, files, processes};
  }
  Host host() { return host(noDrives); }
};

// The screen as text, as the launcher's screen dump writes it, and with colours.
inline std::string screenText(const Frame& frame) {
  return frameText(frame);
}
inline std::string rowText(const Frame& frame, int row) {
  return frameRowText(frame, row);
}
inline std::string colouredScreen(const Frame& frame) {
  return frameColouredText(frame);
}

// The error that `call` ends the program with; None when it returns.
inline ErrorNumber raisedError(const std::function<void()>& call) {
  try {
    call();
  } catch (const RunTimeError& error) {
    return error.number;
  }
  return ErrorNumber::None;
}

// `text` as one line of printable characters, each other byte as \xNN: how a case's strings
// are shown in a failure and in the list of tests.
inline std::string printableText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return shown;
}

// A readable case name made into the letters, digits and underscores that test names allow.
inline std::string testCaseName(std::string_view readable) {
  std::string name;
  for (char c : readable) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace kartomix::testing
