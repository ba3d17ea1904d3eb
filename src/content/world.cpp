/*
 * Turns property-text sources into the game's content: one mesh per object kind, expanded object
 * files, and levels with their room meshes, textures and preview picture; situation files are only
 * checked. The table in ObjectKinds drives it: ExpandPlacement turns a short placement that names
 * a kind into a full block, both for single object files and for objects inside levels.
 * BuildLevels checks a level before it writes anything for it, then edits the parsed tree in place
 * and writes that out. The first failure stops a run with a message in *error and leaves files
 * already written where they are. A property tree belongs to a tree_ptr until it is moved into a
 * parent group.
 */
#include "content/world.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "base/image/image.h"
#include "content/canvas.h"
#include "content/motion.h"
#include "property/property.h"
#include "property/property_text.h"

namespace content {

namespace {

namespace fs = std::filesystem;
using tree_ptr = std::unique_ptr<property, void (*)(property*)>;
// Gives a tree an owner that calls DestroyProperty. A null result may be wrapped directly, because
// unique_ptr does not run its deleter on null.
tree_ptr Own(property* p) { return tree_ptr(p, DestroyProperty); }

constexpr float Pi = 3.14159265358979f;
// Shared by the wall meshes, the bounds test in Inside and the preview, which must agree on where
// the floor ends.
constexpr float WallThickness = 0.2f;
constexpr float SillHeight = 0.25f;  // under the glass: above the map's 0.05 m, below any aim

// ---- object meshes -------------------------------------------------------------------------

void Bookcase(shape_builder& s) {
  // Carcass open to the front (-y), four shelves, rows of books as blocks.
  s.Box({-0.8f, 0.36f, 0}, {0.8f, 0.4f, 2.1f});
  s.Box({-0.8f, 0, 0}, {-0.76f, 0.4f, 2.1f});
  s.Box({0.76f, 0, 0}, {0.8f, 0.4f, 2.1f});
  s.Box({-0.8f, 0, 2.06f}, {0.8f, 0.4f, 2.1f});
  s.Box({-0.8f, 0, 0}, {0.8f, 0.4f, 0.12f});
  const float shelves[] = {0.6f, 1.08f, 1.56f};
  // z is the top of a board, where things stand; the board hangs 3 cm below it.
  for (float z : shelves) s.Box({-0.76f, 0.02f, z - 0.03f}, {0.76f, 0.38f, z});
  noise_source n(7);
  // The board at 1.08 m is left bare here: BookcaseChildren puts its "Book" hardpoints at that
  // height, so the two must change together.
  for (float z : {0.12f, 0.6f, 1.56f}) {
    float x = -0.74f;
    while (x < 0.7f) {
      const float w = 0.03f + 0.03f * n.Uniform(), h = 0.2f + 0.1f * n.Uniform();
      // The min cuts the last book off at 0.74, so it cannot reach into the side panel that begins
      // at 0.76.
      s.Box({x, 0.12f, z}, {std::min(x + w, 0.74f), 0.36f, z + h});
      x += w + 0.005f;
    }
  }
}

void Pedestal(shape_builder& s) {
  s.Box({-0.2f, -0.2f, 0}, {0.2f, 0.2f, 0.08f});
  s.Box({-0.14f, -0.14f, 0.08f}, {0.14f, 0.14f, 0.92f});
  // The top at 1.0 m is also the height of the "Statue" hardpoint in ObjectKinds.
  s.Box({-0.18f, -0.18f, 0.92f}, {0.18f, 0.18f, 1.0f});
}

void Painting(shape_builder& s) {
  s.Box({-0.55f, 0, 1.25f}, {0.55f, 0.06f, 2.15f});
  // The picture stands 1 cm out from the frame towards -y. Bit 2 leaves out its +y face, which
  // lies against the frame.
  s.Box({-0.48f, -0.01f, 1.32f}, {0.48f, 0.0f, 2.08f}, 1u << 2);
}

void Window(shape_builder& s) {
  // Frame bars and a cross; the glass is the wall behind it.
  s.Box({-0.7f, 0, 0.6f}, {0.7f, 0.1f, 0.7f});
  s.Box({-0.7f, 0, 2.6f}, {0.7f, 0.1f, 2.7f});
  s.Box({-0.7f, 0, 0.6f}, {-0.6f, 0.1f, 2.7f});
  s.Box({0.6f, 0, 0.6f}, {0.7f, 0.1f, 2.7f});
  s.Box({-0.03f, 0.02f, 0.7f}, {0.03f, 0.08f, 2.6f});
  s.Box({-0.6f, 0.02f, 1.62f}, {0.6f, 0.08f, 1.68f});
}

void Plant(shape_builder& s) {
  s.Cylinder({0, 0, 0}, 0.17f, 0.22f, 0.45f);
  // The ball reaches down to 0.85 - 0.42 = 0.43 m, just below the rim of the pot at 0.45, so no
  // gap shows between them.
  s.Ball({0, 0, 0.85f}, {0.32f, 0.32f, 0.42f});
  s.Ball({0.12f, 0.08f, 1.2f}, {0.2f, 0.2f, 0.25f}, 10, 6);
}

// The parts overlap on purpose of shape: the shoulders start at 0.10 inside the neck of the stand,
// which ends at 0.11, and the head starts at 0.20 inside the shoulders, which end at 0.22.
void StatueBust(shape_builder& s) {
  s.Box({-0.07f, -0.07f, 0}, {0.07f, 0.07f, 0.06f});
  s.Cylinder({0, 0, 0.06f}, 0.05f, 0.04f, 0.05f, 10);
  s.Ball({0, 0, 0.16f}, {0.09f, 0.06f, 0.06f}, 10, 6);
  s.Ball({0, 0, 0.27f}, {0.055f, 0.06f, 0.07f}, 10, 6);
}

void StatueUrn(shape_builder& s) {
  s.Cylinder({0, 0, 0}, 0.06f, 0.04f, 0.04f, 12);
  s.Ball({0, 0, 0.15f}, {0.1f, 0.1f, 0.12f}, 12, 8);
  s.Cylinder({0, 0, 0.24f}, 0.045f, 0.07f, 0.08f, 12);
}

void StatueObelisk(shape_builder& s) {
  s.Box({-0.06f, -0.06f, 0}, {0.06f, 0.06f, 0.04f});
  // Four sides turn the tapering cylinder into the square shaft of an obelisk.
  s.Cylinder({0, 0, 0.04f}, 0.045f, 0.02f, 0.3f, 4);
}

void Book(shape_builder& s) { s.Box({-0.02f, -0.075f, 0}, {0.02f, 0.075f, 0.22f}); }

void Martini(shape_builder& s) {
  s.Cylinder({0, 0, 0}, 0.035f, 0.03f, 0.006f, 10);
  s.Cylinder({0, 0, 0.006f}, 0.004f, 0.004f, 0.08f, 6);
  // Each part starts where the one below ends: the foot is 0.006 high and the stem 0.08, so the
  // bowl begins at 0.086.
  s.Cylinder({0, 0, 0.086f}, 0.006f, 0.055f, 0.06f, 12);
}

void Highball(shape_builder& s) { s.Cylinder({0, 0, 0}, 0.03f, 0.033f, 0.15f, 12); }

void Tumbler(shape_builder& s) { s.Cylinder({0, 0, 0}, 0.036f, 0.04f, 0.09f, 12); }

void Tray(shape_builder& s) { s.Cylinder({0, 0, 0}, 0.2f, 0.21f, 0.02f, 20); }

void Guestlist(shape_builder& s) { s.Box({-0.075f, -0.105f, 0}, {0.075f, 0.105f, 0.006f}); }

void Briefcase(shape_builder& s) {
  s.Box({-0.22f, -0.06f, 0}, {0.22f, 0.06f, 0.32f});
  s.Box({-0.07f, -0.012f, 0.32f}, {-0.05f, 0.012f, 0.37f});
  s.Box({0.05f, -0.012f, 0.32f}, {0.07f, 0.012f, 0.37f});
  // The bar of the handle spans 0.35 to 0.37 m; the "RightWrist" hardpoint in ObjectKinds sits
  // inside it at 0.36.
  s.Box({-0.07f, -0.012f, 0.35f}, {0.07f, 0.012f, 0.37f});
}

// Makes a look area in the frame of its object. ExpandPlacement writes width and depth as the
// "scale" and puts the area on the floor, whatever the z given here.
object_child Area(vec3 at, float width, float depth, float weight = 1.0f) {
  object_child c;
  c.look_area = true;
  c.position = at;
  c.width = width;
  c.depth = depth;
  c.weight = weight;
  return c;
}

object_child Point(const char* name, vec3 at, float turn = 0) {
  object_child c;
  c.look_area = false;
  c.name = name;
  c.position = at;
  c.turn = turn;
  return c;
}

// A wrist hardpoint turned like the hand that holds the thing, so the thing is upright in the pose
// that holds it.
object_child Wrist(const char* name, vec3 at, const char* held_as) {
  object_child c = Point(name, at);
  const RigVector t = HoldingTurn(held_as);
  c.tilt = {t.x, t.y, t.z};
  return c;
}

std::vector<object_child> BookcaseChildren() {
  // A guest in the look area finds a book within 20 degrees of straight ahead wherever it stands,
  // at arm's length (the grab clips reach about 0.6 m ahead).
  std::vector<object_child> c{Area({0, -0.66f, 0}, 1.4f, 0.46f)};
  for (float x : {-0.6f, -0.3f, 0.0f, 0.3f, 0.6f}) c.push_back(Point("Book", {x, 0.12f, 1.08f}));
  return c;
}

std::vector<object_child> TrayChildren() {
  std::vector<object_child> c;
  for (int i = 0; i < 5; ++i) {
    // Five places 72 degrees apart on a circle of 0.13 m; i = 1 gives about (0.040, 0.124). Even a
    // glass of radius 0.055 stays within the tray's top radius of 0.21. The height 0.02 is the top
    // of the tray.
    const float a = 2 * Pi * float(i) / 5.0f;
    c.push_back(Point("Drink", {0.13f * std::cos(a), 0.13f * std::sin(a), 0.02f}));
  }
  c.push_back(Point("Guestlist", {0, 0, 0.02f}));
  c.push_back(Wrist("LeftWrist", {0, 0, -0.03f}, "tray"));
  return c;
}

// `hold` is the height of the hand above the foot of the glass: 0.045 on the tumbler, which is
// 0.09 m high, is half way up.
std::vector<object_child> DrinkChildren(float hold) {
  return {Wrist("LeftWrist", {0, 0, hold}, "drink"), Point("Drink", {0, 0, 0})};
}

}  // namespace

const std::vector<object_kind>& ObjectKinds() {
  // A row holds the name used in source files, the type written for the game, the mesh builder,
  // the child blocks and whether the object stays off the path map. Several kinds may share a
  // type, as the statues and the drinks do, so look a row up by kind and not by type.
  static const std::vector<object_kind> kinds = {
      {"bookcase", "BOOKCASE", Bookcase, BookcaseChildren(), false},
      {"pedestal", "PEDESTAL", Pedestal, {Area({0, -0.66f, 0}, 0.5f, 0.46f), Point("Statue", {0, 0, 1.0f})}, false},
      {"painting", "PAINTING", Painting, {Area({0, -1.3f, 0}, 1.6f, 1.0f)}, true},
      {"window", "WINDOW", Window, {Area({0, -1.0f, 0}, 1.4f, 0.8f, 1.5f)}, true},
      {"plant", "PLANT", Plant, {}, false},
      {"statue_bust", "STATUE", StatueBust, {Wrist("RightWrist", {0, -0.02f, 0.16f}, "statue")}, false},
      {"statue_urn", "STATUE", StatueUrn, {Wrist("RightWrist", {0, -0.02f, 0.15f}, "statue")}, false},
      {"statue_obelisk", "STATUE", StatueObelisk, {Wrist("RightWrist", {0, -0.01f, 0.14f}, "statue")}, false},
      {"book", "BOOK", Book, {Wrist("LeftWrist", {0, 0, 0.11f}, "book")}, false},
      {"martini", "DRINK", Martini, DrinkChildren(0.09f), false},
      {"highball", "DRINK", Highball, DrinkChildren(0.07f), false},
      {"tumbler", "DRINK", Tumbler, DrinkChildren(0.045f), false},
      {"tray", "TRAY", Tray, TrayChildren(), false},
      {"guestlist", "GUESTLIST", Guestlist, {Point("Guestlist", {0, 0, 0})}, false},
      {"briefcase", "BRIEFCASE", Briefcase, {Wrist("RightWrist", {0, 0, 0.36f}, "briefcase")}, false},
  };
  return kinds;
}

// Returns null for an unknown kind. The pointer leads into the static table, so it stays valid and
// is not to be freed.
const object_kind* FindObjectKind(const std::string& kind) {
  for (const object_kind& k : ObjectKinds())
    if (kind == k.kind) return &k;
  return nullptr;
}

const std::vector<situation_name>& SituationNames() {
  // The second field marks missions, which must have a content file; the third is the prefix that
  // file must start with, or null where any prefix of two or more characters will do. MissionNames
  // further down repeats the missions and must be kept in step.
  static const std::vector<situation_name> names = {
      {"null", false, nullptr},
      {"sniped", false, nullptr},
      {"drinks", false, nullptr},
      {"briefcase", false, nullptr},
      {"bookcase", false, nullptr},
      {"pedestal", false, nullptr},
      {"looking", false, nullptr},
      {"conversation", false, nullptr},
      {"guarding", false, nullptr},
      {"serving", false, nullptr},
      {"bug_ambassador", true, "BA"},
      {"double_agent", true, "DA"},
      {"transfer_microfilm", true, "BT"},
      {"swap_statue", true, "SS"},
      {"inspect_statues", true, "IS"},
      {"seduction", true, "ST"},
      {"purloin_guestlist", true, "GL"},
      {"check_watch", false, nullptr},
  };
  return names;
}

namespace {

// ---- files ---------------------------------------------------------------------------------

bool WriteBytes(const std::string& file, const std::string& bytes, std::string* error) {
  std::error_code ec;
  // The error code is not looked at here: if the folder could not be made, opening the file fails
  // and the test at the end reports it.
  fs::create_directories(fs::path(file).parent_path(), ec);
  std::ofstream out(file, std::ios::binary);
  out << bytes;
  // Closing before the test makes a failed flush of buffered data count as a write error too.
  out.close();
  if (!out) *error = "cannot write " + file;
  return bool(out);
}

property* ParseFile(const std::string& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot read " + file;
    return nullptr;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  property_parse_error parse_error;
  property* tree = ParseProperties(text.data(), &parse_error, int64_t(text.size()));
  // A message from the parser counts as failure even when a tree came back with it; that tree is
  // destroyed here, so the caller gets either a complete result to own or null.
  if (!tree || parse_error.Message[0]) {
    *error = file + ", line " + std::to_string(parse_error.Line) + ": " +
             (parse_error.Message[0] ? parse_error.Message : "no property could be read");
    DestroyProperty(tree);
    return nullptr;
  }
  return tree;
}

// Returns bare file names, not paths, and does not go into subfolders. A folder that is missing
// gives an empty list instead of an error, so callers that need files must test for that.
std::vector<std::string> PropFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file() && entry.path().extension() == ".prop") files.push_back(entry.path().filename());
  // The order in which a directory is listed is unspecified; sorting makes the order of work and
  // the first error reported repeatable.
  std::sort(files.begin(), files.end());
  return files;
}


