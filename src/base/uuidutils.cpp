/*
 * Makes random UUIDs and converts them to and from base64 text and hexadecimal. One alphabet
 * drives both text directions, its inverse table being built from it at compile time. Both parsers
 * zero the result before they look at the input, so a rejected string leaves no partial value
 * behind.
 */
#include "base/uuidutils.h"

#include <cstring>

#include "base/assert.h"
#include "platform/platform.h"

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

struct decode_table {
  uint8_t value[256];
  constexpr decode_table() : value{} {
    for (int i = 0; i < 256; ++i) value[i] = 255;
    // Stops at 64 to leave out the literal's own NUL, which must keep the value 255 because
    // decodeblock ends on it.
    for (int i = 0; i < 64; ++i) value[uint8_t(Alphabet[i])] = uint8_t(i);
  }
};
constexpr decode_table Decode;

}  // namespace

namespace internal_base64 {

// Regroups 24 bits as four sixes: 4D 61 6E gives indexes 19, 22, 5 and 46, written "TWFu".
void encodeblock(const uint8_t in[3], char out[4]) {
  out[0] = Alphabet[in[0] >> 2];
  out[1] = Alphabet[((in[0] & 3) << 4) | (in[1] >> 4)];
  out[2] = Alphabet[((in[1] & 15) << 2) | (in[2] >> 6)];
  out[3] = Alphabet[in[2] & 63];
}

int decodeblock(const char* in, uint8_t* out) {
  uint32_t group = 0;
  int n = 0;
  for (; n < 4; ++n) {
    const uint8_t v = Decode.value[uint8_t(in[n])];  // NUL maps to 255 and stops the loop
    if (v == 255) break;
    group |= uint32_t(v) << (18 - 6 * n);
  }
  // Indexed by characters read: two carry 12 bits, enough for one byte, and three carry 18, enough
  // for two. The spare low bits are dropped.
  static constexpr int BytesFor[5] = {0, 1, 1, 2, 3};
  const int bytes = BytesFor[n];
  for (int i = 0; i < bytes; ++i) out[i] = uint8_t(group >> (16 - 8 * i));
  return bytes;
}

}  // namespace internal_base64

bool GenerateUUID(uuid* out) {
  if (!out) return false;
  if (!platform::RandomBytes(out->Bytes, sizeof out->Bytes)) return false;
  // Laid out like a system GUID in memory: the version lives in the high nibble of the third
  // (little-endian 16-bit) field, the variant in the top bits of byte 8.
  out->Bytes[7] = uint8_t((out->Bytes[7] & 0x0F) | 0x40);
  // Forces the top two bits to 10, so byte 8 lies between 0x80 and 0xBF.
  out->Bytes[8] = uint8_t((out->Bytes[8] & 0x3F) | 0x80);
  return true;
}

void UUIDToString(const uuid& UUID, char out[23]) {
  for (int g = 0; g < 5; ++g) internal_base64::encodeblock(UUID.Bytes + 3 * g, out + 4 * g);
  // Five groups cover 15 bytes; the sixteenth takes two characters, the second holding just its
  // low two bits, so the text ends in A, Q, g or w.
  const uint8_t last = UUID.Bytes[15];
  out[20] = Alphabet[last >> 2];
  out[21] = Alphabet[(last & 3) << 4];
  out[22] = 0;
}

bool UUIDFromString(const char* s, uuid* out) {
  if (!out) return false;
  uuid& UUID = *out;
  memset(UUID.Bytes, 0, sizeof UUID.Bytes);
  // A shorter text would make the blocks below read past its terminator.
  if (!s || strnlen(s, 23) != 22) return false;
  for (int i = 0; i < 22; ++i)
    if (Decode.value[uint8_t(s[i])] == 255) return false;
  // The decoding itself sits inside verify, so that macro has to evaluate its argument in every
  // build.
  verify(internal_base64::decodeblock(s+ 0,UUID.Bytes+ 0) == 3);
  verify(internal_base64::decodeblock(s+ 4,UUID.Bytes+ 3) == 3);
  verify(internal_base64::decodeblock(s+ 8,UUID.Bytes+ 6) == 3);
  verify(internal_base64::decodeblock(s+12,UUID.Bytes+ 9) == 3);
  verify(internal_base64::decodeblock(s+16,UUID.Bytes+12) == 3);
  // Two characters remain and the terminator ends the block, hence one byte.
  verify(internal_base64::decodeblock(s+20,UUID.Bytes+15) == 1);
  return true;
}

void UUIDToHex(const uuid& UUID, char out[33]) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    out[i * 2] = Digits[UUID.Bytes[i] >> 4];
    out[i * 2 + 1] = Digits[UUID.Bytes[i] & 15];
  }
  out[32] = 0;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HexToUUID(const char* s, uuid* out) {
  if (!out) return false;
  memset(out->Bytes, 0, sizeof out->Bytes);
  if (!s) return false;
  // Digits collect here first, so a bad one midway leaves the caller's uuid zero.
  uint8_t bytes[16];
  for (int i = 0; i < 32; ++i) {
    const char c = s[i];  // a NUL stops here, before anything past it is read
    const int v = HexDigitValue(c);
    if (v < 0) {
      ASSERT((c >= '0') && (c <= '9'));
      return false;
    }
    // The even digit assigns the whole byte and the odd one adds the low half, so "4f" goes 0x40,
    // then 0x4F; bytes needs no clearing.
    if (i & 1) bytes[i / 2] = uint8_t(bytes[i / 2] | v);
    else bytes[i / 2] = uint8_t(v << 4);
  }
  memcpy(out->Bytes, bytes, sizeof bytes);
  return true;
}
