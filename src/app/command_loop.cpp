// Start-up and the command loop: the function keys type the command words into a hidden
// line input, and the exact word decides what runs.
#include <array>
#include <string_view>

#include "app/kartomix.h"

namespace kartomix {
namespace {

constexpr std::string_view kVersionText = "Version 1";
constexpr int kMenuMode = 9;

constexpr std::array<NumberedLine, 2> kLineNumbers{
    NumberedLine{static_cast<int>(ProcedureId::HeaderTool), 123},
    NumberedLine{static_cast<int>(ProcedureId::CheckSumTool), 10234},
};

// The command input: an empty prompt, no question mark, drawn black on black.
const InputSpec kCommandInput{1, true, false};

}  // namespace

const std::array<Kartomix::Command, 5> Kartomix::kCommands{{
    {1, "header", &Kartomix::HeaderTool},
    {2, "checksum", &Kartomix::CheckSumTool},
    {3, "version", &Kartomix::VersionTool},
    {4, "help", &Kartomix::HelpScreen},
    {5, "fim", &Kartomix::QuitProgram},
}};

ModuleIdentity kartomixModule() {
  return ModuleIdentity{"KARTMIX ", kLineNumbers};
}

int runKartomix(Host host) {
  Runtime runtime(host);
  Kartomix program(runtime);
  return runtime.run([&program] { program.main(); });
}

Kartomix::Kartomix(Runtime& runtime)
    : runtime_(runtime),
      console_(runtime.console),
      keyboard_(runtime.keyboard),
      monitor_(runtime.monitor),
      files_(runtime.files),
      shell_(runtime.shell) {
  runtime_.end.setModule(kartomixModule());
}

void Kartomix::main() {
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): it names the procedure until the end.
  auto here = procedure(ProcedureId::CommandLoop);
  StartUp();
  CommandLoop();
}

void Kartomix::StartUp() {
  statement();
  versionText_ = kVersionText;
  for (const Command& entry : kCommands) {
    statement();
    // Each text is the word joined to one carriage return, which ends the input at once.
    keyboard_.assignSoftKey(entry.keyNumber, std::string(entry.word) + '\r');
  }
}

void Kartomix::CommandLoop() {
  for (;;) {
    statement();
    console_.clearScreen();
    statement();
    // A real switch only on the first pass; later passes rely on the clear above.
    console_.switchMode(kMenuMode);
    statement();
    DrawMenu();
    statement();
    console_.moveCursor(1, 1);
    console_.setColours(0, 0);
    keyboard_.inputLine("", kCommandInput, command_);
    // Every test runs, even after a procedure returned; only one word can match.
    for (const Command& entry : kCommands) {
      statement();
      if (command_ == entry.word) (this->*entry.procedure)();
    }
  }
}

}  // namespace kartomix
