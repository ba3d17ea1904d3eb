/*
 * Checks the global list of managed objects: how objects enter, leave and are found in it, and how
 * subsystems live and die with their owner. An object is either in the list or carries the
 * UNMANAGED flag, and adding, removing and swapping lists must keep the two in step. Destruction
 * can be put off by setting the DESTROYED flag, which hides an object from lookups by id until a
 * filtered sweep deletes it. The tests share that one list, so the fixture empties it after each
 * of them.
 */
#include "object/object_manager.h"
#include "object_test_support.h"
#include "property/property.h"

using namespace object_system;

namespace {

// Adds one to a counter when it is deleted, which makes the owner's clean-up visible. Constructing
// it with an owner is enough to attach it, so the tests drop the pointer that new returns.
struct probe : subsystem {
  int* deaths;
  probe(uint32_t type, object* owner, int* d) : subsystem(type, owner), deaths(d) {}
  ~probe() override { ++*deaths; }
};

class ObjectManager : public ObjectTest {
 protected:
  void TearDown() override {
    // The empty filter passes objects whatever their flags, so those marked DESTROYED go too.
    // Anything left would turn up in the next test's ManagedIds.
    DestroyAllObjects(flags_filter());
    ObjectTest::TearDown();
  }
  // Gives the ids in list order, with 0 for an empty slot.
  static std::vector<uint32_t> ManagedIds() {
    std::vector<uint32_t> ids;
    for (object* o : ManagedObjects) ids.push_back(o ? o->ID : 0);
    return ids;
  }
};

TEST_F(ObjectManager, FourCharacterCodes) {
  // The values are written out as numbers, so a change to a code's characters or to their byte
  // order fails here.
  EXPECT_EQ(SUBSYSTEM_ANIMATION, 0x6D696E61u);
  EXPECT_EQ(SUBSYSTEM_CHARACTER, 0x72616863u);
  EXPECT_EQ(SUBSYSTEM_MESH, 0x6873656Du);
  EXPECT_EQ(SUBSYSTEM_LOOK_AREA, 0x6B6F6F6Cu);
  EXPECT_EQ(SUBSYSTEM_HARDPOINTS, 0x64726168u);
  EXPECT_EQ(SUBSYSTEM_ATTACHMENT, 0x61747461u);
  EXPECT_EQ(SUBSYSTEM_PATHING, 0x68746170u);
}

TEST_F(ObjectManager, IdsCountUpAndAreNeverReused) {
  object* a = CreateObject(true);
  object* b = CreateObject(true);
  EXPECT_EQ(b->ID, a->ID + 1);
  // The id is copied first because b is gone after DestroyObject. b had the highest id, the one a
  // simple "largest plus one" scheme would hand out again.
  const uint32_t gone = b->ID;
  DestroyObject(b);
  EXPECT_EQ(CreateObject(true)->ID, gone + 1);
}

TEST_F(ObjectManager, RemovalMovesTheLastIntoTheGap) {
  object* first = CreateObject(true);
  object* second = CreateObject(true);
  object* third = CreateObject(true);
  // From first, second, third, removing first puts third in slot 0. Removal, by pointer or by id,
  // only unlists the object and returns it; it stays alive and can be added again, at the end.
  EXPECT_EQ(RemoveObjectFromManager(first), first);
  EXPECT_EQ(ManagedIds(), (std::vector<uint32_t>{third->ID, second->ID}));
  EXPECT_TRUE(first->Flags & object::UNMANAGED);
  EXPECT_EQ(RemoveObjectFromManager(third->ID), third);
  EXPECT_EQ(ManagedIds(), (std::vector<uint32_t>{second->ID}));
  AddObjectToManager(first);
  AddObjectToManager(third);
  EXPECT_EQ(ManagedIds(), (std::vector<uint32_t>{second->ID, first->ID, third->ID}));
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(ObjectManager, AnObjectIsNeverAddedTwice) {
  object* o = CreateObject(true);
  // Both checks fail, in this order: the flag says the object is managed, and the search finds it
  // in the list.
  AddObjectToManager(o);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>({"o && (o->Flags & object::UNMANAGED)",
                                                     "find(ManagedObjects.begin(),ManagedObjects.end(),o) == "
                                                     "ManagedObjects.end()"}));
  EXPECT_EQ(ManagedIds(), std::vector<uint32_t>{o->ID});
  // Mark it wrongly as unmanaged: still not appended a second time.
  o->Flags |= object::UNMANAGED;
  AddObjectToManager(o);
  EXPECT_EQ(ManagedIds(), std::vector<uint32_t>{o->ID});
  // The flag is put right even though nothing was appended.
  EXPECT_FALSE(o->Flags & object::UNMANAGED);
  EXPECT_EQ(DestroyAllObjects(flags_filter()), 1u);
}

TEST_F(ObjectManager, DestroyedObjectsVanishFromLookupsAndAreReapedOnce) {
  int deaths = 0;
  object* first = CreateObject(true);
  object* second = CreateObject(true);
  object* third = CreateObject(true);
  new probe(SUBSYSTEM_MESH, first, &deaths);
  new probe(SUBSYSTEM_PATHING, third, &deaths);
  // Setting the flag deletes nothing yet; the object stays in the list until the sweep below.
  first->Flags |= object::DESTROYED;
  third->Flags |= object::DESTROYED;
  EXPECT_EQ(GetObject(first->ID), nullptr);
  EXPECT_EQ(GetObject(second->ID), second);
  EXPECT_NE(GetSubsystem(first, SUBSYSTEM_MESH), nullptr);  // still reachable by pointer
  // An empty slot must not upset the sweep: it is dropped from the list but not counted among the
  // 2 destroyed.
  ManagedObjects.push_back(nullptr);
  EXPECT_EQ(DestroyAllObjects(flags_filter(object::DESTROYED, object::DESTROYED)), 2u);
  EXPECT_EQ(ManagedIds(), std::vector<uint32_t>{second->ID});
  EXPECT_EQ(deaths, 2);
}

TEST_F(ObjectManager, FlagFilters) {
  struct Case {
    const char* name;
    flags_filter filter;
    uint32_t flags;
    bool passes;
  };
  const uint32_t R = object::RENDER, D = object::DYNAMIC, X = object::DESTROYED;
  // A filter compares the masked flags with its value. The renderer's masks DESTROYED, RENDER and
  // TRANSLUCENT and wants RENDER alone: RENDER with DYNAMIC passes, as DYNAMIC is outside the
  // mask, while RENDER with TRANSLUCENT fails. With a mask of 0 the value is ignored. The later
  // arguments switch on the "any of" and "not all of" tests, each followed by its own flags.
  const Case cases[] = {
      {"empty filter passes all", flags_filter(), X, true},
      {"value without mask passes all", flags_filter(0, R), 0, true},
      {"not destroyed", NotDestroyed(), R, true},
      {"not destroyed, destroyed", NotDestroyed(), R | X, false},
      {"any of", flags_filter(0, 0, true, R | D), D, true},
      {"any of, none", flags_filter(0, 0, true, R | D), X, false},
      {"not all of, only some", flags_filter(0, 0, false, 0, true, R | D), R, true},
      {"not all of, all", flags_filter(0, 0, false, 0, true, R | D), R | D, false},
      {"renderer", flags_filter(X | R | object::TRANSLUCENT, R), R | D, true},
      {"renderer, translucent", flags_filter(X | R | object::TRANSLUCENT, R), R | object::TRANSLUCENT, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.filter.Passes(c.flags), c.passes) << c.name;
}

TEST_F(ObjectManager, QueriesAppendInListOrder) {
  int deaths = 0;
  object* a = CreateObject(true);
  object* b = CreateObject(true);
  object* c = CreateObject(true);
  a->Type = c->Type = 5;
  b->Type = 6;
  new probe(SUBSYSTEM_CHARACTER, a, &deaths);
  new probe(SUBSYSTEM_CHARACTER, b, &deaths);
  // The entry already there must survive, and the query returns how many it added, 2, not the size
  // of 3.
  std::vector<void*> found = {nullptr};
  EXPECT_EQ(GetAllSubsystemsByTypesVOID(ANY_OBJECT_TYPE, SUBSYSTEM_CHARACTER, found, NotDestroyed()), 2u);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], nullptr);
  EXPECT_EQ(found[1], GetSubsystem(a, SUBSYSTEM_CHARACTER));
  EXPECT_EQ(found[2], GetSubsystem(b, SUBSYSTEM_CHARACTER));
  std::vector<object*> objects;
  EXPECT_EQ(GetAllObjectsByType(5, objects, NotDestroyed()), 2u);
  EXPECT_EQ(objects, (std::vector<object*>{a, c}));
  std::vector<probe*> typed;
  EXPECT_EQ(GetAllSubsystemsByTypes(6, SUBSYSTEM_CHARACTER, typed, NotDestroyed()), 1u);
  EXPECT_EQ(typed[0]->Object, b);
}

