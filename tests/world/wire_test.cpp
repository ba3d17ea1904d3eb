// The world's packet bodies: byte layouts, round trips, and damaged input that must end cleanly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/arithmetic_coder.h"
#include "object/subsystems/character_data/character_data.h"
#include "world/characters.h"
#include "world/wire.h"
#include "world/world_services.h"
#include "world_test_support.h"

namespace {

using character::character_data;

std::vector<uint32_t> NetObjects;  // net id k names NetObjects[k - 1]

uint8_t ToNet(uint32_t id) {
  for (size_t i = 0; i < NetObjects.size(); ++i)
    if (NetObjects[i] == id) return uint8_t(i + 1);
  return 0;
}
uint32_t FromNet(uint8_t id) { return id && id <= NetObjects.size() ? NetObjects[id - 1] : 0; }

std::string Hex(arithmetic_encoder& e) {
  const uint8_t* bytes = nullptr;
  const uint32_t n = e.get_bytes(&bytes);
  static const char* H = "0123456789abcdef";
  std::string s;
  for (uint32_t i = 0; i < n; ++i) (s += H[bytes[i] >> 4]) += H[bytes[i] & 15];
  return s;
}
std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

class WireTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    saved_max_ = MaxNumCharacters;
    MaxNumCharacters = 12;
    character::Services.ObjectIDToNetID = ToNet;
    LevelHooks.NetIDToObjectID = FromNet;
    NetObjects.clear();
  }
  void TearDown() override {
    character::Services.ObjectIDToNetID = nullptr;
    MaxNumCharacters = saved_max_;
    WorldTest::TearDown();
  }
  // Live characters with net ids 1 .. n in manager order.
  std::vector<character_data*> Party(int n) {
    std::vector<character_data*> out;
    for (int i = 0; i < n; ++i) {
      object_system::object* o = object_system::CreateObject(true);
      out.push_back(new character_data(o));
      NetObjects.push_back(o->ID);
    }
    return out;
  }
  uint32_t saved_max_ = 0;
};

TEST_F(WireTest, MarkedModesLayoutAndRoundTrip) {
  std::vector<character_data*> party = Party(3);
  party[0]->marked_mode = -1;
  party[1]->marked_mode = 0;
  party[2]->marked_mode = 1;
  arithmetic_encoder e;
  character::PackMarkedModes(e);
  const std::string golden = Hex(e);
  // Count 3 of 13, then (id 8 bits, mark+1 of 3) per character.
  arithmetic_encoder by_hand;
  by_hand.encode(3, 13);
  for (uint32_t k = 0; k < 3; ++k) {
    by_hand.encode_bits(k + 1, 8);
    by_hand.encode(k, 3);
  }
  EXPECT_EQ(golden, Hex(by_hand));
  EXPECT_EQ(golden, "3b2771c9b3");
  for (character_data* c : party) c->marked_mode = 0;
  const std::vector<uint8_t> bytes = Bytes(golden);
  arithmetic_decoder d(bytes.data(), uint32_t(bytes.size()));
  EXPECT_TRUE(character::UnpackMarkedModes(d));
  EXPECT_EQ(party[0]->marked_mode, -1);
  EXPECT_EQ(party[1]->marked_mode, 0);
  EXPECT_EQ(party[2]->marked_mode, 1);
}

TEST_F(WireTest, FlaggedCharactersLayoutAndRoundTrip) {
  const struct {
    std::vector<int> flagged;  // party indices
    const char* golden;
  } cases[] = {{{}, "ffff"}, {{1, 3}, "0202f80a"}};
  for (const auto& c : cases) {
    object_system::DestroyAllObjects(object_system::flags_filter());
    NetObjects.clear();
    std::vector<character_data*> party = Party(4);
    for (int i : c.flagged) party[i]->is_flagged = true;
    arithmetic_encoder e;
    character::PackFlaggedCharacters(e);
    EXPECT_EQ(Hex(e), c.golden);
    for (character_data* p : party) p->is_flagged = false;
    const std::vector<uint8_t> bytes = Bytes(c.golden);
    arithmetic_decoder d(bytes.data(), uint32_t(bytes.size()));
    EXPECT_TRUE(character::UnpackFlaggedCharacters(d));
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(party[i]->is_flagged, std::find(c.flagged.begin(), c.flagged.end(), i) != c.flagged.end());
  }
}

