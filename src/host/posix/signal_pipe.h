// Signals as bytes on a pipe: the handler only writes the signal's number, and the program
// thread takes it the next time it looks for keys, between two statements.
#pragma once

#include <signal.h>

#include <memory>
#include <optional>
#include <vector>

#include "host/api/key_event.h"
#include "host/posix/posix_io.h"

namespace kartomix {

// Every signal whose default action ends the process and that the program can still answer.
// Each one ends it through its end sequence, so that files are closed, no write is cut off
// halfway, and a terminal is left as it was found.
inline constexpr int kEndSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGUSR1, SIGUSR2,
                                      SIGALRM, SIGPWR,  SIGVTALRM, SIGPROF, SIGXCPU};

// Set once at start-up: a write beyond the file-size limit, or to a reader that has gone,
// fails with its error (reported as a full disk, or simply lost) instead of ending the process.
void ignoreWriteSignals();

// What one of kEndSignals stands for: SIGINT is the interrupt key, Ctrl+Break, which a
// terminal does not have; every other one asks for the end. Nothing for other signals.
std::optional<KeyEvent> keyOfSignal(int signal);

class SignalPipe {
 public:
  // Catches `signals` until it is destroyed; nullptr when no pipe can be made or another
  // SignalPipe is in place.
  static std::unique_ptr<SignalPipe> open(const std::vector<int>& signals);

  // The handlers that were there before come back.
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Readable while a signal that came has not been taken.
  int fd() const { return readEnd_.get(); }
  // Whether a signal may have come since the last take(), known without a system call;
  // false means that take() would find none.
  bool mayHaveCome() const;
  // The signals that came since the last call, in the order they came.
  std::vector<int> take();

 private:
  SignalPipe() = default;

  UniqueFd readEnd_;
  UniqueFd writeEnd_;  // the handler writes to it
  std::vector<int> signals_;
  std::vector<struct sigaction> previous_;
};

}  // namespace kartomix
