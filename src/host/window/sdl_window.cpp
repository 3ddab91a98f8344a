#include "host/window/sdl_window.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>

#include "host/picture/app_icon.h"
#include "host/picture/frame_renderer.h"
#include "host/window/sdl_video.h"

namespace kartomix {
namespace {

constexpr const char* kTitle = "kartomix";
constexpr const char* kEndedTitle = "kartomix - ended, press a key to close";
constexpr int kAspectHeightPx = 480;  // 640 by 350 shown on a 4:3 screen
constexpr int kScreenShare = 90;      // per cent of the desktop a new window may take
constexpr int kWindowIconPx = 48;     // as the smaller of the installed icons

// Set by requestQuit, which may run in a signal handler; the pipe wakes the window's wait.
volatile std::sig_atomic_t quitSignal = 0;
volatile std::sig_atomic_t quitRequested = 0;
std::atomic<int> wakeWriteFd{-1};

uint64_t nowMs() {
  return SDL_GetTicks64();
}

}  // namespace

void SdlWindow::requestQuit(int signal) {
  quitSignal = signal;
  quitRequested = 1;
  int fd = wakeWriteFd.load();
  if (fd >= 0) {
    char byte = 'q';
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
  }
}

std::unique_ptr<SdlWindow> SdlWindow::open(const SdlWindowOptions& options, std::string* whyNot) {
  std::unique_ptr<SdlWindow> window(new SdlWindow());
  if (window->create(options)) return window;
  // Taken before the clean-up, which may set an error of its own.
  if (whyNot != nullptr) *whyNot = SDL_GetError();
  return nullptr;
}

bool SdlWindow::create(const SdlWindowOptions& options) {
  // Signals stay with the program's own handlers, which end it through the end sequence.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (!startSdlVideo()) return false;
  videoStarted_ = true;
  aspect43_ = options.aspect43;

  int pictureHeight = aspect43_ ? kAspectHeightPx : kHeightPx;
  int scale = 1;
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
    scale = std::max(1, std::min(usable.w * kScreenShare / 100 / kWidthPx,
                                 usable.h * kScreenShare / 100 / pictureHeight));
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | (options.fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  window_ = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             kWidthPx * scale, pictureHeight * scale, flags);
  if (window_ == nullptr) return false;
  SDL_SetWindowMinimumSize(window_, kWidthPx, pictureHeight);
  // The desktop's icon for the window (_NET_WM_ICON on X11), the one the menu entry shows.
  std::vector<uint32_t> icon = renderAppIcon(kWindowIconPx);
  if (SDL_Surface* surface =
          SDL_CreateRGBSurfaceWithFormatFrom(icon.data(), kWindowIconPx, kWindowIconPx, 32,
                                             kWindowIconPx * 4, SDL_PIXELFORMAT_RGB888)) {
    SDL_SetWindowIcon(window_, surface);
    SDL_FreeSurface(surface);
  }
  // SDL's software renderer, measured: the same pixels as its GL renderer, at 14 MiB resident
  // instead of 100 MiB with the 33 threads of the software GL stack that a machine without a
  // GPU loads for GL. SDL_RENDER_DRIVER still names another.
  if (std::getenv("SDL_RENDER_DRIVER") == nullptr) {
    // Without this the software renderer's window surface is itself drawn through GL.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  } else {
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
  }
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) return false;
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                               kWidthPx, kHeightPx);
  if (texture_ == nullptr) return false;
  SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);

  // Until the program shows something the window is black, as a screen in text mode.
  Frame black;
  for (Cell& cell : black.cells) cell = Cell{' ', 0x07, kNoLine};
  show(black);
  SDL_StartTextInput();
  startWaker();
  return true;
}

