// The party's places and things in the built package, checked by the rules the game's loaders and
// situations rely on: every level's keys, game types and mission lines; every object type known,
// its mesh loading and its look areas and hardpoints where the behaviours look for them; the
// statue variants, the objects handed out in play, the mission files; and each level's walking
// grid, made the way the level loader makes it, poured into the object system's pathing map.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "base/gl/obj.h"
#include "base/gl/simple_mesh.h"
#include "base/image/image.h"
#include "base/utils.h"
#include "content/world.h"
#include "content_test_support.h"
#include "object/subsystems/pathing/pathing_map.h"

namespace {

using content::Children;

// Rotations in the property files are in degrees. ReadBlock and MakeMap use this to turn them into
// the radians that the trigonometry here works in.
constexpr float Pi = 3.14159265358979f;
// Side of one walking grid cell in world units. MakeMap divides by it to size the grid, and cell
// centres go back to the world as (index + 0.5) * Cell, so both directions must use the same
// value.
constexpr float Cell = 0.15240185f;

using tree_ptr = std::unique_ptr<property, void (*)(property*)>;
// The returned pointer owns the tree and is null when the file can't be loaded. Keep it alive for
// as long as property pointers taken from it are in use.
tree_ptr LoadTree(const std::string& path) { return tree_ptr(LoadProperties(path.c_str(), nullptr), DestroyProperty); }

std::vector<std::string> Strings(const property* tree, const char* group, const char* name) {
  std::vector<std::string> out;
  for (property* p : Children(FindSubPropertyByName(tree, group), name)) out.push_back(GetPropertyString(p, ""));
  return out;
}

// The lookup list for the type of a level object. It also holds names that the level test refuses
// right after the lookup, such as CHARACTER and STATUE, so being listed here doesn't mean a level
// may place it.
const char* const ObjectTypeNames[] = {"CHARACTER", "BOOKCASE", "PEDESTAL", "STATUE", "PAINTING", "WINDOW",
                                       "PLANT",     "BOOK",     "DRINK",    "MAP",    "UNKNOWN"};
// These names are matched against the start of a level's mission lines, where a number may follow
// the name. The same names are the file names under content/situations.
const char* const Missions[] = {"bug_ambassador", "double_agent", "transfer_microfilm", "swap_statue",
                                "inspect_statues", "seduction",    "purloin_guestlist"};

// One playable combination. type is the index into the names of ExpandGameType: 0 KNOWN, 1 PICK, 2
// ANY. KNOWN stores the same number in p1 and p2, while the others store a in p1 and the larger c
// in p2.
struct game_entry {
  int type;
  unsigned p1, p2;
};

// The game type expansion of the level loader, for one line and m mission lines. False when the
// line names no type or carries no number.
bool ExpandGameType(const std::string& line, unsigned m, std::vector<game_entry>* out) {
  static const char* const names[] = {"KNOWN", "PICK", "ANY"};
  for (int t = 0; t < 3; ++t) {
    // The name must stand at the very start of the line and in capitals, so "known, 2" matches
    // none of the three and ends in the false at the bottom.
    if (line.rfind(names[t], 0) != 0) continue;
    // The formats grow out of each other: for PICK they are "PICK, %u", "PICK, %u, %u" and "PICK,
    // %u, %u, %u, %u".
    const std::string f1 = std::string(names[t]) + ", %u", f2 = f1 + ", %u", f4 = f2 + ", %u, %u";
    unsigned p1 = 0, p2 = 0, p3 = m, p4 = m;
    // The longest format goes first, because a shorter one would also match the start of a longer
    // line and drop its last numbers. A line with three numbers converts only three here and falls
    // through to the form with two.
    if (sscanf(line.c_str(), f4.c_str(), &p1, &p2, &p3, &p4) == 4) {
      if (p2 < p1 || p4 < p3 || p4 > m) return false;
    } else if (sscanf(line.c_str(), f2.c_str(), &p1, &p2) == 2) {
      // With two numbers the range must really rise, so "ANY, 2, 2" is refused. The form with four
      // numbers does allow equal ends.
      if (p2 <= p1) return false;
      // This reset matters: the failed attempt with four numbers may already have written p3.
      // "PICK, 1, 2, 3" with five missions leaves 3 there, and must still expand against 5.
      p3 = p4 = m;
    } else if (sscanf(line.c_str(), f1.c_str(), &p1) == 1) {
      p2 = p1;
      p3 = p4 = m;
    } else {
      return false;
    }
    // KNOWN accepts a equal to c, the others need a below c. "PICK, 1, 2, 3, 4" gives 1 of 3, 2 of
    // 3, 1 of 4 and 2 of 4. "PICK, 3" with three missions gives nothing, since 3 < 3 fails.
    for (unsigned c = p3; c <= p4; ++c)
      for (unsigned a = p1; a <= p2; ++a)
        if (t == 0 ? a <= c : a < c) out->push_back({t, a, t == 0 ? a : c});
    // A well-formed line is a success even when it adds no entry. Entries are appended to what out
    // already holds, so one vector can collect several lines.
    return true;
  }
  return false;
}

// Each case gives a line, the number of mission lines and the entries expected in their exact
// order, outer loop over p3 to p4 and inner loop over p1 to p2. Repeated entries are kept, as the
// second KNOWN case shows.
TEST(ContentGameTypeExpansion, FollowsTheLoadersExamples) {
  const struct {
    const char* line;
    unsigned missions;
    std::vector<game_entry> want;
  } cases[] = {
      {"KNOWN, 2", 3, {{0, 2, 2}}},
      {"PICK, 3", 3, {}},
      {"ANY, 1, 2", 4, {{2, 1, 4}, {2, 2, 4}}},
      {"PICK, 1, 2, 3, 4", 4, {{1, 1, 3}, {1, 2, 3}, {1, 1, 4}, {1, 2, 4}}},
      {"KNOWN, 1, 2, 2, 3", 3, {{0, 1, 1}, {0, 2, 2}, {0, 1, 1}, {0, 2, 2}}},
      {"PICK, 1, 2, 3", 5, {{1, 1, 5}, {1, 2, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<game_entry> got;
    ASSERT_TRUE(ExpandGameType(c.line, c.missions, &got));
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.want[i].type);
      EXPECT_EQ(got[i].p1, c.want[i].p1);
      EXPECT_EQ(got[i].p2, c.want[i].p2);
    }
  }
  std::vector<game_entry> got;
  // A bare name has no number to read, and a name in small letters matches no type. These are the
  // two ways a line fails before its ranges are looked at.
  EXPECT_FALSE(ExpandGameType("KNOWN", 3, &got));
  EXPECT_FALSE(ExpandGameType("known, 2", 3, &got));
}

// An object block as the game reads it.
struct area {
  // sx and sy are whole side lengths, not half ones, x and y are the centre, and angle is in
  // radians about z. The centre is taken as the child block gives it, without adding the parent's
  // position, and the tests use it as a world position.
  float sx, sy, x, y, angle, weight;
};
// The position is kept in the same frame as the look areas, so the bookcase check can subtract one
// from the other directly.
struct hardpoint {
  std::string name;
  morricklib::vector_3 position;
};
struct block {
  std::string type, mesh;
  morricklib::vector_3 position, rotation, colour;
  bool off_map = false;
  std::vector<area> areas;
  std::vector<hardpoint> hardpoints;
};

// Missing keys don't fail here: strings become empty, vectors zero and a look area's weight 1. The
// tests then catch the gap through the value, as when a missing colour counts as black. Children
// of other types are passed over.
block ReadBlock(const property* p) {
  block b;
  b.type = GetSubPropertyString(p, "type", "");
  b.mesh = GetSubPropertyString(p, "mesh", "");
  b.position = GetSubPropertyVector3(p, "position", {0, 0, 0});
  b.rotation = GetSubPropertyVector3(p, "rotation", {0, 0, 0});
  b.colour = GetSubPropertyVector3(p, "color", {0, 0, 0});
  // Only the presence of the key counts, whatever its value. This differs from the level meshes,
  // where MakeMap compares PathingHint with "soft".
  b.off_map = FindSubPropertyByName(p, "PathingHint") != nullptr;
  for (property* c : Children(p, "child")) {
    const std::string type = GetSubPropertyString(c, "type", "");
    const morricklib::vector_3 at = GetSubPropertyVector3(c, "position", {0, 0, 0});
    if (type == "LOOK_AREA") {
      const morricklib::vector_3 s = GetSubPropertyVector3(c, "scale", {0, 0, 0});
      // A scale may be negative, so the sides are taken without sign; AreaPoints and the check for
      // an area above zero rely on that. The angle is converted here, 90 degrees becoming about
      // 1.571.
      b.areas.push_back({std::fabs(s.x), std::fabs(s.y), at.x, at.y,
                         GetSubPropertyVector3(c, "rotation", {0, 0, 0}).z * Pi / 180.0f,
                         GetSubPropertyFloat(c, "LookAreaWeight", 1.0f)});
    } else if (type == "HARDPOINT") {
      b.hardpoints.push_back({GetSubPropertyString(c, "HardpointName", ""), at});
    }
  }
  return b;
}

// Points spread over a look area as the behaviours draw them (0.95 of each side).
std::vector<morricklib::vector_3> AreaPoints(const area& a, int n) {
  // Gives n * n points, corners of the shrunken area included. n must be at least 2, as n - 1 is a
  // divisor.
  std::vector<morricklib::vector_3> out;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // Offsets along the area's own sides, centred on zero. With n = 5 and a side of 2, u runs
      // -0.95, -0.475, 0, 0.475, 0.95.
      const float u = (float(i) / float(n - 1) - 0.5f) * 0.95f * a.sx, v = (float(j) / float(n - 1) - 0.5f) * 0.95f * a.sy;
      // The offset is turned by the area's angle first and then moved to its centre. The other way
      // round would swing the area about the world's origin.
      out.push_back({a.x + std::cos(a.angle) * u - std::sin(a.angle) * v, a.y + std::sin(a.angle) * u + std::cos(a.angle) * v, 0});
    }
  return out;
}

// The name is relative to content/. A file without faces or without normals counts as not loading.
// The bounds are written only on success and only when both lo and hi are given.
bool MeshLoads(const std::string& mesh, morricklib::vector_3* lo = nullptr, morricklib::vector_3* hi = nullptr) {
  std::vector<morricklib::vector_3> v, n;
  std::vector<morricklib::vector_2> t;
  std::vector<uint32_t> vi, ni, ti;
  if (!LoadOBJ(("content/" + mesh).c_str(), v, n, t, vi, ni, ti) || vi.empty() || n.empty()) return false;
  if (lo && hi) {
    *lo = *hi = v[0];
    for (const auto& p : v) {
      lo->x = std::min(lo->x, p.x), lo->y = std::min(lo->y, p.y), lo->z = std::min(lo->z, p.z);
      hi->x = std::max(hi->x, p.x), hi->y = std::max(hi->y, p.y), hi->z = std::max(hi->z, p.z);
    }
  }
  return true;
}

class ContentWorldTest : public ContentTest {
 protected:
  // Counts the enabled character files per identity. A file without an identity counts as a
  // PARTYGOER, and an identity with no enabled file has no key at all, so callers check count()
  // before at(), which would throw.
  std::map<std::string, int> Roster() {
    std::map<std::string, int> identities;
    for (const std::string& file : List("content/characters/", "*.prop")) {
      tree_ptr t = LoadTree(file);
      if (t && !GetSubPropertyInt(t.get(), "disable", 0)) ++identities[GetSubPropertyString(t.get(), "identity", "PARTYGOER")];
    }
    return identities;
  }
  // Dynamic object descriptions by (type, sub-type).
  std::map<std::pair<std::string, std::string>, tree_ptr> Dynamic() {
    std::map<std::pair<std::string, std::string>, tree_ptr> out;
    for (const std::string& file : List("content/objects/", "*.prop")) {
      tree_ptr t = LoadTree(file);
      if (!t) continue;
      const std::pair<std::string, std::string> key{GetSubPropertyString(t.get(), "type", ""),
                                                    GetSubPropertyString(t.get(), "SubType", "")};
      // The map takes over the tree, and the key was copied out before the move. If two files
      // share type and sub-type, the one listed first stays and the other is dropped.
      out.emplace(key, std::move(t));
    }
    return out;
  }
};

// Walks each level once and collects its bounds, mission numbers, special identities and objects
// on the way. The later checks compare these with each other and with the roster, so their order
// within the loop matters.
TEST_F(ContentWorldTest, EveryLevelHasTheKeysMissionsAndGameTypesTheGameNeeds) {
  const std::vector<std::string> files = List("content/levels/", "*.prop");
  ASSERT_GE(files.size(), 2u);
  const std::map<std::string, int> roster = Roster();
  const int statue_variants = int(List("content/objects/statues/", "*.prop").size());
  std::set<std::string> names;
  bool full_party = false;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    tree_ptr level = LoadTree(file);
    ASSERT_TRUE(level);
    const property* l = level.get();
    EXPECT_GE(GetSubPropertyInt(l, "version", 0), 1);
    // The two flags are joined with a bitwise or, so a nonzero value in either one fails the
    // check.
    EXPECT_EQ(GetSubPropertyInt(l, "LevelDisabled", 0) | GetSubPropertyInt(l, "DebugLevel", 0), 0);
    const std::string name = GetSubPropertyString(l, "Name", "");
    EXPECT_FALSE(name.empty());
    EXPECT_LT(name.size(), 256u);
    // The set lives outside the loop over files, so insert reports a name already taken by an
    // earlier level.
    EXPECT_TRUE(names.insert(name).second) << "two levels named " << name;
    const int partygoers = GetSubPropertyInt(l, "NumPartygoers", 1);
    EXPECT_GE(partygoers, 2);
    // The level may not ask for more party guests than there are enabled character files for them.
    EXPECT_LE(partygoers, roster.count("PARTYGOER") ? roster.at("PARTYGOER") : 0);
    // The catalogue's sort needs a normal number; the small level comes first.
    EXPECT_TRUE(std::isnormal(GetSubPropertyFloat(l, "LevelPriority", 1.0f)));
    const float duration = GetSubPropertyFloat(l, "MatchDuration", 180.0f);
    EXPECT_EQ(duration, std::floor(duration));

    // The chooser's picture.
    const std::string preview = Load(std::string("content/") + GetSubPropertyString(l, "preview", ""));
    image picture;
    // Takes what follows the last dot, so "a.b.tga" gives "tga". Without a dot, rfind returns
    // npos, adding 1 wraps to 0 and the whole string is used. The default "x." gives an empty
    // extension.
    const std::string extension = std::string(GetSubPropertyString(l, "preview", "x.")).substr(
        std::string(GetSubPropertyString(l, "preview", "x.")).rfind('.') + 1);
    EXPECT_TRUE(LoadImageFromMemoryByExtension(extension.c_str(), reinterpret_cast<const uint8_t*>(preview.data()),
                                               uint32_t(preview.size()), picture));

    // Meshes: each loads; a texture, where there is one, decodes; the box has depth on every axis.
    const std::vector<property*> meshes = Children(FindSubPropertyByName(l, "meshes"), "mesh");
    ASSERT_FALSE(meshes.empty());
    // Starts inside out, so the first mesh sets both corners whatever its coordinates are.
    morricklib::vector_3 lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
    bool see_through = false;
    for (property* m : meshes) {
      const std::string mesh = GetSubPropertyString(m, "filename", "");
      SCOPED_TRACE(mesh);
      morricklib::vector_3 a, b;
      ASSERT_TRUE(MeshLoads(mesh, &a, &b));
      lo.x = std::min(lo.x, a.x), lo.y = std::min(lo.y, a.y), lo.z = std::min(lo.z, a.z);
      hi.x = std::max(hi.x, b.x), hi.y = std::max(hi.y, b.y), hi.z = std::max(hi.z, b.z);
      for (const char* ext : {"tga", "jpg"}) {
        // The extension is added to the whole mesh file name, so "room.obj" looks for
        // "room.obj.tga" and "room.obj.jpg". A mesh with neither is accepted.
        const std::string texture = Load("content/" + mesh + "." + ext);
        if (texture.empty()) continue;
        image img;
        EXPECT_TRUE(LoadImageFromMemoryByExtension(ext, reinterpret_cast<const uint8_t*>(texture.data()),
                                                   uint32_t(texture.size()), img));
      }
      // One mesh with this hint is enough for the level. The sniper test later leaves out the same
      // meshes as walls to look through.
      see_through |= GetSubPropertyString(m, "RenderHint", "") == std::string("sniperalpha");
    }
    // The map starts at the origin: the floor lies at x, y >= 0 and z = 0, and walls have height.
    EXPECT_GE(lo.x, 0.0f);
    EXPECT_GE(lo.y, 0.0f);
    // This is an exact comparison: the lowest vertex over all the level's meshes must be at 0,
    // because MakeMap measures obstacles from a floor at that height.
    EXPECT_EQ(lo.z, 0.0f);
    EXPECT_GT(hi.z, 2.5f);
    EXPECT_TRUE(see_through) << "the sniper needs walls to look through";

    // Mission lines: every mission, its number where it needs one; and the game types.
    const std::vector<std::string> lines = Strings(l, "missions", "mission");
    std::map<std::string, int> numbers;
    for (const char* mission : Missions) {
      int found = 0, number = -1;
      for (const std::string& line : lines)
        if (line.rfind(mission, 0) == 0 && found++ == 0) sscanf(line.c_str() + strlen(mission), ", %d", &number);
      EXPECT_EQ(found, 1) << mission;
      numbers[mission] = number;
    }
    // Together with the check that each name is found once, this leaves no room for a line that
    // names an unknown mission.
    EXPECT_EQ(lines.size(), 7u);
    EXPECT_GE(numbers["double_agent"], 1);
    EXPECT_LT(numbers["double_agent"], 11);
    EXPECT_GE(numbers["inspect_statues"], 1);
    std::vector<game_entry> entries;
    std::set<int> types;
    for (const std::string& line : Strings(l, "game_types", "game_type")) {
      EXPECT_TRUE(ExpandGameType(line, unsigned(lines.size()), &entries)) << line;
      // The type is taken from the last entry collected so far. While nothing has been expanded
      // this puts in -1, which can't match the expected set.
      types.insert(entries.empty() ? -1 : entries.back().type);
    }
    EXPECT_EQ(types, (std::set<int>{0, 1, 2})) << "KNOWN, PICK and ANY";
    for (const game_entry& e : entries) EXPECT_GE(e.p1, 1u);

    std::set<std::string> specials;
    for (const std::string& id : Strings(l, "special_characters", "identity")) {
      EXPECT_TRUE(id == "PARTYGOER" || id == "SECURITY_GUARD" || id == "WAITER") << id;
      specials.insert(id);
      EXPECT_GE(roster.count(id) ? roster.at(id) : 0, 1) << id;
    }

    // The sniper's track has length; it runs outside the see-through wall.
    const std::vector<property*> waypoints = Children(FindSubPropertyByName(l, "sniper_camera"), "waypoint");
    ASSERT_GE(waypoints.size(), 2u);
    // Adds up the straight stretches between neighbouring waypoints. It stays 0 when they all lie
    // on one spot.
    float track = 0;
    for (size_t i = 1; i < waypoints.size(); ++i) {
      const auto a = GetSubPropertyVector3(waypoints[i - 1], "position", {0, 0, 0});
      const auto b = GetSubPropertyVector3(waypoints[i], "position", {0, 0, 0});
      track += std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
    }
    EXPECT_GT(track, 0.0f);

    // Objects: known types with meshes, placed inside the level's box, with what their behaviours use.
    std::vector<block> blocks;
    int groups = 0;
    std::vector<morricklib::vector_3> posts;
    for (property* o : Children(FindSubPropertyByName(l, "objects"), "object")) {
      const block b = ReadBlock(o);
      SCOPED_TRACE(b.type);
      // Groups and guard posts aren't in ObjectTypeNames and need no mesh, so they are handled
      // first and skip the rest. They never enter blocks, and so don't count as objects in the sum
      // of net ids.
      if (b.type == "CONVERSATION_GROUP") {
        ++groups;
        EXPECT_GT(GetSubPropertyVector3(o, "scale", {0, 0, 0}).x, 0.5f);
        continue;
      }
      if (b.type == "SECURITY_GUARD_POST") {
        const morricklib::vector_3 at = GetSubPropertyVector3(o, "position", {0, 0, 0});
        // Compares with the posts read before this one, so each pair is looked at once. Height is
        // ignored.
        for (const morricklib::vector_3& p : posts)
          EXPECT_GT(std::hypot(p.x - at.x, p.y - at.y), 1.0f) << "two guards on one post";
        posts.push_back(at);
        continue;
      }
      const auto* known = std::find_if(std::begin(ObjectTypeNames), std::end(ObjectTypeNames),
                                       [&](const char* n) { return b.type == n; });
      ASSERT_NE(known, std::end(ObjectTypeNames));
      EXPECT_TRUE(b.type != "CHARACTER" && b.type != "MAP" && b.type != "UNKNOWN" && b.type != "STATUE");
      EXPECT_TRUE(MeshLoads(b.mesh)) << b.mesh;
      // The sum of the three channels must exceed 0.1. A block without a colour reads as 0, 0, 0
      // and fails here.
      EXPECT_GT(b.colour.x + b.colour.y + b.colour.z, 0.1f) << "black";
      EXPECT_TRUE(b.position.x > lo.x && b.position.y > lo.y && b.position.x < hi.x && b.position.y < hi.y);
      // The sides are never negative, so the product is above zero only when both sides have
      // length and the weight is positive.
      for (const area& a : b.areas) EXPECT_GT(a.sx * a.sy * a.weight, 0.0f);
      blocks.push_back(b);
    }
    std::map<std::string, int> count;
    for (const block& b : blocks) ++count[b.type];
    EXPECT_GE(groups, 2);
    // Every guard of the roster has a post of his own.
    ASSERT_TRUE(roster.count("SECURITY_GUARD"));
    EXPECT_GE(int(posts.size()), roster.at("SECURITY_GUARD"));

    for (const block& b : blocks) {
      if (b.type == "BOOKCASE") {
        // Every hardpoint is a "Book", and wherever a guest stands in the look area, facing the
        // area's angle, one lies within 20 degrees of straight ahead.
        ASSERT_FALSE(b.areas.empty());
        ASSERT_FALSE(b.hardpoints.empty());
        for (const hardpoint& h : b.hardpoints) EXPECT_EQ(h.name, "Book");
        for (const area& a : b.areas)
          for (const auto& p : AreaPoints(a, 5)) {
            // Facing is +y turned by the area's angle: angle 0 looks along (0, 1), and 90 degrees
            // looks along (-1, 0).
            const float fx = -std::sin(a.angle), fy = std::cos(a.angle);
            float best = -1;
            for (const hardpoint& h : b.hardpoints) {
              // Distance in the floor plane only. The tiny addition keeps the division below from
              // being by zero when a hardpoint lies exactly on the point.
              const float dx = h.position.x - p.x, dy = h.position.y - p.y, d = std::hypot(dx, dy) + 1e-8f;
              // This is the cosine of the angle between facing and book, so the largest value
              // belongs to the book nearest to straight ahead. The limit of 20 degrees is a cosine
              // of about 0.94.
              best = std::max(best, (fx * dx + fy * dy) / d);
            }
            EXPECT_GT(best, std::cos(20.0f * Pi / 180.0f)) << "no book within reach from " << p.x << " " << p.y;
          }
      }
      if (b.type == "PEDESTAL") {
        EXPECT_FALSE(b.areas.empty());
        EXPECT_FALSE(b.hardpoints.empty());
      }
      if (b.type == "PAINTING" || b.type == "WINDOW") {
        EXPECT_FALSE(b.areas.empty());
      }
    }
    // Missions' props: bookcases of distinct colours, statues with variants, neighbouring pedestals
    // for inspection, the waiter for the guest list, people to cast.
    std::set<std::tuple<float, float, float>> colours;
    for (const block& b : blocks)
      if (b.type == "BOOKCASE") colours.insert({b.colour.x, b.colour.y, b.colour.z});
    EXPECT_GE(count["BOOKCASE"], 2);
    // The set merges equal colours, so the sizes match only if no two bookcases share one. The
    // colours are compared exactly, not by how alike they look.
    EXPECT_EQ(int(colours.size()), count["BOOKCASE"]);
    EXPECT_GE(statue_variants, 2);
    EXPECT_GE(count["PEDESTAL"], numbers["inspect_statues"]);
    int neighbours = 0;
    // Both loops run over all blocks, so one close pair is counted twice, once from each side. The
    // 2 required below is therefore a single pair.
    for (const block& a : blocks)
      for (const block& b : blocks)
        if (&a != &b && a.type == "PEDESTAL" && b.type == "PEDESTAL" &&
            std::hypot(a.position.x - b.position.x, a.position.y - b.position.y) < 0.7f)
          ++neighbours;
    EXPECT_GE(neighbours, 2) << "inspection needs pedestals side by side";
    EXPECT_TRUE(specials.count("WAITER"));
    EXPECT_TRUE(specials.count("SECURITY_GUARD"));
    // Targets (ambassador, agent and suspects, seduction target) come from the party besides the spy.
    EXPECT_GE(partygoers, numbers["double_agent"] + 3);
    EXPECT_GE(count["WINDOW"], 1);
    EXPECT_GE(count["PAINTING"], 1);
    // Net ids: level objects, a statue per pedestal, the whole roster, and what play hands out
    // (a drink per guest, a tray of five, the list, the books in hands, the case, the watch).
    int roster_size = 0;
    for (const auto& r : roster) roster_size += r.second;
    // The limit covers everything that may exist at once. With 40 blocks, 6 of them pedestals, a
    // roster of 20 and 12 partygoers, the sum is 40 + 6 + 20 + 24 + 5 + 4 = 99.
    EXPECT_LT(int(blocks.size()) + count["PEDESTAL"] + roster_size + 2 * partygoers + 5 + 4, 255);
    // The lookups above have already put BOOKCASE, PEDESTAL, WINDOW and PAINTING into the map,
    // with 0 if absent. Five entries with at least one plant therefore means those four kinds and
    // PLANT, and no other.
    full_party |= count.size() == 5 && count["PLANT"] >= 1;
  }
  EXPECT_TRUE(full_party) << "one level holds every kind of object";
}

