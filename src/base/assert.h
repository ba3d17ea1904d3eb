// Checks. Every check carries its expression text, source file and line to one handler, which
// reports a failure once per site (with the start-up settings) and never stops the program unless
// the user chooses Abort in the dialog, which is shown only in an interactive session.
#pragma once

#include <cstdint>

// The wide form, used by plain checks and verify.
void AssertFailed(const wchar_t* Expression, const wchar_t* File, int Line);

struct assert_info {
  const char* Expression;
  const char* File;
  const char* Function;
  int32_t Line;
};

// The narrow form with a printf-style message.
void AssertFailedMessage(const assert_info* Info, const char* Format, ...)
    __attribute__((format(printf, 2, 3)));

// Settings, written by the shell during start-up.
extern int AssertsEnabled;    // 0: both handlers return at once
extern int AssertNoDialog;    // non-zero: no dialog
extern int AssertAutoIgnore;  // non-zero: every reported site is silenced after its first report
extern char* AssertLogFilename;
using assert_hook = void (*)(const char* format, ...);
extern assert_hook AssertHook;

// Exit code of the process when the user chooses Abort.
constexpr int ASSERT_ABORT_EXIT_CODE = 3;

#define VQ_WIDEN2(x) L##x
#define VQ_WIDEN(x) VQ_WIDEN2(x)

// ASSERT(e): checks e; reports its text as written.
#define ASSERT(e) \
  ((e) ? (void)0 : AssertFailed(VQ_WIDEN(#e), VQ_WIDEN(__FILE__), __LINE__))

// verify(e): evaluates e in every build; reports " verify( e )".
#define verify(e) \
  ((e) ? (void)0 : AssertFailed(VQ_WIDEN(" verify( " #e " )"), VQ_WIDEN(__FILE__), __LINE__))

// ASSERT_MESSAGE(e, format, ...): checks e; reports e's text and the formatted message.
// ASSERT_FAILED(format, ...): an unconditional failure, whose expression text is "0".
#define ASSERT_MESSAGE(e, ...)                                                              \
  do {                                                                                      \
    if (!(e)) {                                                                             \
      static const assert_info vq_assert_info_ = {#e, __FILE__, __PRETTY_FUNCTION__, __LINE__}; \
      AssertFailedMessage(&vq_assert_info_, __VA_ARGS__);                                   \
    }                                                                                       \
  } while (0)
#define ASSERT_FAILED(...) ASSERT_MESSAGE(0, __VA_ARGS__)
