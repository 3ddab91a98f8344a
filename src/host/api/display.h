// The display: shows the console's picture.
#pragma once

#include "host/api/frame.h"

namespace kartomix {

// The tone of a display that makes the bell's sound itself: the short beep of a PC speaker.
struct BellTone {
  static constexpr int kHz = 800;
  static constexpr int kMs = 250;
};

class Display {
 public:
  virtual ~Display() = default;

  // Make `frame` visible. Only what changed since the last call needs to be sent.
  virtual void show(const Frame& frame) = 0;

  // False for a display that draws the cells alone: in graphics mode the frames it is shown
  // have the pixels painted only in the cells that a line goes through, for the line's shape.
  virtual bool showsPixels() const { return true; }

  // Sound the bell, at the latest when the next picture is shown: a display may send it with
  // that picture.
  virtual void bell() = 0;

  // The display mode the screen was in when the program started (0: 80-column text).
  virtual int startMode() const { return 0; }

  // Set the start-up mode again, which clears the screen; the cursor goes to row 1, column 1.
  virtual void restoreStartMode() = 0;

  // The program has ended and nobody was asked for a key since its last picture: a display
  // that goes away with the process keeps that picture until the user dismisses it.
  virtual void holdLastPicture() {}

  // The program ends: leave the screen as it is, with the cursor where the frame has it.
  virtual void close() = 0;
};

}  // namespace kartomix
