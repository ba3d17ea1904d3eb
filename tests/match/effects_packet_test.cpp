// Effect packets and the sound table.
#include <cstring>

#include "base/audio/zsound.h"
#include "base/hash.h"
#include "match_test_support.h"
#include "shell/render_world.h"

using namespace network;
using match_test::Hex;

namespace {

// Makes a record that moves one mapped object. Each coordinate is a step from 0 to 1023 over its
// own range: the tests below read 1023 back as 10 for x, 15 for y and 4 for z, and 0 as -5 for y.
effect_record Position(uint8_t net_id, uint32_t a, uint32_t b, uint32_t c) {
  effect_record r;
  r.type = TYPE_OBJECT_POSITION;
  r.net_id = net_id;
  r.a = a;
  r.b = b;
  r.c = c;
  return r;
}

// The buffer starts 16 bytes larger than the largest packet and is then cut to the length the
// encoder returned, so size checks on the result see the true packet length.
std::vector<uint8_t> Bytes(uint16_t play_id, float time, const std::vector<effect_record>& records) {
  effects_packet p;
  p.PlayID = play_id;
  p.Time = time;
  p.Records = records;
  std::vector<uint8_t> out(NumBytesEffectsPacket + 16);
  out.resize(EncodeEffectsPacket(p, out.data(), uint32_t(out.size())));
  return out;
}

bool CaptionsOn() { return true; }
bool CaptionsOff() { return false; }

}  // namespace

// Sound is started before the table is loaded, and taken down before the base fixture. The caption
// text and the caption setting are globals, so both are reset to keep one test's captions out of
// the next.
class EffectsTest : public MatchTest {
 protected:
  void SetUp() override {
    MatchTest::SetUp();
    zsoundInit(nullptr, true);
    LoadSounds();
    VisibleSfxText.clear();
  }
  void TearDown() override {
    VisibleSfxSetting = nullptr;
    zsoundShutdown();
    MatchTest::TearDown();
  }
};

// Pins the little-endian layout: an 8-byte header (type 3, count, play id, time) and 16 bytes a
// record. The word after the hash packs a in bits 0-9, b in 10-19, c in 20-29 and the two flags in
// bits 30 and 31. For the sound that is 1023 + (512 << 10) + (64 << 20) + (1 << 30) = 0x440803ff,
// sent as ff 03 08 44.
TEST_F(EffectsTest, GoldenBytes) {
  effect_record sound;
  sound.type = TYPE_SOUND_PLAY;
  sound.handle = 0x0203;
  sound.hash = 0x11223344;
  sound.a = 1023;
  sound.b = 512;
  sound.c = 64;
  sound.flag1 = true;
  effect_record swap;
  swap.type = TYPE_STATUE_SWAP;
  swap.net_id = 5;
  swap.a = 2;
  swap.flag1 = swap.flag2 = true;
  swap.time = 1.5f;
  const std::vector<uint8_t> p = Bytes(0x0102, 20.0f, {sound, swap});
  EXPECT_EQ(Hex(p),
            "03 02 02 01 00 00 a0 41 "
            "00 00 03 02 44 33 22 11 ff 03 08 44 00 00 00 00 "
            "07 05 00 00 00 00 00 00 02 00 00 c0 00 00 c0 3f");
  effects_packet back;
  ASSERT_TRUE(DecodeEffectsPacket(p.data(), uint32_t(p.size()), &back));
  ASSERT_EQ(back.Records.size(), 2u);
  EXPECT_EQ(back.Records[0].c, 64u);
  EXPECT_TRUE(back.Records[1].flag2);
  EXPECT_EQ(back.Records[1].time, 1.5f);
}

// A packet must be 8 + 16 * count bytes long, so the two-record one is 40 and neither 39 nor 41
// will do. Each refusal adds one protocol error and leaves the history untouched.
TEST_F(EffectsTest, OnlyExactlySizedPacketsOfAtMost88RecordsAreTaken) {
  const std::vector<uint8_t> good = Bytes(CurrentPlayID, 0, {Position(1, 0, 0, 0), Position(1, 1, 1, 1)});
  std::vector<uint8_t> short_one(good.begin(), good.end() - 1), long_one = good;
  long_one.push_back(0);
  std::vector<uint8_t> stale_count = good;  // claims more records than it carries
  stale_count[1] = 9;
  // The length agrees with the count of 89, so this one has to fail on the record limit and not on
  // its size.
  std::vector<uint8_t> too_many(8 + 16 * 89, 0);
  too_many[0] = 3;
  too_many[1] = 89;
  std::vector<uint8_t> wrong_type = good;
  wrong_type[0] = 1;
  // No comparison with NaN is true, so a packet with this stamp would sit in the history without
  // ever coming due.
  std::vector<uint8_t> never_due = Bytes(CurrentPlayID, NAN, {Position(1, 0, 0, 0)});
  for (const auto* bad : {&short_one, &long_one, &stale_count, &too_many, &wrong_type, &never_due}) {
    QueueEffectsPacket(bad->data(), uint32_t(bad->size()));
  }
  EXPECT_TRUE(EffectsHistory.empty());
  EXPECT_EQ(ProtocolErrors, 6u);
  QueueEffectsPacket(good.data(), uint32_t(good.size()));
  EXPECT_EQ(EffectsHistory.size(), 1u);
}

