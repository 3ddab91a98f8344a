#include "host/terminal/terminal_key_decoder.h"

#include <algorithm>
#include <optional>

#include "charset/cp437.h"

namespace kartomix {
namespace {

constexpr char kEsc = '\x1B';
constexpr char kBel = '\x07';
constexpr uint32_t kCursorColourCommand = 12;
constexpr size_t kLongestSequence = 64;  // anything longer is not a key

// The ways a terminal reports a key.
enum class Form : uint8_t {
  Control = 0,       // a single control byte
  Ss3 = 1,           // ESC O [mods] final
  Csi = 2,           // ESC [ [1 ; mods] final
  Tilde = 3,         // ESC [ number [; mods] ~
  LinuxConsole = 4,  // ESC [ [ final
  Code = 5,          // a key code: kitty's CSI code u, xterm's CSI 27 ; mods ; code ~
};

struct Binding {
  Form form{};
  uint32_t code = 0;  // the byte, the final character, the number, or the key code
  KeyCode key{};
  uint8_t ch = 0;    // the code page 437 byte the key types
  uint8_t mods = 0;  // modifiers that the sequence itself stands for
  bool keypad = false;
};

constexpr uint8_t kCtrlShift = kModCtrl | kModShift;

// Every key binding of the terminal. Control bytes 1 to 26 and 29 to 31 not listed here are
// Ctrl with a letter (character 1 to 31, Ctrl); printable text is a character; every other
// sequence is one unknown key.
constexpr Binding kBindings[] = {
    {Form::Control, 0x00, KeyCode::Character, 0, kModCtrl},
    {Form::Control, 0x08, KeyCode::Backspace, 8},
    {Form::Control, 0x09, KeyCode::Tab, 9},
    {Form::Control, 0x0A, KeyCode::Character, 10, kModCtrl},  // Ctrl+Enter, Ctrl+J
    {Form::Control, 0x0D, KeyCode::Enter, 13},
    {Form::Control, 0x1C, KeyCode::Pause, 0, kModCtrl},  // Ctrl+\ stands for Ctrl+Break
    {Form::Control, 0x7F, KeyCode::Backspace, 8},

    {Form::Ss3, 'A', KeyCode::Up},
    {Form::Ss3, 'B', KeyCode::Down},
    {Form::Ss3, 'C', KeyCode::Right},
    {Form::Ss3, 'D', KeyCode::Left},
    {Form::Ss3, 'H', KeyCode::Home},
    {Form::Ss3, 'F', KeyCode::End},
    {Form::Ss3, 'P', KeyCode::F1},
    {Form::Ss3, 'Q', KeyCode::F2},
    {Form::Ss3, 'R', KeyCode::F3},
    {Form::Ss3, 'S', KeyCode::F4},
    {Form::Ss3, 'a', KeyCode::Up, 0, kModCtrl},  // rxvt
    {Form::Ss3, 'b', KeyCode::Down, 0, kModCtrl},
    {Form::Ss3, 'c', KeyCode::Right, 0, kModCtrl},
    {Form::Ss3, 'd', KeyCode::Left, 0, kModCtrl},
    {Form::Ss3, 'M', KeyCode::Enter, 13, 0, true},  // the keypad in application mode
    {Form::Ss3, 'X', KeyCode::Character, '=', 0, true},
    {Form::Ss3, 'j', KeyCode::Character, '*', 0, true},
    {Form::Ss3, 'k', KeyCode::Character, '+', 0, true},
    {Form::Ss3, 'l', KeyCode::Character, ',', 0, true},
    {Form::Ss3, 'm', KeyCode::Character, '-', 0, true},
    {Form::Ss3, 'n', KeyCode::Character, '.', 0, true},
    {Form::Ss3, 'o', KeyCode::Character, '/', 0, true},
    {Form::Ss3, 'p', KeyCode::Character, '0', 0, true},
    {Form::Ss3, 'q', KeyCode::Character, '1', 0, true},
    {Form::Ss3, 'r', KeyCode::Character, '2', 0, true},
    {Form::Ss3, 's', KeyCode::Character, '3', 0, true},
    {Form::Ss3, 't', KeyCode::Character, '4', 0, true},
    {Form::Ss3, 'u', KeyCode::Character, '5', 0, true},
    {Form::Ss3, 'v', KeyCode::Character, '6', 0, true},
    {Form::Ss3, 'w', KeyCode::Character, '7', 0, true},
    {Form::Ss3, 'x', KeyCode::Character, '8', 0, true},
    {Form::Ss3, 'y', KeyCode::Character, '9', 0, true},

    {Form::Csi, 'A', KeyCode::Up},
    {Form::Csi, 'B', KeyCode::Down},
    {Form::Csi, 'C', KeyCode::Right},
    {Form::Csi, 'D', KeyCode::Left},
    {Form::Csi, 'H', KeyCode::Home},
    {Form::Csi, 'F', KeyCode::End},
    {Form::Csi, 'P', KeyCode::F1},
    {Form::Csi, 'Q', KeyCode::F2},
    {Form::Csi, 'R', KeyCode::F3},  // only without parameters, or 1 ; mods: else a report
    {Form::Csi, 'S', KeyCode::F4},
    {Form::Csi, 'Z', KeyCode::Tab, 9, kModShift},
    {Form::Csi, 'a', KeyCode::Up, 0, kModShift},  // rxvt
    {Form::Csi, 'b', KeyCode::Down, 0, kModShift},
    {Form::Csi, 'c', KeyCode::Right, 0, kModShift},
    {Form::Csi, 'd', KeyCode::Left, 0, kModShift},

    {Form::Tilde, 1, KeyCode::Home},
    {Form::Tilde, 2, KeyCode::Insert},
    {Form::Tilde, 3, KeyCode::Delete},
    {Form::Tilde, 4, KeyCode::End},
    {Form::Tilde, 5, KeyCode::PageUp},
    {Form::Tilde, 6, KeyCode::PageDown},
    {Form::Tilde, 7, KeyCode::Home},  // rxvt
    {Form::Tilde, 8, KeyCode::End},
    {Form::Tilde, 11, KeyCode::F1},
    {Form::Tilde, 12, KeyCode::F2},
    {Form::Tilde, 13, KeyCode::F3},
    {Form::Tilde, 14, KeyCode::F4},
    {Form::Tilde, 15, KeyCode::F5},
    {Form::Tilde, 17, KeyCode::F6},
    {Form::Tilde, 18, KeyCode::F7},
    {Form::Tilde, 19, KeyCode::F8},
    {Form::Tilde, 20, KeyCode::F9},
    {Form::Tilde, 21, KeyCode::F10},
    {Form::Tilde, 23, KeyCode::F11},
    {Form::Tilde, 24, KeyCode::F12},

    {Form::LinuxConsole, 'A', KeyCode::F1},
    {Form::LinuxConsole, 'B', KeyCode::F2},
    {Form::LinuxConsole, 'C', KeyCode::F3},
    {Form::LinuxConsole, 'D', KeyCode::F4},
    {Form::LinuxConsole, 'E', KeyCode::F5},

    {Form::Code, 8, KeyCode::Backspace, 8},
    {Form::Code, 9, KeyCode::Tab, 9},
    {Form::Code, 13, KeyCode::Enter, 13},
    {Form::Code, 27, KeyCode::Escape, 27},
    {Form::Code, 127, KeyCode::Backspace, 8},
    {Form::Code, 57358, KeyCode::CapsLock},
    {Form::Code, 57359, KeyCode::ScrollLock},
    {Form::Code, 57360, KeyCode::NumLock},
    {Form::Code, 57361, KeyCode::PrintScreen},
    {Form::Code, 57362, KeyCode::Pause},
    {Form::Code, 57399, KeyCode::Character, '0', 0, true},
    {Form::Code, 57400, KeyCode::Character, '1', 0, true},
    {Form::Code, 57401, KeyCode::Character, '2', 0, true},
    {Form::Code, 57402, KeyCode::Character, '3', 0, true},
    {Form::Code, 57403, KeyCode::Character, '4', 0, true},
    {Form::Code, 57404, KeyCode::Character, '5', 0, true},
    {Form::Code, 57405, KeyCode::Character, '6', 0, true},
    {Form::Code, 57406, KeyCode::Character, '7', 0, true},
    {Form::Code, 57407, KeyCode::Character, '8', 0, true},
    {Form::Code, 57408, KeyCode::Character, '9', 0, true},
    {Form::Code, 57409, KeyCode::Character, '.', 0, true},
    {Form::Code, 57410, KeyCode::Character, '/', 0, true},
    {Form::Code, 57411, KeyCode::Character, '*', 0, true},
    {Form::Code, 57412, KeyCode::Character, '-', 0, true},
    {Form::Code, 57413, KeyCode::Character, '+', 0, true},
    {Form::Code, 57414, KeyCode::Enter, 13, 0, true},
    {Form::Code, 57415, KeyCode::Character, '=', 0, true},
    {Form::Code, 57416, KeyCode::Character, ',', 0, true},
    {Form::Code, 57417, KeyCode::Left, 0, 0, true},
    {Form::Code, 57418, KeyCode::Right, 0, 0, true},
    {Form::Code, 57419, KeyCode::Up, 0, 0, true},
    {Form::Code, 57420, KeyCode::Down, 0, 0, true},
    {Form::Code, 57421, KeyCode::PageUp, 0, 0, true},
    {Form::Code, 57422, KeyCode::PageDown, 0, 0, true},
    {Form::Code, 57423, KeyCode::Home, 0, 0, true},
    {Form::Code, 57424, KeyCode::End, 0, 0, true},
    {Form::Code, 57425, KeyCode::Insert, 0, 0, true},
    {Form::Code, 57426, KeyCode::Delete, 0, 0, true},
    {Form::Code, 57441, KeyCode::Shift},  // left Shift, Ctrl, Alt, then meta
    {Form::Code, 57442, KeyCode::Ctrl},
    {Form::Code, 57443, KeyCode::Alt},
    {Form::Code, 57446, KeyCode::Alt},
    {Form::Code, 57447, KeyCode::Shift},  // right ones
    {Form::Code, 57448, KeyCode::Ctrl},
    {Form::Code, 57449, KeyCode::Alt},
    {Form::Code, 57452, KeyCode::Alt},
    {Form::Code, 57453, KeyCode::Alt},  // AltGr (ISO level 3 shift) is the right Alt key
    {Form::Code, 57454, KeyCode::Alt},
};

const Binding* findBinding(Form form, uint32_t code) {
  for (const Binding& binding : kBindings) {
    if (binding.form == form && binding.code == code) return &binding;
  }
  return nullptr;
}

KeyEvent unknownKey(KeyAction action = KeyAction::Press) {
  KeyEvent event = namedKey(KeyCode::Unknown);
  event.action = action;
  return event;
}

KeyEvent fromBinding(const Binding& binding, uint8_t mods, KeyAction action) {
  return KeyEvent{binding.key, binding.ch, static_cast<uint8_t>(binding.mods | mods), action,
                  binding.keypad};
}

// The modifier field of a sequence: 1 + the modifier bits, and an event type behind ':'.
struct Modifiers {
  uint8_t mods = 0;
  KeyAction action = KeyAction::Press;
  bool capsLock = false;
};

// One parameter of a sequence: numbers separated by ':'. A missing number is 0.
using Parameter = std::vector<uint32_t>;

std::vector<Parameter> splitParameters(std::string_view text) {
  std::vector<Parameter> parameters(1);
  bool inNumber = false;
  for (char c : text) {
    if (c == ';') {
      parameters.emplace_back();
      inNumber = false;
    } else if (c == ':') {
      if (parameters.back().empty()) parameters.back().push_back(0);
      parameters.back().push_back(0);
      inNumber = true;
    } else {
      if (!inNumber && parameters.back().empty()) parameters.back().push_back(0);
      inNumber = true;
      uint32_t& value = parameters.back().back();
      value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(c - '0'), 0x7FFFFFF);
    }
  }
  return parameters;
}

uint32_t numberAt(const std::vector<Parameter>& parameters, size_t index, size_t sub = 0) {
  if (index >= parameters.size() || sub >= parameters[index].size()) return 0;
  return parameters[index][sub];
}

Modifiers modifiersAt(const std::vector<Parameter>& parameters, size_t index) {
  Modifiers result;
  uint32_t field = numberAt(parameters, index);
  if (field > 1) {
    uint32_t bits = field - 1;
    if (bits & 1) result.mods |= kModShift;
    if (bits & 2) result.mods |= kModAlt;
    if (bits & 4) result.mods |= kModCtrl;
    result.capsLock = (bits & 64) != 0;
  }
  switch (numberAt(parameters, index, 1)) {
    case 2:
      result.action = KeyAction::Repeat;
      break;
    case 3:
      result.action = KeyAction::Release;
      break;
    default:
      break;
  }
  return result;
}

// The character a shifted key gives on a US keyboard, for terminals that send only the key.
char32_t shiftedUs(char32_t c) {
  constexpr std::string_view kPlain = "`1234567890-=[]\\;',./";
  constexpr std::string_view kShifted = "~!@#$%^&*()_+{}|:\"<>?";
  if (c >= U'a' && c <= U'z') return c - U'a' + U'A';
  if (c < 0x80) {
    size_t at = kPlain.find(static_cast<char>(c));
    if (at != std::string_view::npos) return static_cast<unsigned char>(kShifted[at]);
  }
  return c;
}

// What Ctrl with a character key types on a PC keyboard; nullopt: nothing.
std::optional<uint8_t> controlCharacter(char32_t c) {
  if (c >= U'a' && c <= U'z') return static_cast<uint8_t>(c - U'a' + 1);
  if (c >= U'A' && c <= U'Z') return static_cast<uint8_t>(c - U'A' + 1);
  switch (c) {
    case U'@':
    case U'2':
    case U' ':
      return 0;
    case U'[':
      return 27;
    case U']':
      return 29;
    case U'^':
    case U'6':
      return 30;
    case U'_':
    case U'-':
      return 31;
    default:
      return std::nullopt;
  }
}

// A key given by its code: kitty's key codes, or the character of xterm's modifyOtherKeys.
// `text` is what the key typed, if the terminal said so.
KeyEvent keyFromCode(uint32_t code, uint32_t shifted, const Modifiers& modifiers, char32_t text) {
  uint8_t mods = modifiers.mods;
  KeyAction action = modifiers.action;
  if (const Binding* binding = findBinding(Form::Code, code)) {
    return fromBinding(*binding, mods, action);
  }
  // Ctrl+\ stands for Ctrl+Break, as it does in the legacy form.
  if (code == '\\' && (mods & kModCtrl)) return KeyEvent{KeyCode::Pause, 0, mods, action};
  bool privateUse = code >= 0xE000 && code <= 0xF8FF;
  if (privateUse || code < 0x20 || code == 0x7F || code > 0x10FFFF) return unknownKey(action);
  if (mods & kModCtrl) {
    auto control = controlCharacter(code);
    if (!control) return unknownKey(action);
    return KeyEvent{KeyCode::Character, *control, mods, action};
  }
  char32_t c = text;
  if (c == 0) {
    c = code;
    if (mods & kModShift) c = shifted != 0 ? shifted : shiftedUs(code);
    if (modifiers.capsLock && ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'))) c ^= 0x20;
  }
  auto byte = unicodeToCp437(c);
  if (!byte) return unknownKey(action);
  return KeyEvent{KeyCode::Character, *byte, mods, action};
}

using Tail = TerminalKeyDecoder::Tail;

// What a byte does to a sequence in `tail`: it goes on (`tail` may move on), ends it as its
// last byte, or ends it without belonging to it (it is read afresh). The same rules as the
// parsers below.
enum class Step : uint8_t { More, Last, Outside };

Step stepThrough(Tail& tail, unsigned char byte) {
  bool digit = byte >= '0' && byte <= '9';
  bool intermediate = byte >= 0x20 && byte <= 0x2F && byte != '$';
  switch (tail) {
    case Tail::CsiParameters:
      if (digit || byte == ';' || byte == ':') return Step::More;
      if (intermediate) {
        tail = Tail::CsiIntermediates;
        return Step::More;
      }
      break;
    case Tail::CsiIntermediates:
      if (intermediate) return Step::More;
      break;
    case Tail::Ss3Parameters:
      return digit ? Step::More : Step::Last;
    case Tail::OscText:
      if (byte == kBel) return Step::Last;
      if (byte == kEsc) tail = Tail::OscEscape;
      return Step::More;
    case Tail::OscEscape:
      return byte == '\\' ? Step::Last : Step::Outside;
    case Tail::None:
      return Step::Outside;
  }
  // rxvt ends its shifted keys with '$'.
  return byte == '$' || (byte >= 0x40 && byte <= 0x7E) ? Step::Last : Step::Outside;
}

// What one complete input in front of the held bytes is. `length` 0: more bytes needed.
// `tail`: the sequence was too long and goes on past the held bytes; the rest of it is dropped.
struct Parsed {
  size_t length = 0;
  std::optional<DecodedInput> input;
  Tail tail = Tail::None;
};

// A sequence that has not ended within kLongestSequence bytes is one unknown key however
// long it is, so that where the reads split it changes nothing. The scan stopped at `end`,
// in `tail`.
Parsed overlong(std::string_view s, size_t end, Tail tail) {
  if (end == s.size()) return Parsed{end, unknownKey(), tail};
  bool last = stepThrough(tail, static_cast<unsigned char>(s[end])) == Step::Last;
  return Parsed{last ? end + 1 : end, unknownKey()};
}

std::optional<Parsed> parseInput(std::string_view s, bool flush);

Parsed withAlt(Parsed parsed) {
  if (parsed.input && std::holds_alternative<KeyEvent>(*parsed.input)) {
    auto& event = std::get<KeyEvent>(*parsed.input);
    if (event.key != KeyCode::Unknown) event.mods |= kModAlt;
  }
  return parsed;
}

std::optional<Parsed> parseUtf8(std::string_view s, bool flush) {
  auto lead = static_cast<unsigned char>(s[0]);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  char32_t c = lead & (0x7F >> length);
  size_t have = 1;
  while (have < length && have < s.size() && (static_cast<unsigned char>(s[have]) & 0xC0) == 0x80) {
    c = (c << 6) | (static_cast<unsigned char>(s[have]) & 0x3F);
    ++have;
  }
  if (have < length && have == s.size() && !flush) return std::nullopt;
  bool valid = have == length && length > 1 && lead < 0xF5 && lead != 0xC0 && lead != 0xC1;
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (valid && (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) {
    valid = false;
  }
  if (!valid) return Parsed{std::max<size_t>(have, 1), unknownKey()};
  auto byte = unicodeToCp437(c);
  return Parsed{length, byte ? charKey(*byte) : unknownKey()};
}

std::optional<Parsed> parseSs3(std::string_view s, bool flush) {
  size_t i = 2;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i >= kLongestSequence) return overlong(s, i, Tail::Ss3Parameters);
  if (i == s.size()) {
    if (!flush) return std::nullopt;
    if (s.size() == 2) return Parsed{2, charKey('O', kModAlt)};
    return Parsed{i, unknownKey()};
  }
  auto parameters = splitParameters(s.substr(2, i - 2));
  Modifiers modifiers = modifiersAt(parameters, 0);
  const Binding* binding = findBinding(Form::Ss3, static_cast<unsigned char>(s[i]));
  if (!binding) return Parsed{i + 1, unknownKey()};
  return Parsed{i + 1, fromBinding(*binding, modifiers.mods, modifiers.action)};
}

// Where the parts of a CSI sequence are: ESC [ marker? parameters intermediates? final.
struct CsiBytes {
  char marker = 0;  // '<', '=', '>' or '?': the terminal answers, no key
  std::string_view parameters;
  bool intermediates = false;
  size_t finalAt = 0;  // where the final byte is, or the end of the bytes when it has not come
};

CsiBytes scanCsi(std::string_view s) {
  CsiBytes csi;
  size_t i = 2;
  if (s[i] == '<' || s[i] == '=' || s[i] == '>' || s[i] == '?') csi.marker = s[i++];
  size_t parametersStart = i;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';' || s[i] == ':')) ++i;
  csi.parameters = s.substr(parametersStart, i - parametersStart);
  size_t parametersEnd = i;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F && s[i] != '$') ++i;
  csi.intermediates = i != parametersEnd;
  csi.finalAt = i;
  return csi;
}

