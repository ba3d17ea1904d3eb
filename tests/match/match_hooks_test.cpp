// The hooks match play installs between the world and the wire, met the way a match meets them:
// the sniper's cast names characters who are not yet in the party, and the spy's set-up dresses
// the statues for both machines.
#include <vector>

#include "match/effects_packet.h"
#include "match/game_packets.h"
#include "match/match_play.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "support/test_fixture.h"
#include "world/level.h"
#include "world/world_services.h"

namespace {

std::vector<object_system::object*> Roster;
std::vector<object_system::object*> Activated;

class MatchHooksTest : public VqAssertTest {
 protected:
  void SetUp() override {
    VqAssertTest::SetUp();
    network::ResetState();
    network::InitializePackets();
    InstallMatchHooks();
    Roster.clear();
    Activated.clear();
  }
  void TearDown() override {
    for (object_system::object* o : Roster) {
      if (o->Flags & object_system::object::UNMANAGED) object_system::AddObjectToManager(o);
      object_system::DestroyObject(o);
    }
    Roster.clear();
    LevelHooks = {};
    network::World = {};
    network::ResetState();
    VqAssertTest::TearDown();
  }
  // A roster character with its static net id, off the party as every character is before the
  // cast activates it.
  static object_system::object* RosterCharacter(uint8_t net_id) {
    object_system::object* o = object_system::CreateObject(true);
    new character::character_data(o);
    network::ObjectIDToByte[o->ID] = net_id;
    network::ByteToObjectID[net_id] = o->ID;
    object_system::RemoveObjectFromManager(o);
    o->Flags |= object_system::object::UNMANAGED;
    Roster.push_back(o);
    return o;
  }
};

TEST_F(MatchHooksTest, TheCastActivatesCharactersWhoAreNotInThePartyYet) {
  object_system::object* a = RosterCharacter(0x14);
  object_system::object* b = RosterCharacter(0x15);
  ASSERT_EQ(object_system::GetObject(a->ID), nullptr);
  LevelHooks.LoadedCharacters = [] { return &Roster; };
  LevelHooks.ActivateCharacters = [](object_system::object** cast, uint32_t n) { Activated.assign(cast, cast + n); };
  level lvl(nullptr);
  const uint8_t cast[] = {0x15, 0x14};
  EXPECT_TRUE(lvl.ActivateCastFromNetIDs(cast, 2));
  EXPECT_EQ(Activated, (std::vector<object_system::object*>{b, a}));
  // A net id the level packet never gave still refuses the cast.
  const uint8_t unknown[] = {0x14, 0x30};
  Activated.clear();
  EXPECT_FALSE(lvl.ActivateCastFromNetIDs(unknown, 2));
  EXPECT_TRUE(Activated.empty());
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(MatchHooksTest, TheStatuesVariantGoesToTheSniperAsAnEffect) {
  object_system::object* statue = object_system::CreateObject(true);
  network::ObjectIDToByte[statue->ID] = 0x0b;
  network::ByteToObjectID[0x0b] = statue->ID;
  static std::vector<uint32_t> shown;
  shown.clear();
  network::World.SetStatueMesh = [](uint32_t id, uint32_t mesh, bool immediate, bool, float) {
    if (immediate) shown = {id, mesh};
  };
  ASSERT_TRUE(LevelHooks.SwapStatue);
  LevelHooks.SwapStatue(statue->ID, 2);
  EXPECT_EQ(shown, (std::vector<uint32_t>{statue->ID, 2}));
  ASSERT_EQ(network::EffectsPacket.Records.size(), 1u);
  const network::effect_record& r = network::EffectsPacket.Records[0];
  EXPECT_EQ(r.type, network::TYPE_STATUE_SWAP);
  EXPECT_EQ(r.net_id, 0x0b);
  EXPECT_EQ(r.a, 2u);
  EXPECT_TRUE(r.flag1);  // at once
  object_system::DestroyObject(statue);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
