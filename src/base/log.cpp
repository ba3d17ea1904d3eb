/*
 * Turns printf-style calls into stamped log lines. The public calls all end in WriteLine, which
 * takes the time and frame, formats the prefix and text, and sends the line to each destination
 * that is set: pipe, file, standard error. One lock spans the stamping and all the writes, so
 * lines from different threads don't interleave.
 */
#include "base/log.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/math1d.h"
#include "base/my_snprintf.h"

uint32_t FrameCount = 0;

namespace {

// Recursive, so a pipe writer or clock that itself logs on the same thread re-enters instead of
// deadlocking.
std::recursive_mutex& LogLock() {
  static auto* lock = new std::recursive_mutex();  // never destroyed: threads may log during exit
  return *lock;
}
// Creates the lock during static initialization, unless an earlier call already has.
[[maybe_unused]] const bool LogLockReady = (LogLock(), true);

FILE* LogOutput = nullptr;
std::atomic<bool> LogToConsole{false};
std::atomic<log_pipe_writer> LogPipe{nullptr};
std::atomic<log_zone_hook> ZoneHook{nullptr};
std::atomic<log_clock> Clock{nullptr};

void Stamp(int64_t seconds, char (&buf)[256]) {
  const time_t when = time_t(seconds);
  tm local;
  localtime_r(&when, &local);
  strftime(buf, sizeof buf, "%Y/%m/%d-%H:%M:%S", &local);
}

// `made` null: the line is made now.
void WriteLine(const log_time* made, const char* format, va_list arguments);

}  // namespace

void SetLogOutput(FILE* file) {
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  LogOutput = file;
}
FILE* GetLogOutput() { return LogOutput; }
void SetLogToConsole(bool on) { LogToConsole = on; }
bool GetLogToConsole() { return LogToConsole; }
void SetLogPipeWriter(log_pipe_writer writer) {
  std::lock_guard<std::recursive_mutex> hold(LogLock());
  LogPipe = writer;
}
log_pipe_writer GetLogPipeWriter() { return LogPipe; }
void SetLogZoneHook(log_zone_hook hook) { ZoneHook = hook; }
void SetLogClockForTesting(log_clock clock) { Clock = clock; }

log_time LogTimeNow() {
  log_clock clock = Clock;
  return {clock ? clock() : int64_t(time(nullptr)), FrameCount};
}

void LogV(int, const char* format, va_list arguments) { WriteLine(nullptr, format, arguments); }

void LogPrintfAt(const log_time& made, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(&made, format, args);
  va_end(args);
}

namespace {

void WriteLine(const log_time* made, const char* format, va_list arguments) {
  log_pipe_writer pipe = LogPipe;
  // With no destination set, the call ends before any locking or formatting.
  if (!LogOutput && !LogToConsole && !pipe) return;
  if (!format) return;

  log_zone_hook zone = ZoneHook;
  // Both early returns lie above, so each enter gets its leave; the zone also covers the wait for
  // the lock.
  if (zone) zone(true);
  {
    std::lock_guard<std::recursive_mutex> hold(LogLock());
    // Taken under the lock, so that lines made now stand in the order of their times.
    const log_time when = made ? *made : LogTimeNow();
    char stamp[256];
    Stamp(when.seconds, stamp);
    const unsigned frame = when.frame;

    // Read again under the lock, since SetLogPipeWriter may have changed it after the first look.
    pipe = LogPipe;
    if (pipe) {
      uint8_t message[LOG_PIPE_MESSAGE_LIMIT];
      char* text = reinterpret_cast<char*>(message + 2);
      const int room = int(sizeof message - 2);  // includes the formatter's terminating zero
      // Min caps the count at 1021, so an overlong line is cut and its length field matches the
      // bytes sent.
      int used = Min(my_snprintf(text, room, "%s-%u: ", stamp, frame), room - 1);
      if (used < room - 1) {
        // Formatting uses up a va_list, so each destination works on its own copy.
        va_list copy;
        va_copy(copy, arguments);
        used += Min(my_vsnprintf(text + used, room - used, format, copy), room - used - 1);
        va_end(copy);
      }
      // Low byte first: 300 bytes of text give 0x2C, 0x01, and 302 bytes go to the pipe.
      message[0] = uint8_t(used & 0xFF);
      message[1] = uint8_t(used >> 8);
      pipe(message, used + 2);
    }
    if (LogOutput) {
      fprintf(LogOutput, "%s-%u: ", stamp, frame);
      va_list copy;
      va_copy(copy, arguments);
      vfprintf(LogOutput, format, copy);
      va_end(copy);
      // Flushed per line, so lines already written survive a crash of the program.
      fflush(LogOutput);
    }
    if (LogToConsole) {
      fprintf(stderr, "%s-%u: ", stamp, frame);
      va_list copy;
      va_copy(copy, arguments);
      vfprintf(stderr, format, copy);
      va_end(copy);
    }
  }
  if (zone) zone(false);
}

}  // namespace

void LogPrintf(int category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(category, format, args);
  va_end(args);
}

int LogPrintfNoCategory(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(0, format, args);
  va_end(args);
  return 0;
}
