// The whole program over fake hosts: scripted keys in, the screen, standard output, the
// exit code and the files of drive C: (a fresh temporary directory) out.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/file_system.h"
#include "host/api/processes.h"
#include "support/fake_host.h"
#include "support/file_fixtures.h"

namespace kartomix::testing {

// A temporary directory, with the few file operations a session test needs.
class TemporaryDirectory : public TempDirectory {
 public:
  std::string file(std::string_view name) const { return *this / name; }
  void write(std::string_view name, std::string_view bytes) const { writeBytes(file(name), bytes); }
  std::string read(std::string_view name) const { return readBytes(file(name)); }
  bool exists(std::string_view name) const { return pathExists(file(name)); }
};

class ProgramHarness {
 public:
  ProgramHarness() = default;

  ScriptedKeys& keys() { return fake.keys; }

  // Runs the program from its start to its end; returns the exit code.
  int run();

  // The screen when the program last showed it (at its end, after `run`).
  const Frame& screen() const { return fake.display.last; }
  std::string text() const { return screenText(screen()); }
  std::string row(int n) const { return rowText(screen(), n); }

  // A step of the key script that keeps a copy of the screen as it stands then.
  ScriptedKeys& snapshot() {
    return fake.keys.then([this] { snapshots.push_back(fake.display.last); });
  }

  FakeHost fake;
  FakeProcesses& processes = fake.processes;
  TemporaryDirectory drive;
  // When set, every close of a file of drive C: reports this after closing it.
  std::optional<FileCondition> closeFault;
  // When set, the program runs over whatever host this makes of the harness's own (drive C:
  // among them), and its exit code is what this returns.
  std::function<int(Host)> runOver;
  // When set, called by drive C: between its look at a file and the open of it.
  std::function<void()> betweenLookAndOpen;
  std::vector<Frame> snapshots;
};

// A ROM image of `length` bytes with `title` (at most 16 bytes) in its title field and a
// recognisable pattern everywhere else.
std::string makeRom(size_t length, std::string_view title);

}  // namespace kartomix::testing
