// The set-up and play packets: byte layouts, round trips with the world's and the situations'
// bodies, every cut-short packet refused, other plays left unapplied, the camera sample's checks
// and the role tie-break.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "base/arithmetic_coder.h"
#include "match/match_packets.h"
#include "match/round_events.h"
#include "match/match_test_support.h"
#include "object/subsystems/character_data/character_data.h"
#include "situation/bug_ambassador.h"
#include "situation/conversation.h"
#include "situation/double_agent.h"
#include "situation/registry.h"
#include "world/characters.h"
#include "world/wire.h"
#include "world/world_services.h"
#include "world/world_test_support.h"

namespace {

using network::decode_result;
using match_test::Hex;

// Copies the first n bytes out of a shared buffer, so a packet outlives the next encode into the
// same array. Most tests here reuse one array b for each packet they build.
std::vector<uint8_t> Buf(const uint8_t* p, uint32_t n) { return std::vector<uint8_t>(p, p + n); }

class MatchPacketsTest : public WorldTest {
 protected:
  // Pins MaxNumCharacters to 12 for the length of a test and keeps the old value for TearDown.
  // ProtocolErrors starts at zero because the camera test checks its absolute count, not a
  // difference.
  void SetUp() override {
    WorldTest::SetUp();
    network::InitializePackets();
    network::ProtocolErrors = 0;
    saved_max_ = MaxNumCharacters;
    MaxNumCharacters = 12;
  }
  // Clears what a test left in the globals before the base class tears down: the current level,
  // the net id tables and the character limit would otherwise carry over into the next test.
  void TearDown() override {
    level::SetLevel(nullptr);
    network::ResetState();
    MaxNumCharacters = saved_max_;
    WorldTest::TearDown();
  }
  // Every strictly shorter prefix must be refused as damaged.
  template <class Decode>
  void EveryCutRefused(const std::vector<uint8_t>& packet, Decode decode) {
    // Starts at 0, so the decoder must also cope with an empty packet, whose data pointer may be
    // null. Each prefix gets a vector of its own size, so a decoder reading past the cut runs off
    // that storage instead of quietly finding the rest of the good packet. A 4-byte packet is
    // tried at 0, 1, 2 and 3 bytes.
    for (uint32_t cut = 0; cut < packet.size(); ++cut) {
      std::vector<uint8_t> p(packet.begin(), packet.begin() + cut);
      EXPECT_EQ(decode(p.data(), cut), decode_result::DAMAGED) << "cut at " << cut;
    }
    // One byte too many is refused as well.
    std::vector<uint8_t> longer = packet;
    longer.push_back(0x5a);
    EXPECT_EQ(decode(longer.data(), uint32_t(longer.size())), decode_result::DAMAGED);
    // Collects whatever asserts the refusals raised, so they do not stay pending in the fixture
    // once the helper returns.
    TakeAsserts();
  }
  uint32_t saved_max_ = 0;
};

TEST_F(MatchPacketsTest, HeaderIsTheTypeByteThenThePlayIdRaw) {
  uint8_t b[256];
  const uint32_t n = network::EncodeGameStatePacket(b, sizeof b, 0xBEEF, 21);
  ASSERT_GE(n, 3u);
  // The high byte of the play id goes first: 0xBEEF travels as BE EF, whatever the machine's own
  // byte order.
  EXPECT_EQ(b[0], 8);
  EXPECT_EQ(b[1], 0xBE);
  EXPECT_EQ(b[2], 0xEF);
  uint8_t type = 0;
  uint16_t id = 0;
  ASSERT_TRUE(network::PeekCodedHeader(b, n, &type, &id));
  EXPECT_EQ(type, 8);
  EXPECT_EQ(id, 0xBEEF);
  // Two bytes hold the type and only half of the play id, so there is no whole header to peek at.
  EXPECT_FALSE(network::PeekCodedHeader(b, 2, &type, &id));
}

TEST_F(MatchPacketsTest, SmallPacketsGoldenBytes) {
  uint8_t b[256];
  network::content_digest digest{};
  // Gives each digest byte a value of its own: 0x00, 0x11, up to 15 * 17 = 0xff, which still fits
  // a byte. The accept row then shows the order on the wire: each pair comes out swapped, 11 00 33
  // 22 and so on.
  for (uint32_t i = 0; i < 16; ++i) digest[i] = uint8_t(i * 17);
  struct row {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* hex;
  };
  // The encode call in the argument runs before this body, so b is already filled when it is
  // copied. The rows are built from left to right, which lets them all share b.
  auto enc = [&](uint32_t n) { return Buf(b, n); };
  // The expected text fixes the wire format byte for byte, so a change in a coding fails here even
  // when encoder and decoder still agree with each other. The overtime query and reply share type
  // 14 and differ only in length: the reply has one byte after the header, the query none. A
  // shot's target is a plain byte, followed by the deferred flag.
  const std::vector<row> rows = {
      // 22 travels as 23: the sniper has no step for it.
      {"game state 22", enc(network::EncodeGameStatePacket(b, sizeof b, 0x0102, 22)), "08 01 02 8e"},
      {"game state 23", enc(network::EncodeGameStatePacket(b, sizeof b, 0x0102, 23)), "08 01 02 8e"},
      {"game type 2 of 3", enc(network::EncodeGameTypePacket(b, sizeof b, 0x0102, 2, 3)), "0a 01 02 ff"},
      {"shot 7 deferred", enc(network::EncodeShotPacket(b, sizeof b, 0x0102, 7, true)), "0f 01 02 07 ff"},
      {"shot 7 now", enc(network::EncodeShotPacket(b, sizeof b, 0x0102, 7, false)), "0f 01 02 07 7f"},
      {"overtime query", enc(network::EncodeOvertimeQueryPacket(b, sizeof b, 0x0102)), "14 01 02"},
      {"overtime yes", enc(network::EncodeOvertimeReplyPacket(b, sizeof b, 0x0102, true)), "14 01 02 ff"},
      {"countdown 130.9", enc(network::EncodeMissionWinCountdownPacket(b, sizeof b, 0x0102, 130.9f)),
       "0e 01 02 00 02 08 00"},
      {"be sniper", enc(network::EncodeBeSniperPacket(b, sizeof b, 0x0304)), "1a 03 04"},
      {"accept", enc(network::EncodeAcceptPacket(b, sizeof b, 0x0102, digest)),
       "0d 01 02 11 00 33 22 55 44 77 66 99 88 bb aa dd cc ff ee"},
  };
  for (const row& r : rows) EXPECT_EQ(Hex(r.bytes), r.hex) << r.name;
}

TEST_F(MatchPacketsTest, SmallPacketsRoundTripAndRefuseEveryCut) {
  uint8_t b[256];
  uint32_t n = network::EncodeGameStatePacket(b, sizeof b, 0x0102, 28);
  uint32_t state = 0;
  ASSERT_EQ(network::DecodeGameStatePacket(b, n, 0x0102, &state), decode_result::OK);
  EXPECT_EQ(state, 28u);
  // The packet itself is sound, so a foreign play id gets an answer of its own, distinct from
  // damage.
  EXPECT_EQ(network::DecodeGameStatePacket(b, n, 0x0103, &state), decode_result::OTHER_PLAY);
  EveryCutRefused(Buf(b, n), [&](const uint8_t* p, uint32_t s) { return network::DecodeGameStatePacket(p, s, 0x0102, &state); });

  n = network::EncodeGameTypePacket(b, sizeof b, 0x0102, 2, 3);
  // Starts at 9, outside the three game types, so the 2 checked below can only have come from the
  // decoder. The count given to the decoder must match the encoder's 3, because the index is coded
  // against it.
  uint32_t index = 9;
  ASSERT_EQ(network::DecodeGameTypePacket(b, n, 0x0102, 3, &index), decode_result::OK);
  EXPECT_EQ(index, 2u);
  // A level without game types has no symbol to decode.
  EXPECT_EQ(network::DecodeGameTypePacket(b, n, 0x0102, 0, &index), decode_result::DAMAGED);
  EveryCutRefused(Buf(b, n), [&](const uint8_t* p, uint32_t s) { return network::DecodeGameTypePacket(p, s, 0x0102, 3, &index); });

  // 200 lies above 127, so a target handled as a signed byte somewhere on the way would show.
  n = network::EncodeShotPacket(b, sizeof b, 0x0102, 200, true);
  uint8_t target = 0;
  bool deferred = false;
  ASSERT_EQ(network::DecodeShotPacket(b, n, 0x0102, &target, &deferred), decode_result::OK);
  EXPECT_EQ(target, 200);
  EXPECT_TRUE(deferred);
  EveryCutRefused(Buf(b, n), [&](const uint8_t* p, uint32_t s) { return network::DecodeShotPacket(p, s, 0x0102, &target, &deferred); });

  n = network::EncodeMissionWinCountdownPacket(b, sizeof b, 0x0102, 95.5f);
  uint32_t win = 0;
  ASSERT_EQ(network::DecodeMissionWinCountdownPacket(b, n, 0x0102, &win), decode_result::OK);
  // The seconds are cut, not rounded: 95.5 arrives as 95.
  EXPECT_EQ(win, 95u);
  EveryCutRefused(Buf(b, n), [&](const uint8_t* p, uint32_t s) { return network::DecodeMissionWinCountdownPacket(p, s, 0x0102, &win); });

  n = network::EncodeOvertimeReplyPacket(b, sizeof b, 0x0102, true);
  bool overtime = false;
  ASSERT_EQ(network::DecodeOvertimeReplyPacket(b, n, 0x0102, &overtime), decode_result::OK);
  EXPECT_TRUE(overtime);
  // The cut at three bytes leaves 14 01 02, which is exactly a valid overtime query. The reply
  // decoder must still call it damaged, so length alone keeps the two apart.
  EveryCutRefused(Buf(b, n), [&](const uint8_t* p, uint32_t s) { return network::DecodeOvertimeReplyPacket(p, s, 0x0102, &overtime); });

  n = network::EncodeOvertimeQueryPacket(b, sizeof b, 0x0102);
  EXPECT_EQ(network::DecodeOvertimeQueryPacket(b, n, 0x0102), decode_result::OK);
  // The extra byte makes the query as long as a reply, and the query decoder has to refuse that
  // too. If it took longer packets, a reply could be read as a question.
  EveryCutRefused(Buf(b, n), [&](const uint8_t* p, uint32_t s) { return network::DecodeOvertimeQueryPacket(p, s, 0x0102); });

  network::content_digest digest{}, got{};
  digest[3] = 0xAB;
  n = network::EncodeAcceptPacket(b, sizeof b, 0x0102, digest);
  ASSERT_EQ(network::DecodeAcceptPacket(b, n, 0x0102, &got), decode_result::OK);
  EXPECT_EQ(got, digest);
  EXPECT_EQ(network::DecodeAcceptPacket(b, n, 0x0777, &got), decode_result::OTHER_PLAY);
  EveryCutRefused(Buf(b, n), [&](const uint8_t* p, uint32_t s) { return network::DecodeAcceptPacket(p, s, 0x0102, &got); });

  // The role packet's play id is the sender's new one, read whatever it is.
  n = network::EncodeBeSniperPacket(b, sizeof b, 0x0999);
  uint16_t peer_play = 0;
  ASSERT_EQ(network::DecodeBeSniperPacket(b, n, &peer_play), decode_result::OK);
  EXPECT_EQ(peer_play, 0x0999);
  // This decoder takes no expected play id, so OTHER_PLAY is not among the answers tested; cuts
  // and the extra byte are still refused.
  EveryCutRefused(Buf(b, n), [&](const uint8_t* p, uint32_t s) { return network::DecodeBeSniperPacket(p, s, &peer_play); });

  // A packet of one type never decodes as another.
  n = network::EncodeShotPacket(b, sizeof b, 0x0102, 1, false);
  // The play id matches, so the refusal has to come from the packet's form: type 0f stands where
  // 14 is expected, and there is one byte more than a reply has.
  EXPECT_EQ(network::DecodeOvertimeReplyPacket(b, n, 0x0102, &overtime), decode_result::DAMAGED);
  TakeAsserts();
}

TEST_F(MatchPacketsTest, CameraSampleLayoutAndChecks) {
  uint8_t b[network::SNIPER_CAMERA_PACKET_SIZE];
  // This packet carries no play id: the type byte, three zero bytes, then time, track, pitch and
  // yaw as four little-endian floats, 20 bytes in all. 1.5 is 0x3fc00000 and so reads 00 00 c0 3f.
  // All four values are exact in binary, which allows plain equality after decoding.
  network::EncodeSniperCameraPacket(b, {1.5f, 0.25f, 0.5f, 1.0f});
  EXPECT_EQ(Hex(b, sizeof b), "04 00 00 00 00 00 c0 3f 00 00 80 3e 00 00 00 3f 00 00 80 3f");
  network::sniper_camera_sample s;
  ASSERT_TRUE(network::DecodeSniperCameraPacket(b, sizeof b, &s));
  EXPECT_EQ(s.time, 1.5f);
  EXPECT_EQ(s.track, 0.25f);
  EXPECT_EQ(s.pitch, 0.5f);
  EXPECT_EQ(s.yaw, 1.0f);

  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct row {
    network::sniper_camera_sample in;
    bool ok;
    float track, pitch, yaw;
  };
  // Time and the three fractions are treated differently. A fraction out of 0..1 is repaired: -0.5
  // becomes 0, infinity becomes 1 and NaN becomes 0. A time that is NaN, infinite or negative
  // refuses the whole sample, and the zeros in those rows are only fillers.
  const row rows[] = {
      {{2.0f, -0.5f, 1.5f, nan}, true, 0.0f, 1.0f, 0.0f},  // fractions clamped, NaN to 0
      {{2.0f, inf, -inf, 0.3f}, true, 1.0f, 0.0f, 0.3f},
      {{nan, 0.1f, 0.1f, 0.1f}, false, 0, 0, 0},            // the time must be a time
      {{inf, 0.1f, 0.1f, 0.1f}, false, 0, 0, 0},
      {{-1.0f, 0.1f, 0.1f, 0.1f}, false, 0, 0, 0},
  };
  for (const row& r : rows) {
    network::EncodeSniperCameraPacket(b, r.in);
    network::sniper_camera_sample out;
    EXPECT_EQ(network::DecodeSniperCameraPacket(b, sizeof b, &out), r.ok) << r.in.time;
    // Nothing is promised about the output of a refused sample, so its fields are not looked at.
    if (!r.ok) continue;
    EXPECT_EQ(out.track, r.track);
    EXPECT_EQ(out.pitch, r.pitch);
    EXPECT_EQ(out.yaw, r.yaw);
  }
  // Any other size is refused.
  network::EncodeSniperCameraPacket(b, {1, 0, 0, 0});
  for (uint32_t size : {0u, 1u, 19u}) EXPECT_FALSE(network::DecodeSniperCameraPacket(b, size, &s)) << size;
  // The first 20 bytes are a good packet in a buffer that really holds 21, so the length is the
  // only thing wrong with it.
  uint8_t longer[21] = {};
  std::memcpy(longer, b, 20);
  EXPECT_FALSE(network::DecodeSniperCameraPacket(longer, 21, &s));
  // Seven samples were refused above: three for their time and four for their size (0, 1, 19 and
  // 21). At least six of them must have counted as protocol errors since SetUp zeroed the counter.
  EXPECT_GE(network::ProtocolErrors, 6u);
}

TEST_F(MatchPacketsTest, LevelPacketCarriesDurationNetIdsLevelAndDigest) {
  Put("content/levels/a.prop", LevelText("Parlour", Missions(1) + GameTypes({"KNOWN, 1"})));
  Put("content/levels/b.prop", LevelText("Ballroom", Missions(1) + GameTypes({"KNOWN, 1"})));
  ASSERT_EQ(LoadLevels(), 2u);
  level* parlour = Find("Parlour");
  level* ballroom = Find("Ballroom");
  level::SetLevel(parlour);
  // Empties the net id tables before the guest is created, so the table captured after the encode
  // belongs to this packet alone.
  network::ResetState();
  object_system::object* guest = object_system::CreateObject(true);
  const network::content_digest digest = network::LocalContentDigest();
  EXPECT_NE(digest, network::content_digest{});

  uint8_t b[65536];
  const uint32_t n = network::EncodeLevelPacket(b, sizeof b, 0x0102, 120.75f, digest);
  ASSERT_GT(n, 0u);
  const std::vector<uint8_t> packet = Buf(b, n);
  // A copy, not a reference: the later ResetState empties the live table, and this one is what the
  // decoder's result is compared with. The map is ordered by net id, so its last entry is the
  // highest id, and that one belongs to the guest.
  const auto table = network::ByteToObjectID;
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.rbegin()->second, guest->ID);

