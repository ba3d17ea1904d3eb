// Objects built from property blocks: orientation, colour, types, look areas, hardpoints, mesh
// variants, and the lookups.
#include <cmath>

#include "base/hash.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/look_area/look_area.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "property/property_text.h"
#include "world/object_desc.h"
#include "world_test_support.h"

using object_system::object;

namespace {

// A float, like the angles made from it, so expected values carry rounding of their own and are
// compared with a tolerance.
constexpr float kPi = 3.14159265f;

// Compares each component on its own; a difference of exactly eps still passes. On failure both
// vectors are printed, which a plain bool would not give.
testing::AssertionResult Near(const vector_3& a, const vector_3& b, float eps = 1e-5f) {
  if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << a.x << " " << a.y << " " << a.z << " vs " << b.x << " " << b.y << " " << b.z;
}
// Stops at the first of the nine elements that differs and reports its index and both values.
testing::AssertionResult Near(const matrix_3x3& a, const matrix_3x3& b, float eps = 1e-5f) {
  for (int i = 0; i < 9; ++i)
    if (std::fabs(a.m[i] - b.m[i]) > eps) return testing::AssertionFailure() << "element " << i << ": " << a.m[i] << " vs " << b.m[i];
  return testing::AssertionSuccess();
}

// The constructor's second argument picks the axis: 1 for x, 2 for y, 3 for z. Angles are in
// radians.
matrix_3x3 Rx(float a) { return matrix_3x3(a, 1); }
matrix_3x3 Ry(float a) { return matrix_3x3(a, 2); }
matrix_3x3 Rz(float a) { return matrix_3x3(a, 3); }
float Rad(float d) { return d / 180.0f * kPi; }

// Block parses a property text, Make builds an object from it and remembers the object, and
// TearDown destroys what was remembered. Tests that create or hand over objects in other ways must
// keep made_ in step.
class ObjectDescTest : public WorldTest {
 protected:
  // The body must consist of whole lines, as the closing brace follows directly. A parse error
  // fails the test here, with its message and line, instead of showing up later as an odd object.
  property* Block(const std::string& body) {
    property_parse_error e;
    property* p = ParseProperties(("group object =\n{\n" + body + "}\n").c_str(), &e);
    EXPECT_EQ(e.Message[0], 0) << e.Message << " at line " << e.Line;
    return p;
  }
  object* Make(const std::string& body, uint32_t type = OBJECT_TYPE_FROM_BLOCK, bool adopt = true) {
    object* o = CreateObjectFromProperties(Block(body), type, adopt);
    made_.push_back(o);
    return o;
  }
  // The cube file is written on first use and its path kept, so blocks in one test refer to the
  // same mesh file.
  std::string MeshLine() {
    if (mesh_.empty()) mesh_ = Mesh("cube", world_test::BoxObj({{{-0.5f, -0.5f, 0}, {0.5f, 0.5f, 1}}}));
    return "string mesh = \"" + mesh_ + "\"\n";
  }
  void TearDown() override {
    // These objects belong to the test, not to the object manager, and have to be gone before the
    // base fixture is taken down.
    for (object* o : made_) object_system::DestroyObject(o);
    WorldTest::TearDown();
  }
  std::vector<object*> made_;
  std::string mesh_;
};

// The z angle goes to Facing and the remaining tilt to Rotation, split so that Rotation times
// Rz(Facing) is again the full Rz Ry Rx.
TEST_F(ObjectDescTest, RotationKeepsTheHeadingInFacing) {
  struct row {
    const char* rotation;
    float facing;
    matrix_3x3 rotation_matrix;
  };
  // For "30 -20 45" Facing is 45 degrees and Rotation is Rz Ry Rx times the transpose of Rz(45),
  // which cancels the heading that Facing adds back. With "0 0 90" nothing is left over and
  // Rotation is the identity.
  const row rows[] = {
      {"0 0 90", Rad(90), matrix_3x3()},
      {"90 0 0", 0, Rx(Rad(90))},
      {"0 0 0", 0, matrix_3x3()},
      {"30 -20 45", Rad(45), Rz(Rad(45)) * Ry(Rad(-20)) * Rx(Rad(30)) * Transpose(Rz(Rad(45)))},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.rotation);
    object* o = Make(std::string("vector_3 rotation = ") + r.rotation + "\nvector_3 position = 1 2 3\n");
    EXPECT_NEAR(o->Facing, r.facing, 1e-6f);
    EXPECT_TRUE(Near(o->Rotation, r.rotation_matrix));
    // The whole orientation is Rz Ry Rx whatever part sits in Facing.
    float ax, ay, az;
    // Reads the angles from the same text the object was built from, so the expected frame does
    // not depend on how the table splits them.
    std::sscanf(r.rotation, "%f %f %f", &ax, &ay, &az);
    EXPECT_TRUE(Near(object::GetFrame(o), Rz(Rad(az)) * Ry(Rad(ay)) * Rx(Rad(ax))));
    EXPECT_TRUE(Near(o->Position, vector_3(1, 2, 3)));
    EXPECT_TRUE(o->Flags & object::UNMANAGED);
  }
  // The conversion runs in double with pi as a float, so the quarter turn is this exact float.
  EXPECT_EQ(ContentDegreesToRadians(90), 1.5707963705062866f);
}

