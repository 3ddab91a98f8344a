#include "host/terminal/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/posix/posix_io.h"

namespace kartomix {
namespace {

// Signals that the program thread answers besides the end signals: a new size, and the
// modes to set again after a stop.
constexpr int kTerminalSignals[] = {SIGWINCH, SIGCONT};
// Signals that end the process at once: the terminal is restored, then the default action.
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS,  SIGFPE,
                                 SIGILL,  SIGQUIT, SIGTRAP, SIGSYS};

// What the signal handlers need, kept where they can reach it without locks.
struct SignalState {
  int fd = -1;
  termios saved{};
  std::atomic<bool> active{false};
  char disable[Terminal::kMaxModeBytes] = {};
  std::atomic<size_t> disableLength{0};
  struct sigaction previousCrash[std::size(kCrashSignals)] = {};
  struct sigaction previousStop = {};
};

SignalState gState;
bool gAtExitInstalled = false;

// Async-signal-safe: only write(), poll() and tcsetattr().
void restoreFromHandler() {
  if (!gState.active.load()) return;
  writeAll(gState.fd, std::string_view(gState.disable, gState.disableLength.load()));
  tcsetattr(gState.fd, TCSANOW, &gState.saved);
}

void onCrashSignal(int signal) {
  restoreFromHandler();
  gState.active.store(false);
  for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
    if (kCrashSignals[i] == signal) sigaction(signal, &gState.previousCrash[i], nullptr);
  }
  // Delivered when the handler returns (a fault happens again), with the earlier action.
  (void)raise(signal);
}

// Stopped from outside: the shell gets its terminal back; SIGCONT brings raw mode again.
void onStopSignal(int) {
  int savedErrno = errno;
  restoreFromHandler();
  (void)raise(SIGSTOP);  // a handler has no one to tell
  errno = savedErrno;
}

void restoreAtExit() {
  restoreFromHandler();
  gState.active.store(false);
}

termios rawModeOf(const termios& cooked) {
  termios raw = cooked;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

}  // namespace

std::unique_ptr<Terminal> Terminal::open() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return adopt(fd);
}

std::unique_ptr<Terminal> Terminal::adopt(int fd) {
  UniqueFd owned(fd);
  termios saved{};
  if (gState.active.load() || tcgetattr(fd, &saved) != 0) return nullptr;
  std::unique_ptr<Terminal> terminal(new Terminal(std::move(owned)));
  std::vector<int> answered(std::begin(kEndSignals), std::end(kEndSignals));
  answered.insert(answered.end(), std::begin(kTerminalSignals), std::end(kTerminalSignals));
  terminal->signals_ = SignalPipe::open(answered);
  // Without the pipe no signal can be answered; the caller goes on without a terminal.
  if (!terminal->signals_) return nullptr;
  gState.fd = fd;
  gState.saved = saved;
  gState.disableLength.store(0);
  gState.active.store(true);
  if (!gAtExitInstalled) {
    // Tried again at the next start where it could not be installed.
    gAtExitInstalled = std::atexit(restoreAtExit) == 0;
  }

  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onCrashSignal;
  for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
    sigaction(kCrashSignals[i], &action, &gState.previousCrash[i]);
  }
  action.sa_handler = onStopSignal;
  sigaction(SIGTSTP, &action, &gState.previousStop);

  terminal->enterRawMode();
  return terminal;
}

Terminal::Terminal(UniqueFd fd) : fd_(std::move(fd)) {}

Terminal::~Terminal() {
  if (!fd_.valid()) return;
  if (gState.active.load() && gState.fd == fd_.get()) {
    restore();
    gState.active.store(false);
    signals_.reset();
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
      sigaction(kCrashSignals[i], &gState.previousCrash[i], nullptr);
    }
    sigaction(SIGTSTP, &gState.previousStop, nullptr);
    gState.fd = -1;
  }
}

std::vector<int> Terminal::takeSignals() {
  return signals_ ? signals_->take() : std::vector<int>{};
}

void Terminal::write(std::string_view bytes) {
  if (!gone_ && !writeAll(fd_.get(), bytes)) gone_ = true;
}

Terminal::Size Terminal::size() const {
  winsize ws{};
  if (ioctl(fd_.get(), TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
    return Size{80, 24};
  return Size{ws.ws_col, ws.ws_row};
}

void Terminal::enterCookedMode() {
  if (!raw_) return;
  restore();
}

void Terminal::enterRawMode() {
  // Keys typed ahead stay: they are the first ones read, as from a keyboard buffer.
  termios raw = rawModeOf(gState.saved);
  tcsetattr(fd_.get(), TCSANOW, &raw);
  raw_ = true;
  for (size_t slot = 0; slot < std::size(enable_); ++slot) {
    if (!held_[slot]) write(enable_[slot]);
  }
}

void Terminal::setModes(ModeOwner owner, std::string_view enable, std::string_view disable) {
  auto slot = static_cast<size_t>(owner);
  enable_[slot] = enable;
  disable_[slot] = disable;
  publishDisable();
  if (raw_ && !held_[slot]) write(enable);
}

void Terminal::holdModes(ModeOwner owner, bool held) {
  auto slot = static_cast<size_t>(owner);
  if (held_[slot] == held) return;
  held_[slot] = held;
  // Modes that are off need no undoing at the end.
  publishDisable();
  if (raw_) write(held ? disable_[slot] : enable_[slot]);
}

void Terminal::publishDisable() {
  auto undo = [this](ModeOwner owner) {
    auto slot = static_cast<size_t>(owner);
    return held_[slot] ? std::string() : disable_[slot];
  };
  // The key reader's modes were set last, so they are undone first.
  std::string all = undo(ModeOwner::Keys) + undo(ModeOwner::Display);
  if (all.size() > kMaxModeBytes) all.resize(kMaxModeBytes);
  gState.disableLength.store(0);
  std::memcpy(gState.disable, all.data(), all.size());
  gState.disableLength.store(all.size());
}

void Terminal::restore() {
  write(std::string_view(gState.disable, gState.disableLength.load()));
  tcsetattr(fd_.get(), TCSADRAIN, &gState.saved);
  raw_ = false;
}

}  // namespace kartomix
