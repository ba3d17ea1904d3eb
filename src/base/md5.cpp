/*
 * Computes an MD5 digest incrementally. MD5Init sets the chaining state, MD5Update counts the
 * bytes and passes full blocks to Transform, and MD5Final pads the remainder and writes out the
 * state. Between calls the context buffer holds fewer than 64 pending bytes. A finished context is
 * all zero, so it needs MD5Init before it is used again.
 */
#include "base/md5.h"

#include <cstring>

namespace {

constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee,
    0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa,
    0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05,
    0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
    0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Row is the round, column the step within a group of four: step 17 uses S[1][1] = 9.
constexpr int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must be 1 to 31, as a shift by 32 is undefined; the amounts in S run from 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Transforms whole 64-byte blocks; the input words are little-endian.
const uint8_t* Transform(MD5_CTX* ctx, const uint8_t* data, size_t blocks) {
  uint32_t a = ctx->a, b = ctx->b, c = ctx->c, d = ctx->d;
  for (; blocks; --blocks, data += 64) {
    uint32_t* X = ctx->block;
    // Building words from bytes works on any host byte order and needs no alignment of data.
    for (int i = 0; i < 16; ++i)
      X[i] = uint32_t(data[i * 4]) | uint32_t(data[i * 4 + 1]) << 8 | uint32_t(data[i * 4 + 2]) << 16 |
             uint32_t(data[i * 4 + 3]) << 24;
    const uint32_t aa = a, bb = b, cc = c, dd = d;
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      // Each round of 16 steps has its own mixing function and word order; step 17 reads word (5 *
      // 17 + 1) & 15 = 6.
      switch (i >> 4) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (b & d) | (c & ~d); g = (5 * i + 1) & 15; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
        default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
      }
      const uint32_t t = d;
      d = c;
      c = b;
      b = b + RotateLeft(a + f + K[i] + X[g], S[i >> 4][i & 3]);
      a = t;
    }
    a += aa; b += bb; c += cc; d += dd;
  }
  ctx->a = a; ctx->b = b; ctx->c = c; ctx->d = d;
  return data;
}

}  // namespace

void MD5Init(MD5_CTX* ctx) {
  ctx->a = 0x67452301;
  ctx->b = 0xefcdab89;
  ctx->c = 0x98badcfe;
  ctx->d = 0x10325476;
  ctx->lo = 0;
  ctx->hi = 0;
}

void MD5Update(MD5_CTX* ctx, const void* data, uint32_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint32_t saved_lo = ctx->lo;
  // A masked sum below the old value means the low 29 bits wrapped: 0x1ffffff0 + 0x20 leaves 0x10
  // and carries one into hi.
  if ((ctx->lo = (saved_lo + size) & 0x1fffffff) < saved_lo) ctx->hi++;
  ctx->hi += size >> 29;
  uint32_t used = saved_lo & 0x3f;
  if (used) {
    const uint32_t free = 64 - used;
    if (size < free) {
      memcpy(ctx->buffer + used, p, size);
      return;
    }
    memcpy(ctx->buffer + used, p, free);
    p += free;
    size -= free;
    Transform(ctx, ctx->buffer, 1);
  }
  // Whole blocks are hashed straight from the caller's memory; only the tail is copied.
  if (size >= 64) {
    p = Transform(ctx, p, size / 64);
    size &= 0x3f;
  }
  memcpy(ctx->buffer, p, size);
}

void MD5Final(uint8_t result[16], MD5_CTX* ctx) {
  uint32_t used = ctx->lo & 0x3f;
  ctx->buffer[used++] = 0x80;
  uint32_t free = 64 - used;
  // The length takes the last 8 bytes. With 55 pending bytes it just fits after the 0x80; with 56
  // only 7 remain, so a further block is needed.
  if (free < 8) {
    memset(ctx->buffer + used, 0, free);
    Transform(ctx, ctx->buffer, 1);
    used = 0;
    free = 64;
  }
  memset(ctx->buffer + used, 0, free - 8);
  // lo has at most 29 bits, so the shift loses nothing, and hi already equals the bit count
  // divided by 2^32.
  const uint32_t bits_lo = ctx->lo << 3;  // the bit count, little-endian
  const uint32_t bits_hi = ctx->hi;
  for (int i = 0; i < 4; ++i) {
    ctx->buffer[56 + i] = uint8_t(bits_lo >> (8 * i));
    ctx->buffer[60 + i] = uint8_t(bits_hi >> (8 * i));
  }
  Transform(ctx, ctx->buffer, 1);
  const uint32_t words[4] = {ctx->a, ctx->b, ctx->c, ctx->d};
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) result[w * 4 + i] = uint8_t(words[w] >> (8 * i));
  memset(static_cast<void*>(ctx), 0, sizeof *ctx);
}