// Alpha is 1 minus the transparency, and the object is translucent only when that falls below 1.
// So 0.25 gives 0.75 and translucent, while -0.5 gives 1.5, unclamped and opaque. With no colour
// key the mesh is black.
TEST_F(ObjectDescTest, ColourAndTransparencyOfTheMesh) {
  struct row {
    const char* keys;
    vector_4 colour;
    bool translucent;
  };
  const row rows[] = {
      {"", {0, 0, 0, 1}, false},
      {"float transparency = 0\nvector_3 color = 1 0.5 0.25\n", {1, 0.5f, 0.25f, 1}, false},
      {"float transparency = 0.25\n", {0, 0, 0, 0.75f}, true},
      {"float transparency = -0.5\n", {0, 0, 0, 1.5f}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.keys);
    object* o = Make(MeshLine() + r.keys);
    mesh::mesh_container* mc = mesh::GetSubsystem(o);
    ASSERT_TRUE(mc);
    ASSERT_EQ(mc->Meshes.size(), 1u);
    const float* c = mc->Meshes[0]->Mesh->Color;
    EXPECT_TRUE(Near(vector_3(c[0], c[1], c[2]), vector_3(r.colour.x, r.colour.y, r.colour.z)));
    EXPECT_FLOAT_EQ(c[3], r.colour.w);
    EXPECT_EQ(bool(o->Flags & object::TRANSLUCENT), r.translucent);
    EXPECT_EQ(mc->Meshes[0]->Mesh->EnableAlpha, r.translucent);
    // No row uses 9, so a missing original_color would fail the checks instead of matching by
    // chance.
    const vector_4 original = GetSubPropertyVector4(o->Properties, "original_color", vector_4(9, 9, 9, 9));
    EXPECT_FLOAT_EQ(original.w, r.colour.w);
    EXPECT_FLOAT_EQ(original.x, r.colour.x);
    EXPECT_TRUE(mc->Meshes[0]->SubProperty);
  }
  // Without a mesh there is no mesh record and no colour.
  object* bare = Make("vector_3 color = 1 1 1\n");
  EXPECT_FALSE(mesh::GetSubsystem(bare));
  EXPECT_FALSE(FindSubPropertyByName(bare->Properties, "original_color"));
}

