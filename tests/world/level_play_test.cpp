// A level in play: activation and its reversal, game types, the cast, statues, objects made
// during play, the level's questions and the match clock.
#include <algorithm>
#include <cmath>
#include <map>

#include "base/hash.h"
#include "base/random.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/look_area/look_area.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "world/object_desc.h"
#include "world/world_services.h"
#include "world_test_support.h"

using object_system::object;
using world_test::Near;

namespace {

struct recorder {
  std::vector<std::string> missions_seen;
  std::vector<uint32_t> enabled_for;
  std::vector<object*> cast;
  int resets = 0;
  std::vector<std::pair<uint32_t, uint32_t>> swaps;
  std::vector<object*> roster;
};
recorder* Rec = nullptr;

class LevelPlayTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    rec_ = recorder();
    Rec = &rec_;
    LevelHooks.SetSituationParams = [](const std::vector<std::string>& m) { Rec->missions_seen = m; };
    LevelHooks.EnableMissions = [](uint32_t t) { Rec->enabled_for.push_back(t); };
    LevelHooks.ActivateCharacters = [](object** c, uint32_t n) { Rec->cast.assign(c, c + n); };
    LevelHooks.ResetCharactersForLevel = [] { ++Rec->resets; };
    LevelHooks.SwapStatue = [](uint32_t id, uint32_t index) { Rec->swaps.push_back({id, index}); };
    LevelHooks.SpyID = [] { return 1u; };
    LevelHooks.LoadedCharacters = [] { return &Rec->roster; };
    RenderWorld = 1;
    GameMode = MODE_NONE;
  }
  void TearDown() override {
    GameMode = MODE_NONE;
    ReleaseLevels();
    for (object* o : rec_.roster)
      if (o->Flags & object::UNMANAGED) object_system::DestroyObject(o);
    WorldTest::TearDown();
    Rec = nullptr;
  }

  // A room with two paintings (look areas of weighted sizes 1 and 3), a bookcase, a pedestal, a
  // statue file with two variants, a soft rug, a window wall the sniper sees through, and the
  // dynamic objects of the party.
  level* Party(const std::string& types = "") {
    const std::string box = Mesh("box", world_test::BoxObj({{{-0.2f, -0.2f, 0}, {0.2f, 0.2f, 1}}}));
    const std::string book = Mesh("book", world_test::BoxObj({{{0, 0, 0}, {0.2f, 0.04f, 0.3f}}}));
    auto area = [](const char* scale, const char* position) {
      return std::string("\t\t\tgroup child =\n\t\t\t{\n\t\t\t\tstring type = \"LOOK_AREA\"\n\t\t\t\tvector_3 scale = ") +
             scale + "\n\t\t\t\tvector_3 position = " + position + "\n\t\t\t}\n";
    };
    auto object = [&](const char* type, const char* position, const std::string& extra) {
      return std::string("\t\tgroup object =\n\t\t{\n\t\t\tstring type = \"") + type + "\"\n\t\t\tstring mesh = \"" + box +
             "\"\n\t\t\tvector_3 color = 0.5 0.5 0.5\n\t\t\tvector_3 position = " + position + "\n" + extra + "\t\t}\n";
    };
    const std::string hardpoint =
        "\t\t\tgroup child =\n\t\t\t{\n\t\t\t\tstring type = \"HARDPOINT\"\n\t\t\t\tstring HardpointName = \"Top\"\n"
        "\t\t\t\tvector_3 position = 4 4 1\n\t\t\t}\n";
    const std::string text =
        "group level =\n{\n\tint version = 1\n\tstring Name = \"Party\"\n\tstring preview = \"p.png\"\n"
        "\tint NumPartygoers = 5\n" + Track() +
        "\tgroup meshes =\n\t{\n"
        "\t\tgroup mesh =\n\t\t{\n\t\t\tstring filename = \"" + Mesh("floor", world_test::FloorObj(8, 8)) + "\"\n\t\t}\n"
        "\t\tgroup mesh =\n\t\t{\n\t\t\tstring filename = \"" + Mesh("wall", world_test::BoxObj({{{0, 7.8f, 0}, {8, 8, 3}}})) +
        "\"\n\t\t\tstring RenderHint = \"sniperalpha\"\n\t\t}\n\t}\n" +
        Missions(3) +
        GameTypes(types.empty() ? std::vector<std::string>{"KNOWN, 1", "PICK, 1, 2", "ANY, 1"} : std::vector<std::string>{types}) +
        "\tgroup special_characters =\n\t{\n\t\tstring identity = \"SECURITY_GUARD\"\n\t}\n"
        "\tgroup objects =\n\t{\n" +
        object("PAINTING", "1 1 1.5", area("1 1 0", "1 2 0")) + object("PAINTING", "3 1 1.5", area("3 1 0", "3 2 0")) +
        object("BOOKCASE", "6 1 0", area("2 2 0", "6 2 0")) + object("PEDESTAL", "4 4 0", hardpoint + area("1 1 0", "4 5 0")) +
        "\t\tgroup object =\n\t\t{\n\t\t\tstring type = \"CONVERSATION_GROUP\"\n\t\t\tvector_3 position = 2 5 0\n"
        "\t\t\tvector_3 scale = 1 1 1\n\t\t}\n\t}\n}\n";
    Put("content/levels/party.prop", text);
    Put("content/objects/statues/a.prop", "group s =\n{\n\tint version = 1\n\tstring type = \"STATUE\"\n\tstring mesh = \"" + box +
                                              "\"\n\tvector_3 color = 1 0 0\n}\n");
    Put("content/objects/statues/b.prop", "group s =\n{\n\tint version = 1\n\tstring type = \"STATUE\"\n\tstring mesh = \"" + box +
                                              "\"\n\tvector_3 color = 0 1 0\n}\n");
    Put("content/objects/martini.prop", "group o =\n{\n\tint version = 1\n\tstring type = \"DRINK\"\n\tstring SubType = \"MARTINI\"\n"
                                        "\tint InvisibleUnlessAttachedToCharacter = 1\n\tstring mesh = \"" + box + "\"\n"
                                        "\tgroup child =\n\t{\n\t\tstring type = \"HARDPOINT\"\n\t\tstring HardpointName = \"Drink\"\n\t}\n}\n");
    Put("content/objects/tray.prop", "group o =\n{\n\tint version = 1\n\tstring type = \"TRAY\"\n\tstring mesh = \"" + box + "\"\n}\n");
    Put("content/objects/book.prop", "group o =\n{\n\tint version = 1\n\tstring type = \"BOOK\"\n\tstring mesh = \"" + book + "\"\n}\n");
    EXPECT_EQ(LoadLevels(), 1u) << CapturedLog();
    return Levels.empty() ? nullptr : Levels[0];
  }

  object* Character(int identity, bool managed) {
    object* o = object_system::CreateObject(managed);
    auto* c = new character::character_data(o);
    c->Identity = identity;
    if (!managed) rec_.roster.push_back(o);
    else managed_characters_.push_back(o);
    return o;
  }
  recorder rec_;
  std::vector<object*> managed_characters_;
};

