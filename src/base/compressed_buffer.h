// Self-describing compressed buffers: method 0 is LZMA in the LZMA-alone layout (5 property bytes,
// the 64-bit little-endian uncompressed size, the stream without an end marker), method 1 a gzip
// stream. The reverse operation tells the method from the first two bytes (1F 8B is gzip), so
// the method number is never stored. Journals are stored and sent with method 0.
#pragma once

#include <cstdint>
#include <vector>

// The most a received buffer may unpack to; larger declared or produced sizes are refused, so a
// small hostile buffer cannot make us allocate or inflate without end.
constexpr uint64_t UNCOMPRESSED_SIZE_LIMIT = 128ull << 20;

// out receives the whole compressed buffer. False for a method other than 0 and 1 (silently) and
// on a compressor failure (logged).
bool CompressBuffer(std::vector<uint8_t>& out, const void* data, uint32_t size, uint32_t method);

// Gzip: the bytes are appended to out. LZMA: out becomes exactly the declared size. False, with a
// log line, for a damaged, truncated or oversized buffer (out then holds what it held before).
bool UncompressBuffer(std::vector<uint8_t>& out, const void* data, uint32_t length);
