// The level catalogue: game types, inheritance, priorities, the camera track, look-area shares,
// dynamic object descriptions, and refused files.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/hash.h"
#include "object/subsystems/look_area/look_area.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "world/object_desc.h"
#include "world_test_support.h"

namespace {

// Flattens expanded entries into one line, so a table row can check order, type, both numbers and
// text with a single string. An entry reads like KNOWN 2/2 "Complete 2 Known Missions", entries
// are joined by ", ", and an empty vector gives an empty string. Type is used directly as the
// index into GameTypeNames.
std::string Entries(const std::vector<game_type_entry>& v) {
  std::string s;
  // One entry with its separator has to fit in 95 characters; snprintf cuts a longer one short,
  // and the comparison would then fail on the missing tail.
  char b[96];
  for (const game_type_entry& e : v) {
    snprintf(b, sizeof b, "%s%s %u/%u \"%s\"", s.empty() ? "" : ", ", GameTypeNames[e.Type], e.Parameter1,
             e.Parameter2, e.Text.c_str());
    s += b;
  }
  return s;
}

// Runs ExpandGameType over lines it accepts, then over lines it refuses. Accepting a line and
// getting entries from it are separate results: "PICK, 3" with three missions returns true but
// yields nothing.
TEST(GameTypeExpansion, LinesToEntries) {
  struct row {
    const char* line;
    uint32_t missions;
    const char* entries;
  };
  // One or two numbers give the first parameter, and the second comes from the mission count, or
  // for KNOWN repeats the first. Four numbers are two inclusive ranges, the second of them for the
  // second parameter and walked on the outside: "PICK, 1, 2, 3, 4" with 4 missions gives 1/3, 2/3,
  // 1/4, 2/4. PICK and ANY entries appear only where the first number is below the second, which
  // is why "ANY, 0, 4000000000" with 2 missions ends at 1/2.
  const row rows[] = {
      {"PICK, 2, 3", 5, "PICK 2/5 \"Pick 2 of 5 Missions\", PICK 3/5 \"Pick 3 of 5 Missions\""},
      {"KNOWN, 2", 3, "KNOWN 2/2 \"Complete 2 Known Missions\""},
      {"KNOWN, 1", 3, "KNOWN 1/1 \"Complete 1 Known Mission\""},
      {"PICK, 3", 3, ""},
      {"ANY, 1, 2", 4, "ANY 1/4 \"Any 1 of 4 Missions\", ANY 2/4 \"Any 2 of 4 Missions\""},
      {"PICK, 1, 2, 3, 4", 4,
       "PICK 1/3 \"Pick 1 of 3 Missions\", PICK 2/3 \"Pick 2 of 3 Missions\", PICK 1/4 \"Pick 1 of 4 Missions\", "
       "PICK 2/4 \"Pick 2 of 4 Missions\""},
      {"KNOWN, 1, 2, 2, 3", 3,
       "KNOWN 1/1 \"Complete 1 Known Mission\", KNOWN 2/2 \"Complete 2 Known Missions\", "
       "KNOWN 1/1 \"Complete 1 Known Mission\", KNOWN 2/2 \"Complete 2 Known Missions\""},
      // Three numbers read as two.
      {"PICK, 1, 2, 3", 3, "PICK 1/3 \"Pick 1 of 3 Missions\", PICK 2/3 \"Pick 2 of 3 Missions\""},
      // Numbers beyond the missions make no entries and, however large, no endless walk.
      {"ANY, 0, 4000000000", 2, "ANY 0/2 \"Any 0 of 2 Missions\", ANY 1/2 \"Any 1 of 2 Missions\""},
      {"KNOWN, -1", 3, ""},
  };
  for (const row& r : rows) {
    std::vector<game_type_entry> out;
    EXPECT_TRUE(ExpandGameType(r.line, r.missions, &out)) << r.line;
    EXPECT_EQ(Entries(out), r.entries) << r.line;
  }
  // With four missions these fail for different reasons: an unknown name, a name without numbers,
  // a pair with equal ends, a pair reaching 9, and a pair that runs downwards.
  const char* refused[] = {"SOME, 1", "PICK", "PICK, 2, 2", "PICK, 1, 2, 3, 9", "ANY, 3, 2, 1, 1"};
  for (const char* line : refused) {
    std::vector<game_type_entry> out;
    EXPECT_FALSE(ExpandGameType(line, 4, &out)) << line;
    // A refused line must leave the output vector as empty as it came in, so a caller cannot pick
    // up half an expansion.
    EXPECT_TRUE(out.empty()) << line;
  }
}

// Adds nothing to WorldTest; it gives these tests their own suite name. They share one pattern:
// write content files with Put, call LoadLevels once, then look at Levels and the captured log.
class LevelTest : public WorldTest {};

// Loads one level that mixes usable and unusable entries and checks the resulting record field by
// field. An unknown game type or identity costs only that entry and a log line, not the level.
TEST_F(LevelTest, RecordFromTheFile) {
  // The two boxes of the room together span x 0 to 3, y 0 to 4 and z -0.1 to 2.5, which are the
  // bounds expected further down. NOPE and the lower-case "guard" are there to be ignored.
  Put("content/levels/a.prop",
      LevelText("Gallery",
                "\tint NumPartygoers = 12\n\tfloat MatchDuration = 240\n\tstring Description = \"d\"\n" + Missions(3) +
                    GameTypes({"KNOWN, 2", "NOPE, 1", "PICK, 1, 2"}) +
                    "\tgroup special_characters =\n\t{\n\t\tstring identity = \"WAITER\"\n\t\tstring identity = "
                    "\"guard\"\n\t\tstring identity = \"SECURITY_GUARD\"\n\t\tstring identity = \"WAITER\"\n\t}\n"
                    "\tgroup objects =\n\t{\n"
                    "\t\tgroup object =\n\t\t{\n\t\t\tstring type = \"SECURITY_GUARD_POST\"\n\t\t\tvector_3 position = 1 2 0\n\t\t\tvector_3 rotation = 0 0 90\n\t\t}\n"
                    "\t\tgroup object =\n\t\t{\n\t\t\tstring type = \"CONVERSATION_GROUP\"\n\t\t\tvector_3 position = 1.5 1.5 0\n\t\t\tvector_3 scale = 0.8 0 0\n\t\t}\n"
                    "\t}\n",
                Mesh("room", world_test::BoxObj({{{0, 0, -0.1f}, {3, 4, 0}}, {{0, 0, 0}, {0.2f, 4, 2.5f}}}))));
  // Has to be an ASSERT: the next line takes Levels[0], which does not exist if the load failed.
  ASSERT_EQ(LoadLevels(), 1u);
  level* l = Levels[0];
  EXPECT_STREQ(l->Name(), "Gallery");
  EXPECT_EQ(l->NumPartygoers, 12);
  EXPECT_FLOAT_EQ(l->MatchDuration, 240);
  EXPECT_EQ(l->Missions.size(), 3u);
  EXPECT_EQ(l->Missions[0], "bug_ambassador");
  // Game types are expanded in file order against the three missions, so "PICK, 1, 2" becomes two
  // entries and the unknown NOPE leaves no gap.
  EXPECT_EQ(Entries(l->GameTypes), "KNOWN 2/2 \"Complete 2 Known Missions\", PICK 1/3 \"Pick 1 of 3 Missions\", "
                                   "PICK 2/3 \"Pick 2 of 3 Missions\"");
  EXPECT_NE(CapturedLog().find("unknown game type (NOPE, 1) in level, ignoring"), std::string::npos);
  // File order and duplicates are kept: WAITER, SECURITY_GUARD, WAITER become 2, 1, 2. Identity
  // names are matched with case, so "guard" drops out.
  EXPECT_EQ(l->SpecialIdentities, (std::vector<uint32_t>{2, 1, 2}));
  EXPECT_NE(CapturedLog().find("unknown special character identity (guard) in level, ignoring"), std::string::npos);
  // The guard post is read out of the objects group into fields of its own: the z rotation, in
  // degrees in the file, becomes the facing in radians.
  EXPECT_FLOAT_EQ(l->GuardPostFacing, ContentDegreesToRadians(90));
  EXPECT_FLOAT_EQ(l->GuardPostPosition.y, 2);
  ASSERT_EQ(l->ConversationPlaces.size(), 1u);
  // The radius is the x part of the scale, 0.8 here; the zeros in y and z do not matter.
  EXPECT_FLOAT_EQ(l->ConversationPlaces[0].radius, 0.8f);
  EXPECT_TRUE(l->Objects.empty());  // neither entry is an object
  EXPECT_FLOAT_EQ(l->BoundsMin.z, -0.1f);
  EXPECT_FLOAT_EQ(l->BoundsMax.x, 3);
  EXPECT_FLOAT_EQ(l->BoundsMax.y, 4);
  EXPECT_FLOAT_EQ(l->BoundsMax.z, 2.5f);
  // Loading chooses no game type. The index is -1 because 0 would already mean the first entry.
  EXPECT_EQ(l->ActiveGameTypeIndex, -1);
  EXPECT_EQ(l->Active, 0);
  // Without a sniper_camera group the yaw has no lower limit, expressed as the lowest float.
  EXPECT_FLOAT_EQ(l->YawMin, -FLT_MAX);
  EXPECT_EQ(l->MapObject->Type, object_types::MAP);
  EXPECT_EQ(l->Mesh->Meshes.size(), 1u);
  // The fallback is an empty string, so this passes only if the mesh's own properties really hold
  // "none".
  EXPECT_STREQ(GetSubPropertyString(l->Mesh->Meshes[0]->SubProperty, "PathingHint", ""), "none");
  // No picture could be made without a drawing context: no texture, nothing divided by zero.
  EXPECT_EQ(l->PreviewTexture, 0u);
  EXPECT_TRUE(std::isfinite(l->PreviewAspect));
  // MapImage is read only after EnsureMap. The room's 3 by 4 comes to about 19.7 by 26.2 cells,
  // and partly covered cells count as whole ones.
  l->EnsureMap();
  EXPECT_EQ(l->MapImage.width, 20u);   // ceil(3 / 0.15240185)
  EXPECT_EQ(l->MapImage.height, 27u);  // ceil(4 / 0.15240185)
}

// The default priority is a file's place in the listing, counted before files are skipped.
// Disabling one level therefore does not shift the priorities of those after it.
TEST_F(LevelTest, SkippedFilesStillCountForThePriority) {
  const std::string base = Missions(1) + GameTypes({"KNOWN, 1"});
  Put("content/levels/a.prop", LevelText("A", base));
  // This file, the one without a version and the one with DebugLevel = 2 are left out for three
  // different reasons, yet take up places 1, 2 and 3.
  Put("content/levels/b.prop", LevelText("B", base + "\tint LevelDisabled = 1\n"));
  Put("content/levels/c.prop", "group level =\n{\n\tstring Name = \"C\"\n}\n");  // version 0
  Put("content/levels/d.prop", LevelText("D", base + "\tint DebugLevel = 2\n"));
  Put("content/levels/e.prop", LevelText("E", base));
  // An explicit priority replaces the place in the listing. F would have been 5; with -1 it sorts
  // ahead of A at 0.
  Put("content/levels/f.prop", LevelText("F", base + "\tfloat LevelPriority = -1\n"));
  Put("content/levels/notes.txt", "not a level");
  ASSERT_EQ(LoadLevels(), 3u);
  EXPECT_STREQ(Levels[0]->Name(), "F");
  EXPECT_STREQ(Levels[1]->Name(), "A");
  EXPECT_STREQ(Levels[2]->Name(), "E");
  EXPECT_FLOAT_EQ(Levels[1]->Priority, 0);
  // E is the fifth file, a to e being 0 to 4, so it gets 4 although only A was loaded before it.
  EXPECT_FLOAT_EQ(Levels[2]->Priority, 4);
  const std::string log = CapturedLog();
  EXPECT_NE(log.find("level disabled\n"), std::string::npos);
  EXPECT_NE(log.find("skipping old version (0)\n"), std::string::npos);
  // A skipped file still gets its closing "done" line in the log.
  EXPECT_NE(log.find("...\"content/levels/c.prop\" done.\n"), std::string::npos);
  // Skipping a file is a normal outcome and must not trip a check.
  EXPECT_TRUE(TakeAsserts().empty());
}

// A child keeps what it states itself and takes the rest from the file named in Inherit, before
// the level is built. The child and the bare level share a parent and differ in whether they bring
// their own mesh.
TEST_F(LevelTest, InheritanceFillsInWhatTheFileLacks) {
  const std::string parent_mesh = Mesh("parent", world_test::FloorObj(4, 4));
  // The parent ends in .txt and so is not listed as a level of its own. Its LevelDisabled = 1 must
  // stay with it: if children inherited that key, neither would load.
  Put("content/levels/base/parent.txt",
      LevelText("Parent",
                Missions(4) + GameTypes({"ANY, 1"}) + "\tint NumPartygoers = 9\n\tint LevelDisabled = 1\n"
                "\tgroup sniper_camera =\n\t{\n\t\tfloat SpeedScale = 2\n"
                "\t\tgroup waypoint =\n\t\t{\n\t\t\tvector_3 position = 0 0 0\n\t\t}\n"
                "\t\tgroup waypoint =\n\t\t{\n\t\t\tvector_3 position = 3 4 0\n\t\t}\n\t}\n",
                parent_mesh));
  // Own meshes: the parent's mesh group merges into the child's first one and adds no mesh.
  Put("content/levels/child.prop",
      "group level =\n{\n\tint version = 1\n\tstring Inherit = \"base/parent.txt\"\n\tstring Name = \"Child\"\n"
      "\tint NumPartygoers = 3\n\tgroup meshes =\n\t{\n\t\tgroup mesh =\n\t\t{\n\t\t\tstring filename = \"" +
          Mesh("child", world_test::FloorObj(2, 2)) + "\"\n\t\t}\n\t}\n}\n");
  // No meshes of its own: all of the parent's.
  Put("content/levels/bare.prop", "group level =\n{\n\tint version = 1\n\tstring Inherit = \"base/parent.txt\"\n"
                                  "\tstring Name = \"Bare\"\n}\n");
  // A level whose parent cannot be found is skipped instead of being built from its own keys
  // alone.
  Put("content/levels/orphan.prop", "group level =\n{\n\tint version = 1\n\tstring Inherit = \"base/none.prop\"\n}\n");
  ASSERT_EQ(LoadLevels(), 2u);
  level* child = Find("Child");
  level* bare = Find("Bare");
  // Both pointers are used without further tests below, so a missing level has to stop here.
  ASSERT_TRUE(child && bare);
  // The child's own 3 wins over the parent's 9, while the bare level, which states no number, gets
  // 9.
  EXPECT_EQ(child->NumPartygoers, 3);
  EXPECT_EQ(bare->NumPartygoers, 9);
  EXPECT_EQ(child->Missions.size(), 4u);
  // The line is expanded after the merge: "ANY, 1" meets the four inherited missions and becomes 1
  // of 4.
  EXPECT_EQ(Entries(child->GameTypes), "ANY 1/4 \"Any 1 of 4 Missions\"");
  ASSERT_EQ(child->Mesh->Meshes.size(), 1u);
  // The child's bounds come from its own 2 by 2 floor and the bare level's from the inherited 4 by
  // 4 one, which shows whose mesh file each of them loaded.
  EXPECT_FLOAT_EQ(child->BoundsMax.x, 2);
  EXPECT_FLOAT_EQ(bare->BoundsMax.x, 4);
  EXPECT_FLOAT_EQ(child->SpeedScale, 2);
  ASSERT_EQ(child->Waypoints.size(), 2u);
  // The parent's two waypoints lie at (0, 0, 0) and (3, 4, 0), so the inherited track is a 3-4-5
  // triangle's long side.
  EXPECT_FLOAT_EQ(child->TrackLength(), 5);
  EXPECT_NE(CapturedLog().find("inherits from \"base/parent.txt\"\n"), std::string::npos);
  EXPECT_NE(CapturedLog().find("couldn't find parent, skipping\n"), std::string::npos);
}

// Checks the track's length and when it counts as closed: the last waypoint must equal the first
// in position and in target. Each row spells a track in letters, one per waypoint.
TEST_F(LevelTest, CameraTrack) {
  struct row {
    const char* waypoints;
    bool closed;
    float length;
  };
  auto wp = [](const char* p, const char* t) {
    return std::string("\t\tgroup waypoint =\n\t\t{\n\t\t\tvector_3 position = ") + p + "\n\t\t\tvector_3 target = " + t +
           "\n\t\t}\n";
  };
  // From a to b and from b to c is 5 each, and from c back to a is 6. So "abc" measures 10 and
  // "abca" 16.
  const std::string a = wp("0 0 1", "5 5 0"), b = wp("3 4 1", "5 5 0"), c = wp("6 0 1", "5 5 0");
  const row rows[] = {
      {"a", true, 0},  // one waypoint is its own end
      {"abc", false, 10},
      {"abca", true, 16},
      {"abcA", false, 16},  // same position, another target
  };
  int n = 0;
  for (const row& r : rows) {
    std::string body;
    for (const char* k = r.waypoints; *k; ++k)
      body += *k == 'a' ? a : *k == 'b' ? b : *k == 'c' ? c : wp("0 0 1", "5 5 1");
    // The row number goes into the level's name, which is how the checks below find the level
    // belonging to a row.
    Put("content/levels/t" + std::to_string(n) + ".prop",
        LevelText("T" + std::to_string(n), Missions(1) + GameTypes({"KNOWN, 1"}) +
                                               "\tgroup sniper_camera =\n\t{\n\t\tint ZYaw = 1\n\t\tfloat YawMin = -90\n" + body + "\t}\n"));
    ++n;
  }
  ASSERT_EQ(LoadLevels(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // Looked up by name, so the result does not hang on the order of Levels.
    level* l = Find("T" + std::to_string(i));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->ClosedTrack, rows[i].closed) << i;
    EXPECT_FLOAT_EQ(l->TrackLength(), rows[i].length) << i;
    EXPECT_EQ(l->ZYaw, 1);
    // Only YawMin is given, in degrees, and is converted. The absent YawMax stays at FLT_MAX,
    // meaning no upper limit.
    EXPECT_FLOAT_EQ(l->YawMin, ContentDegreesToRadians(-90));
    EXPECT_FLOAT_EQ(l->YawMax, FLT_MAX);
  }
}

// An area's share is its width times height times weight, divided by the sum of the same over the
// level's look areas, with those on bookcases left out of the sum.
TEST_F(LevelTest, LookAreaSharesLeaveBookcasesOut) {
  const std::string shelf = Mesh("shelf", world_test::BoxObj({{{0, 0, 0}, {1, 0.3f, 2}}}));
  // The extra text is pasted in front of the closing brace, so it has to consist of whole lines
  // ending in a newline.
  auto object = [](const char* type, const std::string& extra) {
    return std::string("\t\tgroup object =\n\t\t{\n\t\t\tstring type = \"") + type + "\"\n" + extra + "\t\t}\n";
  };
  // Scale x and y are the area's sides and the weight multiplies their product: "2 1 0" with
  // weight 0.5 counts as 1, the same as "1 1 0" with weight 1.
  auto area = [](const char* scale, const char* weight) {
    return std::string("\t\t\tgroup child =\n\t\t\t{\n\t\t\t\tstring type = \"LOOK_AREA\"\n\t\t\t\tvector_3 scale = ") +
           scale + "\n\t\t\t\tfloat LookAreaWeight = " + weight + "\n\t\t\t}\n";
  };
  Put("content/levels/a.prop",
      LevelText("Looks", Missions(1) + GameTypes({"KNOWN, 1"}) + "\tgroup objects =\n\t{\n" +
                             object("PAINTING", area("1 1 0", "1") + area("2 1 0", "0.5")) +
                             object("BOOKCASE", "\t\t\tstring mesh = \"" + shelf +
                                                    "\"\n\t\t\tvector_3 color = 0.8 0.1 0.2\n" + area("4 4 0", "1")) +
                             object("WINDOW", area("1 2 0", "1")) + "\t}\n"));
  ASSERT_EQ(LoadLevels(), 1u);
  level* l = Levels[0];
  // The objects stay in file order, so indices 0, 1 and 2 are the painting, the bookcase and the
  // window.
  ASSERT_EQ(l->Objects.size(), 3u);
  // Weighted sizes 1, 1 and 2 of a total 4; the bookcase's 16 counts for nothing.
  const look_area::look_area_data* painting = look_area::GetSubsystem(l->Objects[0]);
  const look_area::look_area_data* bookcase = look_area::GetSubsystem(l->Objects[1]);
  const look_area::look_area_data* window = look_area::GetSubsystem(l->Objects[2]);
  EXPECT_FLOAT_EQ(l->AreaFraction(painting, 0), 0.25f);
  EXPECT_FLOAT_EQ(l->AreaFraction(painting, 1), 0.25f);
  EXPECT_FLOAT_EQ(l->AreaFraction(window, 0), 0.5f);
  // A bookcase may have look areas; asking for their share is valid and answers 0.
  EXPECT_FLOAT_EQ(l->AreaFraction(bookcase, 0), 0);
  // The colour written in the object's block is found again in a "bookcase" group of its
  // properties; the bar in the path steps into a group.
  const vector_3 colour = GetSubPropertyVector3(l->Objects[1]->Properties, "bookcase|color", vector_3());
  EXPECT_FLOAT_EQ(colour.x, 0.8f);
  EXPECT_FLOAT_EQ(colour.z, 0.2f);
  for (object_system::object* o : l->Objects) EXPECT_TRUE(o->Flags & object_system::object::UNMANAGED);
}

// Descriptions in content/objects are sorted into every loaded level under the hash of their type.
// Of the seven files written here only martini and highball qualify.
TEST_F(LevelTest, DynamicObjectDescriptionsPerLevel) {
  const std::string base = Missions(1) + GameTypes({"KNOWN, 1"});
  Put("content/levels/a.prop", LevelText("A", base));
  Put("content/levels/b.prop", LevelText("B", base));
  // The others drop out because they have no version, are disabled, name no type, do not parse,
  // or, like the statue, sit in a subfolder.
  Put("content/objects/martini.prop", "group o =\n{\n\tint version = 1\n\tstring type = \"DRINK\"\n\tstring SubType = \"MARTINI\"\n}\n");
  Put("content/objects/highball.prop", "group o =\n{\n\tint version = 1\n\tstring type = \"Drink\"\n}\n");
  Put("content/objects/old.prop", "group o =\n{\n\tstring type = \"TRAY\"\n}\n");
  Put("content/objects/off.prop", "group o =\n{\n\tint version = 1\n\tint disable = 1\n\tstring type = \"TRAY\"\n}\n");
  Put("content/objects/untyped.prop", "group o =\n{\n\tint version = 1\n}\n");
  Put("content/objects/broken.prop", "group o =\n{\n\tint version = \n");
  Put("content/objects/statues/s.prop", "group o =\n{\n\tint version = 1\n\tstring type = \"STATUE\"\n}\n");
  ASSERT_EQ(LoadLevels(), 2u);
  for (level* l : Levels) {
    ASSERT_EQ(l->DynamicObjectProps.size(), 2u);
    // The key ignores case, so "DRINK" and "Drink" fall under the same one.
    EXPECT_EQ(l->DynamicObjectProps.count(HashNoCase("DRINK")), 2u);
    // Listing order: highball before martini.
    const property* first = l->DynamicObjectProps.find(HashNoCase("DRINK"))->second;
    EXPECT_STREQ(GetSubPropertyString(first, "filename", ""), "highball.prop");
    // The loader adds filename and filehash itself; neither is in the file. Property integers are
    // signed, so the value is cast back before it is compared with the unsigned hash.
    EXPECT_EQ(uint32_t(GetSubPropertyInt(first, "filehash", 0)), HashNoCase("highball.prop"));
  }
  // Each level has its own copies.
  EXPECT_NE(Levels[0]->DynamicObjectProps.begin()->second, Levels[1]->DynamicObjectProps.begin()->second);
  const std::string log = CapturedLog();
  EXPECT_NE(log.find("skipping old version (0)\n"), std::string::npos);
  EXPECT_NE(log.find("disabled\n"), std::string::npos);
  // A description that fails to parse is logged with its line and does not stop the levels or the
  // other descriptions from loading.
  EXPECT_NE(log.find("\"content/objects/broken.prop\" skipped: line"), std::string::npos) << log;
}

// Builds an objects group with a single conversation group. Position and radius go in as text, so
// a test can write numbers of any size; the radius takes the x place of the scale.
std::string Conversation(const char* position, const char* radius) {
  return std::string("\tgroup objects =\n\t{\n\t\tgroup object =\n\t\t{\n\t\t\tstring type = \"CONVERSATION_GROUP\"\n") +
         "\t\t\tvector_3 position = " + position + "\n\t\t\tvector_3 scale = " + radius + " 1 1\n\t\t}\n\t}\n";
}

// Each row is a level with one thing wrong, and its own log line must name that reason. The good
// levels listed before and after the rows show that a refusal does not stop the load.
TEST_F(LevelTest, UnusableLevelsAreRefusedWithTheirReason) {
  // The shared valid part. A row adds its one mistake to this, so that no other reason can come up
  // first.
  const std::string ok = Missions(2) + GameTypes({"KNOWN, 1"});
  const std::string floor = Mesh("floor", world_test::FloorObj(3, 3));
  struct row {
    const char* file;
    std::string text;
    const char* reason;
  };
  // Some rows depend on numbers. "PICK, 2" with two missions expands to nothing, leaving no
  // playable type. The 80-mission row spans 81 by 81 pairs on each line, so more than 1000 remain
  // even after the impossible ones drop out. The 9980 by 155 floor needs about 66 million map
  // cells. Equal yaw limits are not covered, only YawMin 30 above YawMax 10.
  const std::vector<row> rows = {
      {"a_syntax.prop", "group level =\n{\n\tint version = 1\n\tstring Name = \n", "line "},
      {"b_types.prop", LevelText("B", Missions(2) + GameTypes({"PICK, 2"}), floor), "no playable game type"},
      {"c_mesh.prop", LevelText("C", ok, "m/missing.obj"), "mesh file \"content/m/missing.obj\" is missing"},
      {"d_nomesh.prop", "group level =\n{\n\tint version = 1\n\tstring Name = \"D\"\n\tstring preview = \"p.png\"\n" + ok + "}\n",
       "no level meshes"},
      {"e_name.prop", LevelText("", ok, floor), "no \"Name\""},
      {"f_preview.prop",
       "group level =\n{\n\tint version = 1\n\tstring Name = \"F\"\n\tstring preview = \"none.png\"\n\tgroup meshes =\n\t{\n"
       "\t\tgroup mesh =\n\t\t{\n\t\t\tstring filename = \"" + floor + "\"\n\t\t}\n\t}\n" + ok + "}\n",
       "preview picture \"content/none.png\" is missing"},
      {"g_film.prop", LevelText("G", "\tgroup missions =\n\t{\n\t\tstring mission = \"transfer_microfilm\"\n\t}\n" +
                                          GameTypes({"KNOWN, 1"}), floor),
       "mission transfer_microfilm needs 2 BOOKCASE objects"},
      {"h_statues.prop", LevelText("H", "\tgroup missions =\n\t{\n\t\tstring mission = \"swap_statue\"\n\t}\n" +
                                          GameTypes({"KNOWN, 1"}), floor),
       "mission swap_statue needs 1 STATUE object"},
      {"i_dup.prop", LevelText("Good", ok, floor), "another level is already named \"Good\""},
      {"j_path.prop", LevelText("J", ok, "../../etc/passwd"), "mesh file \"content/../../etc/passwd\" is missing"},
      {"k_below.prop", LevelText("K", ok, Mesh("neg", world_test::BoxObj({{{-5, -5, 0}, {-1, -1, 1}}}))),
       "the level meshes do not reach into positive x and y"},
      {"l_huge.prop", LevelText("L", ok, Mesh("huge", world_test::FloorObj(10, 400))), "the level is too large for the pathing grid"},
      {"m_empty.prop", LevelText("M", ok, Mesh("empty", "# nothing\n")), "holds no triangles"},
      {"n_object.prop", LevelText("N", ok + "\tgroup objects =\n\t{\n\t\tgroup object =\n\t\t{\n\t\t\tstring type = \"PLANT\"\n"
                                             "\t\t\tstring mesh = \"m/gone.obj\"\n\t\t}\n\t}\n", floor),
       "object mesh file \"content/m/gone.obj\" is missing"},
      // Files that would hang or blow up the game unless refused.
      {"o_radius.prop", LevelText("O", ok + Conversation("1.5 1.5 0", "100000"), floor),
       "a conversation group does not fit the level"},
      {"o_radius_overflow.prop", LevelText("O2", ok + Conversation("1.5 1.5 0", "300000000"), floor),
       "a conversation group does not fit the level"},
      {"o_far.prop", LevelText("O3", ok + Conversation("300000000000000000000000000000000000000 1 0", "1"), floor),
       "a conversation group does not fit the level"},
      {"p_types.prop", LevelText("P", Missions(80) + GameTypes({"ANY, 0, 80, 0, 80", "KNOWN, 0, 80, 0, 80"}), floor),
       "more than 1000 game types"},
      {"q_map.prop", LevelText("Q", ok, Mesh("wide", world_test::FloorObj(9980, 155))), "above the limit of 1048576"},
      {"r_duration.prop", LevelText("R", ok + "\tfloat MatchDuration = -5\n", floor), "\"MatchDuration\""},
      {"s_track.prop", LevelText("S", ok + "\tgroup sniper_camera =\n\t{\n\t}\n", floor),
       "the sniper camera has no waypoints"},
      {"t_yaw.prop",
       LevelText("T", ok + "\tgroup sniper_camera =\n\t{\n\t\tint YawMinMax = 1\n\t\tfloat YawMin = 30\n"
                           "\t\tfloat YawMax = 10\n\t\tgroup waypoint =\n\t\t{\n\t\t}\n\t}\n", floor),
       "\"YawMin\" is above \"YawMax\""},
      {"u_waypoint.prop",
       LevelText("U", ok + "\tgroup sniper_camera =\n\t{\n\t\tgroup waypoint =\n\t\t{\n\t\t}\n"
                           "\t\tgroup waypoint =\n\t\t{\n\t\t\tvector_3 position = 300000000000000000000000000000000000000 0 0\n\t\t}\n\t}\n", floor),
       "a sniper camera waypoint lies out of reach"},
  };
  // Must sort before i_dup.prop, which reuses the name "Good": the first file with a name keeps it
  // and the later one is refused.
  Put("content/levels/a_good.prop", LevelText("Good", ok, floor));
  for (const row& r : rows) Put("content/levels/" + std::string(r.file), r.text);
  Put("content/levels/z_good.prop", LevelText("Also good", ok, floor));
  ASSERT_EQ(LoadLevels(), 2u);
  EXPECT_TRUE(Find("Good") && Find("Also good"));
  const std::string log = CapturedLog();
  for (const row& r : rows) {
    const std::string line = std::string("Level \"content/levels/") + r.file + "\" refused: ";
    const size_t at = log.find(line);
    // Must stop the test on failure, since the substr below would be given a start position that
    // does not exist.
    ASSERT_NE(at, std::string::npos) << r.file << "\n" << log;
    // Cuts out the rest of this one log line, so a reason logged for another file cannot satisfy
    // the row.
    const std::string rest = log.substr(at + line.size(), log.find('\n', at) - at - line.size());
    EXPECT_NE(rest.find(r.reason), std::string::npos) << r.file << ": " << rest;
  }
  // Refusals are log lines, not failed checks (the one check is the mesh library's own, about the
  // empty mesh), and leave no object behind.
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"vertices"});
  EXPECT_TRUE(object_system::ManagedObjects.empty());
}

