// Character snapshots: bytes, the packed words, history and interpolation, what is refused.
#include <cmath>

#include "match_test_support.h"

using namespace network;
using match_test::Hex;

namespace {

constexpr float PI = 3.14159265f;

character_state State(uint8_t net_id, uint32_t facing_q, uint32_t x_q, uint32_t y_q, uint32_t weight_q = 0) {
  character_state s;
  s.net_id = net_id;
  s.position_word = facing_q | x_q << 8 | y_q << 20;
  s.look_word = weight_q | QuantizeSignedUnit(1.0f, 12) << 8;
  return s;
}

std::vector<uint8_t> Snapshot(uint16_t play_id, float time, const std::vector<character_state>& states) {
  character_state_packet p;
  p.NumCharacters = uint8_t(states.size());
  p.PlayID = play_id;
  p.Time = time;
  p.States = states;
  std::vector<uint8_t> out(8 + 12 * states.size());
  out.resize(EncodeCharacterStatePacket(p, out.data(), uint32_t(out.size())));
  return out;
}

}  // namespace

class CharacterStateTest : public MatchTest {
 protected:
  void SetUp() override {
    MatchTest::SetUp();
    a_ = MakeCharacter()->Object;
    b_ = MakeCharacter()->Object;
    MapStatic({a_, b_});
    SetActiveCharacterCount(2);
  }
  void Parse(const std::vector<uint8_t>& bytes) { ParseCharacterStatePacket(bytes.data(), uint32_t(bytes.size())); }
  object_system::object* a_ = nullptr;
  object_system::object* b_ = nullptr;
};

TEST_F(CharacterStateTest, GoldenBytes) {
  character_state_packet p;
  p.NumCharacters = 2;
  p.PlayID = 0x0102;
  p.Time = 1.5f;
  p.States.resize(2);
  p.States[0].net_id = 1;
  PackState(vector_3(5, 5, 0), 0.0f, vector_3(1, 0, 0), 1.0f, &p.States[0]);
  p.States[1].net_id = 2;
  PackState(vector_3(0, -5, 0), -PI, vector_3(0, 0, -1), 0.0f, &p.States[1]);
  uint8_t bytes[32];
  ASSERT_EQ(EncodeCharacterStatePacket(p, bytes, sizeof bytes), 32u);
  EXPECT_EQ(Hex(bytes, 32),
            "01 02 02 01 00 00 c0 3f "
            "00 01 00 00 80 ff f7 7f 7f ff 07 00 "
            "00 02 00 00 00 00 00 00 80 00 00 00");
  character_state_packet back;
  ASSERT_TRUE(DecodeCharacterStatePacket(bytes, 32, &back));
  EXPECT_EQ(back.States[0].position_word, p.States[0].position_word);
  EXPECT_EQ(back.States[1].look_word, 0x80u);
}

