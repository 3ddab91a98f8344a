// The window display: the console's picture in a desktop window, and the keyboard as the
// window sees it, presses and releases alike.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/window/sdl_bell.h"
#include "host/window/sdl_key_translator.h"
#include "host/window/window_entry.h"

namespace kartomix {

using SdlWindowOptions = WindowOptions;

class SdlWindow final : public WindowDisplay {
 public:
  // Opens the window; nullptr when no video display can be opened, with SDL's reason in
  // `whyNot` when it is given.
  static std::unique_ptr<SdlWindow> open(const SdlWindowOptions& options = {},
                                         std::string* whyNot = nullptr);
  ~SdlWindow() override;
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  void show(const Frame& frame) override;
  void bell() override;
  void restoreStartMode() override;
  void holdLastPicture() override;
  void close() override;

  std::optional<KeyEvent> next(std::chrono::milliseconds timeout) override;
  bool hasKeyboard() const override { return true; }

  // From a signal handler: the next wait for a key returns Quit with `signal`. Safe to call
  // at any time, with or without a window.
  static void requestQuit(int signal);

  // Text-mode blinking: the phase changes every kBlinkHalfPeriodMs.
  static constexpr int kBlinkHalfPeriodMs = 267;

 private:
  SdlWindow() = default;
  bool create(const SdlWindowOptions& options);
  void handle(const SDL_Event& event);
  void render(const Frame& frame);
  void present();
  bool blinkPhaseOn() const;
  void toggleFullScreen();
  void startWaker();
  void stopWaker();

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  bool aspect43_ = false;
  bool videoStarted_ = false;

  bool blinking_ = false;  // the frame shown has text that blinks
  Frame blinkingFrame_;    // that frame, for the other phase
  bool shownPhase_ = true;

  SdlKeyTranslator translator_;
  std::vector<KeyEvent> pending_;
  std::deque<KeyEvent> events_;
  uint64_t textDeadlineMs_ = 0;
  bool swallowEnterRelease_ = false;
  bool quitDelivered_ = false;

  SdlBell bell_;
  Uint32 wakeEvent_ = 0;
  int wakePipe_[2] = {-1, -1};
  std::thread waker_;
};

}  // namespace kartomix
