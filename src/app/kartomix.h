// The program: start-up, the command loop and its screens, and the two ROM tools.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace kartomix {

// The procedures in the order of the program text; the error report counts on it.
enum class ProcedureId : int {
  CommandLoop = 0,  // start-up and the command loop
  DrawMenu = 1,
  QuitProgram = 2,
  HeaderTool = 3,
  CheckSumTool = 4,
  VersionTool = 5,
  HelpScreen = 6,
};

// The module name and numbered lines that the fatal error report names.
ModuleIdentity kartomixModule();

// The program over `host`, from its start to its end; returns the exit code.
int runKartomix(Host host);

class Kartomix {
 public:
  explicit Kartomix(Runtime& runtime);

  // Start-up, then the command loop; leaves only through the end of the program.
  [[noreturn]] void main();

 private:
  void StartUp();
  [[noreturn]] void CommandLoop();
  void DrawMenu();
  [[noreturn]] void QuitProgram();
  void HeaderTool();
  void CheckSumTool();
  void VersionTool();
  void HelpScreen();

  // The menu's command words, the keys that type them and what they call, in the order
  // the dispatch tests them.
  struct Command {
    int keyNumber;
    std::string_view word;
    void (Kartomix::*procedure)();
  };
  static const std::array<Command, 5> kCommands;

  void statement(SourceLine where = SourceLine::here()) { runtime_.end.statementCheck(where); }
  ProgramEnd::Procedure procedure(ProcedureId id) {
    return ProgramEnd::Procedure(runtime_.end, static_cast<int>(id));
  }

  Runtime& runtime_;
  Console& console_;
  Keyboard& keyboard_;
  KeyboardMonitor& monitor_;
  BinaryFiles& files_;
  ShellCommand& shell_;

  std::string versionText_;
  std::string command_;
};

}  // namespace kartomix
