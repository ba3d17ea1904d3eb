// The assertion handler. Both forms share one ignore map and one re-entrant lock, created before
// any thread starts, so two threads failing at once are safe and a check failing inside the hook
// re-enters on the same thread. The hook runs under this lock; the log takes its own lock inside
// (assertion lock first, log lock second).
#include "base/assert.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "base/utils.h"
#include "platform/platform.h"

int AssertsEnabled = 1;
int AssertNoDialog = 0;
int AssertAutoIgnore = 0;
char* AssertLogFilename = nullptr;
assert_hook AssertHook = nullptr;

namespace {

FILE* AssertLogFile = nullptr;

// A site is its line and the addresses of its file and expression texts; the texts themselves
// are not compared.
using assert_site = std::tuple<int32_t, uintptr_t, uintptr_t>;

std::map<assert_site, bool>& IgnoredAsserts() {
  static auto* map = new std::map<assert_site, bool>();  // never destroyed: checks may fail during exit
  return *map;
}

std::recursive_mutex& AssertLock() {
  static auto* lock = new std::recursive_mutex();
  return *lock;
}

// Made before main so the first check from any thread finds them ready.
[[maybe_unused]] const bool AssertStateReady = (IgnoredAsserts(), AssertLock(), true);

std::string WideToNarrow(const wchar_t* w) {
  std::string out;
  if (!w) return out;
  for (; *w; ++w) AppendUtf8(out, char32_t(*w));
  return out;
}

bool Ignored(const assert_site& site) {
  auto it = IgnoredAsserts().find(site);
  return it != IgnoredAsserts().end() && it->second;
}

void TimeStamp(char (&buf)[256]) {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  strftime(buf, sizeof buf, "%Y%m%d-%H-%M-%S", &local);
}

bool OpenLogIfNeeded() {
  if (!AssertLogFile && AssertLogFilename) AssertLogFile = fopen(AssertLogFilename, "a");
  return AssertLogFile != nullptr;
}

// Steps shared by both forms once the texts are made: debugger output, log, hook, dialog, ignore.
template <typename LogLine, typename HookCall>
void Report(const assert_site& site, const char* boxText, LogLine writeLogLine, HookCall callHook) {
  platform::DebuggerOutput(boxText);
  platform::DebuggerOutput("\n");

  if (AssertLogFile || AssertLogFilename || AssertHook) {
    OpenLogIfNeeded();
    char stamp[256];
    TimeStamp(stamp);
    if (AssertLogFile) {
      writeLogLine(AssertLogFile, stamp);
      fflush(AssertLogFile);
    }
    if (AssertHook) callHook();
  }

  if (!AssertNoDialog) {
    switch (platform::AskAbortRetryIgnore("Assert!", boxText)) {
      case platform::dialog_answer::Abort:
        platform::ExitProcessNow(ASSERT_ABORT_EXIT_CODE);
      case platform::dialog_answer::Retry:
        platform::DebugBreak();
        break;
      case platform::dialog_answer::Ignore:
        if (!AssertAutoIgnore &&
            platform::AskYesNo("Ignore Assert", "Ignore Forever?") == platform::dialog_answer::Yes)
          IgnoredAsserts()[site] = true;
        break;
      default:
        break;  // no display: nothing to ask
    }
  }

  if (AssertAutoIgnore) IgnoredAsserts()[site] = true;
}

}  // namespace

void AssertFailed(const wchar_t* Expression, const wchar_t* File, int Line) {
  if (!AssertsEnabled) return;
  std::lock_guard<std::recursive_mutex> hold(AssertLock());
  const assert_site site{Line, uintptr_t(File), uintptr_t(Expression)};
  if (Ignored(site)) return;

  const std::string expr = WideToNarrow(Expression);
  const std::string file = WideToNarrow(File);
  char box[512];
  snprintf(box, sizeof box, "%s(%d) : Assert!\n%s\nHit Abort to exit, Retry to debug, Ignore to continue",
           file.c_str(), Line, expr.c_str());

  Report(
      site, box,
      [&](FILE* f, const char* stamp) {
        fprintf(f, "%s - %s, File: %s, Line: %d\n", stamp, expr.c_str(), file.c_str(), Line);
      },
      [&] { AssertHook("assert %s, File: %s, Line: %d\n", expr.c_str(), file.c_str(), Line); });
}

void AssertFailedMessage(const assert_info* Info, const char* Format, ...) {
  if (!AssertsEnabled || !Info) return;
  std::lock_guard<std::recursive_mutex> hold(AssertLock());
  const assert_site site{Info->Line, uintptr_t(Info->File), uintptr_t(Info->Expression)};
  if (Ignored(site)) return;

  char message[512];
  va_list args;
  va_start(args, Format);
  if (Format)
    vsnprintf(message, sizeof message, Format, args);
  else
    message[0] = 0;
  va_end(args);

  char box[1000];
  snprintf(box, sizeof box,
           "%s(%d) : Assert!\n%s\nMessage: \"%s\"\nHit Abort to exit, Retry to debug, Ignore to continue",
           Info->File, int(Info->Line), Info->Expression, message);

  Report(
      site, box,
      [&](FILE* f, const char* stamp) {
        fprintf(f, "%s - %s, \"%s\", File: %s, Line: %d\n", stamp, Info->Expression, message, Info->File,
                int(Info->Line));
      },
      [&] {
        AssertHook("assert %s, \"%s\", File: %s, Line: %d\n", Info->Expression, message, Info->File,
                   int(Info->Line));
      });
}
