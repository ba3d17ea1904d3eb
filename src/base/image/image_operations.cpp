// Row copies, bit-field pixel conversion and filtered resizing.
#include "base/image/image_operations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "base/assert.h"

// Red sits in bits 16 to 23 of the little-endian word, which makes it the third byte in memory.
// Alpha has width 0 here, so ConvertPixels gives it an empty mask in either direction.
const pixel_format PIXEL_FORMAT_BGR24 = {3, {16, 8, 0, 0}, {8, 8, 8, 0}};
const pixel_format PIXEL_FORMAT_BGRA32 = {4, {16, 8, 0, 24}, {8, 8, 8, 8}};

// Row bytes outside row_bytes are left as they were, so destination padding survives. row_bytes
// must fit in both strides, and the two blocks must not overlap because memcpy does the moving.
// Offsets are computed in size_t so that a large row times stride does not wrap at 32 bits.
void CopyPixelRows(uint32_t row_bytes, uint32_t rows, uint32_t source_stride, const uint8_t* source,
                   uint32_t destination_stride, uint8_t* destination) {
  for (uint32_t y = 0; y < rows; ++y)
    memcpy(destination + static_cast<size_t>(y) * destination_stride, source + static_cast<size_t>(y) * source_stride,
           row_bytes);
}

namespace {

// One channel's move: shift left, shift right (one of them 0), then mask.
struct channel_move {
  uint32_t left, right, mask;
};

// Adding works like OR as long as the destination channels do not share bits, since each mask
// keeps only its own channel's bits.
inline uint32_t Convert(uint32_t in, const channel_move (&moves)[4]) {
  uint32_t out = 0;
  for (const channel_move& m : moves) out += ((in << m.left) >> m.right) & m.mask;
  return out;
}

}  // namespace

void ConvertPixels(uint32_t width, uint32_t height, const pixel_format* source_format, uint32_t source_stride,
                   const uint8_t* source, const pixel_format* destination_format, uint32_t destination_stride,
                   uint8_t* destination) {
  if (width == 0 || height == 0) return;
  channel_move moves[4];
  // A channel missing on either side keeps an all-zero move, so its destination bits come out 0:
  // converting BGR24 to BGRA32 yields alpha 0, not 255.
  for (int c = 0; c < 4; ++c) {
    const int ss = source_format->shift[c], sb = source_format->bits[c];
    const int ds = destination_format->shift[c], db = destination_format->bits[c];
    moves[c] = {0, 0, 0};
    if (sb <= 0 || db <= 0) continue;
    // The source's top bit lands on the destination's top bit; lower bits are dropped or zero.
    const int shift = (ds + db) - (ss + sb);
    // Narrowing 8 bits at 16 to 5 bits at 11 gives shift -8 and mask bits 11 to 15. Widening back
    // gives shift 8, low = max(16, 24 - 5) = 19 and mask bits 19 to 23, so a full 31 becomes 248.
    const int low = std::max(ds, ds + db - sb), high = ds + db;  // mask covers [low, high)
    // Shifting a 32-bit value by 32 or more is undefined, so such a channel stays zero.
    if (shift <= -32 || shift >= 32 || low >= high) continue;
    moves[c].left = shift > 0 ? static_cast<uint32_t>(shift) : 0u;
    moves[c].right = shift < 0 ? static_cast<uint32_t>(-shift) : 0u;
    // Built in 64 bits because high reaches 32 for an 8-bit channel at bit 24.
    const uint64_t mask = ((uint64_t{1} << high) - 1) & ~((uint64_t{1} << low) - 1);
    moves[c].mask = static_cast<uint32_t>(mask);
  }
  const size_t sbpp = static_cast<size_t>(source_format->bytes_per_pixel);
  const size_t dbpp = static_cast<size_t>(destination_format->bytes_per_pixel);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = source + static_cast<size_t>(y) * source_stride;
    uint8_t* d = destination + static_cast<size_t>(y) * destination_stride;
    const bool last_row = y + 1 == height;
    // The early return for a zero width keeps width - 1 from wrapping. Pixels go left to right and
    // rows in order, so the extra byte written after a 3-byte pixel is replaced by whatever pixel
    // follows it, even when rows are packed without padding.
    const uint32_t whole = last_row ? width - 1 : width;
    for (uint32_t x = 0; x < whole; ++x, s += sbpp, d += dbpp) {
      uint32_t word;
      memcpy(&word, s, 4);
      word = Convert(word, moves);
      memcpy(d, &word, 4);
    }
    if (last_row) {
      uint32_t word = 0;
      memcpy(&word, s, sbpp);
      word = Convert(word, moves);
      memcpy(d, &word, dbpp);
    }
  }
}

