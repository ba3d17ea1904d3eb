// The update order of live objects: parents before what hangs on them, whatever the list order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "object/object_manager.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "world/characters.h"
#include "world_test_support.h"

namespace {

using object_system::object;

// Tests that name objects by short strings and check the order SortForUpdate puts them in. Make
// builds the objects and their attachments and refills names_; Sorted feeds them to the sort in a
// chosen list order and turns the resulting pointers back into names through names_. Sorted
// therefore needs the map from the latest Make.
class UpdateOrderTest : public WorldTest {
 protected:
  // name -> object; parents named by name ("" = free object, "-" = attached to nothing).
  std::map<std::string, object*> Make(const std::vector<std::pair<std::string, std::string>>& objects) {
    std::map<std::string, object*> made;
    for (const auto& [name, parent] : objects) made[name] = object_system::CreateObject(true);
    // Attachments wait until every object exists, so a child can be listed before its parent and
    // two objects can name each other. A parent must itself be an entry in the list, since its ID
    // is read here.
    for (const auto& [name, parent] : objects) {
      if (parent.empty()) continue;
      auto* ad = new attachment::attachment_data(made[name]);
      // "-" still creates attachment data, with ParentID 0, so the object counts as attached
      // although nothing carries it. That differs from "", which leaves it without any.
      ad->ParentID = parent == "-" ? 0 : made[parent]->ID;
    }
    names_.clear();
    for (auto& [name, o] : made) names_[o] = name;
    return made;
  }
  std::vector<std::string> Sorted(const std::map<std::string, object*>& made, const std::vector<std::string>& order) {
    std::vector<object*> list;
    for (const std::string& n : order) list.push_back(made.at(n));
    SortForUpdate(list);
    std::vector<std::string> out;
    for (object* o : list) out.push_back(names_[o]);
    return out;
  }
  // A name that is absent gives v.size(), one past the last real position.
  static size_t At(const std::vector<std::string>& v, const std::string& n) {
    return size_t(std::find(v.begin(), v.end(), n) - v.begin());
  }
  std::map<object*, std::string> names_;
};

TEST_F(UpdateOrderTest, ParentsComeFirst) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> objects;
    std::vector<std::string> order;
    // Only these pairs are checked, so unrelated objects may fall either way. The pair lamp, bust
    // shows that a free object must precede even one attached to nothing.
    std::vector<std::pair<std::string, std::string>> before;  // (first, then)
  } cases[] = {
      {"drink listed before its holder", {{"drink", "guest"}, {"guest", ""}}, {"drink", "guest"}, {{"guest", "drink"}}},
      {"tray in the waiter's hand, glass on the tray",
       {{"glass", "tray"}, {"tray", "waiter"}, {"waiter", ""}},
       {"glass", "tray", "waiter"},
       {{"waiter", "tray"}, {"tray", "glass"}}},
      {"glass on a tray on a bust",
       {{"glass", "tray"}, {"tray", "bust"}, {"bust", "-"}, {"lamp", ""}},
       {"glass", "lamp", "tray", "bust"},
       {{"bust", "tray"}, {"tray", "glass"}, {"lamp", "bust"}}},
  };
  for (const auto& c : cases) {
    auto made = Make(c.objects);
    const std::vector<std::string> got = Sorted(made, c.order);
    ASSERT_EQ(got.size(), c.order.size()) << c.what;
    for (const auto& [a, b] : c.before) EXPECT_LT(At(got, a), At(got, b)) << c.what << ": " << a << " before " << b;
    object_system::DestroyAllObjects(object_system::flags_filter());
  }
}

TEST_F(UpdateOrderTest, AttachmentCycleIsCutAndEveryObjectStaysOnce) {
  auto made = Make({{"a", "b"}, {"b", "a"}, {"c", ""}, {"d", "-"}});
  for (const auto& order : std::vector<std::vector<std::string>>{{"a", "b", "c", "d"}, {"d", "b", "c", "a"}}) {
    std::vector<std::string> got = Sorted(made, order);
    // The free object leads; the attached ones follow, each once.
    EXPECT_EQ(got[0], "c");
    // Sorting by name drops the order within the cycle, which is left open, while a lost or
    // doubled object still breaks the comparison.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d"}));
  }
}

TEST_F(UpdateOrderTest, LargePartyKeepsEveryObject) {
  // More attached objects than the stack scratch holds: a chain listed child first.
  std::vector<std::pair<std::string, std::string>> objects = {{"0", ""}};
  // Object i hangs on i - 1, so the chain has just one valid order, 0 to 99, and each position can
  // be checked exactly.
  for (int i = 1; i < 100; ++i) objects.push_back({std::to_string(i), std::to_string(i - 1)});
  auto made = Make(objects);
  std::vector<std::string> order;
  for (int i = 99; i >= 0; --i) order.push_back(std::to_string(i));
  const std::vector<std::string> got = Sorted(made, order);
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], std::to_string(i));
}

TEST_F(UpdateOrderTest, AttachedObjectsFollowTheirParentsFrameInOneUpdate) {
  auto made = Make({{"glass", "tray"}, {"tray", "table"}, {"table", ""}, {"loose", "-"}});
  object* table = made["table"];
  table->Position = vector_3(1, 2, 0);
  table->Facing = float(M_PI / 2);
  // Local positions are in the parent's frame. The table's quarter turn takes (1, 0, 1) to (0, 1,
  // 1), and adding its position (1, 2, 0) puts the tray at (1, 3, 1); the glass sits 0.5 above
  // that.
  attachment::GetSubsystem(made["tray"])->LocalPosition = vector_3(1, 0, 1);
  attachment::GetSubsystem(made["glass"])->LocalPosition = vector_3(0, 0, 0.5f);
  made["loose"]->Position = vector_3(7, 7, 7);
  UpdateObjects(0.0f, false, false);
  // The tray is turned with the table, the glass rides the tray in the same frame.
  EXPECT_TRUE(world_test::Near(made["tray"]->Position, vector_3(1, 3, 1)));
  EXPECT_TRUE(world_test::Near(made["glass"]->Position, vector_3(1, 3, 1.5f)));
  // With ParentID 0 there is no frame to follow, so the object keeps the position it was given.
  EXPECT_TRUE(world_test::Near(made["loose"]->Position, vector_3(7, 7, 7)));
  // Nothing live: nothing happens.
  object_system::DestroyAllObjects(object_system::flags_filter());
  UpdateObjects(0.1f, true, false);
}

}  // namespace
