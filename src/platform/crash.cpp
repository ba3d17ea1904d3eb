// Stands in for structured exception handling and the minidump writer with POSIX signal handlers on
// an alternate stack, a std::terminate handler and a text crash report written with plain system
// calls. Registers are read for x86-64 and AArch64; elsewhere the report has none.
#include "platform/crash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/durable_file.h"

namespace platform {

namespace {

// Turns a fatal signal or std::terminate into one crash_record, hands it to the function given to
// InstallCrashHandlers, then ends the process by the signal's default action. Both handlers go the
// same way: ClaimCrash lets one thread through, the record is filled, RunCrashFunction adds the
// backtrace and calls the function, and RaiseWithDefaultAction follows. CrashFunction and
// CrashingThread are the state they share. WriteCrashReport and AppendTextToFile format through
// out_buffer, a fixed buffer over a descriptor, so that formatting needs no heap. Signal actions
// are process-wide but an alternate stack belongs to one thread, hence PrepareThreadForCrashes for
// further threads.
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
constexpr size_t AltStackSize = 64 * 1024;

std::atomic<crash_function> CrashFunction{nullptr};
// Kernel id of the thread that claimed the crash, 0 while there is none. Nothing sets it back, so
// a process has one claim in its life, even across an uninstall and a new install.
std::atomic<long> CrashingThread{0};
alignas(16) char MainAltStack[AltStackSize];

#if defined(__x86_64__)
const char* const RegisterNames[] = {"rip", "rsp", "rbp", "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8",
                                     "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "eflags"};
// Runs parallel to RegisterNames: slot i must be the register named at i, and RegisterCount must
// fit both, or the report puts values under the wrong names.
const int RegisterSlots[] = {REG_RIP, REG_RSP, REG_RBP, REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI,
                             REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_EFL};
constexpr uint32_t RegisterCount = 18;
#elif defined(__aarch64__)
const char* const RegisterNames[] = {"pc",  "sp",  "x29", "x30", "x0", "x1",  "x2",  "x3",
                                     "x4",  "x5",  "x6",  "x7",  "x8", "x9",  "x10", "x11",
                                     "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19"};
constexpr uint32_t RegisterCount = 24;
#else
const char* const RegisterNames[] = {""};
constexpr uint32_t RegisterCount = 0;
#endif
// ReadRegisters stores RegisterCount values without a check of its own; this keeps it inside
// record.registers.
static_assert(RegisterCount <= CRASH_MAX_REGISTERS);

long ThreadId() { return long(syscall(SYS_gettid)); }

void ReadRegisters(const void* context, crash_record& record) {
  if (!context) return;
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  for (uint32_t i = 0; i < RegisterCount; ++i) record.registers[i] = uint64_t(uc->uc_mcontext.gregs[RegisterSlots[i]]);
  record.register_count = RegisterCount;
#elif defined(__aarch64__)
  record.registers[0] = uc->uc_mcontext.pc;
  record.registers[1] = uc->uc_mcontext.sp;
  record.registers[2] = uc->uc_mcontext.regs[29];
  record.registers[3] = uc->uc_mcontext.regs[30];
  // The first four names are pc, sp, x29 and x30, so index 4 is x0 and index 23 is x19.
  for (uint32_t i = 4; i < RegisterCount; ++i) record.registers[i] = uc->uc_mcontext.regs[i - 4];
  record.register_count = RegisterCount;
#else
  (void)uc;
#endif
}

void SetDefaultAction(int signal) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(signal, &sa, nullptr);
}

// True when this thread should write the report; a second crashing thread waits here for the
// first one to end the process, and a crash inside the handler falls straight through.
bool ClaimCrash() {
  long me = ThreadId();
  long expected = 0;
  // A failed exchange puts the holder's id into expected. That tells a crash of this same thread,
  // which must not wait for itself, from one on another thread.
  if (CrashingThread.compare_exchange_strong(expected, me)) return true;
  if (expected == me) return false;
  // 600 naps of 50 ms, about 30 seconds; after that the waiting thread goes on to end the process
  // itself.
  for (int i = 0; i < 600; ++i) {
    timespec nap = {0, 50 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
  return false;
}

void RunCrashFunction(crash_record& record) {
  record.thread_id = uint64_t(ThreadId());
  void* frames[CRASH_MAX_FRAMES];
  // Taken on the handler's own stack, so the first frames are the crash path itself and the code
  // that crashed comes after them.
  int n = backtrace(frames, int(CRASH_MAX_FRAMES));
  record.frame_count = n > 0 ? uint32_t(n) : 0;
  for (uint32_t i = 0; i < record.frame_count; ++i) record.frames[i] = uint64_t(uintptr_t(frames[i]));
  crash_function fn = CrashFunction.load();
  if (fn) fn(record);
}

void SignalHandler(int signal, siginfo_t* info, void* context) {
  if (ClaimCrash()) {
    static crash_record record;  // too big for a small alternate stack's comfort
    // Only the one thread that got the claim comes here, so the static record has a single writer.
    record = crash_record();
    record.signal = signal;
    record.code = info ? info->si_code : 0;
    record.fault_address = info ? uint64_t(uintptr_t(info->si_addr)) : 0;
    ReadRegisters(context, record);
    RunCrashFunction(record);
  }
  // Reached without the claim too: a crash inside the handler, or a second thread done waiting,
  // ends the process with no record of its own.
  RaiseWithDefaultAction(signal);
}

void CopyReason(char* out, const char* text) {
  size_t n = strlen(text);
  if (n >= CRASH_REASON_SIZE) n = CRASH_REASON_SIZE - 1;
  memcpy(out, text, n);
  out[n] = 0;
}

void TerminateHandler() {
  if (ClaimCrash()) {
    static crash_record record;
    record = crash_record();
    const char* reason = "terminate called without an active exception";
    std::exception_ptr current = std::current_exception();
    // Stands outside the try because reason points into it until CopyReason has run.
    char text[CRASH_REASON_SIZE];
    if (current) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        const char* prefix = "uncaught exception: ";
        size_t p = strlen(prefix);
        memcpy(text, prefix, p);
        size_t w = strlen(e.what());
        // The prefix takes 20 of the 256 bytes and the zero one, so at most 235 characters of the
        // exception's text are kept.
        if (w > sizeof text - p - 1) w = sizeof text - p - 1;
        memcpy(text + p, e.what(), w);
        text[p + w] = 0;
        reason = text;
      } catch (...) {
        reason = "uncaught exception of unknown type";
      }
    }
    // record.signal stays 0, which CrashSignalName prints as "terminate".
    CopyReason(record.reason, reason);
    RunCrashFunction(record);
  }
  RaiseWithDefaultAction(SIGABRT);
  // 128 + 6, the status a shell shows for SIGABRT, in case the raise comes back.
  _exit(134);
}

// --- a tiny formatter into a fixed buffer, flushed to a descriptor ---
struct out_buffer {
  int fd;
  // There is no destructor to empty this: whoever owns the buffer must call Flush before closing
  // the descriptor or letting others write to it.
  char data[1024];
  size_t used = 0;
  // Once false it stays false while the writers carry on, so a caller need only look at it after
  // the last Flush.
  bool ok = true;