namespace {

// The two cubic pieces meet at |t| = 1 with the value 1/18, and the curve dips below zero between
// 1 and 2, which is why ToByte has to clamp.
float Mitchell(float t) {
  const float a = std::fabs(t);
  if (a < 1.0f) return (7.0f / 6.0f) * a * a * a - 2.0f * t * t + 8.0f / 9.0f;
  if (a < 2.0f) return (-7.0f / 18.0f) * a * a * a + 2.0f * t * t - (10.0f / 3.0f) * a + 16.0f / 9.0f;
  return 0.0f;
}
float Triangle(float t) {
  const float a = std::fabs(t);
  return a < 1.0f ? 1.0f - a : 0.0f;
}
// Half-open, so a point exactly midway between two samples takes one of them and not both.
float Box(float t) { return (t > -0.5f && t <= 0.5f) ? 1.0f : 0.0f; }

// support is the distance from the centre beyond which the function is zero; Contributions uses it
// to bound its loop.
struct pixel_filter {
  float (*function)(float);
  float support;
};
// Indexed by the PIXEL_FILTER_ values, so the order must match that enum.
const pixel_filter kFilters[3] = {{Mitchell, 2.0f}, {Triangle, 1.0f}, {Box, 0.5f}};

struct contribution {
  uint32_t index;
  float weight;
};
using contribution_list = std::vector<contribution>;

// Mirrors an out-of-range index around the edge sample without repeating it. With length 4, -1
// gives 1, 4 gives 2 and 5 gives 1. The modulo keeps the result below length however far out j
// lies, and length 1 yields 0.
uint32_t Reflect(int64_t j, uint32_t length) {
  const int64_t n = length;
  if (j < 0) return static_cast<uint32_t>((-j) % n);
  if (j >= n) return static_cast<uint32_t>(n - ((j - n + 1) % n) - 1);
  return static_cast<uint32_t>(j);
}

std::vector<contribution_list> Contributions(const pixel_filter& f, uint32_t source, uint32_t destination) {
  // First and last samples map onto each other: 4 to 7 pixels gives s = 6/3 = 2, so destination 6
  // is centred on source 3. When either length is 1 that formula would yield 0 or divide by 0, so
  // the plain ratio is used.
  const float s = (source == 1 || destination == 1)
                      ? static_cast<float>(destination) / static_cast<float>(source)
                      : static_cast<float>(destination - 1) / static_cast<float>(source - 1);
  const bool shrinking = s < 1.0f;
  // Shrinking stretches the filter over more source samples so that none are skipped: at s = 0.5
  // the triangle's reach grows from 1 to 2.
  const float w = shrinking ? f.support / s : f.support;
  std::vector<contribution_list> lists(destination);
  for (uint32_t i = 0; i < destination; ++i) {
    const float c = static_cast<float>(i) / s;
    contribution_list& list = lists[i];
    float sum = 0.0f;
    for (int64_t j = static_cast<int64_t>(std::ceil(c - w)); j <= static_cast<int64_t>(std::floor(c + w)); ++j) {
      const float t = c - static_cast<float>(j);
      const float weight = shrinking ? f.function(t * s) * s : f.function(t);
      // Near an edge the same index can be listed twice, once directly and once mirrored; the
      // weights simply add up when applied.
      list.push_back({Reflect(j, source), weight});
      sum += weight;
    }
    // Weights are scaled to a sum of 1, so a flat area keeps its value.
    if (sum != 0.0f)
      for (contribution& entry : list) entry.weight /= sum;
  }
  return lists;
}

uint32_t ToByte(float v) {
  if (v <= 0.0f) return 0;
  if (v >= 254.5f) return 255;
  return static_cast<uint32_t>(v + 0.5f);
}

}  // namespace

// Works one destination column at a time: each source row is filtered horizontally into a float
// column, which is then filtered vertically, so rounding happens once at the end. The source is
// read again for every destination column, so the two blocks must not overlap.
void ResamplePixels(int filter, uint32_t source_width, uint32_t source_height, uint32_t source_stride,
                    const uint32_t* source, uint32_t destination_width, uint32_t destination_height,
                    uint32_t destination_stride, uint32_t* destination) {
  if (filter < 0 || filter >= 3) {
    ASSERT(!"Invalid pixel filter specified");
    return;
  }
  if (source_width == 0 || source_height == 0 || destination_width == 0 || destination_height == 0) return;
  const pixel_filter& f = kFilters[filter];
  try {
    const std::vector<contribution_list> across = Contributions(f, source_width, destination_width);
    const std::vector<contribution_list> down = Contributions(f, source_height, destination_height);
    // The last allocation, made before the first destination pixel is written.
    std::vector<float> column(static_cast<size_t>(source_height) * 4);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(source);
    uint8_t* dst = reinterpret_cast<uint8_t*>(destination);
    for (uint32_t x = 0; x < destination_width; ++x) {
      for (uint32_t y = 0; y < source_height; ++y) {
        const uint8_t* row = src + static_cast<size_t>(y) * source_stride;
        float sum[4] = {0, 0, 0, 0};
        for (const contribution& e : across[x]) {
          uint32_t p;
          memcpy(&p, row + static_cast<size_t>(e.index) * 4, 4);
          for (int c = 0; c < 4; ++c) sum[c] += static_cast<float>((p >> (8 * c)) & 255u) * e.weight;
        }
        for (int c = 0; c < 4; ++c) column[static_cast<size_t>(y) * 4 + c] = sum[c];
      }
      for (uint32_t y = 0; y < destination_height; ++y) {
        float sum[4] = {0, 0, 0, 0};
        for (const contribution& e : down[y])
          for (int c = 0; c < 4; ++c) sum[c] += column[static_cast<size_t>(e.index) * 4 + c] * e.weight;
        uint32_t p = 0;
        for (int c = 0; c < 4; ++c) p |= ToByte(sum[c]) << (8 * c);
        memcpy(dst + static_cast<size_t>(y) * destination_stride + static_cast<size_t>(x) * 4, &p, 4);
      }
    }
  } catch (const std::bad_alloc&) {
    // Nothing is written when the lists cannot be had.
  }
}
