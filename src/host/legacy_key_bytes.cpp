/*
 * Builds the input bytes for a key press by trying three forms in turn. cursorFinal and
 * tildeNumber answer 0 for a key that is not theirs, which sends legacyKeyBytes on to the next
 * form; its own switch then covers F1 to F4, characters and the editing keys. A key that no form
 * covers gives an empty string, as does an event that is not a press.
 */
#include "host/legacy_key_bytes.h"

#include "charset/cp437.h"

namespace kartomix {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kInterrupt = '\x03';

// The final character of the keys sent as CSI [1 ; mods] final.
char cursorFinal(KeyCode key) {
  switch (key) {
    case KeyCode::Up:
      return 'A';
    case KeyCode::Down:
      return 'B';
    case KeyCode::Right:
      return 'C';
    case KeyCode::Left:
      return 'D';
    case KeyCode::Home:
      return 'H';
    case KeyCode::End:
      return 'F';
    default:
      // 0 ends no sequence, so the caller can use the result directly as its condition.
      return 0;
  }
}

// The number of the keys sent as CSI number [; mods] ~.
int tildeNumber(KeyCode key) {
  switch (key) {
    case KeyCode::Insert:
      return 2;
    case KeyCode::Delete:
      return 3;
    case KeyCode::PageUp:
      return 5;
    case KeyCode::PageDown:
      return 6;
    case KeyCode::F5:
      return 15;
    case KeyCode::F6:
      return 17;
    case KeyCode::F7:
      return 18;
    case KeyCode::F8:
      return 19;
    case KeyCode::F9:
      return 20;
    case KeyCode::F10:
      return 21;
    case KeyCode::F11:
      return 23;
    case KeyCode::F12:
      return 24;
    default:
      return 0;
  }
}

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Ctrl 4.
int modifierParameter(uint8_t mods) {
  return 1 + ((mods & kModShift) ? 1 : 0) + ((mods & kModAlt) ? 2 : 0) +
         ((mods & kModCtrl) ? 4 : 0);
}

std::string withAlt(uint8_t mods, std::string bytes) {
  // Alt+x becomes ESC x; Shift and Ctrl add nothing here, so a caller that needs them has to
  // choose other bytes first.
  return (mods & kModAlt) ? kEsc + bytes : bytes;
}

}  // namespace

std::string legacyKeyBytes(const KeyEvent& event) {
  if (!event.isPress()) return "";
  uint8_t mods = event.mods;
  int modifier = modifierParameter(mods);
  std::string csi = std::string(1, kEsc) + "[";
  if (char final = cursorFinal(event.key)) {
    return modifier == 1 ? csi + final : csi + "1;" + std::to_string(modifier) + final;
  }
  if (int number = tildeNumber(event.key)) {
    // Ctrl+F5 has modifier 1 + 4 = 5 and gives ESC [15;5~, while F5 alone gives ESC [15~.
    return csi + std::to_string(number) + (modifier == 1 ? "" : ";" + std::to_string(modifier)) +
           "~";
  }
  switch (event.key) {
    case KeyCode::F1:
    case KeyCode::F2:
    case KeyCode::F3:
    case KeyCode::F4: {
      // Relies on KeyCode listing F1 to F4 in a row: F2 gives 'Q', sent as ESC O Q alone and as
      // ESC [1;3Q with Alt.
      char final =
          static_cast<char>('P' + (static_cast<int>(event.key) - static_cast<int>(KeyCode::F1)));
      return modifier == 1 ? std::string(1, kEsc) + "O" + final
                           : csi + "1;" + std::to_string(modifier) + final;
    }
    case KeyCode::Character: {
      // Sent raw, before the code page conversion that could make a printable symbol of it:
      // Ctrl+C, with ch 3, stays byte 3.
      if (event.ch < 0x20) return withAlt(mods, std::string(1, static_cast<char>(event.ch)));
      std::string text;
      appendUtf8(text, cp437ToUnicode(event.ch));
      return withAlt(mods, text);
    }
    case KeyCode::Enter:
      return withAlt(mods, "\r");
    case KeyCode::Backspace:
      return withAlt(mods, (mods & kModCtrl) ? "\b" : "\x7f");
    case KeyCode::Tab:
      // Shift is tested first, so Alt is dropped when both are held.
      return (mods & kModShift) ? csi + "Z" : withAlt(mods, "\t");
    case KeyCode::Escape:
      return withAlt(mods, std::string(1, kEsc));
    case KeyCode::Pause:
      // Ctrl+Break interrupts the program that has the keyboard, as Ctrl+C does here.
      return (mods & kModCtrl) ? std::string(1, kInterrupt) : "";
    default:
      return "";
  }
}

}  // namespace kartomix
