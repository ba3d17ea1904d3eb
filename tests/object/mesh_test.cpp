/*
 * Exercises a mesh container on a real object: timed fades and moves driven by Update, ray tests
 * and bounds in the object's frame, and the property groups, attachments and hardpoints that go
 * with it. The fixture gives each test one object with an empty container, and tests fill it with
 * copies of a single cube. State such as the translucent flag sits on the object and is shared by
 * its entries, so cases that reuse the object must reset it.
 */
#include <cfloat>
#include <numbers>

#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "object_test_support.h"
#include "property/property.h"

using namespace mesh;
using object_system::object;

namespace {

class MeshTest : public ObjectTest {
 protected:
  void SetUp() override {
    ObjectTest::SetUp();
    cube.Vertices = {vector_3(-1, -1, -1), vector_3(1, 1, 1)};
    cube.bounds_min = vector_3(-1, -1, -1);
    cube.bounds_max = vector_3(1, 1, 1);
    o = object_system::CreateObject(false);
    mc = new mesh_container(o);
  }
  // The object goes first, while the cube that its meshes point to is still alive as a member of
  // the fixture.
  void TearDown() override {
    object_system::DestroyObject(o);
    ObjectTest::TearDown();
  }
  // Each instance points at the shared cube and differs only by position, so an entry covers one
  // unit either side of that position on each axis.
  mesh_child* AddCube(const vector_3& position) {
    auto* instance = new morricklib::simple_mesh;
    instance->StaticData = &cube;
    instance->Position = position;
    auto* child = new mesh_child(instance);
    mc->AddMesh(child);
    return child;
  }

  morricklib::simple_mesh_static_data cube;
  object* o = nullptr;
  mesh_container* mc = nullptr;
};

TEST_F(MeshTest, Fades) {
  struct Case {
    const char* name;
    float duration, start, end;
    bool flash;
    float elapsed;
    float alpha;
    bool visible, enable_alpha, translucent, running;
  };
  // A flash splits its duration into three equal passes: start to end, back, and to the end again.
  // With a duration of 1, elapsed 0.4 is 0.2 of the way through the second pass, giving alpha 0.2,
  // and 0.9 is 0.7 through the third, giving 0.3.
  const Case cases[] = {
      {"fade out, halfway", 2, 1, 0, false, 1.0f, 0.5f, true, true, true, true},
      {"fade out, done", 2, 1, 0, false, 2.0f, 0.0f, false, false, false, false},
      {"fade in, done", 1, 0, 1, false, 1.5f, 1.0f, true, false, false, false},
      {"fade to half, done: stays blended", 1, 1, 0.5f, false, 1.0f, 0.5f, true, true, true, false},
      {"flash, first pass", 1, 1, 0, true, 0.3f, 0.1f, true, true, true, true},
      {"flash, second pass goes back", 1, 1, 0, true, 0.4f, 0.2f, true, true, true, true},
      {"flash, third pass", 1, 1, 0, true, 0.9f, 0.3f, true, true, true, true},
      {"flash, ends on the end value", 1, 1, 0, true, 1.0f, 0.0f, false, false, false, false},
      {"no fade", 0, 1, 0, false, 1.0f, 1.0f, true, false, false, false},
  };
  for (const Case& c : cases) {
    mesh_child* m = AddCube(vector_3());
    m->StartFade(c.duration, c.start, c.end, c.flash);
    // Set after StartFade so the case with zero duration has a known alpha, which Update must
    // leave alone.
    m->Mesh->Color[3] = 1;
    // The flag belongs to the object that all cases share, so one left by the previous case would
    // hide a missing or wrong update.
    o->Flags &= ~object::TRANSLUCENT;
    Update(mc, c.elapsed);
    EXPECT_NEAR(m->Mesh->Color[3], c.alpha, 1e-5) << c.name;
    EXPECT_EQ(m->visible, c.visible) << c.name;
    EXPECT_EQ(m->Mesh->EnableAlpha, c.enable_alpha) << c.name;
    EXPECT_EQ((o->Flags & object::TRANSLUCENT) != 0, c.translucent) << c.name;
    EXPECT_EQ(m->fade_duration > 0, c.running) << c.name;
    // Entries of earlier cases stay in the container. A fade still running would be advanced by
    // the next Update and could mark the object translucent again.
    m->fade_duration = 0;
  }
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(MeshTest, EntriesGetPropertyGroupsOfTheirOwn) {
  mesh_child* a = AddCube(vector_3());
  mesh_child* b = AddCube(vector_3());
  ASSERT_NE(a->SubProperty, nullptr);
  ASSERT_NE(b->SubProperty, nullptr);
  EXPECT_NE(a->SubProperty->Name, b->SubProperty->Name);
  EXPECT_EQ(a->SubProperty->Group, o->Properties);
}

// The placement is blended from the new attachment's zero position and unturned rotation. After
// 0.25 of 0.5 seconds it is halfway, so x is 0.5, z is 1.5 and the turn is 45 degrees.
TEST_F(MeshTest, MoveEndsExactlyAtTheEndPlacement) {
  auto* a = new attachment::attachment_data(o);
  mc->move_active = true;
  mc->move_duration = 0.5f;
  mc->move_elapsed = 0;
  mc->move_end_position = vector_3(1, 2, 3);
  mc->move_end_rotation = morricklib::RotationZ(float(std::numbers::pi / 2));
  Update(mc, 0.25f);
  EXPECT_NEAR(a->LocalPosition.x, 0.5f, 1e-6);
  EXPECT_NEAR(a->LocalPosition.z, 1.5f, 1e-6);
  const vector_3 x_axis = a->LocalRotation.GetColumn(0);
  EXPECT_NEAR(x_axis.x, std::cos(std::numbers::pi / 4), 1e-5);  // halfway through the turn
  EXPECT_TRUE(mc->move_active);
  Update(mc, 0.25f);
  // Compared without tolerance, because the last step must land on the end position itself and not
  // on a rounded blend.
  EXPECT_EQ(a->LocalPosition, vector_3(1, 2, 3));
  EXPECT_NEAR(a->LocalRotation.Get(1, 0), 1.0f, 1e-6);
  EXPECT_FALSE(mc->move_active);
}

// The move writes to the object's attachment, and this object has none, so Update must raise a
// check.
TEST_F(MeshTest, MoveWithoutAttachmentIsReported) {
  mc->move_active = true;
  mc->move_duration = 1;
  Update(mc, 0.1f);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"a"});
}

