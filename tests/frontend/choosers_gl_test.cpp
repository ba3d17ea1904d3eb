// The character and level choosers in a real GL context: showing, stepping with the wheel,
// picking with a click, and the level records they touch.
#include <GL/gl.h>

#include <string>
#include <vector>

#include "base/camera.h"
#include "base/gl/gl_utils.h"
#include "frontend/choosers.h"
#include "frontend/front_end_switches.h"
#include "frontend_fixture.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "property/property.h"
#include "support/test_fixture.h"
#include "world/characters.h"
#include "world/level.h"

namespace {

using character::character_data;
using object_system::object;

// Runs the two choosers frame by frame through the globals they share with the shell. A test sets
// ChooserType and ChooserIndex, feeds in wheel or click input and calls the chooser once per
// frame; null means that nothing is picked yet. A click only sets the pick going, and the next
// call returns it and closes the chooser. The fixture keeps its own lists of the characters and
// levels it makes, because the global lists have to be emptied before those are destroyed.
class ChoosersTest : public FrontEndTest {
 protected:
  std::vector<character_data*> roster;
  std::vector<level*> levels;
  uint32_t saved_max = 0;

  void SetUp() override {
    FrontEndTest::SetUp();
    saved_max = MaxNumCharacters;
    // This is the upper limit for a level's partygoers, so the level made with 40 comes out at 12.
    MaxNumCharacters = 12;
  }
  // The chooser is reset first, while the character it shows still exists, and the global lists
  // are emptied before their entries are destroyed.
  void TearDown() override {
    frontend::ResetChooser();
    character::LoadedCharacters.clear();
    for (character_data* c : roster) {
      // A picked character stays in the manager even after ResetChooser, so it has to be taken out
      // here before its object is destroyed.
      if (!(c->Object->Flags & object::UNMANAGED)) object_system::RemoveObjectFromManager(c->Object);
      object_system::DestroyObject(c->Object);
    }
    Levels.clear();
    for (level* l : levels) delete l;
    MaxNumCharacters = saved_max;
    // Both may still point at a character destroyed above.
    ReleasedCharacter = HoveredCharacter = nullptr;
    FrontEndTest::TearDown();
  }
  void MakeRoster(int n) {
    for (int i = 0; i < n; ++i) {
      object* o = object_system::CreateObject(false);
      // Only unmanaged characters are offered; a managed one counts as already in the world.
      o->Flags |= object::UNMANAGED;
      roster.push_back(new character_data(o));
      // With the shuffle left in order, ChooserIndex i shows roster[i], which lets the tests name
      // the character they expect.
      frontend::ShuffledCharacters[i] = uint8_t(i);
    }
    character::LoadedCharacters = roster;
  }
  // Adds the level to the global list the chooser reads and to the fixture's own list, which
  // TearDown deletes from.
  level* MakeLevel(const char* name, int partygoers, float aspect) {
    property* tree = CreateProperty(SubGroupProp, "level", nullptr, false, nullptr);
    SetSubPropertyString(tree, "Name", name);
    SetSubPropertyString(tree, "Description", "A quiet evening among friends, until it is not.");
    level* l = new level(tree);
    l->NumPartygoers = partygoers;
    l->PreviewAspect = aspect;
    l->Missions = {"Bug Ambassador", "Swap Statue"};
    // A small gradient stands in for the preview picture.
    uint8_t pixels[4 * 4 * 3];
    // Red grows with the column and green with the row: pixel 6 is column 2, row 1, so it gets red
    // 120, green 60 and blue 160.
    for (int i = 0; i < 16; ++i) {
      pixels[3 * i] = uint8_t(60 * (i % 4));
      pixels[3 * i + 1] = uint8_t(60 * (i / 4));
      pixels[3 * i + 2] = 160;
    }
    glGenTextures(1, &l->PreviewTexture);
    glBindTexture(GL_TEXTURE_2D, l->PreviewTexture);
    // The default minifying filter needs mipmaps, and only level 0 is uploaded, so without this
    // line the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    levels.push_back(l);
    Levels.push_back(l);
    return l;
  }
  // Input is cleared after the call, so a wheel step or click set by a test lasts exactly one
  // frame; left in place, the wheel would step again on the next call.
  character_data* Frame(const char* suffix = nullptr) {
    character_data* c = frontend::ChooseCharacter(0.02f, "Choose Spy", nullptr, suffix, true, true);
    ReleasedCharacter = nullptr;
    MouseWheelDelta = 0;
    return c;
  }
};

TEST_F(ChoosersTest, CharacterShownSteppedAndPicked) {
  MakeRoster(3);
  roster[1]->is_cast = true;
  ChooserType = CHOOSER_CHARACTER;
  ChooserIndex = 0;
  EXPECT_EQ(Frame(), nullptr);
  // The shown character alone is in the manager and drawn.
  EXPECT_EQ(frontend::ChooserCurrentCharacter(), roster[0]);
  EXPECT_FALSE(roster[0]->Object->Flags & object::UNMANAGED);
  EXPECT_TRUE(roster[0]->Object->Flags & object::RENDER);
  // The wheel turned down steps forward past the cast one.
  MouseWheelDelta = -1;
  EXPECT_EQ(Frame(" to cycle tells for this mission."), nullptr);
  EXPECT_EQ(ChooserIndex, 2u);
  EXPECT_EQ(frontend::ChooserCurrentCharacter(), roster[2]);
  EXPECT_TRUE(roster[0]->Object->Flags & object::UNMANAGED) << "the last one shown left the manager";
  EXPECT_FALSE(roster[0]->Object->Flags & object::RENDER);
  // A click on it picks it one frame later.
  ReleasedCharacter = roster[2];
  EXPECT_EQ(Frame(), nullptr);
  EXPECT_TRUE(ChooserChosen);
  // No click is set for this frame: ChooserChosen, left over from the frame before, is what makes
  // the call return the character.
  EXPECT_EQ(Frame(), roster[2]);
  EXPECT_TRUE(roster[2]->is_cast);
  // The picked character is hidden but stays managed, unlike one that was merely stepped past.
  EXPECT_FALSE(roster[2]->Object->Flags & object::UNMANAGED);
  EXPECT_FALSE(roster[2]->Object->Flags & object::RENDER);
  EXPECT_EQ(ChooserType, CHOOSER_NONE);
  EXPECT_EQ(frontend::ChooserCurrentCharacter(), nullptr);
  // The next round skips the picked one.
  ChooserType = CHOOSER_CHARACTER;
  ChooserIndex = 2;
  EXPECT_EQ(Frame(), nullptr);
  // Position 2 is now cast, so the selection falls back to the first eligible position, 0.
  EXPECT_EQ(ChooserIndex, 0u);
  // Leaving without a pick takes the shown one out of the manager.
  frontend::ResetChooser();
  EXPECT_TRUE(roster[0]->Object->Flags & object::UNMANAGED);
  EXPECT_EQ(frontend::ChooserCurrentCharacter(), nullptr);
}

// With the debug texts on, the chooser names the shown model's file and its hash at the top left.
TEST_F(ChoosersTest, DebugTextsNameTheShownModelsFile) {
  MakeRoster(1);
  property* tree = roster[0]->Object->Properties;
  ASSERT_NE(tree, nullptr);
  SetSubPropertyString(tree, "filename", "content/characters/ann.prop");
  SetSubPropertyInt(tree, "filehash", 0x1234abcd);
  auto black_at_top_left = [] {
    const int h = 3 * int(FontLucida9.GetHeight());
    // GL counts rows from the bottom, so the top strip, three text lines high, starts at the
    // window height less h.
    const auto px = ReadPixelsRGBA(0, TEST_GL_HEIGHT - h, 120, h);
    int n = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) n += px[i] == 0 && px[i + 1] == 0 && px[i + 2] == 0;
    return n;
  };
  for (const uint8_t on : {0, 1}) {
    frontend::DebugOverlay = on;
    // On a white ground only the debug text can give pure black pixels, so the count is 0 with the
    // overlay off.
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ChooserType = CHOOSER_CHARACTER;
    ChooserIndex = 0;
    Frame();
    if (on)
      EXPECT_GT(black_at_top_left(), 40);
    else
      EXPECT_EQ(black_at_top_left(), 0);
  }
  frontend::DebugOverlay = 0;
  frontend::ResetChooser();
}

