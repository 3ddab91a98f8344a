// Child programs, run on the console as the command shell is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/key_event.h"

namespace kartomix {

enum class StartFailure : uint8_t {
  None = 0,         // the child ran (whatever its exit status)
  OutOfMemory = 1,  // too little memory to start it
  Other = 2,        // no such program, not executable, refused
};

// How a child program's run came out.
struct ChildRun {
  StartFailure failure = StartFailure::None;
  std::optional<KeyEvent> endRequest;  // the request to end (Quit) that cut the child short
  std::vector<KeyEvent> keptKeys;      // keys typed meanwhile that the child was not given
};

// The path under which the program's own command interpreter is asked for, and its option
// that runs the one command after it.
constexpr std::string_view kBuiltInShellPath = "\\COMMAND.COM";
constexpr std::string_view kBuiltInRunOption = "/C";

// Where a child program's output goes. `write` gets the bytes as they arrive; `show` is called
// when the child's output pauses, and at least every frame while it writes without a pause,
// so that what came so far is seen without a picture for every piece of it.
struct ChildOutput {
  std::function<void(std::string_view)> write;
  std::function<void()> show;
};

class Processes {
 public:
  virtual ~Processes() = default;

  // The program's environment, one "NAME=value" entry each, in order.
  virtual std::vector<std::string> environment() const = 0;

  // Runs `arguments[0]` with `arguments` and `environment` and waits until it ends. What the
  // child writes goes to `output`, and all of it has been shown when run returns. Keys typed
  // meanwhile go to the child when `keysToChild`, and are kept for the program otherwise; a
  // request to end the program ends the child at once.
  virtual ChildRun run(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment, const ChildOutput& output,
                       bool keysToChild) = 0;
};

}  // namespace kartomix
