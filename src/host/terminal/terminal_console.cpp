#include "host/terminal/terminal_console.h"

#include "host/posix/posix_io.h"

namespace kartomix {

TerminalConsole::TerminalConsole(Terminal& terminal)
    : terminal_(terminal), display_(terminal), keys_(terminal) {
  keys_.setPictureShown(display_.fits());
}

std::optional<KeyEvent> TerminalConsole::next(std::chrono::milliseconds timeout) {
  return nextOrReadable(timeout, {});
}

std::optional<KeyEvent> TerminalConsole::nextOrReadable(std::chrono::milliseconds timeout,
                                                        std::span<const int> descriptors) {
  bool limited = timeout.count() >= 0;
  auto deadline = std::chrono::steady_clock::now() + (limited ? timeout : timeout.zero());
  for (;;) {
    std::chrono::milliseconds left =
        limited ? std::chrono::milliseconds(msUntil(deadline)) : timeout;
    std::optional<TerminalEvent> event = keys_.next(left, descriptors);
    if (!event) return std::nullopt;
    if (const KeyEvent* key = std::get_if<KeyEvent>(&*event)) return *key;
    answer(std::get<TerminalChange>(*event));
  }
}

void TerminalConsole::answer(TerminalChange change) {
  // After a stop the shell may have changed the modes; raw mode comes back before the redraw.
  if (change == TerminalChange::Continued && terminal_.isRaw()) terminal_.enterRawMode();
  display_.resize(terminal_.size());
  keys_.setPictureShown(display_.fits());
}

}  // namespace kartomix
