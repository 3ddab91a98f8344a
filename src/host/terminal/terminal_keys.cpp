#include "host/terminal/terminal_keys.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/posix/posix_io.h"

namespace kartomix {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Asks for the kitty flags, then for the device attributes that every terminal answers: when
// the second answer comes without the first, the terminal has no kitty protocol.
constexpr std::string_view kProtocolQuery = "\x1b[?u\x1b[c";
// Disambiguate, event types, alternate keys, all keys as escape codes, the text they type.
constexpr std::string_view kKittyPush = "\x1b[>31u";
constexpr std::string_view kKittyPop = "\x1b[<u";
// xterm's modifyOtherKeys, which tmux takes as the request for its extended keys.
constexpr std::string_view kModifyOtherKeysOn = "\x1b[>4;1m";
constexpr std::string_view kModifyOtherKeysOff = "\x1b[>4m";

}  // namespace

TerminalKeys::TerminalKeys(Terminal& terminal) : terminal_(terminal) {
  detectProtocol();
}

void TerminalKeys::detectProtocol() {
  terminal_.write(kProtocolQuery);
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(kQueryTimeoutMs);
  bool answered = false;
  while (!answered && !ended_) {
    int left = msUntil(deadline);
    if (left == 0) break;
    readInput(left);
    for (const TerminalReply& reply : replies_) {
      if (reply.kind == TerminalReply::Kind::KittyFlags) kitty_ = true;
      if (reply.kind == TerminalReply::Kind::DeviceAttributes) answered = true;
    }
    replies_.clear();
  }
  if (kitty_) {
    terminal_.setModes(Terminal::ModeOwner::Keys, kKittyPush, kKittyPop);
  } else if (answered) {
    terminal_.setModes(Terminal::ModeOwner::Keys, kModifyOtherKeysOn, kModifyOtherKeysOff);
  }
}

std::optional<TerminalEvent> TerminalKeys::next(std::chrono::milliseconds timeout,
                                                std::span<const int> descriptors) {
  bool limited = timeout.count() >= 0;
  auto deadline = SteadyClock::now() + (limited ? timeout : std::chrono::milliseconds(0));
  std::optional<TerminalEvent> event = takeDeliverable();
  while (!event && !ended_) {
    int waitMs = limited ? msUntil(deadline) : -1;
    if (std::optional<std::chrono::milliseconds> escLeft = decoder_.timeLeft()) {
      int escMs = static_cast<int>(escLeft->count());
      waitMs = waitMs < 0 ? escMs : std::min(waitMs, escMs);
    }
    Wait got = readInput(waitMs, descriptors);
    if (decoder_.pending()) {
      // The decoder is told how long the terminal has been quiet since it last heard.
      SteadyClock::time_point now = SteadyClock::now();
      std::vector<DecodedInput> inputs;
      decoder_.elapse(now - toldAt_, inputs);
      toldAt_ = now;
      decoded(inputs);
    }
    event = takeDeliverable();
    if (event || got == Wait::Readable) break;
    if (limited && SteadyClock::now() >= deadline) break;
  }
  replies_.clear();  // late answers to the start-up query
  return event;
}

namespace {

// What comes even while the picture cannot be seen: the changes of the terminal, which may
// bring the picture back, and the keys that end the program.
bool actsUnseen(const TerminalEvent& queued) {
  const KeyEvent* event = std::get_if<KeyEvent>(&queued);
  if (event == nullptr) return true;
  if (event->key == KeyCode::Quit) return true;
  if (!event->isPress()) return false;
  bool ctrlBreak = event->key == KeyCode::Pause && (event->mods & kModCtrl) != 0;
  bool ctrlC = event->key == KeyCode::Character && event->ch == 3;
  return ctrlBreak || ctrlC;
}

}  // namespace

std::optional<TerminalEvent> TerminalKeys::takeDeliverable() {
  auto found =
      pictureShown_ ? queue_.begin() : std::find_if(queue_.begin(), queue_.end(), actsUnseen);
  if (found == queue_.end()) return std::nullopt;
  TerminalEvent event = *found;
  queue_.erase(found);
  return event;
}

TerminalKeys::Wait TerminalKeys::readInput(int timeoutMs, std::span<const int> descriptors) {
  constexpr size_t kMostWatched = 8;
  pollfd fds[kMostWatched] = {{terminal_.fd(), POLLIN, 0}, {terminal_.signalFd(), POLLIN, 0}};
  size_t count = 2;
  for (int fd : descriptors) {
    if (count < kMostWatched) fds[count++] = {fd, POLLIN, 0};
  }
  int ready = poll(fds, count, timeoutMs);
  if (ready < 0 && errno == EINTR) return Wait::Input;  // a signal: its byte is in the pipe now
  if (ready <= 0) return Wait::TimedOut;
  if (fds[1].revents & POLLIN) takeSignals();
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    char bytes[512];
    ssize_t n = ::read(terminal_.fd(), bytes, sizeof bytes);
    if (n > 0) {
      std::vector<DecodedInput> inputs;
      decoder_.feed(std::string_view(bytes, static_cast<size_t>(n)), inputs);
      toldAt_ = SteadyClock::now();
      decoded(inputs);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // The terminal hung up: the program ends as it would on SIGHUP.
      ended_ = true;
      queue_.push_back(namedKey(KeyCode::Quit, 0, SIGHUP));
    }
  }
  for (size_t i = 2; i < count; ++i) {
    if (fds[i].revents != 0) return Wait::Readable;
  }
  return Wait::Input;
}

void TerminalKeys::lendToChild(bool lent) {
  terminal_.holdModes(Terminal::ModeOwner::Keys, lent);
}

void TerminalKeys::takeSignals() {
  for (int signal : terminal_.takeSignals()) {
    switch (signal) {
      case SIGCONT:
        queue_.push_back(TerminalChange::Continued);
        break;
      case SIGWINCH:
        queue_.push_back(TerminalChange::Resized);
        break;
      default:
        if (std::optional<KeyEvent> key = keyOfSignal(signal)) queue_.push_back(*key);
        break;
    }
  }
}

void TerminalKeys::decoded(std::vector<DecodedInput>& inputs) {
  for (const DecodedInput& input : inputs) {
    if (const auto* event = std::get_if<KeyEvent>(&input)) {
      queue_.push_back(*event);
    } else {
      replies_.push_back(std::get<TerminalReply>(input));
    }
  }
}

}  // namespace kartomix
