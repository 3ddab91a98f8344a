// Passes everything to the real display and keeps the last picture the program showed, for
// the screen dump and the screenshot that the launcher writes at the end.
#pragma once

#include <optional>
#include <string>

#include "host/api/display.h"

namespace kartomix {

class RecordingDisplay final : public Display {
 public:
  explicit RecordingDisplay(Display& inner) : inner_(inner) {}

  void show(const Frame& frame) override;
  void bell() override { inner_.bell(); }
  int startMode() const override { return inner_.startMode(); }
  void restoreStartMode() override;
  void holdLastPicture() override { inner_.holdLastPicture(); }
  void close() override { inner_.close(); }

  const Frame& last() const { return last_; }

  // The last picture as the screen dump's text, and as a PNG (nullopt when it cannot be made).
  std::string screenDump() const;
  std::optional<std::string> screenshot() const;

 private:
  Display& inner_;
  Frame last_;
};

}  // namespace kartomix
