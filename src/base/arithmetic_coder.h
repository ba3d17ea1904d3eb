// The range coder of every binary message and journal record. It codes one kind of symbol: an
// unsigned value below a limit, all values equally likely, so a field of limit L costs log2(L)
// bits and fields need not be byte-aligned. The coder stores no length and no tags; the framing
// supplies the length and the reader checks, after the last field, that the message decoded
// cleanly: `!decoder.underflowed() && decoder.on_last_byte()`.
//
// Both ends must produce and accept the same bytes, so every step is fixed: a 31-bit window,
// bytes leave the top of `low` 8 bits at a time once `range` falls to 2^23 or below, and a carry
// out of the window is added into the bytes already written.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

class arithmetic_encoder {
 public:
  static constexpr uint32_t NUM_LOW_BITS = 23;
  static constexpr uint32_t MAX_LIMIT_BITS = 23;

  // Writes into a growable buffer of its own.
  arithmetic_encoder();
  // Writes into the caller's buffer; bytes past its capacity are dropped and overflowed() is set.
  arithmetic_encoder(uint8_t* buffer, uint32_t capacity);

  // Back to the initial state, writing into the given buffer (null: the internal output).
  void reset(uint8_t* buffer, uint32_t capacity);
  // Internal output only, before anything was written.
  void reserve(uint32_t n);

  // One symbol: value < limit < 2^23. A symbol that breaks this is reported and not coded.
  void encode(uint32_t value, uint32_t limit) {
    if (limit - 1 >= LIMIT_END - 1 || value >= limit) [[unlikely]] {
      refuse(value, limit);
      return;
    }
    renormalise();
    range /= limit;
    low += range * value;
  }
  // 0 to 32 raw bits.
  void encode_bits(uint32_t value, uint32_t bits);
  // Bytes two at a time as 16-bit little-endian symbols; an odd last byte with limit 256.
  void encode_bytes(const uint8_t* data, uint32_t length);

  // Ends the message (once; later calls only report) and returns its length. *out receives the
  // caller's buffer or the internal output (null when that holds nothing).
  uint32_t get_bytes(const uint8_t** out);

  bool overflowed() const { return overflowed_; }
  // Caller's buffer: the room left, keeping 4 bytes for the end; internal output: -1.
  int32_t room_left() const;
  // False only while nothing was coded and nothing written.
  bool has_output() const;

  uint32_t num_bytes_output = 0;

 private:
  static constexpr uint32_t LIMIT_END = 1u << MAX_LIMIT_BITS;
  static constexpr uint32_t RENORM_AT = 0x800000u;  // bytes leave once range is 2^23 or less

  void put_byte(uint32_t value) {
    if (value < 256 && num_bytes_output < external_num_bytes) [[likely]] {
      external[num_bytes_output++] = static_cast<uint8_t>(value);
      return;
    }
    write_byte(value);
  }
  void renormalise() {
    while (range <= RENORM_AT) {
      put_byte(low >> NUM_LOW_BITS);
      range <<= 8;
      low = (low & 0x7FFFFFu) << 8;
    }
  }
  void write_byte(uint32_t value);
  void refuse(uint32_t value, uint32_t limit);

  uint32_t low = 0;
  uint32_t range = 0x80000000u;
  uint32_t external_num_bytes = 0;
  uint8_t* external = nullptr;
  std::vector<uint8_t> internal_output_bytes;
  bool overflowed_ = false;
  bool finished_ = false;
};

class arithmetic_decoder {
 public:
  static constexpr uint32_t NUM_LOW_BITS = 23;
  static constexpr uint32_t MAX_LIMIT_BITS = 23;

  arithmetic_decoder() = default;
  arithmetic_decoder(const uint8_t* data, uint32_t length);