  explicit out_buffer(int f) : fd(f) {}
  void Flush() {
    size_t done = 0;
    while (done < used) {
      ssize_t n = write(fd, data + done, used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += size_t(n);
    }
    used = 0;
  }
  void Put(const char* text, size_t n) {
    while (n) {
      if (used == sizeof data) Flush();
      size_t room = sizeof data - used;
      size_t k = n < room ? n : room;
      memcpy(data + used, text, k);
      used += k;
      text += k;
      n -= k;
    }
  }
  void Text(const char* text) {
    if (text) Put(text, strlen(text));
  }
  void Hex(uint64_t value, int digits = 16) {
    char buf[19] = {'0', 'x'};
    // Takes the highest digit first: 0x1f with 4 digits shifts by 12, 8, 4 and 0 and gives
    // "0x001f". More than 16 digits would shift past the value's width.
    for (int i = 0; i < digits; ++i) buf[2 + i] = "0123456789abcdef"[(value >> (4 * (digits - 1 - i))) & 0xF];
    Put(buf, size_t(2 + digits));
  }
  void Decimal(int64_t value) {
    char buf[24];
    int n = 0;
    // Adding 1 before negating keeps the lowest int64_t from overflowing: -5 becomes 4 + 1, and
    // the lowest value becomes 2^63.
    uint64_t v = value < 0 ? uint64_t(-(value + 1)) + 1 : uint64_t(value);
    do {
      // Digits are stored lowest first and written out backwards below; the do loop gives 0 its
      // one digit.
      buf[n++] = char('0' + v % 10);
      v /= 10;
    } while (v);
    if (value < 0) Put("-", 1);
    while (n) Put(&buf[--n], 1);
  }
};

// Reads until the end instead of asking for a size, since files under /proc report none.
void CopyFileInto(out_buffer& out, const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.Text("(not readable)\n");
    return;
  }
  char buf[1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.Put(buf, size_t(n));
  }
  close(fd);
}

// The last `lines` whole lines of a text.
void TailInto(out_buffer& out, const char* text, size_t size, int lines) {
  // Walks back from the end, not counting a final line end. For "a\nb\nc\n" and 2 lines it passes
  // the break before c, stops at the one before b and puts out "b\nc\n". A text with fewer lines
  // goes out whole.
  size_t start = size;
  int seen = 0;
  if (start && text[start - 1] == '\n') --start;
  while (start > 0) {
    if (text[start - 1] == '\n' && ++seen == lines) break;
    --start;
  }
  out.Put(text + start, size - start);
  if (size && text[size - 1] != '\n') out.Text("\n");
}

constexpr int LogTailLines = 40;

void FileTailInto(out_buffer& out, const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.Text("(not readable)\n");
    return;
  }
  // Static because it would take a quarter of the 64 KiB alternate stack.
  static char tail[16 * 1024];
  off_t size = lseek(fd, 0, SEEK_END);
  // A log of 100000 bytes is read from 83616 on; a shorter one than the buffer from its start.
  off_t from = size > off_t(sizeof tail) ? size - off_t(sizeof tail) : 0;
  size_t got = 0;
  if (size > 0 && lseek(fd, from, SEEK_SET) == from) {
    while (got < sizeof tail) {
      ssize_t n = read(fd, tail + got, sizeof tail - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
  }
  close(fd);
  TailInto(out, tail, got, LogTailLines);
}

}  // namespace

const char* CrashRegisterName(uint32_t index) { return index < RegisterCount ? RegisterNames[index] : ""; }

const char* CrashSignalName(int signal) {
  switch (signal) {
    case 0: return "terminate";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
  }
}

void PrepareThreadForCrashes() {
  stack_t current;
  // A thread that already has an alternate stack keeps it, so a second call allocates nothing.
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp) return;
  stack_t ss;
  ss.ss_sp = new char[AltStackSize];  // kept for the thread's whole life
  ss.ss_size = AltStackSize;
  ss.ss_flags = 0;
  sigaltstack(&ss, nullptr);
}

bool InstallCrashHandlers(crash_function function) {
  CrashFunction = function;
  // The first backtrace loads the unwinder, which must not happen inside a signal handler.
  void* warm[4];
  backtrace(warm, 4);

  stack_t current;
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) || !current.ss_sp) {
    stack_t ss;
    // There is one such buffer, so it can serve only one thread; two handlers running on it at
    // once would overwrite each other.
    ss.ss_sp = MainAltStack;
    ss.ss_size = sizeof MainAltStack;
    ss.ss_flags = 0;
    if (sigaltstack(&ss, nullptr) != 0) return false;
  }
  bool ok = true;
  for (int s : CrashSignals) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = SignalHandler;
    // Without SA_ONSTACK a stack overflow would leave the handler no room to run; SA_SIGINFO
    // brings the fault address and the registers.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    // The remaining signals are still taken, so false can mean partly installed.
    if (sigaction(s, &sa, nullptr) != 0) ok = false;
  }
  std::set_terminate(TerminateHandler);
  return ok;
}

