// The Linux machine as the program's host: the one place where the display is chosen
// (terminal, window or headless) and every service is made and kept for the run.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/api/host.h"
#include "host/headless/headless.h"
#include "host/launcher/launch_options.h"
#include "host/picture/recording_display.h"
#include "host/posix/child_keys.h"
#include "host/posix/posix_clock.h"
#include "host/posix/posix_file_system.h"
#include "host/posix/posix_processes.h"
#include "host/posix/posix_standard_streams.h"
#include "host/posix/signal_pipe.h"
#include "host/posix/spool_printer.h"
#include "host/terminal/terminal.h"
#include "host/terminal/terminal_console.h"
#include "host/window/window_loader.h"

namespace kartomix {

class LinuxHost {
 public:
  // The host that `options` ask for; nullptr, with the reason in `problem` as one line, when
  // an option cannot be met. Nothing has been drawn by then.
  static std::unique_ptr<LinuxHost> open(const LaunchOptions& options, std::string& problem);

  LinuxHost(const LinuxHost&) = delete;
  LinuxHost& operator=(const LinuxHost&) = delete;
  ~LinuxHost() = default;

  Host host();

  // The screen dump and the screenshot the options asked for, from the last picture shown;
  // a file that cannot be written is said on standard error. Returns the exit status: the
  // program's own `exitCode` when that is not 0, or else 2 when a file could not be written.
  int writeLastPicture(int exitCode) const;

 private:
  explicit LinuxHost(const LaunchOptions& options) : options_(options) {}
  // Where `problem` is empty, the display and its keys as `kind` asks for them.
  void chooseDisplay(DisplayKind kind, std::string& problem);
  void openTerminal();
  void openWindow(std::string& problem);
  void openHeadless();

  LaunchOptions options_;
  std::string driveC_;
  // Made in this order and gone in the reverse: the printer hands over its text last, once
  // the terminal is as it was found.
  PosixClock clock_;
  SpoolPrinter printer_;
  HeadlessDisplay headlessDisplay_;
  NoKeyboard noKeyboard_;
  Display* display_ = &headlessDisplay_;
  KeyEvents* keys_ = &noKeyboard_;
  ChildKeys* childKeys_ = &noKeyboard_;  // the same keys, as child programs see them
  int signalFd_ = -1;
  PosixStandardStreams::Console console_ = PosixStandardStreams::Console::None;
  std::unique_ptr<Terminal> terminal_;
  std::unique_ptr<TerminalConsole> terminalConsole_;
  LoadedWindow window_;
  std::optional<UnwatchedChildKeys> windowChildKeys_;
  std::unique_ptr<SignalPipe> headlessSignals_;
  std::unique_ptr<SignalKeys> signalKeys_;
  std::optional<PosixStandardStreams> streams_;
  std::optional<RecordingDisplay> recording_;
  std::optional<PosixFileSystem> files_;
  std::optional<PosixProcesses> processes_;
};

}  // namespace kartomix