// Type names must match exactly, while the hint ignores case but needs the whole word: "IGNORE"
// works and "ignored" does not. A type passed by the caller wins over the one in the block.
TEST_F(ObjectDescTest, TypeNamesAndHints) {
  struct row {
    const char* keys;
    uint32_t caller_type;
    uint32_t type;
    bool logged_unknown;
    bool ignore;
  };
  // The word "UNKNOWN" is logged like any unmatched name, although the type it ends up with has
  // the same name.
  const row rows[] = {
      {"string type = \"STATUE\"\n", OBJECT_TYPE_FROM_BLOCK, object_types::STATUE, false, false},
      {"string type = \"statue\"\n", OBJECT_TYPE_FROM_BLOCK, object_types::UNKNOWN, true, false},
      {"string type = \"UNKNOWN\"\n", OBJECT_TYPE_FROM_BLOCK, object_types::UNKNOWN, true, false},
      {"string type = \"STATUE\"\n", object_types::PAINTING, object_types::PAINTING, false, false},
      {"string type = \"BOOK\"\nstring HittestHint = \"Ignore\"\n", OBJECT_TYPE_FROM_BLOCK, object_types::BOOK, false, true},
      {"string type = \"BOOK\"\nstring HittestHint = \"IGNORE\"\n", OBJECT_TYPE_FROM_BLOCK, object_types::BOOK, false, true},
      {"string type = \"BOOK\"\nstring HittestHint = \"ignored\"\n", OBJECT_TYPE_FROM_BLOCK, object_types::BOOK, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.keys);
    // Without this, a message logged for an earlier row would count for the next one.
    ClearCapturedLog();
    object* o = Make(r.keys, r.caller_type);
    EXPECT_EQ(o->Type, r.type);
    EXPECT_EQ(CapturedLog().find("adding as UNKNOWN") != std::string::npos, r.logged_unknown) << CapturedLog();
    EXPECT_EQ(bool(o->Flags & object::HITTEST_IGNORE), r.ignore);
  }
  object* sub = Make("string type = \"DRINK\"\nstring SubType = \"Martini\"\n");
  // The subtype is stored as a hash that ignores case, so "Martini" matches "MARTINI"; without the
  // key it is 0.
  EXPECT_EQ(sub->SubType, HashNoCase("MARTINI"));
  EXPECT_EQ(Make("string type = \"DRINK\"\n")->SubType, 0u);
  // No type at all: reported, still made.
  TakeAsserts();
  EXPECT_EQ(Make("")->Type, object_types::UNKNOWN);
  EXPECT_EQ(TakeAsserts().size(), 1u);
}

// Only children of type LOOK_AREA become areas. The one typed OTHER in between is passed over and
// leaves no empty entry.
TEST_F(ObjectDescTest, LookAreaChildren) {
  object* o = Make(
      "group child =\n{\nstring type = \"LOOK_AREA\"\nvector_3 scale = -2 3 1\nvector_3 position = 1 2 5\n"
      "vector_3 rotation = 10 20 90\n}\n"
      "group child =\n{\nstring type = \"OTHER\"\n}\n"
      "group child =\n{\nstring type = \"LOOK_AREA\"\nfloat LookAreaWeight = 2.5\n}\n");
  look_area::look_area_data* la = look_area::GetSubsystem(o);
  ASSERT_TRUE(la);
  ASSERT_EQ(la->Areas.size(), 2u);
  // The scale of -2 becomes a side of 2: sizes are stored without sign.
  EXPECT_FLOAT_EQ(la->Areas[0].size_x, 2);
  EXPECT_FLOAT_EQ(la->Areas[0].size_y, 3);
  // Areas are flat: the height of 5 is dropped, and of the three angles only the one about z is
  // kept.
  EXPECT_TRUE(Near(la->Areas[0].centre, vector_3(1, 2, 0)));
  EXPECT_FLOAT_EQ(la->Areas[0].angle, ContentDegreesToRadians(90));
  // The first child gives no weight and gets 1.
  EXPECT_FLOAT_EQ(la->Areas[0].weight, 1.0f);
  EXPECT_FLOAT_EQ(la->Areas[1].weight, 2.5f);
  EXPECT_FALSE(hardpoints::GetSubsystem(o));
  EXPECT_FALSE(attachment::GetSubsystem(o));
}