morricklib::vector_3 V(vec3 v) { return {v.x, v.y, v.z}; }
vec3 W(const morricklib::vector_3& v) { return {v.x, v.y, v.z}; }

bool WriteImage(const std::string& file, const canvas& c, int channels, std::string* error) {
  std::error_code ec;
  fs::create_directories(fs::path(file).parent_path(), ec);
  if (!SaveImageByExtension(file.c_str(), c.ToImage(channels))) {
    *error = "cannot write " + file;
    return false;
  }
  return true;
}

}  // namespace

// Returns a new block that the caller owns, or null with *error set; the placement itself is not
// changed. The block gets the kind's type and mesh, the placement's own fields, defaults for what
// is not given, and one "child" for each entry of the kind.
property* ExpandPlacement(const property* placement, std::string* error) {
  const std::string kind_name = GetSubPropertyString(placement, "kind", "");
  const object_kind* kind = FindObjectKind(kind_name);
  if (!kind) {
    std::string known;
    for (const object_kind& k : ObjectKinds()) known += std::string(known.empty() ? "" : ", ") + k.kind;
    *error = "unknown object kind \"" + kind_name + "\" (known: " + known + ")";
    return nullptr;
  }
  // These fields are written from the kind further down, so a placement that brought its own would
  // end up with two of them.
  if (FindSubPropertyByName(placement, "type") || FindSubPropertyByName(placement, "mesh") ||
      FindSubPropertyByName(placement, "child")) {
    *error = "object of kind \"" + kind_name + "\": \"type\", \"mesh\" and \"child\" come from the kind; leave them out";
    return nullptr;
  }
  const vec3 position = W(GetSubPropertyVector3(placement, "position", {0, 0, 0}));
  const vec3 rotation = W(GetSubPropertyVector3(placement, "rotation", {0, 0, 0}));
  // Child positions are worked out with TurnZ, which knows only the angle about z; a tilted object
  // would leave its children behind.
  if (rotation.x != 0 || rotation.y != 0) {
    *error = "object of kind \"" + kind_name + "\" turns about x or y; objects only turn about z";
    return nullptr;
  }
  property* block = CreateProperty(SubGroupProp, GetPropertyName(placement), nullptr, false, nullptr);
  SetSubPropertyString(block, "type", kind->type);
  // Fields are cloned because the source tree keeps its own. "kind" is dropped, as its work is
  // done by the fields written from the table.
  for (property* p = FirstSubProperty(placement); p; p = p->Next)
    if (p->Name != "kind") MovePropertyToGroup(CloneProperty(p), block);
  SetSubPropertyString(block, "mesh", KindMeshPath(*kind).c_str());
  // Defaults come after the copied fields, so a color or PathingHint given in the placement wins.
  if (!FindSubPropertyByName(block, "color")) SetSubPropertyVector3(block, "color", {0.6f, 0.6f, 0.6f});
  if (kind->off_map && !FindSubPropertyByName(block, "PathingHint")) SetSubPropertyString(block, "PathingHint", "none");
  for (const object_child& c : kind->children) {
    property* child = CreateProperty(SubGroupProp, "child", block, false, nullptr);
    // Children are stored in the frame of the object: turn first, then move. A pedestal at (5, 4)
    // turned by 90 degrees has its look area at (0, -0.66) turned to (0.66, 0), so it lands at
    // (5.66, 4).
    const vec3 at = position + TurnZ(c.position, rotation.z);
    SetSubPropertyString(child, "type", c.look_area ? "LOOK_AREA" : "HARDPOINT");
    if (c.look_area) {
      SetSubPropertyFloat(child, "LookAreaWeight", c.weight);
      SetSubPropertyVector3(child, "scale", {c.width, c.depth, 1});
      SetSubPropertyVector3(child, "position", {at.x, at.y, 0});
    } else {
      SetSubPropertyString(child, "HardpointName", c.name.c_str());
      SetSubPropertyVector3(child, "position", V(at));
    }
    // The angles about z add up: the placement's turn, the child's own and that of the holding
    // hand. The tilts about x and y come from the hand alone.
    SetSubPropertyVector3(child, "rotation", {c.tilt.x, c.tilt.y, rotation.z + c.turn + c.tilt.z});
  }
  return block;
}