void UninstallCrashHandlers() {
  CrashFunction = nullptr;
  for (int s : CrashSignals) SetDefaultAction(s);
  std::set_terminate(nullptr);
}

void RaiseWithDefaultAction(int signal) {
  // The order matters. A signal is blocked while its own handler runs, so a raise alone would stay
  // pending; and the action must be the default before the unblocking, or a pending signal would
  // enter SignalHandler again.
  SetDefaultAction(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
}

void WriteStandardError(const char* text) {
  out_buffer out(2);
  out.Text(text);
  out.Flush();
}

bool AppendTextToFile(const char* path, const char* text) {
  if (!path || !path[0]) return false;
  // Without O_CREAT a missing file is a failure, not a new file.
  int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  out_buffer out(fd);
  out.Text(text);
  out.Flush();
  close(fd);
  return out.ok;
}

bool WriteCrashReport(const char* path, const crash_report_parts& parts) {
  // Written beside its name and renamed once whole, so that a process killed meanwhile (the
  // player ending a game that seems hung) leaves no torn report, only a temporary that the next
  // start clears. A report already there is never replaced.
  struct stat existing;
  // lstat, so that even a link pointing nowhere counts as a report already there.
  if (!path || lstat(path, &existing) == 0) return false;
  char temporary[4096];
  if (!FormatTemporaryName(path, long(getpid()), temporary, sizeof temporary)) return false;
  int fd = CreateTemporaryDescriptor(temporary, 0600);
  if (fd < 0) return false;
  out_buffer out(fd);
  out.Text("Velquist crash report\n");
  out.Text(parts.header);
  out.Text("process: ");
  out.Decimal(parts.process_id);
  out.Text("\n");
  if (const crash_record* r = parts.record) {
    out.Text("thread: ");
    out.Decimal(int64_t(r->thread_id));
    out.Text("\nsignal: ");
    out.Decimal(r->signal);
    out.Text(" ");
    out.Text(CrashSignalName(r->signal));
    out.Text(", code ");
    out.Decimal(r->code);
    out.Text(", address ");
    out.Hex(r->fault_address);
    out.Text("\n");
    if (r->reason[0]) {
      out.Text("reason: ");
      out.Put(r->reason, strnlen(r->reason, CRASH_REASON_SIZE));
      out.Text("\n");
    }
    if (parts.assertion && parts.assertion[0]) {
      out.Text("assertion: ");
      out.Text(parts.assertion);
      out.Text("\n");
    }
    out.Text("registers:\n");
    // The counts come with the record, so they are held to the array sizes before they are used as
    // loop bounds.
    uint32_t count = r->register_count < CRASH_MAX_REGISTERS ? r->register_count : CRASH_MAX_REGISTERS;
    for (uint32_t i = 0; i < count; ++i) {
      out.Text("  ");
      out.Text(CrashRegisterName(i));
      out.Text(" ");
      out.Hex(r->registers[i]);
      out.Text("\n");
    }
    out.Text("backtrace:\n");
    uint32_t frames = r->frame_count < CRASH_MAX_FRAMES ? r->frame_count : CRASH_MAX_FRAMES;
    for (uint32_t i = 0; i < frames; ++i) {
      out.Text("  #");
      out.Decimal(i);
      out.Text(" ");
      out.Hex(r->frames[i]);
      out.Text("\n");
    }
    if (parts.symbolise_frames && frames) {
      out.Text("symbols:\n");
      // backtrace_symbols_fd writes straight to the descriptor; text still in the buffer would
      // land after the symbols.
      out.Flush();
      void* addresses[CRASH_MAX_FRAMES];
      for (uint32_t i = 0; i < frames; ++i) addresses[i] = reinterpret_cast<void*>(uintptr_t(r->frames[i]));
      backtrace_symbols_fd(addresses, int(frames), fd);
    }
  }
  if (parts.maps_path) {
    out.Text("memory map:\n");
    CopyFileInto(out, parts.maps_path);
  }
  out.Text("last log lines:\n");
  if (parts.log_text)
    TailInto(out, parts.log_text, parts.log_text_size, LogTailLines);
  else if (parts.log_path)
    FileTailInto(out, parts.log_path);
  else
    out.Text("(no log)\n");
  out.Flush();
  bool ok = out.ok;
  // EINVAL means the descriptor cannot be synced at all, which does not make the report a failure.
  if (fsync(fd) != 0 && errno != EINVAL) ok = false;
  if (close(fd) != 0) ok = false;
  ok = ok && MoveToFreeNameDurably(temporary, path);
  // Every failure after the temporary was made ends here, so none leaves it behind.
  if (!ok) unlink(temporary);
  return ok;
}

bool SystemRandomBytes(void* buffer, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (size) {
    // getrandom may give fewer bytes than asked for or be interrupted, so the loop goes on from
    // where it stopped. On false the buffer may be partly filled.
    ssize_t n = getrandom(p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace platform