// Goes from single files to the links between them: statue variants, then objects found by type
// and sub-type, then the mission files with their previews.
TEST_F(ContentWorldTest, StatuesHandedOutObjectsAndMissionFilesAreComplete) {
  // Statues: one variant per file, each to be held by the right hand.
  const std::vector<std::string> statues = List("content/objects/statues/", "*.prop");
  EXPECT_GE(statues.size(), 3u);
  for (const std::string& file : statues) {
    SCOPED_TRACE(file);
    tree_ptr t = LoadTree(file);
    ASSERT_TRUE(t);
    const block b = ReadBlock(t.get());
    EXPECT_GE(GetSubPropertyInt(t.get(), "version", 0), 1);
    EXPECT_EQ(b.type, "STATUE");
    EXPECT_TRUE(MeshLoads(b.mesh)) << b.mesh;
    // Only the presence of a colour is asked of a statue. The objects in the table further down
    // must also not be black.
    EXPECT_TRUE(FindSubPropertyByName(t.get(), "color"));
    EXPECT_EQ(std::count_if(b.hardpoints.begin(), b.hardpoints.end(), [](const hardpoint& h) { return h.name == "RightWrist"; }), 1);
  }

  // The handed-out objects by type and sub-type, and what serving, books and previews need of them.
  auto dynamic = Dynamic();
  for (auto& [key, tree] : dynamic) {
    SCOPED_TRACE(key.first + " " + key.second);
    EXPECT_GE(GetSubPropertyInt(tree.get(), "version", 0), 1);
    EXPECT_TRUE(MeshLoads(GetSubPropertyString(tree.get(), "mesh", "")));
  }
  const struct {
    const char* type;
    const char* subtype;
    std::map<std::string, int> hardpoints;  // name -> exact count (-1: at least one)
  } wanted[] = {
      {"BOOK", "", {{"LeftWrist", 1}}},
      {"DRINK", "MARTINI", {{"Drink", 1}, {"LeftWrist", 1}}},
      {"DRINK", "SCOTCH_AND_SODA", {{"Drink", 1}, {"LeftWrist", 1}}},
      {"DRINK", "HIGHBALL", {{"Drink", 1}, {"LeftWrist", 1}}},
      {"TRAY", "", {{"Drink", -1}, {"Guestlist", 1}}},
      {"GUESTLIST", "", {{"Guestlist", 1}}},  // what it sits on the tray by
      {"BRIEFCASE", "", {{"RightWrist", 1}}},
      {"PEDESTAL", "", {}},
  };
  for (const auto& w : wanted) {
    SCOPED_TRACE(std::string(w.type) + " " + w.subtype);
    // A file without a SubType is stored under an empty one, which is why the table writes "" for
    // those objects.
    auto it = dynamic.find({w.type, w.subtype});
    ASSERT_NE(it, dynamic.end());
    const block b = ReadBlock(it->second.get());
    EXPECT_GT(b.colour.x + b.colour.y + b.colour.z, 0.1f);
    for (const auto& [name, n] : w.hardpoints) {
      const int found = int(std::count_if(b.hardpoints.begin(), b.hardpoints.end(), [&name = name](const hardpoint& h) { return h.name == name; }));
      if (n < 0) {
        EXPECT_GE(found, 1) << name;
      } else {
        EXPECT_EQ(found, n) << name;
      }
    }
    if (std::string(w.type) == "PEDESTAL") {
      EXPECT_FALSE(b.areas.empty());
      EXPECT_FALSE(b.hardpoints.empty());
    }
  }
  // The previews load these by name.
  for (const char* file : {"book-closed", "pedestal", "tray", "highball", "martini", "scotch_and_soda", "guestlist"})
    EXPECT_TRUE(LoadTree(std::string("content/objects/") + file + ".prop")) << file;

  // Mission files: the prefix of their round events, a name, and their preview tells.
  const struct {
    const char* name;
    const char* prefix;
    // The least number of previews, not the exact one. Only swap_statue is held to an exact count
    // further down.
    int previews;
  } missions[] = {{"bug_ambassador", "BA", 4}, {"double_agent", "DA", 3}, {"transfer_microfilm", "BT", 4},
                  {"swap_statue", "SS", 3},    {"inspect_statues", "IS", 1}, {"seduction", "ST", 2},
                  {"purloin_guestlist", "GL", 3}};
  for (const auto& m : missions) {
    SCOPED_TRACE(m.name);
    tree_ptr t = LoadTree(std::string("content/situations/") + m.name + ".prop");
    ASSERT_TRUE(t);
    // Only the first two characters are compared, so a longer prefix that begins with them passes.
    EXPECT_EQ(std::string(GetSubPropertyString(t.get(), "prefix", "")).substr(0, 2), m.prefix);
    EXPECT_TRUE(FindSubPropertyByName(t.get(), "name"));
    EXPECT_TRUE(FindSubPropertyByName(t.get(), "help"));
    const std::vector<property*> previews = Children(t.get(), "preview");
    EXPECT_GE(int(previews.size()), m.previews);
    for (property* p : previews) EXPECT_TRUE(FindSubPropertyByName(p, "description"));
    if (std::string(m.name) == "swap_statue") {
      ASSERT_EQ(previews.size(), 3u);
      // The default is -1 so that a missing result_index also fails for the first preview, where a
      // default of 0 would pass unnoticed.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(GetSubPropertyInt(previews[size_t(i)], "result_index", -1), i);
      EXPECT_TRUE(FindSubPropertyByName(previews[0], "countdown"));
    }
  }
  // Each preview's title names what its variant plays: the odd bug variants use the right hand,
  // the double agent's second coughs, the microfilm's first three hide the film.
  const struct {
    const char* mission;
    size_t variant;
    const char* title;
  } titles[] = {{"bug_ambassador", 0, "Standing, left hand"},      {"bug_ambassador", 1, "Standing, right hand"},
                {"bug_ambassador", 2, "Walking, left hand"},       {"bug_ambassador", 3, "Walking, right hand"},
                {"double_agent", 1, "Coughed contact"},            {"double_agent", 2, "Muffled contact"},
                {"transfer_microfilm", 2, "Hiding the film, smoothly"}};
  for (const auto& t : titles) {
    tree_ptr tree = LoadTree(std::string("content/situations/") + t.mission + ".prop");
    ASSERT_TRUE(tree);
    const std::vector<property*> previews = Children(tree.get(), "preview");
    // This has to be an ASSERT: the next line indexes previews with the variant, which counts from
    // zero.
    ASSERT_LT(t.variant, previews.size()) << t.mission;
    EXPECT_STREQ(GetSubPropertyString(previews[t.variant], "title", ""), t.title) << t.mission << " " << t.variant;
  }
  // Any other situation file must carry a prefix too.
  for (const std::string& file : List("content/situations/", "*.prop")) {
    tree_ptr t = LoadTree(file);
    ASSERT_TRUE(t) << file;
    EXPECT_GE(strlen(GetSubPropertyString(t.get(), "prefix", "")), 2u) << file;
  }
}

