// Every match packet type against bytes worked out by hand from the packet layouts (type, play id,
// fields in order; the coded ones through the range coder's steps), not through our own writer:
// what our writer makes must be these bytes, and our reader must take them and give the fields
// back. A misreading shared by writer and reader shows here and nowhere else.
#include <functional>
#include <string>
#include <vector>

#include "base/arithmetic_coder.h"
#include "match/character_state.h"
#include "match/match_packets.h"
#include "match/round_timeline.h"
#include "match_test_support.h"
#include "situation/registry.h"
#include "world/level.h"
#include "world/world_services.h"
#include "world/world_test_support.h"

using namespace network;
using match_test::Hex;

namespace {

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 3) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

using encoder = std::function<std::vector<uint8_t>()>;
// Sized by what it wrote.
encoder Coded(std::function<uint32_t(uint8_t*, uint32_t)> write) {
  return [write] {
    std::vector<uint8_t> out(1024);
    out.resize(write(out.data(), uint32_t(out.size())));
    return out;
  };
}

constexpr uint16_t PLAY = 0x0102;

}  // namespace

class WireGolden : public MatchTest {
 protected:
  static void SetUpTestSuite() { situations::InitAllSituations(); }
  void SetUp() override {
    MatchTest::SetUp();
    CurrentPlayID = PLAY;
    saved_max_ = MaxNumCharacters;
    MaxNumCharacters = 2;
    for (situations::situation* s : situations::AllSituations) s->enabled = 0;
  }
  void TearDown() override {
    MaxNumCharacters = saved_max_;
    MatchTest::TearDown();
  }
  uint32_t saved_max_ = 0;
};

