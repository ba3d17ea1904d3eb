// The relay check's messages against bytes written out by hand: the requests it sends (the key
// and the integrity computed apart, with Python's hashlib and hmac) and the answers it reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "online/p2p_relay_check.h"

namespace {

using namespace p2p;

const std::array<uint8_t, 12> kTransaction = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(RelayCheckMessages, AllocateRequestsAreTheBytesTheStandardGives) {
  stun_message m;
  m.type = STUN_ALLOCATE_REQUEST;
  m.transaction = kTransaction;
  m.Add(STUN_ATTR_REQUESTED_TRANSPORT, std::vector<uint8_t>{17, 0, 0, 0});
  // Without credentials: the header (length 8), then the transport, UDP.
  EXPECT_EQ(EncodeStun(m), Hex("00030008" "2112a442" "0102030405060708090a0b0c" "00190004" "11000000"));

  // With them: user name, realm and nonce, each padded to 4 bytes, then the integrity, whose
  // header length already counts it (72) when it is computed.
  m.Add(STUN_ATTR_USERNAME, "alice");
  m.Add(STUN_ATTR_REALM, "velquist.test");
  m.Add(STUN_ATTR_NONCE, "abc");
  const std::vector<uint8_t> key = LongTermKey("alice", "velquist.test", "secret");
  EXPECT_EQ(key, Hex("2d823ca644113b7c9a82dedc62b33b65"));
  EXPECT_EQ(EncodeStun(m, &key),
            Hex("00030048" "2112a442" "0102030405060708090a0b0c" "00190004" "11000000"
                "00060005" "616c6963" "65000000"
                "0014000d" "76656c71" "75697374" "2e746573" "74000000"
                "00150003" "61626300"
                "00080014" "068091af09066f91d557d5bd6036d7527e95db6d"));
}

TEST(RelayCheckMessages, ErrorAnswersAreReadAndMalformedDatagramsRefused) {
  // A 401 answer with realm and nonce, as a relay sends it to a request without credentials.
  const std::vector<uint8_t> answer =
      Hex("01130028" "2112a442" "0102030405060708090a0b0c"
          "00090010" "00000401" "556e6175" "74686f72" "697a6564"  // 401 "Unauthorized"
          "00140003" "78797a00"                                    // realm "xyz"
          "00150005" "6e6f6e63" "65000000");                       // nonce "nonce"
  stun_message m;
  ASSERT_TRUE(DecodeStun(answer.data(), answer.size(), &m));
  EXPECT_EQ(m.type, STUN_ALLOCATE_ERROR);
  EXPECT_EQ(m.transaction, kTransaction);
  int code = 0;
  std::string reason;
  ASSERT_TRUE(StunErrorCode(m, &code, &reason));
  EXPECT_EQ(code, 401);
  EXPECT_EQ(reason, "Unauthorized");
  ASSERT_NE(m.Find(STUN_ATTR_REALM), nullptr);
  EXPECT_EQ(m.Find(STUN_ATTR_REALM)->value, Hex("78797a"));
  EXPECT_EQ(m.Find(STUN_ATTR_NONCE)->value, Hex("6e6f6e6365"));

  struct bad_case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> wrong_cookie = answer;
  wrong_cookie[4] = 0x22;
  std::vector<uint8_t> long_attribute = answer;
  long_attribute[51] = 0x09;  // the nonce says 9 bytes (12 with padding); 8 follow
  std::vector<uint8_t> not_stun = answer;
  not_stun[0] = 0x81;  // the top two bits are never set
  const std::vector<bad_case> bad = {
      {"shorter than a header", Hex("0113000021")},
      {"a length that is not the rest", std::vector<uint8_t>(answer.begin(), answer.end() - 4)},
      {"a length not a multiple of 4", Hex("01130001" "2112a442" "0102030405060708090a0b0c" "00")},
      {"another magic cookie", wrong_cookie},
      {"an attribute past the end", long_attribute},
      {"top bits set", not_stun},
  };
  for (const bad_case& b : bad) {
    SCOPED_TRACE(b.what);
    stun_message out;
    EXPECT_FALSE(DecodeStun(b.bytes.data(), b.bytes.size(), &out));
  }
  // Sound framing, unsound error codes: none, too short, out of range.
  for (const char* attributes : {"", "00090002" "00000000", "00090004" "00000763"}) {
    std::vector<uint8_t> bytes = Hex(std::string("01130000" "2112a442" "0102030405060708090a0b0c") + attributes);
    bytes[3] = uint8_t(bytes.size() - STUN_HEADER_SIZE);
    stun_message out;
    ASSERT_TRUE(DecodeStun(bytes.data(), bytes.size(), &out)) << attributes;
    EXPECT_FALSE(StunErrorCode(out, &code, &reason)) << attributes;
  }
}

TEST(RelayCheckMessages, WhatTheLogSaysOfEachAnswer) {
  const struct {
    relay_check_result result;
    const char* text;
  } cases[] = {
      {{relay_verdict::NO_ANSWER, 0, ""}, "it did not answer"},
      {{relay_verdict::UNREACHABLE, 0, "nothing listens on its port"},
       "it could not be reached (nothing listens on its port)"},
      {{relay_verdict::REFUSED_CREDENTIALS, 401, "Unauthorized"},
       "it refused the relay user name or password (p2p|relay_username, p2p|relay_password)"},
      {{relay_verdict::ERROR_ANSWER, 508, "Insufficient Capacity"},
       "it answered with error 508 \"Insufficient Capacity\""},
      {{relay_verdict::GAVE_ADDRESS, 0, ""},
       "it gives this machine one, but the connection's own addresses do not reach it"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeRelayCheck(c.result), c.text);
}

}  // namespace
