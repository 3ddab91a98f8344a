// The window display: key translation on its own, then the real window under Xvfb, driven
// by real X key events, with its picture read back from the X server.
#ifdef KARTOMIX_HAVE_WINDOW
#include <dlfcn.h>

namespace x11 {

// The few Xlib types needed to send one client message, laid out as Xlib lays them out.
struct ClientMessageEvent {
  int type;
  unsigned long serial;
  int sendEvent;
  void* display;
  unsigned long window;
  unsigned long messageType;
  int format;
  // With format 32 Xlib reads the payload as five longs, even where a long is 64 bits wide, so the
  // element type must stay long.
  long data[5];
};
// XSendEvent takes a pointer to a full XEvent. The pad gives this union the 24 longs that Xlib
// reserves for one, so that the library never reads past the end of the object.
union Event {
  ClientMessageEvent client;
  long pad[24];
};
// The X protocol's event code for ClientMessage, spelt out because no X header is included here.
constexpr int kClientMessage = 33;

// Asks the window to close as a window manager's close button does. libX11 is loaded at run
// time, as SDL loads it, so that the test neither links it nor takes in its macros.
bool sendDeleteWindow(const char* display, unsigned long window) {
  void* library = dlopen("libX11.so.6", RTLD_NOW);
  if (library == nullptr) return false;
  auto openDisplay = reinterpret_cast<void* (*)(const char*)>(dlsym(library, "XOpenDisplay"));
  auto internAtom =
      reinterpret_cast<unsigned long (*)(void*, const char*, int)>(dlsym(library, "XInternAtom"));
  auto sendEvent = reinterpret_cast<int (*)(void*, unsigned long, int, long, Event*)>(
      dlsym(library, "XSendEvent"));
  auto flush = reinterpret_cast<int (*)(void*)>(dlsym(library, "XFlush"));
  auto closeDisplay = reinterpret_cast<int (*)(void*)>(dlsym(library, "XCloseDisplay"));
  // One missing symbol is enough to give up, and this happens before a connection is opened, so
  // there is nothing to close on this path.
  if (!openDisplay || !internAtom || !sendEvent || !flush || !closeDisplay) return false;
  // This is a connection separate from the one SDL holds, as a window manager's would be.
  void* connection = openDisplay(display);
  if (connection == nullptr) return false;
  Event event{};
  event.client.type = kClientMessage;
  event.client.window = window;
  // The last argument, only_if_exists, is 0, so the server creates the atom if no client has named
  // it yet and the result is usable either way.
  event.client.messageType = internAtom(connection, "WM_PROTOCOLS", 0);
  event.client.format = 32;
  // The first item names the protocol that is meant. The remaining items stay zero from the
  // initialisation of the event, which leaves the timestamp at CurrentTime.
  event.client.data[0] = static_cast<long>(internAtom(connection, "WM_DELETE_WINDOW", 0));
  // With no propagation and an empty event mask the server hands the event to the client that
  // created the window, whatever events that client has selected.
  int sent = sendEvent(connection, window, 0, 0, &event);
  flush(connection);
  closeDisplay(connection);
  // A nonzero result says that the event could be put into wire form, not that the window has
  // acted on it. Callers therefore still wait for the effect.
  return sent != 0;
}

}  // namespace x11
#endif

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/kartomix.h"
#include "host/api/key_event.h"
#include "host/picture/app_icon.h"
#include "host/picture/frame_renderer.h"

#ifdef KARTOMIX_HAVE_WINDOW
#include <pty.h>
#include "host/posix/posix_clock.h"
#include "host/posix/posix_file_system.h"
#include "host/web/in_process_shell.h"
#include "host/window/sdl_bell.h"
#include "host/window/sdl_key_translator.h"
#include "host/window/sdl_video.h"
#include "host/window/sdl_window.h"
#include "runtime/console.h"
#include "runtime/keyboard_monitor.h"
#include "support/fake_host.h"
#include "support/file_fixtures.h"
#include "support/key_event_text.h"
#include "support/program_harness.h"
#endif

