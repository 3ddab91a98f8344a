/*
 * Reads the command line from left to right into a LaunchOptions and prints the launcher's own
 * texts. Help, version and the out-of-memory message go to standard output; complaints go to
 * standard error and yield exit code 2. A parser result that holds a value tells the caller to
 * stop with that code, an empty one to go on. Parsing ends at the first argument that settles
 * this, so options before it are already stored and those after it are not looked at.
 */
#include "host/launcher/launch_options.h"

#include <cstdio>

namespace kartomix {
namespace {

// KARTOMIX_VERSION has to be a string literal, since it is joined to this text at compile time.
constexpr std::string_view kVersion = "kartomix " KARTOMIX_VERSION;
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
constexpr int kUsageError = 2;
constexpr int kHostOptionFailed = 2;

int usageError(std::string_view problem) {
  // The precision carries the length, since a string_view need not end in a null byte; printf
  // takes it as an int.
  std::fprintf(stderr, "kartomix: %.*s\n%.*s\n", static_cast<int>(problem.size()), problem.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  return kUsageError;
}

// The help and the version: a text that cannot be shown has no one else to tell.
void writeOut(std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
  (void)std::fflush(stdout);
}

}  // namespace

std::optional<int> parseLaunchOptions(int argc, char** argv, LaunchOptions& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the next argument as it stands, even one that begins with dashes, and moves i past it
    // so that the loop does not read it as an option. False when nothing follows, with `into`
    // unchanged.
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
      // The display options overwrite one another, so the last one wins: --window --headless ends
      // as Headless.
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

int hostOptionFailed(std::string_view problem) {
  std::fprintf(stderr, "kartomix: %.*s\n", static_cast<int>(problem.size()), problem.data());
  return kHostOptionFailed;
}

void reportStartOutOfMemory() {
  writeOut(kStartOutOfMemory);
}

}  // namespace kartomix
