// The CheckSum tool. Despite its name it reads no byte of the ROM: it lists the ROM files
// through the command shell and judges the named one by its length alone.
#include <array>
#include <string>
#include <string_view>

#include "app/kartomix.h"
#include "runtime/binary_file.h"
#include "runtime/shell_command.h"

namespace kartomix {
namespace {

constexpr int kTextColour = 12;

constexpr std::string_view kTitle = "GB CheckSum W1DG";
constexpr std::string_view kRule =
    "=====================================================================";
constexpr std::string_view kVersionLead = "At this ";
constexpr std::string_view kVersionTail = " this W1DG can only say that if a ROM CheckSUM";
constexpr std::array<std::string_view, 3> kExplanation = {
    "is right or wrong, and cannot fix it. Wait for this in another version",
    "while you thank for the existance of emulators that doesn't need checksum",
    "to be correct.",
};
constexpr std::string_view kListCommand = "dir .gb*";
constexpr std::string_view kNamePrompt = "Name of the ROM File >";
constexpr std::array<std::string_view, 2> kRightVerdict = {
    "This ROM CheckSum is RIGHT!",
    "Congratulations, you got a good dump for you to play.",
};
constexpr std::array<std::string_view, 3> kWrongVerdict = {
    "This ROM CheckSum is WRONG!!",
    "Sorry, but you have to play this on a emulator that allows no crc checking or",
    "see if you can redump, or get another dump for this game.",
};

// The lengths of a good dump. 38788 is no power of two, and it is meant to be there.
constexpr std::array<int32_t, 5> kGoodDumpLengths = {1048576, 524288, 32768, 38788, 131072};

constexpr int kRomFile = 1;
constexpr int32_t kWaitWithoutLimit = 0;

// The only input of the program whose prompt is followed by "? ".
const InputSpec kNameInput{1, false, false};

}  // namespace

void Kartomix::CheckSumTool() {
  auto here = procedure(ProcedureId::CheckSumTool);
  statement();
  std::string romFileName;
  statement();
  console_.clearScreen();
  statement();
  console_.setColours(kTextColour);
  statement();
  console_.printText(kTitle, EndLine::yes);
  statement();
  console_.printText(kRule, EndLine::yes);
  statement();
  console_.printText("", EndLine::yes);
  statement();
  console_.printText(kVersionLead, EndLine::no);
  console_.printText(versionText_, EndLine::no);
  console_.printText(kVersionTail, EndLine::yes);
  for (std::string_view line : kExplanation) {
    statement();
    console_.printText(line, EndLine::yes);
  }
  statement();
  console_.printText("", EndLine::yes);
  statement();
  shell_.runShellCommand(kListCommand);
  statement();
  console_.printText("", EndLine::yes);
  statement();
  keyboard_.inputLine(kNamePrompt, kNameInput, romFileName);
  statement();
  files_.openFile(romFileName, kRomFile);
  statement();
  int32_t length = files_.fileLength(kRomFile);
  bool good = false;
  for (int32_t goodLength : kGoodDumpLengths) good = good || length == goodLength;
  statement();
  console_.printText("", EndLine::yes);
  if (good) {
    for (std::string_view line : kRightVerdict) {
      statement();
      console_.printText(line, EndLine::yes);
    }
  } else {
    for (std::string_view line : kWrongVerdict) {
      statement();
      console_.printText(line, EndLine::yes);
    }
  }
  statement();
  monitor_.waitForKey(kWaitWithoutLimit);
  runtime_.end.numberedStatement();
  files_.closeFile(kRomFile);
}

}  // namespace kartomix