TEST_F(WireGolden, EveryPacketTypeAgainstHandBuiltBytes) {
  character::character_data* spy = MakeCharacter();
  character::character_data* guest = MakeCharacter();
  object_system::object* glass = MakeObject();
  MapStatic({spy->Object, guest->Object, glass});  // net ids 1, 2, 3
  const content_digest digest = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

  struct golden {
    const char* what;
    const char* hex;
    encoder encode;                                 // null: no writer of ours makes it
    std::function<bool(const std::vector<uint8_t>&)> decode;  // what our reader makes of it
  };
  const golden table[] = {
      // 1: u8 type, u8 count, u16 play id, f32 time; u8 0, u8 net id, u16 0, u32 facing | x << 8 |
      // y << 20, u32 weight | z sign << 7 | look x << 8 | look y << 20.
      {"snapshot", "01 01 02 01 00 00 c0 3f 00 03 00 00 80 23 61 45 c0 ff 17 00",
       [] {
         character_state_packet p;
         p.NumCharacters = 1;
         p.PlayID = PLAY;
         p.Time = 1.5f;
         p.States = {{3, 0x45612380u, 0x0017ffc0u}};
         std::vector<uint8_t> out(64);
         out.resize(EncodeCharacterStatePacket(p, out.data(), uint32_t(out.size())));
         return out;
       },
       [](const std::vector<uint8_t>& b) {
         character_state_packet p;
         return DecodeCharacterStatePacket(b.data(), uint32_t(b.size()), &p) && p.PlayID == PLAY && p.Time == 1.5f &&
                p.States.size() == 1 && p.States[0].net_id == 3 && p.States[0].position_word == 0x45612380u &&
                p.States[0].look_word == 0x0017ffc0u;
       }},
      // 2: the set-object-of-interest of net id 4 to none, a blend cycle of uid 300 on it.
      {"commands", "02 01 02 00 00 00 ff 5a f7 be 31 43 28 6e bc 5d 44",
       [] {
         wire_command ooi, blend;
         ooi.id = COMMAND_SET_OOI;
         ooi.net_id = 4;
         blend.id = COMMAND_PLAY_BLEND_CYCLE;
         blend.net_id = 4;
         blend.uid = 300;
         blend.weight = 1023;
         blend.delay_in = 205;
         std::vector<uint8_t> out(NumBytesCommandsPacket);
         out.resize(EncodeCommandsPacket({TYPE_COMMANDS, PLAY, 1.5f}, {ooi, blend}, out.data(), uint32_t(out.size())));
         return out;
       },
       [](const std::vector<uint8_t>& b) {
         commands_header h;
         std::vector<wire_command> c;
         return DecodeCommandsPacket(b.data(), uint32_t(b.size()), &h, &c) && h.play_id == PLAY && h.time == 1.5f &&
                c.size() == 2 && c[0].id == COMMAND_SET_OOI && c[0].net_id == 4 && c[0].net_id2 == 0 &&
                c[1].uid == 300 && c[1].weight == 1023 && c[1].delay_in == 205 && c[1].group == 0;
       }},
      // 2: an id without fields (17), then the destruction of net id 3; an id 30 alone.
      {"commands 17", "02 12 34 00 00 00 00 90 62 d6", nullptr,
       [](const std::vector<uint8_t>& b) {
         commands_header h;
         std::vector<wire_command> c;
         return DecodeCommandsPacket(b.data(), uint32_t(b.size()), &h, &c) && h.play_id == 0x1234 && c.size() == 1 &&
                c[0].id == OBJECT_DESTROY && c[0].net_id == 3;
       }},
      {"commands 30", "02 12 34 00 00 00 00 f8 02", nullptr,
       [](const std::vector<uint8_t>& b) {
         commands_header h;
         std::vector<wire_command> c;
         return DecodeCommandsPacket(b.data(), uint32_t(b.size()), &h, &c) && c.empty();
       }},
      // 3: u8 type, u8 count, u16 play id, f32 time; a statue swap: u8 7, u8 net id 5, u16 0,
      // u32 hash 0, u32 mesh 3 | immediate << 30, f32 time 2.
      {"effects", "03 01 02 01 00 00 00 40 07 05 00 00 00 00 00 00 03 00 00 40 00 00 00 40",
       [] {
         effects_packet p;
         p.PlayID = PLAY;
         p.Time = 2.0f;
         effect_record r;
         r.type = TYPE_STATUE_SWAP;
         r.net_id = 5;
         r.a = 3;
         r.flag1 = true;
         r.time = 2.0f;
         p.Records = {r};
         std::vector<uint8_t> out(64);
         out.resize(EncodeEffectsPacket(p, out.data(), uint32_t(out.size())));
         return out;
       },
       [](const std::vector<uint8_t>& b) {
         effects_packet p;
         return DecodeEffectsPacket(b.data(), uint32_t(b.size()), &p) && p.Records.size() == 1 &&
                p.Records[0].type == TYPE_STATUE_SWAP && p.Records[0].net_id == 5 && p.Records[0].a == 3 &&
                p.Records[0].flag1 && !p.Records[0].flag2 && p.Records[0].time == 2.0f;
       }},
      // 4: type, three zero bytes, f32 play time 2.5, track 0.5, pitch 0.25, yaw 1.
      {"camera", "04 00 00 00 00 00 20 40 00 00 00 3f 00 00 80 3e 00 00 80 3f",
       [] {
         std::vector<uint8_t> out(SNIPER_CAMERA_PACKET_SIZE);
         EncodeSniperCameraPacket(out.data(), {2.5f, 0.5f, 0.25f, 1.0f});
         return out;
       },
       [](const std::vector<uint8_t>& b) {
         sniper_camera_sample s;
         return DecodeSniperCameraPacket(b.data(), uint32_t(b.size()), &s) && s.time == 2.5f && s.track == 0.5f &&
                s.pitch == 0.25f && s.yaw == 1.0f;
       }},
      // 5: u8 type, u8 version 1, u16 no events, u16 play id; an empty body.
      {"round events", "05 01 00 00 02 01",
       [] {
         round_events_buffer buffer;
         RoundTimeline.clear();
         PackRoundEvents(buffer);
         const uint8_t* p = reinterpret_cast<const uint8_t*>(&buffer.Packet);
         return std::vector<uint8_t>(p, p + buffer.Size);
       },
       [](const std::vector<uint8_t>& b) {
         uint16_t play = 0;
         return UnpackRoundEvents(b.data(), uint32_t(b.size())) && PeerRoundTimeline.empty() &&
                GetRoundEventsPlayID(b.data(), uint32_t(b.size()), &play) && play == PLAY;
       }},
      // 7: type, the new play id 0x0700.
      {"new play id", "07 07 00",
       [] {
         const uint16_t saved = CurrentPlayID;
         CurrentPlayID = 0x0700;
         std::vector<uint8_t> out(16);
         out.resize(EncodeNewPlayIDPacket(out.data(), uint32_t(out.size())));
         CurrentPlayID = saved;
         return out;
       },
       [](const std::vector<uint8_t>& b) {
         uint16_t id = 0;
         return DecodeNewPlayIDPacket(b.data(), uint32_t(b.size()), &id) && id == 0x0700;
       }},
      // 8: the state as a symbol below 43; 22 travels as 23.
      {"game state 22", "08 01 02 8e", Coded([](uint8_t* o, uint32_t n) { return EncodeGameStatePacket(o, n, PLAY, 22); }),
       [](const std::vector<uint8_t>& b) {
         uint32_t s = 0;
         return DecodeGameStatePacket(b.data(), uint32_t(b.size()), PLAY, &s) == decode_result::OK && s == 23;
       }},
      {"game state 28", "08 01 02 ac", Coded([](uint8_t* o, uint32_t n) { return EncodeGameStatePacket(o, n, PLAY, 28); }),
       [](const std::vector<uint8_t>& b) {
         uint32_t s = 0;
         return DecodeGameStatePacket(b.data(), uint32_t(b.size()), PLAY, &s) == decode_result::OK && s == 28;
       }},
      // 10: the index 1 of three game types.
      {"game type", "0a 01 02 aa",
       Coded([](uint8_t* o, uint32_t n) { return EncodeGameTypePacket(o, n, PLAY, 1, 3); }),
       [](const std::vector<uint8_t>& b) {
         uint32_t i = 0;
         return DecodeGameTypePacket(b.data(), uint32_t(b.size()), PLAY, 3, &i) == decode_result::OK && i == 1;
       }},
      // 13: the play id, then the content digest as eight 16-bit symbols.
      {"accept", "0d 01 02 01 00 03 02 05 04 07 06 09 08 0b 0a 0d 0c 0f 0e",
       Coded([digest](uint8_t* o, uint32_t n) { return EncodeAcceptPacket(o, n, PLAY, digest); }),
       [digest](const std::vector<uint8_t>& b) {
         content_digest got{};
         return DecodeAcceptPacket(b.data(), uint32_t(b.size()), PLAY, &got) == decode_result::OK && got == digest;
       }},
      // 14: the win time, 95 s, in 32 raw bits.
      {"countdown", "0e 01 02 00 01 7c 00",
       Coded([](uint8_t* o, uint32_t n) { return EncodeMissionWinCountdownPacket(o, n, PLAY, 95.7f); }),
       [](const std::vector<uint8_t>& b) {
         uint32_t t = 0;
         return DecodeMissionWinCountdownPacket(b.data(), uint32_t(b.size()), PLAY, &t) == decode_result::OK && t == 95;
       }},
      // 15: the target's net id in 8 bits, the deferred flag below 2.
      {"shot deferred", "0f 01 02 03 ff",
       Coded([](uint8_t* o, uint32_t n) { return EncodeShotPacket(o, n, PLAY, 3, true); }),
       [](const std::vector<uint8_t>& b) {
         uint8_t t = 0;
         bool d = false;
         return DecodeShotPacket(b.data(), uint32_t(b.size()), PLAY, &t, &d) == decode_result::OK && t == 3 && d;
       }},
      {"shot", "0f 01 02 03 7f", Coded([](uint8_t* o, uint32_t n) { return EncodeShotPacket(o, n, PLAY, 3, false); }),
       [](const std::vector<uint8_t>& b) {
         uint8_t t = 0;
         bool d = true;
         return DecodeShotPacket(b.data(), uint32_t(b.size()), PLAY, &t, &d) == decode_result::OK && t == 3 && !d;
       }},
      // 20 both ways: the bare query, the answer below 2.
      {"overtime query", "14 01 02", Coded([](uint8_t* o, uint32_t n) { return EncodeOvertimeQueryPacket(o, n, PLAY); }),
       [](const std::vector<uint8_t>& b) {
         return DecodeOvertimeQueryPacket(b.data(), uint32_t(b.size()), PLAY) == decode_result::OK;
       }},
      {"overtime reply", "14 01 02 ff",
       Coded([](uint8_t* o, uint32_t n) { return EncodeOvertimeReplyPacket(o, n, PLAY, true); }),
       [](const std::vector<uint8_t>& b) {
         bool v = false;
         return DecodeOvertimeReplyPacket(b.data(), uint32_t(b.size()), PLAY, &v) == decode_result::OK && v;
       }},
      // 26: the sender's play id.
      {"be sniper", "1a 09 99", Coded([](uint8_t* o, uint32_t n) { return EncodeBeSniperPacket(o, n, 0x0999); }),
       [](const std::vector<uint8_t>& b) {
         uint16_t id = 0;
         return DecodeBeSniperPacket(b.data(), uint32_t(b.size()), &id) == decode_result::OK && id == 0x0999;
       }},
  };
  for (const golden& g : table) {
    SCOPED_TRACE(g.what);
    const std::vector<uint8_t> want = Bytes(g.hex);
    if (g.encode) {
      EXPECT_EQ(Hex(g.encode()), g.hex);
    }
    EXPECT_TRUE(g.decode(want));
  }
  EXPECT_EQ(ProtocolErrors, 0u);
}

