#include "host/window/window_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "host/window/window_interface.h"

namespace kartomix {
namespace {

#ifndef KARTOMIX_WINDOW_MODULE_DIR
#define KARTOMIX_WINDOW_MODULE_DIR "/usr/lib/kartomix"
#endif
#ifndef KARTOMIX_WINDOW_MODULE_RELATIVE_DIR
#define KARTOMIX_WINDOW_MODULE_RELATIVE_DIR "../lib/kartomix"
#endif

std::atomic<void (*)(int)> quitFunction{nullptr};

std::string executableDirectory() {
  std::vector<char> path(4096);
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return "";
  std::string executable(path.data(), static_cast<size_t>(length));
  size_t slash = executable.rfind('/');
  return slash == std::string::npos ? "" : executable.substr(0, slash);
}

// Beside the executable in the build tree; under the prefix the program was installed to,
// even when that is not the one it was configured for; then the configured place.
std::vector<std::string> candidates() {
  std::vector<std::string> paths;
  std::string directory = executableDirectory();
  if (!directory.empty()) {
    paths.push_back(directory + "/" + kWindowModuleName);
    std::string relative = KARTOMIX_WINDOW_MODULE_RELATIVE_DIR;
    if (!relative.empty() && relative.front() != '/') {
      paths.push_back(directory + "/" + relative + "/" + kWindowModuleName);
    }
  }
  paths.push_back(std::string(KARTOMIX_WINDOW_MODULE_DIR) + "/" + kWindowModuleName);
  return paths;
}

bool exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string findModule() {
  for (const std::string& candidate : candidates()) {
    if (exists(candidate)) return candidate;
  }
  return "";
}

}  // namespace

std::string windowModuleMissing() {
  if (!findModule().empty()) return "";
  // Named as a user installs it: the package that holds the module.
  return std::string("the window display is not installed (package kartomix-window; no ") +
         kWindowModuleName + " beside the program or in " KARTOMIX_WINDOW_MODULE_DIR ")";
}

LoadedWindow loadWindow(const WindowOptions& options) {
  LoadedWindow loaded;
  std::string path = findModule();
  if (path.empty()) {
    loaded.problem = windowModuleMissing();
    return loaded;
  }
  // Never closed: SDL leaves threads and handlers behind that run the module's code.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    loaded.problem = "cannot load the window display: " + std::string(why ? why : path);
    return loaded;
  }
  // Nothing of a module of another interface is called: its layouts may not be ours.
  auto identity = static_cast<const char*>(dlsym(module, kWindowInterfaceSymbol));
  auto open = reinterpret_cast<OpenWindowFunction>(dlsym(module, kOpenWindowSymbol));
  bool ours = identity != nullptr && std::strcmp(identity, KARTOMIX_WINDOW_INTERFACE) == 0;
  WindowEntry entry = ours && open ? open(options) : WindowEntry{nullptr, nullptr, nullptr};
  if (entry.requestQuit == nullptr) {
    delete entry.window;
    loaded.problem = path + " is not the window display of this kartomix";
    return loaded;
  }
  quitFunction.store(entry.requestQuit);
  loaded.window.reset(entry.window);
  if (!loaded.window) {
    std::string why = entry.problem != nullptr ? entry.problem : "";
    loaded.problem =
        "cannot open a window: " + (why.empty() ? std::string("no reason given") : why);
  }
  return loaded;
}

void requestWindowQuit(int signal) {
  if (void (*quit)(int) = quitFunction.load()) quit(signal);
}

}  // namespace kartomix
