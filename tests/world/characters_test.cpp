// Loading the roster from small character folders: ordering, skipping, caps, required sets.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "base/random.h"
#include "property/property.h"
#include "skeletal/coreanimation.h"
#include "skeletal/coremodel.h"
#include "skeletal/model.h"
#include "world/characters.h"
#include "world/world_services.h"
#include "world_test_support.h"

namespace fs = std::filesystem;

namespace {

class CharactersTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    const fs::path built = fs::path(BinaryDir()) / "content/files/content";
    ASSERT_TRUE(fs::is_directory(built / "animations/characters")) << built;
    fs::create_directories("content/animations");
    fs::copy(built / "animations/characters", "content/animations/characters", fs::copy_options::recursive);
    fs::create_directories("content/models/characters/waiter");
    fs::copy_file(built / "models/characters/body.csf", "content/models/characters/body.csf");
    for (const char* part : {"skin", "top", "bottom"})
      for (const char* ext : {".cmf", ".xrf"})
        fs::copy_file(built / "models/characters/waiter" / (std::string(part) + ext),
                      fs::path("content/models/characters/waiter") / (std::string(part) + ext));
    MaxNumCharacters = 0;
  }
  void TearDown() override {
    character::ReleaseCharacters();
    WorldTest::TearDown();
  }
  static std::string Character(const std::string& extra, int meshes = 2, int materials = 2,
                               const std::string& scale = "\tfloat scale = 1\n") {
    static const char* parts[] = {"skin", "top", "bottom"};
    std::string s = "group character =\n{\n\tstring skeleton = \"models/characters/body\"\n" + scale + extra +
                    "\tgroup model =\n\t{\n";
    for (int i = 0; i < meshes; ++i) s += std::string("\t\tstring mesh = \"models/characters/waiter/") + parts[i] + "\"\n";
    for (int i = 0; i < materials; ++i)
      s += std::string("\t\tstring material = \"models/characters/waiter/") + parts[i] + "\"\n";
    return s + "\t}\n}\n";
  }
  static std::string Name(const character::character_data* c) {
    return GetSubPropertyString(c->Object->Properties, "filename", "");
  }
};

TEST_F(CharactersTest, RosterOrderSkipsAndIdentities) {
  Put("content/characters/a.prop", Character("\tfloat priority = 2\n\tstring identity = \"waiter\"\n", 3, 2));
  Put("content/characters/b.prop", Character("\tfloat priority = 1\n\tstring identity = \"WAITER\"\n"));
  Put("content/characters/c.prop", Character("\tint disable = 1\n"));
  Put("content/characters/d.prop", "group character =\n{\n\tfloat priority = 0\n}\n");
  Put("content/characters/e.prop",
      Character("\tstring identity = \"SECURITY_GUARD\"\n\tgroup animations =\n\t{\n\t\tstring choose = \"x/own\"\n\t}\n"));
  Put("content/x/own.caf", "");
  fs::copy_file("content/animations/characters/idle/idle-01.caf", "content/x/own.caf",
                fs::copy_options::overwrite_existing);
  LoadCharacters();
  TakeAsserts();
  ASSERT_EQ(MaxNumCharacters, 3u);
  // Stable by priority: b (1), e (default 1), a (2); the load positions stay 1, 2, 0.
  struct row {
    const char* name;
    int roster_index;
    int identity;
  };
  const row expected[] = {{"b.prop", 1, character::WAITER},
                          {"e.prop", 2, character::SECURITY_GUARD},
                          {"a.prop", 0, character::PARTYGOER}};
  for (int i = 0; i < 3; ++i) {
    character::character_data* c = character::LoadedCharacters[i];
    EXPECT_EQ(Name(c), expected[i].name);
    EXPECT_EQ(c->roster_index, expected[i].roster_index) << expected[i].name;
    EXPECT_EQ(c->Identity, expected[i].identity) << expected[i].name;
  }
  // Three meshes and two materials pair into two of each.
  RigCoreModel* core_a = animation::GetSubsystem(character::LoadedCharacters[2]->Object)->model->getCoreModel();
  EXPECT_EQ(core_a->getCoreMeshCount(), 2);
  EXPECT_EQ(core_a->getCoreMaterialCount(), 2);
  // Skipped files take no uid: the own clips of a, b and e follow each other.
  const uint32_t own_a = character::LoadedCharacters[2]->core_choose->uid;
  EXPECT_EQ(character::LoadedCharacters[0]->core_choose->uid, own_a + 1);
  EXPECT_EQ(character::LoadedCharacters[1]->core_choose->uid, own_a + 2);
  // Named from the shared folder; a clip from elsewhere keeps an empty name.
  EXPECT_EQ(character::LoadedCharacters[0]->core_choose->getName(), "idle/idle-01");
  EXPECT_EQ(character::LoadedCharacters[1]->core_choose->getName(), "");
  EXPECT_EQ(character::core_walk->getName(), "walk/walk-01");
}