TEST_F(LevelPlayTest, ActivationMakesTheLevelLiveAndDeactivationTakesItDown) {
  level* l = Party();
  ASSERT_TRUE(l);
  ASSERT_EQ(l->Objects.size(), 5u);  // four objects and the statue
  object* statue = l->Objects.back();
  ASSERT_EQ(statue->Type, object_types::STATUE);
  // What a previous game left behind: a statue held by a bone, faded meshes.
  SetSubPropertyInt(statue->Properties, "attachment|ParentBoneID", 4);
  attachment::GetSubsystem(statue)->ParentBoneID = 9;
  mesh::GetSubsystem(l->Objects[0])->Meshes[0]->Mesh->Color[3] = 0.2f;
  mesh::GetSubsystem(l->Objects[0])->Meshes[0]->fade_duration = 3;

  level::SetLevel(l);
  EXPECT_EQ(Level, l);
  EXPECT_EQ(l->Active, 1);
  for (object* o : l->Objects) {
    EXPECT_FALSE(o->Flags & object::UNMANAGED);
    EXPECT_TRUE(o->Flags & object::RENDER);
  }
  EXPECT_EQ(attachment::GetSubsystem(statue)->ParentBoneID, 4);
  mesh::mesh_child* m = mesh::GetSubsystem(l->Objects[0])->Meshes[0];
  EXPECT_FLOAT_EQ(m->Mesh->Color[3], 1.0f);
  EXPECT_FLOAT_EQ(m->Mesh->Color[0], 0.5f);
  EXPECT_EQ(m->fade_duration, 0);
  EXPECT_FALSE(l->Objects[0]->Flags & object::TRANSLUCENT);
  // Not the spy: the sniper sees through the window wall.
  EXPECT_FLOAT_EQ(l->Mesh->Meshes[1]->Mesh->Color[3], 0.15f);
  EXPECT_TRUE(l->Mesh->Meshes[1]->Mesh->EnableAlpha);
  EXPECT_TRUE(l->MapObject->Flags & object::TRANSLUCENT);
  EXPECT_FALSE(l->Mesh->Meshes[0]->Mesh->EnableAlpha);
  EXPECT_EQ(rec_.missions_seen, l->Missions);
  // The grid holds the map, the group's ring is slow.
  int w = 0, h = 0;
  pathing::pathGetSize(&w, &h);
  EXPECT_EQ(w, int(l->MapImage.width));
  EXPECT_EQ(pathing::pathGetFootprintValue(int(2.0f / CELL_SIZE), int(5.0f / CELL_SIZE), 1, 1, true), 10);

  object* drink = l->CreateDynamicObject(HashNoCase("DRINK"), HashNoCase("MARTINI"), vector_3(1, 1, 1), matrix_3x3());
  ASSERT_TRUE(drink);
  l->ActiveGameTypeIndex = 0;
  level::SetLevel(nullptr);
  EXPECT_EQ(Level, nullptr);
  EXPECT_EQ(l->Active, 0);
  EXPECT_EQ(l->ActiveGameTypeIndex, -1);
  for (object* o : l->Objects) EXPECT_TRUE(o->Flags & object::UNMANAGED);
  EXPECT_TRUE(drink->Flags & object::DESTROYED);

  // The spy's side draws the wall solid; setting the same level again reactivates it.
  GameMode = MODE_SPY;
  level::SetLevel(l);
  level::SetLevel(l);
  EXPECT_EQ(l->Active, 1);
  EXPECT_FLOAT_EQ(l->Mesh->Meshes[1]->Mesh->Color[3], 1.0f);
  EXPECT_FALSE(l->MapObject->Flags & object::TRANSLUCENT);
  EXPECT_EQ(std::count(object_system::ManagedObjects.begin(), object_system::ManagedObjects.end(), l->Objects[0]), 1);
  RenderWorld = 0;
  level::SetLevel(l);
  EXPECT_FALSE(l->Objects[0]->Flags & object::RENDER);
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(LevelPlayTest, EveryGameTypeActivates) {
  level* l = Party();
  ASSERT_TRUE(l);
  ASSERT_EQ(l->GameTypes.size(), 4u);  // KNOWN 1; PICK 1 and 2 of 3; ANY 1 of 3
  for (uint32_t i = 0; i < l->GameTypes.size(); ++i) {
    level::SetLevel(l);
    l->SetActiveGameType(i);
    EXPECT_EQ(l->ActiveGameTypeIndex, int32_t(i));
    EXPECT_EQ(GameType, l->GameTypes[i].Type);
    EXPECT_EQ(rec_.enabled_for.back(), l->GameTypes[i].Type);
  }
  l->SetActiveGameType(uint32_t(l->GameTypes.size()));
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"i < GameTypes.size()"});
  EXPECT_EQ(l->ActiveGameTypeIndex, int32_t(l->GameTypes.size() - 1));
}