// Every generated mesh turns its faces outward (counter-clockwise about the normals), or the
// culled draw shows holes where a wall or a shelf should be.
TEST_F(ContentWorldTest, GeneratedMeshesFaceOutward) {
  // List gives paths that can be loaded as they are, while the file names in a level are relative
  // and get content/ put in front.
  std::vector<std::string> meshes = List("content/objects/meshes/", "*.obj");
  for (const std::string& level : List("content/levels/", "*.prop")) {
    tree_ptr t = LoadTree(level);
    ASSERT_TRUE(t);
    for (property* m : Children(FindSubPropertyByName(t.get(), "meshes"), "mesh"))
      meshes.push_back("content/" + std::string(GetSubPropertyString(m, "filename", "")));
  }
  ASSERT_GE(meshes.size(), 15u);
  for (const std::string& mesh : meshes) {
    SCOPED_TRACE(mesh);
    std::vector<morricklib::vector_3> v, n;
    std::vector<morricklib::vector_2> t;
    std::vector<uint32_t> vi, ni, ti;
    ASSERT_TRUE(LoadOBJ(mesh.c_str(), v, n, t, vi, ni, ti));
    ASSERT_FALSE(vi.empty());
    int inward = 0, slivers = 0;
    for (size_t i = 0; i + 2 < vi.size(); i += 3) {
      // The cross product of two edges points to the side from which the corners run
      // counter-clockwise, and its length is twice the triangle's area. The corners (0,0,0),
      // (1,0,0), (0,1,0) give (0,0,1).
      const morricklib::vector_3 face = CrossProduct(v[vi[i + 1]] - v[vi[i]], v[vi[i + 2]] - v[vi[i]]);
      slivers += Length(face) < 1e-9f;
      // The three corner normals are added up and compared with the face. For the triangle above
      // with normals straight up the product is 3, and swapping two corners makes it -3. A face
      // without area gives 0 and is caught as a sliver instead.
      inward += DotProduct(face, n[ni[i]] + n[ni[i + 1]] + n[ni[i + 2]]) < 0;
    }
    EXPECT_EQ(inward, 0);
    EXPECT_EQ(slivers, 0);
  }
}

