// UUIDs: 16 opaque bytes naming games and matches between the program, its peer and the lobby.
// Text form: 22 characters of the URL-safe base64 alphabet, no padding. Hex form: 32 upper-case
// digits.
#pragma once

#include <cstdint>

struct uuid {
  uint8_t Bytes[16];
};

namespace internal_base64 {
// Three bytes to four characters.
void encodeblock(const uint8_t in[3], char out[4]);
// Up to four characters (stopping at a NUL or a character outside the alphabet) to bytes, high
// first; returns the number of bytes: 0 for no characters, 1 for one or two, 2 for three, 3 for four.
int decodeblock(const char* in, uint8_t* out);
}  // namespace internal_base64

// A fresh random (version 4) UUID; false when the system has no randomness to give.
bool GenerateUUID(uuid* out);
void UUIDToString(const uuid& UUID, char out[23]);
// The inverse of UUIDToString; false (and a zero uuid) unless s is exactly 22 alphabet characters.
bool UUIDFromString(const char* s, uuid* out);
void UUIDToHex(const uuid& UUID, char out[33]);
// The value of one hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);
// 32 hexadecimal digits of either case (what follows them is not read); false (and a zero uuid)
// when one of the 32 is no digit.
bool HexToUUID(const char* s, uuid* out);
