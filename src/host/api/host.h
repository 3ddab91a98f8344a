// The machine as the program sees it: one of each host service, chosen once at start-up by
// whoever starts the program (the launcher, a test, another front end).
#pragma once

#include "host/api/clock.h"
#include "host/api/display.h"
#include "host/api/file_system.h"
#include "host/api/key_events.h"
#include "host/api/printer.h"
#include "host/api/processes.h"
#include "host/api/standard_streams.h"

namespace kartomix {

struct Host {
  Display& display;
  KeyEvents& keys;
  Clock& clock;
  StandardStreams& streams;
  Printer& printer;
  FileSystem& files;
  Processes& processes;
};

}  // namespace kartomix