bool BuildObjectKindMeshes(const std::string& root, int* count, std::string* error) {
  *count = 0;
  for (const object_kind& k : ObjectKinds()) {
    shape_builder s;
    k.build(s);
    // The path comes from KindMeshPath, as does the "mesh" field in ExpandPlacement, so the file
    // and the references to it cannot drift apart.
    if (!WriteBytes(root + "/content/" + KindMeshPath(k), s.ToObj(std::string(k.kind) + ", generated"), error))
      return false;
    ++*count;
  }
  return true;
}

bool BuildObjectFiles(const std::string& source, const std::string& root, int* count, std::string* error) {
  *count = 0;
  std::map<std::string, std::string> seen_subtypes;  // type|subtype -> file
  // Both folders are named because PropFiles does not look into subfolders.
  for (const char* sub : {"objects", "objects/statues"}) {
    const std::string folder = source + "/" + sub;
    for (const std::string& file : PropFiles(folder)) {
      const std::string path = folder + "/" + file;
      tree_ptr tree = Own(ParseFile(path, error));
      if (!tree) return false;
      if (GetSubPropertyInt(tree.get(), "version", 0) < 1) {
        *error = path + ": \"version\" must be 1 or more, or the game skips the file";
        return false;
      }
      std::string why;
      tree_ptr block = Own(ExpandPlacement(tree.get(), &why));
      if (!block) {
        *error = path + ": " + why;
        return false;
      }
      const std::string type = GetSubPropertyString(block.get(), "type", "");
      const bool statue_folder = std::string(sub) == "objects/statues";
      // Folder and type must agree in both directions: a statue outside the statue folder is
      // refused, and so is anything else inside it.
      if (statue_folder != (type == "STATUE")) {
        *error = path + ": " + (statue_folder ? "a statue file must place a statue kind"
                                              : "statues belong in objects/statues/, one variant per file");
        return false;
      }
      if (!statue_folder) {
        // The game picks a description by type and sub-type; two alike would hide one another.
        const std::string key = type + "|" + GetSubPropertyString(block.get(), "SubType", "");
        // A missing "SubType" counts as empty, so a martini and a tumbler file without one both
        // give "DRINK|" and the second is refused. Statues skip this test.
        if (seen_subtypes.count(key)) {
          *error = path + ": same \"type\" and \"SubType\" as " + seen_subtypes[key];
          return false;
        }
        seen_subtypes[key] = file;
      }
      if (!WriteBytes(root + "/content/" + sub + "/" + file, WritePropertiesToString(block.get()), error)) return false;
      ++*count;
    }
  }
  return true;
}

