/*
 * Hands SDL's key events to the shared key table, with the scancode passed on unchanged and the
 * modifiers put into the table's own bits.
 */
#include "host/window/sdl_key_translator.h"

namespace kartomix {

// No lookup stands between scancode and usage, so a difference in numbering would report wrong
// keys; the build stops instead.
static_assert(SDL_SCANCODE_A == usage::kA && SDL_SCANCODE_RETURN == usage::kReturn &&
                  SDL_SCANCODE_F1 == usage::kF1 && SDL_SCANCODE_KP_1 == usage::kKeypad1 &&
                  SDL_SCANCODE_NONUSBACKSLASH == usage::kNonUsBackslash &&
                  SDL_SCANCODE_RETURN2 == usage::kReturn2 &&
                  SDL_SCANCODE_LCTRL == usage::kLeftCtrl && SDL_SCANCODE_RALT == usage::kRightAlt &&
                  SDL_NUM_SCANCODES == usage::kCount,
              "SDL's scancodes are the USB HID usages that the key table names keys by");

uint8_t SdlKeyTranslator::heldOf(uint16_t sdlMods) {
  uint8_t held = 0;
  if (sdlMods & KMOD_SHIFT) held |= kPcShift;
  if (sdlMods & KMOD_CTRL) held |= kPcCtrl;
  if (sdlMods & KMOD_LALT) held |= kPcLeftAlt;
  if (sdlMods & KMOD_RALT) held |= kPcRightAlt;
  if (sdlMods & KMOD_NUM) held |= kPcNumLock;
  return held;
}

// A key that types nothing has the SDLK_SCANCODE_MASK bit in its keycode and is passed with
// character 0: F1 gives 0, the A key gives 'a'.
void SdlKeyTranslator::key(const SDL_KeyboardEvent& event, std::vector<KeyEvent>& out) {
  // SDL names a key that types by the character it types unshifted, as the table wants it.
  char32_t sym = event.keysym.sym > 0 && event.keysym.sym < SDLK_SCANCODE_MASK
                     ? static_cast<char32_t>(event.keysym.sym)
                     : 0;
  keys_.key(PcKey{static_cast<int>(event.keysym.scancode), sym, heldOf(event.keysym.mod),
                  event.type != SDL_KEYUP, event.repeat != 0},
            out);
}

}  // namespace kartomix