// Received hands over what has arrived and empties the list, so each call shows only newer
// packets. After the first record has gone alone, 87 wait and the 88th fills the packet, which
// leaves without waiting for the clock. The record after that stays until 0.1 s has passed since
// the send at 3.0.
TEST_F(EffectsTest, The88thRecordFlushesAtOnceAndTheNextStartsEmpty) {
  SetPlayTime(3.0);
  AddMatchTime(false);  // nothing sent for 0.1 s: goes alone
  auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 8u + 16u);
  for (int i = 0; i < 87; ++i) AddMatchTime(i & 1);
  EXPECT_TRUE(Received().empty());
  AddMatchTime(true);
  got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), NumBytesEffectsPacket);
  EXPECT_EQ(got[0][1], 88);
  EXPECT_TRUE(EffectsPacket.Records.empty());
  AddMatchTime(true);
  EXPECT_EQ(EffectsPacket.Records.size(), 1u);
  EXPECT_TRUE(Received().empty());
  SetPlayTime(3.1);
  FlushEffectsPacket(false);
  got = Received();
  ASSERT_EQ(got.size(), 1u);
  float stamp;
  std::memcpy(&stamp, got[0].data() + 4, 4);
  EXPECT_FLOAT_EQ(stamp, 3.1f);  // stamped at the flush
}

// Packets run 0.75 s after their stamp, so the one stamped 20.0 is still held at 20.74 and moves
// the chair at 20.75. The other play's packet was due long before; had it been applied, y would
// read 15 and not 0.
TEST_F(EffectsTest, ReplayAtStampPlusThreeQuartersAndOtherPlaysSkipped) {
  object_system::object* chair = MakeObject();
  MapStatic({chair});
  const auto p20 = Bytes(CurrentPlayID, 20.0f, {Position(1, 1023, 0, 0)});
  const auto other = Bytes(CurrentPlayID + 1, 0.0f, {Position(1, 0, 1023, 0)});
  QueueEffectsPacket(other.data(), uint32_t(other.size()));
  QueueEffectsPacket(p20.data(), uint32_t(p20.size()));
  SetPlayTime(20.74);
  UpdateEffectsState(0, false);
  EXPECT_EQ(chair->Position.x, 0.0f);
  EXPECT_EQ(chair->Position.y, 0.0f);  // the other play's packet ran and changed nothing
  SetPlayTime(20.75);
  UpdateEffectsState(0, false);
  EXPECT_FLOAT_EQ(chair->Position.x, 10.0f);
  EXPECT_FLOAT_EQ(chair->Position.y, -5.0f);
  EXPECT_TRUE(EffectsHistory.empty());
}

// Each of the three bad records costs one protocol error and is passed over by itself. The move
// comes last on purpose: it shows that reading goes on after a bad record.
TEST_F(EffectsTest, UnknownSoundsAndTypesAreSkippedAndTheRestApplied) {
  object_system::object* chair = MakeObject();
  MapStatic({chair});
  effect_record stranger;
  stranger.type = TYPE_SOUND_PLAY;
  stranger.hash = HashStringNoCase("/etc/passwd");
  stranger.handle = 9;
  effect_record odd;
  odd.type = 10;
  effect_record bad_time;
  bad_time.type = TYPE_OBJECT_FADE;
  bad_time.net_id = 1;
  bad_time.time = NAN;
  const auto p = Bytes(CurrentPlayID, 0, {stranger, odd, bad_time, Position(1, 0, 1023, 1023)});
  ExecuteEffectsPacket(p.data(), uint32_t(p.size()));
  EXPECT_EQ(ProtocolErrors, 3u);
  EXPECT_TRUE(SoundHandles.empty());
  EXPECT_FLOAT_EQ(chair->Position.y, 15.0f);
  EXPECT_FLOAT_EQ(chair->Position.z, 4.0f);
}

