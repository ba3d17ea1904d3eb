/*
 * Hashes text at run time, multiplying before the xor as HashNoCase does, so results can match its
 * switch labels.
 */
#include "base/hash.h"

#include <cctype>

uint32_t HashStringNoCase(const char* text) {
  if (!text) return 0;
  uint32_t hash = FNV1_OFFSET_BASIS;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    hash = hash * FNV1_PRIME;
    hash ^= static_cast<uint32_t>(static_cast<unsigned char>(tolower(*p)));
  }
  return hash;
}