// From every point of the sniper's track the look toward its target meets nothing but the walls
// the sniper sees through before it reaches the party's floor.
TEST_F(ContentWorldTest, TheSniperSeesThePartyFromTheWholeTrack) {
  for (const std::string& file : List("content/levels/", "*.prop")) {
    SCOPED_TRACE(file);
    tree_ptr level = LoadTree(file);
    ASSERT_TRUE(level);
    // The walls the sniper sees through are left out, so whatever a ray hits here really blocks
    // the view. Only the level's meshes are tested, not the objects placed in it.
    std::vector<std::unique_ptr<morricklib::simple_mesh_static_data>> solid;
    for (property* m : Children(FindSubPropertyByName(level.get(), "meshes"), "mesh")) {
      if (GetSubPropertyString(m, "RenderHint", "") == std::string("sniperalpha")) continue;
      solid.push_back(std::make_unique<morricklib::simple_mesh_static_data>());
      ASSERT_TRUE(solid.back()->Init(("content/" + std::string(GetSubPropertyString(m, "filename", ""))).c_str(), nullptr, true));
    }
    const std::vector<property*> waypoints = Children(FindSubPropertyByName(level.get(), "sniper_camera"), "waypoint");
    // Each stretch is sampled at its start, middle and end. Writing i + 1 < size() also keeps the
    // loop from running when there are no waypoints, where size() - 1 would wrap round.
    for (size_t i = 0; i + 1 < waypoints.size(); ++i)
      for (float f : {0.0f, 0.5f, 1.0f}) {
        // Position and target are blended with the same f, so the camera and the point it looks at
        // move along their stretches together.
        auto mix = [&](const char* key) {
          const auto a = GetSubPropertyVector3(waypoints[i], key, {0, 0, 0});
          const auto b = GetSubPropertyVector3(waypoints[i + 1], key, {0, 0, 0});
          return a * (1 - f) + b * f;
        };
        const morricklib::vector_3 from = mix("position"), to = mix("target");
        const morricklib::vector_3 direction = Normalize(to - from, nullptr, 1e-8f);
        // A start value larger than any real hit. If it is still there after the loop the ray met
        // nothing, which the ASSERT below catches before the hit point is worked out.
        float nearest = 1e30f;
        morricklib::vector_3 normal;
        for (auto& m : solid) {
          float t = 0;
          morricklib::vector_3 n;
          // The ray cast must come first in the condition, since it fills t. The normal is
          // replaced together with the distance, so both belong to the same, nearest surface.
          if (m->Raycast(from, direction, {0, 0, 0}, morricklib::matrix_3x3(), false, false, false, &t, &n) && t < nearest)
            nearest = t, normal = n;
        }
        ASSERT_LT(nearest, 1e29f);
        const morricklib::vector_3 hit = from + direction * nearest;
        EXPECT_NEAR(hit.z, 0.0f, 0.1f) << "the view from " << from.x << " " << from.y << " ends on a wall";
        // For a normal of length 1, this allows a tilt of up to about 26 degrees from straight up.
        // It keeps the foot of a wall near z = 0 from passing as floor.
        EXPECT_GT(normal.z, 0.9f);
      }
  }
}

