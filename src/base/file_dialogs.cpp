/*
 * Asks the user for files to open or save and settles whether an existing file may be written. The
 * dialog functions build a request from a start path and a filter list and hand it to the platform
 * layer. WritePrompt works on a path alone, and FileDialogWithWriteCheck runs it on the path
 * chosen for saving.
 */
#include "base/file_dialogs.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/file_dialogs.h"

namespace {

// The filter is a run of zero-terminated pairs, description then patterns, closed by an empty
// string. "Images\0*.png;*.tga\0" gives one entry with two patterns; empty pieces between
// semicolons are dropped.
std::vector<platform::file_filter> ParseFilter(const char* filter) {
  std::vector<platform::file_filter> out;
  if (!filter) return out;
  while (*filter) {
    platform::file_filter f;
    f.description = filter;
    filter += strlen(filter) + 1;
    if (!*filter) break;  // a description without patterns
    const std::string patterns = filter;
    filter += strlen(filter) + 1;
    size_t start = 0;
    while (start <= patterns.size()) {
      size_t end = patterns.find(';', start);
      if (end == std::string::npos) end = patterns.size();
      if (end > start) f.patterns.push_back(patterns.substr(start, end - start));
      start = end + 1;
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::string Absolute(const std::string& path) {
  // An empty path stays empty, so it does not turn into the current directory.
  if (path.empty() || path[0] == '/') return path;
  char here[PATH_MAX];
  if (!getcwd(here, sizeof here)) return path;
  return std::string(here) + "/" + path;
}

bool Exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// A file with no write permission bit set is write-protected even for a user who could write it
// anyway (the version-control client's read-only checkout).
bool Writable(const char* path) {
  struct stat st;
  // The mode bits catch a 0444 file for root, whom access would let through; access catches files
  // whose write bit belongs to someone else.
  return stat(path, &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) && access(path, W_OK) == 0;
}

bool Chooser(std::string& path, bool open, const char* filter, const char* default_extension, bool confirm) {
  platform::file_dialog_request request;
  request.open = open;
  request.confirm_overwrite = confirm;
  request.start_path = Absolute(path);
  request.filters = ParseFilter(filter);
  std::vector<std::string> chosen;
  if (!platform::RunFileDialog(request, &chosen)) return false;
  path = chosen[0];
  if (!open && default_extension && *default_extension) {
    const size_t slash = path.rfind('/');
    // Only the last path component is searched, so a dot in a folder name does not count as an
    // extension: /a.b/track with png becomes /a.b/track.png.
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.find('.') == std::string::npos) path += std::string(".") + default_extension;
  }
  return true;
}

}  // namespace

bool FileDialog(std::string& path, bool open, const char* filter, const char* default_extension) {
  return Chooser(path, open, filter, default_extension, true);
}

bool FileDialogWithWriteCheck(std::string& path, bool open, const char* filter, const char* default_extension) {
  // The dialog's own overwrite question is off because WritePrompt asks it, which avoids asking
  // twice. If WritePrompt then refuses, path already holds the new choice.
  if (!Chooser(path, open, filter, default_extension, false)) return false;
  return open || WritePrompt(path.c_str(), true);
}

std::vector<std::string> MultipleFileDialog(const char* initial_folder, const char* filter) {
  platform::file_dialog_request request;
  request.open = true;
  request.multiple = true;
  request.start_path = Absolute(initial_folder ? initial_folder : "");
  // The closing slash marks the start path as a folder rather than a file name inside its parent.
  if (!request.start_path.empty() && request.start_path.back() != '/') request.start_path += '/';
  request.filters = ParseFilter(filter);
  std::vector<std::string> chosen;
  platform::RunFileDialog(request, &chosen);
  return chosen;
}

bool WritePrompt(const char* path, bool ask_overwrite) {
  // A file that does not exist yet has nothing to protect or replace, so no question is asked.
  if (!path || !Exists(path)) return true;
  const std::string file = Absolute(path);
  if (!Writable(file.c_str())) {
    const std::string text = file +
                             " is currently write protected. \n\n\tDo you want to attempt to check it out from "
                             "Perforce?  \n\t- Yes to open it from p4.  \n\t- No to make it writable without "
                             "checking it out.  \n\t- Cancel to do nothing.";
    switch (platform::AskQuestion("File Write Protected", text, true)) {
      case platform::question_answer::yes:
        // An argument vector: the path is one argument, whatever characters it holds.
        platform::RunProgram({"p4", "edit", file});
        break;
      case platform::question_answer::no: {
        struct stat st;
        // The mask drops the file type bits that st_mode also carries; 0444 becomes 0644.
        if (stat(file.c_str(), &st) == 0) chmod(file.c_str(), (st.st_mode & 07777) | S_IWUSR);
        break;
      }
      case platform::question_answer::cancel: return false;
    }
  } else if (ask_overwrite) {
    if (platform::AskQuestion("Save As", file + " already exists.\nDo you want to replace it?", false) !=
        platform::question_answer::yes)
      return false;
  }
  // The results of p4 and chmod are not looked at above, so this fresh check decides whether
  // either one worked.
  return Writable(file.c_str());
}
