// The program's log: one printf-style call. Every line gets the local date and time and the frame
// number in front and goes to up to three destinations: the helper's log pipe (once connected),
// the program's own log file (until then), and standard error when the console echo is on.
// The shell decides the destinations (it opens the file and connects the pipe); this core only
// formats and writes, under one lock.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

void LogPrintf(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));
int LogPrintfNoCategory(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogV(int category, const char* format, va_list arguments);

// When a line was made: the wall clock's second and the frame number then, which its prefix shows.
// A line written later than it was made (one that waited for a thread that may write) is written
// with its own, not with the time it happens to be written.
struct log_time {
  int64_t seconds = 0;  // since the epoch
  uint32_t frame = 0;
};
log_time LogTimeNow();
void LogPrintfAt(const log_time& made, int category, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The wall clock the log reads, in seconds since the epoch (null: the system's); for tests.
using log_clock = int64_t (*)();
void SetLogClockForTesting(log_clock clock);

// Frames drawn so far; the frame function counts it up after each buffer swap.
extern uint32_t FrameCount;

// A log-line message for the pipe is built in this many bytes: a u16 little-endian length, the
// text, and room for the formatter's terminating zero, so the text is at most 1,021 bytes.
constexpr size_t LOG_PIPE_MESSAGE_LIMIT = 1024;

// The pipe destination: called with one whole message (length field and text), or null when no
// pipe is connected. Its result is not looked at.
using log_pipe_writer = void (*)(const uint8_t* message, size_t size);

// Destinations; changed only by the shell (under the log lock, through these calls).
void SetLogOutput(FILE* file);  // the program's own log file, or null
FILE* GetLogOutput();
void SetLogToConsole(bool on);
bool GetLogToConsole();
void SetLogPipeWriter(log_pipe_writer writer);
log_pipe_writer GetLogPipeWriter();

// Optional profiler zone around LogV on the main thread: the profiler installs these.
using log_zone_hook = void (*)(bool enter);
void SetLogZoneHook(log_zone_hook hook);