TEST_F(LevelPlayTest, CastCounts) {
  struct row {
    const char* what;
    int roster_partygoers, managed_partygoers, roster_guards, roster_waiters, wanted;
    size_t cast;
    int partygoers_after;
  };
  const row rows[] = {
      {"fewer partygoers than wanted", 15, 0, 0, 0, 20, 15, 15},
      {"three live, two more taken", 10, 3, 0, 0, 5, 5, 5},
      {"every listed guard comes", 4, 0, 3, 0, 2, 5, 2},
      {"waiters are not listed", 4, 0, 0, 2, 4, 4, 4},
  };
  level* l = Party();
  ASSERT_TRUE(l);
  init_genrand(3);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    for (object* o : rec_.roster) object_system::DestroyObject(o);
    for (object* o : managed_characters_) object_system::DestroyObject(o);
    rec_.roster.clear();
    managed_characters_.clear();
    for (int i = 0; i < r.roster_partygoers; ++i) Character(character::PARTYGOER, false);
    for (int i = 0; i < r.managed_partygoers; ++i) Character(character::PARTYGOER, true);
    for (int i = 0; i < r.roster_guards; ++i) Character(character::SECURITY_GUARD, false);
    for (int i = 0; i < r.roster_waiters; ++i) Character(character::WAITER, false);
    l->NumPartygoers = r.wanted;
    l->ActivateRemainingCharacters();
    EXPECT_EQ(rec_.cast.size(), r.cast);
    EXPECT_EQ(l->NumPartygoers, r.partygoers_after);
    int guards = 0;
    for (object* o : rec_.cast) guards += character::GetSubsystem(o)->Identity == character::SECURITY_GUARD;
    EXPECT_EQ(guards, r.roster_guards);
    // The live ones come first, in manager order.
    for (int i = 0; i < r.managed_partygoers; ++i) EXPECT_EQ(rec_.cast[size_t(i)], managed_characters_[size_t(i)]);
  }
  for (object* o : managed_characters_) object_system::DestroyObject(o);
  managed_characters_.clear();
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(LevelPlayTest, CastFromTheWireNamesOnlyLoadedCharacters) {
  level* l = Party();
  ASSERT_TRUE(l);
  object* a = Character(character::PARTYGOER, false);
  object* b = Character(character::PARTYGOER, false);
  LevelHooks.NetIDToObjectID = [](uint8_t id) { return id == 7 ? Rec->roster[0]->ID : id == 8 ? Rec->roster[1]->ID : 0u; };
  const uint8_t good[] = {8, 7};
  ASSERT_TRUE(l->ActivateCastFromNetIDs(good, 2));
  EXPECT_EQ(rec_.cast, (std::vector<object*>{b, a}));
  EXPECT_EQ(rec_.resets, 1);
  // An id nobody has: the whole cast is refused rather than played with a hole in it.
  rec_.cast.clear();
  const uint8_t bad[] = {7, 9};
  EXPECT_FALSE(l->ActivateCastFromNetIDs(bad, 2));
  EXPECT_TRUE(rec_.cast.empty());
  EXPECT_EQ(rec_.resets, 1);
  EXPECT_NE(CapturedLog().find("net id 9 names no loaded character"), std::string::npos);
  // One character named twice: five copies of one id would make a party of one.
  const uint8_t twice[] = {7, 7};
  EXPECT_FALSE(l->ActivateCastFromNetIDs(twice, 2));
  EXPECT_TRUE(rec_.cast.empty());
  EXPECT_NE(CapturedLog().find("net id 7 is named twice"), std::string::npos);
  const uint8_t many[] = {7, 8, 7};
  EXPECT_FALSE(l->ActivateCastFromNetIDs(many, 3));
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"n <= nl"});
  // An empty cast, as an empty vector hands it over (no buffer): nobody is activated, no assert.
  rec_.cast.push_back(a);
  const std::vector<uint8_t> none;
  EXPECT_TRUE(l->ActivateCastFromNetIDs(none.data(), 0));
  EXPECT_TRUE(rec_.cast.empty());
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(LevelPlayTest, StatuesGetARandomVariant) {
  level* l = Party();
  ASSERT_TRUE(l);
  level::SetLevel(l);
  init_genrand(11);
  int counts[2] = {0, 0};
  for (int i = 0; i < 200; ++i) {
    rec_.swaps.clear();
    l->RandomizeStatues();
    ASSERT_EQ(rec_.swaps.size(), 1u);
    EXPECT_EQ(rec_.swaps[0].first, l->Objects.back()->ID);
    ASSERT_LT(rec_.swaps[0].second, 2u);
    ++counts[rec_.swaps[0].second];
  }
  EXPECT_GT(counts[0], 60);
  EXPECT_GT(counts[1], 60);
}