// A complete CSI sequence as its parts tell it.
struct CsiFields {
  std::vector<Parameter> parameters;
  bool noParameters = true;
  unsigned char final = 0;
};

// The Linux console's function keys: ESC [ [ letter.
std::optional<Parsed> parseLinuxConsoleKey(std::string_view s, bool flush) {
  if (s.size() == 3) {
    if (!flush) return std::nullopt;
    return Parsed{3, unknownKey()};
  }
  const Binding* binding = findBinding(Form::LinuxConsole, static_cast<unsigned char>(s[3]));
  return Parsed{4, binding ? fromBinding(*binding, 0, KeyAction::Press) : unknownKey()};
}

// The answers of the terminal that the program asked for; any other answer says nothing.
std::optional<DecodedInput> terminalReply(char marker, const CsiFields& csi) {
  struct Reply {
    unsigned char final;
    TerminalReply::Kind kind;
  };
  constexpr Reply kReplies[] = {
      {'u', TerminalReply::Kind::KittyFlags},
      {'c', TerminalReply::Kind::DeviceAttributes},
  };
  if (marker != '?') return std::nullopt;
  for (const Reply& reply : kReplies) {
    if (reply.final == csi.final) {
      return TerminalReply{reply.kind, static_cast<int>(numberAt(csi.parameters, 0)), 0};
    }
  }
  return std::nullopt;
}

