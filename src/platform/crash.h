// Crash handling: stands in for structured exception handling, the runtime's invalid-parameter
// and pure-call hooks and the minidump writer. Fatal signals (segmentation fault, bus error,
// illegal instruction, arithmetic fault, abort, bad system call) are caught on an alternate stack,
// and std::terminate (uncaught exceptions, pure virtual calls) is caught by a terminate handler.
// The report is a text file (signal, registers, backtrace, memory map, the last log lines), not a
// minidump. A breakpoint trap is left alone, as before.
//
// Everything called from the crash path is async-signal-safe: no allocation, no locks, no stdio.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

constexpr uint32_t CRASH_MAX_REGISTERS = 24;
constexpr uint32_t CRASH_MAX_FRAMES = 64;
constexpr uint32_t CRASH_REASON_SIZE = 256;

// What the crashing thread knows about its crash.
struct crash_record {
  uint64_t thread_id = 0;
  int32_t signal = 0;  // 0: std::terminate
  int32_t code = 0;    // the signal's si_code
  uint64_t fault_address = 0;
  uint32_t register_count = 0;  // named by CrashRegisterName
  uint32_t frame_count = 0;
  uint64_t registers[CRASH_MAX_REGISTERS] = {};
  uint64_t frames[CRASH_MAX_FRAMES] = {};
  char reason[CRASH_REASON_SIZE] = {};  // the terminate reason, zero-terminated; empty for signals
};

const char* CrashRegisterName(uint32_t index);
const char* CrashSignalName(int signal);

// Runs once, on the first thread that crashes, with the process otherwise as it was; it must be
// async-signal-safe. When it returns the process ends by the signal's default action (a terminate
// ends by SIGABRT), so the exit status always shows the crash.
using crash_function = void (*)(const crash_record& record);
bool InstallCrashHandlers(crash_function function);
// Restores the default action of the crash signals and the default terminate handler.
void UninstallCrashHandlers();
// Gives the calling thread its own alternate signal stack, so a stack overflow is reported too.
// The installing thread gets one automatically.
void PrepareThreadForCrashes();
// Ends the process as the signal does by default, from a signal handler too: the handler is reset
// and the signal let through on this thread before it is raised. Returns where the default is not
// to end.
void RaiseWithDefaultAction(int signal);

// --- async-signal-safe output ---
void WriteStandardError(const char* text);
// Appends text to a file that exists already; false when it cannot be opened or written.
bool AppendTextToFile(const char* path, const char* text);

struct crash_report_parts {
  const crash_record* record = nullptr;
  const char* header = nullptr;         // lines about the program ("prod: ...\nver: ...\n")
  const char* assertion = nullptr;      // an assertion's text, or null
  int process_id = 0;
  const char* maps_path = nullptr;      // "/proc/self/maps" or another process's map
  const char* log_path = nullptr;       // the last lines of this file, or
  const char* log_text = nullptr;       // the last lines of this text
  size_t log_text_size = 0;
  bool symbolise_frames = false;        // name the frames (only in the crashing process itself)
};
// Writes a new report file with mode 0600, through a temporary beside it ("<path>.<pid>.tmp") that
// takes the name only once it is whole; fails when the file exists already.
bool WriteCrashReport(const char* path, const crash_report_parts& parts);

// Fills the buffer with random bytes from the system; false when it has none to give.
bool SystemRandomBytes(void* buffer, size_t size);

}  // namespace platform
