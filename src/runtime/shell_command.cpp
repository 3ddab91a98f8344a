#include "runtime/shell_command.h"

#include "runtime/errors.h"
#include "runtime/program_end.h"

namespace kartomix {
namespace {

constexpr std::string_view kComspec = "COMSPEC=";
constexpr std::string_view kPosixRunOption = "-c";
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

void ChildOutputFilter::control(uint8_t byte) {
  if (byte == '\r' || byte == '\n' || byte == '\b' || byte == '\a' || byte == '\t') {
    char c = static_cast<char>(byte);
    console_.writeTeletype(std::string_view(&c, 1));
  }
}

void ChildOutputFilter::showGlyphs() {
  for (char glyph : glyphs_) console_.writeGlyph(static_cast<uint8_t>(glyph));
  glyphs_.clear();
}

void ChildOutputFilter::finish() {
  decoder_.flush(glyphs_);
  showGlyphs();
}

void ChildOutputFilter::write(std::string_view bytes) {
  constexpr uint8_t kEscape = 0x1B;
  constexpr uint8_t kCancel = 0x18;
  constexpr uint8_t kSubstitute = 0x1A;
  // Text without controls, most of what a listing holds, is shown a run at a time: every byte
  // of it is its own glyph, UTF-8 aside.
  auto isPlain = [this](char c) {
    auto byte = static_cast<uint8_t>(c);
    return byte >= 0x20 && (!utf8_ || byte < 0x80);
  };
  for (size_t at = 0; at < bytes.size();) {
    if (state_ == State::Text && isPlain(bytes[at])) {
      size_t end = at + 1;
      while (end < bytes.size() && isPlain(bytes[end])) ++end;
      if (decoder_.pending()) finish();
      console_.writeGlyphs(bytes.substr(at, end - at));
      at = end;
      continue;
    }
    auto byte = static_cast<uint8_t>(bytes[at++]);
    // Nothing below 128 continues a character: what was held of one shows as its bytes.
    if (byte < 0x80 && decoder_.pending()) finish();
    // As a terminal does: ESC starts a new sequence anywhere, CAN and SUB abandon one.
    if (byte == kEscape && state_ != State::String) {
      state_ = State::Escape;
      continue;
    }
    if (byte == kCancel || byte == kSubstitute) {
      state_ = State::Text;
      continue;
    }
    switch (state_) {
      case State::Text:
        if (byte >= 0x20 && utf8_) {
          decoder_.push(byte, glyphs_);
          showGlyphs();
        } else if (byte >= 0x20) {
          console_.writeGlyph(byte);
        } else {
          control(byte);
        }
        break;
      case State::Escape:
        if (byte == '[') {
          state_ = State::Csi;
        } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
          state_ = State::String;
        } else if (byte >= 0x20 && byte <= 0x2F) {
          state_ = State::Intermediate;
        } else if (byte < 0x20) {
          control(byte);
        } else {
          state_ = State::Text;
        }
        break;
      case State::Intermediate:
      case State::Csi:
        // Controls inside a sequence still act; the final character ends it.
        if (byte < 0x20) {
          control(byte);
        } else if (byte >= 0x30 + (state_ == State::Csi ? 0x10 : 0) && byte <= 0x7E) {
          state_ = State::Text;
        }
        break;
      case State::String:
        if (byte == '\a') state_ = State::Text;
        if (byte == kEscape) state_ = State::StringEscape;
        break;
      case State::StringEscape:
        state_ = byte == '\\' ? State::Text : State::String;
        break;
    }
  }
}

ShellCommand::ShellCommand(Console& console, KeyboardMonitor& monitor, Processes& processes)
    : console_(console), monitor_(monitor), processes_(processes) {}

void ShellCommand::runShellCommand(std::string_view commandText) {
  if (commandText.size() > kMaxShellCommandLength) fatalError(ErrorNumber::IllegalFunctionCall);
  std::vector<std::string> environment = processes_.environment();
  std::string shell = findShell(environment);
  std::vector<std::string> arguments = shellArguments(shell, commandText);
  // The program's own interpreter reads no keys while it runs a command: typed ahead, they
  // wait for the program's next line input, as they did in the keyboard buffer.
  bool keysToChild = !(shell == kBuiltInShellPath && !commandText.empty());

  // The child's output starts at the console's cursor, which text mode shows in its normal
  // shape meanwhile; the graphics mode draws no cursor of its own.
  bool cursorWasShown = console_.cursorShown();
  CursorShape shapeBefore = console_.cursorShape();
  if (console_.mode() == 0) console_.showCursor(true, CursorShape::Replace);
  console_.present();

  // The child gets the keyboard as the system delivers it: no monitor, no function keys.
  ChildOutputFilter filter(console_,
                           shell == kBuiltInShellPath ? ChildText::Cp437 : ChildText::Utf8);
  // A picture for each pause of the child, not for each piece it writes.
  ChildOutput output{[&](std::string_view bytes) { filter.write(bytes); },
                     [&] { console_.present(); }};
  ChildRun child = processes_.run(arguments, environment, output, keysToChild);
  filter.finish();
  for (const KeyEvent& key : child.keptKeys) monitor_.onEvent(key);
  if (console_.mode() == 0) console_.showCursor(cursorWasShown, shapeBefore);

  if (console_.row() == kLabelRow) console_.endLine();
  console_.present();
  if (child.endRequest) {
    // The child was ended for the program's own end, which follows at once.
    monitor_.onEvent(*child.endRequest);
    throw HostQuit{monitor_.quitSignal()};
  }
  if (child.failure == StartFailure::OutOfMemory) fatalError(ErrorNumber::OutOfMemory);
  if (child.failure == StartFailure::Other) fatalError(ErrorNumber::IllegalFunctionCall);
}

}  // namespace kartomix