  // One symbol in [0, limit). Reading past the end, a limit of 0 or of 2^23 and more, and input
  // that no encoder could have made all set underflowed() and give 0.
  uint32_t decode(uint32_t limit) {
    // The limit may come from a received count: refuse what would divide by zero or empty the range.
    if (limit - 1 >= LIMIT_END - 1) [[unlikely]] {
      underflowed_ = true;
      return 0;
    }
    renormalise();
    range /= limit;
    if (underflow_range >= range) [[unlikely]] {
      underflowed_ = true;
      return 0;
    }
    const uint32_t value = offset / range;
    if (value >= limit) [[unlikely]] {  // no encoder writes this: the message is damaged
      underflowed_ = true;
      return 0;
    }
    offset -= range * value;
    return value;
  }
  // Up to 32 bits; more is refused like a bad limit.
  uint32_t decode_bits(uint32_t bits);
  // With a null out the bytes are decoded and dropped.
  void decode_bytes(uint8_t* out, uint32_t length);

  bool underflowed() const { return underflowed_; }
  // True when the message is byte for byte what the encoder writes for the symbols decoded so
  // far: no byte missing, none left over, and the finishing byte the one it would have chosen.
  bool on_last_byte();
  // The 31 stream bits under the window, aligned with the interval's low end.
  uint32_t current_code() const;

 private:
  static constexpr uint32_t LIMIT_END = 1u << MAX_LIMIT_BITS;
  static constexpr uint32_t RENORM_AT = 0x800000u;

  // The decoder's window is 31 bits, so it sees the message shifted right by one bit. Bytes past
  // the end read as zero bits whose uncertainty goes into underflow_range.
  uint32_t read(uint32_t* mask) {
    const uint32_t c = input_byte_cursor;
    if (c < num_input_bytes && c > 0) [[likely]] {
      ++input_byte_cursor;
      *mask = 0;
      return ((input[c] & 0xFEu) >> 1) + (input[c - 1] & 1u) * 128;
    }
    return read_edge(mask);
  }
  uint32_t read_edge(uint32_t* mask);
  // The i-th byte the decoder has read (from 0), as read: bytes past the end are 0.
  uint32_t byte_read(uint32_t i) const;
  // Brings in whole bytes until range is above 2^23 again. Inside the message all of them are
  // taken from one 4-byte load without a branch on their number, which varies from symbol to
  // symbol and cannot be predicted; near the ends, one byte at a time.
  [[gnu::always_inline]] void renormalise() {
    const uint32_t c = input_byte_cursor;
    if (c >= 1 && uint64_t(c) + 3 <= num_input_bytes) [[likely]] {
      // 0 to 3 bytes; the 1 keeps the count defined for a range of 1, which needs 3 like 2 does.
      const uint32_t k = uint32_t(std::countl_zero((range - 1) | 1u) - 1) >> 3;
      const uint32_t s = k * 8;
      uint32_t w;
      std::memcpy(&w, input + c - 1, 4);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
      // The window sees the message one bit to the right: byte i is bit 0 of byte c+i-1 over
      // the top 7 bits of byte c+i.
      const uint32_t bytes = (w >> (25 - s)) & ((1u << s) - 1);
      range <<= s;
      underflow_range <<= s;
      offset = (offset << s) | bytes;
      input_byte_cursor = c + k;
      return;
    }
    renormalise_at_the_ends();
  }
  // The byte-at-a-time renormalisation, where the 4-byte load would reach past either end.
  void renormalise_at_the_ends();

  const uint8_t* input = nullptr;
  uint32_t num_input_bytes = 0;
  uint32_t input_byte_cursor = 0;
  uint32_t range = 0x80000000u;
  // The stream's value less the interval's low end: what the next symbols decode from. It needs
  // no carry from earlier bytes, and the low end itself is needed only to check the message's end,
  // where it is the window's stream bits less the offset.
  uint32_t offset = 0;
  uint32_t underflow_range = 0;
  // Reads past the end, where the cursor stays: with the cursor, every byte read. The bytes the
  // encoder had written where the decoder stands (one per renormalisation) are those less the 4
  // of the start.
  uint32_t reads_past_end = 0;
  bool underflowed_ = false;
};