// Only reads and checks; it writes nothing. The first pass makes sure that each mission has its
// file, the second that each file belongs to a known situation and holds what that situation
// needs.
bool CheckSituationFiles(const std::string& source, std::string* error) {
  const std::string folder = source + "/situations";
  const std::vector<std::string> files = PropFiles(folder);
  for (const situation_name& s : SituationNames()) {
    const std::string file = std::string(s.name) + ".prop";
    const bool present = std::find(files.begin(), files.end(), file) != files.end();
    if (s.mission && !present) {
      *error = folder + "/" + file + ": missing; every mission needs its content file";
      return false;
    }
  }
  for (const std::string& file : files) {
    // The 5 characters cut off are ".prop", which PropFiles guarantees.
    const std::string path = folder + "/" + file, name = file.substr(0, file.size() - 5);
    const situation_name* known = nullptr;
    for (const situation_name& s : SituationNames())
      if (name == s.name) known = &s;
    if (!known) {
      *error = path + ": no situation has the content name \"" + name + "\"";
      return false;
    }
    tree_ptr tree = Own(ParseFile(path, error));
    if (!tree) return false;
    const std::string prefix = GetSubPropertyString(tree.get(), "prefix", "");
    // The length is tested first, then only the first two characters are compared, so a longer
    // prefix that starts with the known one passes.
    if (prefix.size() < 2 || (known->prefix && prefix.compare(0, 2, known->prefix) != 0)) {
      *error = path + ": \"prefix\" must be " +
               (known->prefix ? std::string("\"") + known->prefix + "\" (its round events)" : "two letters");
      return false;
    }
    if (known->mission && !FindSubPropertyByName(tree.get(), "name")) {
      *error = path + ": a mission needs its \"name\"";
      return false;
    }
  }
  return true;
}

// ---- levels --------------------------------------------------------------------------------

namespace {

// A name for the "shape" field of a level's furniture, with the builder that draws it round the
// origin, standing on z = 0.
struct furniture_shape {
  const char* name;
  void (*build)(shape_builder&);
};

void RoundTable(shape_builder& s) {
  s.Cylinder({0, 0, 0}, 0.25f, 0.06f, 0.05f);
  s.Cylinder({0, 0, 0.05f}, 0.05f, 0.05f, 0.66f, 8);
  s.Cylinder({0, 0, 0.71f}, 0.45f, 0.45f, 0.04f, 20);
}

void LongTable(shape_builder& s) {
  s.Box({-0.9f, -0.4f, 0.71f}, {0.9f, 0.4f, 0.75f});
  // x and y are the low corner of a leg 4 cm wide, hence the uneven numbers: -0.82 to -0.78 on one
  // side and 0.78 to 0.82 on the other.
  for (float x : {-0.82f, 0.78f})
    for (float y : {-0.34f, 0.3f}) s.Box({x, y, 0}, {x + 0.04f, y + 0.04f, 0.71f});
}

void Sofa(shape_builder& s) {
  s.Box({-1.0f, -0.42f, 0.05f}, {1.0f, 0.42f, 0.42f});
  s.Box({-1.0f, 0.22f, 0.42f}, {1.0f, 0.42f, 0.85f});
  // The arms end at y = 0.22, where the back begins, so the boxes meet without overlapping.
  s.Box({-1.0f, -0.42f, 0.42f}, {-0.84f, 0.22f, 0.62f});
  s.Box({0.84f, -0.42f, 0.42f}, {1.0f, 0.22f, 0.62f});
}

void Armchair(shape_builder& s) {
  s.Box({-0.4f, -0.4f, 0.05f}, {0.4f, 0.4f, 0.42f});
  s.Box({-0.4f, 0.22f, 0.42f}, {0.4f, 0.4f, 0.9f});
  s.Box({-0.4f, -0.4f, 0.42f}, {-0.3f, 0.22f, 0.62f});
  s.Box({0.3f, -0.4f, 0.42f}, {0.4f, 0.22f, 0.62f});
}

void Bar(shape_builder& s) {
  s.Box({-1.5f, -0.3f, 0}, {1.5f, 0.3f, 1.05f});
  s.Box({-1.55f, -0.38f, 1.05f}, {1.55f, 0.35f, 1.1f});
}

void Piano(shape_builder& s) {
  s.Box({-0.75f, -0.3f, 0.6f}, {0.75f, 1.2f, 0.95f});
  for (vec3 leg : {vec3{-0.7f, -0.25f, 0}, vec3{0.64f, -0.25f, 0}, vec3{-0.05f, 1.1f, 0}})
    s.Box(leg, leg + vec3{0.06f, 0.06f, 0.6f});
  // The stool stands apart in front of the keyboard but is part of the shape, so it turns with the
  // piano and widens its bounds in the preview plan.
  s.Box({-0.3f, -0.75f, 0.05f}, {0.3f, -0.45f, 0.48f});
}

// BuildRoom looks shapes up here by name; a new piece of furniture needs only its builder and a
// row.
const furniture_shape FurnitureShapes[] = {{"round_table", RoundTable}, {"long_table", LongTable}, {"sofa", Sofa},
                                           {"armchair", Armchair},      {"bar", Bar},               {"piano", Piano}};

void Door(shape_builder& s) {
  s.Box({-0.6f, -0.06f, 0}, {0.6f, 0.0f, 2.35f});
  // The raised panel hides its own back, so bit 2 leaves out the +y face.
  s.Box({-0.5f, -0.08f, 0}, {0.5f, -0.06f, 2.2f}, 1u << 2);
}

canvas Parquet() {
  canvas c(256, 256, {0.55f, 0.36f, 0.2f, 1});
  noise_source n(11);
  for (int row = 0; row < 8; ++row)
    for (int k = 0; k < 4; ++k) {
      const float shade = 0.85f + 0.3f * n.Uniform();
      // Planks are 64 by 32 pixels, and every second row is shifted by half a plank.
      const float x0 = float(k * 64 + (row % 2) * 32), y0 = float(row * 32);
      for (int part = 0; part < 2; ++part) {
        // The second copy, one picture width to the left, makes the pattern tile: in an odd row
        // the last plank starts at 224 and runs out to 288, and its copy from -32 to 32 fills the
        // left edge.
        const float xs = part ? x0 - 256.0f : x0;
        // One pixel is left free on each side, so the background shows as a joint between planks.
        c.Box(xs + 1, y0 + 1, xs + 63, y0 + 31, {0.58f * shade, 0.38f * shade, 0.21f * shade, 1});
      }
    }
  c.Grain(12, 8, 0.12f);
  return c;
}

canvas Wallpaper() {
  canvas c(128, 128, {0.85f, 0.8f, 0.68f, 1});
  // Stripes are 12 pixels wide in steps of 32, so the gap runs from 12 to 32 and the dots at 22
  // sit in its middle. As 128 is a multiple of 32, the pattern repeats without a break.
  for (int x = 0; x < 128; x += 32) c.Box(float(x), 0, float(x + 12), 128, {0.78f, 0.72f, 0.6f, 1});
  for (int y = 16; y < 128; y += 32)
    for (int x = 22; x < 128; x += 32) c.Disc(float(x), float(y), 3.5f, {0.7f, 0.62f, 0.5f, 1});
  c.Grain(21, 16, 0.05f);
  return c;
}

// One whole picture, not a repeating pattern: BuildRoom lays it exactly once over each rug.
canvas Rug() {
  canvas c(128, 128, {0.55f, 0.1f, 0.12f, 1});
  c.Box(8, 8, 120, 120, {0.45f, 0.08f, 0.1f, 1});
  c.Ring(64, 64, 36, 6, {0.8f, 0.65f, 0.3f, 1});
  c.Disc(64, 64, 12, {0.15f, 0.2f, 0.4f, 1});
  c.Grain(31, 4, 0.15f);
  return c;
}

canvas Wood() {
  canvas c(128, 128, {0.42f, 0.26f, 0.15f, 1});
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      // The noise is stretched eight times as far along x as along y, which turns it into grain
      // running along x.
      const float g = 0.85f + 0.3f * TileNoise(5, float(x) / 32.0f, float(y) / 4.0f, 4);
      colour& p = c.At(x, y);
      p.r *= g, p.g *= g, p.b *= g;
    }
  return c;
}

