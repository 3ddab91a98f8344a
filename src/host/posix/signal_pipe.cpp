#include "host/posix/signal_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kartomix {
namespace {

std::atomic<int> gWriteEnd{-1};
// Set after the byte is written, cleared before the pipe is read: never false while a byte
// is in the pipe that the next take() would miss.
std::atomic<bool> gArrived{false};

void onSignal(int signal) {
  int savedErrno = errno;
  auto byte = static_cast<unsigned char>(signal);
  int fd = gWriteEnd.load();
  if (fd >= 0) {
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  gArrived.store(true);
  errno = savedErrno;
}

}  // namespace

void ignoreWriteSignals() {
  // Fails only for a signal number that does not exist.
  (void)::signal(SIGPIPE, SIG_IGN);
  (void)::signal(SIGXFSZ, SIG_IGN);
}

std::optional<KeyEvent> keyOfSignal(int signal) {
  if (signal == SIGINT) return namedKey(KeyCode::Pause, kModCtrl);
  for (int end : kEndSignals) {
    if (end == signal) return namedKey(KeyCode::Quit, 0, static_cast<uint8_t>(signal));
  }
  return std::nullopt;
}

std::unique_ptr<SignalPipe> SignalPipe::open(const std::vector<int>& signals) {
  if (gWriteEnd.load() >= 0) return nullptr;
  std::unique_ptr<SignalPipe> pipe(new SignalPipe());
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  pipe->readEnd_ = UniqueFd(ends[0]);
  pipe->writeEnd_ = UniqueFd(ends[1]);
  gWriteEnd.store(ends[1]);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onSignal;
  pipe->signals_ = signals;
  pipe->previous_.resize(signals.size());
  for (size_t i = 0; i < signals.size(); ++i) sigaction(signals[i], &action, &pipe->previous_[i]);
  return pipe;
}

SignalPipe::~SignalPipe() {
  for (size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &previous_[i], nullptr);
  // The handler forgets the pipe before its ends are closed.
  if (writeEnd_.valid() && gWriteEnd.load() == writeEnd_.get()) gWriteEnd.store(-1);
}

bool SignalPipe::mayHaveCome() const {
  return gArrived.load();
}

std::vector<int> SignalPipe::take() {
  gArrived.store(false);
  std::vector<int> signals;
  unsigned char bytes[64];
  for (;;) {
    ssize_t n = ::read(readEnd_.get(), bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    signals.insert(signals.end(), bytes, bytes + n);
  }
  return signals;
}

}  // namespace kartomix
