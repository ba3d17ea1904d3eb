// The pathing picture cast from a small room, its pour into the pathing grid and the marks of a
// conversation group.
#include <cmath>

#include "object/subsystems/pathing/pathing_map.h"
#include "world_test_support.h"

namespace {

using world_test::box;
using world_test::BoxObj;

class LevelMapTest : public WorldTest {
 protected:
  // A 3 m square room: floor, a table top at 0.7 m, a rug ("soft") under one end of the table
  // and beside it, a screen nothing may hit, a bench of unknown hint, two floor tiles either side
  // of the 5 cm cut; objects: a low plant, a book on a shelf, a stool at exactly 0.5 m and a
  // lamp kept out of the map by its block.
  level* Room() {
    auto mesh = [&](const std::string& stem, const std::vector<box>& boxes, const std::string& keys = "") {
      return "\t\tgroup mesh =\n\t\t{\n\t\t\tstring filename = \"" + Mesh(stem, BoxObj(boxes)) + "\"\n" + keys + "\t\t}\n";
    };
    const std::string obj = Mesh("obj", BoxObj({{{-0.1f, -0.1f, 0}, {0.1f, 0.1f, 0.2f}}}));
    auto object = [&](const char* type, const char* position, const std::string& extra = "") {
      return std::string("\t\tgroup object =\n\t\t{\n\t\t\tstring type = \"") + type + "\"\n\t\t\tstring mesh = \"" + obj +
             "\"\n\t\t\tvector_3 position = " + position + "\n" + extra + "\t\t}\n";
    };
    const std::string meshes =
        "\tgroup meshes =\n\t{\n" + mesh("floor", {{{0, 0, -0.2f}, {3, 3, 0}}}) +
        mesh("table", {{{1.0f, 1.0f, 0.65f}, {1.5f, 1.5f, 0.7f}}}) +
        mesh("rug", {{{1.2f, 0.3f, 0}, {2.0f, 1.3f, 0.1f}}}, "\t\t\tstring PathingHint = \"Soft\"\n") +
        mesh("screen", {{{0.2f, 2.0f, 0}, {0.6f, 2.4f, 1.8f}}}, "\t\t\tstring HittestHint = \"ignore\"\n") +
        mesh("bench", {{{2.2f, 2.2f, 0}, {2.6f, 2.6f, 0.4f}}}, "\t\t\tstring PathingHint = \"wood\"\n") +
        mesh("low_tile", {{{0.2f, 0.2f, 0}, {0.5f, 0.5f, 0.04f}}}) + mesh("high_tile", {{{0.2f, 0.6f, 0}, {0.5f, 0.9f, 0.06f}}}) +
        "\t}\n";
    const std::string objects = "\tgroup objects =\n\t{\n" + object("PLANT", "2.5 0.5 0") + object("BOOK", "0.5 1.5 0.6") +
                                object("PLANT", "2.5 1.5 0.5") + object("PLANT", "2.5 2.0 0", "\t\t\tstring PathingHint = \"none\"\n") +
                                "\t}\n";
    Put("content/levels/room.prop",
        "group level =\n{\n\tint version = 1\n\tstring Name = \"Room\"\n\tstring preview = \"p.png\"\n" + Track() + meshes + objects +
            Missions(1) + GameTypes({"KNOWN, 1"}) + "}\n");
    EXPECT_EQ(LoadLevels(), 1u);
    if (!Levels.empty()) Levels[0]->EnsureMap();
    return Levels.empty() ? nullptr : Levels[0];
  }
  static uint8_t Texel(const level* l, float x, float y) {
    return l->MapImage.Pixel(uint32_t(x / CELL_SIZE), uint32_t(y / CELL_SIZE), 0, false);
  }
};

TEST_F(LevelMapTest, TexelsOfTheRoom) {
  level* l = Room();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->MapImage.width, 20u);
  EXPECT_EQ(l->MapImage.height, 20u);
  EXPECT_EQ(l->MapImage.channels, 4u);
  EXPECT_FALSE(l->MapImage.top_down);
  EXPECT_FLOAT_EQ(l->MapWidth, 20 * CELL_SIZE);
  struct row {
    const char* what;
    float x, y;
    uint8_t v;
  };
  const row rows[] = {
      {"open floor", 0.8f, 2.8f, 0xFF},
      {"table top", 1.1f, 1.4f, 0x00},
      {"table over the rug", 1.3f, 1.1f, 0x00},
      {"rug alone", 1.8f, 0.5f, 0xF1},
      {"ignored screen", 0.4f, 2.2f, 0xFF},
      {"mesh of unknown hint", 2.4f, 2.4f, 0xFF},
      {"tile 4 cm high", 0.35f, 0.35f, 0xFF},
      {"tile 6 cm high", 0.35f, 0.75f, 0x00},
      {"low plant", 2.5f, 0.5f, 0x00},
      {"book on a shelf", 0.5f, 1.5f, 0xFF},
      {"stool at 0.5 m", 2.5f, 1.5f, 0x00},
      {"lamp with a pathing hint", 2.5f, 2.0f, 0xFF},
      {"first column", 0.05f, 2.8f, 0xFF},
      {"first row", 0.8f, 0.05f, 0xFF},
      {"last column", 2.99f, 2.8f, 0x00},
      {"last row", 0.8f, 2.99f, 0x00},
  };
  for (const row& r : rows) EXPECT_EQ(int(Texel(l, r.x, r.y)), int(r.v)) << r.what;
  for (uint32_t y = 0; y < l->MapImage.height; ++y)
    for (uint32_t x = 0; x < l->MapImage.width; ++x) {
      const uint8_t v = l->MapImage.Pixel(x, y, 0, false);
      ASSERT_EQ(l->MapImage.Pixel(x, y, 1, false), v);
      ASSERT_EQ(l->MapImage.Pixel(x, y, 3, false), 0);
    }
}