// Cursor and function keys by their final byte: without parameters, or 1 ; mods.
DecodedInput cursorKey(const CsiFields& csi, uint8_t /*mods*/) {
  const Binding* binding = findBinding(Form::Csi, csi.final);
  bool plainForm =
      csi.noParameters || (numberAt(csi.parameters, 0) <= 1 && csi.parameters.size() <= 2);
  if (!binding || !plainForm) return unknownKey();
  Modifiers modifiers = modifiersAt(csi.parameters, 1);
  return fromBinding(*binding, modifiers.mods, modifiers.action);
}

// kitty's keys: code[:shifted] ; mods[:event] ; text.
DecodedInput kittyKey(const CsiFields& csi, uint8_t /*mods*/) {
  Modifiers modifiers = modifiersAt(csi.parameters, 1);
  auto text = static_cast<char32_t>(numberAt(csi.parameters, 2));
  return keyFromCode(numberAt(csi.parameters, 0), numberAt(csi.parameters, 0, 1), modifiers, text);
}

// Keys by number: number [; mods] and a final byte that may add modifiers of its own.
DecodedInput numberedKey(const CsiFields& csi, uint8_t mods) {
  if (csi.final == '~' && numberAt(csi.parameters, 0) == 27 && csi.parameters.size() == 3) {
    // xterm's modifyOtherKeys sends the character already shifted.
    uint32_t code = numberAt(csi.parameters, 2);
    return keyFromCode(code, code, modifiersAt(csi.parameters, 1), 0);
  }
  const Binding* binding = findBinding(Form::Tilde, numberAt(csi.parameters, 0));
  if (!binding || csi.parameters.size() > 2) return unknownKey();
  Modifiers modifiers = modifiersAt(csi.parameters, 1);
  return fromBinding(*binding, static_cast<uint8_t>(modifiers.mods | mods), modifiers.action);
}