TEST_F(CharactersTest, AnEntryCapCountsOnlyLoadedCharacters) {
  for (const char* n : {"a", "b", "c", "d", "e"})
    Put(std::string("content/characters/") + n + ".prop", Character(n[0] == 'a' ? "\tint disable = 1\n" : ""));
  MaxNumCharacters = 3;
  LoadCharacters();
  ASSERT_EQ(MaxNumCharacters, 3u);
  std::vector<std::string> names;
  for (object_system::object* o : character::CharacterObjects)
    names.push_back(GetSubPropertyString(o->Properties, "filename", ""));
  EXPECT_EQ(names, (std::vector<std::string>{"b.prop", "c.prop", "d.prop"}));
}

// A description without "scale" keeps the model's own size, as one with scale 1 does: a scale of
// 0 would leave a character no one can see, hit or watch walk.
TEST_F(CharactersTest, ADescriptionWithoutAScaleKeepsTheModelsSize) {
  Put("content/characters/a.prop", Character("\tfloat priority = 1\n"));
  Put("content/characters/b.prop", Character("\tfloat priority = 2\n", 2, 2, ""));
  Put("content/characters/c.prop", Character("\tfloat priority = 3\n", 2, 2, "\tfloat scale = 1.5\n"));
  LoadCharacters();
  ASSERT_EQ(MaxNumCharacters, 3u);
  const float scales[] = {1.0f, 1.0f, 1.5f};
  for (int i = 0; i < 3; ++i) {
    character::character_data* c = character::LoadedCharacters[i];
    EXPECT_EQ(animation::GetSubsystem(c->Object)->model->scale, scales[i]) << Name(c);
    // The walk's stride grows with the model.
    const pathing::pathing_state* ps = pathing::GetSubsystem(c->Object);
    const pathing::pathing_state* one = pathing::GetSubsystem(character::LoadedCharacters[0]->Object);
    EXPECT_FLOAT_EQ(ps->walk_cycle.translation, one->walk_cycle.translation * scales[i]) << Name(c);
  }
  EXPECT_GT(pathing::GetSubsystem(character::LoadedCharacters[1]->Object)->walk_cycle.translation, 0.0f);
}

// A set a situation draws from at random must not be empty: the roster is refused at start-up
// rather than a match failing later.
TEST_F(CharactersTest, MissingRequiredAnimationsRefuseTheRoster) {
  const struct {
    const char* remove;
    const char* what;
  } cases[] = {
      {"content/animations/characters/talk_cough", "an empty folder row"},
      {"content/animations/characters/guard/guard-03.caf", "too few guard clips"},
      {"content/animations/characters/walk/run-01.caf", "a missing file row"},
      {"content/animations/characters/dead/dead-01.caf", "no dead clip for the die clip"},
  };
  Put("content/characters/a.prop", Character(""));
  for (const auto& c : cases) {
    ASSERT_TRUE(fs::exists(c.remove)) << c.remove;
    const fs::path keep = fs::path("kept") / c.remove;
    fs::create_directories(keep.parent_path());
    fs::rename(c.remove, keep);
    MaxNumCharacters = 0;
    LoadCharacters();
    EXPECT_EQ(MaxNumCharacters, 0u) << c.what;
    EXPECT_TRUE(character::LoadedCharacters.empty()) << c.what;
    character::ReleaseCharacters();
    fs::rename(keep, c.remove);
  }
  LoadCharacters();
  EXPECT_EQ(MaxNumCharacters, 1u);
}