  // The other side: another level current, no net ids.
  level::SetLevel(ballroom);
  // One process plays both machines, so the sender's table has to be wiped here. Otherwise the
  // decode could pass on ids that were already in place.
  network::ResetState();
  uint32_t duration = 0;
  network::content_digest got{};
  // A packet of another play must change nothing: the checks below find Ballroom still current and
  // the table still empty.
  EXPECT_EQ(network::DecodeLevelPacket(packet.data(), n, 0x0999, &duration, &got), decode_result::OTHER_PLAY);
  EXPECT_EQ(Level, ballroom);
  EXPECT_TRUE(network::ByteToObjectID.empty());
  ASSERT_EQ(network::DecodeLevelPacket(packet.data(), n, 0x0102, &duration, &got), decode_result::OK);
  // The fraction of the duration is dropped, 120.75 to 120.
  EXPECT_EQ(duration, 120u);
  EXPECT_EQ(got, digest);
  EXPECT_EQ(Level, parlour);
  EXPECT_EQ(network::ByteToObjectID, table);

  // Written out instead of using EveryCutRefused because the net id state is reset before each
  // cut, so no attempt starts from what an earlier one left.
  for (uint32_t cut = 0; cut < n; ++cut) {
    network::ResetState();
    EXPECT_EQ(network::DecodeLevelPacket(packet.data(), cut, 0x0102, &duration, &got), decode_result::DAMAGED) << cut;
  }
  TakeAsserts();
}

