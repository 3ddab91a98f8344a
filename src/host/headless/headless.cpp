/*
 * Waits on descriptors for a host without a keyboard, where signals stand in for keys: both
 * classes share one poll, and SignalKeys drains its signals into a queue before and after it.
 */
#include "host/headless/headless.h"

#include <poll.h>

#include <cerrno>
#include <vector>

namespace kartomix {
namespace {

// Waits at most `timeout` (negative: no limit) until one of `descriptors` is readable.
void waitForReadable(std::chrono::milliseconds timeout, std::span<const int> descriptors,
                     int alsoFd = -1) {
  std::vector<pollfd> fds;
  for (int fd : descriptors) fds.push_back({fd, POLLIN, 0});
  if (alsoFd >= 0) fds.push_back({alsoFd, POLLIN, 0});
  // A negative timeout becomes -1, poll's form for no limit; 0 returns at once.
  int timeoutMs = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
  // A signal interrupts the wait: its byte is in the pipe by then.
  poll(fds.data(), fds.size(), timeoutMs);
}

}  // namespace

std::optional<KeyEvent> NoKeyboard::nextOrReadable(std::chrono::milliseconds timeout,
                                                   std::span<const int> descriptors) {
  waitForReadable(timeout, descriptors);
  return std::nullopt;
}

std::optional<KeyEvent> SignalKeys::next(std::chrono::milliseconds) {
  return takeQueued();
}

std::optional<KeyEvent> SignalKeys::nextOrReadable(std::chrono::milliseconds timeout,
                                                   std::span<const int> descriptors) {
  // A key left in the queue goes out before the wait: its signal was already taken, so the
  // descriptor may not wake poll for it.
  if (std::optional<KeyEvent> key = takeQueued()) return key;
  waitForReadable(timeout, descriptors, signals_.fd());
  return takeQueued();
}

std::optional<KeyEvent> SignalKeys::takeQueued() {
  // One take may bring several signals; the keys beyond the first stay queued for later calls.
  for (int signal : signals_.take()) {
    if (std::optional<KeyEvent> key = keyOfSignal(signal)) queue_.push_back(*key);
  }
  if (queue_.empty()) return std::nullopt;
  KeyEvent key = queue_.front();
  queue_.pop_front();
  return key;
}

}  // namespace kartomix