TEST_F(MeshTest, RayTestAndBoundsFollowTheObjectFrame) {
  o->Position = vector_3(10, 0, 0);
  o->Facing = float(std::numbers::pi / 2);  // local +y now points along world -x
  o->Flags |= object::HITTEST_BOUNDS;
  AddCube(vector_3(0, 2, 0));
  // Lands at world x = 5, in front of the first cube. If hidden entries were tested, the ray would
  // stop at 4 instead of 7.
  mesh_child* hidden = AddCube(vector_3(0, 5, 0));
  hidden->visible = false;
  AddCube(vector_3(0, 0, 0));

  float distance = 0;
  vector_3 normal;
  uint32_t index = 99;
  // The first cube's centre, local (0, 2, 0), turns to (-2, 0, 0) and lands at x = 8, so its near
  // face is at 7. The third cube spans 9 to 11 and is hit later, so the nearest entry, index 0, is
  // reported.
  ASSERT_TRUE(RayHittest(mc, vector_3(0, 0, 0), vector_3(1, 0, 0), true, false, &distance, &normal, &index));
  EXPECT_NEAR(distance, 7.0f, 1e-5);
  EXPECT_EQ(index, 0u);
  EXPECT_NEAR(normal.x, -1.0f, 1e-6);

  vector_3 lo, hi;
  GetWorldBounds(mc, &lo, &hi);
  EXPECT_NEAR(lo.x, 7.0f, 1e-5);
  EXPECT_NEAR(hi.x, 11.0f, 1e-5);
  EXPECT_NEAR(lo.y, -1.0f, 1e-5);
  EXPECT_NEAR(hi.z, 1.0f, 1e-5);

  // Outputs untouched without a hit; no visible entry gives an empty box.
  float untouched = -5;
  EXPECT_FALSE(RayHittest(mc, vector_3(0, 9, 0), vector_3(1, 0, 0), true, false, &untouched, nullptr, nullptr));
  EXPECT_EQ(untouched, -5);
  for (mesh_child* m : mc->Meshes) m->visible = false;
  GetWorldBounds(mc, &lo, &hi);
  // The box is inside out, with its minimum above its maximum, so a caller must not treat it as a
  // real extent when nothing is visible.
  EXPECT_EQ(lo, vector_3(FLT_MAX, FLT_MAX, FLT_MAX));
  EXPECT_EQ(hi, vector_3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
}

TEST_F(MeshTest, NewAttachmentOverwritesTheMirroredProperties) {
  SetSubPropertyInt(o->Properties, "attachment|ParentID", 12);
  SetSubPropertyInt(o->Properties, "attachment|ParentBoneID", 3);
  SetSubPropertyVector3(o->Properties, "attachment|LocalPosition", vector_3(1, 2, 3));
  SetSubPropertyMatrix3(o->Properties, "attachment|LocalRotation", matrix_3x3(2, 0));
  // Constructing the attachment is enough to register it with the object, where GetSubsystem finds
  // it below, and to write its defaults over the four values set above.
  new attachment::attachment_data(o);
  // The fallbacks passed to these getters differ from the expected values, so a property that was
  // missing would fail the test too.
  EXPECT_EQ(GetSubPropertyInt(o->Properties, "attachment|ParentID", 99), 0);
  EXPECT_EQ(GetSubPropertyInt(o->Properties, "attachment|ParentBoneID", 99), -1);
  EXPECT_EQ(GetSubPropertyVector3(o->Properties, "attachment|LocalPosition", vector_3(9, 9, 9)), vector_3());
  EXPECT_TRUE(GetSubPropertyMatrix3(o->Properties, "attachment|LocalRotation", matrix_3x3(0)).IsIdentity());
  EXPECT_EQ(attachment::GetSubsystem(o)->ParentBoneID, -1);
}

TEST_F(MeshTest, HardpointsOfHiddenEntriesAreNotShown) {
  auto* hd = new hardpoints::hardpoints_data(o);
  AddCube(vector_3())->visible = false;
  AddCube(vector_3());
  struct Case {
    int entry;
    bool shown;
  };
  // An entry of -1 ties the hardpoint to no mesh, so it is shown. Otherwise the entry must exist
  // and be visible: 0 is hidden, and 7 is past the two cubes.
  const Case cases[] = {{-1, true}, {0, false}, {1, true}, {7, false}};
  for (const Case& c : cases) {
    hardpoints::hardpoint h;
    h.mesh_entry = c.entry;
    EXPECT_EQ(hardpoints::HardpointShown(hd, h), c.shown) << c.entry;
  }
}

}  // namespace
