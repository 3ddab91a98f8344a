#include "host/picture/recording_display.h"

#include <fstream>

#include "host/picture/frame_renderer.h"
#include "host/picture/png_file.h"
#include "host/picture/screen_text.h"

namespace kartomix {

void RecordingDisplay::show(const Frame& frame) {
  last_ = frame;
  inner_.show(frame);
}

void RecordingDisplay::restoreStartMode() {
  // The mode set at the end only empties the screen: the dump keeps what was last seen.
  inner_.restoreStartMode();
}

bool RecordingDisplay::writeScreenDump(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << frameText(last_);
  out.close();
  return static_cast<bool>(out);
}

bool RecordingDisplay::writeScreenshot(const std::string& path) const {
  return writePng(path, renderFrame(last_), kWidthPx, kHeightPx);
}

}  // namespace kartomix