SdlWindow::~SdlWindow() {
  close();
  bell_.close();
  if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // The last one out shuts SDL down whole, its desktop bus connection included.
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

void SdlWindow::startWaker() {
  wakeEvent_ = SDL_RegisterEvents(1);
  if (wakeEvent_ == static_cast<Uint32>(-1) || ::pipe2(wakePipe_, O_CLOEXEC) != 0) return;
  wakeWriteFd.store(wakePipe_[1]);
  // SDL's wait cannot watch a file; this thread turns a byte from the signal handler into
  // an SDL event, which ends the wait.
  Uint32 type = wakeEvent_;
  int readFd = wakePipe_[0];
  waker_ = std::thread([type, readFd] {
    char byte = 0;
    for (;;) {
      ssize_t got = ::read(readFd, &byte, 1);
      if (got == 0 || (got < 0 && errno != EINTR)) return;
      if (got == 1) {
        SDL_Event event{};
        event.type = type;
        SDL_PushEvent(&event);
      }
    }
  });
  if (quitRequested) requestQuit(quitSignal);  // asked for before the pipe was there
}

void SdlWindow::stopWaker() {
  if (wakePipe_[1] >= 0) {
    wakeWriteFd.store(-1);
    ::close(wakePipe_[1]);
    wakePipe_[1] = -1;
  }
  if (waker_.joinable()) waker_.join();
  if (wakePipe_[0] >= 0) {
    ::close(wakePipe_[0]);
    wakePipe_[0] = -1;
  }
}

void SdlWindow::show(const Frame& frame) {
  blinking_ = frame.mode == 0 && std::any_of(frame.cells.begin(), frame.cells.end(),
                                             [](const Cell& cell) { return cell.attr & 0x80; });
  // Only blinking text is drawn again from the frame: a text frame has no pixel plane to copy.
  if (blinking_) blinkingFrame_ = frame;
  render(frame);
}

bool SdlWindow::blinkPhaseOn() const {
  return (nowMs() / kBlinkHalfPeriodMs) % 2 == 0;
}

void SdlWindow::render(const Frame& frame) {
  if (texture_ == nullptr) return;
  shownPhase_ = blinkPhaseOn();
  std::vector<uint32_t> pixels = renderFrame(frame, !blinking_ || shownPhase_);
  SDL_UpdateTexture(texture_, nullptr, pixels.data(),
                    kWidthPx * static_cast<int>(sizeof(uint32_t)));
  present();
}

void SdlWindow::present() {
  int outputWidth = 0;
  int outputHeight = 0;
  if (SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight) != 0) return;
  int pictureHeight = aspect43_ ? kAspectHeightPx : kHeightPx;
  // Whole-number scales keep every pixel the same size; only a window smaller than the
  // picture gets a fractional one.
  SDL_Rect target{};
  int scale = std::min(outputWidth / kWidthPx, outputHeight / pictureHeight);
  if (scale >= 1) {
    target.w = kWidthPx * scale;
    target.h = pictureHeight * scale;
  } else {
    double fit = std::min(static_cast<double>(outputWidth) / kWidthPx,
                          static_cast<double>(outputHeight) / pictureHeight);
    target.w = std::max(1, static_cast<int>(kWidthPx * fit));
    target.h = std::max(1, static_cast<int>(pictureHeight * fit));
  }
  target.x = (outputWidth - target.w) / 2;
  target.y = (outputHeight - target.h) / 2;
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &target);
  SDL_RenderPresent(renderer_);
}

void SdlWindow::bell() {
  bell_.ring();
}

void SdlWindow::restoreStartMode() {
  Frame blank;
  blank.mode = 0;
  for (Cell& cell : blank.cells) cell = Cell{' ', 0x07, kNoLine};
  blank.cursor = CursorState{1, 1, false, CursorShape::Replace, 15};
  show(blank);
}

void SdlWindow::holdLastPicture() {
  if (window_ == nullptr) return;
  SDL_SetWindowTitle(window_, kEndedTitle);
  // Keys already on their way were typed for the program, not to dismiss its last picture.
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
  if (translator_.waitingForText()) {
    pending_.clear();
    translator_.textTimeout(pending_);
  }
  std::erase_if(events_, [](const KeyEvent& event) { return event.key != KeyCode::Quit; });
  for (;;) {
    // A held key's repeats and the release of the key that ended the program do not count.
    std::optional<KeyEvent> event = next(std::chrono::milliseconds(-1));
    if (!event || event->key == KeyCode::Quit || event->action == KeyAction::Press) return;
  }
}

