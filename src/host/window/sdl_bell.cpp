/*
 * Rings by queueing a ready-made square wave on an SDL audio device. The first ring opens the
 * device and builds the tone for the rate it really got; later rings queue the same samples again.
 * Closing is final, since it also marks the opening as tried.
 */
#include "host/window/sdl_bell.h"

#include <algorithm>

#include "host/api/display.h"

namespace kartomix {
namespace {

constexpr int16_t kAmplitude = 6000;
constexpr int kFadeMs = 5;
constexpr int kMostQueuedTones = 4;

}  // namespace

std::vector<int16_t> squareTone(int sampleRate, int hz, int ms) {
  int count = sampleRate * ms / 1000;
  int fade = std::max(1, sampleRate * kFadeMs / 1000);
  std::vector<int16_t> samples(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    // Counts half waves in 64 bits, so the product cannot overflow. At 44100 samples a second and
    // 1000 Hz, sample 22 gives 0, high, and sample 23 gives 1, low.
    bool high = (static_cast<int64_t>(i) * hz * 2 / sampleRate) % 2 == 0;
    int edge = std::min({i, count - 1 - i, fade});
    // At 44100 the fade is 220 samples: the first is 0, and sample 110 of a long tone reaches
    // 3000.
    samples[i] = static_cast<int16_t>((high ? kAmplitude : -kAmplitude) * edge / fade);
  }
  return samples;
}

bool SdlBell::openDevice() {
  if (tried_) return device_ != 0;
  tried_ = true;
  // The audio system is started only when the bell first rings, and not at all if it fails.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  audioStarted_ = true;
  SDL_AudioSpec wanted{};
  wanted.freq = 44100;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = 1024;
  SDL_AudioSpec got{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) return false;
  tone_ = squareTone(got.freq, BellTone::kHz, BellTone::kMs);
  // SDL opens a device paused.
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void SdlBell::ring() {
  if (!openDevice()) return;
  // Bells rung in a burst queue up behind each other, but only a few.
  Uint32 queued = SDL_GetQueuedAudioSize(device_);
  if (queued >= tone_.size() * sizeof(int16_t) * kMostQueuedTones) return;
  SDL_QueueAudio(device_, tone_.data(), static_cast<Uint32>(tone_.size() * sizeof(int16_t)));
}

void SdlBell::close() {
  tried_ = true;
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  device_ = 0;
  if (audioStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  audioStarted_ = false;
}

SdlBell::~SdlBell() {
  close();
}

}  // namespace kartomix
