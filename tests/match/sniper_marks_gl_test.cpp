// The sniper marking a guest through the frame's portrait strip, with the game's answers: the
// character's mark changes once per step, the round event names it, and the mark goes on the wire.
#include <vector>

#include "base/arithmetic_coder.h"
#include "base/utils.h"
#include "match/game_hooks.h"
#include "match/round_events.h"
#include "object/subsystems/character_data/character_data.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "shell/input_state.h"
#include "shell/render_overlay.h"
#include "shell/render_world.h"
#include "support/gl_context.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/wire.h"
#include "world/world_services.h"

namespace {

// The captureless lambdas of the first test, which map between object id and net id, cannot see
// the fixture, so they read the guest's object id from here. The test sets it before it packs the
// marks.
uint32_t GuestID = 0;

// Passes the strip's calls on to the real game code, so a press changes the guest's own
// marked_mode and fills the real RoundTimeline. Only CameraMode is a fixed answer.
class marks_services : public game_services {
 public:
  uint32_t CameraMode() override { return 2; }
  int MarkedMode(const character_data* c) override { return game_hooks::MarkedMode(c); }
  void SetMarkedMode(character_data* c, int m) override { game_hooks::SetMarkedMode(c, m); }
  uint32_t ObjectID(const character_data* c) override { return game_hooks::ObjectID(c); }
  bool CompareForPortraits(const character_data* a, const character_data* b) override {
    return game_hooks::CompareForPortraits(a, b);
  }
  uint32_t PortraitTexture(const character_data* c) override { return game_hooks::PortraitTexture(c); }
  bool HighlightFlag(const character_data* c) override { return game_hooks::HighlightFlag(c); }
  // The body needs the leading :: because the plain name would find this member again and recurse
  // without end.
  void PushRoundEvent(const char* code, uint32_t id, uint32_t id2, uint32_t flags, uint32_t value) override {
    ::PushRoundEvent(code, id, id2, flags, value);
  }
};

class SniperMarksGLTest : public VqGLTest {
 protected:
  static void SetUpTestSuite() { InitializeRoundEvents(); }
  void SetUp() override {
    VqGLTest::SetUp();
    SetGameServices(&services_);
    saved_state_ = GameState;
    GameState = SNIPER_CLIENT_PLAYING;
    RoundTimeline.clear();
    o_ = object_system::CreateObject(true);
    guest_ = new character_data(o_);
    FrameCharacters = {guest_};
    HoveredCharacter = guest_;
    OnTopMenu = 0;
    ChooserType = CHOOSER_NONE;
  }
  // Also undoes what a test body changed, so a failed ASSERT that leaves the body early cannot
  // leak the id hooks, the character limit or a pressed button into the next test.
  void TearDown() override {
    character::Services.ObjectIDToNetID = nullptr;
    LevelHooks.NetIDToObjectID = nullptr;
    if (saved_max_ != ~0u) MaxNumCharacters = saved_max_;
    LeftButtonPressed = RightButtonPressed = 0;
    // The globals that can point at the guest are emptied before its object is destroyed, so none
    // is left dangling.
    FrameCharacters.clear();
    HoveredCharacter = nullptr;
    LabelCharacter = nullptr;
    object_system::DestroyObject(o_);
    RoundTimeline.clear();
    GameState = saved_state_;
    SetGameServices(nullptr);
    VqGLTest::TearDown();
  }
  // One frame of the strip with the left (up) or right (down) button pressed.
  void Frame(bool left, bool right) {
    LeftButtonPressed = left ? 1 : 0;
    RightButtonPressed = right ? 1 : 0;
    DrawPortraitStrip();
  }
  // Unpacks each event's code from its low three bytes, lowest first: 0x686B4D gives 4D, 6B, 68,
  // which reads "Mkh". Along the way it checks that the event names the guest's object.
  std::vector<std::string> Codes() const {
    std::vector<std::string> out;
    for (const round_event& e : RoundTimeline) {
      const uint32_t c = e.Event3CC;
      out.push_back(std::string{char(c & 0xFF), char((c >> 8) & 0xFF), char((c >> 16) & 0xFF)});
      EXPECT_EQ(e.ObjectID, o_->ID);
    }
    return out;
  }
  marks_services services_;
  uint32_t saved_state_ = 0;
  // ~0u means the limit was not touched; TearDown restores MaxNumCharacters only when a test has
  // stored the old value here.
  uint32_t saved_max_ = ~0u;
  object_system::object* o_ = nullptr;
  character_data* guest_ = nullptr;
};

TEST_F(SniperMarksGLTest, PrimaryTwiceMarksUpOnceAndTheMarkTravels) {
  Frame(true, false);
  EXPECT_EQ(guest_->marked_mode, 1);
  Frame(true, false);  // already at the top: no second event
  EXPECT_EQ(guest_->marked_mode, 1);
  EXPECT_EQ(Codes(), std::vector<std::string>{"Mkh"});

  uint8_t wire[256];
  arithmetic_encoder e(wire, sizeof wire);
  // The guest is net id 1 of a cast of up to 12.
  saved_max_ = MaxNumCharacters;
  MaxNumCharacters = 12;
  GuestID = o_->ID;
  character::Services.ObjectIDToNetID = [](uint32_t id) { return uint8_t(id == GuestID ? 1 : 0); };
  LevelHooks.NetIDToObjectID = [](uint8_t net) { return net == 1 ? GuestID : 0u; };
  character::PackMarkedModes(e);
  // Cleared after packing, so the 1 expected at the end can only come from the decoded bytes.
  guest_->marked_mode = 0;
  const uint8_t* out = nullptr;
  const uint32_t n = e.get_bytes(&out);
  ASSERT_TRUE(out);
  // Copies just the n bytes the encoder reports, so the decoder cannot lean on the rest of the
  // 256-byte buffer.
  const std::vector<uint8_t> bytes(out, out + n);
  arithmetic_decoder d(bytes.data(), uint32_t(bytes.size()));
  ASSERT_TRUE(character::UnpackMarkedModes(d));
  EXPECT_EQ(guest_->marked_mode, 1);
}

// From 1, three presses give 0 (Mkn), -1 (Mkl) and then -1 again without an event, hence two codes
// for three frames.
TEST_F(SniperMarksGLTest, SecondaryStepsDownThroughNeutral) {
  guest_->marked_mode = 1;
  Frame(false, true);
  Frame(false, true);
  Frame(false, true);  // already at the bottom
  EXPECT_EQ(guest_->marked_mode, -1);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"Mkn", "Mkl"}));
  // A frame with neither button pressed must leave the mark where it is.
  Frame(false, false);
  EXPECT_EQ(guest_->marked_mode, -1);
}

}  // namespace