// Every level keeps its map: once the catalogue's maps fill their share, further big levels are
// refused, while the small ones still fit.
TEST_F(LevelTest, TheCataloguesMapsHaveACap) {
  const std::string ok = Missions(2) + GameTypes({"KNOWN, 1"});
  // 150 / 0.15240185 is about 984.2, hence 985 cells a side and 970225 in all. That is below the
  // 1048576 allowed for one map, so each of these levels would load on its own.
  const std::string big = Mesh("big", world_test::FloorObj(150, 150));  // 985 x 985 cells
  // Five equal levels in listing order; four fit together, and the fifth, e, is the one that goes
  // over.
  for (char c : std::string("abcde")) Put(std::string("content/levels/") + c + ".prop", LevelText(std::string(1, c), ok, big));
  // Comes after the refused level in the listing, so it also shows that the refusal used up no
  // room.
  Put("content/levels/f.prop", LevelText("small", ok));
  ASSERT_EQ(LoadLevels(), 5u);
  EXPECT_FALSE(Find("e"));
  EXPECT_TRUE(Find("small"));
  EXPECT_NE(CapturedLog().find("Level \"content/levels/e.prop\" refused: the maps of the levels loaded so far leave no "
                               "room for this level's 970225 cells"),
            std::string::npos)
      << CapturedLog();
}

