#include "host/web/in_process_shell.h"

#include <string_view>
#include <vector>

#include "dos/builtin_shell.h"

namespace kartomix {

ChildRun InProcessShell::run(const std::vector<std::string>& arguments,
                             const std::vector<std::string>&,
                             const std::function<void(std::string_view)>& output, bool) {
  if (arguments.empty() || arguments[0] != kBuiltInShellPath) {
    return ChildRun{StartFailure::Other, std::nullopt, {}};
  }
  std::vector<std::string_view> words(arguments.begin() + 1, arguments.end());
  std::optional<std::string> command = commandOfArguments(words);
  if (!command) {
    // Asked to read commands: there is no input to read them from, and the interpreter ends
    // at once after its prompt, as at the end of its input.
    output(builtInPrompt(files_));
    return ChildRun{};
  }
  output(builtInCommandOutput(files_, *command));
  return ChildRun{};
}

}  // namespace kartomix