TEST_F(WireTest, FlaggedTwiceAndUnknownIdsAreSkipped) {
  std::vector<character_data*> party = Party(2);
  arithmetic_encoder e;
  for (uint32_t id : {2u, 2u, 0u, 200u}) e.encode(id, 257);
  e.encode(256, 257);
  const uint8_t* bytes = nullptr;
  const uint32_t n = e.get_bytes(&bytes);
  arithmetic_decoder d(bytes, n);
  EXPECT_TRUE(character::UnpackFlaggedCharacters(d));
  EXPECT_FALSE(party[0]->is_flagged);
  EXPECT_TRUE(party[1]->is_flagged);
  EXPECT_EQ(TakeAsserts().size(), 2u);  // net id 0 and 200 name nobody
}

// Every cut of a body and a body of garbage end with a failure, never a loop or a crash.
TEST_F(WireTest, TruncatedAndGarbledBodiesFail) {
  std::vector<character_data*> party = Party(5);
  for (character_data* c : party) c->is_flagged = true;
  party[2]->marked_mode = 1;
  arithmetic_encoder marks, flags;
  character::PackMarkedModes(marks);
  character::PackFlaggedCharacters(flags);
  const struct {
    const char* what;
    std::vector<uint8_t> body;
    bool (*read)(arithmetic_decoder&);
  } bodies[] = {
      {"marks", Bytes(Hex(marks)), character::UnpackMarkedModes},
      {"flags", Bytes(Hex(flags)), character::UnpackFlaggedCharacters},
  };
  for (const auto& b : bodies) {
    for (size_t cut = 0; cut + 1 < b.body.size(); ++cut) {
      arithmetic_decoder d(b.body.data(), uint32_t(cut));
      EXPECT_FALSE(b.read(d)) << b.what << " cut at " << cut;
    }
    for (uint8_t fill : {0x00, 0xFF, 0xA5}) {
      const std::vector<uint8_t> garbage(64, fill);
      arithmetic_decoder d(garbage.data(), uint32_t(garbage.size()));
      b.read(d);  // may read something; must end
    }
  }
  TakeAsserts();
}

TEST_F(WireTest, LevelChoiceAndShuffledCast) {
  Put("content/levels/a.prop", LevelText("Parlour", Missions(1) + GameTypes({"KNOWN, 1"})));
  Put("content/levels/b.prop", LevelText("Ballroom", Missions(1) + GameTypes({"KNOWN, 1"})));
  ASSERT_EQ(LoadLevels(), 2u);
  level* parlour = Find("Parlour");
  level* ballroom = Find("Ballroom");
  level::SetLevel(parlour);
  parlour->NumPartygoers = 15;
  arithmetic_encoder e;
  PackLevelChoice(&e);
  // Length 7, the name as little-endian byte pairs ("aP" "lr" "uo") and a last byte, then 15.
  EXPECT_EQ(Hex(e), "0761506c72756f720f");
  ballroom->NumPartygoers = 20;
  parlour->NumPartygoers = 20;
  level::SetLevel(ballroom);
  std::vector<uint8_t> bytes = Bytes(Hex(e));
  arithmetic_decoder d(bytes.data(), uint32_t(bytes.size()));
  ASSERT_TRUE(UnpackLevelChoice(&d));
  EXPECT_EQ(Level, parlour);
  EXPECT_EQ(parlour->NumPartygoers, 15);

  // A level this machine lacks: ignored, the current level stays.
  arithmetic_encoder other;
  other.encode(7, 256);
  other.encode_bytes(reinterpret_cast<const uint8_t*>("Library"), 7);
  other.encode(3, 256);
  bytes = Bytes(Hex(other));
  arithmetic_decoder d2(bytes.data(), uint32_t(bytes.size()));
  EXPECT_FALSE(UnpackLevelChoice(&d2));
  EXPECT_EQ(Level, parlour);
  EXPECT_EQ(parlour->NumPartygoers, 15);
  TakeAsserts();
  // Cut short: nothing changes.
  for (size_t cut = 0; cut + 1 < Bytes(Hex(e)).size(); ++cut) {
    bytes = Bytes(Hex(e));
    arithmetic_decoder d3(bytes.data(), uint32_t(cut));
    EXPECT_FALSE(UnpackLevelChoice(&d3)) << cut;
  }

  // A party of one needs no shuffle; an empty one codes the count alone.
  arithmetic_encoder none;
  PackShuffledCast(&none);
  EXPECT_EQ(Hex(none), "13");
  Party(1);
  arithmetic_encoder one;
  PackShuffledCast(&one);
  arithmetic_encoder by_hand;
  by_hand.encode(1, 13);
  by_hand.encode_bits(1, 8);
  EXPECT_EQ(Hex(one), Hex(by_hand));
  level::SetLevel(nullptr);
}