namespace kartomix {
namespace {

#ifndef KARTOMIX_HAVE_WINDOW

// A build without SDL2 reports one skipped test, so that the missing coverage shows in the results
// instead of passing unnoticed.
TEST(Window, IsBuiltWithSdl2) {
  GTEST_SKIP() << "built without SDL2 (libsdl2-dev): there is no window display to test";
}

#else

using testing::keyEvent;
using testing::keyEventsText;

using std::chrono::milliseconds;

// ---- Key translation -------------------------------------------------------------------

struct Step {
  // The kind decides which of the other fields translate() reads: Down and Up use scancode, sym,
  // mod and repeat, Text uses text and mod, and Timeout uses none of them.
  enum class Kind { Down, Up, Text, Timeout } kind = Kind::Down;
  SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
  SDL_Keycode sym = 0;
  // The KMOD_ bits as SDL reports them with the event itself: pressing left Shift already carries
  // KMOD_LSHIFT, and its release no longer does.
  uint16_t mod = 0;
  bool repeat = false;
  // UTF-8, as SDL delivers typed text. It need not be well formed, since one case feeds broken
  // sequences on purpose.
  const char* text = "";
};

// The steps are written as the events SDL would send: a key that types something is a down()
// followed by its own text(), because SDL reports the key and its text separately.
Step down(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod = 0, bool repeat = false) {
  return Step{Step::Kind::Down, scancode, sym, mod, repeat, ""};
}
Step up(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod = 0) {
  return Step{Step::Kind::Up, scancode, sym, mod, false, ""};
}
Step text(const char* utf8, uint16_t mod = 0) {
  return Step{Step::Kind::Text, SDL_SCANCODE_UNKNOWN, 0, mod, false, utf8};
}
// Stands for the moment when the wait for a key's text has run out, so a case can test that path
// without any real time passing.
Step timeout() {
  return Step{Step::Kind::Timeout};
}

// One row of the table below: the steps go through a translator in order, and the events that come
// out must equal `expected` in number, order and content.
struct TranslationCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<KeyEvent> expected;
};

// Runs the steps through one new translator. It has to be the same object for all steps of a case,
// since it carries state from a key to its text and its release, and a new one for each case, so
// that no pending key leaks into the next.
std::vector<KeyEvent> translate(const std::vector<Step>& steps) {
  SdlKeyTranslator translator;
  std::vector<KeyEvent> out;
  for (const Step& step : steps) {
    if (step.kind == Step::Kind::Text) {
      translator.text(step.text, step.mod, out);
    } else if (step.kind == Step::Kind::Timeout) {
      translator.textTimeout(out);
    } else {
      // Value-initialised, so the fields that are not set below, such as the timestamp and the
      // window id, are zero rather than garbage.
      SDL_KeyboardEvent key{};
      key.type = step.kind == Step::Kind::Down ? SDL_KEYDOWN : SDL_KEYUP;
      key.state = step.kind == Step::Kind::Down ? SDL_PRESSED : SDL_RELEASED;
      key.repeat = step.repeat ? 1 : 0;
      key.keysym.scancode = step.scancode;
      key.keysym.sym = step.sym;
      key.keysym.mod = step.mod;
      translator.key(key, out);
    }
  }
  return out;
}

// GoogleTest finds this by argument-dependent lookup and prints the name instead of a dump of the
// object's bytes.
void PrintTo(const TranslationCase& testCase, std::ostream* os) {
  *os << testCase.name;
}

class KeyTranslation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(KeyTranslation, GivesTheKeyEventsTheMonitorExpects) {
  std::vector<KeyEvent> got = translate(GetParam().steps);
  EXPECT_EQ(got, GetParam().expected) << keyEventsText(got);
}

// Short names that keep the tables below readable. In keyEvent the action is the fourth argument,
// and the fifth marks a key of the numeric keypad.
constexpr auto P = KeyAction::Press;
constexpr auto R = KeyAction::Release;
constexpr auto Rep = KeyAction::Repeat;

// A character key waits for its text: "z" gives the press, while a timeout or the next key first
// turns it into Unknown. The release repeats what the press gave, so B pressed with Shift is
// released as 'B'. Ctrl keeps the low five bits: 'c' (0x63) gives 3, '[' (0x5B) gives 27 and '^'
// (0x5E) gives 30, and the text that follows is dropped. Text is mapped to code page 437, so
// U+00E9 becomes 0x82, while the euro sign has no place there and becomes Unknown.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTranslation,
    ::testing::Values(
        TranslationCase{
            "LetterCarriesItsText",
            {down(SDL_SCANCODE_A, SDLK_a), text("a"), up(SDL_SCANCODE_A, SDLK_a)},
            {keyEvent(KeyCode::Character, 'a', 0), keyEvent(KeyCode::Character, 'a', 0, R)}},
        TranslationCase{
            "ShiftAloneThenShiftedLetter",
            {down(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT),
             down(SDL_SCANCODE_B, SDLK_b, KMOD_LSHIFT), text("B"),
             up(SDL_SCANCODE_B, SDLK_b, KMOD_LSHIFT), up(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT)},
            {keyEvent(KeyCode::Shift, 0, kModShift), keyEvent(KeyCode::Character, 'B', kModShift),
             keyEvent(KeyCode::Character, 'B', kModShift, R), keyEvent(KeyCode::Shift, 0, 0, R)}},
        TranslationCase{"CtrlLetterIsItsControlCharacter",
                        {down(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL), text("c")},
                        {keyEvent(KeyCode::Character, 3, kModCtrl)}},
        TranslationCase{"CtrlPunctuationControlCharacters",
                        {down(SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, KMOD_RCTRL),
                         down(SDL_SCANCODE_6, SDLK_6, KMOD_LCTRL | KMOD_LSHIFT),
                         down(SDL_SCANCODE_1, SDLK_1, KMOD_LCTRL)},
                        {keyEvent(KeyCode::Character, 27, kModCtrl),
                         keyEvent(KeyCode::Character, 30, kModCtrl | kModShift),
                         keyEvent(KeyCode::Unknown, 0, kModCtrl)}},
        TranslationCase{
            "AltLetterOnceThoughSdlTypesItToo",
            {down(SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT), down(SDL_SCANCODE_X, SDLK_x, KMOD_LALT),
             text("x", KMOD_LALT)},
            {keyEvent(KeyCode::Alt, 0, kModAlt), keyEvent(KeyCode::Character, 'x', kModAlt)}},
        TranslationCase{"AltGrTypesItsCharacterWithoutAlt",
                        {down(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT), text("@", KMOD_RALT)},
                        {keyEvent(KeyCode::Character, '@', 0)}},
        TranslationCase{"EnterAndCtrlEnter",
                        {down(SDL_SCANCODE_RETURN, SDLK_RETURN),
                         down(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LCTRL),
                         down(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER)},
                        {keyEvent(KeyCode::Enter, 13, 0), keyEvent(KeyCode::Enter, 10, kModCtrl),
                         keyEvent(KeyCode::Enter, 13, 0, P, true)}},
        TranslationCase{"GreyKeysAreNotTheKeypad",
                        {down(SDL_SCANCODE_UP, SDLK_UP), down(SDL_SCANCODE_DELETE, SDLK_DELETE),
                         down(SDL_SCANCODE_HOME, SDLK_HOME, KMOD_LCTRL)},
                        {keyEvent(KeyCode::Up, 0, 0), keyEvent(KeyCode::Delete, 0, 0),
                         keyEvent(KeyCode::Home, 0, kModCtrl)}},
        TranslationCase{
            "KeypadWithoutNumLockMovesTheCursor",
            {down(SDL_SCANCODE_KP_8, SDLK_KP_8), down(SDL_SCANCODE_KP_0, SDLK_KP_0),
             down(SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD)},
            {keyEvent(KeyCode::Up, 0, 0, P, true), keyEvent(KeyCode::Insert, 0, 0, P, true),
             keyEvent(KeyCode::Delete, 0, 0, P, true)}},
        TranslationCase{"KeypadWithNumLockTypesDigits",
                        {down(SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NUM), text("7", KMOD_NUM),
                         down(SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NUM | KMOD_LSHIFT),
                         text("7", KMOD_NUM | KMOD_LSHIFT)},
                        {keyEvent(KeyCode::Character, '7', 0, P, true),
                         keyEvent(KeyCode::Home, 0, kModShift, P, true)}},
        TranslationCase{
            "FunctionKeys",
            {down(SDL_SCANCODE_F1, SDLK_F1), down(SDL_SCANCODE_F12, SDLK_F12, KMOD_LSHIFT)},
            {keyEvent(KeyCode::F1, 0, 0), keyEvent(KeyCode::F12, 0, kModShift)}},
        TranslationCase{
            "MonitorKeysWithCtrl",
            {down(SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_LCTRL),
             down(SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, KMOD_LCTRL),
             down(SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, KMOD_LCTRL)},
            {keyEvent(KeyCode::Pause, 0, kModCtrl), keyEvent(KeyCode::NumLock, 0, kModCtrl),
             keyEvent(KeyCode::PrintScreen, 0, kModCtrl)}},
        TranslationCase{"LocksAlone",
                        {down(SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK),
                         down(SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK)},
                        {keyEvent(KeyCode::CapsLock, 0, 0), keyEvent(KeyCode::ScrollLock, 0, 0)}},
        TranslationCase{
            "HeldKeyRepeats",
            {down(SDL_SCANCODE_Z, SDLK_z), text("z"), down(SDL_SCANCODE_Z, SDLK_z, 0, true),
             text("z")},
            {keyEvent(KeyCode::Character, 'z', 0), keyEvent(KeyCode::Character, 'z', 0, Rep)}},
        TranslationCase{
            "TextInCodePage437",
            {down(SDL_SCANCODE_APOSTROPHE, SDLK_QUOTE), text("\xC3\xA9"), text("\xC2\xBD")},
            {keyEvent(KeyCode::Character, 0x82, 0), keyEvent(KeyCode::Character, 0xAB, 0)}},
        TranslationCase{"TextOutsideCodePage437IsStillAPress",
                        {down(SDL_SCANCODE_E, SDLK_e, KMOD_RALT), text("\xE2\x82\xAC"),
                         up(SDL_SCANCODE_E, SDLK_e)},
                        {keyEvent(KeyCode::Unknown, 0, 0), keyEvent(KeyCode::Unknown, 0, 0, R)}},
        TranslationCase{"KeyWithoutTextAfterTheWait",
                        {down(SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE), timeout(),
                         up(SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE)},
                        {keyEvent(KeyCode::Unknown, 0, 0), keyEvent(KeyCode::Unknown, 0, 0, R)}},
        TranslationCase{
            "KeyWithoutTextBeforeTheNextKey",
            {down(SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE), down(SDL_SCANCODE_TAB, SDLK_TAB)},
            {keyEvent(KeyCode::Unknown, 0, 0), keyEvent(KeyCode::Tab, 9, 0)}},
        TranslationCase{"DesktopKeysAreNotPassedOn",
                        {down(SDL_SCANCODE_VOLUMEUP, SDLK_VOLUMEUP),
                         down(SDL_SCANCODE_LGUI, SDLK_LGUI), up(SDL_SCANCODE_LGUI, SDLK_LGUI)},
                        {}},
        TranslationCase{
            "ReleaseOfAKeyPressedBeforeTheWindowHadFocus", {up(SDL_SCANCODE_M, SDLK_m)}, {}},
        TranslationCase{"MalformedTextIsSkipped",
                        {down(SDL_SCANCODE_A, SDLK_a), text("\xFF"
                                                            "a\xC3")},
                        {keyEvent(KeyCode::Character, 'a', 0)}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(BellTone, IsASquareWaveOfTheGivenPitchAndLength) {
  // The arguments are the sample rate, the pitch in hertz and the length in milliseconds.
  std::vector<int16_t> tone = squareTone(44100, 800, 250);
  // A quarter second at 44100 samples per second is 11025 samples.
  ASSERT_EQ(tone.size(), 44100u / 4);
  int flips = 0;
  // An edge is a change between positive and not positive. The zeros at the two ends count as not
  // positive, which can add or remove an edge there, hence the tolerance of 2.
  for (size_t i = 1; i < tone.size(); ++i) flips += (tone[i] > 0) != (tone[i - 1] > 0);
  // 800 cycles per second for a quarter second: 200 cycles, two edges each.
  EXPECT_NEAR(flips, 400, 2);
  // The wave has to begin and end at zero, since a jump from silence to full level is heard as a
  // click.
  EXPECT_EQ(tone.front(), 0);
  EXPECT_EQ(tone.back(), 0);
  // Equal peaks on both sides of zero mean that the wave has no constant offset.
  EXPECT_EQ(*std::max_element(tone.begin(), tone.end()),
            -*std::min_element(tone.begin(), tone.end()));
}

// ---- The video driver for the desktop ----------------------------------------------------

TEST(DesktopVideoDrivers, AreTheOnesForTheDisplaysNamedAndNeverTheOnesThatShowNothing) {
  // Each row gives the drivers SDL was built with, whether DISPLAY and WAYLAND_DISPLAY are set,
  // and the answer. In an expected answer exactly one of the two strings is filled: a driver list
  // for SDL, or the problem to report.
  struct Case {
    std::vector<std::string> available;
    bool display;
    bool waylandDisplay;
    VideoDrivers expected;
  };
  // KMSDRM, offscreen and dummy are in the list so that the rows prove they are left out: none of
  // them puts a window on the desktop.
  const std::vector<std::string> debian = {"x11", "wayland", "KMSDRM", "offscreen", "dummy"};
  // The answer keeps the order of the available list, so {"wayland", "x11"} with both displays set
  // gives "wayland,x11", while the Debian order gives "x11,wayland". A driver whose display is not
  // set is left out, and when nothing remains the text tells which of the three reasons applies.
  const std::vector<Case> cases = {
      {debian, true, false, {"x11", ""}},
      {debian, false, true, {"wayland", ""}},
      {debian, true, true, {"x11,wayland", ""}},
      {{"wayland", "x11"}, true, true, {"wayland,x11", ""}},
      {debian, false, false, {"", "neither DISPLAY nor WAYLAND_DISPLAY is set"}},
      {{"wayland", "offscreen", "dummy"},
       true,
       false,
       {"", "SDL has no video driver for the display, only wayland, offscreen, dummy"}},
      {{}, true, true, {"", "SDL has no video driver at all"}},
  };
  for (const Case& c : cases) {
    VideoDrivers got = desktopVideoDrivers(c.available, c.display, c.waylandDisplay);
    // The available list is printed with a mismatch, because the rows have no names of their own.
    EXPECT_EQ(got.drivers, c.expected.drivers) << ::testing::PrintToString(c.available);
    EXPECT_EQ(got.problem, c.expected.problem) << ::testing::PrintToString(c.available);
  }
}

// ---- The real window under Xvfb ----------------------------------------------------------

bool onPath(const std::string& program) {
  // The name is pasted into a shell command as it stands, so it has to be one plain word. `command
  // -v` exits with 0 when the shell can find the program, and its output is thrown away.
  std::string command = "command -v " + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Returns what the command wrote to standard output. Its exit status is dropped, and a command
// that cannot be started gives an empty string, so callers judge by the text alone.
std::string output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, got);
    pclose(pipe);
  }
  return text;
}

// An X server of our own for the test, on a display number that it picks itself.
class VirtualScreen {
 public:
  // Starts Xvfb and blocks until it has reported its display number through a pipe. Xvfb writes
  // the number only when it is ready for clients, so no further wait is needed. On any failure
  // name() stays empty, and that is what the caller checks.
  VirtualScreen() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child keeps only the write end. It is inherited through exec under the same number,
      // which is what the -displayfd argument refers to.
      close(fds[0]);
      int null = ::open("/dev/null", O_WRONLY);
      // The server's own messages would otherwise be mixed into the test output.
      dup2(null, 1);
      dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      // Reached only if exec fails. _exit leaves without running the test program's exit handlers
      // in the child, and it closes the write end, so the parent's read ends instead of hanging.
      _exit(127);
    }
    // The parent must give up its own copy of the write end. As long as it is open, read() would
    // never report end of file if Xvfb died before writing a number.
    close(fds[1]);
    std::string number;
    // The number is read byte by byte up to the newline that Xvfb puts after it, or up to end of
    // file if the server did not start.
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // A reported "99" becomes the display name ":99".
    if (!number.empty()) name_ = ":" + number;
  }
  // The destructor stops the server, so a copy would stop it a second time, or while the other
  // object still uses it.
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;
  ~VirtualScreen() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waiting after the signal collects the child, so that no zombie stays behind for each test.
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

