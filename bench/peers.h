// The programs kartomix is measured beside in the same run: dialog and whiptail as installed,
// the benchmark's own minimal curses prompt, and the floors (a static program that does
// nothing, a raw reader of a paste). Each one is either there or has a note saying why not.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Peer {
  std::string name;
  std::vector<std::string> menu;        // shows a menu of five entries and waits
  std::vector<std::string> namePrompt;  // asks for a name and echoes what is typed
  std::string missing;                  // why it cannot be run; empty when it can
  bool runs() const { return missing.empty(); }
};

// dialog, whiptail and the curses prompt, in that order; `wanted` false leaves the first two
// out with a note.
std::vector<Peer> findPeers(bool wanted);

// The static do-nothing program and the raw reader; `missing` set when they were not built.
Peer floorProgram();
Peer rawReader();
// One pass over a folder with a statx of each entry, the floor of a listing.
Peer folderFloor();

// The full path of `name` on PATH; empty when it is not there.
std::string findProgram(const std::string& name);

// In a forked child: becomes the program `argv[0]` with `argv`, or ends with status 127.
[[noreturn]] void execProgram(std::vector<std::string> argv);

}  // namespace bench