// Row ; column R reports where the cursor is; R alone, or 1 ; mods R, is F3.
DecodedInput cursorPositionOrKey(const CsiFields& csi, uint8_t mods) {
  if (csi.noParameters || (numberAt(csi.parameters, 0) == 1 && csi.parameters.size() == 2)) {
    return cursorKey(csi, mods);
  }
  return TerminalReply{TerminalReply::Kind::CursorPosition,
                       static_cast<int>(numberAt(csi.parameters, 0)),
                       static_cast<int>(numberAt(csi.parameters, 1))};
}

// What a key's final byte says; any other final byte is a cursor or function key.
struct CsiFinal {
  unsigned char final = 0;
  DecodedInput (*decode)(const CsiFields&, uint8_t mods) = nullptr;
  uint8_t mods = 0;  // rxvt marks the modifiers by the final byte
};

constexpr CsiFinal kCsiFinals[] = {
    {'u', kittyKey},
    {'~', numberedKey},
    {'$', numberedKey, kModShift},
    {'^', numberedKey, kModCtrl},
    {'@', numberedKey, kCtrlShift},
    {'R', cursorPositionOrKey},
};

std::optional<DecodedInput> decodeCsi(const CsiBytes& bytes, unsigned char final) {
  CsiFields csi{splitParameters(bytes.parameters), bytes.parameters.empty(), final};
  if (bytes.marker != 0 || bytes.intermediates) return terminalReply(bytes.marker, csi);
  for (const CsiFinal& entry : kCsiFinals) {
    if (entry.final == final) return entry.decode(csi, entry.mods);
  }
  return cursorKey(csi, 0);
}