struct Picture {
  int width = 0;
  int height = 0;
  // Row by row from the top left, each pixel as 0xRRGGBB, the form that the renderer's pictures
  // are compared in.
  std::vector<uint32_t> pixels;
};

// The window's pixels as the X server holds them.
std::optional<Picture> screenshot(const std::string& display, const std::string& windowId,
                                  const std::filesystem::path& dir) {
  std::filesystem::path ppm = dir / "shot.ppm";
  // xwd dumps the window and convert turns the dump into a binary PPM of 8 bits per channel, the
  // one format parsed below. Both files have fixed names in `dir`, so each call replaces the
  // previous shot.
  std::string command = "DISPLAY=" + display + " xwd -silent -id " + windowId + " -out '" +
                        (dir / "shot.xwd").string() + "' && convert '" +
                        (dir / "shot.xwd").string() + "' -depth 8 'ppm:" + ppm.string() + "'";
  // The two commands are joined by &&, so a failure of either ends here, for example when the
  // window has already gone.
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::ifstream in(ppm, std::ios::binary);
  // The header's fields, past the comments that name the window.
  auto field = [&in]() {
    std::string token;
    // A token that starts with '#' opens a comment, so the rest of its line is discarded and the
    // next token is tried. At end of file the loop stops and the field counts as missing.
    while (in >> token && token[0] == '#') {
      std::string rest;
      std::getline(in, rest);
    }
    return token;
  };
  // The calls must follow the order of the header: magic, width, height, largest value. Each one
  // moves the stream on to the next field.
  std::string magic = field();
  Picture picture;
  picture.width = static_cast<int>(std::strtol(field().c_str(), nullptr, 10));
  picture.height = static_cast<int>(std::strtol(field().c_str(), nullptr, 10));
  int maxValue = static_cast<int>(std::strtol(field().c_str(), nullptr, 10));
  // Exactly one whitespace byte separates the header from the pixels. Left in the stream, it would
  // shift every colour value by one byte.
  in.get();
  // A missing or unreadable number has become 0 through strtol, so a truncated header is refused
  // here before a buffer is sized from it.
  if (magic != "P6" || maxValue != 255 || picture.width <= 0 || picture.height <= 0)
    return std::nullopt;
  std::vector<unsigned char> bytes(static_cast<size_t>(picture.width) * picture.height * 3);
  // A file with fewer pixel bytes than the header promises counts as no screenshot rather than as
  // a picture with black at its end.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    return std::nullopt;
  }
  picture.pixels.resize(bytes.size() / 3);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    // Three bytes make one pixel: 0x55, 0xFF, 0x55 become 0x55FF55.
    picture.pixels[i] =
        (uint32_t{bytes[3 * i]} << 16) | (uint32_t{bytes[3 * i + 1]} << 8) | bytes[3 * i + 2];
  }
  return picture;
}

// Empty when the screenshot is `expected` scaled by a whole number, every block one colour;
// otherwise what differs.
std::string differences(const Picture& shot, const std::vector<uint32_t>& expected) {
  // Integer division finds the candidate scale and the next line verifies it. A width of 1280
  // gives 2 and requires a height of 700; a width of 1300 also gives 2 but fails, because 2 * 640
  // is not 1300.
  int scale = shot.width / kWidthPx;
  if (scale < 1 || shot.width != kWidthPx * scale || shot.height != kHeightPx * scale) {
    return "window of " + std::to_string(shot.width) + " by " + std::to_string(shot.height) +
           " is not 640 by 350 scaled by a whole number";
  }
  int wrong = 0;
  std::string first;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      // Maps a screen pixel back to the source pixel whose block it lies in. At scale 2 the pixel
      // at x 5, y 3 belongs to source x 2, y 1, which is index 642. `expected` must hold a full
      // 640 by 350 picture.
      uint32_t want = expected[static_cast<size_t>(y / scale) * kWidthPx + x / scale];
      if (shot.pixels[static_cast<size_t>(y) * shot.width + x] != want) {
        // Only the first mismatch in reading order is located; the count runs on, which tells a
        // small fault from a wholly different picture.
        if (wrong++ == 0) first = "first at " + std::to_string(x) + "," + std::to_string(y);
      }
    }
  }
  return wrong == 0 ? "" : std::to_string(wrong) + " pixels differ, " + first;
}

