// The first screen: play online, practice, settings, quit; its first row also drives the client
// update (download, install through the helper program, restart).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frontend {

// Row 0 as the update status makes it; false when no update line applies (the row keeps its text).
struct main_menu_update_row {
  const char* label;
  const char* description;
  bool enabled;
};
bool MainMenuUpdateRow(main_menu_update_row* out);

// The quit question, which names an update that would be left behind.
const char* MainMenuQuitQuestion();

// The argument vector that installs an update with the helper program next to the game.
std::vector<std::string> UpdateHelperArguments(const std::string& helper, const std::string& update_path);

// Installs a ready update with the helper program and asks for a restart; false when the helper
// could not be started. The program quits at the end of the frame either way.
bool InstallReadyUpdate(const std::string& update_path);

// Opens a web page with the desktop's URL opener (started from an argument vector).
bool OpenWebPage(const std::string& url);

struct main_menu_link {
  const char* label;
  const char* description;
  const char* url;
};
extern const main_menu_link MainMenuLinks[5];

// Replaceable for the tests: starts a program, returns its pid or -1.
extern int (*StartProgram)(const std::vector<std::string>& argv, std::string* error);

}  // namespace frontend