// Hardpoints are written in the same space as the object's own position, and stored relative to
// the object.
TEST_F(ObjectDescTest, HardpointsAreStoredInTheObjectsFrame) {
  // Used for the object and for its first hardpoint, so that one must come out at the origin with
  // no turn.
  const std::string place = "vector_3 position = 2 1 0.5\nvector_3 rotation = 0 0 90\n";
  object* o = Make(place +
                   "group child =\n{\nstring type = \"HARDPOINT\"\nstring HardpointName = \"Top\"\n" + place + "}\n"
                   "group child =\n{\nstring type = \"HARDPOINT\"\nstring HardpointName = \"Side\"\n"
                   "vector_3 position = 2 2 1\nvector_3 rotation = 0 90 90\n}\n");
  hardpoints::hardpoints_data* hd = hardpoints::GetSubsystem(o);
  ASSERT_TRUE(hd);
  ASSERT_EQ(hd->hardpoints.size(), 2u);
  EXPECT_EQ(hd->hardpoints[0].Name, "Top");
  EXPECT_EQ(hd->hardpoints[1].Name, "Side");
  // Placed where the block placed the object itself: its origin, no turn.
  EXPECT_TRUE(Near(hd->hardpoints[0].position, vector_3(0, 0, 0)));
  EXPECT_TRUE(Near(hd->hardpoints[0].rotation, matrix_3x3()));
  // Turned by the object's frame, the second lands back where the block wrote it: one metre
  // along world +y is one metre along the object's own -x after its quarter turn.
  const matrix_3x3 F = object::GetFrame(o);
  // (2, 2, 1) minus the object's (2, 1, 0.5) is (0, 1, 0.5); turned back by the object's 90
  // degrees this gives (1, 0, 0.5), along the object's own +x.
  EXPECT_TRUE(Near(hd->hardpoints[1].position, vector_3(1, 0, 0.5f)));
  EXPECT_TRUE(Near(o->Position + F * hd->hardpoints[1].position, vector_3(2, 2, 1)));
  EXPECT_TRUE(Near(F * hd->hardpoints[1].rotation, Rz(Rad(90)) * Ry(Rad(90))));
  EXPECT_EQ(hd->hardpoints[0].mesh_entry, 0);
  // One attachment record, not yet attached, mirrored in the properties.
  int records = 0;
  // Counts the records by adding the comparison's 0 or 1, because two hardpoints must still lead
  // to a single attachment record.
  for (object_system::subsystem* s : o->Subsystems) records += s->Type == object_system::SUBSYSTEM_ATTACHMENT;
  EXPECT_EQ(records, 1);
  EXPECT_EQ(attachment::GetSubsystem(o)->ParentID, 0u);
  // The fallback of 7 differs from -1, so this passes only if the value was really written to the
  // properties.
  EXPECT_EQ(GetSubPropertyInt(o->Properties, "attachment|ParentBoneID", 7), -1);
}

// With adopt set, the block itself becomes the object's Properties, the same pointer, and the test
// must not destroy it. Without it, the object has properties of its own and the block's content
// sits under "load".
TEST_F(ObjectDescTest, BlockIsAdoptedOrKeptUnderLoad) {
  property* block = Block("string type = \"PLANT\"\nvector_3 position = 1 1 0\n");
  object* adopted = CreateObjectFromProperties(block, OBJECT_TYPE_FROM_BLOCK, true);
  // Created without Make, because the test needs the block's pointer; it has to be listed by hand
  // for TearDown.
  made_.push_back(adopted);
  EXPECT_EQ(adopted->Properties, block);

  object* kept = Make(MeshLine() + "string type = \"PLANT\"\n", OBJECT_TYPE_FROM_BLOCK, false);
  property* load = FindSubPropertyByName(kept->Properties, "load");
  ASSERT_TRUE(load);
  EXPECT_STREQ(GetSubPropertyString(load, "type", ""), "PLANT");
  // "load" is the last entry, after what the mesh and colour wrote.
  property* last = FirstSubProperty(kept->Properties);
  while (last && last->Next) last = last->Next;
  EXPECT_EQ(last, load);
  EXPECT_TRUE(FindSubPropertyByName(kept->Properties, "original_color"));
}

