// Attaching objects to object hardpoints and to a character's hand, fades, statue variants and
// the statues put on pedestals at load.
#include <cmath>

#include "object/animation_fixture.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "property/property_text.h"
#include "world/attach.h"
#include "world/object_desc.h"
#include "world_test_support.h"

using object_system::object;

namespace {

// The closing brace follows the body directly, so the body has to end with a newline.
property* Block(const std::string& body) {
  return ParseProperties(("group object =\n{\n" + body + "}\n").c_str(), nullptr);
}

// Position and rotation are given in the same world coordinates as the object's own, not relative
// to it: a tray at 3 0 1 with a hardpoint at 3 0.1 1.1 has it at the local offset 0 0.1 0.1.
std::string HardpointChild(const char* name, const char* position, const char* rotation = "0 0 0") {
  return std::string("group child =\n{\nstring type = \"HARDPOINT\"\nstring HardpointName = \"") + name +
         "\"\nvector_3 position = " + position + "\nvector_3 rotation = " + rotation + "\n}\n";
}

// Builds objects from property text. Those given to the object manager are not tracked here; the
// others are collected in unmanaged_ and destroyed by TearDown.
class AttachTest : public WorldTest {
 protected:
  // With managed false the object exists but is not in the manager, which lets a test check what a
  // lookup by ID does with it.
  object* Make(const std::string& body, bool managed = true) {
    object* o = CreateObjectFromProperties(Block(body), OBJECT_TYPE_FROM_BLOCK, true);
    if (managed) object_system::AddObjectToManager(o);
    else unmanaged_.push_back(o);
    return o;
  }
  // The mesh is a box 0.2 wide and deep and 0.3 high that stands on z = 0.
  std::string MeshLine(const char* stem = "cube") {
    return "string mesh = \"" + Mesh(stem, world_test::BoxObj({{{-0.1f, -0.1f, 0}, {0.1f, 0.1f, 0.3f}}})) + "\"\n";
  }
  void TearDown() override {
    // Objects outside the manager are destroyed here, before the base fixture takes its world
    // down.
    for (object* o : unmanaged_) object_system::DestroyObject(o);
    WorldTest::TearDown();
  }
  std::vector<object*> unmanaged_;
};

// Follows one book through a valid attachment, a detachment, a hardpoint index out of range and,
// with a plant in its place, an object that has no attachment record. Each attachment is checked
// in the object's placement, in its attachment record and in its properties.
TEST_F(AttachTest, OnAnObjectHardpointAndOff) {
  object* bookcase = Make("string type = \"BOOKCASE\"\nvector_3 position = 1 2 0\nvector_3 rotation = 0 0 90\n" +
                          HardpointChild("Book", "1 2 0.5") + HardpointChild("Book", "1 2.2 1") +
                          HardpointChild("Book", "1 2.4 1.5", "0 0 180"));
  object* book = Make("string type = \"BOOK\"\nstring InvisibleUnlessAttachedToCharacter = \"1\"\n" +
                      HardpointChild("Grip", "0 0 0"));
  // Set by hand, so that the check further down sees the flag being cleared and not merely never
  // set.
  book->Flags |= object::RENDER;
  ASSERT_TRUE(AttachObject(book, bookcase, 2));
  // The bookcase's offset turned by its frame: back where the block put the hardpoint.
  EXPECT_TRUE(Near(book->Position, vector_3(1, 2.4f, 1.5f)));
  EXPECT_EQ(book->Facing, 0);
  // The expected turn is the 180 degrees written on the hardpoint, not 90 + 180, since the
  // bookcase's own turn is already part of it.
  EXPECT_TRUE(Near(book->Rotation, matrix_3x3(ContentDegreesToRadians(180), 3)));
  attachment::attachment_data* ad = attachment::GetSubsystem(book);
  EXPECT_EQ(ad->ParentID, bookcase->ID);
  // Furniture has no bones, so the bone is -1; an object held in a hand has the hand's bone here.
  EXPECT_EQ(ad->ParentBoneID, -1);
  EXPECT_TRUE(Near(ad->LocalPosition, hardpoints::GetSubsystem(bookcase)->hardpoints[2].position));
  // The link is kept twice, in the attachment record and under "attachment" in the properties, and
  // the two have to agree after AttachObject.
  EXPECT_EQ(uint32_t(GetSubPropertyInt(book->Properties, "attachment|ParentID", 0)), bookcase->ID);
  EXPECT_TRUE(Near(GetSubPropertyVector3(book->Properties, "attachment|LocalPosition", vector_3()), ad->LocalPosition));
  // Held by furniture, not by a character: hidden.
  EXPECT_FALSE(book->Flags & object::RENDER);

  // No parent: detached at the origin, the keys say so.
  ASSERT_TRUE(AttachObject(book, nullptr, 0));
  EXPECT_TRUE(Near(book->Position, vector_3(0, 0, 0)));
  EXPECT_TRUE(Near(book->Rotation, matrix_3x3()));
  EXPECT_EQ(ad->ParentID, 0u);
  // The default of 9 differs from the expected 0, so a missing key would fail the check.
  EXPECT_EQ(GetSubPropertyInt(book->Properties, "attachment|ParentID", 9), 0);
  EXPECT_TRUE(TakeAsserts().empty());

  // A hardpoint the parent does not have: reported, and detached the same way.
  ASSERT_TRUE(AttachObject(book, bookcase, 3));
  // The bookcase has hardpoints 0 to 2, so 3 is the first index past the end. Taking the texts
  // also clears them, so the next check sees just its own report.
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"!parent"});
  EXPECT_EQ(ad->ParentID, 0u);
  // An object that cannot be attached.
  object* plant = Make("string type = \"PLANT\"\n");
  EXPECT_FALSE(AttachObject(plant, bookcase, 0));
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"ad"});
}

