#include "host/picture/recording_display.h"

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

std::string RecordingDisplay::screenDump() const {
  return frameText(last_);
}

std::optional<std::string> RecordingDisplay::screenshot() const {
  return encodePng(renderFrame(last_), kWidthPx, kHeightPx);
}

}  // namespace kartomix