TEST_F(CharactersTest, ActivationRenumbersTheCastAndResetMarksSpecials) {
  for (const char* n : {"a", "b", "c", "d"})
    Put(std::string("content/characters/") + n + ".prop",
        Character(n[0] == 'd' ? "\tstring identity = \"SECURITY_GUARD\"\n" : ""));
  LoadCharacters();
  ASSERT_EQ(MaxNumCharacters, 4u);
  // The level reaches the roster through its hooks.
  ASSERT_TRUE(LevelHooks.ResetCharactersForLevel);
  LevelHooks.ResetCharactersForLevel();
  auto& roster = character::LoadedCharacters;
  EXPECT_TRUE(roster[3]->is_cast && roster[3]->is_special);
  EXPECT_FALSE(roster[0]->is_cast);
  character::character_data* cast[] = {roster[2], roster[0], roster[1]};
  ASSERT_TRUE(character::ActivateCharacters(cast, 3));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cast[i]->roster_index, i);
    EXPECT_FALSE(cast[i]->Object->Flags & object_system::object::UNMANAGED);
  }
  // Everyone uncast is live and the guard is cast: nobody is left to pick.
  EXPECT_EQ(character::PickRandomUncastCharacter(), nullptr);
  character::DeactivateAllCharacters();
  for (auto* c : roster) EXPECT_TRUE(c->Object->Flags & object_system::object::UNMANAGED);
  // Refused, nothing renumbered: a stranger in the list, or more than the roster.
  object_system::object* stranger_object = object_system::CreateObject(false);
  character::character_data* stranger = new character::character_data(stranger_object);
  character::character_data* bad[] = {roster[0], stranger};
  EXPECT_FALSE(character::ActivateCharacters(bad, 2));
  character::character_data* too_many[5] = {roster[0], roster[1], roster[2], roster[3], roster[0]};
  EXPECT_FALSE(character::ActivateCharacters(too_many, 5));
  EXPECT_EQ(roster[0]->roster_index, 1);
  object_system::DestroyObject(stranger_object);  // never managed, so no clean-up takes it
  TakeAsserts();
}

TEST_F(CharactersTest, UncastPicksAreUniform) {
  for (const char* n : {"a", "b", "c", "d", "e"}) Put(std::string("content/characters/") + n + ".prop", Character(""));
  LoadCharacters();
  ASSERT_EQ(MaxNumCharacters, 5u);
  init_genrand(12345);
  std::map<character::character_data*, int> counts;
  for (int i = 0; i < 5000; ++i) ++counts[character::PickRandomUncastCharacter()];
  ASSERT_EQ(counts.size(), 5u);
  for (auto& [c, k] : counts) {
    EXPECT_NE(c, nullptr);
    EXPECT_NEAR(k, 1000, 150);
  }
  for (auto* c : character::LoadedCharacters) c->is_cast = true;
  EXPECT_EQ(character::PickRandomUncastCharacter(), nullptr);
}

TEST_F(CharactersTest, StaleHeldObjectIsClearedOnceAndTheCharacterKeptOnTheFloor) {
  Put("content/characters/a.prop", Character(""));
  LoadCharacters();
  ASSERT_EQ(MaxNumCharacters, 1u);
  character::ResetCharactersForLevel();
  character::character_data* c = character::LoadedCharacters[0];
  ASSERT_TRUE(character::ActivateCharacters(&c, 1));
  object_system::object* cup = object_system::CreateObject(true);
  object_system::object* book = object_system::CreateObject(true);
  c->holding_left = cup->ID;
  c->holding_right = book->ID;
  c->object_of_interest = book->ID;
  cup->Flags |= object_system::object::DESTROYED;
  c->Object->Position.z = 0.25f;
  UpdateObjects(1.0f / 30, true, false);
  EXPECT_EQ(c->holding_left, 0u);
  EXPECT_EQ(c->holding_right, book->ID);
  EXPECT_EQ(c->object_of_interest, book->ID);
  EXPECT_EQ(c->Object->Position.z, 0.0f);
  EXPECT_EQ(TakeAsserts().size(), 1u);
  UpdateObjects(1.0f / 30, true, false);
  EXPECT_TRUE(TakeAsserts().empty());
}

// The hands reach for what the character is busy with now: a target left over from an earlier
// behaviour (a statue put down) gives way to the object of interest each frame.
TEST_F(CharactersTest, TheHandsReachForTheObjectOfInterestOnly) {
  Put("content/characters/a.prop", Character(""));
  LoadCharacters();
  ASSERT_EQ(MaxNumCharacters, 1u);
  character::ResetCharactersForLevel();
  character::character_data* c = character::LoadedCharacters[0];
  ASSERT_TRUE(character::ActivateCharacters(&c, 1));
  animation::animated_model* am = animation::GetSubsystem(c->Object);
  ASSERT_TRUE(am);
  object_system::object* statue = object_system::CreateObject(true);
  object_system::object* book = object_system::CreateObject(true);
  am->IKTarget = statue->ID;
  c->object_of_interest = book->ID;
  UpdateObjects(1.0f / 30, false, false);
  EXPECT_EQ(am->IKTarget, book->ID);
  c->object_of_interest = 0;
  UpdateObjects(1.0f / 30, false, false);
  EXPECT_EQ(am->IKTarget, 0u);
  EXPECT_TRUE(TakeAsserts().empty());
}

