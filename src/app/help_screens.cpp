// The version screen and the help box; both wait for a key, which stays queued.
#include <array>
#include <string>
#include <string_view>

#include "app/kartomix.h"

#ifndef KARTOMIX_CONTACT_ADDRESS
// Shows two screens in answer to command words and waits on each for a key through
// monitor_.waitForKey(). VersionTool() prints one message at a fixed position and returns after
// the wait; HelpScreen() prints a 20-row box, waits, then clears and redraws the menu. One row of
// the box is built at run time by contactLine() from an address that the build can set.
#define KARTOMIX_CONTACT_ADDRESS "zu-k4rn@example.net"
#endif

namespace kartomix {
namespace {

constexpr int kTextColour = 12;

constexpr std::string_view kNotImplemented = "This feature is not implemented!!";
constexpr int kNotImplementedRow = 10;
constexpr int kNotImplementedColumn = 10;
constexpr int32_t kVersionWaitSeconds = 0;  // no time limit

// The author's address, centred on row 14 of the help box.
constexpr std::string_view kContactAddress = KARTOMIX_CONTACT_ADDRESS;
// 20000 seconds is a little over five and a half hours; 0 here would mean no limit.
constexpr int32_t kHelpWaitSeconds = 20000;

constexpr std::string_view kRule =
    "=====================================================================";
constexpr std::string_view kEmptyBoxLine =
    "====                                                             ====";
// The empty text marks a row for HelpScreen() to replace with contactLine(), so any other empty
// row put in kHelpBox would show the address too; blank rows use kEmptyBoxLine.
constexpr std::string_view kContactLine = "";  // made from kContactAddress

constexpr std::array<std::string_view, 20> kHelpBox = {
    kRule,
    "====                        KARTOMIX                             ====",
    kRule,
    kEmptyBoxLine,
    "====                         HELP                                ====",
    kEmptyBoxLine,
    "====         Welcome to the KARTOMIX, this is the ultimate       ====",
    "====         Gameboy ROMS utility.                               ====",
    "====         All its use is extremely easy. Its intuitive        ====",
    "====         And if you can use a GB emulator you should         ====",
    "====         no problems with KARTOMIX at all..                  ====",
    kEmptyBoxLine,
    "====         Any questions and suggestions :                     ====",
    kContactLine,
    kEmptyBoxLine,
    "====           Programed by  Zu-K4rn for Qorvinet                ====",
    kEmptyBoxLine,
    kRule,
    kEmptyBoxLine,
    kRule,
};

// The contact line keeps the box's width whatever the address's length.
std::string contactLine() {
  constexpr size_t kBorder = 4;
  size_t inside = kRule.size() - 2 * kBorder;
  // Cutting the address to the inside width keeps the unsigned subtractions below from wrapping
  // round.
  std::string_view address = kContactAddress.substr(0, inside);
  size_t left = (inside - address.size()) / 2;
  std::string line(kRule.substr(0, kBorder));
  line.append(left, ' ');
  line += address;
  // The right side takes the odd blank: with 43 columns to spare, left is 21 and 22 go here.
  line.append(inside - left - address.size(), ' ');
  line += kRule.substr(0, kBorder);
  return line;
}

}  // namespace

// No menu is drawn here, as the command loop clears the screen and draws it on its next pass.
void Kartomix::VersionTool() {
  auto here = procedure(ProcedureId::VersionTool);
  statement();
  console_.clearScreen();
  statement();
  console_.setColours(kTextColour);
  statement();
  console_.moveCursor(kNotImplementedRow, kNotImplementedColumn);
  statement();
  console_.printText(kNotImplemented, EndLine::yes);
  statement();
  monitor_.waitForKey(kVersionWaitSeconds);
}

void Kartomix::HelpScreen() {
  auto here = procedure(ProcedureId::HelpScreen);
  statement();
  console_.clearScreen();
  statement();
  console_.setColours(kTextColour);
  for (std::string_view line : kHelpBox) {
    statement();
    if (line.empty()) {
      console_.printText(contactLine(), EndLine::yes);
    } else {
      console_.printText(line, EndLine::yes);
    }
  }
  statement();
  monitor_.waitForKey(kHelpWaitSeconds);
  statement();
  console_.clearScreen();
  statement();
  DrawMenu();
}

}  // namespace kartomix
