/*
 * Tracks where the program stands and carries out its end. The statement checks record the
 * location and then look at the monitor's requests, which may switch the printer echo, hold the
 * program in a pause, or throw to end it. The report functions write the message, for a fatal
 * error with the recorded location; promptForKey waits for a key, and restoreScreen settles the
 * picture. restoreScreen comes last, because it goes by what the report and the prompt have noted.
 */
#include "runtime/program_end.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

namespace kartomix {
namespace {

constexpr std::string_view kUnprintable = "Unprintable error";
constexpr std::string_view kHitAnyKey = "Hit any key to return to system";
constexpr std::string_view kBreakText = "*Break*";
constexpr std::string_view kIn = " in ";
constexpr std::string_view kOf = " of ";
constexpr std::string_view kLine = "line ";
constexpr std::string_view kModule = "module ";
constexpr std::string_view kAtAddress = " at address ";
constexpr std::string_view kNoLineNumber = "No line number in ";
constexpr std::string_view kNewLine = "\r\n";

// How long the prompt waits before it empties the keyboard queue and takes a key.
constexpr auto kPromptPause = std::chrono::milliseconds(100);

struct Message {
  ErrorNumber number;
  std::string_view text;
};

constexpr std::array kErrorMessages{
    Message{ErrorNumber::IllegalFunctionCall, "Illegal function call"},
    Message{ErrorNumber::OutOfMemory, "Out of memory"},
    Message{ErrorNumber::OutOfStringSpace, "Out of string space"},
    Message{ErrorNumber::DeviceTimeout, "Device timeout"},
    Message{ErrorNumber::DeviceFault, "Device fault"},
    Message{ErrorNumber::OutOfPaper, "Out of paper"},
    Message{ErrorNumber::BadFileNameOrNumber, "Bad file name or number"},
    Message{ErrorNumber::FileNotFound, "File not found"},
    Message{ErrorNumber::FileAlreadyOpen, "File already open"},
    Message{ErrorNumber::DeviceIoError, "Device I/O error"},
    Message{ErrorNumber::DiskFull, "Disk full"},
    Message{ErrorNumber::InputPastEndOfFile, "Input past end of file"},
    Message{ErrorNumber::BadRecordNumber, "Bad record number"},
    Message{ErrorNumber::BadFileName, "Bad file name"},
    Message{ErrorNumber::TooManyFiles, "Too many files"},
    Message{ErrorNumber::DeviceUnavailable, "Device unavailable"},
    Message{ErrorNumber::PermissionDenied, "Permission denied"},
    Message{ErrorNumber::DiskNotReady, "Disk not ready"},
    Message{ErrorNumber::DiskMediaError, "Disk-media error"},
    Message{ErrorNumber::PathFileAccessError, "Path/File access error"},
    Message{ErrorNumber::PathNotFound, "Path not found"},
    Message{ErrorNumber::UnprintableError, kUnprintable},
    Message{ErrorNumber::StringSpaceCorrupt, "String space corrupt"},
    Message{ErrorNumber::OutOfStackSpace, "Out of stack space"},
    Message{ErrorNumber::Break, kBreakText},
};

// Keeps the low 16 bits, so 0x10001 gives 0001.
std::string hex4(unsigned value) {
  char text[8];
  (void)std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);  // 4 digits, masked
  return text;
}

}  // namespace

std::string_view errorMessage(ErrorNumber number) {
  for (const Message& message : kErrorMessages) {
    if (message.number == number) return message.text;
  }
  return kUnprintable;
}

// A number from 1 to 255 with a message of its own is the exit status itself: error 53 gives 53.
// StringSpaceCorrupt is 256 and does not fit, so it gives 255, as does a number without a message.
int exitStatusOf(ErrorNumber number) {
  if (number == ErrorNumber::Break) return kBreakExitStatus;
  auto value = static_cast<int>(number);
  bool ownText = errorMessage(number) != kUnprintable;
  return ownText && value > 0 && value < 256 ? value : 255;
}

uint16_t numberedLineAt(const ModuleIdentity& module, const ProgramLocation& where) {
  uint16_t found = 0;
  for (const NumberedLine& entry : module.lines) {
    bool before = entry.procedure < where.procedure ||
                  (entry.procedure == where.procedure && where.passedNumberedLine);
    if (before) found = entry.line;
  }
  return found;
}

std::string fatalReportText(ErrorNumber number, const ModuleIdentity& module,
                            const ProgramLocation& where) {
  std::string text(errorMessage(number));
  text += kIn;
  text += kLine;
  if (uint16_t line = numberedLineAt(module, where); line != 0) {
    text += std::to_string(line);
    text += kOf;
  } else {
    text += kNoLineNumber;
  }
  text += kModule;
  text += module.name;
  text += kAtAddress;
  // The failing call: its procedure as the segment, its line in our source as the offset.
  text += hex4(static_cast<unsigned>(where.procedure + 1));
  text += ':';
  text += hex4(where.sourceLine);
  return text;
}

