// The statue missions' previews: the pedestal and statues come from the content files, the
// previewed character holds a statue and looks at it, the swap preview shows another variant
// when its countdown runs out, and ending a preview removes everything it made.
#include "object/subsystems/mesh/mesh.h"
#include "object_party_fixture.h"
#include "situation/inspect_statues.h"
#include "situation/swap_statue.h"

namespace {

// Both tests drive a shared mission object through the same sequence: StartPreview with ~0u asks
// only for the number of previews, StartPreview with an index builds one, TickPreview advances it
// and EndPreview tears it down. The fixture supplies what that needs, the prop files on disk and
// one partygoer to hold the statue.
class StatuePreview : public ObjectParty {
 protected:
  void SetUp() override {
    ObjectParty::SetUp();
    using namespace object_party;
    std::filesystem::create_directories("content/objects/statues");
    ASSERT_TRUE(WriteFile("content/objects/pedestal.prop",
                          "group object =\n{\nstring type = \"PEDESTAL\"\n" + MeshLine("pedestal", 0.3f) +
                              LookArea(vector_3(0, -0.8f, 0), 1.2f, 0.8f) + Hardpoint("Top", vector_3(0, 0, 1)) +
                              "}\n"));
    // Three variants give the swap preview's statue three meshes, so Visible can answer 0, 1 or 2.
    for (const char* name : {"a", "b", "c"})
      ASSERT_TRUE(WriteFile(std::string("content/objects/statues/") + name + ".prop",
                            "group statue =\n{\nint version = 1\nstring type = \"STATUE\"\n" + MeshLine(name, 0.1f) +
                                Hardpoint("RightWrist", vector_3(0, 0, 0)) + "}\n"));
    cd_ = AddCharacter(character::PARTYGOER, 60, 60);
  }
  // Index of the first mesh that is shown and not fading out, or -1 if there is none. A mesh still
  // flagged visible but with a fade_end of 0 is passed over, so during a swap the outgoing variant
  // is not counted.
  static int Visible(object_system::object* statue) {
    mesh::mesh_container* mc = mesh::GetSubsystem(statue);
    for (size_t i = 0; i < mc->Meshes.size(); ++i)
      if (mc->Meshes[i]->visible && mc->Meshes[i]->fade_end > 0) return int(i);
    return -1;
  }
  character_data* cd_ = nullptr;
};

TEST_F(StatuePreview, SwapShowsAnotherVariantInTheHandAndCleansUp) {
  auto& swap = static_cast<situations::mission_swap_statue&>(situations::SwapStatue);
  // Three preview groups, hence the count of 3 below. None sets a countdown, so the first tick
  // finds it run out.
  swap.properties = ParseProperties(
      "group situation =\n{\nstring prefix = \"SS\"\ngroup preview =\n{\nint result_index = 1\n}\n"
      "group preview =\n{\nint result_index = 0\n}\ngroup preview =\n{\nint result_index = 2\n}\n}\n",
      nullptr);
  EXPECT_EQ(swap.StartPreview(cd_, ~0u), 3u);
  ASSERT_EQ(swap.StartPreview(cd_, 0), 1u);
  object_system::object* statue = swap.PreviewStatue;
  ASSERT_TRUE(statue && swap.PreviewPedestal);
  EXPECT_EQ(attachment::GetSubsystem(statue)->ParentID, cd_->Object->ID);
  EXPECT_EQ(cd_->object_of_interest, statue->ID);
  EXPECT_EQ(mesh::GetSubsystem(statue)->Meshes.size(), 3u);
  EXPECT_EQ(Visible(statue), 0);
  swap.TickPreview(Dt, cd_, 0);  // the countdown starts at 0: a swap at once
  const int shown = Visible(statue);
  EXPECT_NE(shown, 0);
  // The swap writes the next countdown back into the mission's own properties.
  EXPECT_EQ(GetSubPropertyFloat(swap.properties.Get(), "preview|countdown", 0), 3.0f);
  // These 60 ticks must add up to less than 3 s, or a second swap would be due.
  for (int i = 0; i < 60; ++i) swap.TickPreview(Dt, cd_, 0);
  EXPECT_EQ(Visible(statue), shown);  // the next one comes after 3 s
  // The ids are copied first because EndPreview destroys the objects and clears PreviewStatue;
  // only a lookup by id can then show they are gone.
  const uint32_t statue_id = statue->ID, pedestal_id = swap.PreviewPedestal->ID;
  swap.EndPreview(cd_, 0);
  EXPECT_EQ(object_system::GetObject(statue_id), nullptr);
  EXPECT_EQ(object_system::GetObject(pedestal_id), nullptr);
  EXPECT_EQ(swap.PreviewStatue, nullptr);
  // The mission outlives this test, so the properties parsed here must not stay on it.
  swap.properties = nullptr;
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(StatuePreview, InspectHoldsTheMiddleOfThreeStatues) {
  auto& inspect = static_cast<situations::mission_inspect_statues&>(situations::InspectStatues);
  EXPECT_EQ(inspect.StartPreview(cd_, ~0u), 1u);
  EXPECT_EQ(inspect.PreviewPedestals[0], nullptr);  // asking for the count makes nothing
  ASSERT_EQ(inspect.StartPreview(cd_, 0), 1u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(inspect.PreviewPedestals[i] && inspect.PreviewStatues[i]) << i;
  EXPECT_EQ(inspect.PreviewPedestals[0]->Position.x, 0.5f);
  EXPECT_EQ(inspect.PreviewPedestals[2]->Position.x, -0.5f);
  // Statue 1, the middle one, hangs on the character, while statue 0 stays attached to its own
  // pedestal.
  EXPECT_EQ(attachment::GetSubsystem(inspect.PreviewStatues[1])->ParentID, cd_->Object->ID);
  EXPECT_EQ(attachment::GetSubsystem(inspect.PreviewStatues[0])->ParentID, inspect.PreviewPedestals[0]->ID);
  inspect.TickPreview(Dt, cd_, 0);
  // Fails only if nothing is queued and nothing is playing: an animation may be in either place
  // after one tick.
  EXPECT_FALSE(animation::GetSubsystem(cd_->Object)->queue.empty() &&
               animation::GetSubsystem(cd_->Object)->playing.animid == -1);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 3; ++i) ids.insert(ids.end(), {inspect.PreviewPedestals[i]->ID, inspect.PreviewStatues[i]->ID});
  inspect.EndPreview(cd_, 0);
  for (uint32_t id : ids) EXPECT_EQ(object_system::GetObject(id), nullptr) << id;
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
