// The pictures that the page must show, as the program draws them over fake hosts with the
// page's own drive C: and in-process interpreter: the screens that a headless run cannot
// end on, because their waits end at once there.
//   reference_pictures DRIVE FOLDER   writes FOLDER/<screen>.png and .txt (the screen's text)
//                                     for the ROM files in DRIVE
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/kartomix.h"
#include "host/picture/frame_renderer.h"
#include "host/picture/png_file.h"
#include "host/picture/screen_text.h"
#include "host/posix/posix_file_system.h"
#include "host/web/in_process_shell.h"
#include "support/fake_host.h"

namespace kartomix::testing {
namespace {

struct Session {
  std::vector<std::string> names;  // one picture for each snapshot step of the script
  std::function<void(ScriptedKeys&, const std::function<void()>&)> script;
};

bool runSession(const std::string& drive, const std::string& folder, const Session& session) {
  FakeHost fake;
  std::vector<Frame> snapshots;
  auto snapshot = [&] { snapshots.push_back(fake.display.last); };
  session.script(fake.keys, [&] { fake.keys.then(snapshot); });

  PosixFileSystem files(drive);
  InProcessShell processes(files);
  Host host = fake.host(files);
  runKartomix(
      Host{host.display, host.keys, host.clock, host.streams, host.printer, files, processes});

  if (snapshots.size() != session.names.size()) {
    std::fprintf(stderr, "reference_pictures: %zu of %zu pictures\n", snapshots.size(),
                 session.names.size());
    return false;
  }
  for (size_t i = 0; i < snapshots.size(); ++i) {
    std::string path = folder + "/" + session.names[i];
    std::FILE* text = std::fopen((path + ".txt").c_str(), "wb");
    std::string screen = frameText(snapshots[i]);
    bool written =
        text != nullptr && std::fwrite(screen.data(), 1, screen.size(), text) == screen.size();
    if (text != nullptr && std::fclose(text) != 0) written = false;
    if (!written || !writePng(path + ".png", renderFrame(snapshots[i]), kWidthPx, kHeightPx)) {
      std::fprintf(stderr, "reference_pictures: cannot write %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

// A key that comes while the program waits, not before.
void later(ScriptedKeys& keys) {
  keys.pause(kLater);
}

const std::vector<Session> kSessions = {
    {{"help", "menu-after-shift"},
     [](ScriptedKeys& keys, const std::function<void()>& snapshot) {
       keys.fn(4);
       snapshot();
       later(keys);
       keys.key(namedKey(KeyCode::Shift, kModShift)).release(KeyCode::Shift);
       snapshot();
     }},
    {{"break"},
     [](ScriptedKeys& keys, const std::function<void()>& snapshot) {
       later(keys);
       keys.key(namedKey(KeyCode::Ctrl, kModCtrl)).key(namedKey(KeyCode::Pause, kModCtrl));
       snapshot();
     }},
    {{"labels"},
     [](ScriptedKeys& keys, const std::function<void()>& snapshot) {
       later(keys);
       keys.key(namedKey(KeyCode::Ctrl, kModCtrl)).key(charKey(20, kModCtrl));
       snapshot();
     }},
    {{"header-title"},
     [](ScriptedKeys& keys, const std::function<void()>& snapshot) {
       keys.fn(1).type("2048.gb\r");
       snapshot();
     }},
    {{"header-report"},
     [](ScriptedKeys& keys, const std::function<void()>& snapshot) {
       keys.fn(1).type("a.b.c\r");  // two dots: no DOS name
       keys.pause(std::chrono::seconds(1));
       snapshot();
     }},
    {{"checksum-verdict"},
     [](ScriptedKeys& keys, const std::function<void()>& snapshot) {
       keys.fn(2).type("2048.gb\r");
       snapshot();
     }},
};

}  // namespace
}  // namespace kartomix::testing

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: reference_pictures DRIVE FOLDER\n");
    return 2;
  }
  for (const auto& session : kartomix::testing::kSessions) {
    if (!kartomix::testing::runSession(argv[1], argv[2], session)) return 1;
  }
  return 0;
}