// The two flags choose what is written: the first the properties, the second the attachment
// record. Each is tried alone, and the object's position is left to the caller.
TEST_F(AttachTest, AttachToParentRecordsWithoutMoving) {
  object* tray = Make("string type = \"TRAY\"\nvector_3 position = 3 0 1\n" + HardpointChild("Drink", "3 0.1 1.1"));
  object* drink = Make("string type = \"DRINK\"\nvector_3 position = 7 7 7\n" + HardpointChild("Drink", "7 7 7"));
  AttachObjectToParent(drink, true, false, tray->ID, 0);
  EXPECT_TRUE(Near(drink->Position, vector_3(7, 7, 7)));
  // The record still has no parent, although the properties already name the tray.
  EXPECT_EQ(attachment::GetSubsystem(drink)->ParentID, 0u);
  EXPECT_EQ(uint32_t(GetSubPropertyInt(drink->Properties, "attachment|ParentID", 0)), tray->ID);
  // The tray is not turned, so the offset is a plain difference: (3, 0.1, 1.1) - (3, 0, 1) = (0,
  // 0.1, 0.1).
  EXPECT_TRUE(Near(GetSubPropertyVector3(drink->Properties, "attachment|LocalPosition", vector_3()), vector_3(0, 0.1f, 0.1f)));
  AttachObjectToParent(drink, false, true, tray->ID, 0);
  EXPECT_EQ(attachment::GetSubsystem(drink)->ParentID, tray->ID);
  EXPECT_TRUE(Near(attachment::GetSubsystem(drink)->LocalPosition, vector_3(0, 0.1f, 0.1f)));
  // Nothing to attach to: reported, the object and its record stay as they are.
  AttachObjectToParent(drink, true, true, 9999, 0);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"!\"shouldn't get here!\""});
  EXPECT_EQ(attachment::GetSubsystem(drink)->ParentID, tray->ID);
}