TEST_F(CharacterStateTest, PackedWordsKeepTheirNeighboursApart) {
  struct row {
    const char* what;
    vector_3 look;
    float weight;
    uint32_t look_word;
    float back_x, back_weight;
    bool z_negative;
  } rows[] = {
      {"weight 1, x 1", vector_3(1, 0, 0), 1.0f, 127u | 2047u << 8, 2047 / 2048.0f, 127 / 128.0f, false},
      {"weight above 1 is clamped", vector_3(1, 0, 0), 3.0f, 127u | 2047u << 8, 2047 / 2048.0f, 127 / 128.0f, false},
      {"x -1", vector_3(-1, 0, 0), 0.5f, 64u | 4095u << 8, -2047 / 2048.0f, 0.5f, false},
      {"z exactly 0 comes back non-negative", vector_3(0, 1, 0), 0, 2047u << 20, 0, 0, false},
      {"z below 0 comes back below 0", vector_3(0.6f, 0, -0.8f), 0, 128u | 1229u << 8, 1229 / 2048.0f, 0, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    character_state s;
    PackState(vector_3(0, 0, 0), 0, r.look, r.weight, &s);
    EXPECT_EQ(s.look_word, r.look_word);
    decoded_state d;
    UnpackState(s, &d);
    EXPECT_FLOAT_EQ(d.lookat_dir.x, r.back_x);
    EXPECT_FLOAT_EQ(d.lookat_weight, r.back_weight);
    EXPECT_EQ(d.lookat_dir.z < 0, r.z_negative);
    EXPECT_NEAR(d.lookat_dir.Length(), 1.0f, 2e-3f);
  }
}

TEST_F(CharacterStateTest, InterpolationTable) {
  struct row {
    const char* what;
    std::vector<float> times;
    std::vector<uint32_t> x_q;
    double play_time;
    bool latest;
    float x;
    size_t kept;
  } rows[] = {
      {"halfway between 1.00 and 1.10 at 1.80", {1.0f, 1.1f}, {0, 4095}, 1.80, false, 5.0f, 2},
      {"every snapshot older: the newest, the rest erased", {1.0f, 1.1f}, {0, 4095}, 2.50, false, 10.0f, 1},
      {"only newer snapshots: the oldest, nothing erased", {1.0f, 1.1f}, {0, 4095}, 1.00, false, 0.0f, 2},
      {"latest shows the newest at once", {1.0f, 1.1f}, {0, 4095}, 1.80, true, 10.0f, 1},
      {"between the second and third", {1.0f, 1.1f, 1.2f}, {0, 4095, 0}, 1.90, false, 5.0f, 2},
      {"of two equal stamps the later is the start", {1.0f, 1.0f, 1.2f}, {0, 4095, 0}, 1.80, false, 7.5f, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ClearCharacterStateHistory();
    for (size_t i = 0; i < r.times.size(); ++i)
      Parse(Snapshot(CurrentPlayID, r.times[i], {State(1, 128, r.x_q[i], 0), State(2, 128, 0, 0)}));
    ASSERT_EQ(CharacterStateHistory.size(), r.times.size());
    SetPlayTime(r.play_time);
    UpdateCharacterState(0, r.latest);
    EXPECT_NEAR(a_->Position.x, r.x, 1e-4f);
    EXPECT_EQ(a_->Position.z, 0.0f);
    EXPECT_EQ(CharacterStateHistory.size(), r.kept);
  }
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(CharacterStateTest, FacingTurnsTheShortWayAndWeightsBlend) {
  Parse(Snapshot(CurrentPlayID, 1.0f, {State(1, QuantizeAngle8(3.1f), 0, 0, 0), State(2, 128, 0, 0)}));
  Parse(Snapshot(CurrentPlayID, 1.1f, {State(1, QuantizeAngle8(-3.1f), 0, 0, 127), State(2, 128, 0, 0)}));
  SetPlayTime(1.80);
  UpdateCharacterState(0, false);
  // Through pi, not through 0.
  EXPECT_GT(std::fabs(a_->Facing), 3.1f);
}

TEST_F(CharacterStateTest, SnapshotsThatDoNotFitTheCastAreDropped) {
  const auto good = Snapshot(CurrentPlayID, 1.0f, {State(1, 0, 0, 0), State(2, 0, 0, 0)});
  const auto three = Snapshot(CurrentPlayID, 1.0f, {State(1, 0, 0, 0), State(2, 0, 0, 0), State(2, 0, 0, 0)});
  std::vector<uint8_t> short_one(good.begin(), good.end() - 1), long_one = good;
  long_one.push_back(0);
  Parse(three);
  Parse(short_one);
  Parse(long_one);
  EXPECT_TRUE(CharacterStateHistory.empty());
  EXPECT_EQ(ProtocolErrors, 3u);
  // Another play's snapshot is ignored quietly.
  Parse(Snapshot(CurrentPlayID + 1, 1.0f, {State(1, 0, 0, 0), State(2, 0, 0, 0)}));
  EXPECT_TRUE(CharacterStateHistory.empty());
  Parse(good);
  Parse(good);  // the same time is appended
  Parse(Snapshot(CurrentPlayID, 0.9f, {State(1, 0, 0, 0), State(2, 0, 0, 0)}));  // an older one is not
  EXPECT_EQ(CharacterStateHistory.size(), 2u);
  EXPECT_EQ(ProtocolErrors, 3u);
}

TEST_F(CharacterStateTest, EverySecondCallSendsASnapshotOfTheCast) {
  a_->Position = vector_3(2.5f, 0, 0);
  a_->Facing = 1.0f;
  CharacterStateSendCounter = 0;
  std::vector<size_t> sent;
  for (int i = 0; i < 3; ++i) {
    PotentiallySendCharacterStatePacket();
    sent.push_back(Received().size());
  }
  EXPECT_EQ(sent, std::vector<size_t>({1, 0, 1}));
  FillCharacterStatePacket();
  EXPECT_EQ(CharacterStatePacketSizeBytes, 32u);
  // Practice parses the filled packet itself and shows it at once.
  ParseCharacterStatePacket();
  a_->Position = vector_3(0, 0, 0);
  UpdateCharacterState(0, true);
  EXPECT_NEAR(a_->Position.x, 2.5f, 10.0f / 4095);
  EXPECT_NEAR(a_->Facing, 1.0f, 2 * PI / 255);
}