// The bodies that belong to the situations and the world, kept small: no character to mark (a
// count below MaxNumCharacters + 1 = 3), no enabled situation (the end index 18 below 19), no
// flagged character (the end 256 below 257), the mission flags of two missions.
TEST_F(WireGolden, MissionsMarksAndResultsWithSmallBodies) {
  struct golden {
    const char* what;
    uint8_t type;
    uint8_t spy;
    bool hit;
    const char* hex;
  } results[] = {
      {"spy shot", TYPE_SNIPE_RESULT, 1, true, "11 01 02 01 ff ff"},
      {"missions", TYPE_SPY_MISSIONS_WIN, 2, false, "12 01 02 02 ff ff"},
      {"out of time", TYPE_SPY_OUT_OF_TIME, 1, false, "13 01 02 01 ff ff"},
  };
  for (const golden& g : results) {
    SCOPED_TRACE(g.what);
    uint8_t out[64];
    EXPECT_EQ(Hex(out, EncodeRoundResultPacket(out, sizeof out, g.type, PLAY, g.spy, g.hit)), g.hex);
    const std::vector<uint8_t> b = Bytes(g.hex);
    round_result r;
    ASSERT_EQ(DecodeRoundResultPacket(b.data(), uint32_t(b.size()), PLAY, &r), decode_result::OK);
    EXPECT_EQ(r.spy, g.spy);
    EXPECT_EQ(r.spy_hit, g.hit);
  }
  // 11 for the known game type: one bit below 2 per situation in registry order, 1 for every
  // behaviour and for each mission whether it is in play: here only the statue missions (13, 14).
  for (situations::situation* s : situations::AllSituations) s->enabled = s->selected = 0;
  situations::AllSituations[13]->enabled = situations::AllSituations[14]->enabled = 1;
  uint8_t out[64];
  EXPECT_EQ(Hex(out, EncodeMissionsPacket(out, sizeof out, PLAY)), "0b 01 02 ff c6 7f");
  for (situations::situation* s : situations::AllSituations) s->enabled = 0;
  const std::vector<uint8_t> missions = Bytes("0b 01 02 ff c6 7f");
  ASSERT_EQ(DecodeMissionsPacket(missions.data(), uint32_t(missions.size()), PLAY), decode_result::OK);
  for (uint32_t i = 0; i < situations::NumAllSituations; ++i)
    EXPECT_EQ(situations::AllSituations[i]->selected != 0, i < 10 || i == 13 || i == 14 || i == 17) << i;
  for (situations::situation* s : situations::AllSituations) s->selected = 0;
  const std::vector<uint8_t> suspects = Bytes("10 01 02 55");
  EXPECT_EQ(DecodeSuspectsPacket(suspects.data(), uint32_t(suspects.size()), PLAY), decode_result::OK);
  EXPECT_EQ(ProtocolErrors, 0u);
}