TEST_F(AttachTest, FadesRunFromTheCurrentAlpha) {
  object* o = Make(MeshLine() + "string type = \"PAINTING\"\n" + HardpointChild("H", "0 0 0"));
  // Applying a second block with a mesh adds that mesh to the object instead of replacing the
  // first, hence the two meshes below.
  ApplyObjectProperties(o, property_owner(Block(MeshLine())).get());
  mesh::mesh_container* mc = mesh::GetSubsystem(o);
  ASSERT_EQ(mc->Meshes.size(), 2u);
  // An alpha other than 1 tells a fade that begins at the current value from one that begins at
  // full. The other mesh is hidden, to show that a fade makes it visible first.
  mc->Meshes[0]->Mesh->Color[3] = 0.8f;
  mc->Meshes[1]->visible = false;
  FadeObject(o->ID, false, 0, 0.5f);
  for (mesh::mesh_child* m : mc->Meshes) {
    EXPECT_TRUE(m->visible);
    EXPECT_FLOAT_EQ(m->fade_duration, 0.5f);
    EXPECT_FLOAT_EQ(m->fade_end, 0.0f);
    EXPECT_TRUE(m->alpha_fade);
    EXPECT_TRUE(m->Mesh->EnableAlpha);
  }
  EXPECT_FLOAT_EQ(mc->Meshes[0]->fade_start, 0.8f);
  EXPECT_FLOAT_EQ(mc->Meshes[1]->fade_start, 1.0f);
  EXPECT_TRUE(o->Flags & object::TRANSLUCENT);
  mesh::Update(mc, 0.25f);
  // Half of the 0.5 seconds has passed, so the alpha is 0.8 + (0 - 0.8) * 0.25 / 0.5 = 0.4.
  EXPECT_NEAR(mc->Meshes[0]->Mesh->Color[3], 0.4f, 1e-5f);
  mesh::Update(mc, 0.25f);
  // A fade that ends at 0 hides the mesh, and once no fade is running the object loses its
  // translucent flag.
  EXPECT_FALSE(mc->Meshes[0]->visible);
  EXPECT_FALSE(o->Flags & object::TRANSLUCENT);

  // Only live objects fade; one without a mesh or attachment record is reported and left alone.
  object* loose = Make(MeshLine() + "string type = \"PLANT\"\n" + HardpointChild("H", "0 0 0"), false);
  // This object is not in the manager, so its ID leads to nothing and the fade duration stays 0.
  FadeObject(loose->ID, true, 1, 1.0f);
  EXPECT_FLOAT_EQ(mesh::GetSubsystem(loose)->Meshes[0]->fade_duration, 0);
  object* bare = Make(MeshLine() + "string type = \"PLANT\"\n");
  FadeObject(bare->ID, true, 1, 1.0f);
  // The single text comes from the bare object, so the unmanaged one before it was passed over
  // without a report.
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"ad"});
  EXPECT_FALSE(bare->Flags & object::TRANSLUCENT);
}