std::optional<Parsed> parseCsi(std::string_view s, bool flush) {
  if (s.size() == 2) {
    if (!flush) return std::nullopt;
    return Parsed{2, charKey('[', kModAlt)};
  }
  if (s[2] == '[') return parseLinuxConsoleKey(s, flush);
  CsiBytes bytes = scanCsi(s);
  size_t i = bytes.finalAt;
  if (i >= kLongestSequence) {
    return overlong(s, i, bytes.intermediates ? Tail::CsiIntermediates : Tail::CsiParameters);
  }
  if (i == s.size()) {
    if (!flush) return std::nullopt;
    return Parsed{i, unknownKey()};
  }
  auto final = static_cast<unsigned char>(s[i]);
  // A byte that cannot end a sequence ends it unknown; the byte itself is read afresh.
  if (final != '$' && (final < 0x40 || final > 0x7E)) return Parsed{i, unknownKey()};
  return Parsed{i + 1, decodeCsi(bytes, final)};
}

// An answer to a query of ours: ESC ] number ; text, ended by BEL or by ESC backslash. What
// does not begin with a number and a ';' is Alt with ']' and the keys behind it; an answer
// cut off by a pause, or too long to be ours, is dropped whole.
std::optional<Parsed> parseOsc(std::string_view s, bool flush) {
  size_t i = 2;
  while (i < s.size() && i < kLongestSequence && s[i] >= '0' && s[i] <= '9') ++i;
  bool answer = i > 2 && i < s.size() && s[i] == ';';
  if (!answer) {
    if (i == s.size() && !flush) return std::nullopt;
    return Parsed{2, charKey(']', kModAlt)};
  }
  uint32_t command = 0;
  for (size_t d = 2; d < i; ++d) command = std::min<uint32_t>(command * 10 + (s[d] - '0'), 1000);
  size_t end = i + 1;
  while (end < s.size() && s[end] != kBel && s[end] != kEsc) ++end;
  if (end >= kLongestSequence) {
    Tail tail = Tail::OscText;
    if (end == s.size()) return Parsed{end, std::nullopt, tail};
    Step step = stepThrough(tail, static_cast<unsigned char>(s[end]));
    return Parsed{end + 1, std::nullopt, step == Step::More ? tail : Tail::None};
  }
  if (end + (end < s.size() && s[end] == kEsc ? 1 : 0) >= s.size()) {
    if (!flush) return std::nullopt;
    return Parsed{s.size(), std::nullopt};
  }
  bool ended = s[end] == kBel || s[end + 1] == '\\';
  size_t length = s[end] == kBel ? end + 1 : ended ? end + 2 : end;
  // Broken off by another sequence, it says nothing.
  if (!ended || command != kCursorColourCommand) return Parsed{length, std::nullopt};
  return Parsed{length, TerminalReply{TerminalReply::Kind::CursorColour, 0, 0}};
}