// One level while it is being built. `tree` is borrowed from the tree_ptr in BuildLevels; the name
// and the sizes X, Y and H are filled in by CheckLevel, so Inside, BuildRoom and Preview may run
// only after it.
struct level_source {
  std::string path, file, name;
  property* tree;
  float X = 0, Y = 0, H = 0;
};

// Tests a point against the inner faces of the walls, less `margin`. In a room 10 m long a margin
// of 0.3 allows x from 0.5 to 9.5. The height is not looked at.
bool Inside(const level_source& l, const morricklib::vector_3& p, float margin) {
  return p.x >= WallThickness + margin && p.y >= WallThickness + margin && p.x <= l.X - WallThickness - margin &&
         p.y <= l.Y - WallThickness - margin;
}

std::string Fail(const level_source& l, const std::string& why) { return l.path + ": " + why; }

const char* const MissionNames[] = {"bug_ambassador", "double_agent", "transfer_microfilm", "swap_statue",
                                    "inspect_statues", "seduction",    "purloin_guestlist"};

// Checks the mission lines against what the level holds and then checks that every game type can
// give a game. It counts the objects first, since the needs of several missions depend on those
// counts.
bool CheckMissions(const level_source& l, int statue_files, std::string* error) {
  const property* missions = FindSubPropertyByName(l.tree, "missions");
  std::vector<property*> lines = Children(missions, "mission");
  std::set<std::string> named;
  int bookcases = 0, pedestals = 0, groups = 0;
  std::set<std::string> bookcase_colours;
  for (property* o : Children(FindSubPropertyByName(l.tree, "objects"), "object")) {
    const std::string kind = GetSubPropertyString(o, "kind", ""), type = GetSubPropertyString(o, "type", "");
    if (kind == "bookcase") {
      ++bookcases;
      const morricklib::vector_3 c = GetSubPropertyVector3(o, "color", {0, 0, 0});
      char key[64];
      // Colours are compared as text with two decimals, so 0.499 and 0.501 count as the same; a
      // bookcase without a "color" counts as 0 0 0.
      snprintf(key, sizeof key, "%.2f %.2f %.2f", double(c.x), double(c.y), double(c.z));
      bookcase_colours.insert(key);
    }
    if (kind == "pedestal") ++pedestals;
    if (type == "CONVERSATION_GROUP") ++groups;
  }
  bool waiter = false;
  for (property* p : Children(FindSubPropertyByName(l.tree, "special_characters"), "identity"))
    waiter |= GetPropertyString(p, "") == std::string("WAITER");
  for (property* line_property : lines) {
    const std::string line = GetPropertyString(line_property, "");
    std::string mission;
    for (const char* m : MissionNames)
      if (line.rfind(m, 0) == 0) mission = m;
    if (mission.empty()) {
      *error = Fail(l, "mission line \"" + line + "\" names no mission");
      return false;
    }
    if (!named.insert(mission).second) {
      *error = Fail(l, "mission line \"" + line + "\" repeats a mission; only the first line counts");
      return false;
    }
    int number = 0;
    const bool has_number = sscanf(line.c_str() + mission.size(), ", %d", &number) == 1;
    if (mission == "double_agent" && (!has_number || number < 0 || number > 10)) {
      *error = Fail(l, "\"" + line + "\": double_agent needs its number of suspects, 0 to 10 (\"double_agent, 2\")");
      return false;
    }
    if (mission == "inspect_statues" && (!has_number || number < 1 || number > pedestals)) {
      *error = Fail(l, "\"" + line + "\": inspect_statues needs a number from 1 to the level's " +
                           std::to_string(pedestals) + " pedestals (\"inspect_statues, 2\")");
      return false;
    }
    const char* lacking = nullptr;
    // All bookcases must differ in colour, not just two of them: three bookcases in two colours
    // are refused.
    if (mission == "transfer_microfilm" && (bookcases < 2 || int(bookcase_colours.size()) < bookcases))
      lacking = "two or more bookcases of distinct colours";
    if ((mission == "swap_statue" || mission == "inspect_statues") && (pedestals < 1 || statue_files < 2))
      lacking = "pedestals and two or more statue variants";
    if (mission == "purloin_guestlist" && !waiter) lacking = "a WAITER among the special characters";
    if ((mission == "double_agent" || mission == "seduction" || mission == "bug_ambassador") && groups < 1)
      lacking = "conversation groups";
    if (lacking) {
      *error = Fail(l, "mission " + mission + " needs " + lacking);
      return false;
    }
  }
  // Game types: at least one, each expanding to at least one entry.
  const size_t m = lines.size();
  const std::vector<property*> types = Children(FindSubPropertyByName(l.tree, "game_types"), "game_type");
  if (types.empty()) {
    *error = Fail(l, "no \"game_types\": a level needs at least one game type");
    return false;
  }
  for (property* t : types) {
    const std::string line = GetPropertyString(t, "");
    std::string type;
    for (const char* name : {"KNOWN", "PICK", "ANY"})
      if (type.empty() && line.rfind(name, 0) == 0) type = name;
    unsigned p[4] = {0, 0, 0, 0};
    // Reads up to four numbers after the type. A line with no type or no number leaves `ok` false
    // and is refused below.
    const int read = type.empty() ? 0 : sscanf(line.c_str() + type.size(), ", %u, %u, %u, %u", &p[0], &p[1], &p[2], &p[3]);
    bool ok = read >= 1;
    // p1 to p2 is the range of missions to be won or picked, p3 to p4 the range of missions on
    // offer. One number means exactly that many out of all m missions.
    unsigned p1 = p[0], p2 = p[0], p3 = unsigned(m), p4 = unsigned(m);
    // With four numbers both ranges are given, and no more missions may be on offer than the level
    // lists. With two, the second must be larger than the first.
    if (read == 4) {
      p2 = p[1], p3 = p[2], p4 = p[3];
      ok = p2 >= p1 && p4 >= p3 && p4 <= m;
    } else if (read >= 2) {
      p2 = p[1];
      ok = p2 > p1;
    }
    int entries = 0;
    // Counts the pairs that make a game. KNOWN may use all missions on offer, the others must
    // leave at least one over: with 3 missions "KNOWN, 3" gives one entry, "ANY, 3" none and "ANY,
    // 2" one.
    for (unsigned a = p3; ok && a <= p4; ++a)
      for (unsigned b = p1; b <= p2; ++b) entries += (type == "KNOWN" ? b <= a : b < a) && b >= 1;
    if (!ok || entries == 0) {
      *error = Fail(l, "game type \"" + line + "\" gives no game (KNOWN, n / PICK, n, n2 / ANY, n with " +
                           std::to_string(m) + " missions)");
      return false;
    }
  }
  return true;
}

