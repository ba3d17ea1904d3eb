// UUID text from outside (lobby messages, journal names): the base64 and hex readers take any
// bytes. What they accept must come back to the same text (hex: its 32 digits, letter case
// aside) or, for the
// 22-character form whose last character carries 4 unused bits, to the same UUID; what they
// refuse leaves a zero UUID. Any 16 bytes go through both forms and back unchanged.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/assert.h"
#include "base/uuidutils.h"
#include "fuzz_quiet.h"

namespace {

bool IsZero(const uuid& u) {
  for (uint8_t b : u.Bytes)
    if (b) return false;
  return true;
}

bool Same(const uuid& a, const uuid& b) { return memcmp(a.Bytes, b.Bytes, 16) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietDecoderMessages();
  AssertsEnabled = 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // cut at the first NUL by the readers

  uuid u;
  memset(&u, 0xAA, sizeof u);
  if (UUIDFromString(text.c_str(), &u)) {
    if (strlen(text.c_str()) != 22) __builtin_trap();
    char again[23];
    UUIDToString(u, again);
    uuid back;
    if (!UUIDFromString(again, &back) || !Same(u, back)) __builtin_trap();
    if (memcmp(again, text.c_str(), 21) != 0) __builtin_trap();
  } else if (!IsZero(u)) {
    __builtin_trap();
  }

  memset(&u, 0xAA, sizeof u);
  if (HexToUUID(text.c_str(), &u)) {
    char hex[33];
    UUIDToHex(u, hex);
    if (strlen(text.c_str()) < 32) __builtin_trap();  // what follows the 32 digits is not read
    for (int i = 0; i < 32; ++i)
      if (hex[i] != toupper(static_cast<unsigned char>(text[size_t(i)]))) __builtin_trap();
  } else if (!IsZero(u)) {
    __builtin_trap();
  }

  uint8_t out[3];
  char block[5] = {};
  memcpy(block, text.data(), text.size() < 4 ? text.size() : 4);
  if (internal_base64::decodeblock(block, out) > 3) __builtin_trap();

  if (size >= 16) {
    uuid raw;
    memcpy(raw.Bytes, data, 16);
    char s[23], hex[33];
    UUIDToString(raw, s);
    UUIDToHex(raw, hex);
    uuid from_text, from_hex;
    if (!UUIDFromString(s, &from_text) || !Same(raw, from_text)) __builtin_trap();
    if (!HexToUUID(hex, &from_hex) || !Same(raw, from_hex)) __builtin_trap();
  }
  return 0;
}
