#include <cstdarg>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "support/test_fixture.h"

namespace {

using bytes = std::vector<uint8_t>;

class ArithmeticCoderTest : public VqAssertTest {};

bytes Finish(arithmetic_encoder& e) {
  const uint8_t* p = nullptr;
  const uint32_t n = e.get_bytes(&p);
  return n ? bytes(p, p + n) : bytes();
}

void EncodeWorkedExample(arithmetic_encoder& e) {
  e.encode(3, 10);
  e.encode_bits(0x2A, 6);
  const uint8_t hi[] = {'H', 'i', '!'};
  e.encode_bytes(hi, 3);
}

TEST_F(ArithmeticCoderTest, WorkedExampleEncodesAndDecodes) {
  arithmetic_encoder e;
  EncodeWorkedExample(e);
  const bytes message = Finish(e);
  EXPECT_EQ(message, (bytes{0x5D, 0xC3, 0xB6, 0x34, 0x49}));

  arithmetic_decoder d(message.data(), uint32_t(message.size()));
  EXPECT_EQ(d.current_code(), 0x2EE1DB1Au);
  EXPECT_EQ(d.decode(10), 3u);
  EXPECT_EQ(d.decode_bits(6), 0x2Au);
  uint8_t out[3] = {};
  d.decode_bytes(out, 3);
  EXPECT_EQ(std::string(out, out + 3), "Hi!");
  EXPECT_FALSE(d.underflowed());
  EXPECT_TRUE(d.on_last_byte());
  EXPECT_EQ(Asserts().size(), 0u);
}

TEST_F(ArithmeticCoderTest, SmallMessagesComeOutByteForByte) {
  struct step { bool bits; uint32_t value, limit_or_bits; };
  const struct {
    const char* name;
    std::vector<step> steps;
    bytes expected;
  } cases[] = {
      {"one bit set", {{false, 1, 2}}, {0xFF}},
      {"32 raw bits", {{true, 0xDEADBEEF, 32}}, {0xB6, 0xFB, 0xBF, 0x7A}},
      {"nothing coded", {}, {}},
      {"zero-bit fields cost nothing", {{true, 0, 0}, {true, 0, 0}}, {}},
      {"8-bit field first is the first byte", {{true, 0xA7, 8}, {true, 0x3C, 8}}, {0xA7, 0x3C}},
      {"carry through a byte FF", {{false, 742, 1000}, {false, 47, 255}, {false, 1, 2}}, {0xBE, 0x00, 0x08}},
  };
  for (const auto& c : cases) {
    arithmetic_encoder e;
    for (const step& s : c.steps) s.bits ? e.encode_bits(s.value, s.limit_or_bits) : e.encode(s.value, s.limit_or_bits);
    const bytes message = Finish(e);
    EXPECT_EQ(message, c.expected) << c.name;
    arithmetic_decoder d(message.data(), uint32_t(message.size()));
    for (const step& s : c.steps) {
      EXPECT_EQ(s.bits ? d.decode_bits(s.limit_or_bits) : d.decode(s.limit_or_bits), s.value) << c.name;
    }
    EXPECT_FALSE(d.underflowed()) << c.name;
  }
}

TEST_F(ArithmeticCoderTest, CallersBufferOfCapacityTwoKeepsTheFirstTwoBytesAndOverflows) {
  uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  arithmetic_encoder e(buffer, 2);
  EXPECT_EQ(e.room_left(), 0);
  EncodeWorkedExample(e);
  EXPECT_EQ(e.get_bytes(nullptr), 2u);
  EXPECT_TRUE(e.overflowed());
  EXPECT_EQ(buffer[0], 0x5D);
  EXPECT_EQ(buffer[1], 0xC3);
  EXPECT_EQ(buffer[2], 0xEE);

  // get_bytes ends the message once; the same encoder is reset for the next packet.
  EXPECT_EQ(e.get_bytes(nullptr), 2u);
  e.reset(buffer, 8);
  EXPECT_FALSE(e.has_output());
  EncodeWorkedExample(e);
  EXPECT_EQ(e.get_bytes(nullptr), 5u);
  EXPECT_EQ(e.get_bytes(nullptr), 5u);
  EXPECT_FALSE(e.overflowed());
  EXPECT_EQ(buffer[4], 0x49);
}

TEST_F(ArithmeticCoderTest, BadLimitsAndShortInputGiveZeroAndUnderflow) {
  const struct {
    const char* name;
    bytes input;
    uint32_t limit;
    bool underflowed;
  } cases[] = {
      {"empty input, limit 2", {}, 2, true},
      {"empty input, limit 1", {}, 1, false},
      {"limit 0", {0x5D, 0xC3, 0xB6, 0x34, 0x49}, 0, true},
      {"limit 2^23", {0x5D, 0xC3, 0xB6, 0x34, 0x49}, 1u << 23, true},
      {"limit 2^32 - 1", {0x5D, 0xC3, 0xB6, 0x34, 0x49}, 0xFFFFFFFFu, true},
      // 3 x floor(2^31 / 3) is 2^31 - 2: a code of 2^31 - 1 would decode as 3.
      {"value at the limit", {0xFF, 0xFF, 0xFF, 0xFF}, 3, true},
  };
  for (const auto& c : cases) {
    arithmetic_decoder d(c.input.data(), uint32_t(c.input.size()));
    EXPECT_EQ(d.decode(c.limit), 0u) << c.name;
    EXPECT_EQ(d.underflowed(), c.underflowed) << c.name;
  }
  arithmetic_decoder d(nullptr, 0);
  EXPECT_EQ(d.decode_bits(33), 0u);
  EXPECT_TRUE(d.underflowed());
}

TEST_F(ArithmeticCoderTest, EncoderRefusesSymbolsOutsideTheirLimit) {
  arithmetic_encoder e;
  e.encode(0, 0);
  e.encode(5, 5);
  e.encode(0, 1u << 23);
  e.encode_bits(1, 40);
  EXPECT_EQ(Asserts().size(), 4u);
  EXPECT_EQ(e.get_bytes(nullptr), 0u);
}

// Messages whose finishing byte leaves the decoder's window with little room: each must be
// accepted as it stands and refused with a byte more.
TEST_F(ArithmeticCoderTest, TightEndingsAreAcceptedExactly) {
  const struct {
    std::vector<std::pair<uint32_t, uint32_t>> symbols;  // value, limit
    bytes expected;
  } cases[] = {
      {{{1, 3}, {0, 21845}}, {0x55, 0x56, 0x55}},
      {{{0, 256}}, {0x00}},  // the last renormalisation leaves nothing to finish
      {{{0, 256}, {0, 256}, {0, 256}, {0, 256}, {1, 2}}, {0x00, 0x00, 0x00, 0x00, 0xFF}},
  };
  for (const auto& c : cases) {
    arithmetic_encoder e;
    for (const auto& [value, limit] : c.symbols) e.encode(value, limit);
    const bytes message = Finish(e);
    EXPECT_EQ(message, c.expected);
    for (const bool extra : {false, true}) {
      bytes input = message;
      if (extra) input.push_back(0);
      arithmetic_decoder d(input.data(), uint32_t(input.size()));
      for (const auto& [value, limit] : c.symbols) EXPECT_EQ(d.decode(limit), value);
      EXPECT_FALSE(d.underflowed());
      EXPECT_EQ(d.on_last_byte(), !extra) << "extra byte: " << extra << ", size " << message.size();
    }
  }
}

// Many short messages of symbols with limits of every size, which is where an end check that
// guesses from the bits read past the end goes wrong: every one the encoder wrote is accepted.
TEST_F(ArithmeticCoderTest, EveryShortMessageTheEncoderWritesIsAccepted) {
  std::mt19937 rng(20261214);
  int refused = 0;
  for (int message_index = 0; message_index < 200000; ++message_index) {
    std::pair<uint32_t, uint32_t> symbols[4];
    const int count = 1 + int(rng() % 4);
    arithmetic_encoder e;
    for (int i = 0; i < count; ++i) {
      const uint32_t limit = 1 + rng() % ((1u << (1 + rng() % 23)) - 1);
      symbols[i] = {uint32_t(rng() % limit), limit};
      e.encode(symbols[i].first, limit);
    }
    const uint8_t* p = nullptr;
    const uint32_t n = e.get_bytes(&p);
    arithmetic_decoder d(p, n);
    bool same = true;
    for (int i = 0; i < count; ++i) same = same && d.decode(symbols[i].second) == symbols[i].first;
    if (!same || d.underflowed() || !d.on_last_byte()) {
      if (++refused <= 5) ADD_FAILURE() << "message " << message_index << " of " << n << " bytes refused";
    }
  }
  EXPECT_EQ(refused, 0);
}

// Random messages of every field kind: they decode to what was coded and end exactly; without
// their last byte they underflow, and with a byte appended they do not end on the last byte.
TEST_F(ArithmeticCoderTest, RandomMessagesRoundTripAndDetectTruncationAndExtraBytes) {
  std::mt19937 rng(1234);
  for (int message_index = 0; message_index < 3000; ++message_index) {
    struct field { int kind; uint32_t value, limit; bytes raw; };
    std::vector<field> fields(1 + rng() % 12);
    arithmetic_encoder e;
    for (field& f : fields) {
      f.kind = int(rng() % 3);
      if (f.kind == 0) {
        f.limit = 1 + rng() % ((1u << 23) - 1) / (1u << (rng() % 23));
        f.value = uint32_t(rng() % f.limit);
        e.encode(f.value, f.limit);
      } else if (f.kind == 1) {
        f.limit = rng() % 33;
        f.value = f.limit == 32 ? uint32_t(rng()) : uint32_t(rng() & ((1u << f.limit) - 1));
        e.encode_bits(f.value, f.limit);
      } else {
        f.raw.resize(rng() % 6);
        for (uint8_t& b : f.raw) b = uint8_t(rng());
        e.encode_bytes(f.raw.data(), uint32_t(f.raw.size()));
      }
    }
    const bytes message = Finish(e);

    auto decode_all = [&](const bytes& input, bool check_values) {
      arithmetic_decoder d(input.data(), uint32_t(input.size()));
      for (const field& f : fields) {
        if (f.kind == 0) {
          const uint32_t v = d.decode(f.limit);
          if (check_values) {
            EXPECT_EQ(v, f.value);
          }
        } else if (f.kind == 1) {
          const uint32_t v = d.decode_bits(f.limit);
          if (check_values) {
            EXPECT_EQ(v, f.value);
          }
        } else {
          bytes out(f.raw.size());
          d.decode_bytes(out.data(), uint32_t(out.size()));
          if (check_values) {
            EXPECT_EQ(out, f.raw);
          }
        }
      }
      return d;
    };
    arithmetic_decoder whole = decode_all(message, true);
    ASSERT_FALSE(whole.underflowed()) << message_index;
    ASSERT_TRUE(whole.on_last_byte() || message.empty()) << message_index;
    if (HasFailure()) return;

    if (!message.empty()) {
      bytes truncated(message.begin(), message.end() - 1);
      EXPECT_TRUE(decode_all(truncated, false).underflowed()) << message_index;
    }
    bytes longer = message;
    longer.push_back(uint8_t(rng()));
    arithmetic_decoder extra = decode_all(longer, false);
    EXPECT_FALSE(!extra.underflowed() && extra.on_last_byte()) << message_index;
  }
  EXPECT_EQ(Asserts().size(), 0u);
}

// The decoder step by step as written down: a 31-bit code window beside low, one byte per
// renormalisation, two divisions per symbol. The game's decoder brings in several bytes at once
// and keeps only the offset of the code from low; it must agree on every value and on the first
// symbol that underflows, for messages as written and damaged.
struct plain_decoder {
  const uint8_t* in;
  uint32_t n, cursor = 0, low = 0, range = 0x80000000u, code = 0, uncertain = 0;
  bool underflowed = false;
  uint32_t read(uint32_t* mask) {
    const uint32_t c = cursor;
    const uint32_t current = c < n ? in[c] : 0, previous = (c == 0 || c - 1 >= n) ? 0 : in[c - 1];
    *mask = (c >= n ? 0x7Fu : 0u) | (c > n ? 0x80u : 0u);
    ++cursor;
    return ((current & 0xFE) >> 1) + (previous & 1) * 128;
  }
  plain_decoder(const uint8_t* data, uint32_t length) : in(data), n(length) {
    for (int i = 0; i < 4; ++i) {
      uint32_t mask;
      code = (code << 8) | read(&mask);
      uncertain = (uncertain << 8) | mask;
    }
  }
  uint32_t decode(uint32_t limit) {
    while (range <= 0x800000u) {
      uint32_t mask;
      range <<= 8;
      uncertain <<= 8;
      low = (low & 0x7FFFFFu) << 8;
      code = (code & 0x7FFFFFu) << 8;
      if (code < low) code |= 0x80000000u;
      code |= read(&mask);
      uncertain |= mask;
    }
    range /= limit;
    if (uncertain >= range) return underflowed = true, 0;
    const uint32_t value = (code - low) / range;
    if (value >= limit) return underflowed = true, 0;
    low += range * value;
    return value;
  }
};

TEST_F(ArithmeticCoderTest, LongMessagesDecodeAsThePlainAlgorithmDoesWholeOrDamaged) {
  std::mt19937 rng(50);
  for (int message_index = 0; message_index < 20000; ++message_index) {
    // Limits of every size, and runs of limits close to the range, which leave a range of a few
    // units and make the next renormalisation bring in three bytes.
    std::vector<std::pair<uint32_t, uint32_t>> symbols(1 + rng() % 60);
    arithmetic_encoder e;
    for (auto& [value, limit] : symbols) {
      limit = rng() % 8 == 0 ? (1u << 23) - 1 - rng() % 64 : 1 + rng() % ((1u << (1 + rng() % 23)) - 1);
      value = rng() % limit;
      e.encode(value, limit);
    }
    bytes message = Finish(e);
    const int damage = int(rng() % 4);  // none, a flipped bit, cut short, random bytes
    if (damage == 1 && !message.empty()) message[rng() % message.size()] ^= uint8_t(1u << (rng() % 8));
    if (damage == 2 && !message.empty()) message.resize(rng() % message.size());
    if (damage == 3)
      for (uint8_t& b : message) b = uint8_t(rng());
    arithmetic_decoder d(message.data(), uint32_t(message.size()));
    plain_decoder plain(message.data(), uint32_t(message.size()));
    for (size_t i = 0; i < symbols.size() && !plain.underflowed; ++i) {
      const uint32_t expected = plain.decode(symbols[i].second);
      ASSERT_EQ(d.decode(symbols[i].second), expected) << message_index << " symbol " << i;
      ASSERT_EQ(d.underflowed(), plain.underflowed) << message_index << " symbol " << i;
      if (damage == 0) {
        ASSERT_EQ(expected, symbols[i].first) << message_index << " symbol " << i;
      }
    }
    if (damage == 0) {
      EXPECT_TRUE(d.on_last_byte()) << message_index;
    }
  }
}

}  // namespace