// The level packet on the sniper's side: the duration, a static table of two objects, the level
// "Parlour" with six partygoers and the digest. Damaged copies are refused whole, and so is a whole
// one from a machine whose digest is not ours: neither the net ids nor the level are taken.
class LevelPacketGolden : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    network::InitializePackets();
    CurrentPlayID = PLAY;
    ProtocolErrors = 0;
    Put("content/levels/a.prop", LevelText("Parlour", Missions(1) + GameTypes({"KNOWN, 1"})));
    ASSERT_EQ(LoadLevels(), 1u);
  }
  void TearDown() override {
    level::SetLevel(nullptr);
    ResetState();
    WorldTest::TearDown();
  }
  // The fields above, step by step through the coder, for the level and digest given.
  static std::vector<uint8_t> ByHand(const std::string& name, const content_digest& digest) {
    uint8_t b[256];
    arithmetic_encoder e(b, sizeof b);
    e.encode_bits(TYPE_LEVEL, 8);
    e.encode_bits(PLAY, 16);
    e.encode_bits(120, 32);
    e.encode(1, 256);
    e.encode_bits(0x11223344, 32);
    e.encode(2, 256);
    e.encode_bits(0x55667788, 32);
    e.encode(0, 256);
    e.encode(uint32_t(name.size()), 256);
    e.encode_bytes(reinterpret_cast<const uint8_t*>(name.data()), uint32_t(name.size()));
    e.encode(6, 256);
    e.encode_bytes(digest.data(), uint32_t(digest.size()));
    return std::vector<uint8_t>(b, b + e.get_bytes(nullptr));
  }
  bool NothingTaken() { return ObjectIDToByte.empty() && ByteToObjectID.empty() && Level == nullptr; }
};

