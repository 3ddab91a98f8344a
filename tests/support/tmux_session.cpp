/*
 * Runs a program inside a private tmux server and lets a test type into it and read its screen.
 * The constructor names the server, then starts one detached session whose shell runs the command
 * and writes its exit status to a file. The instance methods reach that server through tmux(),
 * which builds a shell command line for runCommand, so text from a caller passes through
 * shellQuote first. waitFor polls the captured screen, while waitForExit polls the status file.
 * foregroundColours stands apart: it turns a row captured with escapes into one PC colour number
 * per character.
 */
#include "support/tmux_session.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "host/api/frame.h"
#include "support/file_fixtures.h"

namespace kartomix::testing {
namespace {

// Blocks until the command closes its output. A pipe that can't be opened gives an empty string,
// just like a command that prints nothing, and the exit status is dropped.
std::string runCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer{};
  size_t got = 0;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    output.append(buffer.data(), got);
  pclose(pipe);
  return output;
}

// ANSI colour numbers put red in bit 0 and blue in bit 2; PC colour numbers the other way.
int pcColourOfAnsi(int ansi) {
  // A negative number marks the default colour and has no bits to swap. Otherwise bit 3, the
  // brightness, stays and bits 0 and 2 trade places: ANSI 9, bright red, has low bits 1, which
  // become 4, giving PC colour 12.
  if (ansi < 0) return ansi;
  int low = ansi & 7;
  return (ansi & 8) | ((low & 1) << 2) | (low & 2) | ((low & 4) >> 2);
}

// The PC colour whose default EGA value has these components, or -1.
int egaColourIndex(int red, int green, int blue) {
  // Only an exact match counts: 170, 85, 0 packs to 0xAA5500 and gives colour 6, but a shade one
  // step away gives -1.
  uint32_t rgb = (static_cast<uint32_t>(red) << 16) | (static_cast<uint32_t>(green) << 8) |
                 static_cast<uint32_t>(blue);
  for (int n = 0; n < 16; ++n) {
    if (egaRgb(kDefaultPalette[n]) == rgb) return n;
  }
  return -1;
}

}  // namespace

std::string shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new quote opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool TmuxSession::available() {
  return std::system("tmux -V >/dev/null 2>&1") == 0;
}

