#include "host/launcher/linux_host.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/picture/png_file.h"
#include "host/posix/drive_folder.h"
#include "host/posix/whole_file.h"
#include "host/terminal/terminfo.h"

namespace kartomix {
namespace {

constexpr std::string_view kNoTerminal = "--terminal: there is no terminal to draw in";
constexpr std::string_view kNoDesktop =
    "--window: cannot open a window: neither DISPLAY nor WAYLAND_DISPLAY is set";
constexpr std::string_view kNoFullScreens =
    "the terminal cannot show full screens; use --headless or --window";
constexpr const char* kSelfExecutable = "/proc/self/exe";
// The status of a run whose screen dump or screenshot could not be written, as for an option
// that cannot be met.
constexpr int kOutputFileFailed = 2;

std::string workingDirectory() {
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  return cwd ? std::string(cwd.get()) : std::string(".");
}

bool desktopPresent() {
  return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

// The desktop that a window was asked of, as the environment names it.
std::string desktopNamed() {
  std::string named;
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const char* value = std::getenv(variable)) {
      named += (named.empty() ? " (" : ", ") + std::string(variable) + "=" + value;
    }
  }
  return named.empty() ? named : named + ")";
}

}  // namespace

std::unique_ptr<LinuxHost> LinuxHost::open(const LaunchOptions& options, std::string& problem) {
  std::unique_ptr<LinuxHost> host(new LinuxHost(options));
  host->driveC_ = options.driveC.empty() ? workingDirectory() : options.driveC;
  if (std::optional<std::string> why = whyNotADrive(host->driveC_)) {
    std::string named = options.driveC.empty() ? "the working directory " : "--drive-c ";
    problem = named + host->driveC_ + ": " + *why;
    return nullptr;
  }
  // A screenshot that could not be written at the end is said before anything is drawn.
  if (!options.screenshot.empty()) {
    std::string missing = pngWriterMissing();
    if (!missing.empty()) {
      problem = "--screenshot: " + missing;
      return nullptr;
    }
  }
  host->chooseDisplay(options.display, problem);
  if (!problem.empty()) return nullptr;
  host->streams_.emplace(host->console_, host->signalFd_);
  // The last picture is kept only for a file that asks for it.
  if (!options.screenDump.empty() || !options.screenshot.empty()) {
    host->display_ = &host->recording_.emplace(*host->display_);
  }
  host->files_.emplace(host->driveC_);
  host->processes_.emplace(host->childKeys_, kSelfExecutable, host->driveC_);
  return host;
}

void LinuxHost::chooseDisplay(DisplayKind kind, std::string& problem) {
  if (kind == DisplayKind::Automatic || kind == DisplayKind::Terminal) {
    terminal_ = Terminal::open();
    if (terminal_) {
      kind = DisplayKind::Terminal;
    } else if (kind == DisplayKind::Terminal) {
      problem = kNoTerminal;
      return;
    } else {
      kind = desktopPresent() ? DisplayKind::Window : DisplayKind::Headless;
    }
  }
  if (kind == DisplayKind::Terminal) {
    if (!canShowFullScreens(std::getenv("TERM"))) {
      terminal_.reset();
      problem = kNoFullScreens;
      return;
    }
    openTerminal();
    return;
  }
  if (kind == DisplayKind::Window) openWindow(problem);
  if (problem.empty() && display_ == &headlessDisplay_) openHeadless();
}

void LinuxHost::openTerminal() {
  terminalConsole_ = std::make_unique<TerminalConsole>(*terminal_);
  display_ = &terminalConsole_->display();
  keys_ = terminalConsole_.get();
  childKeys_ = terminalConsole_.get();
  signalFd_ = terminal_->signalFd();
  console_ = PosixStandardStreams::Console::Terminal;
}

void LinuxHost::openWindow(std::string& problem) {
  bool asked = options_.display == DisplayKind::Window;
  if (asked) {
    // The missing module first: without it nothing else about the desktop matters.
    std::string missing = windowModuleMissing();
    if (!missing.empty()) {
      problem = "--window: " + missing + desktopNamed();
      return;
    }
    bool driverNamed = std::getenv("SDL_VIDEODRIVER") != nullptr;
    if (!desktopPresent() && !driverNamed) {
      problem = kNoDesktop;
      return;
    }
  }
  window_ = loadWindow(options_.window);
  if (window_.window) {
    display_ = window_.window.get();
    keys_ = window_.window.get();
    childKeys_ = &windowChildKeys_.emplace(*window_.window);
    console_ = PosixStandardStreams::Console::Window;
    // The window's way out for the signals a terminal would turn into its own end.
    for (int signal : kEndSignals) (void)std::signal(signal, requestWindowQuit);  // all exist
  } else if (asked) {
    problem = "--window: " + window_.problem + desktopNamed();
  }
}

void LinuxHost::openHeadless() {
  // Without the pipe the signals keep their default actions: the run still works.
  headlessSignals_ = SignalPipe::open({std::begin(kEndSignals), std::end(kEndSignals)});
  if (headlessSignals_) {
    signalKeys_ = std::make_unique<SignalKeys>(*headlessSignals_);
    keys_ = signalKeys_.get();
    childKeys_ = signalKeys_.get();
    signalFd_ = headlessSignals_->fd();
  }
}

Host LinuxHost::host() {
  return Host{*display_, *keys_, clock_, *streams_, printer_, *files_, *processes_};
}

int LinuxHost::writeLastPicture(int exitCode) const {
  if (!recording_) return exitCode;
  bool allWritten = true;
  auto write = [&](const std::string& path, const std::optional<std::string>& bytes) {
    int error = bytes ? writeWholeFile(path, *bytes) : ENOMEM;
    if (error == 0) return;
    std::fprintf(stderr, "kartomix: cannot write %s: %s\n", path.c_str(), std::strerror(error));
    allWritten = false;
  };
  if (!options_.screenDump.empty()) write(options_.screenDump, recording_->screenDump());
  if (!options_.screenshot.empty()) write(options_.screenshot, recording_->screenshot());
  // A failed run says more than a missing picture of it.
  return exitCode != 0 || allWritten ? exitCode : kOutputFileFailed;
}

}  // namespace kartomix