TEST_F(ChoosersTest, SingleLevelIsChosenAtOnce) {
  // With no other level to choose, the first call returns it without any input, and its 0
  // partygoers stay below the usual minimum.
  level* only = MakeLevel("Parlour", 0, 2);
  ChooserType = CHOOSER_LEVEL;
  ChooserIndex = 0;
  EXPECT_EQ(frontend::ChooseLevel(0.02f, "Choose Level"), only);
  EXPECT_EQ(ChooserType, CHOOSER_NONE);
  EXPECT_EQ(only->NumPartygoers, 0) << "nothing drawn, nothing clamped";
}

TEST_F(ChoosersTest, LevelsCycleClampAndPick) {
  level* a = MakeLevel("Parlour", 0, 2);
  level* b = MakeLevel("Terrace", 40, 4);
  ChooserType = CHOOSER_LEVEL;
  ChooserIndex = 0;
  glClearColor(0.85f, 0.85f, 0.8f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  EXPECT_EQ(frontend::ChooseLevel(0.02f, "Choose Level"), nullptr);
  EXPECT_EQ(a->NumPartygoers, 1) << "at least one partygoer";
  SaveScreenshot((BinaryDir() + "/level_chooser.png").c_str(), 0, 0, WindowWidth, WindowHeight, false);
  // The wheel turned up steps back, wrapping to the last level.
  MouseWheelDelta = 1;
  EXPECT_EQ(frontend::ChooseLevel(0.02f, "Choose Level"), nullptr);
  // This test calls ChooseLevel directly and not through Frame, so it has to clear the wheel
  // itself.
  MouseWheelDelta = 0;
  EXPECT_EQ(ChooserIndex, 1u);
  EXPECT_EQ(b->NumPartygoers, 12) << "no more than the roster";
  // A click on the picture picks the level shown.
  const frontend::preview_rect r = frontend::LevelPreviewRect(float(WindowWidth), float(WindowHeight), 4);
  // In a 320 x 240 window an aspect of 4 gives a 256 x 64 picture at (32, 114.4), so the click
  // lands at (160, 146.4).
  Camera.MousePosition = vector_2(r.x + r.w / 2, r.y + r.h / 2);
  LeftButtonReleased = 1;
  EXPECT_EQ(frontend::ChooseLevel(0.02f, "Choose Level"), nullptr);
  // The chooser uses up the click, so the same release cannot act a second time.
  EXPECT_FALSE(LeftButtonReleased);
  EXPECT_EQ(frontend::ChooseLevel(0.02f, "Choose Level"), b);
  // A click beside it does nothing.
  ChooserType = CHOOSER_LEVEL;
  Camera.MousePosition = vector_2(r.x - 20, r.y - 20);
  LeftButtonReleased = 1;
  EXPECT_EQ(frontend::ChooseLevel(0.02f, "Choose Level"), nullptr);
  // A pick is returned one frame after its click, so only this second null shows that the click
  // was ignored.
  EXPECT_EQ(frontend::ChooseLevel(0.02f, "Choose Level"), nullptr);
}

}  // namespace