// Loads five statue files onto two pedestals and then switches variants on the first statue, at
// once and with a cross-fade. Each usable file becomes one variant, that is one mesh and one wrist
// hardpoint, of every statue.
TEST_F(AttachTest, StatueVariantsOnPedestals) {
  object* pedestals[2] = {
      Make("string type = \"PEDESTAL\"\nvector_3 position = 1 1 0\n" + HardpointChild("Top", "1 1 1")),
      Make("string type = \"PEDESTAL\"\nvector_3 position = 2 1 0\nvector_3 rotation = 0 0 90\n" +
           HardpointChild("Top", "2 1 1.2")),
  };
  // Gives the text of one statue file; extra holds the version and disable lines that decide
  // whether the file is used.
  auto statue = [&](const char* extra, const char* colour) {
    return "group statue =\n{\n\tstring type = \"STATUE\"\n\t" + MeshLine() + "\tvector_3 color = " + colour + "\n" +
           extra + HardpointChild("RightWrist", "0 0 0.1") + "}\n";
  };
  Put("content/objects/statues/a.prop", statue("int version = 1\n", "1 0 0"));
  Put("content/objects/statues/b.prop", statue("int version = 0\n", "0 1 0"));
  Put("content/objects/statues/c.prop", statue("int version = 1\n", "0 0 1"));
  Put("content/objects/statues/d.prop", statue("int version = 1\nint disable = 1\n", "1 1 0"));
  Put("content/objects/statues/e.prop", statue("int version = 1\n", "1 1 1"));
  std::vector<object*> objects;
  ClearCapturedLog();
  LoadStatuesOntoPedestals(pedestals, 2, &objects);
  // Handed over before the size is asserted, so that TearDown destroys the statues even when that
  // check ends the test.
  unmanaged_.insert(unmanaged_.end(), objects.begin(), objects.end());
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_NE(CapturedLog().find("skipping old version (0)\n"), std::string::npos);
  EXPECT_NE(CapturedLog().find("disabled\n"), std::string::npos);
  for (int i = 0; i < 2; ++i) {
    object* s = objects[size_t(i)];
    EXPECT_EQ(s->Type, object_types::STATUE);
    // Files a, c and e remain: b has the old version 0 and d is disabled.
    EXPECT_EQ(mesh::GetSubsystem(s)->Meshes.size(), 3u);
    // The link goes both ways: the statue names its pedestal and the pedestal its statue.
    EXPECT_EQ(uint32_t(GetSubPropertyInt(s->Properties, "PedestalID", 0)), pedestals[i]->ID);
    EXPECT_EQ(uint32_t(GetSubPropertyInt(pedestals[i]->Properties, "StatueID", 0)), s->ID);
    EXPECT_EQ(attachment::GetSubsystem(s)->ParentID, pedestals[i]->ID);
    // One wrist per variant, each tied to its variant.
    const auto& hps = hardpoints::GetSubsystem(s)->hardpoints;
    ASSERT_EQ(hps.size(), 3u);
    // Hardpoint 2 belongs to mesh 2, which is how the wrist of the shown variant can be found.
    EXPECT_EQ(hps[2].mesh_entry, 2);
  }
  // The second pedestal's "Top" was written at 2 1 1.2, and the statue's origin lands there
  // although the pedestal is turned.
  EXPECT_TRUE(Near(objects[1]->Position, vector_3(2, 1, 1.2f)));
  // The last variant's colour is the one the statue keeps as its own.
  EXPECT_FLOAT_EQ(GetSubPropertyVector4(objects[0]->Properties, "original_color", vector_4()).y, 1.0f);

  object* s = objects[0];
  object_system::AddObjectToManager(s);
  // The manager has this statue now, so it must leave the list or it would be destroyed twice. It
  // is the first entry because the pedestals were managed from the start.
  unmanaged_.erase(unmanaged_.begin());
  mesh::mesh_container* mc = mesh::GetSubsystem(s);
  // Variants are counted from 0, and this call switches at once, without a fade.
  SetStatueMesh(s->ID, 1, true, 0, 0);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(mc->Meshes[i]->visible, i == 1) << i;
  EXPECT_FALSE(s->Flags & object::TRANSLUCENT);
  // On a pedestal the cross-fade runs without a slide.
  SetStatueMesh(s->ID, 2, false, 1, 0.5f);
  // The outgoing variant fades to 0 while the incoming one starts at 0. Its colour already has
  // alpha 0 before the first update, so it does not appear at full strength for a frame.
  EXPECT_FLOAT_EQ(mc->Meshes[1]->fade_end, 0.0f);
  EXPECT_FLOAT_EQ(mc->Meshes[2]->fade_start, 0.0f);
  EXPECT_FLOAT_EQ(mc->Meshes[2]->Mesh->Color[3], 0.0f);
  EXPECT_TRUE(mc->Meshes[2]->visible && mc->Meshes[2]->flash);
  EXPECT_FALSE(mc->move_active);
  EXPECT_TRUE(s->Flags & object::TRANSLUCENT);
  // A variant the statue does not have, and an object that is no statue.
  SetStatueMesh(s->ID, 3, true, 0, 0);
  SetStatueMesh(pedestals[0]->ID, 0, true, 0, 0);
  // One report for each of the two calls, and the variant shown before stays in place.
  EXPECT_EQ(TakeAsserts().size(), 2u);
  EXPECT_TRUE(mc->Meshes[2]->visible);
}

