// The data directory and the configuration file. All per-user state lives in one writable folder:
// the configuration, the logs folder (logs, assertion logs, crash reports), credentials, journals
// and screenshots. The default is $XDG_DATA_HOME/velquist (created with mode 0700, since the
// credentials live there); "--datadir" names another folder, used only when a file can be
// written in it.
//
// The configuration is one property tree, `Config`, read at start and written back at a normal
// exit. A file with an error is copied aside first ("<name>.bad-<start time>"), because the write
// at exit replaces it with what could be read.
#pragma once

#include <cstddef>
#include <string>

struct property;

extern std::string AppDataDirectory;  // no trailing "/"
extern std::string LogsDir;
extern std::string ConfigFilename;
extern property* Config;

// The data directory: the custom one (made with mode 0700 when missing) when a file can be made
// in it, else the default (made when missing). Empty when neither can be had: nothing may then be
// written, and start-up refuses to go on. *custom_refused tells that a custom one was not usable.
std::string ChooseDataDirectory(bool has_custom, const std::string& custom, bool* custom_refused = nullptr);
// "$XDG_DATA_HOME/velquist" (or its fallbacks'), whether or not it can be had.
std::string DefaultDataDirectory();
// What a player is told of the choice (chosen: the data directory, empty when there is none;
// logs_failure: why its logs folder could not be made, empty when it was): that the custom folder
// was refused and which one is used instead, that there is no data folder at all, or that the
// chosen one's logs folder cannot be made; "" when nothing went wrong. Each folder is named once,
// shortened as PathForBox does (longest_path 0: whole).
std::string DataDirectoryComplaint(bool has_custom, const std::string& custom, bool custom_refused,
                                   const std::string& chosen, const std::string& logs_failure = "",
                                   size_t longest_path = 0);
// A path as a box names it: one of more than `most` characters keeps its start and its end, with
// "..." for its middle, `most` characters in all (0, or fewer than 5: the whole path). A box of a
// path of any length stays on the screen.
std::string PathForBox(const std::string& path, size_t most);
// The longest path a box names whole: a line and a half of it.
constexpr size_t BoxPathCharacters = 96;
// "<data>/logs", made when missing; empty when it cannot be made, with the reason in *why.
std::string MakeLogsDirectory(const std::string& data_directory, std::string* why = nullptr);

// Every byte of "%[]\\/=;,:*?\"<>|" becomes "%" and two lower-case hex digits.
std::string EscapeUserName(const std::string& user_name);
// "<data>/Velquist.prop", or "<data>/Velquist-<escaped user>.prop".
std::string ConfigurationFileName(const std::string& data_directory, const std::string& user_name);

// Reads the file into a tree, or makes an empty "config" group when there is none or nothing
// could be read (then *first_time is set). backup_stamp names the copy kept of a file with an
// error; when no copy can be kept, the file is not written back at exit. Temporaries that killed
// saves left beside the file are removed first.
property* ReadConfiguration(const std::string& filename, const std::string& backup_stamp, bool* first_time);

// Removes the temporaries "<journal>.<process id>.tmp" in "<data>/journals/<day>/" that a game
// killed during a journal save left behind, when that process no longer runs; nothing else is
// touched. The number removed. Start-up does this, as ReadConfiguration does for the
// configuration's, and so does the first journal save into a data directory.
int RemoveStaleJournalTemporaries(const std::string& data_directory);
// The same for the files "<prefix>…<suffix>" of one folder, such as the screenshots ("Velquist-",
// ".png") or the crash reports in the logs folder ("", ".dmp"), which are written the same way.
int RemoveStaleTemporariesIn(const std::string& folder, const std::string& prefix, const std::string& suffix);

// The two window keys start-up reads and always writes back: the command line's flag or the
// stored key switches each on, and the key is written as 1 or 0.
struct window_start_flags {
  bool borderless = false;
  bool maximize = false;
};
window_start_flags ApplyWindowStartKeys(property* config, bool command_line_borderless, bool command_line_maximize);

// False when the file found at start could neither be read whole nor copied aside.
extern bool ConfigurationWriteBack;

// Logs "Writing config", saves `Config` to `ConfigFilename` (unless ConfigurationWriteBack is off)
// and destroys it. A failed save keeps the old file and is reported in the log and on standard
// error, since a full disk can take the log with it.
void WriteConfiguration();
