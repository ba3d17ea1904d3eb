// The talker cones the spy sees in its conversation group: settled by the behaviour's frame pass,
// drawn by the situations' world drawing in the render pass, read back from a real context. The
// picture looks straight down on the group's centre, about 267 pixels to the metre.
#include <GL/glew.h>

#include <memory>
#include <string>

#include "mission_fixture.h"
#include "support/gl_context.h"
#include "world/level.h"

namespace {

using situations::Conversation;

constexpr float HalfWidth = 0.6f;                                         // metres either side
constexpr float HalfHeight = HalfWidth * TEST_GL_HEIGHT / TEST_GL_WIDTH;  // 0.45

struct rgb {
  int r, g, b;
};
// The cone colours at half strength over the grey background of 0.4.
constexpr rgb Background{102, 102, 102};
constexpr rgb Red{178, 51, 51};      // the speaker
constexpr rgb Yellow{178, 178, 51};  // the next speaker
constexpr rgb Purple{153, 51, 153};  // the last speaker

class TalkerCones : public MissionTest {
 protected:
  void SetUp() override {
    MissionTest::SetUp();
    std::string error;
    ASSERT_TRUE(EnsureTestGLContext(&error)) << error;
    saved_level_ = Level;
    level_ = std::make_unique<level>(nullptr);
    Level = level_.get();
    group_ = AddGroup(Cell(60, 60));
    level_->ConversationGroups = {group_};
    const vector_3 c = group_->centre;
    east_ = AddCharacter(c + vector_3(0.9f, 0, 0));
    north_ = AddCharacter(c + vector_3(0, 0.9f, 0));
    AddSpy(c + vector_3(-0.9f, 0, 0));
    for (character_data* m : {east_, north_, spy_}) group_->Join(m);
  }
  void TearDown() override {
    if (level_) level_->ConversationGroups.clear();
    Level = saved_level_;
    level_.reset();
    glDisable(GL_BLEND);
    MissionTest::TearDown();
  }

