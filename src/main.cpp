// The launcher: picks the host services, then runs the program. It reads host options only;
// the program itself takes no arguments.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "app/kartomix.h"
#include "host/headless/headless.h"
#include "host/picture/recording_display.h"
#include "host/posix/drive_folder.h"
#include "host/posix/posix_clock.h"
#include "host/posix/posix_file_system.h"
#include "host/posix/posix_processes.h"
#include "host/posix/posix_standard_streams.h"
#include "host/posix/signal_pipe.h"
#include "host/posix/spool_printer.h"
#include "host/posix/standard_descriptors.h"
#include "host/terminal/terminal.h"
#include "host/terminal/terminal_display.h"
#include "host/terminal/terminal_keys.h"
#include "host/terminal/terminfo.h"
#include "host/window/window_loader.h"

namespace kartomix {
namespace {

constexpr std::string_view kVersion = "kartomix 1.0.0";
constexpr std::string_view kUsage =
    "usage: kartomix [--terminal | --window [--aspect] [--full-screen] | --headless] "
    "[--drive-c DIR] [--screen-dump FILE] [--screenshot FILE.png]";
constexpr std::string_view kHelp =
    "kartomix: Game Boy ROM title and dump-length tool, full screen.\n"
    "\n"
    "  --terminal          draw in this terminal (the default when there is one)\n"
    "  --window            open a window (the default with no terminal but a desktop)\n"
    "  --aspect            in the window, the 4:3 shape of an EGA monitor\n"
    "  --full-screen       start the window in full screen (Alt+Enter toggles it)\n"
    "  --headless          no screen and no keyboard, for scripts\n"
    "  --drive-c DIR       the folder that is drive C: (default: the working directory)\n"
    "  --screen-dump FILE  write the last screen as text when the program ends\n"
    "  --screenshot FILE   write the last screen as a 640x350 PNG when the program ends\n"
    "  --help, --version   this text, the version\n";
// The start-up message that a Linux host can give.
constexpr std::string_view kStartOutOfMemory = "\r\nOut of memory\r\n";
// A host option that cannot be met: said in one line on standard error, before any screen.
constexpr int kHostOptionFailed = 2;
constexpr std::string_view kNoTerminal = "--terminal: there is no terminal to draw in";
constexpr std::string_view kNoDesktop =
    "--window: cannot open a window: neither DISPLAY nor WAYLAND_DISPLAY is set";
constexpr std::string_view kNoFullScreens =
    "the terminal cannot show full screens; use --headless or --window";

enum class DisplayKind : uint8_t { Automatic = 0, Terminal = 1, Window = 2, Headless = 3 };

struct Options {
  DisplayKind display = DisplayKind::Automatic;
  std::string driveC;
  std::string screenDump;
  std::string screenshot;
  WindowOptions window;
};

int usageError(std::string_view problem) {
  std::fprintf(stderr, "kartomix: %.*s\n%.*s\n", static_cast<int>(problem.size()), problem.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  return 2;
}

int hostOptionFailed(std::string_view problem) {
  std::fprintf(stderr, "kartomix: %.*s\n", static_cast<int>(problem.size()), problem.data());
  return kHostOptionFailed;
}

void writeOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Returns the exit code when the options say to stop at once.
std::optional<int> parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--help") {
      writeOut(kHelp);
      return 0;
    } else if (arg == "--version") {
      writeOut(std::string(kVersion) + "\n");
      return 0;
    } else if (arg == "--terminal") {
      options.display = DisplayKind::Terminal;
    } else if (arg == "--window") {
      options.display = DisplayKind::Window;
    } else if (arg == "--aspect") {
      options.window.aspect43 = true;
    } else if (arg == "--full-screen") {
      options.window.fullScreen = true;
    } else if (arg == "--headless") {
      options.display = DisplayKind::Headless;
    } else if (arg == "--drive-c") {
      if (!value(options.driveC)) return usageError("--drive-c needs a folder");
    } else if (arg == "--screen-dump") {
      if (!value(options.screenDump)) return usageError("--screen-dump needs a file name");
    } else if (arg == "--screenshot") {
      if (!value(options.screenshot)) return usageError("--screenshot needs a file name");
    } else {
      return usageError("unknown option " + std::string(arg));
    }
  }
  return std::nullopt;
}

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