// Gives each test its own X server and scratch directory. A test calls openWindow() first: keys(),
// pressOnly() and shot() address the window through windowId_, and drain() reads from window_.
class WindowOnXvfb : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from here at once and the test body is not run, but TearDown still is, so
  // it has to cope with members that were never set.
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xwd", "convert"}) {
      if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed: the window is not tested";
    }
    screen_.emplace();
    if (screen_->name().empty()) GTEST_SKIP() << "Xvfb did not start";
    // Set in the process environment, so that SDL in this process and the tools started through
    // the shell all reach the same server.
    setenv("DISPLAY", screen_->name().c_str(), 1);
    // Together with the fixed x11 driver this keeps the window off the desktop of whoever runs the
    // tests.
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // Names an audio driver that SDL does not have, so opening a sound device fails on every
    // machine alike. The test that wants sound replaces this value before it opens its window.
    setenv("SDL_AUDIODRIVER", "none-here", 1);
    // mkdtemp writes the chosen name into this array, so it cannot be a pointer to a string
    // literal.
    char pattern[] = "/tmp/kartomix-window-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override {
    // The window goes while its X server is still running; screen_ ends only afterwards, when the
    // fixture itself is destroyed.
    window_.reset();
    // An empty path means that SetUp skipped before it made a directory.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  SdlWindow& openWindow(const WindowOptions& options = {}) {
    window_ = SdlWindow::open(options);
    // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded here
    // and the throw below ends the test.
    EXPECT_NE(window_, nullptr);
    if (!window_) throw std::runtime_error("no window");
    // Serves the window until it has gone quiet, which gives it time to appear on the server
    // before it is searched for, and takes away the events that opening it caused.
    drain();
    // Matches the whole title and takes the first hit. The output ends in a newline, which has to
    // go because the id is pasted into later commands.
    windowId_ = output("xdotool search --name '^kartomix$' | head -n 1");
    while (!windowId_.empty() && windowId_.back() == '\n') windowId_.pop_back();
    EXPECT_FALSE(windowId_.empty());
    return *window_;
  }

  // Events until none comes for a while; the window keeps serving X meanwhile.
  std::vector<KeyEvent> drain(milliseconds quiet = milliseconds(300)) {
    // The wait starts anew after each event, so a call lasts at least `quiet` and returns once no
    // event has come for that long.
    std::vector<KeyEvent> events;
    while (auto event = window_->next(quiet)) events.push_back(*event);
    return events;
  }

  void keys(const std::string& keyNames) {
    // Names separated by spaces are pressed and released one after the other, and '+' holds keys
    // together: "h shift+i" types h and then a capital I.
    std::string command = "xdotool key --window " + windowId_ + " " + keyNames;
    // A fatal assertion in a helper returns from the helper only; the calling test records the
    // failure and carries on.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // A press without its release, for a key after which the window may be gone at once.
  void pressOnly(const std::string& keyName) {
    std::string command = "xdotool keydown --window " + windowId_ + " " + keyName;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  std::optional<Picture> shot() { return screenshot(screen_->name(), windowId_, dir_); }

  // Optional because the server may start only after SetUp has found the tools. It is declared
  // before window_, so it is also destroyed after it.
  std::optional<VirtualScreen> screen_;
  std::filesystem::path dir_;
  std::unique_ptr<SdlWindow> window_;
  // The id as xdotool prints it, in decimal. It goes into shell commands unchanged and through
  // std::stoul where a number is needed.
  std::string windowId_;
  testing::MemoryPrinter printer_;
};

TEST_F(WindowOnXvfb, ShowsTheRenderersPictureScaledByAWholeNumber) {
  SdlWindow& window = openWindow();
  Console console(window, printer_);
  console.switchMode(9);
  console.clearScreen();
  console.setColours(10);
  console.moveCursor(5, 30);
  console.printText("KARTOMIX", EndLine::yes);
  console.drawLine({170, 75}, {350, 75}, 10, kSolidLine, 0);
  console.setColours(12);
  console.moveCursor(10, 25);
  // The four bytes are the shading and block characters of code page 437, so the comparison also
  // covers glyphs outside ASCII.
  console.printText("F1 \xB0\xB1\xB2\xDB header", EndLine::no);
  console.showCursor(true, CursorShape::Insert);
  console.present();
  // Lets the window serve its events after the frame was presented, before the picture is read
  // back from the server.
  drain();

  std::optional<Picture> picture = shot();
  ASSERT_TRUE(picture);
  EXPECT_GE(picture->width, 2 * kWidthPx);  // a 1600 by 1200 screen has room for twice the size
  // Both sides come from the same frame, so this checks the window's path to the screen: scaling,
  // colours and position, not the renderer's drawing.
  EXPECT_EQ(differences(*picture, renderFrame(console.frame())), "");
}

// The icon the desktop shows for the window (_NET_WM_ICON, as xprop reads it back): the
// program's own, pixel for pixel, opaque.
TEST_F(WindowOnXvfb, CarriesTheProgramsIconForTheDesktop) {
  if (!onPath("xprop")) GTEST_SKIP() << "xprop is not installed: the icon is not read back";
  openWindow();
  // The format makes xprop print an equals sign followed by all the numbers of the property,
  // separated by commas.
  std::string values =
      output("xprop -id " + windowId_ + " -notype -f _NET_WM_ICON 32c '=$0+\\n' _NET_WM_ICON");
  std::vector<uint64_t> numbers;
  // Starting at the equals sign skips any digits before it. Without the property there is no such
  // sign, the loop does not run, and the size check below fails with the raw output shown.
  for (size_t at = values.find('='); at != std::string::npos && at < values.size();) {
    size_t next = values.find_first_of("0123456789", at);
    if (next == std::string::npos) break;
    size_t end = next;
    // stoull reports how many characters it used, counted from the start of the substring, so the
    // next search begins at next + end. In "=48, 48" the first number starts at 1, has length 2,
    // and the search goes on at 3.
    numbers.push_back(std::stoull(values.substr(next), &end));
    at = next + end;
  }
  // The property holds the width, the height and then the pixels row by row.
  ASSERT_GE(numbers.size(), 2u) << values;
  EXPECT_EQ(numbers[0], 48u);
  EXPECT_EQ(numbers[1], 48u);
  std::vector<uint32_t> icon = renderAppIcon(48);
  // For 48 by 48 pixels that makes 2 + 2304 = 2306 numbers.
  ASSERT_EQ(numbers.size(), 2 + icon.size());
  int wrong = 0;
  // The renderer's pixels carry no alpha, while the property has it in the top byte, so full
  // opacity is added before comparing.
  for (size_t i = 0; i < icon.size(); ++i) wrong += numbers[2 + i] != (0xFF000000u | icon[i]);
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(std::any_of(icon.begin(), icon.end(), [&](uint32_t pixel) {
    return pixel != icon.front();
  })) << "the letter is drawn, not only its ground";
}

// The 350 lines of the picture stretched to the shape of an EGA monitor.
TEST_F(WindowOnXvfb, AspectOptionGivesTheFourByThreeShape) {
  // The first option asks for the monitor's shape. The picture is then not scaled by the same
  // whole number both ways, so this test looks at the size and not at the pixels.
  SdlWindow& window = openWindow(WindowOptions{true, false});
  Console console(window, printer_);
  console.switchMode(9);
  console.present();
  drain();
  std::optional<Picture> picture = shot();
  ASSERT_TRUE(picture);
  // Cross-multiplied, so that the ratio is tested exactly in integers: 1280 by 960 gives 3840 on
  // both sides.
  EXPECT_EQ(picture->width * 3, picture->height * 4) << picture->width << "x" << picture->height;
  EXPECT_GE(picture->width, kWidthPx);
}

TEST_F(WindowOnXvfb, TextModeBlinksInBothPhases) {
  SdlWindow& window = openWindow();
  Console console(window, printer_);
  console.switchMode(0);
  console.clearScreen();
  console.setColours(30, 1);  // yellow, blinking, on blue
  console.printText("BLINK", EndLine::no);
  console.setColours(7, 0);
  console.printText(" steady", EndLine::no);
  console.present();
  // The frame does not change any more after this, so both phases can be rendered once and each
  // screenshot is held against the two.
  std::vector<uint32_t> on = renderFrame(console.frame(), true);
  std::vector<uint32_t> off = renderFrame(console.frame(), false);

  bool seenOn = false;
  bool seenOff = false;
  // Stops as soon as both phases have been seen. Thirty rounds of 90 ms bound the wait at 2.7
  // seconds plus the time the screenshots take.
  for (int i = 0; i < 30 && !(seenOn && seenOff); ++i) {
    // No key is expected here. The call gives the window the chance to redraw when the blink phase
    // changes.
    window.next(milliseconds(90));
    std::optional<Picture> picture = shot();
    ASSERT_TRUE(picture);
    bool isOn = differences(*picture, on).empty();
    bool isOff = differences(*picture, off).empty();
    // Every shot has to be one complete phase; a picture that mixes the two, or differs in the
    // steady text, fails at once.
    ASSERT_TRUE(isOn || isOff) << differences(*picture, on);
    seenOn |= isOn;
    seenOff |= isOff;
  }
  EXPECT_TRUE(seenOn);
  EXPECT_TRUE(seenOff);
}

struct XKeyCase {
  const char* name;
  // In xdotool's notation: strokes separated by spaces, keys held together joined by '+'.
  const char* xdotoolKeys;
  std::vector<KeyEvent> presses;  // in order; every one is released again
};

void PrintTo(const XKeyCase& testCase, std::ostream* os) {
  *os << testCase.name;
}

// Takes the parameter through WithParamInterface because the fixture already derives from Test,
// and TestWithParam would bring in that base a second time.
class WindowKeys : public WindowOnXvfb, public ::testing::WithParamInterface<XKeyCase> {};

bool isModifierOrLock(KeyCode key) {
  return key == KeyCode::Shift || key == KeyCode::Ctrl || key == KeyCode::Alt ||
         key == KeyCode::NumLock || key == KeyCode::CapsLock || key == KeyCode::ScrollLock;
}

TEST_P(WindowKeys, ReachTheProgramAsPressesAndReleases) {
  openWindow();
  keys(GetParam().xdotoolKeys);
  std::vector<KeyEvent> events = drain();

  std::vector<KeyEvent> presses;
  // Goes up with each press and down with each release, so it ends at 0 only when the two balance.
  // Events that are left out of the comparison below still count here.
  int held = 0;
  for (const KeyEvent& e : events) {
    held += e.isPress() ? 1 : -1;
    if (!e.isPress()) continue;
    // xdotool may toggle Num Lock around a keypad key; only the expected ones count then.
    bool expectedModifier = false;
    // In the keypad cases a Num Lock press is not among the expected keys and is passed over; in
    // the CapsLock case the lock is expected, so its presses are compared.
    for (const KeyEvent& want : GetParam().presses) expectedModifier |= want.key == e.key;
    if (isModifierOrLock(e.key) && !expectedModifier) continue;
    presses.push_back(e);
  }
  EXPECT_EQ(presses, GetParam().presses) << keyEventsText(events);
  EXPECT_EQ(held, 0) << "every press has its release: " << keyEventsText(events);
}

// A modifier arrives as a press of its own that already has its flag set, followed by the key with
// the same flag: "ctrl+c" gives Ctrl and then character 3. Caps Lock is struck twice, which leaves
// the lock as it was found.
INSTANTIATE_TEST_SUITE_P(
    Xdotool, WindowKeys,
    ::testing::Values(
        XKeyCase{"ShiftAlone", "shift", {keyEvent(KeyCode::Shift, 0, kModShift)}},
        XKeyCase{"CtrlAlone", "ctrl", {keyEvent(KeyCode::Ctrl, 0, kModCtrl)}},
        XKeyCase{"AltAlone", "alt", {keyEvent(KeyCode::Alt, 0, kModAlt)}},
        XKeyCase{"Letters",
                 "h shift+i",
                 {keyEvent(KeyCode::Character, 'h', 0), keyEvent(KeyCode::Shift, 0, kModShift),
                  keyEvent(KeyCode::Character, 'I', kModShift)}},
        XKeyCase{"CtrlC",
                 "ctrl+c",
                 {keyEvent(KeyCode::Ctrl, 0, kModCtrl), keyEvent(KeyCode::Character, 3, kModCtrl)}},
        XKeyCase{"CtrlBreak",
                 "ctrl+Pause",
                 {keyEvent(KeyCode::Ctrl, 0, kModCtrl), keyEvent(KeyCode::Pause, 0, kModCtrl)}},
        XKeyCase{
            "CtrlPrintScreen",
            "ctrl+Print",
            {keyEvent(KeyCode::Ctrl, 0, kModCtrl), keyEvent(KeyCode::PrintScreen, 0, kModCtrl)}},
        XKeyCase{"CtrlEnter",
                 "ctrl+Return",
                 {keyEvent(KeyCode::Ctrl, 0, kModCtrl), keyEvent(KeyCode::Enter, 10, kModCtrl)}},
        XKeyCase{
            "FunctionKeys", "F1 F5", {keyEvent(KeyCode::F1, 0, 0), keyEvent(KeyCode::F5, 0, 0)}},
        XKeyCase{"GreyAndKeypadUp",
                 "Up KP_Up",
                 {keyEvent(KeyCode::Up, 0, 0), keyEvent(KeyCode::Up, 0, 0, P, true)}},
        XKeyCase{"KeypadEnter", "KP_Enter", {keyEvent(KeyCode::Enter, 13, 0, P, true)}},
        XKeyCase{"AltLetter",
                 "alt+x",
                 {keyEvent(KeyCode::Alt, 0, kModAlt), keyEvent(KeyCode::Character, 'x', kModAlt)}},
        XKeyCase{"CapsLock",
                 "Caps_Lock Caps_Lock",
                 {keyEvent(KeyCode::CapsLock, 0, 0), keyEvent(KeyCode::CapsLock, 0, 0)}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(WindowOnXvfb, AltEnterIsTheWindowsOwn) {
  openWindow();
  keys("alt+Return alt+Return");
  std::vector<KeyEvent> events = drain();
  // Compares the key alone, so that neither a press nor a release of Enter may come through.
  for (const KeyEvent& e : events) EXPECT_NE(e.key, KeyCode::Enter) << keyEventsText(events);
  EXPECT_FALSE(events.empty());  // the Alt presses themselves do reach the program
}

TEST_F(WindowOnXvfb, WaitEndsOnShiftAloneAndLeavesNothingQueued) {
  SdlWindow& window = openWindow();
  PosixClock clock;
  Console console(window, printer_);
  KeyboardMonitor monitor(window, clock, console);
  // Runs in the background with its output redirected, so system() returns at once and the key
  // arrives about 0.3 seconds later, when the wait below is under way.
  std::string command =
      "(sleep 0.3; xdotool key --window " + windowId_ + " shift) >/dev/null 2>&1 &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto before = clock.now();
  monitor.waitForKey(20);
  // Far less than the wait's 20 seconds: the key ended it, not the time.
  EXPECT_LT(clock.now() - before, std::chrono::seconds(15));
  // Leaves time for the release of Shift to arrive, so that the check of the queue covers it as
  // well as the press.
  monitor.pump(milliseconds(300));
  EXPECT_TRUE(monitor.queueEmpty());
  EXPECT_FALSE(monitor.quitRequested());
}

TEST_F(WindowOnXvfb, CloseButtonAsksTheProgramToEnd) {
  SdlWindow& window = openWindow();
  ASSERT_TRUE(x11::sendDeleteWindow(screen_->name().c_str(), std::stoul(windowId_)));
  // The ten seconds are only an upper limit for a slow machine; next() returns as soon as the
  // event is there.
  std::optional<KeyEvent> event = window.next(milliseconds(10000));
  ASSERT_TRUE(event);
  // The character field is 0 here. A quit caused by a signal carries the signal's number in it
  // instead.
  EXPECT_EQ(*event, (KeyEvent{KeyCode::Quit, 0, 0, KeyAction::Press, false}));
}

TEST_F(WindowOnXvfb, BellWithoutAnAudioDeviceIsSilent) {
  SdlWindow& window = openWindow();
  window.bell();
  // Rung twice, so that the attempt after a failed one is covered too. The F2 that follows shows
  // that the window still delivers keys.
  window.bell();
  keys("F2");
  std::vector<KeyEvent> events = drain();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), keyEvent(KeyCode::F2, 0, 0));
}

TEST_F(WindowOnXvfb, BellPlaysItsToneOnTheAudioDevice) {
  // SDL's disk audio driver stands in for a sound card: it writes what it plays to a file.
  std::filesystem::path sound = dir_ / "bell.raw";
  // Must be set before the window is opened, and overrides the driver name that SetUp chose. The
  // next SetUp puts that name back.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", sound.c_str(), 1);
  SdlWindow& window = openWindow();
  window.bell();
  // Keeps the window running for three times the length of the tone, so that the whole of it can
  // be played.
  drain(milliseconds(BellTone::kMs * 3));
  // The window, and whatever it owns, is gone before the file is read back.
  window_.reset();

  std::ifstream in(sound, std::ios::binary);
  std::vector<int16_t> samples;
  int16_t sample = 0;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample);
  // The file also holds the silence played around the tone, so the stretch between the first and
  // the last nonzero sample is cut out.
  auto loud = [](int16_t s) { return s != 0; };
  auto first = std::find_if(samples.begin(), samples.end(), loud);
  ASSERT_NE(first, samples.end()) << samples.size() << " samples, all silent";
  // base() of a reverse iterator points one past the sample it found, so first and last form an
  // ordinary half-open range.
  auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  int flips = 0;
  for (auto it = first + 1; it != last; ++it) flips += (*it > 0) != (*(it - 1) > 0);
  // Two edges for each cycle: a tone of 800 Hz for 250 ms, for instance, would give 400.
  EXPECT_NEAR(flips, 2.0 * BellTone::kHz * BellTone::kMs / 1000, 4);
}

// ---- The real program in a window ------------------------------------------------------

#ifdef KARTOMIX_BINARY

// The screens of a session as the program draws them over fake hosts: the headless
// renderer's picture of each, to be matched by the window pixel for pixel.
struct SessionPictures {
  // All three pictures stay empty if the model session did not yield its three snapshots, so the
  // test checks this one before it relies on them.
  std::vector<uint32_t> menu;
  std::vector<uint32_t> help;
  std::vector<uint32_t> menuAfterShift;
};

SessionPictures sessionPictures() {
  // The calls up to run() only lay out the session: snapshot of the menu, F4, snapshot of the help
  // box, a later Shift with its release, and a last snapshot. run() then plays it from start to
  // end.
  testing::ProgramHarness program;
  program.snapshot();
  program.keys().fn(4);
  program.snapshot();
  program.keys()
      .pause(testing::kLater)
      .key(namedKey(KeyCode::Shift, kModShift))
      .release(KeyCode::Shift);
  program.snapshot();
  program.run();
  SessionPictures pictures;
  // Guards the indexing below when the session ended before it reached all its snapshots.
  if (program.snapshots.size() != 3) return pictures;
  pictures.menu = renderFrame(program.snapshots[0]);
  pictures.help = renderFrame(program.snapshots[1]);
  pictures.menuAfterShift = renderFrame(program.snapshots[2]);
  return pictures;
}

// kartomix --window, on a terminal of its own so that its input counts as the keyboard.
class WindowProgram {
 public:
  // `input`: what standard input holds instead of the terminal, if anything. `environment`:
  // "NAME=value" entries set for the program. `output`: the file that standard output goes
  // to instead of the terminal, as a desktop sends it to a log.
  WindowProgram(const std::string& display, const std::filesystem::path& dir,
                const std::optional<std::string>& input = std::nullopt,
                const std::vector<std::string>& environment = {},
                const std::optional<std::filesystem::path>& output = std::nullopt) {
    std::filesystem::path inputFile = dir / "standard-input";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program starts to read it.
    if (input) std::ofstream(inputFile, std::ios::binary) << *input;
    int follower = -1;
    // The test keeps the leader side and the program gets the follower as its terminal. If this
    // fails pid_ stays -1, started() is false, and attach() reports that there is no window.
    if (openpty(&leader_, &follower, nullptr, nullptr, nullptr) != 0) return;
    // Without this, drainTerminal() would block as soon as the program had nothing more to say.
    fcntl(leader_, F_SETFL, O_NONBLOCK);
    pid_ = fork();
    if (pid_ == 0) {
      // A session of its own detaches the program from the terminal that the tests run on.
      setsid();
      int in = input ? ::open(inputFile.c_str(), O_RDONLY) : follower;
      dup2(in, 0);
      int out = output ? ::open(output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : follower;
      dup2(out, 1);
      // Standard error stays on the terminal even when standard output goes to a file, so
      // written() can still show it.
      dup2(follower, 2);
      // The scratch directory becomes the current one, so files that the program or its children
      // create by relative name land there and vanish with it. A failure gives 126, apart from the
      // 127 of a failed exec.
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("DISPLAY", display.c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      setenv("SDL_AUDIODRIVER", "none-here", 1);
      // Applied after the fixed settings, so an entry can override them. Splitting at the first
      // '=' lets the value contain more of them; each entry must have at least one.
      for (const std::string& entry : environment) {
        size_t equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
      }
      execl(KARTOMIX_BINARY, KARTOMIX_BINARY, "--window", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Only the program should hold the follower side; a copy kept open here would hide from the
    // leader that the other end has closed.
    close(follower);
  }
  WindowProgram(const WindowProgram&) = delete;
  WindowProgram& operator=(const WindowProgram&) = delete;
  ~WindowProgram() {
    // Once waitForExit() has collected the process its number may belong to another one, so it
    // must not be signalled any more.
    if (pid_ > 0 && !exitStatus_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (leader_ >= 0) close(leader_);
  }

  // What the program wrote to its terminal is read, so that it never blocks; its last lines
  // are kept for a failure to show (a sanitizer's report among them).
  void drainTerminal() {
    char buffer[512];
    ssize_t got = 0;
    // Stops when nothing is waiting, since the descriptor does not block, and equally when the
    // other side has closed.
    while (leader_ >= 0 && (got = read(leader_, buffer, sizeof buffer)) > 0) {
      written_.append(buffer, static_cast<size_t>(got));
      if (written_.size() > kKeptBytes) written_.erase(0, written_.size() - kKeptBytes);
    }
  }
  std::string written() const { return "\n--- the program wrote:\n" + written_ + "\n--- end\n"; }

  // The exit status once the program has ended within `limit`.
  std::optional<int> waitForExit(milliseconds limit) {
    // Polls every 50 ms. A limit of 0 still makes one check, which keptForASecond() uses to ask
    // whether the program is alive. The result is remembered, so later calls return it at once.
    for (auto waited = milliseconds(0); !exitStatus_; waited += milliseconds(50)) {
      drainTerminal();
      int status = 0;
      // With WNOHANG waitpid returns 0 while the program runs and its pid once it has ended, and
      // it can be collected only once.
      if (waitpid(pid_, &status, WNOHANG) == pid_) exitStatus_ = status;
      if (exitStatus_ || waited >= limit) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return exitStatus_;
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  static constexpr size_t kKeptBytes = 16384;
  pid_t pid_ = -1;
  int leader_ = -1;
  // The raw status from waitpid, to be taken apart with WIFEXITED and WEXITSTATUS; empty while the
  // program has not been seen to end.
  std::optional<int> exitStatus_;
  std::string written_;
};

// Here the window belongs to another process, so window_ stays empty and openWindow() and drain()
// are not used. attach() sets windowId_ instead, and with it keys(), pressOnly() and shot() work
// on that window.
class ProgramWindow : public WindowOnXvfb {
 protected:
  void SetUp() override {
    WindowOnXvfb::SetUp();
    // A skip inside the base SetUp returns only from that function, so it has to be looked for
    // here before going on.
    if (IsSkipped()) return;
    std::string usage = output(std::string(KARTOMIX_BINARY) + " --help 2>&1");
    if (usage.find("--window") == std::string::npos) {
      GTEST_SKIP() << "this kartomix has no --window option";
    }
  }

  // Waits for the program's window; its id, or empty. Matched by process too: the window of
  // a program that has just ended may not be gone from the server yet. Its title may already
  // say that the program has ended.
  std::string findWindow(WindowProgram& program) {
    for (int i = 0; i < 200; ++i) {
      // Also done while waiting for pictures and for the exit: a program whose terminal has filled
      // up would block in a write and never get to what is awaited.
      program.drainTerminal();
      // --all makes xdotool require both conditions; by default one of them would be enough.
      std::string id =
          output("DISPLAY=" + screen_->name() + " xdotool search --all --pid " +
                 std::to_string(program.pid()) + " --name '^kartomix' 2>/dev/null | head -n 1");
      while (!id.empty() && id.back() == '\n') id.pop_back();
      if (!id.empty()) return id;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return "";
  }

  // Watches the window of `program`; false when none appeared.
  bool attach(WindowProgram& program) {
    windowId_ = program.started() ? findWindow(program) : "";
    return !windowId_.empty();
  }

  // Empty when the ended program's window still shows `expected` a second later; otherwise
  // what is wrong.
  std::string keptForASecond(WindowProgram& program, const std::vector<uint32_t>& expected) {
    std::this_thread::sleep_for(milliseconds(1000));
    // Collects the program if it has ended in the meantime, which counts as a failure: it should
    // still be waiting to be dismissed.
    if (program.waitForExit(milliseconds(0))) return "the window went away by itself";
    std::optional<Picture> later = shot();
    if (!later) return "no screenshot";
    return differences(*later, expected);
  }

  // Empty once the window shows `expected`; what still differs when it never does.
  std::string awaitPicture(WindowProgram& program, const std::vector<uint32_t>& expected) {
    // Keeps the latest finding, so that a timeout reports how the window last differed rather than
    // just that it did.
    std::string last = "no screenshot";
    for (int i = 0; i < 100; ++i) {
      program.drainTerminal();
      if (std::optional<Picture> picture = shot()) {
        last = differences(*picture, expected);
        if (last.empty()) return last;
      }
      std::this_thread::sleep_for(milliseconds(100));
    }
    return last;
  }
};

TEST_F(ProgramWindow, MenuHelpAndAWaitEndedByShiftMatchTheRendererPixelForPixel) {
  SessionPictures pictures = sessionPictures();
  ASSERT_FALSE(pictures.menu.empty());
  // If the two were alike, waiting for the help box would succeed on the menu before F4 had any
  // effect.
  ASSERT_NE(pictures.menu, pictures.help);
  WindowProgram program(screen_->name(), dir_);
  ASSERT_TRUE(attach(program)) << "no window appeared";

  EXPECT_EQ(awaitPicture(program, pictures.menu), "") << "menu";
  keys("F4");
  EXPECT_EQ(awaitPicture(program, pictures.help), "") << "help box";
  keys("shift");
  EXPECT_EQ(awaitPicture(program, pictures.menuAfterShift), "") << "menu after Shift";
  // Shift left nothing in front of the next command: F4 opens the help box again.
  keys("F4");
  EXPECT_EQ(awaitPicture(program, pictures.help), "") << "help box again";

  // The close button ends the program through its normal end.
  ASSERT_TRUE(x11::sendDeleteWindow(screen_->name().c_str(), std::stoul(windowId_)));
  std::optional<int> status = program.waitForExit(milliseconds(10000));
  ASSERT_TRUE(status) << "still running after the window was closed";
  // Tells a normal exit from death by a signal, for which WEXITSTATUS would mean nothing.
  ASSERT_TRUE(WIFEXITED(*status)) << program.written();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << program.written();
}

std::string windowName(const std::string& display, const std::string& windowId) {
  std::string name =
      output("DISPLAY=" + display + " xdotool getwindowname " + windowId + " 2>/dev/null");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Once the program has ended, the window keeps its last picture, and says so in its title,
// until the user dismisses it; the exit status is the program's own.
TEST_F(ProgramWindow, TheClosingScreenStaysUntilAKeyOrTheCloseButton) {
  testing::ProgramHarness model;
  // The model plays the same session without a window: F5 at the menu ends the program, and what
  // is on its screen after run() is the closing screen.
  model.snapshot().fn(5);
  ASSERT_EQ(model.run(), 0);
  ASSERT_EQ(model.snapshots.size(), 1u);
  std::vector<uint32_t> menu = renderFrame(model.snapshots[0]);
  std::vector<uint32_t> closing = renderFrame(model.screen());
  // Both pictures are awaited one after the other below, so they must differ for the second wait
  // to prove anything.
  ASSERT_NE(menu, closing);

  // Each round starts a new process, and attach() replaces the window id of the round before.
  for (bool closeButton : {false, true}) {
    SCOPED_TRACE(closeButton ? "dismissed by the close button" : "dismissed by a key");
    WindowProgram program(screen_->name(), dir_);
    ASSERT_TRUE(attach(program)) << "no window appeared";
    ASSERT_EQ(awaitPicture(program, menu), "") << "menu";
    keys("F5");
    EXPECT_EQ(awaitPicture(program, closing), "") << "closing screen";
    // Fatal, because dismissing a window that has already gone, or shows something else, would say
    // nothing.
    ASSERT_EQ(keptForASecond(program, closing), "");
    EXPECT_EQ(windowName(screen_->name(), windowId_), "kartomix - ended, press a key to close");
    if (closeButton) {
      ASSERT_TRUE(x11::sendDeleteWindow(screen_->name().c_str(), std::stoul(windowId_)));
    } else {
      pressOnly("space");
    }
    std::optional<int> status = program.waitForExit(milliseconds(10000));
    ASSERT_TRUE(status) << "still running after it was dismissed";
    ASSERT_TRUE(WIFEXITED(*status)) << program.written();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << program.written();
  }
}

// With standard input from a file nobody is asked to "Hit any key", so the window alone keeps
// the report on the screen until a key.
TEST_F(ProgramWindow, AFatalReportStaysUntilAKey) {
  const std::string commands = "header\r\n*\r\n";  // a star is no file name
  testing::ProgramHarness model;
  model.fake.streams.inputRedirected = true;
  model.fake.streams.input = commands;
  model.run();
  ASSERT_NE(testing::screenText(model.screen()).find("Bad file name"), std::string::npos)
      << testing::screenText(model.screen());
  std::vector<uint32_t> report = renderFrame(model.screen());
  // The exit status the same commands give without a window.
  std::filesystem::path commandFile = dir_ / "commands";
  std::ofstream(commandFile, std::ios::binary) << commands;
  // The expected status is taken from a run of the same binary on the same commands instead of
  // being written down here.
  int headless = std::system((std::string(KARTOMIX_BINARY) + " --headless < '" +
                              commandFile.string() + "' > /dev/null 2>&1")
                                 .c_str());
  ASSERT_TRUE(WIFEXITED(headless));

  WindowProgram program(screen_->name(), dir_, commands);
  ASSERT_TRUE(attach(program)) << "no window appeared";
  EXPECT_EQ(awaitPicture(program, report), "") << "the report";
  ASSERT_EQ(keptForASecond(program, report), "");
  // Goes to the window as a key event. Standard input is the command file and cannot supply this
  // key.
  pressOnly("Return");
  std::optional<int> status = program.waitForExit(milliseconds(10000));
  ASSERT_TRUE(status) << "still running after a key";
  ASSERT_TRUE(WIFEXITED(*status)) << program.written();
  EXPECT_EQ(WEXITSTATUS(*status), WEXITSTATUS(headless)) << program.written();
}

// Started with standard output in a log, as a desktop starts it, the window still shows the
// report where a terminal would, asks for a key and waits for it; the log gets the report too.
TEST_F(ProgramWindow, AReportIsShownAndLoggedWhenTheOutputGoesToALog) {
  // The same session over fake hosts, with the interpreter that lists drive C: in the window.
  testing::TemporaryDirectory modelDrive;
  testing::FakeHost fake;
  // Describes to the program a host with a screen of its own whose standard output is redirected,
  // which is the situation of a window started with a log.
  fake.streams.ownScreen = true;
  fake.streams.outputRedirected = true;
  std::vector<Frame> snapshots;
  auto snapshot = [&] { snapshots.push_back(fake.display.last); };
  // The first snapshot is the menu. F2 and Enter then lead to the report, and the second snapshot
  // is taken after a second at the prompt, before "k" answers it.
  fake.keys.then(snapshot).fn(2).type("\r").pause(std::chrono::seconds(1)).then(snapshot).type("k");
  PosixFileSystem modelFiles(modelDrive.path());
  InProcessShell modelShell(modelFiles);
  int modelStatus = runKartomix(Host{fake.display, fake.keys, fake.clock, fake.streams,
                                     fake.printer, modelFiles, modelShell});
  // The same status is required of the real program at the end of the test.
  ASSERT_EQ(modelStatus, 52);
  ASSERT_EQ(snapshots.size(), 2u);
  const std::string screen = testing::screenText(snapshots[1]);
  const size_t reportAt = screen.find("Bad file name or number in line 123 of module KARTMIX");
  ASSERT_NE(reportAt, std::string::npos) << screen;
  // The second snapshot must show the prompt as well as the report, since the window is compared
  // with that very picture.
  ASSERT_NE(screen.find("Hit any key to return to system"), std::string::npos) << screen;
  std::vector<uint32_t> menu = renderFrame(snapshots[0]);
  std::vector<uint32_t> atThePrompt = renderFrame(snapshots[1]);

  std::filesystem::path log = dir_ / "program.log";
  WindowProgram program(screen_->name(), dir_, std::nullopt, {}, log);
  ASSERT_TRUE(attach(program)) << "no window appeared";
  ASSERT_EQ(awaitPicture(program, menu), "") << "menu";
  keys("F2 Return");
  EXPECT_EQ(awaitPicture(program, atThePrompt), "") << screen;
  // Still there a second later: the prompt waits for its key.
  ASSERT_EQ(keptForASecond(program, atThePrompt), "");
  std::ifstream in(log, std::ios::binary);
  std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The log is read while the program still waits at its prompt, but the model's output is that of
  // a finished session. Equality therefore also means that the key adds nothing to the log.
  EXPECT_EQ(logged, fake.streams.output);
  EXPECT_EQ(logged.substr(0, 2), "\r\n");
  EXPECT_NE(logged.find("Bad file name or number in line 123"), std::string::npos) << logged;
  pressOnly("Return");
  std::optional<int> status = program.waitForExit(milliseconds(10000));
  ASSERT_TRUE(status) << "still running after the key";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 52);
}

// Ctrl with \\, ], ^ or _ is refused with a beep in the window too: the line holds only the
// letters typed around them.
TEST_F(ProgramWindow, CtrlWithPunctuationTypesNothing) {
  testing::ProgramHarness model;
  // The model types the two letters alone, so its picture shows the line as it should look when
  // the refused keys have left no trace.
  model.snapshot().fn(1).then([] {}).type("ab");
  model.snapshot();
  model.run();
  ASSERT_EQ(model.snapshots.size(), 2u);
  std::vector<uint32_t> menu = renderFrame(model.snapshots[0]);
  std::vector<uint32_t> typed = renderFrame(model.snapshots[1]);

  WindowProgram program(screen_->name(), dir_);
  ASSERT_TRUE(attach(program)) << "no window appeared";
  ASSERT_EQ(awaitPicture(program, menu), "") << "menu";
  // The Ctrl strokes lie between the two letters, so any character they inserted would stand
  // between a and b and move the b.
  keys("F1 a ctrl+backslash ctrl+bracketright ctrl+6 ctrl+shift+6 ctrl+minus ctrl+shift+minus b");
  EXPECT_EQ(awaitPicture(program, typed), "") << testing::screenText(model.snapshots[1]);
}

// A child program run from the window gets the window's keys as a terminal's bytes, and
// the close button or a signal ends it, and what it started, with the program.
TEST_F(ProgramWindow, ChildProgramGetsTheKeysAndEndsWithTheProgram) {
  struct Case {
    const char* name;
    int signal;  // 0: the close button
  };
  for (Case c : {Case{"close button", 0}, Case{"SIGTERM", SIGTERM}}) {
    std::filesystem::path script = dir_ / "child.sh";
    // The script ignores the hangup signal, starts a background job and, after reading one line,
    // loops for ever. Neither process ends by itself soon, so their disappearance shows that the
    // program ended them. The line is written back without a newline.
    std::ofstream(script) << "#!/bin/sh\n"
                             "trap '' HUP; echo $$ > child.pid; sleep 1000 & echo $! > job.pid\n"
                             "IFS= read -r line; printf '%s' \"$line\" > typed.txt\n"
                             "while :; do sleep 0.05; done\n";
    // The script is started as a program, so it needs the execute permission that a new file does
    // not have.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Files left by the previous round would otherwise satisfy waitForFile() at once with the old
    // process numbers.
    for (const char* name : {"child.pid", "job.pid", "typed.txt"})
      std::filesystem::remove(dir_ / name);
    WindowProgram program(screen_->name(), dir_, std::nullopt, {"COMSPEC=" + script.string()});
    ASSERT_TRUE(attach(program)) << "no window appeared";
    keys("F2");
    // A file that does not exist yet reads as an empty string, which is how waitForFile() tells
    // that it has to go on waiting.
    auto readFile = [&](const char* name) {
      std::ifstream in(dir_ / name);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto waitForFile = [&](const char* name) {
      // At most 200 rounds of 25 ms, about five seconds; after that the caller gets an empty
      // string.
      for (int i = 0; i < 200 && readFile(name).empty(); ++i) {
        program.drainTerminal();
        std::this_thread::sleep_for(milliseconds(25));
      }
      return readFile(name);
    };
    // The script writes job.pid after child.pid, so once this one has content both numbers are
    // available for the checks at the end.
    std::string childPid = waitForFile("job.pid");
    ASSERT_FALSE(childPid.empty()) << c.name << ": the child did not start";
    // The script's `read` returns only at the end of a line, so typed.txt appears only if Return
    // has reached it as one.
    keys("h i Return");
    EXPECT_EQ(waitForFile("typed.txt"), "hi") << c.name;

    if (c.signal == 0) {
      ASSERT_TRUE(x11::sendDeleteWindow(screen_->name().c_str(), std::stoul(windowId_)));
    } else {
      ASSERT_EQ(kill(program.pid(), c.signal), 0);
    }
    std::optional<int> status = program.waitForExit(milliseconds(10000));
    ASSERT_TRUE(status) << c.name << ": still running";
    ASSERT_TRUE(WIFEXITED(*status)) << c.name << program.written();
    // The usual shell convention for an end by signal: SIGTERM is 15, so the program exits with
    // 143. WIFEXITED above requires that it exits itself and is not killed outright.
    EXPECT_EQ(WEXITSTATUS(*status), c.signal == 0 ? 0 : 128 + c.signal)
        << c.name << program.written();
    for (const char* name : {"child.pid", "job.pid"}) {
      // stoi stops at the newline that echo wrote after the number.
      int pid = std::stoi(readFile(name));
      EXPECT_TRUE(testing::processGone(pid, 2000)) << c.name << ": " << name;
      // Clears away a process that did survive, so that a failure here leaves nothing running
      // after the tests.
      if (!testing::processGone(pid)) kill(pid, SIGKILL);
    }
  }
}

#endif

// Last, since a quit request is kept for every later window of the process.
TEST_F(WindowOnXvfb, SignalEndsAWaitWithoutAKey) {
  SdlWindow& window = openWindow();
  // The request comes from a second thread because this one is held in next(). The delay lets that
  // wait begin first.
  std::thread signaller([] {
    std::this_thread::sleep_for(milliseconds(200));
    SdlWindow::requestQuit(SIGHUP);
  });
  std::optional<KeyEvent> event = window.next(milliseconds(-1));
  // Joined before the first fatal assertion: returning from the test with the thread still
  // joinable would terminate the whole process.
  signaller.join();
  ASSERT_TRUE(event);
  // The signal's number travels in the character field of the Quit event, where the close button
  // leaves 0.
  EXPECT_EQ(*event,
            (KeyEvent{KeyCode::Quit, static_cast<uint8_t>(SIGHUP), 0, KeyAction::Press, false}));
}

#endif

}  // namespace
}  // namespace kartomix
