/*
 * Supplies a clock that counts from its first reading, passes sleep, clipboard and name requests
 * to the platform layer, and converts between UTF-8 and UTF-16. Both conversions from UTF-8 run
 * through one decoder that replaces malformed input, so measuring and writing see the same units.
 * The clock's start is its only shared state and is set once by an atomic exchange.
 */
#include "base/utils.h"

#include <vector>

#include "base/assert.h"
#include "base/code_page.h"
#include "platform/platform.h"

double seconds_clock::Read() {
  const uint64_t now = platform::MonotonicTicks();
  uint64_t first = start.load(std::memory_order_acquire);
  if (first == 0) {
    // Ticks are never 0 in practice; store at least 1 so "unset" stays unambiguous.
    const uint64_t mine = now ? now : 1;
    // If another thread stored its start first, the failed exchange loads that value into first
    // and the reading continues from it.
    if (start.compare_exchange_strong(first, mine, std::memory_order_acq_rel)) return 0.0;
  }
  // A thread may have read its ticks before the winner's start was stored; without this test the
  // unsigned difference would wrap to a huge time.
  if (now <= first) return 0.0;
  return double(now - first) / double(platform::MonotonicFrequency());
}

namespace {
// constinit sets start to 0 before dynamic initialisation, so a static object elsewhere may read
// the clock before ClockStarted does.
constinit seconds_clock ProgramClock;
// The first reading, taken while static objects are built.
[[maybe_unused]] const double ClockStarted = ProgramClock.Read();
}  // namespace

double GetTimeSeconds() { return ProgramClock.Read(); }
uint64_t ReadTimeStampCounter() { return platform::ReadTimeStampCounter(); }
// Cuts to whole milliseconds: 0.0025 sleeps 0.002, and anything under 0.001 becomes 0.
void SleepSeconds(float seconds) { platform::SleepSeconds(double(uint32_t(seconds * 1000.0f)) / 1000.0); }

void SetClipboardText(const char* text, uint32_t length) {
  if (!text) return;
  platform::SetClipboardText(Cp1252ToUtf8(std::string(text, length)));
}

std::string GetClipboardText() { return Utf8ToCp1252(platform::GetClipboardText()); }

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one code point at p (which is not at the terminator) and advances p. Overlong forms,
// surrogates, values past U+10FFFF and cut sequences give U+FFFD and consume one byte.
char32_t DecodeUtf8(const unsigned char*& p) {
  const unsigned char b0 = *p;
  if (b0 < 0x80) { ++p; return b0; }
  int extra;
  char32_t cp, min;
  if ((b0 & 0xE0) == 0xC0) { extra = 1; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { extra = 2; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { extra = 3; cp = b0 & 0x07; min = 0x10000; }
  else { ++p; return REPLACEMENT; }
  // E2 82 AC starts with cp 2 and ends as 0x20AC. If 41 stands in place of AC, E2 and 82 each give
  // U+FFFD and the 41 is still read as 'A'.
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) { ++p; return REPLACEMENT; }  // also stops at the terminator
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++p; return REPLACEMENT; }
  p += extra + 1;
  return cp;
}

// Values from 0x10000 up become a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
template <typename Sink>
void ForEachUtf16Unit(const char* utf8, Sink sink) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    const char32_t cp = DecodeUtf8(p);
    if (cp >= 0x10000) {
      sink(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      sink(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      sink(char16_t(cp));
    }
  }
}


}  // namespace

// Does not check c; callers keep surrogates and values past U+10FFFF out.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

uint32_t morricklib::UTF8ToWide(const char* utf8, char16_t* out, uint32_t capacity) {
  ASSERT(utf8);
  if (!utf8) return 0;
  // Counted in 64 bits so that the test below sees a total too large for the return type. The
  // count is at least 1, which leaves 0 free to mean failure.
  uint64_t needed = 1;  // the terminator
  ForEachUtf16Unit(utf8, [&](char16_t) { ++needed; });
  if (needed > 0xFFFFFFFFull) return 0;
  if (!out) return uint32_t(needed);
  if (needed > capacity) return 0;
  char16_t* w = out;
  ForEachUtf16Unit(utf8, [&](char16_t u) { *w++ = u; });
  *w = 0;
  return uint32_t(needed);
}

std::u16string UTF8ToWideString(const char* utf8) {
  ASSERT(utf8);
  std::u16string out;
  if (!utf8) return out;
  ForEachUtf16Unit(utf8, [&](char16_t u) { out += u; });
  return out;
}

std::string WideToUTF8String(const char16_t* wide) {
  std::string out;
  if (!wide) return out;
  for (const char16_t* p = wide; *p; ++p) {
    char32_t c = *p;
    // Reading p[1] stays in bounds: at the last unit it is the terminator, which is no low
    // surrogate.
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = REPLACEMENT;  // a lone surrogate
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string GetComputerNameString() { return platform::HostName(); }
std::string GetUserNameString() { return platform::UserName(); }