// The walking grid of a level, made as the level loader makes it: a ray down through every cell
// against the level meshes (soft ones make slow ground) and the low objects that take part.
struct level_map {
  int w = 0, h = 0;
  std::vector<uint8_t> values;  // pathing values, row after row
};

// Builds the grid in two layers, level meshes first and placed objects on top. A cell ends as 1
// for open floor, 15 for soft ground or 0 for blocked.
level_map MakeMap(const property* level) {
  struct mesh_ref {
    std::unique_ptr<morricklib::simple_mesh_static_data> data;
    bool soft;
    morricklib::vector_3 position;
    morricklib::matrix_3x3 rotation;
  };
  std::vector<mesh_ref> meshes, objects;
  morricklib::vector_3 hi(-1e9f, -1e9f, -1e9f);
  for (property* m : Children(FindSubPropertyByName(level, "meshes"), "mesh")) {
    auto data = std::make_unique<morricklib::simple_mesh_static_data>();
    data->Init(("content/" + std::string(GetSubPropertyString(m, "filename", ""))).c_str(), nullptr, true);
    // Only the upper corner is collected, because the grid starts at the world's origin.
    hi.x = std::max(hi.x, data->bounds_max.x), hi.y = std::max(hi.y, data->bounds_max.y), hi.z = std::max(hi.z, data->bounds_max.z);
    meshes.push_back({std::move(data), GetSubPropertyString(m, "PathingHint", "") == std::string("soft"), {}, {}});
  }
  for (property* o : Children(FindSubPropertyByName(level, "objects"), "object")) {
    const block b = ReadBlock(o);
    // Groups and guard posts drop out when they name no mesh. Objects with any PathingHint, and
    // those placed higher than 0.5 such as things hung on a wall, leave the floor under them open.
    if (b.mesh.empty() || b.off_map || b.position.z > 0.5f) continue;
    auto data = std::make_unique<morricklib::simple_mesh_static_data>();
    data->Init(("content/" + b.mesh).c_str(), nullptr, true);
    morricklib::matrix_3x3 r;
    r.RotateZ(b.rotation.z / 360.0f * Pi * 2.0f);
    objects.push_back({std::move(data), false, b.position, r});
  }
  level_map map;
  // Rounded up so that the last partial cell is kept: a width of 10 is about 65.6 cells and
  // becomes 66.
  map.w = int(std::ceil(hi.x / Cell));
  map.h = int(std::ceil(hi.y / Cell));
  map.values.assign(size_t(map.w) * size_t(map.h), 0);
  // The rays start one unit above the highest mesh point, so a floor at z = 0 is met at a distance
  // of exactly top.
  const float top = hi.z + 1.0f;
  const morricklib::vector_3 down(0, 0, -1);
  for (int x = 0; x < map.w; ++x)
    for (int y = 0; y < map.h; ++y) {
      const morricklib::vector_3 origin((float(x) + 0.5f) * Cell, (float(y) + 0.5f) * Cell, top);
      bool blocked = false, soft = false;
      for (mesh_ref& m : meshes) {
        float t = 0;
        // A hit counts as an obstacle only when it lies more than 0.05 above z = 0. With top = 4
        // the floor answers 4 and is ignored, while a surface at height 1 answers 3 and blocks.
        if (!m.data->Raycast(origin, down, {0, 0, 0}, morricklib::matrix_3x3(), false, false, false, &t, nullptr) ||
            !(t < top - 0.05f))
          continue;
        blocked = true;
        soft = m.soft;
        // A hard mesh ends the search with soft false, while a soft one lets it go on. So a hard
        // mesh wins over a soft one in the same cell, whichever is listed first.
        if (!m.soft) break;
      }
      if (!blocked || soft)
        for (mesh_ref& o : objects) {
          float t = 0;
          // An object makes even soft ground hard. Cells already blocked by a hard mesh never get
          // here, as nothing could change for them.
          if (o.data->Raycast(origin, down, o.position, o.rotation, false, false, false, &t, nullptr) && t < top - 0.05f)
            blocked = true, soft = false;
        }
      // The last column and row are closed whatever the rays found there.
      if (x == map.w - 1 || y == map.h - 1) blocked = true, soft = false;
      map.values[size_t(y) * size_t(map.w) + size_t(x)] = blocked ? (soft ? 15 : 0) : 1;
    }
  return map;
}