TEST_F(LevelPlayTest, DynamicObjectsFromTheDescriptions) {
  level* l = Party();
  ASSERT_TRUE(l);
  level::SetLevel(l);
  const size_t before = object_system::ManagedObjects.size();
  // Kinds the level does not describe: nothing made, nothing recorded.
  EXPECT_EQ(l->CreateDynamicObject(HashNoCase("BRIEFCASE"), 0, vector_3(), matrix_3x3()), nullptr);
  EXPECT_EQ(l->CreateDynamicObject(HashNoCase("DRINK"), HashNoCase("HIGHBALL"), vector_3(), matrix_3x3()), nullptr);
  EXPECT_EQ(l->CreateDynamicObject(HashNoCase("DRINK"), 0, vector_3(), matrix_3x3()), nullptr);
  EXPECT_EQ(object_system::ManagedObjects.size(), before);

  object* drink = l->CreateDynamicObject(HashNoCase("drink"), HashNoCase("martini"), vector_3(1, 2, 3), matrix_3x3(0.5f, 3));
  ASSERT_TRUE(drink);
  EXPECT_EQ(drink->Type, HashNoCase("DRINK"));
  EXPECT_EQ(drink->SubType, HashNoCase("MARTINI"));
  EXPECT_TRUE(drink->Flags & object::DYNAMIC);
  EXPECT_FALSE(drink->Flags & object::RENDER);  // shown only in a character's hand
  EXPECT_FALSE(drink->Flags & object::UNMANAGED);
  EXPECT_TRUE(Near(drink->Position, vector_3(1, 2, 3)));
  char line[96];
  snprintf(line, sizeof line, "Creating dynamic object type 0x%08x in level: 0x%08x", HashNoCase("DRINK"), drink->ID);
  EXPECT_NE(CapturedLog().find(line), std::string::npos);
  // The description is cloned, never consumed.
  EXPECT_NE(drink->Properties, l->DynamicObjectProps.find(HashNoCase("DRINK"))->second);

  object* tray = l->CreateDynamicObject(HashNoCase("TRAY"), 0, vector_3(), matrix_3x3());
  ASSERT_TRUE(tray);
  EXPECT_TRUE(tray->Flags & object::RENDER);

  // Held on the pedestal's hardpoint.
  object* held = l->CreateAttachedDynamicObject(HashNoCase("DRINK"), HashNoCase("MARTINI"), l->Objects[3]->ID, 0);
  ASSERT_TRUE(held);
  EXPECT_TRUE(Near(held->Position, vector_3(4, 4, 1)));

  // Books share one mesh: its picking box is widened once, however many books are made.
  object* book1 = l->CreateDynamicObject(HashNoCase("BOOK"), 0, vector_3(), matrix_3x3());
  ASSERT_TRUE(book1);
  EXPECT_EQ(book1->Flags & (object::HITTEST_BOUNDS | object::HITTEST_WHEN_HELD), object::HITTEST_BOUNDS | object::HITTEST_WHEN_HELD);
  const morricklib::simple_mesh_static_data* d = mesh::GetSubsystem(book1)->Meshes[0]->Mesh->StaticData;
  const vector_3 size1 = d->bounds_max - d->bounds_min;
  EXPECT_TRUE(Near(size1, vector_3(1.0f, 0.08f, 0.6f)));
  EXPECT_TRUE(Near((d->bounds_max + d->bounds_min) * 0.5f, vector_3(0.1f, 0.02f, 0.15f)));
  ASSERT_TRUE(l->CreateDynamicObject(HashNoCase("BOOK"), 0, vector_3(), matrix_3x3()));
  EXPECT_TRUE(Near(d->bounds_max - d->bounds_min, size1));
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(LevelPlayTest, LookAreasDrawnByTheirShare) {
  level* l = Party();
  ASSERT_TRUE(l);
  uint32_t index = 9;
  // Nothing live yet.
  EXPECT_EQ(l->PickLookArea(object_types::PAINTING, &index), nullptr);
  EXPECT_EQ(index, 0u);
  level::SetLevel(l);
  // Paintings 1 and 3 of the total 5 (the pedestal's 1 counts too), bookcases never.
  EXPECT_EQ(l->PickLookArea(object_types::BOOKCASE, &index), nullptr);
  init_genrand(5);
  int first = 0, second = 0;
  const int draws = 20000;
  for (int i = 0; i < draws; ++i) {
    look_area::look_area_data* la = l->PickLookArea(object_types::PAINTING, &index);
    ASSERT_TRUE(la);
    ASSERT_EQ(index, 0u);
    (la->Object == l->Objects[0] ? first : second)++;
  }
  EXPECT_NEAR(double(first) / draws, 0.25, 0.015);
  EXPECT_NEAR(double(second) / draws, 0.75, 0.015);
}

TEST_F(LevelPlayTest, OpenPositionsAndTheMapEdge) {
  level* l = Party();
  ASSERT_TRUE(l);
  level::SetLevel(l);
  int w = 0, h = 0;
  pathing::pathGetSize(&w, &h);
  struct row {
    const char* what;
    vector_3 p;
    int32_t answer;
  };
  const row rows[] = {
      {"open floor", {1.0f, 4.0f, 0}, 1},
      {"under the pedestal", {4.0f, 4.0f, 0}, 0},
      {"negative x", {-0.01f, 1, 0}, -1},
      {"negative y", {1, -0.5f, 0}, -1},
      // Just past the last cell is the grid's answer for that cell (blocked), not outside.
      {"just past the last column", {(w + 0.5f) * CELL_SIZE, 1, 0}, 0},
      {"just past the last row", {1, (h + 0.5f) * CELL_SIZE, 0}, 0},
      {"two past the last column", {(w + 1.5f) * CELL_SIZE, 1, 0}, -1},
      {"two past the last row", {1, (h + 1.5f) * CELL_SIZE, 0}, -1},
      {"far beyond the cell numbers", {3e38f, 1, 0}, -1},
      {"not a number", {1, std::nanf(""), 0}, -1},
      {"last column", {(w - 0.5f) * CELL_SIZE, 1, 0}, 0},
  };
  for (const row& r : rows) EXPECT_EQ(l->TestOpenAt(r.p), r.answer) << r.what;

  init_genrand(9);
  for (int i = 0; i < 50; ++i) {
    const vector_3 p = l->GetRandomOpenPosition(0.25f);
    EXPECT_EQ(l->TestOpenAt(p), 1);
    EXPECT_GE(p.x, 1.0f);
    EXPECT_LE(p.x, l->MapWidth - 1.0f);
    EXPECT_FLOAT_EQ(p.z, 0.25f);
  }
  // A map with no open cell: the origin after the tries run out.
  std::vector<uint8_t> closed(size_t(w) * size_t(h), 0);
  pathSetMapChar(w, h, closed.data());
  EXPECT_TRUE(Near(l->GetRandomOpenPosition(1.0f), vector_3(0, 0, 0)));
}

// Added time eases in on the match clock, not on the frames: however the clock's steps fall (a
// sixtieth of a second, a quarter, ten seconds after a stall), it stands alike at the same time.
TEST(MatchClock, AddedTimeEasesInAlikeHoweverTheClockStepped) {
  struct step {
    int count;
    float clock, frame;  // the match clock's step and the frame's own
  };
  const struct {
    const char* name;
    std::vector<step> steps;
  } rows[] = {
      {"frames of a sixtieth", {{1200, 1.0f / 60, 1.0f / 60}}},
      {"frames of a quarter second", {{80, 0.25f, 0.25f}}},
      {"a 10 s stall while the rate climbs", {{120, 1.0f / 60, 1.0f / 60}, {1, 10.0f, 0.25f}, {480, 1.0f / 60, 1.0f / 60}}},
      {"a stall past the end of it", {{60, 1.0f / 60, 1.0f / 60}, {1, 200.0f, 0.25f}}},
  };
  std::vector<float> durations;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    level::ResetMatchClock(0);
    level::AddMatchTime(true);
    for (const step& s : r.steps)
      for (int i = 0; i < s.count; ++i) {
        MatchTime += s.clock;
        level::Update(s.frame);
      }
    EXPECT_NEAR(CurrentMatchDuration + PendingAddedTime, 45, 0.01f);  // the rounding of a thousand float steps
    durations.push_back(CurrentMatchDuration);
  }
  // At 20 s: the rate climbed to half a second a second over 7.5 s, then 12.5 s at that.
  EXPECT_NEAR(durations[0], 1.875f + 6.25f, 0.01f);
  for (size_t i = 1; i < 3; ++i) EXPECT_NEAR(durations[i], durations[0], 1e-3f) << rows[i].name;
  EXPECT_NEAR(durations[3], 45, 1e-3f);
  EXPECT_EQ(PendingAddedTime, 0);
  level::ResetMatchClock(0);
}

