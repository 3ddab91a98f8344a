/*
 * Turns program names and compiled-in paths into Peer records holding ready argument vectors, and
 * starts such a vector in a forked child. Box programs are looked up on PATH, built ones tested at
 * their fixed path. Either way a program that cannot be used comes back with its note set and no
 * arguments.
 */
#include "peers.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace bench {
namespace {

namespace fs = std::filesystem;

#ifndef KARTOMIX_BENCH_NCURSES_PROMPT
// A fallback for a build that defines no path: findPeers would not compile without the macro.
#define KARTOMIX_BENCH_NCURSES_PROMPT ""
#endif
#ifndef KARTOMIX_BENCH_FLOOR
#define KARTOMIX_BENCH_FLOOR ""
#endif
#ifndef KARTOMIX_BENCH_RAW_READER
#define KARTOMIX_BENCH_RAW_READER ""
#endif
#ifndef KARTOMIX_BENCH_FOLDER_FLOOR
#define KARTOMIX_BENCH_FOLDER_FLOOR ""
#endif

// The menu and the prompt as the two box programs draw them.
Peer boxProgram(const std::string& name, bool wanted) {
  Peer peer{name, {}, {}, ""};
  if (!wanted) {
    peer.missing = "left out (--no-peers)";
    return peer;
  }
  std::string path = findProgram(name);
  if (path.empty()) {
    peer.missing = name + " is not installed";
    return peer;
  }
  // Height 15, width 50 and 5 list rows, followed by a tag and a label for each entry.
  peer.menu = {path, "--menu",   "KARTOMIX", "15",      "50", "5",    "F1", "header",
               "F2", "checksum", "F3",       "version", "F4", "help", "F5", "quit"};
  peer.namePrompt = {path, "--inputbox", "Name of the ROM >", "8", "40"};
  // dialog's own limit set to kartomix's, so that both take the same line; whiptail has no
  // limit and takes any.
  if (name == "dialog") peer.namePrompt.insert(peer.namePrompt.begin() + 1, {"--max-input", "255"});
  return peer;
}

Peer builtProgram(const std::string& name, const std::string& path) {
  Peer peer{name, {path}, {path}, ""};
  // The path may be compiled in although the file has since gone, so it is tested at run time.
  if (path.empty() || access(path.c_str(), X_OK) != 0) {
    peer.missing = name + " was not built";
    peer.menu.clear();
    peer.namePrompt.clear();
  }
  return peer;
}

}  // namespace

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir) / name;
    // The first match wins, so the order of PATH decides.
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

void execProgram(std::vector<std::string> argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers refer to the by-value argv, which stays alive until execv replaces the process.
  // execv searches no PATH, so argv[0] must be a full path.
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  execv(args[0], args.data());
  // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent.
  _exit(127);
}

std::vector<Peer> findPeers(bool wanted) {
  Peer prompt = builtProgram("ncurses prompt", KARTOMIX_BENCH_NCURSES_PROMPT);
  if (!prompt.runs()) prompt.missing += " (libncurses-dev is missing)";
  return {boxProgram("dialog", wanted), boxProgram("whiptail", wanted), prompt};
}

Peer floorProgram() {
  return builtProgram("static do-nothing", KARTOMIX_BENCH_FLOOR);
}

Peer rawReader() {
  return builtProgram("raw reader", KARTOMIX_BENCH_RAW_READER);
}

Peer folderFloor() {
  return builtProgram("folder floor", KARTOMIX_BENCH_FOLDER_FLOOR);
}

}  // namespace bench
