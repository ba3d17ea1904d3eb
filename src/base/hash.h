// Case-folded 32-bit FNV-1 over a zero-terminated text. The command line is matched on these
// values rather than on option names, so an option may be written in any letter case.
#pragma once

#include <cstdint>

constexpr uint32_t FNV1_OFFSET_BASIS = 0x811c9dc5u;
constexpr uint32_t FNV1_PRIME = 16777619u;

// Null gives 0. Bytes are lowered by the C library's tolower in the "C" locale, so only ASCII
// letters fold.
uint32_t HashStringNoCase(const char* text);

// The same at compile time, for switch labels.
constexpr uint32_t HashNoCase(const char* text) {
  if (!text) return 0;
  uint32_t hash = FNV1_OFFSET_BASIS;
  for (; *text; ++text) {
    unsigned char c = static_cast<unsigned char>(*text);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    hash = hash * FNV1_PRIME;
    hash ^= c;
  }
  return hash;
}