// Applying further blocks to a finished object appends meshes to it. Hardpoints in such a block
// are tied to the new mesh, while look areas and the block's position leave the object itself
// alone.
TEST_F(ObjectDescTest, FurtherBlocksAddMeshVariantsWithTheirHardpoints) {
  object* o = Make(MeshLine() + "vector_3 position = 5 5 0\n");
  // ApplyObjectProperties does not take the block over: here the owner frees it at the end of the
  // statement, and the third block below is destroyed by hand.
  ASSERT_TRUE(ApplyObjectProperties(o, property_owner(Block(MeshLine())).get()));
  ASSERT_EQ(mesh::GetSubsystem(o)->Meshes.size(), 2u);
  // The third variant's hardpoint is placed by its own block's position, not the object's.
  property* third = Block(MeshLine() + "vector_3 position = 1 0 0\nvector_3 color = 0 1 0\n"
                          "group child =\n{\nstring type = \"HARDPOINT\"\nstring HardpointName = \"RightWrist\"\n"
                          "vector_3 position = 1 0 1\n}\n"
                          "group child =\n{\nstring type = \"LOOK_AREA\"\n}\n");
  ASSERT_TRUE(ApplyObjectProperties(o, third));
  DestroyProperty(third);
  mesh::mesh_container* mc = mesh::GetSubsystem(o);
  ASSERT_EQ(mc->Meshes.size(), 3u);
  hardpoints::hardpoints_data* hd = hardpoints::GetSubsystem(o);
  ASSERT_TRUE(hd);
  ASSERT_EQ(hd->hardpoints.size(), 1u);
  // Index 2 is the third mesh. The hardpoint at (1, 0, 1) minus its block's position (1, 0, 0)
  // gives (0, 0, 1); measured from the object at (5, 5, 0) it would have been far off.
  EXPECT_EQ(hd->hardpoints[0].mesh_entry, 2);
  EXPECT_TRUE(Near(hd->hardpoints[0].position, vector_3(0, 0, 1)));
  EXPECT_FALSE(look_area::GetSubsystem(o));
  EXPECT_FALSE(attachment::GetSubsystem(o));
  // The latest block's colour replaces the recorded one, here green.
  EXPECT_FLOAT_EQ(GetSubPropertyVector4(o->Properties, "original_color", vector_4()).y, 1.0f);
  EXPECT_TRUE(Near(o->Position, vector_3(5, 5, 0)));

  // A block without a mesh ties its hardpoints to the count of meshes so far.
  property* bare = Block("group child =\n{\nstring type = \"HARDPOINT\"\nstring HardpointName = \"X\"\n}\n");
  ApplyObjectProperties(o, bare);
  DestroyProperty(bare);
  // Three meshes exist and none was added, so the entry is 3, one past the last mesh.
  EXPECT_EQ(hd->hardpoints.back().mesh_entry, 3);
  EXPECT_EQ(mc->Meshes.size(), 3u);

  TakeAsserts();
  // A null object is reported by one check and answered with false.
  EXPECT_FALSE(ApplyObjectProperties(nullptr, nullptr));
  EXPECT_EQ(TakeAsserts().size(), 1u);
}

// GetObjectProperties finds an object only while the manager holds it and it is not marked
// DESTROYED. Otherwise it returns null and leaves the out pointer null.
TEST_F(ObjectDescTest, PropertiesOfLiveObjectsOnly) {
  object* o = Make("string type = \"PLANT\"\n");
  object* out = nullptr;
  EXPECT_FALSE(GetObjectProperties(o->ID, &out));
  EXPECT_EQ(out, nullptr);
  object_system::AddObjectToManager(o);
  EXPECT_EQ(GetObjectProperties(o->ID, &out), o->Properties);
  EXPECT_EQ(out, o);
  o->Flags |= object::DESTROYED;
  // Still points at the object from the successful lookup, so it is cleared to make the next check
  // mean something.
  out = nullptr;
  EXPECT_FALSE(GetObjectProperties(o->ID, &out));
  EXPECT_EQ(out, nullptr);
  made_.clear();  // the manager frees it

  // This object goes straight into the manager and comes back as an ID, so it does not belong in
  // made_.
  const uint32_t id = CreateEmptyDynamicObject();
  object* d = object_system::GetObject(id);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->Flags & object::DYNAMIC);
  EXPECT_FALSE(d->Flags & object::UNMANAGED);
  EXPECT_TRUE(d->Subsystems.empty());
  EXPECT_STREQ(GetPropertyName(d->Properties), "object");
}

}  // namespace
