// File choosers and questions through the desktop's own dialog program (zenity, else kdialog),
// started with an argument vector, never through a shell. Without one, or without a display for
// it, every dialog answers "cancelled".
#pragma once

#include <string>
#include <vector>

namespace platform {

struct file_filter {
  std::string description;            // "Levels"
  std::vector<std::string> patterns;  // "*.lvl", "*.lev"
};

struct file_dialog_request {
  bool open = true;                // false: a save dialog
  bool multiple = false;           // open dialogs only
  bool confirm_overwrite = false;  // save dialogs only
  std::string start_path;          // a folder or a file
  std::vector<file_filter> filters;
};

// True with the chosen absolute paths (one unless multiple was asked); false when cancelled.
bool RunFileDialog(const file_dialog_request& request, std::vector<std::string>* chosen);

enum class question_answer { yes, no, cancel };
// A question with Yes and No buttons (and Cancel when with_cancel is set). Without a dialog
// program, or when the window is closed, the answer is cancel (no when there is no Cancel).
question_answer AskQuestion(const std::string& title, const std::string& text, bool with_cancel);

// Runs a program found on PATH with these arguments; its exit code, or -1 when it could not be
// started or did not exit normally. Standard output goes to *output when given.
int RunProgram(const std::vector<std::string>& arguments, std::string* output = nullptr);

// The full path of a program on PATH, or empty.
std::string FindProgram(const std::string& name);

}  // namespace platform