// Checks everything but the missions and fills in the name and sizes of `l`. `names` is shared by
// all levels of a run, which is how a name used twice is found.
bool CheckLevel(level_source& l, std::set<std::string>* names, std::string* error) {
  if (GetSubPropertyInt(l.tree, "version", 0) < 1) {
    *error = Fail(l, "\"version\" must be 1 or more, or the game skips the level");
    return false;
  }
  if (GetSubPropertyInt(l.tree, "LevelDisabled", 0) || GetSubPropertyInt(l.tree, "DebugLevel", 0) ||
      FindSubPropertyByName(l.tree, "Inherit")) {
    *error = Fail(l, "\"LevelDisabled\", \"DebugLevel\" and \"Inherit\" are not used by our levels");
    return false;
  }
  l.name = GetSubPropertyString(l.tree, "Name", "");
  if (l.name.empty() || l.name.size() >= 256) {
    *error = Fail(l, "\"Name\" must be given, below 256 bytes");
    return false;
  }
  if (!names->insert(l.name).second) {
    *error = Fail(l, "\"Name\" \"" + l.name + "\" is taken by another level");
    return false;
  }
  // BuildLevels adds both of these itself, so a level that brought its own would clash with them.
  for (const char* generated : {"meshes", "preview"})
    if (FindSubPropertyByName(l.tree, generated)) {
      *error = Fail(l, std::string("\"") + generated + "\" is generated from \"room\"; leave it out");
      return false;
    }
  const property* room = FindSubPropertyByName(l.tree, "room");
  const morricklib::vector_3 size = GetSubPropertyVector3(room, "size", {0, 0, 0});
  if (!room || size.x < 3 || size.y < 3 || size.z < 2.5f) {
    *error = Fail(l, "\"room|size\" must give the floor (3 m or more each way) and the wall height (2.5 m or more)");
    return false;
  }
  l.X = size.x, l.Y = size.y, l.H = size.z;
  const int partygoers = GetSubPropertyInt(l.tree, "NumPartygoers", 1);
  if (partygoers < 1 || partygoers > 255) {
    *error = Fail(l, "\"NumPartygoers\" must be 1 to 255");
    return false;
  }
  float priority = 0;
  // isnormal refuses zero, infinity and NaN alike; a level that leaves the priority out passes.
  if (TryGetSubPropertyFloat(l.tree, "LevelPriority", priority) && !std::isnormal(priority)) {
    *error = Fail(l, "\"LevelPriority\" must be a number other than 0 (the catalogue sorts by it)");
    return false;
  }
  const float duration = GetSubPropertyFloat(l.tree, "MatchDuration", 180.0f);
  // Written as a negated comparison so that NaN, which fails every comparison, is refused as well.
  if (!(duration >= 30.0f) || duration != std::floor(duration)) {
    *error = Fail(l, "\"MatchDuration\" must be whole seconds, 30 or more");
    return false;
  }
  for (property* p : Children(FindSubPropertyByName(l.tree, "special_characters"), "identity")) {
    const std::string id = GetPropertyString(p, "");
    if (id != "PARTYGOER" && id != "SECURITY_GUARD" && id != "WAITER") {
      *error = Fail(l, "special character \"" + id + "\" must be PARTYGOER, SECURITY_GUARD or WAITER");
      return false;
    }
  }
  const property* camera = FindSubPropertyByName(l.tree, "sniper_camera");
  const std::vector<property*> waypoints = Children(camera, "waypoint");
  float track = 0;
  // Sums the lengths between neighbouring waypoints. With none or one the loop does not run and
  // the track stays 0; waypoints that all share one place give 0 too, and both cases are refused
  // below.
  for (size_t i = 1; i < waypoints.size(); ++i) {
    const morricklib::vector_3 a = GetSubPropertyVector3(waypoints[i - 1], "position", {0, 0, 0});
    const morricklib::vector_3 b = GetSubPropertyVector3(waypoints[i], "position", {0, 0, 0});
    track += std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
  }
  if (!(track > 0) || !std::isfinite(track)) {
    *error = Fail(l, "the sniper camera track needs two or more waypoints apart, within reach");
    return false;
  }
  if (GetSubPropertyInt(camera, "YawMinMax", 0) &&
      !(GetSubPropertyFloat(camera, "YawMin", 0) < GetSubPropertyFloat(camera, "YawMax", 0))) {
    *error = Fail(l, "\"YawMin\" must be below \"YawMax\" when \"YawMinMax\" is set");
    return false;
  }
  for (property* o : Children(FindSubPropertyByName(l.tree, "objects"), "object")) {
    const std::string type = GetSubPropertyString(o, "type", "");
    const morricklib::vector_3 at = GetSubPropertyVector3(o, "position", {0, 0, 0});
    if (type == "CONVERSATION_GROUP" || type == "SECURITY_GUARD_POST") {
      // A conversation group brings its radius in the x of "scale", and without a scale it gets 0
      // and is refused. A guard post has a fixed radius of 0.3 m.
      const float r = type == "CONVERSATION_GROUP" ? GetSubPropertyVector3(o, "scale", {0, 0, 0}).x : 0.3f;
      if (!(r >= 0.3f) || !Inside(l, at, r)) {
        *error = Fail(l, type + " at " + std::to_string(at.x) + " " + std::to_string(at.y) +
                             " must lie on the floor with its radius (x of \"scale\") inside the walls");
        return false;
      }
      continue;
    }
    if (!type.empty()) {
      *error = Fail(l, "object of type \"" + type + "\": place objects by \"kind\"");
      return false;
    }
    // Only the position is tested, not the size of the object, so things may stand or hang right
    // at a wall. Whether the kind exists is left to ExpandPlacement.
    if (!Inside(l, at, 0.0f)) {
      *error = Fail(l, "object \"" + std::string(GetSubPropertyString(o, "kind", "")) + "\" at " +
                           std::to_string(at.x) + " " + std::to_string(at.y) + " stands outside the room");
      return false;
    }
  }
  return true;
}

// The room's meshes: each one file with its texture, listed in the level's "meshes".
struct level_mesh {
  const char* file;
  // A null hint means that the property is left out of the level's mesh entry; a null texture
  // means that no picture is written.
  const char* render_hint;
  const char* pathing_hint;
  const char* hittest_hint;
  canvas (*texture)();
  const char* texture_extension;
  morricklib::vector_3 colour;
};

// Sets the frame for the shapes that follow, until the next call. The z of the position is
// ignored, so everything stands on the floor.
void Place(shape_builder& s, const property* p) {
  const morricklib::vector_3 at = GetSubPropertyVector3(p, "position", {0, 0, 0});
  s.Place({at.x, at.y, 0}, GetSubPropertyFloat(p, "turn", 0));
}

