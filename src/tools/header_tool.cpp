// The header tool: shows the 16-byte cartridge title of a ROM file and writes a new one over
// it. The header checksum, which covers the title, is deliberately left as it was.
#include <array>
#include <string>
#include <string_view>

#include "app/kartomix.h"
#include "runtime/binary_file.h"

namespace kartomix {
namespace {

constexpr int kTextColour = 10;

constexpr std::array<std::string_view, 14> kIntroduction = {
    "=======================================================================",
    "===                     GB Header W1DG                              ===",
    "=======================================================================",
    "",
    "",
    "This is the utility used for handle the several Header problems with GB",
    "ROMS",
    "",
    "Remember that a header must   be / have :",
    "1...16 Letters / Spaces",
    "2...Must be CAPITAL LETTERS ONLY",
    "",
    "Leave the 'Name of the ROM' prompt blank to quit Header W1DG",
    "",
};
constexpr std::string_view kRomNamePrompt = "Name of the ROM >";
constexpr std::string_view kActualHeader = "Actual Header : ";
constexpr std::string_view kChangeAdvice =
    "To change the header type it below, if you don't wanna change then leave";
constexpr std::string_view kChangeAdviceEnd = "it blank";
constexpr std::string_view kNewTitlePrompt = ">";
constexpr std::string_view kDone = "Done!";

// The title field of the cartridge header is at offsets 0x134 to 0x143; the file's positions
// count from 1.
constexpr int32_t kTitleFirstPosition = 0x134 + 1;
constexpr size_t kTitleLength = 16;
constexpr int kRomFile = 1;

const InputSpec kPromptInput{1, true, false};

}  // namespace

void Kartomix::HeaderTool() {
  auto here = procedure(ProcedureId::HeaderTool);
  statement();
  std::string currentTitle(kTitleLength, ' ');  // its length sets the size of the read
  std::string romName;
  std::string newTitle;
  statement();
  console_.clearScreen();
  statement();
  console_.setColours(kTextColour);
  for (std::string_view line : kIntroduction) {
    statement();
    console_.printText(line, EndLine::yes);
  }
  statement();
  keyboard_.inputLine(kRomNamePrompt, kPromptInput, romName);
  statement();
  if (romName != "") {
    statement();
    files_.openFile(romName, kRomFile);
    statement();
    files_.readAt(kRomFile, kTitleFirstPosition, currentTitle);
    statement();
    console_.printText("", EndLine::yes);
    statement();
    console_.printText(kActualHeader, EndLine::no);
    console_.printText(currentTitle, EndLine::yes);
    statement();
    console_.printText("", EndLine::yes);
    statement();
    console_.printText(kChangeAdvice, EndLine::yes);
    statement();
    console_.printText(kChangeAdviceEnd, EndLine::yes);
    statement();
    keyboard_.inputLine(kNewTitlePrompt, kPromptInput, newTitle);
    statement();
    if (newTitle != "") {
      statement();
      // Only the field is ever written: a longer title loses what would spill past it.
      files_.writeAt(kRomFile, kTitleFirstPosition,
                     std::string_view(newTitle).substr(0, kTitleLength));
    }
  }
  runtime_.end.numberedStatement();
  files_.closeFile(kRomFile);
  statement();
  console_.printText(kDone, EndLine::yes);
}

}  // namespace kartomix
