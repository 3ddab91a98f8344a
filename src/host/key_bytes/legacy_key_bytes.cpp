/*
 * Turns one key event into the bytes a terminal would send for it. An event that is not a press
 * gives an empty string at once; otherwise the key is sought in two tables, one for sequences that
 * end in a letter and one for those that end in a tilde, and what neither holds goes to a switch.
 * Modifiers travel either as a number inside the sequence or, for keys that send plain bytes, as
 * an ESC in front for Alt. Nothing is kept between calls.
 */
#include "host/key_bytes/legacy_key_bytes.h"

#include "charset/cp437.h"

namespace kartomix {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kInterrupt = '\x03';

// The keys sent as CSI [1 ; mods] final, and as CSI number [; mods] ~.
struct CursorKey {
  KeyCode key;
  char final;
};
constexpr CursorKey kCursorKeys[] = {
    {KeyCode::Up, 'A'},   {KeyCode::Down, 'B'}, {KeyCode::Right, 'C'},
    {KeyCode::Left, 'D'}, {KeyCode::Home, 'H'}, {KeyCode::End, 'F'},
};
struct TildeKey {
  KeyCode key;
  int number;
};
constexpr TildeKey kTildeKeys[] = {
    {KeyCode::Insert, 2}, {KeyCode::Delete, 3}, {KeyCode::PageUp, 5}, {KeyCode::PageDown, 6},
    {KeyCode::F5, 15},    {KeyCode::F6, 17},    {KeyCode::F7, 18},    {KeyCode::F8, 19},
    {KeyCode::F9, 20},    {KeyCode::F10, 21},   {KeyCode::F11, 23},   {KeyCode::F12, 24},
};

// A linear search; the result points into the constant table, and nullptr lets the caller try the
// next form.
template <typename Entry, size_t N>
const Entry* find(const Entry (&table)[N], KeyCode key) {
  for (const Entry& entry : table) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Ctrl 4.
int modifierParameter(uint8_t mods) {
  return 1 + ((mods & kModShift) ? 1 : 0) + ((mods & kModAlt) ? 2 : 0) +
         ((mods & kModCtrl) ? 4 : 0);
}

std::string withAlt(uint8_t mods, const std::string& bytes) {
  return (mods & kModAlt) ? kEsc + bytes : bytes;
}

}  // namespace

std::string legacyKeyBytes(const KeyEvent& event) {
  if (!event.isPress()) return "";
  uint8_t mods = event.mods;
  int modifier = modifierParameter(mods);
  std::string csi = std::string(1, kEsc) + "[";
  if (const CursorKey* cursor = find(kCursorKeys, event.key)) {
    // Ctrl+Shift+Up has modifier 1 + 1 + 4 = 6 and gives ESC [1;6A; without modifiers both
    // parameters are left out, ESC [A.
    return modifier == 1 ? csi + cursor->final
                         : csi + "1;" + std::to_string(modifier) + cursor->final;
  }
  if (const TildeKey* tilde = find(kTildeKeys, event.key)) {
    return csi + std::to_string(tilde->number) +
           (modifier == 1 ? "" : ";" + std::to_string(modifier)) + "~";
  }
  switch (event.key) {
    case KeyCode::F1:
    case KeyCode::F2:
    case KeyCode::F3:
    case KeyCode::F4: {
      // Counts on F1 to F4 being consecutive in KeyCode: F3 is 2 past F1, so 'P' + 2 gives 'R'.
      char final =
          static_cast<char>('P' + (static_cast<int>(event.key) - static_cast<int>(KeyCode::F1)));
      return modifier == 1 ? std::string(1, kEsc) + "O" + final
                           : csi + "1;" + std::to_string(modifier) + final;
    }
    case KeyCode::Character: {
      // Control characters go out as the byte itself, because code page 437 also has pictures at
      // these codes.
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