TEST_F(LevelMapTest, WidthFromTheFarCorner) {
  Put("content/levels/wide.prop", LevelText("Wide", Missions(1) + GameTypes({"KNOWN, 1"}),
                                            Mesh("wide", BoxObj({{{4, 2, 0}, {10, 3, 1}}}))));
  ASSERT_EQ(LoadLevels(), 1u);
  Levels[0]->EnsureMap();
  // The map starts at the origin whatever the nearest corner: ceil(10 / 0.15240185) = 66.
  EXPECT_EQ(Levels[0]->MapImage.width, 66u);
  EXPECT_EQ(Levels[0]->MapImage.height, 20u);
}

TEST_F(LevelMapTest, PouredIntoTheGridWithTheGroupsMarked) {
  level* l = Room();
  ASSERT_TRUE(l);
  l->ConversationPlaces.push_back({vector_3(1.6f, 2.2f, 0), 0.5f});
  // Grey levels as an outside picture could hold them.
  const uint8_t greys[] = {0x00, 0x3F, 0x40, 0x7F, 0x80, 0xBF, 0xF0, 0xF1, 0xFF};
  const uint8_t values[] = {0, 0, 0, 0, 2, 2, 15, 15, 1};
  for (uint32_t i = 0; i < 9; ++i)
    for (uint32_t c = 0; c < 3; ++c) l->MapImage.Pixel(i + 1, 3, c, false) = greys[i];
  l->LoadMapPathing();
  int w = 0, h = 0;
  pathing::pathGetSize(&w, &h);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 20);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(pathing::pathGetFootprintValue(i + 1, 3, 1, 1, true), values[i]) << int(greys[i]);
  // 0xF0 cannot come from the caster: reported, and taken as the slowest ground.
  EXPECT_EQ(TakeAsserts().size(), 1u);
  EXPECT_EQ(pathing::pathGetFootprintValue(int(1.8f / CELL_SIZE), int(0.5f / CELL_SIZE), 1, 1, true), 15);
  EXPECT_EQ(pathing::pathGetFootprintValue(int(1.1f / CELL_SIZE), int(1.4f / CELL_SIZE), 1, 1, true), 0);

  // The group: every cell whose centre lies strictly within the radius, and no other.
  int marked = 0, expected = 0;
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 19; ++x) {
      const float dx = (x + 0.5f) * CELL_SIZE - 1.6f, dy = (y + 0.5f) * CELL_SIZE - 2.2f;
      const bool inside = dx * dx + dy * dy < 0.25f;
      expected += inside;
      const int v = pathing::pathGetFootprintValue(x, y, 1, 1, true);
      marked += v == 10;
      if (inside) {
        EXPECT_EQ(v, 10) << x << "," << y;
      }
    }
  EXPECT_EQ(marked, expected);
  EXPECT_GT(expected, 20);
}

TEST_F(LevelMapTest, StampReachesTheWholeRadius) {
  // A radius of 1 m with a 3-cell footprint examines 9 cells each way: ceil(1.1 / cell) + 1.
  Put("content/levels/hall.prop", LevelText("Hall", Missions(1) + GameTypes({"KNOWN, 1"}),
                                            Mesh("hall", world_test::FloorObj(4, 4))));
  ASSERT_EQ(LoadLevels(), 1u);
  level* l = Levels[0];
  const vector_3 c(2.0f, 2.0f, 0);
  l->ConversationPlaces.push_back({c, 1.0f});
  l->LoadMapPathing();
  int cx = 0, cy = 0;
  pathing::pathWorldToCell(&cx, &cy, c);
  int reach = 0;
  for (int x = cx; x < 26; ++x)
    if (pathing::pathGetFootprintValue(x, cy, 1, 1, true) == 10) reach = x - cx;
  EXPECT_EQ(reach, 6);  // the farthest centre inside 1 m
  EXPECT_EQ(pathing::pathGetFootprintValue(cx + 7, cy, 1, 1, true), 1);
}

}  // namespace
