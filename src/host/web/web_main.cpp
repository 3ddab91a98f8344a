// The web page's program: the same program over the page's host services, started again
// whenever it has ended and a key is pressed. Drive C: is the folder /drive, which the page
// fills from the user's files and keeps in the browser's storage.
#include "app/kartomix.h"
#include "host/posix/posix_file_system.h"
#include "host/web/in_process_shell.h"
#include "host/web/page_drive.h"
#include "host/web/web_host.h"

namespace kartomix {
namespace {

constexpr const char* kDriveFolder = "/drive";
constexpr const char* kPrinterFile = "/drive/KARTOMIX.PRN";

int runOnce(WebDisplay& display, WebKeys& keys) {
  WebClock clock;
  WebStreams streams;
  DrivePrinter printer(kPrinterFile);
  PosixFileSystem folder(kDriveFolder);
  PageDrive drive(folder, driveChanged, pageStorageRoom);
  InProcessShell processes(drive);
  return runKartomix(Host{display, keys, clock, streams, printer, drive, processes});
}

}  // namespace
}  // namespace kartomix

int main() {
  using namespace kartomix;
  WebDisplay display;
  WebKeys keys;
  for (;;) {
    int exitCode = runOnce(display, keys);
    programEnded(exitCode);
    keys.waitForPressAfterEnd();
  }
}