ProgramEnd::ProgramEnd(Console& console, KeyboardMonitor& monitor, StandardStreams& streams,
                       Display& display)
    : console_(console), monitor_(monitor), streams_(streams), display_(display) {}

void ProgramEnd::statementCheck(SourceLine where) {
  // Stored before the check, because the check may throw and the report then names this line.
  location_.sourceLine = where.line;
  checkFlags();
}

void ProgramEnd::numberedStatement(SourceLine where) {
  location_.passedNumberedLine = true;
  statementCheck(where);
}

void ProgramEnd::checkFlags() {
  monitor_.pump(std::chrono::milliseconds(0));
  if (monitor_.takePrinterEchoRequest()) console_.setPrinterEcho(!console_.printerEcho());
  if (monitor_.takePauseRequest()) monitor_.startPause();
  // The program is held here until a key ends the pause. A quit request must end it too, or a
  // paused program could not be closed.
  while (monitor_.pauseInForce() && !monitor_.quitRequested()) {
    monitor_.pump(std::chrono::milliseconds(-1));
  }
  // When both a quit and a break are asked for, the quit wins.
  if (monitor_.quitRequested()) throw HostQuit{monitor_.quitSignal()};
  if (monitor_.takeBreakRequest()) fatalError(ErrorNumber::Break);
}

ProgramEnd::Procedure::Procedure(ProgramEnd& end, int procedure)
    : end_(end), saved_(end.location_), uncaughtAtEntry_(std::uncaught_exceptions()) {
  // A new procedure has passed no numbered line yet, and it keeps the caller's source line until
  // its first statement check.
  end_.location_ = ProgramLocation{procedure, false, saved_.sourceLine};
}

ProgramEnd::Procedure::~Procedure() {
  // When an exception leaves the procedure its location stays, so that the report names the place
  // that failed. The counts are compared because a procedure may also run and end normally while
  // an earlier exception is unwinding; it then restores the location as usual.
  if (std::uncaught_exceptions() > uncaughtAtEntry_) return;
  end_.location_ = saved_;
}

bool ProgramEnd::reportsOnConsole() const {
  return streams_.outputIsConsole() || streams_.consoleHasOwnScreen();
}

void ProgramEnd::writeSystem(std::string_view text) {
  // A window is the machine's screen: what a terminal would show there, it shows too, and a
  // log that standard output goes to still gets the report.
  if (reportsOnConsole()) console_.writeTeletype(text);
  if (!streams_.outputIsConsole()) streams_.writeOutput(text);
}

void ProgramEnd::reportFatal(ErrorNumber number) {
  reportOnScreen_ = reportsOnConsole();
  std::string text(kNewLine);
  text += fatalReportText(number, module_, location_);
  text += kNewLine;
  writeSystem(text);
}

void ProgramEnd::reportBreak() {
  monitor_.emptyQueue();
  reportOnScreen_ = reportsOnConsole();
  writeSystem(kBreakText);
}

bool ProgramEnd::promptForKey() {
  if (!streams_.inputIsConsole() || !reportsOnConsole()) return false;
  prompted_ = true;
  // The prompt asks whoever sees the screen; a log has no one to answer it.
  console_.writeTeletype(kNewLine);
  console_.writeTeletype(kHitAnyKey);
  monitor_.sleep(kPromptPause);
  // Keys typed before the prompt was shown do not answer it.
  monitor_.drainHost();
  // The drain reads the host even with keys queued, which pump with timeout 0 would not, so keys
  // still at the host are thrown away too.
  monitor_.emptyQueue();
  while (monitor_.queueEmpty() && monitor_.hasKeyboard() && !monitor_.quitRequested()) {
    monitor_.pump(std::chrono::milliseconds(-1));
  }
  // With no keyboard or after a quit request the loop can end without a key, and the result is
  // then false.
  bool answered = !monitor_.queueEmpty();
  monitor_.emptyQueue();
  console_.writeTeletype(kNewLine);
  return answered;
}

void ProgramEnd::restoreScreen(bool holdPicture) {
  if (console_.keyLabelsShown()) console_.setKeyLabels(false, LabelLine{});
  // With the input redirected nobody was asked for a key, and the start mode would clear the
  // report before anyone could read it: the picture is left as it stands.
  bool unread = reportOnScreen_ && !prompted_;
  bool restore = !unread && console_.used() && console_.mode() != display_.startMode();
  // The picture is presented when it stays or is to be held. Holding comes before the restore,
  // which changes the screen's mode.
  if (!restore || holdPicture) console_.present();
  if (holdPicture) display_.holdLastPicture();
  if (restore) display_.restoreStartMode();
}

}  // namespace kartomix
