// What the terminfo database says of a terminal, as far as the terminal display needs it:
// whether the cursor can be placed anywhere on the screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kartomix {

enum class CursorAddressing : uint8_t {
  Unknown = 0,  // not a compiled entry, or one cut short
  Yes = 1,
  No = 2,
};

// From the bytes of a compiled terminfo entry (either number format).
CursorAddressing cursorAddressingOf(std::string_view compiledEntry);

// The folders that are searched for entries, in order: TERMINFO, ~/.terminfo, TERMINFO_DIRS
// (where an empty element stands for the system's folders), then the system's folders.
std::vector<std::string> terminfoFolders();

// The compiled entry of `term`, or nullopt when there is none.
std::optional<std::string> readTerminfoEntry(std::string_view term,
                                             const std::vector<std::string>& folders);

// Whether the terminal that `term` names (nullptr: TERM unset) can show a full screen. Only
// what is known to lack cursor addressing is refused: a terminal that terminfo does not know
// is given the benefit of the doubt.
bool canShowFullScreens(const char* term);

}  // namespace kartomix
