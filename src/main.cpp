// The program's entry: the built-in command interpreter when the program runs itself as one;
// otherwise the host that the options choose, and the program over it.
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "app/kartomix.h"
#include "host/launcher/launch_options.h"
#include "host/launcher/linux_host.h"
#include "host/posix/builtin_shell_process.h"
#include "host/posix/signal_pipe.h"
#include "host/posix/standard_descriptors.h"

int main(int argc, char** argv) {
  using namespace kartomix;
  openClosedStandardDescriptors();
  if (argc > 1 && argv[1] == kBuiltInShellOption) return runBuiltInShell(argc, argv);
  ignoreWriteSignals();
  LaunchOptions options;
  if (std::optional<int> stop = parseLaunchOptions(argc, argv, options)) return *stop;
  try {
    std::string problem;
    std::unique_ptr<LinuxHost> host = LinuxHost::open(options, problem);
    if (!host) return hostOptionFailed(problem);
    return host->writeLastPicture(runKartomix(host->host()));
  } catch (const std::bad_alloc&) {
    reportStartOutOfMemory();
    return 0;
  }
}