TmuxSession::TmuxSession(const std::string& command, const std::string& directory, int columns,
                         int rows) {
  static int sessions = 0;
  // The process id keeps test programs running side by side apart, and the counter keeps the
  // sessions within one program apart.
  socket_ = "kartomix-test-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
  statusFile_ = directory + "/.exit-status-" + socket_;
  // The command goes in unquoted so that it may use shell syntax. The final sleep keeps the pane
  // alive after the command ends; without it the session would close and the last screen could not
  // be captured.
  std::string wrapped = "cd " + shellQuote(directory) + " && " + command + "; echo $? > " +
                        shellQuote(statusFile_) + "; sleep 600";
  // The wrapped line already holds quoted parts and is quoted once more here, because the shell
  // that starts tmux strips one layer before the pane's shell sees it.
  std::string start = "new-session -d -x " + std::to_string(columns) + " -y " +
                      std::to_string(rows) + " " + shellQuote(wrapped);
  // A clean server of our own: no user configuration, no status line to steal a row.
  tmux("-f /dev/null " + start);
  tmux("set-option -g status off");
  tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

TmuxSession::~TmuxSession() {
  // Ends only the server on this session's socket, and with it the pane that may still be
  // sleeping.
  tmux("kill-server");
  (void)std::remove(statusFile_.c_str());  // not there when the session never started
}

std::string TmuxSession::tmux(const std::string& arguments) const {
  return runCommand("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
}

void TmuxSession::sendKeys(const std::vector<std::string>& keys) {
  std::string arguments = "send-keys";
  for (const std::string& key : keys) arguments += " " + shellQuote(key);
  tmux(arguments);
}

void TmuxSession::type(std::string_view text) {
  tmux("send-keys -l " + shellQuote(text));
}

void TmuxSession::sendBytes(std::string_view bytes) {
  std::string arguments = "send-keys -H";
  // The cast keeps bytes from 0x80 up at two digits; a signed char would be widened to something
  // like ffffffc3.
  for (char c : bytes) {
    char hex[4];
    (void)std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(c));  // always 3
    arguments += hex;
  }
  tmux(arguments);
}

std::string TmuxSession::capture(bool escapes) const {
  return tmux(std::string("capture-pane -p") + (escapes ? " -e" : ""));
}

std::vector<std::string> TmuxSession::rows() const {
  std::vector<std::string> lines;
  std::istringstream in(capture());
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// tmux counts from 0, hence the increments. If it answers nothing, the result is row 1, column 1,
// not shown.
TmuxSession::Cursor TmuxSession::cursor() const {
  std::istringstream in(tmux("display-message -p '#{cursor_y} #{cursor_x} #{cursor_flag}'"));
  Cursor at;
  int shown = 0;
  in >> at.row >> at.column >> shown;
  ++at.row;
  ++at.column;
  at.shown = shown != 0;
  return at;
}

int TmuxSession::panePid() const {
  return static_cast<int>(
      std::strtol(tmux("display-message -p '#{pane_pid}'").c_str(), nullptr, 10));
}

// Takes one pass over /proc to record parents and names, then climbs from each process of that
// name towards the pane's shell. The first match in directory order wins, not the nearest. Linux
// cuts these names to 15 characters, so a longer `name` finds nothing.
int TmuxSession::descendantNamed(std::string_view name) const {
  // Parent of every process, from /proc/<pid>/stat: "pid (comm) state ppid ...".
  std::vector<std::pair<int, int>> parents;
  std::vector<std::pair<int, std::string>> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pidText = entry.path().filename().string();
    if (pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = processStat(static_cast<int>(std::strtol(pidText.c_str(), nullptr, 10)));
    size_t open = stat.find('(');
    // The name may itself contain parentheses, so the last one closes it.
    size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int pid = static_cast<int>(std::strtol(pidText.c_str(), nullptr, 10));
    // Skips the parenthesis, a space, the one-letter state and another space to reach the parent's
    // number.
    int ppid = static_cast<int>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
    parents.emplace_back(pid, ppid);
    names.emplace_back(pid, stat.substr(open + 1, close - open - 1));
  }
  int root = panePid();
  auto below = [&](int pid) {
    // The depth limit ends the climb even if the recorded parents, read one process after another,
    // don't form a proper chain.
    for (int depth = 0; depth < 16 && pid > 1; ++depth) {
      int parent = 0;
      for (const auto& [child, ppid] : parents) {
        if (child == pid) parent = ppid;
      }
      if (parent == root) return true;
      pid = parent;
    }
    return false;
  };
  for (const auto& [pid, comm] : names) {
    if (comm == name && below(pid)) return pid;
  }
  return 0;
}

// Looks at the screen about every 50 ms. Rows are separated by line feeds in the capture, so text
// that wraps onto a second row is not found; a limit of zero returns false without looking.
bool TmuxSession::waitFor(std::string_view text, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (capture().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int TmuxSession::waitForExit(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(statusFile_);
    int status = -1;
    // Fails while the file is absent or still empty, since the shell creates it before echo writes
    // the number; the loop then tries again.
    if (in >> status) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Walks the row once, letting colour sequences update the state and adding an entry for each
// character. It expects only sequences that end in m, as the search for the end looks for nothing
// else.
std::vector<int> foregroundColours(const std::string& escapedRow) {
  std::vector<int> colours;
  int colour = -1;
  bool basic = false;  // from SGR 30 to 37, which bold makes bright
  bool bold = false;
  bool fromBasic = false;  // an ANSI colour number, which counts red, green, blue the other way
  for (size_t i = 0; i < escapedRow.size();) {
    if (escapedRow[i] == '\x1b' && i + 1 < escapedRow.size() && escapedRow[i + 1] == '[') {
      size_t end = escapedRow.find('m', i);
      if (end == std::string::npos) break;
      std::vector<int> codes;
      std::istringstream in(escapedRow.substr(i + 2, end - i - 2));
      std::string part;
      while (std::getline(in, part, ';'))
        codes.push_back(part.empty() ? 0
                                     : static_cast<int>(std::strtol(part.c_str(), nullptr, 10)));
      // A sequence without parameters means a reset, the same as code 0.
      if (codes.empty()) codes.push_back(0);
      for (size_t k = 0; k < codes.size(); ++k) {
        int code = codes[k];
        if (code == 0) {
          colour = -1;
          bold = false;
        } else if (code == 1) {
          bold = true;
        } else if (code == 22) {
          bold = false;
        } else if (code == 39) {
          colour = -1;
        } else if (code >= 30 && code <= 37) {
          colour = code - 30;
          basic = true;
          fromBasic = true;
        } else if (code >= 90 && code <= 97) {
          colour = code - 90 + 8;
          basic = false;
          fromBasic = true;
        } else if (code == 38 && k + 2 < codes.size() && codes[k + 1] == 5) {
          colour = codes[k + 2];
          basic = false;
          // Palette numbers below 16 follow the ANSI order and still need converting: 38;5;9 ends
          // as PC colour 12. Higher ones are reported as they are.
          fromBasic = colour < 16;
          // Steps over the parameters, or the 1 in 38;5;1 would be taken for bold.
          k += 2;
        } else if (code == 38 && k + 4 < codes.size() && codes[k + 1] == 2) {
          colour = egaColourIndex(codes[k + 2], codes[k + 3], codes[k + 4]);
          basic = false;
          // egaColourIndex has already given a PC number, so swapping its bits again would turn
          // red into blue.
          fromBasic = false;
          k += 4;
        }
      }
      i = end + 1;
      continue;
    }
    auto c = static_cast<unsigned char>(escapedRow[i]);
    // One cell per character: UTF-8 continuation bytes belong to the one before.
    if ((c & 0xC0) != 0x80) {
      // Bold is applied here rather than when the code is read, so 1;31 and 31;1 give the same
      // result: ANSI 1 becomes 9, then PC colour 12.
      int ansi = basic && bold && colour < 8 ? colour + 8 : colour;
      colours.push_back(fromBasic ? pcColourOfAnsi(ansi) : ansi);
    }
    ++i;
  }
  return colours;
}

}  // namespace kartomix::testing
