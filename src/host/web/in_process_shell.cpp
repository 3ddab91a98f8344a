#include "host/web/in_process_shell.h"

#include <string_view>
#include <vector>

#include "dos/builtin_shell.h"

namespace kartomix {

ChildRun InProcessShell::run(const std::vector<std::string>& arguments,
                             const std::vector<std::string>&, const ChildOutput& output, bool) {
  if (arguments.empty() || arguments[0] != kBuiltInShellPath) {
    return ChildRun{StartFailure::Other, std::nullopt, {}};
  }
  std::vector<std::string_view> words(arguments.begin() + 1, arguments.end());
  std::optional<std::string> command = commandOfArguments(words);
  // Without a command it is asked to read commands: there is no input to read them from, and
  // it ends at once after its prompt, as at the end of its input.
  output.write(command ? builtInCommandOutput(files_, *command) : builtInPrompt(files_));
  output.show();
  return ChildRun{};
}

}  // namespace kartomix
