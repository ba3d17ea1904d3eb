// The party's handed-out objects as the built content package describes them, made by the level
// the way play makes them.
#include <string>

#include "base/fileutils.h"
#include "base/hash.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "world/attach.h"
#include "world/object_desc.h"
#include "world_test_support.h"

using object_system::object;

namespace {

class PackageObjectsTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    const std::string package = BinaryDir() + "/content/content-0.1.2805.0.kx";
    if (!IsDiskFile(package.c_str())) GTEST_SKIP() << "no built content package";
    ASSERT_TRUE(RegisterPackage(package.c_str()));
    registered_ = true;
  }
  void TearDown() override {
    level::SetLevel(nullptr);
    ReleaseLevels();
    if (registered_) UnregisterPackages();
    WorldTest::TearDown();
  }
  bool registered_ = false;
};

// A guest puts its book back and the bookcase destroys it: the book must not be drawn by then.
// The shelf's own mesh shows the books, so a book made on a bookcase stays hidden until a hand
// holds it, and hides again when it goes back.
TEST_F(PackageObjectsTest, ABookIsDrawnOnlyWhileAHandHoldsIt) {
  ASSERT_GE(LoadLevels(), 1u);
  for (level* l : Levels) {
    SCOPED_TRACE(l->Name());
    level::SetLevel(l);
    object* bookcase = nullptr;
    for (object* o : object_system::ManagedObjects)
      if (o && o->Type == object_types::BOOKCASE) bookcase = o;
    ASSERT_TRUE(bookcase);

    object* book = l->CreateAttachedDynamicObject(HashNoCase("BOOK"), 0, bookcase->ID, 0);
    ASSERT_TRUE(book);
    EXPECT_FALSE(book->Flags & object::RENDER) << "a book just put on the shelf is drawn";

    // A hand: a character with a hardpoint to hold it by.
    object* guest = object_system::CreateObject(true);
    new character::character_data(guest);
    auto* hands = new hardpoints::hardpoints_data(guest);
    hands->hardpoints.push_back({"LeftWrist", -1, vector_3(0.3f, 0, 1), matrix_3x3()});
    ASSERT_TRUE(AttachObject(book, guest, 0));
    EXPECT_TRUE(book->Flags & object::RENDER) << "a book in a hand is hidden";

    ASSERT_TRUE(AttachObject(book, bookcase, 1));
    EXPECT_FALSE(book->Flags & object::RENDER) << "a book put back is still drawn";
    level::SetLevel(nullptr);
  }
  // Without a GL context the levels' pictures make no textures; nothing else may fail.
  for (const std::string& a : TakeAsserts()) EXPECT_TRUE(a == "texid" || a == "tex_id") << a;
}

}  // namespace