// The digest the two machines compare covers what the packets are coded against: the content (a
// game type more or of another kind codes the game-type packet apart) and the codings' own tables
// (a situation travels as its index, a round event as its row). Two builds that differ in any of
// them must not pair; undone, the digest is what it was.
TEST_F(MatchPacketsTest, DigestCoversTheGameTypesAndTheCodingsOwnTables) {
  Put("content/levels/a.prop", LevelText("Parlour", Missions(2) + GameTypes({"KNOWN, 2", "ANY, 1"})));
  ASSERT_EQ(LoadLevels(), 1u);
  level* l = Levels[0];
  // The reference for every row below. It has to be taken after the levels load, since their game
  // types are part of it.
  const network::content_digest before = network::LocalContentDigest();
  ASSERT_NE(before, network::content_digest{});
  game_type_entry more;
  more.Type = game_types::KNOWN;
  more.Parameter1 = 1;
  more.Text = "Complete 1 Known Mission";
  // Each row pairs a change with its exact reverse. Swapping twice, or flipping the same bit
  // twice, restores the original. This matters because the situation and round event tables are
  // globals that later tests also use.
  const struct {
    const char* what;
    std::function<void()> change, undo;
  } rows[] = {
      {"a game type appended", [&] { l->GameTypes.push_back(more); }, [&] { l->GameTypes.pop_back(); }},
      {"a game type of another kind", [&] { l->GameTypes[1].Type = game_types::PICK; },
       [&] { l->GameTypes[1].Type = game_types::ANY; }},
      {"two situations in each other's place",
       [] { std::swap(situations::AllSituations[2], situations::AllSituations[3]); },
       [] { std::swap(situations::AllSituations[2], situations::AllSituations[3]); }},
      {"a round event type of another code", [] { RoundEventTypes[0].Event3CC ^= 0x200000; },
       [] { RoundEventTypes[0].Event3CC ^= 0x200000; }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    r.change();
    // An EXPECT and not an ASSERT, so that a failure here still lets the undo run and the next row
    // starts from the unchanged content.
    EXPECT_NE(network::LocalContentDigest(), before);
    r.undo();
    EXPECT_EQ(network::LocalContentDigest(), before);
  }
  // Every coding sample the digest takes was coded.
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(MatchPacketsTest, SetUpAndResultBodiesRoundTripAndRefuseEveryCut) {
  // No situation enabled and nobody flagged: the bodies are their end markers and flag bits.
  Put("content/levels/a.prop", LevelText("Parlour", Missions(1) + GameTypes({"KNOWN, 1"})));
  ASSERT_EQ(LoadLevels(), 1u);
  level::SetLevel(Levels[0]);
  // The situations are globals and may hold flags from an earlier test, so all are cleared before
  // the bodies are encoded.
  for (situations::situation* s : situations::AllSituations) s->enabled = s->selected = 0;
  // With the known missions, the flag sent is whether a mission is in play.
  situations::AllSituations[situations::BUG_AMBASSADOR_INDEX]->enabled = 1;
  uint8_t b[65536];
  uint32_t n = network::EncodeMissionsPacket(b, sizeof b, 0x0102);
  std::vector<uint8_t> missions = Buf(b, n);
  // The flag is cleared again so that the 1 checked after the decode must come from the packet. It
  // was 0 during the encode as well: what was sent is the enabled flag.
  situations::AllSituations[situations::BUG_AMBASSADOR_INDEX]->selected = 0;
  ASSERT_EQ(network::DecodeMissionsPacket(missions.data(), n, 0x0102), decode_result::OK);
  EXPECT_EQ(situations::AllSituations[situations::BUG_AMBASSADOR_INDEX]->selected, 1);
  EveryCutRefused(missions, [&](const uint8_t* p, uint32_t s) { return network::DecodeMissionsPacket(p, s, 0x0102); });
  situations::AllSituations[situations::BUG_AMBASSADOR_INDEX]->selected = 0;
  situations::AllSituations[situations::BUG_AMBASSADOR_INDEX]->enabled = 0;

  // All three results are encoded with the hit flag true, yet it comes back true only for the
  // snipe result. For the other two types the receiver reads no hit, whatever the sender passed.
  for (uint8_t type : {network::TYPE_SNIPE_RESULT, network::TYPE_SPY_MISSIONS_WIN, network::TYPE_SPY_OUT_OF_TIME}) {
    n = network::EncodeRoundResultPacket(b, sizeof b, type, 0x0102, 5, true);
    // A result must hold more than the three header bytes, since the spy's index follows them.
    ASSERT_GT(n, 3u);
    EXPECT_EQ(b[0], type);
    network::round_result r;
    ASSERT_EQ(network::DecodeRoundResultPacket(b, n, 0x0102, &r), decode_result::OK) << int(type);
    EXPECT_EQ(r.spy, 5);
    EXPECT_EQ(r.spy_hit, type == network::TYPE_SNIPE_RESULT);
    EXPECT_EQ(network::DecodeRoundResultPacket(b, n, 0x0103, &r), decode_result::OTHER_PLAY);
    EveryCutRefused(Buf(b, n), [&](const uint8_t* p, uint32_t s) { return network::DecodeRoundResultPacket(p, s, 0x0102, &r); });
  }
  // Another packet type is not a result.
  n = network::EncodeOvertimeQueryPacket(b, sizeof b, 0x0102);
  network::round_result r;
  EXPECT_EQ(network::DecodeRoundResultPacket(b, n, 0x0102, &r), decode_result::DAMAGED);

  n = network::EncodeSuspectsPacket(b, sizeof b, 0x0102);
  ASSERT_EQ(network::DecodeSuspectsPacket(b, n, 0x0102), decode_result::OK);
  EveryCutRefused(Buf(b, n), [&](const uint8_t* p, uint32_t s) { return network::DecodeSuspectsPacket(p, s, 0x0102); });

  // A party of one with its net id.
  object_system::object* o = object_system::CreateObject(true);
  new character::character_data(o);
  // Static because the hook below is a lambda without captures, which can only name variables of
  // static storage. It is assigned afresh on the next line, so a repeated run does not see old
  // pointers.
  static std::vector<object_system::object*> loaded;
  loaded = {o};
  // The reset comes before the mapping, or it would wipe it. Both directions are filled: the
  // encoder goes from object to net id, the decoder from net id back to object.
  network::ResetState();
  network::ObjectIDToByte[o->ID] = 1;
  network::ByteToObjectID[1] = o->ID;
  character::Services.ObjectIDToNetID = [](uint32_t id) { return network::ObjectIDToNetID(id); };
  LevelHooks.NetIDToObjectID = [](uint8_t id) { return network::NetIDToObjectID(id, false); };
  LevelHooks.LoadedCharacters = [] { return &loaded; };
  n = network::EncodeCastPacket(b, sizeof b, 0x0102);
  ASSERT_EQ(network::DecodeCastPacket(b, n, 0x0102), decode_result::OK);
  EveryCutRefused(Buf(b, n), [&](const uint8_t* p, uint32_t s) { return network::DecodeCastPacket(p, s, 0x0102); });
  character::Services.ObjectIDToNetID = nullptr;
  TakeAsserts();
}

// A damaged missions or cast packet is refused before anything of it is taken: no flag, no cast
// activated, no ambassador or suspected agent marked. So is a cast naming someone we lack.
int CastsActivated = 0;

TEST_F(MatchPacketsTest, DamagedMissionsOrCastPacketsChangeNothing) {
  Put("content/levels/a.prop", LevelText("Parlour", Missions(1) + GameTypes({"KNOWN, 1"})));
  ASSERT_EQ(LoadLevels(), 1u);
  level::SetLevel(Levels[0]);
  // The whole service table is kept so that the end of the test can put it back in one assignment.
  const situations::services saved_services = situations::Services;
  situations::Services.ObjectIDToNetID = [](uint32_t id) { return network::ObjectIDToNetID(id); };
  situations::Services.NetIDToObjectID = [](uint8_t id) { return network::NetIDToObjectID(id, false); };
  character::Services.ObjectIDToNetID = [](uint32_t id) { return network::ObjectIDToNetID(id); };
  LevelHooks.NetIDToObjectID = [](uint8_t id) { return network::NetIDToObjectID(id, false); };
  static std::vector<object_system::object*> loaded;
  LevelHooks.LoadedCharacters = [] { return &loaded; };
  // Activates nobody and only counts, so the counter tells whether a decode got as far as
  // activating its cast.
  LevelHooks.ActivateCharacters = [](object_system::object**, uint32_t) { ++CastsActivated; };
  // A party of three (net ids 1 to 3): the ambassador and two suspected agents.
  network::ResetState();
  loaded.clear();
  std::vector<character::character_data*> party;
  for (uint8_t net = 1; net <= 3; ++net) {
    object_system::object* o = object_system::CreateObject(true);
    party.push_back(new character::character_data(o));
    loaded.push_back(o);
    network::ObjectIDToByte[o->ID] = net;
    network::ByteToObjectID[net] = o->ID;
  }
  situations::mission_bug_ambassador& ambassador = situations::MissionBugAmbassador;
  situations::mission_double_agent& agent = situations::MissionDoubleAgent;
  for (situations::situation* s : situations::AllSituations) s->enabled = s->selected = 0;
  // This is the sender's state: both missions in play, the ambassador at net id 1 and the
  // suspected agents at 2 and 3. Both packets are encoded from it before forget wipes it.
  ambassador.enabled = ambassador.selected = agent.enabled = agent.selected = 1;
  ambassador.AmbassadorID = party[0]->Object->ID;
  agent.NumSuspectedAgents = 2;
  agent.SuspectedAgentIDs[0] = party[1]->Object->ID;
  agent.SuspectedAgentIDs[1] = party[2]->Object->ID;
  uint8_t b[65536];
  // Buf copies the missions packet out before the next encode overwrites b.
  const std::vector<uint8_t> missions = Buf(b, network::EncodeMissionsPacket(b, sizeof b, 0x0102));
  const std::vector<uint8_t> cast = Buf(b, network::EncodeCastPacket(b, sizeof b, 0x0102));
  // Puts the globals into the state of a machine that has received neither packet. It runs before
  // each attempt, so a trace left by one decode cannot be blamed on the next.
  auto forget = [&] {
    for (situations::situation* s : situations::AllSituations) s->enabled = s->selected = 0;
    ambassador.AmbassadorID = 0;
    agent.NumSuspectedAgents = 0;
    situations::SuspectedAgentIDs.clear();
    for (character::character_data* cd : party) cd->is_cast = cd->is_special = false;
    CastsActivated = 0;
  };
  // Compares with the state forget leaves, so it only means something after forget and one refused
  // decode.
  auto unchanged = [&] {
    for (uint32_t i = 0; i < situations::NumAllSituations; ++i) EXPECT_EQ(situations::AllSituations[i]->selected, 0) << i;
    EXPECT_EQ(CastsActivated, 0);
    EXPECT_EQ(ambassador.AmbassadorID, 0u);
    EXPECT_EQ(agent.NumSuspectedAgents, 0u);
    for (character::character_data* cd : party) EXPECT_FALSE(cd->is_cast || cd->is_special);
  };

  struct row {
    const char* what;
    bool is_cast;
    std::vector<uint8_t> bytes;
  };
  // Each good packet is spoiled only at its very end, by one byte more or one less. Nearly all of
  // the body therefore still reads well, and a decoder that applied values as it read them would
  // have marked someone before it met the damage.
  std::vector<row> damaged;
  for (const auto& [name, is_cast, good] : {std::tuple{"missions", false, missions}, std::tuple{"cast", true, cast}}) {
    std::vector<uint8_t> longer = good, shorter = good;
    longer.push_back(0x5a);
    shorter.pop_back();
    damaged.push_back({name, is_cast, longer});
    damaged.push_back({name, is_cast, shorter});
  }
  for (const row& r : damaged) {
    SCOPED_TRACE(std::string(r.what) + " of " + std::to_string(r.bytes.size()) + " bytes");
    forget();
    const uint32_t errors = network::ProtocolErrors;
    const uint32_t n = uint32_t(r.bytes.size());
    EXPECT_EQ(r.is_cast ? network::DecodeCastPacket(r.bytes.data(), n, 0x0102)
                        : network::DecodeMissionsPacket(r.bytes.data(), n, 0x0102),
              decode_result::DAMAGED);
    // One refused packet counts as exactly one protocol error.
    EXPECT_EQ(network::ProtocolErrors, errors + 1);
    unchanged();
  }
  TakeAsserts();

  // A cast naming someone this machine has not loaded.
  forget();
  object_system::object* stranger = object_system::CreateObject(true);
  new character::character_data(stranger);
  // Net id 1 still maps to the first party member's object, but that object is no longer among the
  // loaded characters. The bytes are sound, so it is this lookup that refuses the cast.
  loaded[0] = stranger;
  EXPECT_EQ(network::DecodeCastPacket(cast.data(), uint32_t(cast.size()), 0x0102), decode_result::DAMAGED);
  unchanged();
  TakeAsserts();

  // The sound ones are taken whole.
  loaded[0] = party[0]->Object;
  // Missions go first, so the cast is decoded with the same two missions selected as when it was
  // encoded.
  ASSERT_EQ(network::DecodeMissionsPacket(missions.data(), uint32_t(missions.size()), 0x0102), decode_result::OK);
  EXPECT_EQ(ambassador.selected, 1);
  EXPECT_EQ(agent.selected, 1);
  ASSERT_EQ(network::DecodeCastPacket(cast.data(), uint32_t(cast.size()), 0x0102), decode_result::OK);
  // One cast packet activates the cast once, with the ambassador and the agents resolved to the
  // same object ids the sender had.
  EXPECT_EQ(CastsActivated, 1);
  EXPECT_EQ(ambassador.AmbassadorID, party[0]->Object->ID);
  // Asserted before the array is read, so the two entries are compared only when the count says
  // they were filled.
  ASSERT_EQ(agent.NumSuspectedAgents, 2u);
  EXPECT_EQ(agent.SuspectedAgentIDs[0], party[1]->Object->ID);
  EXPECT_EQ(agent.SuspectedAgentIDs[1], party[2]->Object->ID);
  // Also leaves the situations and the agent list clear, as they are globals that outlive this
  // test.
  forget();
  situations::Services = saved_services;
  character::Services.ObjectIDToNetID = nullptr;
}

TEST_F(MatchPacketsTest, RoleTieBreak) {
  struct row {
    uint32_t ours, peers;
    uint32_t our_nonce, peer_nonce;
    uint16_t our_play, peer_play;
    bool wins;
  };
  // Lobby ids decide first, then nonces, then play ids. In the second row our nonce and play id
  // are both the lower, but 9 is above 3 and we lose. In the last row everything is equal and the
  // answer is false.
  const row rows[] = {
      {3, 9, 0, 0, 0, 0, true},      // the lower lobby id keeps the role
      {9, 3, 1, 2, 1, 2, false},     // ... whatever the nonces say
      {0, 0, 5, 8, 0, 0, true},      // equal ids: the lower nonce
      {0, 0, 8, 5, 0, 0, false},
      {0, 0, 0, 5, 4, 7, true},      // no nonce from the peer: the lower play id
      {0, 0, 5, 5, 7, 4, false},
      {0, 0, 5, 5, 4, 4, false},     // nothing tells them apart
  };
  for (const row& r : rows) {
    network::LocalRoleNonce = r.our_nonce;
    network::PeerRoleNonce = r.peer_nonce;
    EXPECT_EQ(network::WinsRoleTieBreak(r.ours, r.peers, r.our_play, r.peer_play), r.wins)
        << r.ours << " " << r.peers << " " << r.our_nonce << " " << r.peer_nonce;
    // Exactly one of two sides that can be told apart keeps the role.
    network::LocalRoleNonce = r.peer_nonce;
    network::PeerRoleNonce = r.our_nonce;
    const bool other = network::WinsRoleTieBreak(r.peers, r.ours, r.peer_play, r.our_play);
    // Row 6 is the full tie, where both sides get false and neither keeps the role. It is
    // recognised by its address, so the loop must go by reference, and a row inserted before it
    // moves the index.
    if (&r != &rows[6]) {
      EXPECT_NE(other, r.wins);
    }
  }
  // A drawn nonce must not be zero, because zero stands for a peer that sent none.
  network::DrawRoleNonce();
  EXPECT_NE(network::LocalRoleNonce, 0u);
  // Both nonces are globals, so they return to zero for the tests that follow.
  network::LocalRoleNonce = network::PeerRoleNonce = 0;
}

}  // namespace
