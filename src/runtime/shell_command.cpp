#include "runtime/shell_command.h"

#include "runtime/errors.h"

namespace kartomix {
namespace {

constexpr std::string_view kComspec = "COMSPEC=";
constexpr std::string_view kPosixRunOption = "-c";
constexpr std::string_view kBuiltInRunOption = "/C";
constexpr int kLabelRow = 25;

}  // namespace

std::string findShell(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    if (entry.starts_with(kComspec)) return entry.substr(kComspec.size());
  }
  return std::string(kBuiltInShellPath);
}

std::vector<std::string> shellArguments(const std::string& shellPath,
                                        std::string_view commandText) {
  std::vector<std::string> arguments{shellPath};
  // An empty command starts the shell as it is, to run until the user leaves it.
  if (commandText.empty()) return arguments;
  bool builtIn = shellPath == kBuiltInShellPath;
  arguments.emplace_back(builtIn ? kBuiltInRunOption : kPosixRunOption);
  arguments.emplace_back(commandText);
  return arguments;
}

void ChildOutputFilter::write(std::string_view bytes) {
  for (char c : bytes) {
    auto byte = static_cast<uint8_t>(c);
    switch (state_) {
      case State::Text:
        if (byte == 0x1B) {
          state_ = State::Escape;
        } else if (byte >= 0x20 || byte == '\r' || byte == '\n' || byte == '\b' || byte == '\a' ||
                   byte == '\t') {
          console_.writeTeletype(std::string_view(&c, 1));
        }
        break;
      case State::Escape:
        state_ = byte == '[' ? State::Csi : byte == ']' ? State::Osc : State::Text;
        break;
      case State::Csi:
        if (byte >= 0x40 && byte <= 0x7E) state_ = State::Text;
        break;
      case State::Osc:
        if (byte == '\a') state_ = State::Text;
        if (byte == 0x1B) state_ = State::OscEscape;
        break;
      case State::OscEscape:
        state_ = byte == '\\' ? State::Text : State::Osc;
        break;
    }
  }
}

ShellCommand::ShellCommand(Console& console, KeyboardMonitor& monitor, Processes& processes)
    : console_(console), monitor_(monitor), processes_(processes) {}

void ShellCommand::runShellCommand(std::string_view commandText) {
  if (commandText.size() > kMaxShellCommandLength) fatalError(ErrorNumber::IllegalFunctionCall);
  std::vector<std::string> environment = processes_.environment();
  std::vector<std::string> arguments = shellArguments(findShell(environment), commandText);

  // The child gets the keyboard as the system delivers it: no monitor, no function keys.
  console_.present();
  monitor_.setInstalled(false);
  ChildOutputFilter filter(console_);
  StartFailure failure = processes_.run(arguments, environment, [&](std::string_view bytes) {
    filter.write(bytes);
    console_.present();
  });
  monitor_.setInstalled(true);

  if (console_.row() == kLabelRow) console_.endLine();
  if (failure == StartFailure::OutOfMemory) fatalError(ErrorNumber::OutOfMemory);
  if (failure == StartFailure::Other) fatalError(ErrorNumber::IllegalFunctionCall);
}

}  // namespace kartomix
