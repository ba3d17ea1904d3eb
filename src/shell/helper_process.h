// The companion helper: velquist-helper, found next to the game's executable and started at every
// start-up with two message channels it inherits (the log channel and the crash channel). Through
// the log channel the helper writes the game's log file; through the crash channel it writes crash
// reports. The game never waits long for it: a missing helper costs nothing, a silent one about
// two seconds, and a helper that dies later only sends the log back to the game's own file.
#pragma once

#include <string>
#include <vector>

extern int HelperProcess;  // process id, or -1

// The helper's expected path: "velquist-helper" in the game executable's folder.
std::string HelperExecutablePath();

// Collects the helper's exit once it has ended (so it does not linger as a zombie while the game
// runs) and logs how it ended; true when it did. Called once a frame; never waits.
bool ReapHelperProcess();

// Starts the helper (logging "Launching velquist-helper...") for reports into dump_folder; false
// when there is none or it cannot be started. helper_path replaces the expected path when given.
bool LaunchHelperProcess(const std::string& dump_folder, const std::string& helper_path = "",
                         const std::string& upload_url = "");

// Hands the log to the helper: waits for its greeting (four tries of 500 ms), sends the log file's
// name, closes the game's own log file and sends every later line through the channel. Logs
// "...connected." or "...failed to connect to log helper.".
bool ConnectLogPipe(const std::string& log_file_name);
bool LogPipeConnected();
// Sends a text as one log message as it stands (no time stamp); async-signal-safe, for the crash
// path. False when the channel is not connected.
bool SendRawLogText(const char* text);
// Closes the log channel (shutdown).
void CloseLogPipe();

// The crash channel for the crash handler, which owns it from then on; -1 without a helper.
int TakeHelperCrashChannel();

// Starts the program at restart_path with the kept arguments and the update marker, without
// waiting for it. False when it is not a file or cannot be started.
bool RelaunchAfterUpdate(const std::string& restart_path, const std::vector<std::string>& kept_arguments);
