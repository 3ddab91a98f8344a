#include "host/terminal_keys.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

int msUntil(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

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

std::optional<KeyEvent> TerminalKeys::next(std::chrono::milliseconds timeout) {
  bool limited = timeout.count() >= 0;
  auto deadline = SteadyClock::now() + (limited ? timeout : std::chrono::milliseconds(0));
  while (queue_.empty() && !ended_) {
    int waitMs = limited ? msUntil(deadline) : -1;
    if (decoder_.pending()) {
      int escMs = msUntil(escDeadline_);
      waitMs = waitMs < 0 ? escMs : std::min(waitMs, escMs);
    }
    bool got = readInput(waitMs);
    if (!got && decoder_.pending() && SteadyClock::now() >= escDeadline_) {
      std::vector<DecodedInput> inputs;
      decoder_.timeout(inputs);
      decoded(inputs);
      continue;
    }
    if (limited && SteadyClock::now() >= deadline) break;
  }
  replies_.clear();  // late answers to the start-up query
  if (queue_.empty()) return std::nullopt;
  KeyEvent event = queue_.front();
  queue_.pop_front();
  return event;
}

bool TerminalKeys::readInput(int timeoutMs) {
  pollfd fds[2] = {{terminal_.fd(), POLLIN, 0}, {terminal_.signalFd(), POLLIN, 0}};
  int ready = poll(fds, 2, timeoutMs);
  if (ready < 0 && errno == EINTR) return true;  // a signal: its byte is in the pipe now
  if (ready <= 0) return false;
  if (fds[1].revents & POLLIN) takeSignals();
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    char bytes[512];
    ssize_t n = ::read(terminal_.fd(), bytes, sizeof bytes);
    if (n > 0) {
      std::vector<DecodedInput> inputs;
      decoder_.feed(std::string_view(bytes, static_cast<size_t>(n)), inputs);
      decoded(inputs);
      if (decoder_.pending()) {
        escDeadline_ =
            SteadyClock::now() + std::chrono::milliseconds(TerminalKeyDecoder::kEscTimeoutMs);
      }
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // The terminal hung up: the program ends as it would on SIGHUP.
      ended_ = true;
      queue_.push_back(namedKey(KeyCode::Quit, 0, SIGHUP));
    }
  }
  return true;
}

void TerminalKeys::takeSignals() {
  for (int signal : terminal_.takeSignals()) {
    switch (signal) {
      case SIGCONT:
        // Stopped from outside and continued: the shell may have changed the modes.
        if (terminal_.isRaw()) terminal_.enterRawMode();
        terminal_.resized();
        break;
      case SIGWINCH:
        terminal_.resized();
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
