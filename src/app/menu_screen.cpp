// The main screen: the title, the five entries with their keys, and the line under the title.
#include <array>
#include <string_view>

#include "app/kartomix.h"

namespace kartomix {
namespace {

constexpr std::string_view kTitle = "KARTOMIX";
constexpr int kTitleRow = 5;
constexpr int kTitleColumn = 30;
constexpr int kTitleColour = 10;

// Entry i sits on row 10 + i, so the five entries fill rows 10 to 14.
constexpr int kFirstEntryRow = 10;
// A three-character label from column 25 ends at column 27, just before the entry text at 28.
constexpr int kKeyColumn = 25;
constexpr int kKeyColour = 12;
constexpr int kEntryColumn = 28;
constexpr int kEntryColour = 4;

// Paired by index with kEntryTexts: index 2 puts "F3." and " Version  W1DG" on row 12.
constexpr std::array<std::string_view, 5> kKeyLabels = {"F1.", "F2.", "F3.", "F4.", "F5."};
constexpr std::array<std::string_view, 5> kEntryTexts = {
    " Header   W1DG", " CheckSum W1DG", " Version  W1DG", " Help     W1DG", " Quit KARTOMIX",
};

// In pixels, not text cells, so moving the title's row or column leaves the line where it is.
constexpr PixelPoint kRuleFrom{170, 75};
constexpr PixelPoint kRuleTo{350, 75};
constexpr int kRuleColour = 10;
constexpr int kPlainLine = 0;

}  // namespace

void Kartomix::DrawMenu() {
  // Named so that it lives until the method returns; a temporary would be destroyed at once.
  auto here = procedure(ProcedureId::DrawMenu);
  statement();
  console_.moveCursor(kTitleRow, kTitleColumn);
  console_.setColours(kTitleColour);
  console_.printText(kTitle, EndLine::yes);
  // The bound is a literal, so it must change together with both arrays.
  for (int i = 0; i < 5; ++i) {
    statement();
    console_.moveCursor(kFirstEntryRow + i, kKeyColumn);
    console_.setColours(kKeyColour);
    console_.printText(kKeyLabels[i], EndLine::yes);
  }
  for (int i = 0; i < 5; ++i) {
    statement();
    console_.moveCursor(kFirstEntryRow + i, kEntryColumn);
    console_.setColours(kEntryColour);
    console_.printText(kEntryTexts[i], EndLine::yes);
  }
  statement();
  console_.drawLine(kRuleFrom, kRuleTo, kRuleColour, kSolidLine, kPlainLine);
}

}  // namespace kartomix
