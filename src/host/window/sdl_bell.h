// The bell as a short tone through SDL audio; silent where there is no audio device.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace kartomix {

class SdlBell {
 public:
  SdlBell() = default;
  SdlBell(const SdlBell&) = delete;
  SdlBell& operator=(const SdlBell&) = delete;
  ~SdlBell();

  void ring();
  // Closes the audio device; the bell is silent from then on.
  void close();

 private:
  bool openDevice();

  bool tried_ = false;
  bool audioStarted_ = false;
  SDL_AudioDeviceID device_ = 0;
  std::vector<int16_t> tone_;
};

// One tone of `hz` for `ms` as signed 16-bit samples: a square wave, as a PC speaker makes,
// with short fades so that it does not click.
std::vector<int16_t> squareTone(int sampleRate, int hz, int ms);

}  // namespace kartomix