TEST_F(LevelPacketGolden, TakenWholeOrNotAtAll) {
  const content_digest foreign = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const std::vector<uint8_t> golden = Bytes(
      "09 01 02 00 01 e0 00 01 88 cd 10 44 02 99 de 21 55 00 07 61 50 6c 72 75 6f 72 06 01 00 03 02 05 04 07 06 09 "
      "08 0b 0a 0d 0c 0f 0e");
  ASSERT_EQ(ByHand("Parlour", foreign), golden);
  const content_digest ours = LocalContentDigest();
  ASSERT_NE(ours, foreign);
  struct row {
    const char* what;
    std::vector<uint8_t> bytes;
    decode_result result;
  };
  std::vector<uint8_t> extended = ByHand("Parlour", ours), cut = ByHand("Parlour", ours);
  extended.push_back(0x00);
  cut.pop_back();
  const row refused[] = {
      {"a byte too many", extended, decode_result::DAMAGED},
      {"cut short", cut, decode_result::DAMAGED},
      {"a level this machine does not have", ByHand("Attic", ours), decode_result::DAMAGED},
      // Another machine's digest decides before anything else is looked at: its level may be one we
      // lack, or one of ours that it codes apart.
      {"whole, with another digest", golden, decode_result::OTHER_CONTENT},
      {"another digest and a level we lack", ByHand("Attic", foreign), decode_result::OTHER_CONTENT},
  };
  for (const row& r : refused) {
    SCOPED_TRACE(r.what);
    uint32_t duration = 0;
    content_digest digest{};
    EXPECT_EQ(DecodeLevelPacket(r.bytes.data(), uint32_t(r.bytes.size()), PLAY, &duration, &digest), r.result);
    if (r.result == decode_result::OTHER_CONTENT) {
      EXPECT_EQ(digest, foreign);
    }
    EXPECT_EQ(duration, 0u);
    EXPECT_TRUE(NothingTaken());
  }
  EXPECT_EQ(ProtocolErrors, 3u);
  TakeAsserts();

  const std::vector<uint8_t> b = ByHand("Parlour", ours);
  uint32_t duration = 0;
  content_digest digest{};
  ASSERT_EQ(DecodeLevelPacket(b.data(), uint32_t(b.size()), PLAY, &duration, &digest), decode_result::OK);
  EXPECT_EQ(duration, 120u);
  EXPECT_EQ(NetIDToObjectID(1, true), 0x11223344u);
  EXPECT_EQ(NetIDToObjectID(2, true), 0x55667788u);
  ASSERT_NE(Level, nullptr);
  EXPECT_STREQ(Level->Name(), "Parlour");
  EXPECT_EQ(Level->NumPartygoers, 6);
  EXPECT_EQ(digest, ours);
}
