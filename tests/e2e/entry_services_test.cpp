// The game services the entry takes from the object system: game initialisation's settings reach
// the animation and path-finding code, and the frame's character list, animation tick and object
// removal work on the managed objects.
#include <gtest/gtest.h>

#include <vector>

#include "object/object_manager.h"
#include "object/replication.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "object_services.h"
#include "support/test_fixture.h"

namespace {

using object_system::object;

std::vector<int> Started;
void RecordStart(object*, int id, int* handle, float, float, float, float, bool) {
  Started.push_back(id);
  *handle = 100 + id;
}

class EntryServices : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    Started.clear();
    object_system::Replication.ExecuteAction = &RecordStart;
  }
  void TearDown() override {
    services.DestroyAllObjects();  // the objects go with the list
    object_system::Replication.ExecuteAction = nullptr;
    VqTest::TearDown();
  }
  object* Make(bool character, bool animated) {
    object* o = object_system::CreateObject(true);
    if (character) new character::character_data(o);
    if (animated) new animation::animated_model(o);
    return o;
  }
  object_game_services services;
};

TEST_F(EntryServices, InitialisationSettingsReachTheObjectSystem) {
  services.SetDefaultBlendTime(205.0f / 1023.0f);
  EXPECT_EQ(animation::GetDefaultBlendTime(), 205.0f / 1023.0f);
  services.PathInit();
  services.PathSetCharacterSize(3);
  services.PathSetCharacterVersusCharacterSize(3);
  EXPECT_EQ(pathing::pathGetCharacterSize(), 3);
  EXPECT_EQ(pathing::pathGetCharacterVersusCharacterSize(), 3);
}

TEST_F(EntryServices, CharactersAreGatheredTickedAndRemoved) {
  object* first = Make(true, true);
  object* prop = Make(false, true);  // no character record
  object* destroyed = Make(true, true);
  object* last = Make(true, false);  // a character without an animated model is skipped by the tick
  destroyed->Flags |= object::DESTROYED;

  std::vector<character_data*> characters;
  services.GatherCharacters(&characters);
  ASSERT_EQ(characters.size(), 2u);
  EXPECT_EQ(characters[0]->Object, first);
  EXPECT_EQ(characters[1]->Object, last);

  // A queued request starts on the next tick.
  auto* model = static_cast<animation::animated_model*>(object_system::GetSubsystem(first, object_system::SUBSYSTEM_ANIMATION));
  model->queue.push_back(animation::queued_anim(7, 1, false, 0, -1, 0, 1, 0.1f, 0.1f));
  for (character_data* c : characters) services.TickCharacterAnimation(c, 1.0f / 60);
  EXPECT_EQ(Started, std::vector<int>{7});
  EXPECT_EQ(model->playing.animid, 7);

  services.DestroyMarkedObjects();
  EXPECT_EQ(object_system::ManagedObjects, (std::vector<object*>{first, prop, last}));
  services.DestroyAllObjects();
  EXPECT_TRUE(object_system::ManagedObjects.empty());
}

}  // namespace