// Adds a rigged character to the attachment tests and runs them with the data directory as the
// current one, so that relative paths such as "content/m" lie inside it.
class HandAttachTest : public AnimationTest {
 protected:
  void SetUp() override {
    AnimationTest::SetUp();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(DataDir());
  }
  void TearDown() override {
    // The hook is global, so a test that sets it must not pass it on to the next one.
    animation::MatchNetTestMode = nullptr;
    // Goes back before the base TearDown, as the data directory is removed after the test and
    // should not be the current one then.
    std::filesystem::current_path(old_dir_);
    AnimationTest::TearDown();
  }
  object* Glass(const std::string& hardpoints) {
    object* o = CreateObjectFromProperties(Block("string type = \"DRINK\"\nint InvisibleUnlessAttachedToCharacter = 1\n" +
                                                 hardpoints),
                                           OBJECT_TYPE_FROM_BLOCK, true);
    // AttachObject refuses an object without an attachment record, so one is made when the block
    // did not lead to it.
    if (!attachment::GetSubsystem(o)) new attachment::attachment_data(o);
    object_system::AddObjectToManager(o);
    objects_.push_back(o);
    return o;
  }
  std::filesystem::path old_dir_;
};

// Attaches two glasses to the same wrist: the first is placed by its origin, the second by its own
// hardpoint of the same name.
TEST_F(HandAttachTest, SameNamedHardpointsCoincide) {
  animation::animated_model* am = MakeCharacter();
  new character::character_data(am->Object);
  const int wrist = animation::FindHardpointIndex(am, "RightWrist");
  ASSERT_GE(wrist, 0);
  const RigVector w = anim_test::RightWristPosition();
  const vector_3 hand(w.x, w.y, w.z);

  // Without a hardpoint of that name the glass's origin sits on the hand's hardpoint.
  object* plain = Glass("");
  ASSERT_TRUE(AttachObject(plain, am->Object, uint32_t(wrist)));
  EXPECT_TRUE(Near(plain->Position, hand));
  // For a character the parent is a bone, so the local placement is relative to the hand and not
  // to the whole object.
  EXPECT_EQ(attachment::GetSubsystem(plain)->ParentBoneID, anim_test::RIGHT_HAND);
  EXPECT_TRUE(plain->Flags & object::RENDER);

  // With one, the glass's own "RightWrist" lands there instead.
  object* glass = Glass(HardpointChild("RightWrist", "0 0 0.12", "0 0 90"));
  ASSERT_TRUE(AttachObject(glass, am->Object, uint32_t(wrist)));
  const hardpoints::hardpoint& own = hardpoints::GetSubsystem(glass)->hardpoints[0];
  const matrix_3x3 F = object::GetFrame(glass);
  // The glass's origin is not at the hand: its position plus its own offset of 0.12, turned by its
  // frame, has to give the hand's point.
  EXPECT_TRUE(Near(glass->Position + F * own.position, hand));
  const RigQuaternion q = anim_test::RightWristRotation();
  // The rotations coincide too: the glass's frame times the hardpoint's 90-degree turn equals the
  // wrist's rotation.
  EXPECT_TRUE(Near(F * own.rotation, quaternion(q.x, q.y, q.z, q.w).ToMatrix()));
  EXPECT_TRUE(TakeAsserts().empty());
}

// Attaching to a wrist also notes the object's ID in the character's matching hand. In net test
// mode the attachment is still recorded, but the hand is left as it was.
TEST_F(HandAttachTest, HandBookkeepingFollowsTheBoneUnlessNetTest) {
  animation::animated_model* am = MakeCharacter();
  auto* c = new character::character_data(am->Object);
  const int right = animation::FindHardpointIndex(am, "RightWrist");
  const int left = animation::FindHardpointIndex(am, "LeftWrist");
  object* a = Glass("");
  object* b = Glass("");
  AttachObjectToParent(a, true, true, am->Object->ID, uint32_t(right));
  AttachObjectToParent(b, true, true, am->Object->ID, uint32_t(left));
  EXPECT_EQ(c->holding_right, a->ID);
  EXPECT_EQ(c->holding_left, b->ID);
  EXPECT_EQ(GetSubPropertyInt(a->Properties, "attachment|ParentBoneID", -1), anim_test::RIGHT_HAND);
  EXPECT_TRUE(a->Flags & object::RENDER);

  animation::MatchNetTestMode = [] { return true; };
  object* d = Glass("");
  AttachObjectToParent(d, true, true, am->Object->ID, uint32_t(right));
  // The right hand still names the first glass, although the new one has the character as its
  // parent.
  EXPECT_EQ(c->holding_right, a->ID);
  EXPECT_EQ(attachment::GetSubsystem(d)->ParentID, am->Object->ID);
}

