// Small services over the operating system: the program's clock, the text clipboard, UTF-8 and
// UTF-16 conversion, the machine's and user's names, and the shuffle over the random generator.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Seconds since the first reading of a clock; that first reading is exactly 0.0. The program's
// clock takes its first reading while static objects are built, before main, so it counts from
// start-up. Later readings only read and are safe from any thread.
struct seconds_clock {
  std::atomic<uint64_t> start{0};  // monotonic ticks of the first reading, 0 before it
  double Read();
};

double GetTimeSeconds();
uint64_t ReadTimeStampCounter();
void SleepSeconds(float seconds);
inline uint32_t AlignUp4(uint32_t n) { return (n + 3u) & ~3u; }

// The first length bytes of text (the game's 8-bit code page) become the clipboard's plain text.
// Null does nothing.
void SetClipboardText(const char* text, uint32_t length);
// The clipboard's plain text in the game's 8-bit code page, without its terminator; empty when
// there is none. A character the code page lacks becomes '?'.
std::string GetClipboardText();

namespace morricklib {
// UTF-16 units needed for the NUL-terminated utf8 including the terminator. With out: converts
// and returns that count, or 0 (writing nothing) when it exceeds capacity. Without out: only
// measures. Malformed input becomes U+FFFD.
uint32_t UTF8ToWide(const char* utf8, char16_t* out, uint32_t capacity);
}  // namespace morricklib

std::u16string UTF8ToWideString(const char* utf8);
std::string WideToUTF8String(const char16_t* wide);
// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t c);

std::string GetComputerNameString();
std::string GetUserNameString();

// Shuffles Num words in place (every permutation equally likely), first filling Array[i] = i when
// fill is set.
void RandomShuffle(uint32_t* Array, uint32_t Num, bool fill);
