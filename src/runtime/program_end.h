// The check before every statement, the fatal error report, and the end of the program.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "host/api/display.h"
#include "host/api/standard_streams.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/keyboard_monitor.h"
#include "runtime/source_line.h"

namespace kartomix {

// Thrown by endProgram; the end sequence follows with no error.
struct NormalEnd {};
// Thrown when the host asks the program to end (a signal, the window closed).
struct HostQuit {
  int signal = 0;
};

// A statement of the program text that carries a line number.
struct NumberedLine {
  int procedure = 0;  // index of its procedure in program-text order
  uint16_t line = 0;
};

// What the report says about the program: its module name and numbered lines.
struct ModuleIdentity {
  std::string_view name;  // exactly 8 characters, blank-padded
  std::span<const NumberedLine> lines;
};

// Where the program is: the procedure, whether its numbered statement has been passed,
// and the source line of the last statement check.
struct ProgramLocation {
  int procedure = 0;
  bool passedNumberedLine = false;
  uint32_t sourceLine = 0;
};

// The texts of the run-time errors and of the report; any number without a text of its
// own is "Unprintable error".
std::string_view errorMessage(ErrorNumber number);

// The line number that a report at `where` names, or 0 for "No line number in ".
uint16_t numberedLineAt(const ModuleIdentity& module, const ProgramLocation& where);

// The report row of a fatal error, without the carriage returns around it.
std::string fatalReportText(ErrorNumber number, const ModuleIdentity& module,
                            const ProgramLocation& where);

// The exit status after the report of `number`: the number itself, so that a script can tell
// the failure; 255 for a report without a number of its own ("Unprintable error" among them);
// 130 for the break, as for a Unix program that was interrupted.
int exitStatusOf(ErrorNumber number);
inline constexpr int kBreakExitStatus = 130;

class ProgramEnd {
 public:
  ProgramEnd(Console& console, KeyboardMonitor& monitor, StandardStreams& streams,
             Display& display);

  void setModule(const ModuleIdentity& module) { module_ = module; }

  // Before each statement: act on Ctrl+Break, pause and printer echo.
  void statementCheck(SourceLine where = SourceLine::here());
  // The statement that carries `line` in the line-number table.
  void numberedStatement(SourceLine where = SourceLine::here());
  // The flag part of the check, also made while a line input waits for a key.
  void checkFlags();

  // Marks the procedure being run, for the report; restores the caller's on leaving, unless
  // a failure is on its way to the report, which must name the place where it happened.
  class Procedure {
   public:
    Procedure(ProgramEnd& end, int procedure);
    ~Procedure();
    Procedure(const Procedure&) = delete;
    Procedure& operator=(const Procedure&) = delete;

   private:
    ProgramEnd& end_;
    ProgramLocation saved_;
    int uncaughtAtEntry_;
  };

  [[noreturn]] void endProgram() { throw NormalEnd{}; }

  // The pieces of the end sequence, in the order the run-time calls them.
  void reportFatal(ErrorNumber number);
  void reportBreak();
  // True when a key answered the prompt.
  bool promptForKey();
  // `holdPicture`: let the display keep the last picture before the start-up mode clears it.
  void restoreScreen(bool holdPicture);

  const ProgramLocation& location() const { return location_; }

 private:
  // Whether the reports are drawn on the console (as well as, or instead of, standard output).
  bool reportsOnConsole() const;
  void writeSystem(std::string_view text);

  Console& console_;
  KeyboardMonitor& monitor_;
  StandardStreams& streams_;
  Display& display_;
  ModuleIdentity module_;
  ProgramLocation location_;
  bool reportOnScreen_ = false;  // a report was drawn on the console
  bool prompted_ = false;        // and the user was asked for a key after it
};

}  // namespace kartomix
