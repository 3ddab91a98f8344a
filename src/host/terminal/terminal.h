// The controlling terminal: raw mode, its size, and the signals that concern it. Whatever
// way the process ends, the terminal is left in the modes it was found in.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix/posix_io.h"
#include "host/posix/signal_pipe.h"

namespace kartomix {

class Terminal {
 public:
  struct Size {
    int columns = 80;
    int rows = 25;
    bool operator==(const Size&) const = default;
  };

  // The terminal of the process in raw mode; nullptr when there is none.
  static std::unique_ptr<Terminal> open();

  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The terminal's descriptor, for reading keys and writing the picture.
  int fd() const { return fd_.get(); }

  // Readable when a signal arrived; takeSignals() says which.
  int signalFd() const { return signals_ ? signals_->fd() : -1; }
  // False when takeSignals() would find none; costs no system call.
  bool signalsMayHaveCome() const { return signals_ && signals_->mayHaveCome(); }
  std::vector<int> takeSignals();

  // Writes all of `bytes`; gives up quietly when the terminal has gone.
  void write(std::string_view bytes);

  Size size() const;

  // Cooked mode for a child program, and raw mode again.
  void enterCookedMode();
  void enterRawMode();
  bool isRaw() const { return raw_; }

  // A terminal over `fd`, a terminal device that the caller hands over (tests use a pty).
  static std::unique_ptr<Terminal> adopt(int fd);

  // The modes that the display and the key reader set: `enable` is sent now and whenever
  // raw mode is entered again, `disable` whenever the terminal is restored (the end, a crash,
  // a child program). Together at most kMaxModeBytes.
  enum class ModeOwner { Keys = 0, Display = 1 };
  void setModes(ModeOwner owner, std::string_view enable, std::string_view disable);
  static constexpr size_t kMaxModeBytes = 256;
  // `owner`'s modes off while `held` (a child program reads the keys), then on again.
  void holdModes(ModeOwner owner, bool held);

 private:
  explicit Terminal(UniqueFd fd);
  void restore();

  void publishDisable();

  UniqueFd fd_;
  std::unique_ptr<SignalPipe> signals_;
  bool raw_ = false;
  bool gone_ = false;  // the terminal hung up: nothing more is written
  std::string enable_[2];
  std::string disable_[2];
  bool held_[2] = {false, false};
};

}  // namespace kartomix