void SdlWindow::close() {
  stopWaker();
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
}

void SdlWindow::toggleFullScreen() {
  bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void SdlWindow::handle(const SDL_Event& event) {
  pending_.clear();
  switch (event.type) {
    case SDL_QUIT:
      // The close button ends the program as a hang-up does, through the end sequence.
      pending_.push_back(KeyEvent{KeyCode::Quit, 0, 0, KeyAction::Press, false});
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const SDL_KeyboardEvent& key = event.key;
      bool enter = key.keysym.scancode == SDL_SCANCODE_RETURN ||
                   key.keysym.scancode == SDL_SCANCODE_KP_ENTER;
      if (enter && event.type == SDL_KEYDOWN && (key.keysym.mod & KMOD_ALT)) {
        // Alt+Enter belongs to the window; the program never sees it.
        if (!key.repeat) toggleFullScreen();
        swallowEnterRelease_ = true;
        break;
      }
      if (enter && event.type == SDL_KEYUP && swallowEnterRelease_) {
        swallowEnterRelease_ = false;
        break;
      }
      translator_.key(key, pending_);
      if (translator_.waitingForText()) textDeadlineMs_ = nowMs() + SdlKeyTranslator::kTextWaitMs;
      break;
    }
    case SDL_TEXTINPUT:
      translator_.text(event.text.text, static_cast<uint16_t>(SDL_GetModState()), pending_);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
          event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
          event.window.event == SDL_WINDOWEVENT_RESTORED) {
        if (texture_ != nullptr) present();
      }
      break;
    default:
      if (event.type == wakeEvent_ && quitRequested && !quitDelivered_) {
        quitDelivered_ = true;
        pending_.push_back(
            KeyEvent{KeyCode::Quit, static_cast<uint8_t>(quitSignal), 0, KeyAction::Press, false});
      }
      break;
  }
  events_.insert(events_.end(), pending_.begin(), pending_.end());
}

std::optional<KeyEvent> SdlWindow::next(std::chrono::milliseconds timeout) {
  uint64_t start = nowMs();
  uint64_t deadline =
      timeout.count() < 0 ? UINT64_MAX : start + static_cast<uint64_t>(timeout.count());
  for (;;) {
    if (!events_.empty()) {
      KeyEvent event = events_.front();
      events_.pop_front();
      return event;
    }
    if (quitRequested && !quitDelivered_) {
      quitDelivered_ = true;
      return KeyEvent{KeyCode::Quit, static_cast<uint8_t>(quitSignal), 0, KeyAction::Press, false};
    }
    uint64_t now = nowMs();
    uint64_t wakeAt = deadline;
    if (blinking_) wakeAt = std::min(wakeAt, (now / kBlinkHalfPeriodMs + 1) * kBlinkHalfPeriodMs);
    if (translator_.waitingForText()) wakeAt = std::min(wakeAt, textDeadlineMs_);

    SDL_Event event;
    int got = 0;
    if (wakeAt == UINT64_MAX) {
      got = SDL_WaitEvent(&event);
    } else {
      got = SDL_WaitEventTimeout(&event, static_cast<int>(wakeAt > now ? wakeAt - now : 0));
    }
    if (got) handle(event);

    now = nowMs();
    if (blinking_ && blinkPhaseOn() != shownPhase_) render(blinkingFrame_);
    if (translator_.waitingForText() && now >= textDeadlineMs_) {
      pending_.clear();
      translator_.textTimeout(pending_);
      events_.insert(events_.end(), pending_.begin(), pending_.end());
    }
    if (events_.empty() && now >= deadline) return std::nullopt;
    if (!got && events_.empty() && wakeAt == UINT64_MAX) return std::nullopt;  // SDL failed
  }
}

}  // namespace kartomix
