// MD5 message digest: checks the integrity of a downloaded update. Input may arrive in any number
// of pieces; the digest is the same.
#pragma once

#include <cstdint>

struct MD5_CTX {
  uint32_t lo, hi;  // byte count: lo keeps the low 29 bits, hi the rest (count >> 29)
  uint32_t a, b, c, d;
  uint8_t buffer[64];
  uint32_t block[16];
};

void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const void* data, uint32_t size);
// Writes the 16-byte digest and wipes the context.
void MD5Final(uint8_t result[16], MD5_CTX* ctx);