std::optional<Parsed> parseEscape(std::string_view s, bool flush) {
  if (s.size() == 1) {
    if (!flush) return std::nullopt;
    return Parsed{1, namedKey(KeyCode::Escape, 0, 27)};
  }
  switch (s[1]) {
    case '[':
      return parseCsi(s, flush);
    case 'O':
      return parseSs3(s, flush);
    case ']':
      return parseOsc(s, flush);
    case kEsc: {
      // ESC before a sequence is Alt with that key; two ESCs alone are two Escape keys.
      if (s.size() == 2 && !flush) return std::nullopt;
      if (s.size() > 2 && (s[2] == '[' || s[2] == 'O')) {
        auto inner = parseEscape(s.substr(1), flush);
        if (!inner) return std::nullopt;
        inner->length += 1;
        return withAlt(*inner);
      }
      return Parsed{1, namedKey(KeyCode::Escape, 0, 27)};
    }
    default: {
      auto inner = parseInput(s.substr(1), flush);
      if (!inner) return std::nullopt;
      inner->length += 1;
      return withAlt(*inner);
    }
  }
}

std::optional<Parsed> parseInput(std::string_view s, bool flush) {
  auto byte = static_cast<unsigned char>(s[0]);
  if (byte == kEsc) return parseEscape(s, flush);
  if (byte < 0x20 || byte == 0x7F) {
    if (const Binding* binding = findBinding(Form::Control, byte)) {
      return Parsed{1, fromBinding(*binding, 0, KeyAction::Press)};
    }
    return Parsed{1, charKey(byte, kModCtrl)};
  }
  if (byte < 0x80) return Parsed{1, charKey(byte)};
  return parseUtf8(s, flush);
}

}  // namespace

