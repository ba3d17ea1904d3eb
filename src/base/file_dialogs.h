// File choosers and the write prompt for tools: the desktop's dialog program through the platform
// layer. Without a dialog program every chooser is cancelled.
#pragma once

#include <string>
#include <vector>

// filter: pairs of NUL-terminated texts, a description and its patterns separated by ';', ended
// by an empty text ("Levels\0*.lvl;*.lev\0All files\0*.*\0"); null for no filter.
// path: in, where to start (made absolute); out, the chosen file. A save dialog adds
// default_extension (without its dot) to a name that has none. False when cancelled.
bool FileDialog(std::string& path, bool open, const char* filter, const char* default_extension);
// The same, but a save dialog does not ask about overwriting: the write prompt runs afterwards,
// with the overwrite question, and gives the result.
bool FileDialogWithWriteCheck(std::string& path, bool open, const char* filter, const char* default_extension);
// Several existing files; empty when cancelled.
std::vector<std::string> MultipleFileDialog(const char* initial_folder, const char* filter);

// Whether the file may be written now. A missing file may. A write-protected one prompts: Yes
// runs the version-control edit command on it, No makes it writable, Cancel gives false. A
// writable one asks before replacing when ask_overwrite is set.
bool WritePrompt(const char* path, bool ask_overwrite);