// Writes the room's meshes and textures, adds an entry for each mesh to `meshes`, and fills `plan`
// with the outlines of furniture and rugs that Preview draws. CheckLevel must have set the sizes
// in `l`.
bool BuildRoom(level_source& l, const std::string& root, const std::string& folder, property* meshes,
               std::vector<std::pair<std::string, std::vector<std::pair<vec3, vec3>>>>* plan, std::string* error) {
  const property* room = FindSubPropertyByName(l.tree, "room");
  const float X = l.X, Y = l.Y, H = l.H, T = WallThickness;
  // Each builder becomes one mesh, because hints, texture and colour apply to a whole mesh. A
  // scale of 0.5 repeats the picture every 2 m, a scale of 1 every metre.
  shape_builder floor(0.5f), walls(0.5f), glass(0.5f), doors(1.0f), furniture(1.0f), rugs(0.5f);
  // 0x2F sets bits 0 to 3 and 5, so of the six faces only the top remains.
  floor.Box({0, 0, -0.1f}, {X, Y, 0}, 0x2Fu);
  walls.Box({0, 0, 0}, {X, T, H}, 1u << 5);
  // The side walls run between the front wall and the window strip, so no two boxes share a
  // corner. Bit 5 drops the undersides, which lie on the floor.
  walls.Box({0, T, 0}, {T, Y - T, H}, 1u << 5);
  walls.Box({X - T, T, 0}, {X, Y - T, H}, 1u << 5);
  // The sniper aims through the glass, so rays pass it; the sill under it keeps the strip out of
  // the walkable floor.
  walls.Box({0, Y - T, 0}, {X, Y, SillHeight}, 1u << 5);
  // Stands on the sill and closes the room up to the full wall height.
  glass.Box({0, Y - T, SillHeight}, {X, Y, H}, 1u << 5);
  for (const property* d : Children(room, "door")) {
    Place(doors, d);
    Door(doors);
  }
  std::vector<std::pair<vec3, vec3>> furniture_boxes, rug_boxes;
  for (const property* f : Children(room, "furniture")) {
    const std::string shape = GetSubPropertyString(f, "shape", "");
    const furniture_shape* found = nullptr;
    for (const furniture_shape& k : FurnitureShapes)
      if (shape == k.name) found = &k;
    if (!found) {
      *error = Fail(l, "unknown furniture shape \"" + shape + "\"");
      return false;
    }
    if (!Inside(l, GetSubPropertyVector3(f, "position", {0, 0, 0}), 0.2f)) {
      *error = Fail(l, "furniture \"" + shape + "\" stands outside the room");
      return false;
    }
    // Built twice: once alone, to get the bounds of this one piece where it stands, and once into
    // the mesh shared by all furniture. The bounds follow the axes, so a piece turned by 45
    // degrees gets a larger rectangle in the plan.
    shape_builder one;
    Place(one, f);
    found->build(one);
    vec3 lo, hi;
    one.BoundsOf(&lo, &hi);
    furniture_boxes.push_back({lo, hi});
    Place(furniture, f);
    found->build(furniture);
  }
  for (const property* r : Children(room, "rug")) {
    const morricklib::vector_3 at = GetSubPropertyVector3(r, "position", {0, 0, 0});
    // The texture frame below starts at the rug's corner and divides by its size: on a rug 3 m
    // long u runs from 0 to 3 * 1/3 = 1.
    const morricklib::vector_3 size = GetSubPropertyVector3(r, "size", {0, 0, 0});
    // High enough for the map's ray to count it as slow ground; the pattern lies once over it.
    rugs.TextureFrame({at.x - size.x / 2, at.y - size.y / 2, 0}, 1.0f / size.x, 1.0f / size.y);
    rugs.Box({at.x - size.x / 2, at.y - size.y / 2, 0}, {at.x + size.x / 2, at.y + size.y / 2, 0.06f}, 1u << 5);
    rug_boxes.push_back({{at.x - size.x / 2, at.y - size.y / 2, 0}, {at.x + size.x / 2, at.y + size.y / 2, 0.06f}});
  }
  // Preview picks the colour by these layer names: "rugs" is drawn red, any other name brown.
  plan->push_back({"furniture", furniture_boxes});
  plan->push_back({"rugs", rug_boxes});

  const morricklib::vector_3 wall_colour = GetSubPropertyVector3(room, "wall_color", {1, 1, 1});
  const morricklib::vector_3 floor_colour = GetSubPropertyVector3(room, "floor_color", {1, 1, 1});
  const struct {
    shape_builder* shape;
    level_mesh mesh;
  } parts[] = {
      {&floor, {"floor.obj", nullptr, nullptr, nullptr, Parquet, ".tga", floor_colour}},
      {&walls, {"walls.obj", nullptr, nullptr, nullptr, Wallpaper, ".jpg", wall_colour}},
      {&glass, {"glass.obj", "sniperalpha", nullptr, "ignore", nullptr, nullptr, {0.75f, 0.85f, 0.9f}}},
      {&doors, {"doors.obj", nullptr, nullptr, nullptr, Wood, ".jpg", {0.9f, 0.8f, 0.7f}}},
      {&furniture, {"furniture.obj", nullptr, nullptr, nullptr, Wood, ".jpg", {1, 1, 1}}},
      {&rugs, {"rugs.obj", nullptr, "soft", nullptr, Rug, ".tga", {1, 1, 1}}},
  };
  for (const auto& part : parts) {
    // A room without doors, furniture or rugs gets neither a file nor an entry for that mesh.
    if (part.shape->Empty()) continue;
    const std::string name = folder + "/" + part.mesh.file;
    if (!WriteBytes(root + "/content/" + name, part.shape->ToObj(l.name + ", generated"), error)) return false;
    // The texture takes the whole mesh name plus its own extension, as in "walls.obj.jpg". The
    // glass has no texture.
    if (part.mesh.texture &&
        !WriteImage(root + "/content/" + name + part.mesh.texture_extension, part.mesh.texture(), 3, error))
      return false;
    property* m = CreateProperty(SubGroupProp, "mesh", meshes, false, nullptr);
    SetSubPropertyString(m, "filename", name.c_str());
    SetSubPropertyVector3(m, "color", part.mesh.colour);
    if (part.mesh.render_hint) SetSubPropertyString(m, "RenderHint", part.mesh.render_hint);
    if (part.mesh.pathing_hint) SetSubPropertyString(m, "PathingHint", part.mesh.pathing_hint);
    if (part.mesh.hittest_hint) SetSubPropertyString(m, "HittestHint", part.mesh.hittest_hint);
  }
  return true;
}