void TerminalKeyDecoder::feed(std::string_view bytes, std::vector<DecodedInput>& out) {
  quiet_ = std::chrono::nanoseconds(0);
  held_.append(bytes);
  decodeHeld(out, false);
}

void TerminalKeyDecoder::elapse(std::chrono::nanoseconds elapsed, std::vector<DecodedInput>& out) {
  if (!pending()) return;
  quiet_ += elapsed;
  if (quiet_ < kEscTimeout) return;
  quiet_ = std::chrono::nanoseconds(0);
  decodeHeld(out, true);
}

std::optional<std::chrono::milliseconds> TerminalKeyDecoder::timeLeft() const {
  if (!pending()) return std::nullopt;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(kEscTimeout - quiet_);
  return std::max(left, std::chrono::milliseconds(0));
}

void TerminalKeyDecoder::decodeHeld(std::vector<DecodedInput>& out, bool flush) {
  std::string_view rest = held_;
  while (!rest.empty()) {
    auto byte = static_cast<unsigned char>(rest[0]);
    if (tail_ == Tail::None && byte >= 0x20 && byte < 0x7F) {
      // Plain text, as most of a paste is, needs no parsing.
      out.emplace_back(KeyEvent{KeyCode::Character, byte});
      rest.remove_prefix(1);
      continue;
    }
    if (tail_ != Tail::None) {
      Step step = stepThrough(tail_, static_cast<unsigned char>(rest[0]));
      if (step != Step::Outside) rest.remove_prefix(1);
      if (step != Step::More) tail_ = Tail::None;
      continue;
    }
    auto parsed = parseInput(rest, flush);
    if (!parsed) break;
    if (parsed->input) out.push_back(*parsed->input);
    rest.remove_prefix(parsed->length);
    tail_ = parsed->tail;
  }
  held_.erase(0, held_.size() - rest.size());
  // A terminal sends a sequence in one burst: a pause ends one that was being dropped.
  if (flush) tail_ = Tail::None;
}

}  // namespace kartomix
