#include "base/arithmetic_coder.h"

#include "base/assert.h"

namespace {
constexpr uint32_t TOP = 0x80000000u;  // the interval at the start: 2^31
}  // namespace

// --- encoder ---

arithmetic_encoder::arithmetic_encoder() = default;

arithmetic_encoder::arithmetic_encoder(uint8_t* buffer, uint32_t capacity) { reset(buffer, capacity); }

void arithmetic_encoder::reset(uint8_t* buffer, uint32_t capacity) {
  low = 0;
  range = TOP;
  num_bytes_output = 0;
  external = buffer;
  external_num_bytes = buffer ? capacity : 0;
  internal_output_bytes.clear();
  overflowed_ = false;
  finished_ = false;
}

void arithmetic_encoder::reserve(uint32_t n) {
  ASSERT(internal_output_bytes.empty());
  if (!external) internal_output_bytes.reserve(n);
}

void arithmetic_encoder::write_byte(uint32_t value) {
  ASSERT(value < 512);
  if (external && num_bytes_output >= external_num_bytes) {
    overflowed_ = true;
    return;
  }
  uint8_t* out = external ? external : internal_output_bytes.data();
  if (value >= 256) {
    // The carry runs back through bytes of 255, which become 0, to the first that can take it.
    for (uint32_t i = num_bytes_output; i > 0; --i) {
      if (out[i - 1] != 255) {
        ++out[i - 1];
        break;
      }
      out[i - 1] = 0;
    }
    value -= 256;
  }
  ASSERT(value < 256);
  if (external) {
    external[num_bytes_output] = static_cast<uint8_t>(value);
  } else {
    internal_output_bytes.push_back(static_cast<uint8_t>(value));
  }
  ++num_bytes_output;
}

// Symbols that break their limit are our own mistake: reported, and left out of the message.
void arithmetic_encoder::refuse(uint32_t value, uint32_t limit) {
  ASSERT(limit < (1U << MAX_LIMIT_BITS));
  ASSERT(value < limit);
}

void arithmetic_encoder::encode_bits(uint32_t value, uint32_t bits) {
  ASSERT(bits <= 32);
  if (bits > 32) return;
  ASSERT(value < (1ULL << bits));
  if (bits < MAX_LIMIT_BITS) {
    encode(value, 1u << bits);
    return;
  }
  encode(value & 0x3FFFFF, 0x400000);
  encode(value >> 22, 1u << (bits - 22));
}

void arithmetic_encoder::encode_bytes(const uint8_t* data, uint32_t length) {
  ASSERT(data || !length);
  if (!data) return;
  uint32_t i = 0;
  for (; i + 1 < length; i += 2) encode(data[i] + 256u * data[i + 1], 65536);
  if (i < length) encode(data[i], 256);
}

uint32_t arithmetic_encoder::get_bytes(const uint8_t** out) {
  if (!finished_) {
    finished_ = true;
    renormalise();
    if (low != 0 || range != TOP) {
      const uint32_t high = low + range - 1;
      ASSERT((high >> NUM_LOW_BITS) > (low >> NUM_LOW_BITS));
      write_byte(high >> NUM_LOW_BITS);
    }
  }
  if (out) {
    *out = external ? external : (internal_output_bytes.empty() ? nullptr : internal_output_bytes.data());
  }
  return num_bytes_output;
}

int32_t arithmetic_encoder::room_left() const {
  if (!external) return -1;
  const int64_t room = int64_t(external_num_bytes) - (int64_t(num_bytes_output) + 4);
  return room > 0 ? static_cast<int32_t>(room) : 0;
}

bool arithmetic_encoder::has_output() const {
  return low != 0 || range != TOP || num_bytes_output != 0;
}

// --- decoder ---

