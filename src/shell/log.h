// The shell's side of the log: naming and opening the program's own log file, the assertion hook
// that logs every failed check and reports it to the lobby, and the first message of the helper's
// log pipe. The line format and the destinations live in base/log.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/log.h"

// The full path of the program's own log file, set when it is opened.
extern std::string LogOutputFilename;

// "<logs>/Velquist-v0.1.2805.0-<stamp>.log", made absolute.
std::string MakeLogFileName(const std::string& logs_dir, const char* start_time_stamp);

// Opens the log file (appending) as the log's file destination. False, with a failed check, when
// it cannot be opened; logging then reaches only the pipe and the echo.
bool OpenLogFile(const std::string& logs_dir, const char* start_time_stamp);

// Closes the log file and disconnects the pipe destination.
void CloseLog();

// The assertion hook. On the main thread the report is cut to 255 characters, its source path
// reduced to the file's name, and handed to the lobby reporter; on every thread it is then logged.
void AssertLogHook(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sends an assertion report to the lobby server when logged in; installed by the network code.
using assert_report_sender = void (*)(const char* text);
void SetAssertReportSender(assert_report_sender sender);

// The first message on the log pipe: a u16 little-endian length and the log file's name. Empty
// when the name does not fit the length field.
std::vector<uint8_t> MakeLogPipeFirstMessage(const std::string& log_file_name);