// The chooser's picture: the room seen from above, with its furniture, objects and gatherings.
canvas Preview(const level_source& l, const property* objects,
               const std::vector<std::pair<std::string, std::vector<std::pair<vec3, vec3>>>>& plan) {
  const int w = 512, h = 320;
  canvas c(w, h, {0.12f, 0.13f, 0.16f, 1});
  // Pixels per metre, the smaller of the two fits, so that the whole room shows below the title. A
  // room of 12 by 8 m allows 472 / 12 = 39.3 and 260 / 8 = 32.5 and is drawn at 32.5.
  const float scale = std::min((w - 40) / l.X, (h - 60) / l.Y);
  const float ox = (w - l.X * scale) / 2, oy = 40 + (h - 50 - l.Y * scale) / 2;
  auto px = [&](float x) { return ox + x * scale; };
  // Picture rows count downwards while y in the room grows away from the front wall, so y is
  // flipped and the window side comes out on top. Boxes therefore pass their larger y first.
  auto py = [&](float y) { return oy + (l.Y - y) * scale; };
  // Later drawing covers earlier drawing: the floor goes first, then walls, plan and objects.
  c.Box(px(0), py(l.Y), px(l.X), py(0), {0.5f, 0.34f, 0.2f, 1});
  const colour wall{0.85f, 0.8f, 0.68f, 1};
  c.Box(px(0), py(WallThickness), px(l.X), py(0), wall);
  c.Box(px(0), py(l.Y), px(WallThickness), py(0), wall);
  c.Box(px(l.X - WallThickness), py(l.Y), px(l.X), py(0), wall);
  c.Box(px(0), py(l.Y), px(l.X), py(l.Y - WallThickness), {0.6f, 0.75f, 0.85f, 1});
  for (const auto& layer : plan) {
    const colour k = layer.first == "rugs" ? colour{0.55f, 0.12f, 0.14f, 1} : colour{0.32f, 0.2f, 0.12f, 1};
    for (const auto& box : layer.second) c.Box(px(box.first.x), py(box.second.y), px(box.second.x), py(box.first.y), k);
  }
  for (property* o : Children(objects, "object")) {
    const morricklib::vector_3 at = GetSubPropertyVector3(o, "position", {0, 0, 0});
    const std::string type = GetSubPropertyString(o, "type", "");
    if (type == "CONVERSATION_GROUP") {
      c.Ring(px(at.x), py(at.y), GetSubPropertyVector3(o, "scale", {1, 1, 1}).x * scale, 2, {0.95f, 0.9f, 0.6f, 1});
    } else if (type == "SECURITY_GUARD_POST") {
      c.Disc(px(at.x), py(at.y), 5, {0.2f, 0.3f, 0.9f, 1});
    } else {
      // These objects are already expanded, so they carry a "type" and a "color"; the bookcase is
      // told apart by its type and gets a larger dot.
      const morricklib::vector_3 k = GetSubPropertyVector3(o, "color", {0.6f, 0.6f, 0.6f});
      c.Disc(px(at.x), py(at.y), type == "BOOKCASE" ? 9.0f : 6.0f, {k.x, k.y, k.z, 1});
    }
  }
  std::string title;
  // toupper is only defined for values of unsigned char, so bytes above 127 in a name need the
  // cast.
  for (char ch : l.name) title += char(std::toupper(static_cast<unsigned char>(ch)));
  c.Text((w - canvas::TextWidth(4, title)) / 2, 8, 4, title, {0.95f, 0.92f, 0.85f, 1});
  return c;
}

}  // namespace

// Builds the levels one after another: parse, check, write the room, expand the objects, swap the
// source-only parts of the tree for the generated ones, then write the preview and the level.
// *count holds the number of levels finished, also after a failure.
bool BuildLevels(const std::string& source, const std::string& root, int* count, std::string* error) {
  *count = 0;
  const std::string folder = source + "/levels";
  const std::vector<std::string> files = PropFiles(folder);
  if (files.empty()) {
    *error = "no level descriptions (*.prop) in " + folder;
    return false;
  }
  const int statue_files = int(PropFiles(source + "/objects/statues").size());
  // Every guard of the roster joins every party and needs a post of his own.
  int guards = 0;
  for (const std::string& file : PropFiles(source + "/characters")) {
    tree_ptr character = Own(ParseFile(source + "/characters/" + file, error));
    if (!character) return false;
    // The comparison adds 1 for each guard, so `guards` is the number of posts each level must
    // offer at least.
    guards += GetSubPropertyString(character.get(), "identity", "") == std::string("SECURITY_GUARD");
  }
  std::set<std::string> names;
  for (const std::string& file : files) {
    level_source l;
    l.file = file;
    l.path = folder + "/" + file;
    tree_ptr tree = Own(ParseFile(l.path, error));
    if (!tree) return false;
    l.tree = tree.get();
    // Both checks run before any file of this level is written, and CheckLevel must be first to
    // fill in the sizes used later.
    if (!CheckLevel(l, &names, error) || !CheckMissions(l, statue_files, error)) return false;
    int posts = 0;
    for (property* o : Children(FindSubPropertyByName(l.tree, "objects"), "object"))
      posts += GetSubPropertyString(o, "type", "") == std::string("SECURITY_GUARD_POST");
    if (posts < guards) {
      *error = Fail(l, std::to_string(posts) + " SECURITY_GUARD_POST for the roster's " + std::to_string(guards) +
                           " guards: every guard needs a post");
      return false;
    }

    // "villa.prop" gives the stem "villa", so its meshes and preview go to levels/villa/ beside
    // levels/villa.prop.
    const std::string stem = file.substr(0, file.size() - 5);
    const std::string mesh_folder = "levels/" + stem;
    property* meshes = CreateProperty(SubGroupProp, "meshes", nullptr, false, nullptr);
    // The group has no parent yet; this owner frees it if a later step fails, and gives it up when
    // the group moves into the tree.
    tree_ptr meshes_owner = Own(meshes);
    std::vector<std::pair<std::string, std::vector<std::pair<vec3, vec3>>>> plan;
    if (!BuildRoom(l, root, mesh_folder, meshes, &plan, error)) return false;

    // Objects placed by kind become full blocks; gatherings and the guard's post stay as written.
    property* objects = CreateProperty(SubGroupProp, "objects", nullptr, false, nullptr);
    tree_ptr objects_owner = Own(objects);
    for (property* o : Children(FindSubPropertyByName(l.tree, "objects"), "object")) {
      if (FindSubPropertyByName(o, "type")) {
        // A clone is needed because the group that holds `o` is destroyed below.
        MovePropertyToGroup(CloneProperty(o), objects);
        continue;
      }
      std::string why;
      property* block = ExpandPlacement(o, &why);
      if (!block) {
        *error = l.path + ": " + why;
        return false;
      }
      MovePropertyToGroup(block, objects);
    }
    // The old group goes before the new one comes, so the tree never holds two groups named
    // "objects". release() hands ownership to the tree, while the plain pointer `objects` stays in
    // use for the preview.
    DestroyProperty(FindSubPropertyByName(l.tree, "objects"));
    MovePropertyToGroup(objects_owner.release(), l.tree);
    // "room" is only a description for this builder and does not go into the written level; its
    // sizes live on in `l`.
    DestroyProperty(FindSubPropertyByName(l.tree, "room"));
    MovePropertyToGroup(meshes_owner.release(), l.tree);
    const std::string preview = mesh_folder + "/preview.jpg";
    SetSubPropertyString(l.tree, "preview", preview.c_str());
    if (!WriteImage(root + "/content/" + preview, Preview(l, objects, plan), 3, error)) return false;
    if (!WriteBytes(root + "/content/levels/" + file, WritePropertiesToString(l.tree), error)) return false;
    ++*count;
  }
  return true;
}


// Returns the sub-properties called `name` in file order. A null group gives an empty list, so
// callers can pass on the result of FindSubPropertyByName without a test. The pointers are
// borrowed and last only as long as the tree.
std::vector<property*> Children(const property* group, const char* name) {
  std::vector<property*> out;
  if (!group) return out;
  for (property* p = FirstSubProperty(group); p; p = p->Next)
    if (p->Name == name) out.push_back(p);
  return out;
}

}  // namespace content
