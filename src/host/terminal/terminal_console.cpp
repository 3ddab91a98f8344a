#include "host/terminal/terminal_console.h"

#include "host/posix/posix_io.h"

namespace kartomix {

TerminalConsole::TerminalConsole(Terminal& terminal)
    : terminal_(terminal), display_(terminal), keys_(terminal, display_.cursorColourMayBeAsked()) {
  keys_.setPictureShown(display_.fits());
}

std::optional<KeyEvent> TerminalConsole::next(std::chrono::milliseconds timeout) {
  return nextOrReadable(timeout, {});
}

std::optional<KeyEvent> TerminalConsole::nextOrReadable(std::chrono::milliseconds timeout,
                                                        std::span<const int> descriptors) {
  KeyEvent decoded;
  if (keys_.takeDecodedKey(decoded)) return decoded;
  // The clock is read only for a wait with a length, which a change of the terminal may use
  // part of.
  bool timed = timeout.count() > 0;
  auto deadline =
      timed ? std::chrono::steady_clock::now() + timeout : std::chrono::steady_clock::time_point{};
  for (;;) {
    std::chrono::milliseconds left = timed ? std::chrono::milliseconds(msUntil(deadline)) : timeout;
    std::optional<TerminalEvent> event = keys_.next(left, descriptors);
    if (!event) return std::nullopt;
    if (const KeyEvent* key = std::get_if<KeyEvent>(&*event)) return *key;
    answer(std::get<TerminalChange>(*event));
  }
}

void TerminalConsole::answer(TerminalChange change) {
  if (change == TerminalChange::CursorColourKnown) {
    display_.useTerminalCursor();
    return;
  }
  // After a stop the shell may have changed the modes; raw mode comes back before the redraw.
  if (change == TerminalChange::Continued && terminal_.isRaw()) terminal_.enterRawMode();
  display_.resize(terminal_.size());
  keys_.setPictureShown(display_.fits());
}

}  // namespace kartomix
