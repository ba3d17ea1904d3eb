// The practice preview's input in a real GL context: a click on the guest cycles the tell, and the
// keys step to another guest and mission, whichever frame they arrive in.
#include <string>
#include <vector>

#include "frontend/choosers.h"
#include "frontend/practice.h"
#include "frontend_fixture.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "platform/events.h"
#include "platform/keys.h"
#include "situation/registry.h"
#include "situation/situation.h"
#include "support/test_fixture.h"
#include "world/characters.h"
#include "world/level.h"

namespace {

using character::character_data;
using object_system::object;

// A mission with three tells that shows nothing.
class three_tells final : public situations::situation {
 public:
  explicit three_tells(const char* name) : situation(true, false, false), name_(name) {}
  ~three_tells() = default;
  uint32_t StartPreview(character_data*, uint32_t variant) override { return variant == ~0u ? 3 : 1; }
  const char* GetContentName() override { return name_; }
  void GetDebugString(morricklib::text_block&, character_data*) override {}

 private:
  const char* name_;
};

class PracticePreviewTest : public FrontEndTest {
 protected:
  three_tells first{"First"}, second{"Second"};
  std::vector<character_data*> roster;
  situations::situation* saved_missions[situations::MaxNumMissions] = {};
  uint32_t saved_num = 0, saved_max = 0;

  void SetUp() override {
    FrontEndTest::SetUp();
    saved_max = MaxNumCharacters;
    MaxNumCharacters = 12;
    saved_num = situations::NumMissions;
    for (uint32_t i = 0; i < situations::MaxNumMissions; ++i) saved_missions[i] = situations::Missions[i];
    situations::Missions[0] = &first;
    situations::Missions[1] = &second;
    situations::NumMissions = 2;
    for (int i = 0; i < 3; ++i) {
      object* o = object_system::CreateObject(false);
      o->Flags |= object::UNMANAGED;
      roster.push_back(new character_data(o));
      frontend::ShuffledCharacters[i] = uint8_t(i);
    }
    character::LoadedCharacters = roster;
    // The preview as its start leaves it: the first guest, the first mission's first tell.
    GameState = PRACTICE_PREVIEW;
    ChooserIndex = 0;
    frontend::PracticePreviewMission = &first;
    frontend::PracticePreviewMissionIndex = 0;
    frontend::PracticePreviewVariantCount = 3;
    frontend::PracticePreviewVariant = 0;
    frontend::PreviewDragged = 0;
  }
  void TearDown() override {
    frontend::PracticePreviewMission = nullptr;
    frontend::ResetChooser();
    character::LoadedCharacters.clear();
    for (character_data* c : roster) {
      if (!(c->Object->Flags & object::UNMANAGED)) object_system::RemoveObjectFromManager(c->Object);
      object_system::DestroyObject(c->Object);
    }
    for (uint32_t i = 0; i < situations::MaxNumMissions; ++i) situations::Missions[i] = saved_missions[i];
    situations::NumMissions = saved_num;
    MaxNumCharacters = saved_max;
    ReleasedCharacter = HoveredCharacter = nullptr;
    FrontEndTest::TearDown();
  }
  // One frame's preview tick; the frame forgets its clicks at its end.
  static void Frame() {
    frontend::Tick_PRACTICE_PREVIEW(0.02f);
    ReleasedCharacter = nullptr;
    LeftButtonReleased = 0;
  }
  static void Key(int vk) {
    for (const auto kind : {platform::window_message_kind::KeyDown, platform::window_message_kind::KeyUp}) {
      platform::window_message m;
      m.kind = kind;
      m.vk = vk;
      HandleKeyMessage(m);
    }
  }
  static std::string Shown() {
    return "mission=" + std::to_string(frontend::PracticePreviewMissionIndex) +
           " variant=" + std::to_string(frontend::PracticePreviewVariant) + " guest=" + std::to_string(ChooserIndex);
  }
};

// A key pressed in any frame after a click on the guest steps the preview: the frame right after
// the click is taken as well as later ones.
TEST_F(PracticePreviewTest, AKeyAfterAClickOnTheGuestIsNeverLost) {
  for (int frames_between = 0; frames_between < 3; ++frames_between) {
    SCOPED_TRACE(frames_between);
    Frame();
    character_data* guest = frontend::ChooserCurrentCharacter();
    ASSERT_NE(guest, nullptr);
    const std::string before = Shown();
    // The release on the guest, taken one frame later: the next tell.
    ReleasedCharacter = guest;
    LeftButtonReleased = 1;
    Frame();
    Frame();
    const uint32_t mission = frontend::PracticePreviewMissionIndex;
    const uint32_t variant = frontend::PracticePreviewVariant;
    EXPECT_NE(Shown(), before) << "the click did not cycle the tell";
    for (int i = 0; i < frames_between; ++i) Frame();
    const uint32_t guest_index = ChooserIndex;
    Key(platform::VK_RIGHT);
    Frame();
    EXPECT_EQ(ChooserIndex, (guest_index + 1) % 3) << "the key did not step to the next guest";
    EXPECT_EQ(frontend::PracticePreviewMissionIndex, (mission + 1) % 2) << "the mission did not follow";
    EXPECT_EQ(frontend::PracticePreviewVariant, 0u) << "from tell " << variant;
    EXPECT_EQ(ChooserType, CHOOSER_CHARACTER);
  }
}

}  // namespace
