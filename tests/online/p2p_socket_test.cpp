// The peer socket's formats and bookkeeping that need no peer: packet hash, close reasons,
// candidate text, the receive queue, and the wrapper's counting, flags and listeners.
#include <cstring>
#include <sstream>
#include <string>

#include "online/netrt/thread.h"
#include "online/p2p_harness.h"
#include "online/p2p_socket.h"
#include "online/p2p_wrapper.h"
#include "support/test_fixture.h"

namespace {

// Feeds tables of inputs to the pure functions first, then drives the queues, then a real wrapper
// with its sockets. The receive queue tests build length-prefixed messages with Framed, feed them
// in pieces and read them back through Drain. The wrapper tests share a fixture that gives each
// test its own wrapper, replaces the shared list of local addresses with loopback, and undoes both
// afterwards. In those tests Think returns the number of sockets and also hands gathered
// candidates to a listener, so where it stands among the calls decides who receives them.
TEST(P2PPacketHash, FnvOneOfKnownInputs) {
  // The values are those of 32-bit FNV-1, which multiplies by the prime before it mixes in the
  // byte. For 'a', 0x811C9DC5 times 0x01000193 keeps the low 32 bits 0x050C5D1F, and XOR with 0x61
  // gives 0x050C5D7E. FNV-1a does the two steps the other way round and would fail this table.
  struct row {
    std::vector<uint8_t> bytes;
    uint32_t hash;
  } rows[] = {
      {{}, 0x811C9DC5u},
      {{'a'}, 0x050C5D7Eu},
      {{'f', 'o', 'o', 'b', 'a', 'r'}, 0x31F0B262u},
      {{0xBE, 0xEF, 0xFA, 0xCE}, 0x2D2260E4u},
  };
  // The empty row passes length 0 with a data pointer that may be null, so the hash must answer
  // its start value without reading a byte.
  for (auto& r : rows) EXPECT_EQ(P2PPacketHash(r.bytes.data(), r.bytes.size()), r.hash);
}

// The wait before a lost segment goes again early: the longest round trip of the path plus the
// slack, however long a round trip that waited out a stall of the peer's machine was. A path whose
// round trips really grew is followed.
TEST(P2PEarlyResend, WaitsForTheLongestRoundTripOfThePathNotForAStalledPeer) {
  // The slack is 20 ms. The plain path has a longest round trip of 460, so 480. With 1470, 1900
  // and 2431 set aside as stalls, the longest left is 455, so 475. When eight of sixteen samples
  // are near 900 they count as the path itself, and 960 gives 980. With six loopback samples the
  // single 3 still counts, giving 23, so a short history does not lose its largest value.
  const struct {
    const char* name;
    std::vector<uint32_t> round_trips;
    uint32_t wait;
  } rows[] = {
      {"none measured", {}, P2P_RESEND_UNMEASURED_MS},
      {"a 400 ms path", {400, 380, 455, 410, 372, 430, 401, 399, 460, 388, 415, 420, 395, 405, 390, 410}, 480},
      {"and a stall of 1.9 s", {400, 380, 455, 1900, 372, 430, 401, 399, 460, 388, 415, 420, 395, 405, 390, 410}, 480},
      {"and three stalls", {1470, 380, 455, 1900, 372, 430, 401, 399, 2431, 388, 415, 420, 395, 405, 390, 410}, 475},
      {"a path that grew", {400, 380, 900, 910, 372, 930, 901, 899, 960, 388, 915, 920, 395, 405, 390, 410}, 980},
      {"loopback", {1, 0, 2, 1, 1, 3}, 23},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // An empty history is a valid input: the count is 0 and the answer is the fixed unmeasured
    // wait, not the slack alone.
    EXPECT_EQ(P2PEarlyResendDelayMs(r.round_trips.data(), uint32_t(r.round_trips.size())), r.wait);
  }
}

// Reasons run from 0 to 5 without gaps, and -1 and 6 are the nearest values outside on either
// side. A new reason changes the table, the loop bound and the last check together.
TEST(P2PCloseReason, TextsOfEveryValue) {
  const char* texts[] = {"None", "LocalClose", "ClosedByRemoteEnd", "BadTCPPacket", "Timeout", "NetworkError"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(P2PCloseReasonText(i), texts[i]);
  EXPECT_STREQ(P2PCloseReasonText(-1), "Unknown");
  EXPECT_STREQ(P2PCloseReasonText(6), "Unknown");
}

// The preference is written with six decimals because the formatter must reproduce this text
// exactly. 8323327 is below 2 to the 24th, so a float holds it without rounding.
const char kGood[] = "VelquistP2P udp 127.0.0.1 50123 8323327.000000 abcd pwpwpwpwpwpwpwpwpwpwpw local 1 0";

// The length given here is sizeof, which counts the terminating zero, while the tests below pass
// size(), which does not. The parser has to accept both, and must not take the zero as part of the
// last field.
TEST(P2PCandidateText, ParsesTheTenFieldsAndFormatsThemBack) {
  p2p_candidate c;
  ASSERT_TRUE(ParseCandidateText(kGood, sizeof kGood, &c));
  EXPECT_EQ(c.name, "VelquistP2P");
  EXPECT_EQ(c.address, "127.0.0.1");
  EXPECT_EQ(c.port, 50123);
  EXPECT_EQ(c.preference, 8323327.0f);
  EXPECT_EQ(c.type, "local");
  EXPECT_EQ(c.network, "1");
  EXPECT_EQ(FormatCandidateText(c), kGood);
  const char* why = nullptr;
  EXPECT_TRUE(IsAcceptableRemoteCandidate(c, &why)) << why;
}

TEST(P2PCandidateText, RefusesMalformedTexts) {
  std::string too_long_field(300, 'x');
  // Apart from the empty text, each row spoils one thing in an otherwise well-formed line, so a
  // row that parses points at the rule that was lost. Numbers must use up their whole field: "5x"
  // and "1.0x" start well and are still refused. 70000 does not fit a 16-bit port and must not be
  // wrapped into one.
  const std::string bad[] = {
      "",
      "VelquistP2P udp 127.0.0.1 50123 1.0 u p local 1",          // nine fields
      "VelquistP2P udp 127.0.0.1 50123 1.0 u p local 1 0 extra",  // eleven
      "VelquistP2P udp 127.0.0.1 70000 1.0 u p local 1 0",        // port out of range
      "VelquistP2P udp 127.0.0.1 5x 1.0 u p local 1 0",           // port not a number
      "VelquistP2P udp 127.0.0.1 -1 1.0 u p local 1 0",
      "VelquistP2P udp 127.0.0.1 5000 nan u p local 1 0",         // preference not finite
      "VelquistP2P udp 127.0.0.1 5000 1.0x u p local 1 0",
      "VelquistP2P udp 127.0.0.1 5000 1.0 u p local 1 g",         // generation not a number
      "VelquistP2P udp " + too_long_field + " 5000 1.0 u p local 1 0",
  };
  for (const std::string& text : bad) {
    p2p_candidate c;
    EXPECT_FALSE(ParseCandidateText(text.c_str(), text.size(), &c)) << text;
  }
}

// Acceptance is a second gate after parsing: values such as port 0 or a host name can be well
// formed as text and still be refused as a peer's candidate.
TEST(P2PCandidateText, RefusesPeerCandidatesThatAreNotPlainNumericUdpOfOurChannel) {
  p2p_candidate good;
  ASSERT_TRUE(ParseCandidateText(kGood, sizeof kGood, &good));
  struct row {
    const char* what;
    std::function<void(p2p_candidate&)> change;
  } rows[] = {
      {"another channel", [](p2p_candidate& c) { c.name = "OtherChannel"; }},
      {"tcp", [](p2p_candidate& c) { c.protocol = "tcp"; }},
      {"host name", [](p2p_candidate& c) { c.address = "lobby.example.com"; }},
      {"partial address", [](p2p_candidate& c) { c.address = "127.0.1"; }},
      {"zero address", [](p2p_candidate& c) { c.address = "0.0.0.0"; }},
      {"no port", [](p2p_candidate& c) { c.port = 0; }},
      {"unknown type", [](p2p_candidate& c) { c.type = "magic"; }},
      {"empty user name", [](p2p_candidate& c) { c.username = ""; }},
      {"control character in password", [](p2p_candidate& c) { c.password = "pw\x01pw"; }},
      {"long network name", [](p2p_candidate& c) { c.network = std::string(40, 'n'); }},
      {"negative preference", [](p2p_candidate& c) { c.preference = -1; }},
  };
  for (auto& r : rows) {
    // Starts from a fresh copy, so the changes do not add up and a refusal can come from this
    // row's field alone.
    p2p_candidate c = good;
    r.change(c);
    // The reason pointer is optional; null asks for the verdict alone.
    EXPECT_FALSE(IsAcceptableRemoteCandidate(c, nullptr)) << r.what;
  }
}

// Puts the body's length in front as four bytes, high byte first, not counting those four bytes
// themselves. A body of 300 bytes gets 00 00 01 2C and makes 304 bytes in all.
std::vector<uint8_t> Framed(const std::vector<uint8_t>& body) {
  uint32_t n = uint32_t(body.size());
  std::vector<uint8_t> out(4 + body.size());
  out[0] = uint8_t(n >> 24);
  out[1] = uint8_t(n >> 16);
  out[2] = uint8_t(n >> 8);
  out[3] = uint8_t(n);
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

// Stops when ReadMessage returns false, not at an empty message, since a message of zero bytes is
// valid and has to show up in the result. The same vector is passed each time, so ReadMessage must
// replace its contents and not append to them.
std::vector<std::vector<uint8_t>> Drain(CLengthPrefixedMessageBuffer& q) {
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> m;
  while (q.ReadMessage(&m)) out.push_back(m);
  return out;
}

TEST(P2PReceiveQueue, JoinsMessagesWhateverWayTheStreamIsCut) {
  // The empty message is complete as soon as its length is read, with no body byte to trigger it.
  // The 300-byte one needs two nonzero length bytes, 01 2C, which shows up a wrong byte order or a
  // length truncated to one byte.
  const std::vector<std::vector<uint8_t>> messages = {{1, 2, 3}, {}, std::vector<uint8_t>(300, 7), {9}};
  std::vector<uint8_t> stream;
  for (auto& m : messages) {
    auto f = Framed(m);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // Every chunk size from 1 byte (a length split after its high byte and everywhere else) up to
  // the whole stream in one read (several messages at once).
  for (size_t chunk = 1; chunk <= stream.size(); chunk += (chunk < 8 ? 1 : 37)) {
    // A new queue for each chunk size, so no partial length or body is carried into the next
    // round.
    CLengthPrefixedMessageBuffer q;
    for (size_t at = 0; at < stream.size(); at += chunk)
      ASSERT_EQ(q.AddBytes(stream.data() + at, std::min(chunk, stream.size() - at)), CLengthPrefixedMessageBuffer::ADDED);
    EXPECT_EQ(Drain(q), messages) << "chunk " << chunk;
    // The total must come back to zero after draining; bytes left in the account would slowly use
    // up the queue limit.
    EXPECT_EQ(q.QueuedTotal(), 0u);
  }
}

// A message takes its place when its last byte arrives, not its first. The stream message starts
// before 'a' but is finished after it, so the order is a, s, b. The half-read length has to be
// kept apart from the queue, or the datagram between the two pieces would be mixed into it.
TEST(P2PReceiveQueue, DatagramsAndStreamMessagesShareOneFifoInOrderOfCompletion) {
  CLengthPrefixedMessageBuffer q;
  auto f = Framed({'s'});
  q.AddBytes(f.data(), 2);  // half a length: not a message yet
  uint8_t d1 = 'a', d2 = 'b';
  q.AddDatagram(&d1, 1);
  q.AddBytes(f.data() + 2, f.size() - 2);
  q.AddDatagram(&d2, 1);
  EXPECT_EQ(q.GetMessageSize(), 1u);
  std::vector<std::vector<uint8_t>> expected = {{'a'}, {'s'}, {'b'}};
  EXPECT_EQ(Drain(q), expected);
  EXPECT_FALSE(q.HasMessage());
  EXPECT_EQ(q.GetMessageSize(), 0u);
}

TEST(P2PReceiveQueue, RefusesAMessageOverTheLimitAsSoonAsItsLengthIsKnown) {
  CLengthPrefixedMessageBuffer q;
  std::vector<uint8_t> at_limit(P2P_MESSAGE_LIMIT, 1);
  auto f = Framed(at_limit);
  EXPECT_EQ(q.AddBytes(f.data(), f.size()), CLengthPrefixedMessageBuffer::ADDED);
  EXPECT_EQ(q.GetMessageSize(), P2P_MESSAGE_LIMIT);
  uint32_t n = P2P_MESSAGE_LIMIT + 1;
  uint8_t over[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  // Four length bytes with no body are enough for the refusal, so a peer cannot make the queue
  // collect an oversized body first.
  EXPECT_EQ(q.AddBytes(over, 4), CLengthPrefixedMessageBuffer::OVERSIZE);
  // The largest length the prefix can hold. Adding the four prefix bytes to it in 32 bits would
  // wrap to 3 and pass a limit check, so the length has to be compared before such a sum.
  uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  CLengthPrefixedMessageBuffer fresh;
  EXPECT_EQ(fresh.AddBytes(huge, 4), CLengthPrefixedMessageBuffer::OVERSIZE);
}

TEST(P2PReceiveQueue, StopsGrowingAtTheQueueLimit) {
  CLengthPrefixedMessageBuffer q;
  std::vector<uint8_t> big(P2P_MESSAGE_LIMIT, 3);
  auto f = Framed(big);
  // Divides by the framed size, prefix included, and rounds down: this many framed messages fit
  // within the limit and one more would exceed it.
  uint64_t limit_messages = P2P_RECEIVE_QUEUE_LIMIT / f.size();
  for (uint64_t i = 0; i < limit_messages; ++i) ASSERT_EQ(q.AddBytes(f.data(), f.size()), CLengthPrefixedMessageBuffer::ADDED);
  EXPECT_EQ(q.AddBytes(f.data(), f.size()), CLengthPrefixedMessageBuffer::OVERSIZE);
  // The datagram is now one byte over the message limit, on top of a full queue. Datagrams that
  // cannot go in are answered with DROPPED, stream bytes with OVERSIZE, and callers can tell the
  // two apart.
  big.push_back(3);
  EXPECT_EQ(q.AddDatagram(big.data(), big.size()), CLengthPrefixedMessageBuffer::DROPPED);
  std::vector<uint8_t> m;
  // Reading one message frees its room, and the earlier refusals do not keep later datagrams out.
  ASSERT_TRUE(q.ReadMessage(&m));
  EXPECT_EQ(q.AddDatagram(big.data(), 100), CLengthPrefixedMessageBuffer::ADDED);
}

// Log lines that wait for a writer, three at most: a trace past that is dropped, a notice takes
// the latest trace's place (dropped only when none waits), a line written at once goes in past the
// limit; each keeps its time, and what was dropped is counted until taken. Lines are written as
// "t" (trace) or "n" (notice) and a number, which is also the second they were made in.
TEST(P2PLineQueue, KeepsNoticesBeforeTracesAndCountsWhatItDrops) {
  // In "n1 t2 n3 n4" the fourth line pushes out t2 but goes to the end, so the result stays in
  // order of arrival. In "t1 n2 n3 n4 n5 t6", n4 pushes out t1, n5 finds no trace to replace and
  // is lost, and t6 is lost as well: one notice and two traces.
  const struct {
    const char* what;
    const char* added;  // a "!" after a line: written at once
    const char* kept;
    uint32_t notices_dropped, traces_dropped;
  } rows[] = {
      {"within the limit", "t1 n2 t3", "t1 n2 t3", 0, 0},
      {"a trace past the limit", "t1 t2 t3 t4", "t1 t2 t3", 0, 1},
      {"a notice in the latest trace's place", "t1 t2 t3 n4 t5", "t1 t2 n4", 0, 2},
      {"a trace between notices", "n1 t2 n3 n4", "n1 n3 n4", 0, 1},
      {"a notice with no trace left", "t1 n2 n3 n4 n5 t6", "n2 n3 n4", 1, 2},
      {"written at once", "t1 t2 t3 t4! n5!", "t1 t2 t3 t4 n5", 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    P2PLineQueue queue(3);
    std::istringstream added(r.added);
    for (std::string word; added >> word;) {
      const bool at_once = word.back() == '!';
      // The mark is removed before the word becomes the line's text, because that text is compared
      // with the kept column.
      if (at_once) word.pop_back();
      // The seconds come from the number in the word and the frame is always 7, so the checks
      // below can tell whether a line kept its own time when others were dropped around it.
      queue.Add({word[0] == 't', {std::stoll(word.substr(1)), 7}, word}, at_once);
    }
    P2PLineQueue::dropped dropped;
    std::string kept;
    for (const P2PLineQueue::line& line : queue.Take(&dropped)) {
      EXPECT_EQ(line.made.seconds, std::stoll(line.text.substr(1))) << line.text;
      EXPECT_EQ(line.made.frame, 7u);
      EXPECT_EQ(line.trace, line.text[0] == 't') << line.text;
      kept += (kept.empty() ? "" : " ") + line.text;
    }
    EXPECT_EQ(kept, r.kept);
    EXPECT_EQ(dropped.notices, r.notices_dropped);
    EXPECT_EQ(dropped.traces, r.traces_dropped);
    // Taken: none wait, nothing more dropped, and there is room again.
    queue.Add({false, {9, 9}, "n9"});
    EXPECT_EQ(queue.Take(&dropped).size(), 1u);
    EXPECT_EQ(dropped.notices + dropped.traces, 0u);
  }
}

// The wrapper and unconnected sockets, on a wrapper of the test's own.
class P2PWrapperTest : public VqAssertTest {
 protected:
  void SetUp() override {
    VqAssertTest::SetUp();
    // The address list is static and shared by every wrapper in the process, so it is saved here
    // and put back in TearDown; otherwise later tests would inherit the loopback list.
    saved_ = p2p::local_addresses_;
    p2p::local_addresses_ = {"127.0.0.1"};
  }
  void TearDown() override {
    while (wrapper_.reference_count() > 0) wrapper_.Shutdown();
    // Put back after the loop above has undone every Init still counted, including those of tests
    // that stopped early or never call Shutdown. The wrapper's network thread is gone by then.
    p2p::local_addresses_ = saved_;
    VqAssertTest::TearDown();
  }
  // No listener is passed for the socket itself, so it depends on the wrapper's. Whoever makes a
  // socket must destroy it before the last Shutdown, which asserts on any that remain.
  IP2PSocket* Make(uint32_t flags = 0) { return wrapper_.CreateSocket(2, "first", "second", nullptr, nullptr, flags); }

  CP2PJingleWrapper wrapper_;
  std::vector<std::string> saved_;
};

TEST_F(P2PWrapperTest, InitCountsAndOnlyTheFirstCallSetsUp) {
  RecordingNotify first, second;
  EXPECT_TRUE(wrapper_.Init(&first, "VelquistP2P", false));
  talk_base::Thread* thread = wrapper_.network_thread();
  ASSERT_NE(thread, nullptr);
  // The second call succeeds but only raises the count: its listener and session name are ignored,
  // and it needs a Shutdown of its own. The thread therefore survives the first Shutdown and ends
  // with the second.
  EXPECT_TRUE(wrapper_.Init(&second, "Other", false));
  EXPECT_EQ(wrapper_.notify(), &first);
  EXPECT_EQ(wrapper_.session_name(), "VelquistP2P");
  EXPECT_EQ(wrapper_.Think(), 0);
  wrapper_.Shutdown();
  EXPECT_EQ(wrapper_.network_thread(), thread);
  EXPECT_TRUE(thread->IsRunning());
  wrapper_.Shutdown();
  EXPECT_EQ(wrapper_.network_thread(), nullptr);
}

TEST_F(P2PWrapperTest, SocketFlagsComeFromTheCallOrElseTheDefault) {
  wrapper_.Init(nullptr, "VelquistP2P", false);
  wrapper_.SetPortAllocatorFlags(P2P_ALLOCATOR_FORCE_RELAY);
  // Zero means "use the default", so a caller cannot ask for no flags while a nonzero default is
  // set.
  IP2PSocket* defaulted = Make(0);
  IP2PSocket* own = Make(3);
  EXPECT_EQ(static_cast<CVivevSocketClient*>(defaulted)->port_allocator_flags(), 1u);
  EXPECT_EQ(static_cast<CVivevSocketClient*>(own)->port_allocator_flags(), 3u);
  EXPECT_EQ(wrapper_.Think(), 2);
  wrapper_.DestroySocket(defaulted, true);
  wrapper_.DestroySocket(own, false);
  EXPECT_EQ(wrapper_.Think(), 0);
}

void LogA(int, const char*, ...) {}
void LogB(int, const char*, ...) {}

// The return value lets a caller restore the previous callback. Setting the same one again returns
// that one, and null is accepted as a way to have none.
TEST_F(P2PWrapperTest, SetLogCallbackReturnsTheOneInForce) {
  EXPECT_EQ(wrapper_.SetLogCallback(&LogA), nullptr);
  EXPECT_EQ(wrapper_.SetLogCallback(&LogA), &LogA);
  EXPECT_EQ(wrapper_.SetLogCallback(&LogB), &LogA);
  EXPECT_EQ(wrapper_.SetLogCallback(nullptr), &LogB);
}

TEST_F(P2PWrapperTest, UnconnectedSocketQueuesReliableSendsAndHasNothingToRead) {
  wrapper_.Init(nullptr, "VelquistP2P", false);
  IP2PSocket* s = Make();
  EXPECT_EQ(s->GetMode(), 2u);
  EXPECT_STREQ(s->GetName(), "first");
  EXPECT_EQ(s->GetP2PState(), 0);
  EXPECT_EQ(s->GetTimeout(), 15000u);
  EXPECT_STREQ(s->GetCloseReasonText(), "None");
  EXPECT_FALSE(s->IsWritable());
  EXPECT_FALSE(s->IsReadable());
  EXPECT_FALSE(s->CanSend());
  EXPECT_EQ(s->Send("hello", 5, true, true), 5);  // queued until the channel comes up
  EXPECT_EQ(s->Send("hello", 5, false, true), 0);  // a datagram with no channel is lost
  EXPECT_EQ(s->GetByteCount(0), 6u);
  EXPECT_EQ(s->GetByteCount(2), 0u);
  EXPECT_FALSE(s->HasPacket());
  EXPECT_EQ(s->GetPacketSize(), 0u);
  char buffer[8];
  EXPECT_FALSE(s->ReadPacket(buffer, sizeof buffer));
  // The text is empty, not null; EXPECT_STREQ treats the two as different.
  EXPECT_STREQ(s->GetConnectionText(), "");
  EXPECT_FALSE(s->TakeConnectionChanged());
  EXPECT_TRUE(s->GetRemoteAddress().IsNil());

  // A length-limited copy: no terminator when the name fills the buffer.
  char name[5];
  // Filled with a visible character, so a byte the copy did not write would show in the
  // comparison. "first" has exactly five characters and leaves no room for a terminator, which is
  // why the string below is built with an explicit length.
  std::memset(name, '#', sizeof name);
  EXPECT_EQ(s->CopyName(name, 5), name);
  EXPECT_EQ(std::string(name, 5), "first");
  char name2[16];
  EXPECT_STREQ(s->CopyName2(name2, sizeof name2), "second");

  // The two calls differ in the address alone. The result tells the caller at once that a host
  // name was refused, even before the socket has a channel.
  EXPECT_FALSE(s->AddRemoteCandidate("VelquistP2P", "udp", "peer.example.com", 5000, 1, "u", "p", "local", "1", 0));
  EXPECT_TRUE(s->AddRemoteCandidate("VelquistP2P", "udp", "127.0.0.1", 5000, 1, "u", "p", "local", "1", 0));
  s->ClearRemoteCandidates();
  s->CommitRemoteCandidates();
  wrapper_.DestroySocket(s, true);
}

TEST_F(P2PWrapperTest, CandidatesGoToTheSocketsOwnListenerElseTheWrappersCurrentOne) {
  RecordingNotify at_creation, later;
  wrapper_.Init(nullptr, "VelquistP2P", false);
  IP2PSocket* orphan = Make();  // made with no listener anywhere
  wrapper_.SetLocalCandidatesNotify(&at_creation);
  IP2PSocket* keeper = Make();  // keeps the listener of its making
  // Think must not run before this line. With the first listener still current, it would hand the
  // orphan's candidates there, and the check for an empty list below would fail.
  wrapper_.SetLocalCandidatesNotify(&later);
  ASSERT_TRUE(PumpUntil(
      [&] {
        // Candidates are delivered from inside Think, so the condition has to call it on every
        // round; waiting alone would never fill the lists.
        wrapper_.Think();
        return !later.candidates[orphan].empty() && !at_creation.candidates[keeper].empty();
      },
      30));
  EXPECT_TRUE(at_creation.candidates[orphan].empty());
  EXPECT_TRUE(later.candidates[keeper].empty());
  for (auto& c : later.candidates[orphan]) {
    EXPECT_EQ(c.name, "VelquistP2P");
    // Holds because SetUp left loopback as the sole local address.
    EXPECT_EQ(c.address, "127.0.0.1");
    // What a socket offers must pass the same check that the peer's side applies to it.
    EXPECT_TRUE(IsAcceptableRemoteCandidate(c, nullptr)) << FormatCandidateText(c);
    p2p_candidate back;
    std::string text = FormatCandidateText(c);
    ASSERT_TRUE(ParseCandidateText(text.c_str(), text.size(), &back));
    // Compares text with text, so every field that is written, the preference included, must
    // survive the round trip.
    EXPECT_EQ(FormatCandidateText(back), text);
  }
  // The listeners are locals of this test and are gone before TearDown runs, so the sockets that
  // report to them have to be destroyed here.
  wrapper_.DestroySocket(orphan, false);
  wrapper_.DestroySocket(keeper, false);
}

TEST_F(P2PWrapperTest, WithNoListenerAnywhereCandidatesAreDropped) {
  wrapper_.Init(nullptr, "VelquistP2P", false);
  IP2PSocket* s = Make();
  wrapper_.Think();  // host candidates are gathered at once, and dropped here
  RecordingNotify late;
  wrapper_.SetLocalCandidatesNotify(&late);
  // A second Think after the listener is set would deliver anything that had been held back.
  // Whoever wants the candidates must be registered before the Think that brings them out.
  wrapper_.Think();
  EXPECT_TRUE(late.candidates[s].empty());
  wrapper_.DestroySocket(s, false);
}

TEST_F(P2PWrapperTest, ForeignSocketAndSocketsLeftAtShutdownAreReported) {
  CP2PJingleWrapper other;
  other.Init(nullptr, "VelquistP2P", false);
  wrapper_.Init(nullptr, "VelquistP2P", false);
  IP2PSocket* foreign = other.CreateSocket(2, "x", "y", nullptr, nullptr, 0);
  wrapper_.DestroySocket(foreign, false);
  // TakeAsserts empties the record as it returns it, so the later call sees just the assert from
  // Shutdown.
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"!\"unknown socket in DestroySocket\""});
  EXPECT_EQ(other.socket_count(), 1u);  // left to its owner
  other.DestroySocket(foreign, false);
  // The fixture looks after wrapper_ alone, so this second wrapper has to be shut down by hand.
  other.Shutdown();

  // Left undestroyed on purpose. The last Shutdown reports the socket with an assert but still
  // removes it, so the count is zero afterwards.
  Make();
  wrapper_.Shutdown();
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"m_Sockets.size() == 0"});
  EXPECT_EQ(wrapper_.socket_count(), 0u);
}

}  // namespace
