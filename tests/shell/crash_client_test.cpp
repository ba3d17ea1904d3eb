/*
 * Checks the fixed-size messages that the game and its crash server exchange, then the client that
 * sends them. The message tests encode a structure, look at single bytes and decode it again,
 * damaging some bytes to see the message refused. The client tests hold both ends of a channel
 * pair, with a thread or the test itself in the server's place. A client must register, by
 * request, reply and acknowledgement, before it may ask for a dump or an upload.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/ipc.h"
#include "shell/crash_client.h"
#include "shell/defaults.h"

namespace {

// Builds the value byte by byte, lowest first, so the result does not depend on the machine's byte
// order. p must have 8 readable bytes.
uint64_t Read64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

TEST(CrashClientMessage, FieldsSitAtTheirOffsetsLittleEndian) {
  crash_client_message m;
  m.tag = CRASH_TAG_REGISTRATION_REQUEST;
  m.process_id = 0x0102030405060708ull;
  m.dump_type = 2;
  m.thread_id_address = 0x7fff'0000'1234'5678ull;  // a 64-bit address survives whole
  m.client_info_count = 2;
  m.server_alive_handle = 9;
  strcpy(m.text1, "prod=Velquist\n");
  strcpy(m.text2, "tail");
  uint8_t bytes[CRASH_MESSAGE_SIZE];
  EncodeCrashMessage(m, bytes);
  // Two texts of 512 bytes fill the end: the first at 88, the second at 88 + 512 = 600, and 600 +
  // 512 = 1112.
  EXPECT_EQ(CRASH_MESSAGE_SIZE, 1112u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[4], CRASH_MESSAGE_VERSION);
  EXPECT_EQ(bytes[8], 0x08);
  EXPECT_EQ(bytes[15], 0x01);
  EXPECT_EQ(Read64(bytes + 24), 0x7fff'0000'1234'5678ull);
  EXPECT_EQ(Read64(bytes + 56), 2u);
  EXPECT_EQ(Read64(bytes + 80), 9u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 88)), "prod=Velquist\n");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 600)), "tail");

  crash_client_message back;
  ASSERT_TRUE(DecodeCrashMessage(bytes, sizeof bytes, &back));
  EXPECT_EQ(back.thread_id_address, m.thread_id_address);
  EXPECT_STREQ(back.text2, "tail");

  // Outside input: another size or version is refused; texts come out terminated.
  EXPECT_FALSE(DecodeCrashMessage(bytes, sizeof bytes - 1, &back));
  bytes[4] = 2;
  EXPECT_FALSE(DecodeCrashMessage(bytes, sizeof bytes, &back));
  // The accepted version again, so the next decode tests the texts alone. Filling both leaves no
  // terminator in either, and the decoder must supply it.
  bytes[4] = 1;
  memset(bytes + 88, 'x', 2 * CRASH_TEXT_SIZE);
  ASSERT_TRUE(DecodeCrashMessage(bytes, sizeof bytes, &back));
  EXPECT_EQ(strlen(back.text1), CRASH_TEXT_SIZE - 1);
}

// A text field holds 512 bytes with its terminator, so 511 characters fit and 512 do not. One text
// that is too long empties both instead of being cut short.
TEST(CrashClientMessage, UploadTextsMustFitOrTheMessageIsEmpty) {
  const struct {
    size_t url_length, log_length;
    uint32_t tag;
  } cases[] = {{511, 10, CRASH_TAG_UPLOAD_REQUEST}, {512, 10, CRASH_TAG_NONE}, {10, 512, CRASH_TAG_NONE}};
  for (const auto& c : cases) {
    std::string url(c.url_length, 'u'), log(c.log_length, 'l');
    crash_client_message m = crash_client_message::Upload(7, url.c_str(), log.c_str());
    EXPECT_EQ(m.tag, c.tag) << c.url_length << " " << c.log_length;
    if (c.tag == CRASH_TAG_NONE) {
      EXPECT_STREQ(m.text1, "");
      EXPECT_STREQ(m.text2, "");
    } else {
      EXPECT_EQ(m.text1, url);
    }
  }
}

TEST(CrashClientMessage, DumpRequestRoundTripAndBoundsOnCounts) {
  platform::crash_record r;
  r.thread_id = 77;
  r.signal = 11;
  r.code = 1;
  r.fault_address = 0xdead'beef'0000ull;
  r.register_count = 3;
  r.registers[2] = 0x1234;
  r.frame_count = 2;
  r.frames[1] = 0x4000'0000'0000ull;
  strcpy(r.reason, "why");
  crash_assertion_record a;
  strcpy(a.expression, "x != 0");
  a.line = 12;
  a.type = 1;
  uint8_t bytes[CRASH_DUMP_REQUEST_SIZE];
  EncodeDumpRequest(4242, r, &a, bytes);
  uint64_t pid = 0;
  platform::crash_record back;
  crash_assertion_record back_a;
  ASSERT_TRUE(DecodeDumpRequest(bytes, sizeof bytes, &pid, &back, &back_a));
  EXPECT_EQ(pid, 4242u);
  EXPECT_EQ(back.signal, 11);
  EXPECT_EQ(back.fault_address, r.fault_address);
  EXPECT_EQ(back.registers[2], 0x1234u);
  EXPECT_EQ(back.frames[1], r.frames[1]);
  EXPECT_STREQ(back.reason, "why");
  EXPECT_STREQ(back_a.expression, "x != 0");
  EXPECT_EQ(back_a.line, 12u);

  // The rest of the message is still valid, so this count alone causes the refusal. Accepting it
  // would mean reading past the end of the record's frames.
  bytes[44] = 65;  // more frames than a record holds
  EXPECT_FALSE(DecodeDumpRequest(bytes, sizeof bytes, &pid, &back, &back_a));
}

TEST(CrashClientMessage, DumpIdReadsTheFirstFieldsLittleEndian) {
  const uint8_t bytes[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                             0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};
  char id[40];
  // The first 4, next 2 and next 2 bytes are reversed, and the last 8 stay in order. The text is
  // 36 characters, so 40 bytes hold it with its terminator.
  FormatDumpId(bytes, id);
  EXPECT_STREQ(id, "04030201-0605-0807-090a-0b0c0d0e0f10");
}

// A fake server on the other end of a channel pair answers the registration with `reply`.
bool RegisterAgainst(const crash_client_message& reply, bool answer) {
  int ends[2];
  if (!platform::CreateMessageChannelPair(ends)) return false;
  std::thread server([&] {
    uint8_t buffer[CRASH_MESSAGE_SIZE];
    if (platform::ReceiveMessageOn(ends[1], buffer, sizeof buffer, 2000) != long(CRASH_MESSAGE_SIZE)) return;
    if (!answer) return;
    EncodeCrashMessage(reply, buffer);
    platform::SendMessageOn(ends[1], buffer, sizeof buffer);
    platform::ReceiveMessageOn(ends[1], buffer, sizeof buffer, 200);  // the acknowledgement
  });
  CrashServerClient client(ends[0], 0, CrashCustomInfo, CrashCustomInfoCount);
  bool ok = client.RegisterWithServer(500) && client.HasServerEvents();
  // The thread holds references to these locals and reads from ends[1], so it must finish before
  // that channel is closed.
  server.join();
  platform::CloseChannel(ends[1]);
  return ok;
}

TEST(CrashServerClient, RegistrationNeedsTagServerIdAndAllThreeHandles) {
  crash_client_message good;
  good.tag = CRASH_TAG_REGISTRATION_REPLY;
  good.process_id = 99;
  good.dump_request_handle = good.dump_generated_handle = good.server_alive_handle = 1;
  EXPECT_TRUE(RegisterAgainst(good, true));

  // The bad replies are copies of the good one with a single field spoiled, so a refusal has one
  // cause.
  crash_client_message bad = good;
  bad.dump_generated_handle = 0;
  EXPECT_FALSE(RegisterAgainst(bad, true));
  bad = good;
  bad.process_id = 0;
  EXPECT_FALSE(RegisterAgainst(bad, true));
  bad = good;
  bad.tag = CRASH_TAG_UPLOAD_REQUEST;
  EXPECT_FALSE(RegisterAgainst(bad, true));
  EXPECT_FALSE(RegisterAgainst(good, false));  // a silent server: unregistered after the wait
}

TEST(CrashServerClient, UnregisteredClientSendsNothing) {
  int ends[2];
  ASSERT_TRUE(platform::CreateMessageChannelPair(ends));
  CrashServerClient client(ends[0], 0, nullptr, 0);
  platform::crash_record r;
  EXPECT_FALSE(client.RequestCrashDump(r, nullptr, nullptr, nullptr));
  EXPECT_FALSE(client.RequestUpload("https://example.invalid/", "log"));
  uint8_t buffer[16];
  // With a wait of 0 this just looks: a message from either call above would already be there.
  EXPECT_EQ(platform::ReceiveMessageOn(ends[1], buffer, sizeof buffer, 0), platform::RECEIVE_TIMED_OUT);
  platform::CloseChannel(ends[1]);
}

}  // namespace