TEST_F(WireTest, DigestFollowsTheContent) {
  Put("content/levels/a.prop", LevelText("Parlour", Missions(1) + GameTypes({"KNOWN, 1"})));
  ASSERT_EQ(LoadLevels(), 1u);
  const std::string one = ContentDigest();
  EXPECT_EQ(one.size(), 32u);
  EXPECT_EQ(ContentDigest(), one);
  Put("content/levels/b.prop", LevelText("Ballroom", Missions(1) + GameTypes({"KNOWN, 1"})));
  ASSERT_EQ(LoadLevels(), 2u);
  EXPECT_NE(ContentDigest(), one);
}

// Every change of a level that the match codes against parts the digest: the game-type packet
// codes an index among the level's game types, the missions packet's flags follow its missions,
// the sniper checks the round's length, and the wire's positions are fractions of its bounds. The
// same file loaded again gives the same digest.
TEST_F(WireTest, DigestCoversWhatTheMatchCodesAgainst) {
  const std::string types = GameTypes({"KNOWN, 2", "PICK, 1, 2, 2", "ANY, 1"});
  const std::string base = Missions(2) + types;
  const struct {
    const char* what;
    std::string extra;
    bool differs;
  } rows[] = {
      {"the same file again", base, false},
      {"a game type appended", Missions(2) + GameTypes({"KNOWN, 2", "PICK, 1, 2, 2", "ANY, 1", "KNOWN, 1"}), true},
      {"two game types swapped", Missions(2) + GameTypes({"PICK, 1, 2, 2", "KNOWN, 2", "ANY, 1"}), true},
      {"a game type of another kind", Missions(2) + GameTypes({"KNOWN, 2", "PICK, 1, 2, 2", "KNOWN, 1"}), true},
      {"a game type with another count", Missions(2) + GameTypes({"KNOWN, 1", "PICK, 1, 2, 2", "ANY, 1"}), true},
      {"a mission more", Missions(3) + types, true},
      {"a mission's parameters",
       "\tgroup missions =\n\t{\n\t\tstring mission = \"bug_ambassador\"\n\t\tstring mission = \"seduction, 1\"\n\t}\n" +
           types,
       true},
      {"another round length", base + "\tfloat MatchDuration = 150\n", true},
      {"a special character", base + "\tgroup special_characters =\n\t{\n\t\tstring identity = \"WAITER\"\n\t}\n",
       true},
  };
  Put("content/levels/a.prop", LevelText("Parlour", base, Mesh("floor", world_test::FloorObj(3, 3))));
  ASSERT_EQ(LoadLevels(), 1u);
  const std::string before = ContentDigest();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Put("content/levels/a.prop", LevelText("Parlour", r.extra, Mesh("floor", world_test::FloorObj(3, 3))));
    ASSERT_EQ(LoadLevels(), 1u);
    EXPECT_EQ(ContentDigest() != before, r.differs);
  }
  // A level whose meshes reach further: its bounds, and so the wire's positions, differ.
  Put("content/levels/a.prop", LevelText("Parlour", base, Mesh("floor", world_test::FloorObj(4, 3))));
  ASSERT_EQ(LoadLevels(), 1u);
  EXPECT_NE(ContentDigest(), before);
}

}  // namespace