// A parent of 60,000 keys merges into its child in one pass over each group (it once took a scan
// of the child per key), and the first entry of a name still takes the rest.
TEST_F(LevelTest, AHugeParentMergesByName) {
  // Every key's value is its own number, so a value landing under the wrong name would show.
  std::string keys = "\tgroup extra =\n\t{\n";
  for (int i = 0; i < 60000; ++i) keys += "\t\tint k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  // Repeats one plain key and one group within the parent itself, to test merging of duplicates as
  // well as of parent and child.
  keys += "\t\tint k7 = 99\n\t\tgroup g =\n\t\t{\n\t\t\tint a = 1\n\t\t}\n\t\tgroup g =\n\t\t{\n\t\t\tint b = 2\n\t\t}\n\t}\n";
  Put("content/levels/parent.txt", LevelText("Parent", Missions(2) + GameTypes({"KNOWN, 1"}) + keys));
  // The child has the same group with one key, so the merge has to go inside the group and not
  // just take the parent's whole.
  Put("content/levels/child.prop", "group level =\n{\n\tint version = 1\n\tstring Inherit = \"parent.txt\"\n"
                                   "\tstring Name = \"Child\"\n\tgroup extra =\n\t{\n\t\tint k5 = -5\n\t}\n}\n");
  ASSERT_EQ(LoadLevels(), 1u);
  const property* extra = FindSubPropertyByName(Levels[0]->Properties, "extra");
  ASSERT_TRUE(extra);
  int n = 0;
  // Counts the direct entries only; what lies inside g is not included.
  for (const property* p = FirstSubProperty(extra); p; p = p->Next) ++n;
  // 60000 different keys and one g. The child's k5 is among them, not an extra entry.
  EXPECT_EQ(n, 60001);  // the second k7 and the second g merge into the first ones
  EXPECT_EQ(GetSubPropertyInt(extra, "k5", 0), -5);
  EXPECT_EQ(GetSubPropertyInt(extra, "k59999", 0), 59999);
  // The first k7 stands and the later 99 is dropped. Groups behave differently: both g blocks
  // contribute, so a and b are found in one group.
  EXPECT_EQ(GetSubPropertyInt(extra, "k7", 0), 7);
  EXPECT_EQ(GetSubPropertyInt(extra, "g|a", 0), 1);
  EXPECT_EQ(GetSubPropertyInt(extra, "g|b", 0), 2);
}

}  // namespace
