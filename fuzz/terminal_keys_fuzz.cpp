// The terminal key decoder on arbitrary bytes: no crash, events that make sense, and the
// same events however the bytes were split between reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/terminal/terminal_key_decoder.h"

namespace {

using kartomix::DecodedInput;
using kartomix::KeyAction;
using kartomix::KeyCode;
using kartomix::KeyEvent;
using kartomix::TerminalKeyDecoder;

// Decodes one byte stream three ways, whole, cut into three pieces and one byte at a time, and
// aborts unless the three event lists are equal. Each run goes through decode(), which starts a
// fresh decoder so that nothing carries over between runs. The whole run is the reference:
// checkEvents() tests it event by event, and the other two are compared with it. On a mismatch
// fail() prints the bytes and both lists through describe().
std::string describe(const DecodedInput& input) {
  char text[96];
  if (const auto* key = std::get_if<KeyEvent>(&input)) {
    (void)std::snprintf(text, sizeof text, "key %d ch %d mods %d action %d keypad %d",
                        static_cast<int>(key->key), key->ch, key->mods,
                        static_cast<int>(key->action), key->keypad ? 1 : 0);
  } else {
    const auto& reply = std::get<kartomix::TerminalReply>(input);
    (void)std::snprintf(text, sizeof text, "reply %d (%d, %d)", static_cast<int>(reply.kind),
                        reply.first, reply.second);
  }
  return text;
}

[[noreturn]] void fail(const char* what, std::string_view bytes,
                       const std::vector<DecodedInput>& whole,
                       const std::vector<DecodedInput>& pieces) {
  std::fprintf(stderr, "%s\nbytes:", what);
  // Without the cast, a byte such as 0x9b would print as ffffff9b where char is signed.
  for (char c : bytes) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\nin one piece:\n");
  for (const DecodedInput& input : whole) std::fprintf(stderr, "  %s\n", describe(input).c_str());
  std::fprintf(stderr, "in pieces:\n");
  for (const DecodedInput& input : pieces) std::fprintf(stderr, "  %s\n", describe(input).c_str());
  std::abort();
}

void checkEvents(std::string_view bytes, const std::vector<DecodedInput>& events) {
  for (const DecodedInput& input : events) {
    const auto* key = std::get_if<KeyEvent>(&input);
    if (!key) continue;
    // Only the three low modifier bits may be set. Quit passes this range test so that the check
    // below can report it with its own message.
    bool sane = key->key != KeyCode::None && key->key <= KeyCode::Quit && (key->mods & ~7) == 0 &&
                key->action <= KeyAction::Release;
    if (!sane) fail("an event that is no key", bytes, events, {});
    if (key->key == KeyCode::Quit)
      fail("a terminal byte asked the program to end", bytes, events, {});
  }
}

// Feeds `pieces` one after the other, as reads would deliver them, with no time-out between.
std::vector<DecodedInput> decode(const std::vector<std::string_view>& pieces) {
  TerminalKeyDecoder decoder;
  std::vector<DecodedInput> out;
  for (std::string_view piece : pieces) decoder.feed(piece, out);
  // One time-out after the last piece settles what the stream left unfinished; elapsing between
  // pieces could let the place of a cut change the events.
  decoder.elapse(TerminalKeyDecoder::kEscTimeout, out);
  if (decoder.pending()) {
    std::vector<DecodedInput> none;
    fail("bytes still held after the time-out", "", out, none);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t first = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  // The remainders keep 0 <= first <= second <= size, so substr cannot throw, and a piece may be
  // empty. With 10 bytes, data[0] = 13 gives 13 % 11 = 2 and data[1] = 20 gives 2 + 20 % 9 = 4:
  // pieces of 2, 2 and 6 bytes.
  size_t second = first + (bytes.size() - first == 0 ? 0 : data[1] % (bytes.size() - first + 1));

  std::vector<DecodedInput> whole = decode({bytes});
  checkEvents(bytes, whole);

  std::vector<DecodedInput> split =
      decode({bytes.substr(0, first), bytes.substr(first, second - first), bytes.substr(second)});
  if (split != whole) fail("split reads decode differently", bytes, whole, split);

  std::vector<std::string_view> single;
  for (size_t i = 0; i < bytes.size(); ++i) single.push_back(bytes.substr(i, 1));
  std::vector<DecodedInput> byByte = decode(single);
  if (byByte != whole) fail("byte-by-byte reads decode differently", bytes, whole, byByte);
  return 0;
}