arithmetic_decoder::arithmetic_decoder(const uint8_t* data, uint32_t length)
    : input(data), num_input_bytes(data ? length : 0) {
  for (int i = 0; i < 4; ++i) {
    uint32_t mask;
    offset <<= 8;
    underflow_range <<= 8;
    offset |= read(&mask);
    underflow_range |= mask;
  }
}

// The first byte and every read at or past the end: the neighbour byte or the byte itself
// are missing and read as zero bits, their uncertainty recorded in the mask.
uint32_t arithmetic_decoder::read_edge(uint32_t* mask) {
  const uint32_t c = input_byte_cursor;
  const uint32_t current = c < num_input_bytes ? input[c] : 0;
  const uint32_t previous = (c == 0 || c - 1 >= num_input_bytes) ? 0 : input[c - 1];
  *mask = (c >= num_input_bytes ? 0x7Fu : 0u) | (c > num_input_bytes ? 0x80u : 0u);
  // Past the end every read looks the same, so the cursor stops one beyond it.
  if (input_byte_cursor <= num_input_bytes)
    ++input_byte_cursor;
  else
    ++reads_past_end;
  return ((current & 0xFE) >> 1) + (previous & 1) * 128;
}

void arithmetic_decoder::renormalise_at_the_ends() {
  while (range <= RENORM_AT) {
    uint32_t mask;
    range <<= 8;
    underflow_range <<= 8;
    offset = (offset << 8) | read(&mask);
    underflow_range |= mask;
  }
}

uint32_t arithmetic_decoder::decode_bits(uint32_t bits) {
  if (bits > 32) {
    underflowed_ = true;
    return 0;
  }
  if (bits < MAX_LIMIT_BITS) return decode(1u << bits);
  const uint32_t lo = decode(0x400000);
  const uint32_t hi = decode(1u << (bits - 22));
  return (hi << 22) + lo;
}

void arithmetic_decoder::decode_bytes(uint8_t* out, uint32_t length) {
  uint32_t i = 0;
  for (; i + 1 < length; i += 2) {
    const uint32_t v = decode(65536);
    if (out) {
      out[i] = static_cast<uint8_t>(v & 0xFF);
      out[i + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  if (i < length) {
    const uint32_t v = decode(256);
    if (out) out[i] = static_cast<uint8_t>(v);
  }
}

// The decoder's low and range follow the encoder's step for step, so it knows what the encoder
// wrote to end this message: the renormalisation bytes so far plus, unless nothing was coded, one
// finishing byte. Comparing with that (rather than estimating from the bits read past the end)
// accepts every message the encoder can write and refuses any other ending.
uint32_t arithmetic_decoder::byte_read(uint32_t i) const {
  const uint32_t current = i < num_input_bytes ? input[i] : 0;
  const uint32_t previous = (i == 0 || i - 1 >= num_input_bytes) ? 0 : input[i - 1];
  return ((current & 0xFE) >> 1) + (previous & 1) * 128;
}

// The last four bytes read, the top one to 7 bits: the encoder's low end plus the offset.
uint32_t arithmetic_decoder::current_code() const {
  const uint32_t reads = input_byte_cursor + reads_past_end;
  return ((byte_read(reads - 4) & 0x7Fu) << 24) | (byte_read(reads - 3) << 16) | (byte_read(reads - 2) << 8) |
         byte_read(reads - 1);
}

bool arithmetic_decoder::on_last_byte() {
  if (underflowed_) return false;
  renormalise();
  const uint32_t low = (current_code() - offset) & 0x7FFFFFFFu;
  const bool finishing = low != 0 || range != TOP;
  const uint32_t num_renormalisations = input_byte_cursor + reads_past_end - 4;
  if (num_input_bytes != num_renormalisations + (finishing ? 1u : 0u)) return false;
  // The window now starts at the finishing byte; below it the message has nothing.
  const uint32_t last = finishing ? ((low + range - 1) >> NUM_LOW_BITS) & 0xFFu : 0u;
  return current_code() == (last << NUM_LOW_BITS);
}
