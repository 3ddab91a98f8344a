// The closing screen: the name in block letters and the credits, in text mode.
#include <array>
#include <string_view>

#include "app/kartomix.h"

namespace kartomix {
namespace {

// Ends the program on a text screen. QuitProgram(), the procedure behind the command word fim,
// switches to mode 0, clears, prints the banner and the credits, and then hands over to
// runtime_.end.endProgram(). The colour is set before each group of lines, since the printText()
// calls pass none.
constexpr int kTextMode = 0;
constexpr int kBannerColour = 12;
constexpr int kCreditsColour = 15;

constexpr std::array<std::string_view, 5> kBanner = {
    "  K   K   AAA   RRRR   TTTTT   OOO   M   M  IIIII  X   X",
    "  K  K   A   A  R   R    T    O   O  MM MM    I     X X ",
    "  KKK    AAAAA  RRRR     T    O   O  M M M    I      X  ",
    "  K  K   A   A  R  R     T    O   O  M   M    I     X X ",
    "  K   K  A   A  R   R    T     OOO   M   M  IIIII  X   X",
};

constexpr std::string_view kVersionLead = "KARTOMIX - ";
constexpr std::string_view kCredits = "Programed by Zu-K4rn";

}  // namespace

void Kartomix::QuitProgram() {
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): it names the procedure until the end.
  auto here = procedure(ProcedureId::QuitProgram);
  statement();
  console_.switchMode(kTextMode);
  statement();
  console_.clearScreen();
  statement();
  console_.setColours(kBannerColour);
  // Each banner row is a statement of its own, so the loop calls statement() five times.
  for (std::string_view line : kBanner) {
    statement();
    console_.printText(line, EndLine::yes);
  }
  statement();
  console_.setColours(kCreditsColour);
  statement();
  console_.printText("", EndLine::yes);
  statement();
  // EndLine::no keeps the version text, set in StartUp(), on the same row; both calls belong to
  // one statement.
  console_.printText(kVersionLead, EndLine::no);
  console_.printText(versionText_, EndLine::yes);
  statement();
  console_.printText(kCredits, EndLine::yes);
  statement();
  console_.printText("", EndLine::yes);
  statement();
  runtime_.end.endProgram();
}

}  // namespace kartomix
