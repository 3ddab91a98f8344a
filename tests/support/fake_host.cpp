/*
 * Builds a script of keys, pauses and actions and plays it back on a virtual clock, without
 * waiting in real time. The building calls add steps at the back and return the object for
 * chaining; next() takes them from the front. Waiting in next() moves only the shared clock, so
 * the time that passes follows from the script and the timeouts asked for.
 */
#include "support/fake_host.h"

namespace kartomix::testing {

ScriptedKeys& ScriptedKeys::key(const KeyEvent& event) {
  script_.emplace_back(event);
  return *this;
}

ScriptedKeys& ScriptedKeys::type(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<uint8_t>(c);
    if (byte == '\r') {
      key(namedKey(KeyCode::Enter, 0, '\r'));
    } else {
      key(charKey(byte));
    }
  }
  return *this;
}

ScriptedKeys& ScriptedKeys::fn(int n, uint8_t mods) {
  return key(functionKey(n, mods));
}

ScriptedKeys& ScriptedKeys::pause(std::chrono::nanoseconds duration) {
  script_.emplace_back(Pause{duration});
  return *this;
}

ScriptedKeys& ScriptedKeys::then(Action action) {
  script_.emplace_back(std::move(action));
  return *this;
}

ScriptedKeys& ScriptedKeys::release(KeyCode key) {
  KeyEvent event = namedKey(key);
  event.action = KeyAction::Release;
  return this->key(event);
}

std::optional<KeyEvent> ScriptedKeys::next(std::chrono::milliseconds timeout) {
  bool forever = timeout.count() < 0;
  std::chrono::nanoseconds left = timeout;
  for (;;) {
    if (script_.empty()) {
      if (forever) {
        // Nothing more will ever be typed: end the program as a closed window would.
        exhausted_ = true;
        return namedKey(KeyCode::Quit);
      }
      clock_.advance(left);
      return std::nullopt;
    }
    Step& step = script_.front();
    if (auto* pauseStep = std::get_if<Pause>(&step)) {
      if (!forever && pauseStep->duration > left) {
        // Only part of the pause fits, so its rest stays at the front: a 30 ms pause met with a 10
        // ms timeout becomes 20 ms, and the key behind it needs further calls.
        pauseStep->duration -= left;
        clock_.advance(left);
        return std::nullopt;
      }
      clock_.advance(pauseStep->duration);
      if (!forever) left -= pauseStep->duration;
      script_.pop_front();
      continue;
    }
    if (auto* action = std::get_if<Action>(&step)) {
      // An action belongs to the moment the program waits, not to a look at the keys.
      if (timeout.count() == 0) return std::nullopt;
      // Taken off the queue before it runs, so the action finds the script without itself and can
      // add steps.
      Action run = std::move(*action);
      script_.pop_front();
      run();
      continue;
    }
    KeyEvent event = std::get<KeyEvent>(step);
    script_.pop_front();
    return event;
  }
}

std::optional<unsigned char> MemoryStreams::readInput() {
  if (inputPosition >= input.size()) return std::nullopt;
  return static_cast<unsigned char>(input[inputPosition++]);
}

}  // namespace kartomix::testing
