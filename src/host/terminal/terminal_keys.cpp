#include "host/terminal/terminal_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/posix/posix_io.h"

namespace kartomix {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Asks for the kitty flags and for the cursor's colour, then for the device attributes that
// every terminal answers: an answer that has not come before those has none to come.
constexpr std::string_view kKittyQuery = "\x1b[?u";
constexpr std::string_view kCursorColourQuery = "\x1b]12;?\x1b\\";
constexpr std::string_view kDeviceAttributesQuery = "\x1b[c";
// Disambiguate, event types, alternate keys, all keys as escape codes, the text they type.
constexpr std::string_view kKittyPush = "\x1b[>31u";
constexpr std::string_view kKittyPop = "\x1b[<u";
// xterm's modifyOtherKeys, which tmux takes as the request for its extended keys.
constexpr std::string_view kModifyOtherKeysOn = "\x1b[>4;1m";
constexpr std::string_view kModifyOtherKeysOff = "\x1b[>4m";

}  // namespace

TerminalKeys::TerminalKeys(Terminal& terminal, bool askCursorColour) : terminal_(terminal) {
  // A look for keys without waiting is then a read alone, with no poll before it; the
  // display's writes wait for room themselves.
  int flags = fcntl(terminal_.fd(), F_GETFL);
  if (flags >= 0) fcntl(terminal_.fd(), F_SETFL, flags | O_NONBLOCK);
  // Nothing waits for the answers: they are read with the keys, which come as ever meanwhile,
  // and the keyboard's modes are set once the terminal has said what it has.
  std::string query(kKittyQuery);
  if (askCursorColour) query += kCursorColourQuery;
  query += kDeviceAttributesQuery;
  terminal_.write(query);
  askedAt_ = SteadyClock::now();
}

TerminalKeys::~TerminalKeys() {
  settle();
}

// Keys typed, kitty's releases and answers still on their way when the modes are popped would
// reach the shell, in forms it does not read. The terminal answers a query after everything
// it sent before it: what comes up to that answer is the program's, and is dropped. Bytes after
// it are typed for the shell and stay. Without an answer in time, all that came is dropped.
void TerminalKeys::settle() {
  if (ended_) return;
  terminal_.holdModes(Terminal::ModeOwner::Keys, true);
  SteadyClock::time_point now = SteadyClock::now();
  // The first query's answer is awaited too; a terminal that has not answered it all this
  // time answers none.
  bool answersQueries = settled_ || now - askedAt_ < std::chrono::milliseconds(kSettleMs);
  int awaited = settled_ ? 1 : 2;
  if (answersQueries) {
    terminal_.write(kDeviceAttributesQuery);
    SteadyClock::time_point deadline = now + std::chrono::milliseconds(kSettleMs);
    std::vector<DecodedInput> inputs;
    while (awaited > 0) {
      pollfd in{terminal_.fd(), POLLIN, 0};
      int ready = poll(&in, 1, msUntil(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (in.revents & POLLIN) == 0) break;
      // One byte at a time, so that nothing after the answer is taken from the shell.
      char byte = 0;
      ssize_t n = ::read(terminal_.fd(), &byte, 1);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return;  // the terminal has gone: nobody reads what is left
      inputs.clear();
      decoder_.feed(std::string_view(&byte, 1), inputs);
      for (const DecodedInput& input : inputs) {
        const auto* reply = std::get_if<TerminalReply>(&input);
        if (reply && reply->kind == TerminalReply::Kind::DeviceAttributes) --awaited;
      }
    }
  }
  if (awaited > 0) tcflush(terminal_.fd(), TCIFLUSH);
}

void TerminalKeys::answered(const TerminalReply& reply) {
  // Answers after the device attributes were not asked for by us.
  if (settled_) return;
  switch (reply.kind) {
    case TerminalReply::Kind::KittyFlags:
      kitty_ = true;
      break;
    case TerminalReply::Kind::CursorColour:
      queue(TerminalChange::CursorColourKnown);
      break;
    case TerminalReply::Kind::DeviceAttributes:
      settled_ = true;
      if (kitty_) {
        terminal_.setModes(Terminal::ModeOwner::Keys, kKittyPush, kKittyPop);
      } else {
        terminal_.setModes(Terminal::ModeOwner::Keys, kModifyOtherKeysOn, kModifyOtherKeysOff);
      }
      break;
    case TerminalReply::Kind::CursorPosition:
      break;
  }
}

std::optional<TerminalEvent> TerminalKeys::next(std::chrono::milliseconds timeout,
                                                std::span<const int> descriptors) {
  // Keys of a paste are given out without a look at the terminal or at the clock.
  if (std::optional<TerminalEvent> event = takeDeliverable()) return event;
  bool limited = timeout.count() >= 0;
  bool timed = timeout.count() > 0;
  SteadyClock::time_point deadline =
      timed ? SteadyClock::now() + timeout : SteadyClock::time_point{};
  std::optional<TerminalEvent> event;
  while (!event && !ended_) {
    int waitMs = timed ? msUntil(deadline) : limited ? 0 : -1;
    if (std::optional<std::chrono::milliseconds> escLeft = decoder_.timeLeft()) {
      int escMs = static_cast<int>(escLeft->count());
      waitMs = waitMs < 0 ? escMs : std::min(waitMs, escMs);
    }
    Wait got = readInput(waitMs, descriptors);
    if (decoder_.pending()) {
      // The decoder is told how long the terminal has been quiet since it last heard.
      SteadyClock::time_point now = SteadyClock::now();
      decodedInputs_.clear();
      decoder_.elapse(now - toldAt_, decodedInputs_);
      toldAt_ = now;
      decoded(decodedInputs_);
    }
    event = takeDeliverable();
    if (event || got == Wait::Readable) break;
    if (limited && (!timed || SteadyClock::now() >= deadline)) break;
  }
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
  if (head_ == queued_.size()) return std::nullopt;
  auto first = queued_.begin() + static_cast<std::ptrdiff_t>(head_);
  auto found = pictureShown_ ? first : std::find_if(first, queued_.end(), actsUnseen);
  if (found == queued_.end()) return std::nullopt;
  TerminalEvent event = *found;
  if (found == first) {
    ++head_;
  } else {
    queued_.erase(found);
  }
  if (head_ == queued_.size()) {
    queued_.clear();
    head_ = 0;
  }
  return event;
}

bool TerminalKeys::takeDecodedKey(KeyEvent& key) {
  if (head_ == queued_.size() || !pictureShown_) return false;
  const KeyEvent* front = std::get_if<KeyEvent>(&queued_[head_]);
  if (front == nullptr) return false;
  key = *front;
  if (++head_ == queued_.size()) {
    queued_.clear();
    head_ = 0;
  }
  return true;
}

void TerminalKeys::queue(const TerminalEvent& event) {
  if (!pictureShown_ && !actsUnseen(event) && queued_.size() - head_ >= kMostHeldKeys) return;
  queued_.push_back(event);
}

void TerminalKeys::queue(const KeyEvent& key) {
  if (!pictureShown_ && queued_.size() - head_ >= kMostHeldKeys && !actsUnseen(key)) return;
  // Built where it is kept: a copy of a small struct through the stack costs a paste dearly.
  queued_.emplace_back(std::in_place_type<KeyEvent>, key);
}

TerminalKeys::Wait TerminalKeys::readInput(int timeoutMs, std::span<const int> descriptors) {
  if (timeoutMs == 0 && descriptors.empty()) {
    bool signalled = terminal_.signalsMayHaveCome();
    if (signalled) takeSignals();
    return readBytes() || signalled ? Wait::Input : Wait::TimedOut;
  }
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
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) readBytes();
  for (size_t i = 2; i < count; ++i) {
    if (fds[i].revents != 0) return Wait::Readable;
  }
  return Wait::Input;
}

