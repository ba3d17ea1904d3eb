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
#include "shell/window_proc.h"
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

// A press on the guest that moves before its release turns the view and keeps the tell, however
// the frames split the press, the movement and the release.
TEST_F(PracticePreviewTest, APressThatMovesIsNoClickAtAnyFrameRate) {
  Frame();
  character_data* guest = frontend::ChooserCurrentCharacter();
  ASSERT_NE(guest, nullptr);
  HoveredCharacter = guest;  // what the drawing found under the mouse
  auto message = [](platform::window_message_kind kind, int x) {
    platform::window_message m;
    m.kind = kind;
    m.x = x;
    m.y = TEST_GL_HEIGHT / 2;
    m.button = platform::VK_LBUTTON;
    return m;
  };
  const struct {
    const char* name;
    std::vector<std::vector<platform::window_message_kind>> frames;
  } cases[] = {
      {"press, moves and release in one frame",
       {{platform::window_message_kind::ButtonDown, platform::window_message_kind::MouseMove,
         platform::window_message_kind::MouseMove, platform::window_message_kind::ButtonUp}}},
      {"press, then the moves and the release",
       {{platform::window_message_kind::ButtonDown},
        {platform::window_message_kind::MouseMove, platform::window_message_kind::MouseMove,
         platform::window_message_kind::ButtonUp}}},
      {"press, the moves, then the release",
       {{platform::window_message_kind::ButtonDown},
        {platform::window_message_kind::MouseMove, platform::window_message_kind::MouseMove},
        {platform::window_message_kind::ButtonUp}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = Shown();
    int x = TEST_GL_WIDTH / 2;
    WindowProc(message(platform::window_message_kind::MouseMove, x));  // the pointer comes to rest
    for (const auto& frame : c.frames) {
      for (const auto kind : frame) {
        if (kind == platform::window_message_kind::MouseMove) x += 20;
        WindowProc(message(kind, x));
      }
      Frame();
      LeftDragged = 0;
      ClickedCharacter = nullptr;
    }
    Frame();
    EXPECT_EQ(Shown(), before) << "the drag was taken as a click on the guest";
    // A still click still cycles the tell.
    WindowProc(message(platform::window_message_kind::ButtonDown, x));
    WindowProc(message(platform::window_message_kind::ButtonUp, x));
    Frame();
    Frame();
    EXPECT_NE(Shown(), before) << "a click no longer cycles the tell";
  }
}

// The mission follows the way the player stepped, also when the step passed a cast guest (a
// guard or a waiter) or wrapped past one.
TEST_F(PracticePreviewTest, TheMissionFollowsTheStepPastCastGuests) {
  three_tells third{"Third"};
  situations::Missions[2] = &third;
  situations::NumMissions = 3;
  const struct {
    const char* name;
    int cast, from, key;
    uint32_t to, mission;
  } cases[] = {
      {"forward past a cast second", 1, 0, platform::VK_RIGHT, 2, 1},
      {"forward, a wrap past a cast first", 0, 2, platform::VK_RIGHT, 1, 1},
      {"back, a wrap past a cast first", 0, 1, platform::VK_LEFT, 2, 2},
      {"back past a cast second", 1, 2, platform::VK_LEFT, 0, 2},
      {"forward, a wrap to the first", -1, 2, platform::VK_RIGHT, 0, 1},
      {"back to the first", -1, 1, platform::VK_LEFT, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    frontend::ResetChooser();
    for (int i = 0; i < 3; ++i) roster[size_t(i)]->is_cast = i == c.cast;
    ChooserIndex = uint32_t(c.from);
    frontend::PracticePreviewMission = &first;
    frontend::PracticePreviewMissionIndex = 0;
    frontend::PracticePreviewVariant = 0;
    Frame();
    ASSERT_EQ(ChooserIndex, uint32_t(c.from));
    Key(c.key);
    Frame();
    EXPECT_EQ(ChooserIndex, c.to);
    EXPECT_EQ(frontend::PracticePreviewMissionIndex, c.mission);
  }
  for (character_data* g : roster) g->is_cast = false;
}

}  // namespace