  // One frame of the spy's machine: the behaviours settle the speakers, then the world is drawn.
  void Frame() {
    Conversation.PostTick(Dt, 0);
    glViewport(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const vector_3 c = group_->centre;
    glOrtho(c.x - HalfWidth, c.x + HalfWidth, c.y - HalfHeight, c.y + HalfHeight, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0.4f, 0.4f, 0.4f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    situations::DrawAllWorld(Dt);
  }
  // The colour at an offset (metres) from the group's centre.
  static rgb At(float dx, float dy) {
    const int x = int((dx + HalfWidth) / (2 * HalfWidth) * TEST_GL_WIDTH);
    const int y = int((dy + HalfHeight) / (2 * HalfHeight) * TEST_GL_HEIGHT);
    const std::vector<uint8_t> p = ReadPixelsRGBA(x, y, 1, 1);
    return {p[0], p[1], p[2]};
  }
  static bool Same(rgb a, rgb b) {
    return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
  }
  static std::string Text(rgb c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
  }
  // Nothing but the background anywhere on the picture.
  static bool Empty() {
    const std::vector<uint8_t> p = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
    for (size_t i = 0; i < p.size(); i += 4)
      if (!Same({p[i], p[i + 1], p[i + 2]}, Background)) return false;
    return true;
  }
  void Talk(character_data* c) {
    situations::PlayFromSet(Anim(c), situations::AnimationSets.talks, animation::PLAY_INTERRUPT);
    ASSERT_TRUE(situations::PlaysSet(Anim(c), situations::AnimationSets.talks));
  }

  std::unique_ptr<level> level_;
  level* saved_level_ = nullptr;
  conversation_data* group_ = nullptr;
  character_data* east_ = nullptr;
  character_data* north_ = nullptr;
};

// Each speaker's cone: its colour, from the centre towards the speaker, 0.36 m long and 0.288 m
// wide at the centre.
TEST_F(TalkerCones, EachSpeakerGetsItsColourPointingFromTheCentre) {
  struct row {
    const char* role;
    bool east;  // the speaker stands east (+x) or north (+y)
    rgb colour;
  } const rows[] = {
      {"speaker", true, Red}, {"speaker", false, Red},         {"next", true, Yellow},
      {"next", false, Yellow}, {"last", true, Purple},         {"last", false, Purple},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.role) + (r.east ? " east" : " north"));
    character_data* who = r.east ? east_ : north_;
    for (character_data* m : {east_, north_}) animation::ClearAnimations(Anim(m), true, true, true);
    group_->talker = group_->next_talker = group_->last_talker = nullptr;
    group_->talk_timer = 0;
    if (std::string(r.role) == "speaker") {
      Talk(who);
      group_->talker = who;
    } else if (std::string(r.role) == "next") {
      group_->next_talker = who;
    } else {
      group_->last_talker = who;
    }
    Frame();
    ASSERT_EQ(situations::TalkerCones().size(), 1u);
    // u along the cone towards the speaker, p across it.
    const float ux = r.east ? 1.0f : 0.0f, uy = r.east ? 0.0f : 1.0f, px = -uy, py = ux;
    auto at = [&](float u, float p) { return At(u * ux + p * px, u * uy + p * py); };
    EXPECT_TRUE(Same(at(0.1f, 0), r.colour)) << Text(at(0.1f, 0));
    EXPECT_TRUE(Same(at(0.33f, 0), r.colour)) << "near the tip";
    EXPECT_TRUE(Same(at(0.01f, 0.13f), r.colour)) << "near a base corner";
    EXPECT_TRUE(Same(at(0.01f, -0.13f), r.colour)) << "near the other base corner";
    EXPECT_TRUE(Same(at(0.4f, 0), Background)) << "past the tip";
    EXPECT_TRUE(Same(at(-0.05f, 0), Background)) << "behind the centre";
    EXPECT_TRUE(Same(at(0.01f, 0.16f), Background)) << "past a base corner";
    EXPECT_TRUE(Same(at(0.2f, 0.1f), Background)) << "outside a side";
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
  }
}

// Only the spy's own group shows cones, only once the spy has arrived in it, and only on the
// spy's side.
TEST_F(TalkerCones, NoConeWithoutASpeakerOrAwayFromTheSpysSide) {
  enum change { SILENCE, SPEAKER, SPY_WALKING, SPY_ELSEWHERE, SNIPER_SIDE, NETWORK_TEST };
  struct row {
    const char* what;
    change c;
    bool cone;
  } const rows[] = {
      {"nobody speaks", SILENCE, false},
      {"someone speaks", SPEAKER, true},
      {"the spy still walks to its place", SPY_WALKING, false},
      {"the spy stands in no group", SPY_ELSEWHERE, false},
      {"the sniper's side", SNIPER_SIDE, false},
      {"the network test", NETWORK_TEST, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    GameMode = r.c == SNIPER_SIDE ? MODE_SNIPER : r.c == NETWORK_TEST ? MODE_NETTEST : MODE_SPY;
    if (!group_->IsMember(spy_, false)) group_->Join(spy_);
    pathing::GetSubsystem(spy_->Object)->status = r.c == SPY_WALKING ? pathing::PATH_in_progress : pathing::PATH_success;
    if (r.c == SPY_ELSEWHERE) group_->Leave(spy_);
    group_->talker = group_->next_talker = group_->last_talker = nullptr;
    Talk(east_);
    if (r.c != SILENCE) group_->talker = east_;
    Frame();
    EXPECT_EQ(!Empty(), r.cone);
    if (r.cone) {
      EXPECT_TRUE(Same(At(0.1f, 0), Red));
    }
  }
}

// A talk that runs out turns the speaker's cone into the last speaker's; once the spy walks off,
// no cone is left on the floor.
TEST_F(TalkerCones, TheSpeakersConeEndsWithTheTalk) {
  Talk(east_);
  group_->talker = east_;
  Frame();
  ASSERT_TRUE(Same(At(0.1f, 0), Red));
  int frames = 0;
  while (situations::PlaysSet(Anim(east_), situations::AnimationSets.talks) && frames < 3600) {
    Step();
    Frame();
    ++frames;
    if (situations::PlaysSet(Anim(east_), situations::AnimationSets.talks)) {
      ASSERT_TRUE(Same(At(0.1f, 0), Red)) << "frame " << frames;
    }
  }
  ASSERT_FALSE(situations::PlaysSet(Anim(east_), situations::AnimationSets.talks)) << "the talk never ended";
  EXPECT_EQ(group_->talker, nullptr);
  EXPECT_EQ(group_->last_talker, east_);
  EXPECT_TRUE(Same(At(0.1f, 0), Purple)) << Text(At(0.1f, 0));
  group_->Leave(spy_);
  Frame();
  EXPECT_TRUE(Empty());
  EXPECT_TRUE(situations::TalkerCones().empty());
}

}  // namespace