// Both variants use the same mesh but have their wrists in different places. A switch must
// therefore move the statue in the hand while the meshes fade, so that the new wrist ends where
// the old one was.
TEST_F(HandAttachTest, HeldStatueSlidesSoTheNewVariantSitsInTheHand) {
  animation::animated_model* am = MakeCharacter();
  const int wrist = animation::FindHardpointIndex(am, "RightWrist");
  const std::string mesh = "string mesh = \"" + std::string("m/statue.obj") + "\"\n";
  std::filesystem::create_directories("content/m");
  // The relative path works because SetUp made the data directory the current one.
  ASSERT_TRUE(WriteFile("content/m/statue.obj", "v 0 0 0\nv 0.1 0 0\nv 0 0.1 0\nf 1 2 3\n"));
  object* statue = CreateObjectFromProperties(
      Block("string type = \"STATUE\"\n" + mesh + HardpointChild("RightWrist", "0 0 0.1")), OBJECT_TYPE_FROM_BLOCK, true);
  // This wrist is at 0.05 0 0.3 and turned by 90 degrees, against 0 0 0.1 unturned for the first,
  // so both the position and the rotation have to change.
  property_owner second(Block(mesh + HardpointChild("RightWrist", "0.05 0 0.3", "0 0 90")));
  ApplyObjectProperties(statue, second.get());
  object_system::AddObjectToManager(statue);
  objects_.push_back(statue);
  ASSERT_TRUE(AttachObject(statue, am->Object, uint32_t(wrist)));
  attachment::attachment_data* ad = attachment::GetSubsystem(statue);
  // A copy, since the updates below change the record's LocalPosition.
  const vector_3 start = ad->LocalPosition;

  SetStatueMesh(statue->ID, 1, false, 0, 0.5f);
  mesh::mesh_container* mc = mesh::GetSubsystem(statue);
  ASSERT_TRUE(mc->move_active);
  EXPECT_TRUE(Near(mc->move_start_position, start));
  mesh::Update(mc, 0.25f);
  // Two steps of 0.25 make up the whole 0.5 seconds, so the slide and the fade both end here.
  mesh::Update(mc, 0.25f);
  EXPECT_FALSE(mc->move_active);
  EXPECT_FALSE(mc->Meshes[0]->visible);
  // The second variant's wrist now meets the hand's, in the hand bone's frame.
  vector_3 b;
  matrix_3x3 B;
  ASSERT_TRUE(animation::GetRigBone(am->Object, ad->ParentBoneID, &b, &B));
  const hardpoints::hardpoint& own = hardpoints::GetSubsystem(statue)->hardpoints[1];
  ASSERT_EQ(own.mesh_entry, 1);
  // Goes from the bone to the wrist: B * LocalPosition + b is the statue's origin in the world, B
  // * LocalRotation its frame, and that frame turns the wrist's own offset.
  const vector_3 placed = B * ad->LocalPosition + b + (B * ad->LocalRotation) * own.position;
  const RigVector w = anim_test::RightWristPosition();
  EXPECT_TRUE(Near(placed, vector_3(w.x, w.y, w.z)));
  const RigQuaternion q = anim_test::RightWristRotation();
  EXPECT_TRUE(Near(B * ad->LocalRotation * own.rotation, quaternion(q.x, q.y, q.z, q.w).ToMatrix()));
  EXPECT_TRUE(TakeAsserts().empty());
}

}  // namespace
