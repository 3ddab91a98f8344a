// A name prompt as a minimal curses program writes one: the prompt, then the typed line echoed
// and edited with Backspace until Enter. The benchmark runs it beside kartomix.
#include <curses.h>

#include <string>

namespace {

constexpr const char* kPrompt = "Name of the ROM >";
constexpr size_t kLongestLine = 255;

}  // namespace

int main() {
  initscr();
  raw();
  noecho();
  keypad(stdscr, TRUE);
  mvaddstr(12, 0, kPrompt);
  refresh();
  std::string line;
  for (;;) {
    int key = getch();
    if (key == ERR || key == '\r' || key == '\n') break;
    if (key == KEY_BACKSPACE || key == 127 || key == 8) {
      if (line.empty()) {
        beep();
        continue;
      }
      line.pop_back();
      int row = 0;
      int column = 0;
      getyx(stdscr, row, column);
      mvaddch(row, column - 1, ' ');
      move(row, column - 1);
    } else if (key >= ' ' && key < 127 && line.size() < kLongestLine) {
      line += static_cast<char>(key);
      addch(static_cast<chtype>(key));
    } else {
      beep();
    }
    refresh();
  }
  endwin();
  return 0;
}
