// The game services the entry takes from the object system: game initialisation's settings reach
// the animation and path-finding code, the frame's character list, animation tick and object
// removal work on the managed objects, and an action press notes whether the spy was walking.
#include <gtest/gtest.h>

#include <vector>

#include "object/object_manager.h"
#include "object/replication.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "object_services.h"
#include "shell/input_state.h"
#include "support/test_fixture.h"

namespace {

using morricklib::vector_3;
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
    saved_mixer_ = object_system::ObjectMixer;
    saved_blend_ = animation::GetDefaultBlendTime();
    saved_size_ = pathing::pathGetCharacterSize();
    saved_versus_ = pathing::pathGetCharacterVersusCharacterSize();
  }
  // The first animated model fills the object system's mixer hook for the process; the later
  // tests of the runner (the wiring check among them) must find it as they would without these.
  void TearDown() override {
    services.DestroyAllObjects();  // the objects go with the list
    object_system::Replication.ExecuteAction = nullptr;
    object_system::ObjectMixer = saved_mixer_;
    animation::SetDefaultBlendTime(saved_blend_);
    pathing::pathSetCharacterSize(saved_size_);
    pathing::pathSetCharacterVersusCharacterSize(saved_versus_);
    VqTest::TearDown();
  }
  object* Make(bool character, bool animated) {
    object* o = object_system::CreateObject(true);
    if (character) new character::character_data(o);
    if (animated) new animation::animated_model(o);
    return o;
  }
  object_game_services services;
  RigMixer* (*saved_mixer_)(object*) = nullptr;
  float saved_blend_ = 0;
  int saved_size_ = 0, saved_versus_ = 0;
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

// The spy's walk as a press of an action button sees it: on his way (a walk under way or one that
// failed to arrive) or standing; a spy without path finding leaves the last answer as it was.
TEST_F(EntryServices, ActionPressNotesWhetherTheSpyWasWalking) {
  struct spy_services : object_game_services {
    character_data* spy = nullptr;
    character_data* SpyCharacter() override { return spy; }
  } spy_services;
  SetGameServices(&spy_services);
  object* walker = Make(true, false);
  auto* path = new pathing::pathing_state(walker);
  walker->Position = vector_3(2, -3, 0);
  object* statue = Make(true, false);  // no path finding

  const struct {
    object* spy;
    int status;
    uint8_t before, expected;
  } presses[] = {
      {walker, pathing::PATH_in_progress, 0, 1},
      {walker, pathing::PATH_failed, 0, 1},
      {walker, pathing::PATH_success, 1, 0},
      {statue, 0, 1, 1},
      {statue, 0, 0, 0},
  };
  for (const auto& p : presses) {
    spy_services.spy = character::GetSubsystem(p.spy);
    path->status = p.status;
    action_button button;
    button.WasMoving = p.before;
    button.Update(true, 1.0f / 60);
    EXPECT_EQ(button.WasMoving, p.expected) << "status " << p.status << (p.spy == statue ? " without a path" : "");
    EXPECT_TRUE(button.Pressed);
  }
  // Where the character stands is its object's place; nothing stands nowhere.
  EXPECT_EQ(services.CharacterPosition(character::GetSubsystem(walker)).x, 2.0f);
  EXPECT_EQ(services.CharacterPosition(character::GetSubsystem(walker)).y, -3.0f);
  EXPECT_EQ(services.CharacterPosition(nullptr).x, 0.0f);
  SetGameServices(nullptr);
}

}  // namespace