TEST_F(ObjectManager, UnmanagedObjectsAndSwappedLists) {
  int deaths = 0;
  // An object created outside the list still gets its properties, and DestroyObject deletes it and
  // its subsystem without touching the list.
  object* loose = CreateObject(false);
  ASSERT_NE(loose->Properties, nullptr);
  EXPECT_EQ(loose->Properties->Name, "object");
  EXPECT_TRUE(loose->Flags & object::UNMANAGED);
  new probe(SUBSYSTEM_LOOK_AREA, loose, &deaths);
  object* kept = CreateObject(true);
  DestroyObject(loose);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(ManagedIds(), std::vector<uint32_t>{kept->ID});

  object_list level = {CreateObject(false), CreateObject(false)};
  // The swap exchanges the contents and also flips the flags: kept becomes unmanaged and the two
  // level objects become managed. A plain lookup then misses kept, which is found only when its
  // list is passed in.
  SwapManagedObjects(level);
  EXPECT_EQ(level, object_list{kept});
  EXPECT_TRUE(kept->Flags & object::UNMANAGED);
  for (object* o : ManagedObjects) EXPECT_FALSE(o->Flags & object::UNMANAGED);
  EXPECT_EQ(GetObject(kept->ID), nullptr);
  EXPECT_EQ(GetObject(kept->ID, &level), kept);
  // Swapping back returns kept to the global list for TearDown, while the two level objects have
  // to be destroyed through their own list.
  SwapManagedObjects(level);
  EXPECT_EQ(DestroyAllObjects(flags_filter(), &level), 2u);
}

}  // namespace
