#include "support/fake_host.h"

#include <cstdio>

#include "charset/cp437.h"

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
  for (;;) {
    if (script_.empty()) {
      if (timeout.count() < 0) {
        // Nothing more will ever be typed: end the program as a closed window would.
        exhausted_ = true;
        return namedKey(KeyCode::Quit);
      }
      clock_.advance(timeout);
      return std::nullopt;
    }
    Step& step = script_.front();
    if (auto* pauseStep = std::get_if<Pause>(&step)) {
      if (timeout.count() >= 0 && pauseStep->duration > timeout) {
        pauseStep->duration -= timeout;
        clock_.advance(timeout);
        return std::nullopt;
      }
      clock_.advance(pauseStep->duration);
      script_.pop_front();
      continue;
    }
    if (auto* action = std::get_if<Action>(&step)) {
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

namespace {

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int lastUsedColumn(const Frame& frame, int row) {
  int last = 0;
  for (int column = 1; column <= kColumns; ++column) {
    uint8_t ch = frame.cell(row, column).ch;
    if (ch != 0 && ch != ' ') last = column;
  }
  return last;
}

}  // namespace

std::string rowText(const Frame& frame, int row) {
  std::string out;
  int last = lastUsedColumn(frame, row);
  for (int column = 1; column <= last; ++column) {
    uint8_t ch = frame.cell(row, column).ch;
    appendUtf8(out, ch == 0 ? U' ' : cp437ToUnicode(ch));
  }
  return out;
}

std::string screenText(const Frame& frame) {
  std::string out;
  for (int row = 1; row <= kRows; ++row) {
    out += rowText(frame, row);
    out += '\n';
  }
  return out;
}

std::string colouredScreen(const Frame& frame) {
  std::string out;
  for (int row = 1; row <= kRows; ++row) {
    int last = lastUsedColumn(frame, row);
    if (last == 0) continue;
    char label[8];
    std::snprintf(label, sizeof label, "%02d|", row);
    out += label;
    out += rowText(frame, row);
    out += "\n  |";
    for (int column = 1; column <= last; ++column) {
      const Cell& cell = frame.cell(row, column);
      if (cell.ch == 0 || cell.ch == ' ') {
        out += '.';
      } else {
        out += "0123456789abcdef"[cell.attr & 0x0F];
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace kartomix::testing