// The sniper's machine replays the spy's added time three quarters of a second late, with the spy's
// match time of the add: it eases in from then when nothing has been pending since, as it did on
// the spy's machine; a time that is not earlier (none, damaged, ahead) eases it in from now.
TEST(MatchClock, AnAddReplayedLateEasesInFromItsTime) {
  // The duration 45 s eased in from `from` have brought at 20 s, the rate climbing over 7.5 s.
  auto eased = [](float from) {
    const float t = 20 - from;
    return t <= 7.5f ? t * t / 30 : 1.875f + 0.5f * (t - 7.5f);
  };
  const struct {
    const char* name;
    float at;
    float from;
  } rows[] = {
      {"the spy's time", 10.0f, 10.0f},
      {"none", 0.0f, 10.8f},
      {"negative", -3.0f, 10.8f},
      {"not a number", NAN, 10.8f},
      {"infinite", INFINITY, 10.8f},
      {"ahead of this clock", 15.0f, 10.8f},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    level::ResetMatchClock(0);
    while (MatchTime < 10.8f) {
      MatchTime += 1.0f / 60;
      level::Update(1.0f / 60);
    }
    level::AddMatchTime(true, r.at);
    while (MatchTime < 20.0f) {
      MatchTime += 1.0f / 60;
      level::Update(1.0f / 60);
    }
    EXPECT_NEAR(CurrentMatchDuration, eased(r.from) + (MatchTime - 20) * 0.5f, 0.01f);
  }
  // Time added earlier that ran out after the spy's time of the add was still pending when the spy
  // added more: the new time goes on at the speed reached, as on the spy's machine, not from rest.
  level::ResetMatchClock(0);
  MatchTime = 1;
  level::AddMatchTime(true);
  std::vector<std::pair<float, float>> frames;  // match time, duration
  while (PendingAddedTime > 0) {
    MatchTime += 1.0f / 60;
    level::Update(1.0f / 60);
    frames.emplace_back(MatchTime, CurrentMatchDuration);
  }
  for (int i = 0; i < 60; ++i) {
    MatchTime += 1.0f / 60;
    level::Update(1.0f / 60);
  }
  const auto [at, then] = frames[frames.size() - 31];  // half a second before it ran out
  level::AddMatchTime(true, at);
  EXPECT_NEAR(CurrentMatchDuration - then, 0.5f * (MatchTime - at), 1e-3f);
  level::ResetMatchClock(0);
}