// A guest whose plans keep failing on a blocked cell is moved to the nearest open cell, with its
// footprint, and re-plans at once; without path updates nothing is checked.
TEST_F(CharactersTest, StuckCharacterIsMovedToAnOpenCell) {
  Put("content/characters/a.prop", Character(""));
  LoadCharacters();
  ASSERT_EQ(MaxNumCharacters, 1u);
  character::ResetCharactersForLevel();
  character::character_data* c = character::LoadedCharacters[0];
  ASSERT_TRUE(character::ActivateCharacters(&c, 1));
  // A 20 x 20 open map with a blocked 5 x 5 block in the middle.
  std::vector<uint8_t> cells(400, 1);
  for (int y = 8; y < 13; ++y)
    for (int x = 8; x < 13; ++x) cells[size_t(y * 20 + x)] = 0;
  ASSERT_TRUE(pathSetMapChar(20, 20, cells.data()));
  const vector_3 blocked(10.5f * CELL_SIZE, 10.5f * CELL_SIZE, 0);
  pathing::pathing_state* ps = pathing::GetSubsystem(c->Object);
  const struct {
    bool update_paths;
    bool moved;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& k : cases) {
    // Stamped where it stands, in the middle of a step from the cell beside.
    c->Object->Position = blocked;
    pathing::pathRestampCharacter(ps);
    pathing::pathUnstampCharacter(ps);
    ps->ex = 11;
    pathing::pathStampCharacter(ps);
    ps->waiting = true;
    ps->plan_failures = 3;
    ps->timer = 5.0f;
    TakeAsserts();
    UpdateObjects(0.0f, k.update_paths, false);
    const int cx = int(c->Object->Position.x / CELL_SIZE), cy = int(c->Object->Position.y / CELL_SIZE);
    if (k.moved) {
      pathing::pathUnstampCharacter(ps);
      EXPECT_TRUE(internalMcostTest(cx, cy));
      pathing::pathStampCharacter(ps);
      // Found by the search around it: close to the block, not somewhere across the map.
      EXPECT_LE(std::max(std::abs(cx - 10), std::abs(cy - 10)), 5);
      EXPECT_EQ(ps->timer, 0.0f);
      EXPECT_EQ(TakeAsserts().size(), 1u);  // "stuck!"
      // Its footprint went with it: the cells it stood in are free, and nobody else may come
      // within reach of where it stands now, even if its next walk finds no way.
      EXPECT_EQ(int(pathing::pathGetCharacterValue(10, 10)), 1);
      EXPECT_EQ(int(pathing::pathGetCharacterValue(11, 10)), 1);
      EXPECT_EQ(pathing::pathGetCharacterValue(cx, cy) & 0xF, 0);
      EXPECT_FALSE(pathing::pathTestOpen(cx + 1, cy));
      EXPECT_EQ(ps->cx, cx);
      EXPECT_EQ(ps->cy, cy);
      EXPECT_EQ(ps->ex, cx);
      EXPECT_EQ(ps->ey, cy);
      pathing::pathUnstampCharacter(ps);
    } else {
      EXPECT_EQ(c->Object->Position.x, blocked.x);
      EXPECT_EQ(ps->timer, 5.0f);
    }
  }
}

// A guest whose last retry found its goal in the cell it stands in, a cell another's stamp closes,
// is moved as it turns there; the turn is dropped with the cell, so a paused frame before the
// re-plan does not slide it back.
TEST_F(CharactersTest, StuckCharacterMovedAsItTurnsStaysMovedThroughAPausedFrame) {
  Put("content/characters/a.prop", Character(""));
  LoadCharacters();
  character::ResetCharactersForLevel();
  character::character_data* c = character::LoadedCharacters[0];
  ASSERT_TRUE(character::ActivateCharacters(&c, 1));
  std::vector<uint8_t> cells(400, 1);
  ASSERT_TRUE(pathSetMapChar(20, 20, cells.data()));
  pathing::pathing_state* ps = pathing::GetSubsystem(c->Object);
  const vector_3 at(10.5f * CELL_SIZE, 10.5f * CELL_SIZE, 0);
  c->Object->Position = at;
  pathing::pathRestampCharacter(ps);
  pathing::pathSetCharacterFacing(9, 10, 0.0f);  // someone standing beside
  ps->status = pathing::PATH_in_progress;
  ps->cycle = &ps->walk_cycle;
  ps->speed = 1.0f;
  ps->goal = at + vector_3(0.03f, 0, 0);
  ps->goal_facing = 1.0f;
  ps->waiting = true;
  ps->blocked_steps = 3;
  ps->timer = 0.001f;
  TakeAsserts();
  UpdateObjects(1.0f / 60, true, false);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"0, \"stuck!\""});
  const vector_3 rescued = c->Object->Position;
  ASSERT_NE(rescued, at);
  UpdateObjects(0.0f, true, false);
  EXPECT_EQ(c->Object->Position, rescued);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  pathing::pathUnstampCharacter(ps);
  pathing::pathClearCharacterValue(9, 10);
}

}  // namespace