// Lookups ignore case, and a null caption means there is nothing to show. The size check pins the
// table, so adding or removing a sound means changing the 16 here.
TEST_F(EffectsTest, SoundTableCaptions) {
  EXPECT_STREQ(GetSoundCaption("content/sounds/clank.wav"), "*clank*");
  EXPECT_STREQ(GetSoundCaption("CONTENT/Sounds/Clank.WAV"), "*clank*");
  EXPECT_EQ(GetSoundCaption("content/sounds/invite.wav"), nullptr);
  EXPECT_EQ(GetSoundCaption("content/sounds/nothing.wav"), nullptr);
  EXPECT_STREQ(GetSoundCaption("content/sounds/bananabread.ogg"), "\"Banana Bread\"");
  EXPECT_STREQ(GetSoundCaption("content/sounds/BREAKING GLASS 1.wav"), "*crash*");
  EXPECT_EQ(Sounds.size(), 16u);
}

// The handle, not the file, decides whether a sound is new: 0x44 twice keeps one entry with the
// same ID, while 0x45 with the same hash starts another and brings up the caption.
TEST_F(EffectsTest, ReceiverStartsOnceAndShowsCaptionsOnlyWhenAsked) {
  effect_record play;
  play.type = TYPE_SOUND_PLAY;
  play.hash = HashStringNoCase("content/sounds/clank.wav");
  play.handle = 0x44;
  play.a = 1023;
  play.b = 512;
  play.c = 64;
  play.flag1 = true;
  VisibleSfxSetting = &CaptionsOff;
  auto p = Bytes(CurrentPlayID, 0, {play});
  ExecuteEffectsPacket(p.data(), uint32_t(p.size()));
  ASSERT_EQ(SoundHandles.size(), 1u);
  const uint32_t id = SoundHandles[0x44].ID;
  EXPECT_TRUE(VisibleSfxText.empty());
  // The same handle again changes the playing sound instead of starting a second one.
  VisibleSfxSetting = &CaptionsOn;
  ExecuteEffectsPacket(p.data(), uint32_t(p.size()));
  EXPECT_EQ(SoundHandles.size(), 1u);
  EXPECT_EQ(SoundHandles[0x44].ID, id);
  play.handle = 0x45;
  p = Bytes(CurrentPlayID, 0, {play});
  ExecuteEffectsPacket(p.data(), uint32_t(p.size()));
  EXPECT_EQ(VisibleSfxText, "*clank*");
  effect_record stop;
  stop.type = TYPE_SOUND_STOP;
  stop.handle = 0x44;
  // The first stop removes the handle, so the second finds nothing to stop and is only logged.
  p = Bytes(CurrentPlayID, 0, {stop, stop});
  ExecuteEffectsPacket(p.data(), uint32_t(p.size()));
  EXPECT_EQ(SoundHandles.count(0x44), 0u);
  EXPECT_NE(CapturedLog().find("Bad sound handle in TYPE_SOUND_STOP: 0x00000044"), std::string::npos);
}

// The record must carry the quantised form of the arguments: 0.5 * 1023 rounds to 512, -1 is the
// bottom step 0, and 2 / 16 * 1023 = 127.9 rounds to 128. The handle travels as its low 16 bits.
TEST_F(EffectsTest, WritersCodeWhatTheyPlay) {
  SetPlayTime(1.0);
  const uint32_t h = PlaySound("content/sounds/wscream.wav", true, 0.5f, -1.0f, 2.0f, false);
  EXPECT_NE(h, 0u);
  EXPECT_TRUE(SoundHandles[h].Endgame);
  const auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  effects_packet p;
  ASSERT_TRUE(DecodeEffectsPacket(got[0].data(), uint32_t(got[0].size()), &p));
  ASSERT_EQ(p.Records.size(), 1u);
  const effect_record& r = p.Records[0];
  EXPECT_EQ(r.type, TYPE_SOUND_PLAY_LOOPED);
  EXPECT_EQ(r.handle, uint16_t(h));
  EXPECT_EQ(r.hash, HashStringNoCase("content/sounds/wscream.wav"));
  EXPECT_EQ(r.a, 512u);
  EXPECT_EQ(r.b, 0u);
  EXPECT_EQ(r.c, 128u);
  EXPECT_EQ(p.PlayID, CurrentPlayID);
  // In the preview nothing is coded.
  LocalOnlyMode = true;
  StopSound(h);
  EXPECT_TRUE(EffectsPacket.Records.empty());
}