// The duration at a match time follows from the adds' times alone. The spy adds at its frames'
// times; the sniper replays each add three quarters of a second late with its time, in frames of
// another length, some after a stall: at every half second both pass, their durations agree,
// whether the second add came while the first still eased in (its speed kept), in the frame it ran
// out, after it (from rest), with the first, or with a third.
TEST(MatchClock, TheDurationFollowsFromTheAddsTimesAlone) {
  struct stall {
    double at, seconds;
  };
  // One machine's round of `seconds`: frames `rate` a second but for the stalls, each add applied in
  // the first frame at or after its time plus `late`; the duration at every half second passed
  // with every add made by then applied.
  auto round = [](const std::vector<float>& adds, float late, int rate, const std::vector<stall>& stalls,
                  double seconds) {
    level::ResetMatchClock(60);
    std::map<int, float> halves;
    size_t next = 0;
    for (int k = 1; k <= int(seconds * rate); ++k) {
      const double t = double(k) / rate;
      if (std::any_of(stalls.begin(), stalls.end(), [&](const stall& s) { return t > s.at && t < s.at + s.seconds; }))
        continue;
      MatchTime = float(t);
      level::EaseAddedTime(MatchTime);
      for (; next < adds.size() && adds[next] + late <= MatchTime; ++next) level::AddMatchTime(true, adds[next]);
      level::Update(float(1.0 / rate));
      const bool heard = next == adds.size() || adds[next] > MatchTime;
      if (k % (rate / 2) == 0 && heard) halves[k / (rate / 2)] = CurrentMatchDuration;
    }
    return halves;
  };
  // The spy's frame in which 45 s added in its frame at 5 s have all come in.
  level::ResetMatchClock(60);
  int ran_out = 5 * 60;
  MatchTime = 5;
  level::AddMatchTime(true);
  while (PendingAddedTime > 0) {
    MatchTime = float(double(++ran_out) / 60);
    level::Update(1.0f / 60);
  }
  auto frame = [&](int from_run_out) { return float(double(ran_out + from_run_out) / 60); };
  const struct {
    const char* name;
    std::vector<float> adds;
    std::vector<stall> spy_stalls, sniper_stalls;
  } rows[] = {
      {"5 s before the first ran out", {5, frame(-300)}, {}, {}},
      {"half a second before", {5, frame(-30)}, {}, {}},
      {"the frame before", {5, frame(-1)}, {}, {}},
      {"the frame it ran out", {5, frame(0)}, {}, {}},
      {"the frame after", {5, frame(1)}, {}, {}},
      {"3 s after", {5, frame(180)}, {}, {}},
      {"with the first", {5, 5}, {}, {}},
      {"three adds", {5, frame(-20), frame(600)}, {}, {}},
      {"the sniper stood still 10 s over the replay", {5, frame(-30)}, {}, {{frame(-30) + 0.5, 10}}},
      {"the spy stood still 4 s before adding", {5, frame(-30)}, {{frame(-30) - 4.0, 4 - 1.0 / 60}}, {}},
      {"both stood still a minute while the first eased in", {5, frame(-30)}, {{20, 60}}, {{30, 60}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const double seconds = frame(700) + 1.0;
    const std::map<int, float> spy = round(r.adds, 0, 60, r.spy_stalls, seconds);
    const std::map<int, float> sniper = round(r.adds, 0.75f, 40, r.sniper_stalls, seconds);
    int compared = 0;
    for (const auto& [half, duration] : spy) {
      const auto theirs = sniper.find(half);
      if (theirs == sniper.end()) continue;
      ++compared;
      ASSERT_NEAR(theirs->second, duration, 1e-3f) << "at " << half / 2.0 << " s";
    }
    EXPECT_GT(compared, 60);
  }
  level::ResetMatchClock(0);
}

TEST(MatchClock, AddedTimeEasesIn) {
  level::ResetMatchClock(180);
  EXPECT_FLOAT_EQ(CurrentMatchDuration, 180);
  EXPECT_FLOAT_EQ(OriginalMatchDuration, 180);
  // From nothing, so the first frame's tiny step is not lost in the duration's precision.
  level::ResetMatchClock(0);
  // A frame of play: the match clock moves, then the level's update.
  auto frame = [](float dt) {
    MatchTime += dt;
    level::Update(dt);
  };
  level::AddMatchTime(true);
  frame(1.0f / 60);
  const float speed = AddedTimeSpeed;
  EXPECT_FLOAT_EQ(speed, 0.5f / 7.5f / 60);
  EXPECT_FLOAT_EQ(CurrentMatchDuration, 0.5f / 7.5f / 60 / 60);
  // A second 45 s while time is pending keeps the rate it has reached.
  level::AddMatchTime(true);
  EXPECT_FLOAT_EQ(AddedTimeSpeed, speed);
  EXPECT_NEAR(PendingAddedTime, 90 - 0.5f / 7.5f / 3600, 1e-4f);
  // The rate climbs to half a second per second in 7.5 s and stays there.
  for (int i = 0; i < 60 * 10; ++i) frame(1.0f / 60);
  EXPECT_FLOAT_EQ(AddedTimeSpeed, 0.5f);
  const float d = CurrentMatchDuration;
  frame(1.0f);
  EXPECT_NEAR(CurrentMatchDuration - d, 0.5f, 1e-4f);
  // The last of it goes by halves, and the last tenth of a millisecond at once.
  for (int i = 0; i < 600; ++i) frame(1.0f);
  EXPECT_NEAR(CurrentMatchDuration, 90, 1e-3f);
  EXPECT_EQ(PendingAddedTime, 0);
  EXPECT_EQ(AddedTimeSpeed, 0);
  // At once, and taken away at once.
  level::AddMatchTime(false);
  EXPECT_NEAR(CurrentMatchDuration, 135, 1e-3f);
  level::RemoveMatchTime();
  level::RemoveMatchTime();
  EXPECT_NEAR(CurrentMatchDuration, 45, 1e-3f);
  EXPECT_FLOAT_EQ(OriginalMatchDuration, 0);
  level::ResetMatchClock(0);
  EXPECT_EQ(MatchTime, 0);
  EXPECT_EQ(PendingAddedTime, 0);
}

}  // namespace