bool TerminalKeys::readBytes() {
  // A paste comes in pieces as large as the terminal's own input buffer.
  char bytes[4096];
  ssize_t n = ::read(terminal_.fd(), bytes, sizeof bytes);
  if (n > 0) {
    toldAt_ = SteadyClock::now();
    // Decoded a slice at a time, so that a paste's keys are held once, in the queue, and not
    // also all at once on their way there; the decoder keeps a sequence cut at a slice's end.
    std::string_view read(bytes, static_cast<size_t>(n));
    for (size_t at = 0; at < read.size(); at += kDecodedAtOnce) {
      decodedInputs_.clear();
      decoder_.feed(read.substr(at, kDecodedAtOnce), decodedInputs_);
      decoded(decodedInputs_);
    }
    return true;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    // The terminal hung up: the program ends as it would on SIGHUP.
    if (!ended_) queue(namedKey(KeyCode::Quit, 0, SIGHUP));
    ended_ = true;
    return true;
  }
  return false;
}

void TerminalKeys::lendToChild(bool lent) {
  terminal_.holdModes(Terminal::ModeOwner::Keys, lent);
}

void TerminalKeys::takeSignals() {
  for (int signal : terminal_.takeSignals()) {
    switch (signal) {
      case SIGCONT:
        queue(TerminalChange::Continued);
        break;
      case SIGWINCH:
        queue(TerminalChange::Resized);
        break;
      default:
        if (std::optional<KeyEvent> key = keyOfSignal(signal)) queue(*key);
        break;
    }
  }
}

void TerminalKeys::decoded(std::vector<DecodedInput>& inputs) {
  for (const DecodedInput& input : inputs) {
    if (const auto* event = std::get_if<KeyEvent>(&input)) {
      queue(*event);
    } else {
      answered(std::get<TerminalReply>(input));
    }
  }
}

}  // namespace kartomix
