// The console's picture as plain text, for screen dumps and for tests.
#pragma once

#include <string>

#include "host/api/frame.h"

namespace kartomix {

// One row: its characters as UTF-8 up to the last one that is not blank (byte 0 counts as a
// blank, as it shows).
std::string frameRowText(const Frame& frame, int row);

// The 25 rows, each followed by a line feed.
std::string frameText(const Frame& frame);

// The rows that hold anything, each as "NN|text" with a line below it of the colour of every
// cell in hex ("." for a blank), so that colours are compared as text too.
std::string frameColouredText(const Frame& frame);

}  // namespace kartomix