// Loads each level's grid into the pathing map, marks the conversation groups, finds the connected
// floor and then checks that the places characters visit lie on its largest part.
TEST_F(ContentWorldTest, EveryLevelsWalkingGridIsOneRoomWithRoomForEveryVisit) {
  for (const std::string& file : List("content/levels/", "*.prop")) {
    SCOPED_TRACE(file);
    tree_ptr level = LoadTree(file);
    ASSERT_TRUE(level);
    const level_map map = MakeMap(level.get());
    pathing::pathInit();
    ASSERT_TRUE(pathSetMapChar(map.w, map.h, map.values.data()));
    // Conversation groups are slow ground where they stand, as the level's activation marks them.
    std::vector<property*> objects = Children(FindSubPropertyByName(level.get(), "objects"), "object");
    for (property* o : objects) {
      if (GetSubPropertyString(o, "type", "") != std::string("CONVERSATION_GROUP")) continue;
      const auto c = GetSubPropertyVector3(o, "position", {0, 0, 0});
      const float r = GetSubPropertyVector3(o, "scale", {0, 0, 0}).x;
      int cx, cy;
      pathing::pathWorldToCell(&cx, &cy, c);
      // Half the side of a square that surely holds the group's circle; the distance test below
      // picks the cells inside it. A radius of 1 gives ceil(7.2) = 8 cells, plus half a character.
      const int half = int(std::ceil(r * 1.1f / Cell)) + pathing::pathGetCharacterSize() / 2;
      for (int x = cx - half; x <= cx + half; ++x)
        for (int y = cy - half; y <= cy + half; ++y) {
          const float dx = (float(x) + 0.5f) * Cell - c.x, dy = (float(y) + 0.5f) * Cell - c.y;
          // The group's height is part of the distance, so one placed off the floor marks a
          // smaller circle. The value 10 stays passable but is no longer the 1 that a visit asks
          // for.
          if (dx * dx + dy * dy + c.z * c.z < r * r) pathing::pathSetMapValue(x, y, 10);
        }
    }
    int w = 0, h = 0;
    // The copy belongs to the caller and is released with free() below. A 0 in it means that a
    // character can't stand there.
    uint8_t* cost = pathing::pathCopyMap(&w, &h);
    ASSERT_TRUE(cost);
    // Regions where a character can stand, four-connected.
    std::vector<int> region(size_t(w) * size_t(h), -1);
    // Each region's number is its index in sizes, so the largest size found later also names its
    // region. -1 marks a cell not yet reached.
    std::vector<int> sizes;
    for (int start = 0; start < w * h; ++start) {
      if (!cost[start] || region[size_t(start)] >= 0) continue;
      const int id = int(sizes.size());
      sizes.push_back(0);
      // An explicit stack replaces recursion, whose depth would grow with the size of the room.
      std::vector<int> stack{start};
      region[size_t(start)] = id;
      while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        ++sizes.back();
        const int x = i % w, y = i / w;
        const int next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
        for (const auto& n : next) {
          if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h) continue;
          const int j = n[1] * w + n[0];
          // A cell gets its region when it is pushed, not when it is popped. Otherwise several
          // neighbours could push it and it would be counted more than once.
          if (cost[j] && region[size_t(j)] < 0) region[size_t(j)] = id, stack.push_back(j);
        }
      }
    }
    free(cost);
    ASSERT_FALSE(sizes.empty());
    const int main = int(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
    int total = 0;
    for (int s : sizes) total += s;
    // Integer arithmetic, so the limit is rounded down: of 1050 cells, at least 1018 must hang
    // together. This leaves room for small enclosed pockets.
    EXPECT_GE(sizes[size_t(main)], total * 97 / 100) << "walkable floor cut apart";
    // The cast, each with a footprint and room to pass, fits many times over.
    const int cast = GetSubPropertyInt(level.get(), "NumPartygoers", 1) + 3;
    // Eight partygoers make a cast of 11, and the main region must then have more than 11 * 90 =
    // 990 cells.
    EXPECT_GT(sizes[size_t(main)], cast * 9 * 10);

    auto in_main = [&](const morricklib::vector_3& p) {
      int x, y;
      pathing::pathWorldToCell(&x, &y, p);
      // The bounds are tested before region is indexed, so a point outside the grid simply isn't
      // in the main region.
      return x >= 0 && y >= 0 && x < w && y < h && region[size_t(y * w + x)] == main;
    };
    for (property* o : objects) {
      const block b = ReadBlock(o);
      SCOPED_TRACE(b.type + " at " + std::to_string(b.position.x) + " " + std::to_string(b.position.y));
      if (b.type == "CONVERSATION_GROUP" || b.type == "SECURITY_GUARD_POST") {
        EXPECT_TRUE(in_main(b.position));
        continue;
      }
      // Visits need a spot in the area where a character's footprint is plain open floor; at a
      // bookcase the footprint stretches to five cells toward the shelves.
      for (const area& a : b.areas) {
        int open = 0;
        const int size = pathing::pathGetCharacterVersusCharacterSize();
        // First folds the angle to between 0 and half a turn, then the next line to a quarter
        // turn, since an area turned by 180 degrees covers the same ground. 270 degrees becomes
        // 90, and 170 becomes 10.
        float yaw = std::fabs(std::remainder(a.angle, 2 * Pi));
        if (yaw > Pi / 2) yaw = Pi - yaw;
        // Near a quarter turn the longer side lies along x, near zero along y. For angles between
        // 10 and 80 degrees the footprint stays square.
        const int sx = b.type == "BOOKCASE" && yaw > 80 * Pi / 180 ? 5 : size;
        const int sy = b.type == "BOOKCASE" && yaw < 10 * Pi / 180 ? 5 : size;
        for (const auto& p : AreaPoints(a, 5)) {
          int x, y;
          pathing::pathWorldToCell(&x, &y, p);
          // The footprint value must be exactly 1, so spots touching soft ground or a conversation
          // group don't count. The point must also be reachable from the main floor.
          open += pathing::pathGetFootprintValue(x, y, sx, sy, false) == 1 && in_main(p);
        }
        // Six of the 25 sampled points are enough, so part of an area may be covered by furniture.
        EXPECT_GE(open, 6) << "look area at " << a.x << " " << a.y;
      }
    }
  }
}

}  // namespace