int runProgram(const Options& options) {
  std::string driveC = options.driveC.empty() ? workingDirectory() : options.driveC;
  if (std::optional<std::string> why = whyNotADrive(driveC)) {
    std::string named = options.driveC.empty() ? "the working directory " : "--drive-c ";
    return hostOptionFailed(named + driveC + ": " + *why);
  }

  PosixClock clock;
  SpoolPrinter printer;
  HeadlessDisplay headlessDisplay;
  NoKeyboard noKeyboard;
  Display* display = &headlessDisplay;
  KeyEvents* keys = &noKeyboard;
  int signalFd = -1;

  std::unique_ptr<Terminal> terminal;
  std::unique_ptr<TerminalDisplay> terminalDisplay;
  std::unique_ptr<TerminalKeys> terminalKeys;
  LoadedWindow window;
  std::unique_ptr<SignalPipe> headlessSignals;
  std::unique_ptr<SignalKeys> signalKeys;

  DisplayKind kind = options.display;
  if (kind == DisplayKind::Automatic || kind == DisplayKind::Terminal) {
    terminal = Terminal::open();
    if (terminal) {
      kind = DisplayKind::Terminal;
    } else if (kind == DisplayKind::Terminal) {
      return hostOptionFailed(kNoTerminal);
    } else {
      kind = desktopPresent() ? DisplayKind::Window : DisplayKind::Headless;
    }
  }
  if (kind == DisplayKind::Terminal && !canShowFullScreens(std::getenv("TERM"))) {
    terminal.reset();
    return hostOptionFailed(kNoFullScreens);
  }
  if (kind == DisplayKind::Terminal) {
    terminalDisplay = std::make_unique<TerminalDisplay>(*terminal);
    terminalKeys = std::make_unique<TerminalKeys>(*terminal);
    display = terminalDisplay.get();
    keys = terminalKeys.get();
    signalFd = terminal->signalFd();
  }
  if (kind == DisplayKind::Window) {
    if (options.display == DisplayKind::Window) {
      // The missing module first: without it nothing else about the desktop matters.
      std::string missing = windowModuleMissing();
      if (!missing.empty()) return hostOptionFailed("--window: " + missing + desktopNamed());
      bool driverNamed = std::getenv("SDL_VIDEODRIVER") != nullptr;
      if (!desktopPresent() && !driverNamed) return hostOptionFailed(kNoDesktop);
    }
    window = loadWindow(options.window);
    if (window.window) {
      display = window.window.get();
      keys = window.window.get();
      // The window's way out for the signals a terminal would turn into its own end.
      for (int signal : kEndSignals) std::signal(signal, requestWindowQuit);
    } else if (options.display == DisplayKind::Window) {
      return hostOptionFailed("--window: " + window.problem + desktopNamed());
    }
  }
  if (display == &headlessDisplay) {
    // Without the pipe the signals keep their default actions: the run still works.
    headlessSignals = SignalPipe::open({std::begin(kEndSignals), std::end(kEndSignals)});
    if (headlessSignals) {
      signalKeys = std::make_unique<SignalKeys>(*headlessSignals);
      keys = signalKeys.get();
      signalFd = headlessSignals->fd();
    }
  }

  using StreamConsole = PosixStandardStreams::Console;
  StreamConsole console = display == &headlessDisplay   ? StreamConsole::None
                          : kind == DisplayKind::Window ? StreamConsole::Window
                                                        : StreamConsole::Terminal;
  PosixStandardStreams streams(console, signalFd);
  RecordingDisplay recording(*display);
  PosixFileSystem fileSystem(driveC);
  PosixProcesses processes(keys, "/proc/self/exe", driveC);
  int exitCode =
      runKartomix(Host{recording, *keys, clock, streams, printer, fileSystem, processes});

  if (!options.screenDump.empty() && !recording.writeScreenDump(options.screenDump)) {
    std::fprintf(stderr, "kartomix: cannot write %s: %s\n", options.screenDump.c_str(),
                 std::strerror(errno));
  }
  if (!options.screenshot.empty() && !recording.writeScreenshot(options.screenshot)) {
    std::fprintf(stderr, "kartomix: cannot write %s\n", options.screenshot.c_str());
  }
  return exitCode;
}

}  // namespace
}  // namespace kartomix

int main(int argc, char** argv) {
  using namespace kartomix;
  openClosedStandardDescriptors();
  if (argc > 1 && argv[1] == kBuiltInShellOption) return runBuiltInShell(argc, argv);
  ignoreWriteSignals();
  Options options;
  if (auto stop = parseOptions(argc, argv, options)) return *stop;
  try {
    return runProgram(options);
  } catch (const std::bad_alloc&) {
    writeOut(kStartOutOfMemory);
    return 0;
  }
}
