/*
 * Builds and frees the level catalogue from property files. LoadLevels lists the files and gives
 * each to LoadLevelFile, which parses it, merges an inherited parent, and passes one level and one
 * shared refusal through the mesh, waypoint, object and statue loaders. The steps are ordered:
 * mesh bounds come before the map size and conversation checks, mission lines before game types,
 * objects before the statues and mission needs that count on them. Once a refusal is set the
 * remaining loading of content is skipped and the half-built level is destroyed. Accepted levels
 * go into Levels, which owns them and is sorted by priority at the end.
 */
#include "world/level.h"

#include <GL/glew.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/assert.h"
#include "base/fileutils.h"
#include "base/gl/gl_utils.h"
#include "base/gl/simple_mesh.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/profiler.h"
#include "object/subsystems/look_area/look_area.h"
#include "object/subsystems/mesh/mesh.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "property/property.h"
#include "property/property_text.h"
#include "world/attach.h"
#include "world/object_desc.h"

// Owns its levels: LoadLevels fills it and ReleaseLevels deletes them. Level points at one of
// these records and owns nothing.
std::vector<level*> Levels;
level* Level = nullptr;
level_hooks LevelHooks;

// Two tables in one. Entries 0 to 2 are the words a level file uses, indexed by game type. From
// entry 3 on come printf formats in pairs, singular then plural, found at 3 + type * 2 + plural.
// Adding a type or changing the order means changing that arithmetic in ExpandGameType too.
const char* const GameTypeNames[9] = {
    "KNOWN", "PICK", "ANY", "Complete %d Known Mission", "Complete %d Known Missions", "Pick %d of %d Missions",
    "Pick %d of %d Missions", "Any %d of %d Missions", "Any %d of %d Missions"};

namespace {

constexpr const char* LEVEL_FOLDER = "content/levels/";
// The position in this table is the number stored in SpecialIdentities, so the order matters as
// much as the spelling.
constexpr const char* IDENTITY_NAMES[3] = {"PARTYGOER", "SECURITY_GUARD", "WAITER"};
// The level's name travels in a string field of this many bytes, terminator included.
constexpr size_t LEVEL_NAME_LIMIT = 256;
// Each level keeps its map for the life of the program: a cap per level and for the catalogue.
constexpr double MAP_CELL_LIMIT = 1 << 20;          // 4 MB of map, 156 m square
constexpr double MAP_CELLS_TOTAL_LIMIT = 1 << 22;   // 16 MB for the catalogue
// Places and camera points this far out are no part of any level.
constexpr float MAP_REACH = 1.0e5f;

// Missions that cannot be played without objects of a kind: the mission's content name, the
// object type and how many the level needs.
struct mission_need {
  const char* mission;
  uint32_t type;
  uint32_t count;
};
// Checked after both LoadObjects and LoadStatues have run, so the count is taken over everything
// in the level's object list by then. The mission name is compared as a prefix of the level's
// mission lines.
constexpr mission_need MISSION_NEEDS[] = {
    {"transfer_microfilm", object_types::BOOKCASE, 2},
    {"swap_statue", object_types::STATUE, 1},
    {"inspect_statues", object_types::STATUE, 1},
};

// A text shorter than the prefix compares unequal, so no length check is needed first.
bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// The first failure reason of a level file, empty while there is none.
struct refusal {
  std::string reason;
  // Only the first reason is kept, so the log names the original failure and not one that followed
  // from it. An empty string does not count as a refusal.
  void Set(const std::string& r) {
    if (reason.empty()) reason = r;
  }
  explicit operator bool() const { return !reason.empty(); }
};

// Expects the caller to have set the level's bounds to inverted extremes, since it only widens
// them. Stops at the first bad mesh; children already added stay on the level and go when the
// caller destroys it.
void LoadMeshes(level* l, refusal* refused) {
  property* meshes = FindSubPropertyByName(l->Properties, "meshes");
  uint32_t count = 0;
  for (property* m = meshes ? FindSubPropertyByName(meshes, "mesh") : nullptr; m; m = NextProperty(m, "mesh")) {
    if (GetPropertyType(m) != SubGroupProp) continue;
    const char* filename = GetSubPropertyString(m, "filename", nullptr);
    if (!filename || !*filename) {
      refused->Set("a mesh has no \"filename\"");
      return;
    }
    const std::string path = std::string("content/") + filename;
    if (!IsContentPath(path.c_str()) || !IsFile(path.c_str())) {
      refused->Set("mesh file \"" + path + "\" is missing");
      return;
    }
    // The texture is found by appending to the whole mesh file name, extension included: "hall.x"
    // looks for "hall.x.tga", then "hall.x.jpg". Having neither is allowed and the mesh is loaded
    // without a texture.
    std::string texture = path + ".tga";
    if (!IsFile(texture.c_str())) texture = path + ".jpg";
    if (!IsFile(texture.c_str())) texture.clear();
    morricklib::simple_mesh_static_data* data =
        GetSimpleMeshStaticData(path.c_str(), texture.empty() ? nullptr : texture.c_str());
    if (!data || data->TriangleCount() == 0) {
      refused->Set("mesh file \"" + path + "\" holds no triangles");
      return;
    }
    auto* sm = new morricklib::simple_mesh();
    sm->StaticData = data;
    const vector_3 rgb = GetSubPropertyVector3(m, "color", vector_3(1, 1, 1));
    sm->Color[0] = rgb.x;
    sm->Color[1] = rgb.y;
    sm->Color[2] = rgb.z;
    sm->Color[3] = 1;
    auto* child = new mesh::mesh_child(sm);
    // The child is added to the container before its SubProperty is used below; the assert states
    // that it must exist by then.
    l->Mesh->AddMesh(child);
    ASSERT(child->SubProperty && "Child->SubProperty");
    // The hints are compared through HashNoCase, the same hash on both sides. An invisible mesh is
    // still loaded, still counts as a level mesh and still widens the bounds, so it can be used to
    // extend the map.
    if (HashNoCase(GetSubPropertyString(m, "HittestHint", nullptr)) == HashNoCase("ignore")) sm->Pickable = false;
    if (HashNoCase(GetSubPropertyString(m, "RenderHint", nullptr)) == HashNoCase("invisible")) sm->Visible = false;
    // The hints are copied onto the child's own properties, with "none" written when the file is
    // silent, so later readers need not go back to the level's tree.
    SetSubPropertyString(child->SubProperty, "PathingHint", GetSubPropertyString(m, "PathingHint", "none"));
    SetSubPropertyString(child->SubProperty, "RenderHint", GetSubPropertyString(m, "RenderHint", "none"));
    l->BoundsMin = Min(l->BoundsMin, data->bounds_min);
    l->BoundsMax = Max(l->BoundsMax, data->bounds_max);
    if (data->tex_id) {
      // Repeat wrapping lets texture coordinates outside 0 to 1 tile. It is a setting of the
      // texture object, so it holds for whatever else draws with the same texture.
      glBindTexture(GL_TEXTURE_2D, data->tex_id);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
    ++count;
  }
  if (count == 0) refused->Set("no level meshes");
}

void LoadWaypoints(level* l) {
  property* sc = FindSubPropertyByName(l->Properties, "sniper_camera");
  l->SpeedScale = GetSubPropertyFloat(sc, "SpeedScale", 1.0f);
  l->NewFOV = GetSubPropertyInt(sc, "NewFOV", 0) != 0;
  l->ZYaw = GetSubPropertyInt(sc, "ZYaw", 0) != 0;
  l->YawMinMax = GetSubPropertyInt(sc, "YawMinMax", 0) != 0;
  // A missing key leaves the constructor's limit of -FLT_MAX or FLT_MAX in place, so a file may
  // bound the yaw on one side only.
  float yaw;
  if (TryGetSubPropertyFloat(sc, "YawMin", yaw)) l->YawMin = ContentDegreesToRadians(yaw);
  if (TryGetSubPropertyFloat(sc, "YawMax", yaw)) l->YawMax = ContentDegreesToRadians(yaw);
  for (property* w = sc ? FindSubPropertyByName(sc, "waypoint") : nullptr; w; w = NextProperty(w, "waypoint")) {
    if (GetPropertyType(w) != SubGroupProp) continue;
    SniperCameraWaypoint p;
    p.Target = GetSubPropertyVector3(w, "target", vector_3(0, 0, 0));
    p.Position = GetSubPropertyVector3(w, "position", vector_3(0, 0, 0));
    // The new point is not in the list yet, so back() is the previous one and the distance
    // accumulates: steps of 3 and then 4 give 0, 3 and 7. The last entry is therefore the track
    // length.
    p.Distance = l->Waypoints.empty() ? 0.0f : l->Waypoints.back().Distance + Length(p.Position - l->Waypoints.back().Position);
    l->Waypoints.push_back(p);
  }
  if (!l->Waypoints.empty()) {
    const SniperCameraWaypoint &a = l->Waypoints.front(), &b = l->Waypoints.back();
    // Both the positions and the targets of the two ends must nearly coincide. The limit applies
    // to the squared length, so it allows a gap of about 0.03 units. A track with a single
    // waypoint compares with itself and counts as closed.
    l->ClosedTrack = Length2(a.Position - b.Position) < 0.001f && Length2(a.Target - b.Target) < 0.001f;
  }
}

// The ordinary objects, conversation places, the guard post and the look-area shares.
void LoadObjects(level* l, refusal* refused) {
  // Works in two passes: the first creates the objects and sums the weighted look areas, the
  // second divides by that sum, which is known only after the last object. Needs the bounds from
  // LoadMeshes for the conversation check.
  property* objects = FindSubPropertyByName(l->Properties, "objects");
  std::vector<look_area::look_area_data*> areas;
  float total = 0;
  for (property* g = objects ? FindSubPropertyByName(objects, "object") : nullptr; g; g = NextProperty(g, "object")) {
    if (GetPropertyType(g) != SubGroupProp) continue;
    const std::string type = GetSubPropertyString(g, "type", "");
    if (type == "CONVERSATION_GROUP") {
      conversation_place c;
      c.centre = GetSubPropertyVector3(g, "position", vector_3(0, 0, 0));
      // Only the x component of the scale is read; y and z have no effect on the group.
      c.radius = GetSubPropertyVector3(g, "scale", vector_3(0, 0, 0)).x;
      // Written as a negated comparison so that NaN, for which every comparison is false, is
      // refused along with zero and negative values.
      if (!(c.radius > 0) || !std::isfinite(c.radius)) {
        refused->Set("a conversation group has no radius");
        return;
      }
      // Activation marks every cell of the group's square: a group wider than the level, or
      // placed off any reachable spot, would stall it or overflow the cell numbers.
      if (c.radius > std::max(l->BoundsMax.x, l->BoundsMax.y) || !(std::fabs(c.centre.x) <= MAP_REACH) ||
          !(std::fabs(c.centre.y) <= MAP_REACH) || !(std::fabs(c.centre.z) <= MAP_REACH)) {
        refused->Set("a conversation group does not fit the level");
        return;
      }
      l->ConversationPlaces.push_back(c);
      continue;
    }
    if (type == "SECURITY_GUARD_POST") {
      // A guard post creates no object, only a position and a facing. With several posts in one
      // file the last one wins.
      l->GuardPostPosition = GetSubPropertyVector3(g, "position", vector_3(0, 0, 0));
      l->GuardPostFacing = ContentDegreesToRadians(GetSubPropertyVector3(g, "rotation", vector_3(0, 0, 0)).z);
      continue;
    }
    const char* mesh_name = GetSubPropertyString(g, "mesh", nullptr);
    if (mesh_name) {
      const std::string path = std::string("content/") + mesh_name;
      if (!IsContentPath(path.c_str()) || !IsFile(path.c_str())) {
        refused->Set("object mesh file \"" + path + "\" is missing");
        return;
      }
    }
    // The object gets a clone because the block itself stays part of the level's tree, which the
    // level's destructor destroys separately.
    object_system::object* o = CreateObjectFromProperties(CloneProperty(g), OBJECT_TYPE_FROM_BLOCK, false);
    // Stored at once, before the checks below can refuse the level, so that the destructor finds
    // and destroys it.
    l->Objects.push_back(o);
    if (o->Type == object_types::BOOKCASE) {
      mesh::mesh_container* mc = mesh::GetSubsystem(o);
      ASSERT(mc && "mc");
      if (mc && !mc->Meshes.empty() && mc->Meshes[0]->Mesh) {
        const float* c = mc->Meshes[0]->Mesh->Color;
        // Copies the colour of the bookcase's first mesh into its properties, where it can be read
        // without going through the mesh.
        SetSubPropertyVector3(o->Properties, "bookcase|color", vector_3(c[0], c[1], c[2]));
      }
    }
    if (look_area::look_area_data* la = look_area::GetSubsystem(o)) {
      areas.push_back(la);
      for (const look_area::area& a : la->Areas) {
        // The weighted size is weight times area: weight 2 on a 3 by 1 area gives 6. Bookcase
        // areas must pass the same check although they are left out of the total.
        const float weighted = a.weight * a.size_x * a.size_y;
        if (!(weighted > 0) || !std::isfinite(weighted)) {
          refused->Set("a look area has no size or weight");
          return;
        }
        if (o->Type != object_types::BOOKCASE) total += weighted;
      }
    }
  }
  for (look_area::look_area_data* la : areas) {
    // Indexing creates the entry, so every look-area record met above gets a list as long as its
    // areas. With weighted sizes 6 and 2 the total is 8 and the shares are 0.75 and 0.25; over the
    // areas other than bookcases they add up to 1.
    std::vector<float>& f = l->AreaFractions[la];
    f.assign(la->Areas.size(), 0.0f);
    // Bookcase areas keep 0: guests look at books through the bookcase behaviour, not at random.
    if (total > 0 && la->Object->Type != object_types::BOOKCASE)
      for (size_t i = 0; i < la->Areas.size(); ++i)
        f[i] = la->Areas[i].weight * la->Areas[i].size_x * la->Areas[i].size_y / total;
  }
}

void LoadStatues(level* l) {
  // The pedestals are gathered in a list of their own because the call below receives a pointer to
  // the level's object list, and changing that list while iterating over it would break the loop.
  std::vector<object_system::object*> pedestals;
  for (object_system::object* o : l->Objects)
    if (o->Type == object_types::PEDESTAL && !(o->Flags & object_system::object::DESTROYED)) pedestals.push_back(o);
  if (pedestals.empty()) return;
  LogPrintf(0, "Loading objects/statues...\n");
  LoadStatuesOntoPedestals(pedestals.data(), uint32_t(pedestals.size()), &l->Objects);
  LogPrintf(0, "done.\n");
}

// Runs only for a level that has been accepted. A bad description is logged and skipped and never
// refuses the level.
void LoadDynamicObjectProps(level* l) {
  LogPrintf(0, "Loading dynamic object props...\n");
  directory_iterator* it = CreateDirectoryIterator("content/objects/", "*.prop");
  directory_entry e;
  while (it && GetNextDirectoryEntry(it, &e)) {
    // The package listing crosses folders; statues and the like are not dynamic objects.
    if (e.Kind != directory_entry::KIND_FILE || strchr(e.Name, '/')) continue;
    LogPrintf(0, "Loading %s...\n", e.Name);
    std::string why;
    property* tree = LoadContentProperties(e.Path, &why);
    if (!tree) {
      LogPrintf(0, "\"%s\" skipped: %s\n", e.Path, why.c_str());
      continue;
    }
    const int version = GetSubPropertyInt(tree, "version", 0);
    const char* type = GetSubPropertyString(tree, "type", nullptr);
    if (GetSubPropertyInt(tree, "disable", 0) != 0) {
      LogPrintf(0, "disabled\n");
    } else if (version < 1) {
      LogPrintf(0, "skipping old version (%d)\n", version);
    } else if (!type) {
      LogPrintf(0, "\"%s\": no \"type\", skipping\n", e.Path);
    } else {
      // The file name and its hash are written into the tree so that a description can be traced
      // to its file. The hash is stored as a signed integer, so readers must cast it back to
      // unsigned before comparing.
      SetSubPropertyString(tree, "filename", e.Name);
      SetSubPropertyInt(tree, "filehash", int32_t(HashNoCase(e.Name)));
      // The level takes ownership here, and the continue skips the DestroyProperty below that
      // frees rejected trees. Descriptions sharing a type hash are all kept, since the map allows
      // duplicate keys.
      l->DynamicObjectProps.emplace(HashNoCase(type), tree);
      continue;
    }
    DestroyProperty(tree);
  }
  if (it) DestroyDirectoryIterator(it);
  LogPrintf(0, "done.\n");
}

uint32_t CountObjects(const level* l, uint32_t type) {
  uint32_t n = 0;
  for (const object_system::object* o : l->Objects) n += o->Type == type;
  return n;
}

// One level file, or null (refused or skipped) with its log lines.
level* LoadLevelFile(const char* path, float counter, const std::vector<std::string>& names, const size_t* map_cells) {
  // Until the level record exists, each early return has to destroy the tree by hand.
  std::string why;
  property* tree = LoadContentProperties(path, &why);
  if (!tree) {
    LogPrintf(0, "Level \"%s\" refused: %s\n", path, why.c_str());
    return nullptr;
  }
  // These flags and the version are read before the parent is merged in, so they must stand in the
  // level's own file.
  if (GetSubPropertyInt(tree, "LevelDisabled", 0) != 0 || GetSubPropertyInt(tree, "DebugLevel", 0) != 0) {
    LogPrintf(0, "level disabled\n");
    DestroyProperty(tree);
    return nullptr;
  }
  const int version = GetSubPropertyInt(tree, "version", 0);
  if (version < 1) {
    LogPrintf(0, "skipping old version (%d)\n", version);
    DestroyProperty(tree);
    return nullptr;
  }
  if (const char* parent_name = GetSubPropertyString(tree, "Inherit", nullptr)) {
    LogPrintf(0, "inherits from \"%s\"\n", parent_name);
    const std::string parent_path = std::string(LEVEL_FOLDER) + parent_name;
    // The parent's own "Inherit", disabled flags and version are not looked at here, so a disabled
    // level can still serve as a parent.
    property* parent = IsContentPath(parent_path.c_str()) ? LoadContentProperties(parent_path.c_str(), &why) : nullptr;
    if (!parent) {
      LogPrintf(0, "couldn't find parent, skipping\n");
      DestroyProperty(tree);
      return nullptr;
    }
    CopyMatchingProperties(parent, tree, true, false);
    DestroyProperty(parent);
  }

  // From here the record owns the tree, and the unique_ptr frees both on return. Destroying the
  // tree by hand below this point would free it twice.
  std::unique_ptr<level> l(new level(tree));
  refusal refused;
  const char* name = GetSubPropertyString(tree, "Name", nullptr);
  // The limit includes the terminator, so the longest accepted name has 255 characters. Uniqueness
  // is case sensitive and checked against accepted levels only; a refused file does not reserve
  // its name.
  if (!name || !*name)
    refused.Set("no \"Name\"");
  else if (strlen(name) >= LEVEL_NAME_LIMIT)
    refused.Set("\"Name\" is too long");
  else if (std::find(names.begin(), names.end(), name) != names.end())
    refused.Set(std::string("another level is already named \"") + name + "\"");

  // Inverted extremes, so that the first mesh replaces them whatever its position.
  l->BoundsMin = vector_3(FLT_MAX, FLT_MAX, FLT_MAX);
  l->BoundsMax = vector_3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  if (!refused) LoadMeshes(l.get(), &refused);
  if (!refused) {
    // The map runs from the world origin to the meshes' far corner and must fit the pathing grid.
    const double w = std::ceil(double(l->BoundsMax.x) / CELL_SIZE), h = std::ceil(double(l->BoundsMax.y) / CELL_SIZE);
    // A far corner at x 30 and y 20 gives 197 by 132, or 26004 cells. The sizes stay in double so
    // that huge bounds cannot overflow an integer, and the negated test also refuses NaN. The
    // order matters: width and height are limited before their product is converted to an integer
    // for the message.
    if (!(w >= 2 && h >= 2))
      refused.Set("the level meshes do not reach into positive x and y");
    else if (w > pathing::PATH_MAP_MAX_WIDTH || h > pathing::PATH_MAP_MAX_HEIGHT)
      refused.Set("the level is too large for the pathing grid");
    else if (w * h > MAP_CELL_LIMIT)
      refused.Set("the level's map of " + std::to_string(int64_t(w * h)) + " cells is above the limit of " +
                  std::to_string(int64_t(MAP_CELL_LIMIT)));
    else if (double(*map_cells) + w * h > MAP_CELLS_TOTAL_LIMIT)
      refused.Set("the maps of the levels loaded so far leave no room for this level's " +
                  std::to_string(int64_t(w * h)) + " cells");
  }

  const char* preview = GetSubPropertyString(tree, "preview", nullptr);
  const std::string preview_path = std::string("content/") + (preview ? preview : "");
  if (!refused && (!preview || !IsContentPath(preview_path.c_str()) || !IsFile(preview_path.c_str())))
    refused.Set(preview ? "preview picture \"" + preview_path + "\" is missing" : std::string("no \"preview\""));
  if (!refused) {
    int w = 0, h = 0;
    // The picture must be present, but one that yields no texture does not refuse the level: the
    // size stays 0 and the aspect stays 1.
    l->PreviewTexture = LoadTexture(preview_path.c_str(), &w, &h, nullptr, nullptr, false);
    if (l->PreviewTexture && w > 0 && h > 0) {
      l->PreviewWidth = w;
      l->PreviewHeight = h;
      l->PreviewAspect = float(w) / float(h);
    }
  }

  l->NumPartygoers = GetSubPropertyInt(tree, "NumPartygoers", 1);
  l->MatchDuration = GetSubPropertyFloat(tree, "MatchDuration", 180.0f);
  // The default is the file's place in the listing, counted from 0. A level with priority 2.5
  // therefore sorts between the third and fourth files when those give none.
  l->Priority = GetSubPropertyFloat(tree, "LevelPriority", counter);
  // NaN would break the ordering the sort depends on, so it must be stopped here;
  // LevelPriorityComparator asserts the same condition. Negative priorities are allowed.
  if (!refused && !(l->Priority == 0 || std::isnormal(l->Priority))) refused.Set("\"LevelPriority\" is not a number");
  if (!refused && (l->NumPartygoers < 0 || l->NumPartygoers > 255)) refused.Set("\"NumPartygoers\" is out of range");
  if (!refused && !(l->MatchDuration > 0 && std::isfinite(l->MatchDuration)))
    refused.Set("\"MatchDuration\" is not a positive number of seconds");

  // Must be read before the game types, whose expansion depends on the number of missions.
  property* missions = FindSubPropertyByName(tree, "missions");
  for (property* m = missions ? FindSubPropertyByName(missions, "mission") : nullptr; m; m = NextProperty(m, "mission"))
    l->Missions.push_back(GetPropertyString(m, ""));

  property* specials = FindSubPropertyByName(tree, "special_characters");
  for (property* s = specials ? FindSubPropertyByName(specials, "identity") : nullptr; s;
       s = NextProperty(s, "identity")) {
    const std::string id = GetPropertyString(s, "");
    const auto* hit = std::find_if(std::begin(IDENTITY_NAMES), std::end(IDENTITY_NAMES),
                                   [&](const char* n) { return id == n; });
    if (hit == std::end(IDENTITY_NAMES))
      LogPrintf(0, "unknown special character identity (%s) in level, ignoring\n", id.c_str());
    else
      l->SpecialIdentities.push_back(uint32_t(hit - std::begin(IDENTITY_NAMES)));
  }

  // The return value is ignored on purpose of the rule below: a bad line costs only its own
  // entries, and the level is refused only when no entry is left or there are too many.
  property* types = FindSubPropertyByName(tree, "game_types");
  for (property* t = types ? FindSubPropertyByName(types, "game_type") : nullptr; t; t = NextProperty(t, "game_type"))
    ExpandGameType(GetPropertyString(t, ""), uint32_t(l->Missions.size()), &l->GameTypes);
  if (!refused && l->GameTypes.size() > MAX_GAME_TYPES)
    refused.Set("more than " + std::to_string(MAX_GAME_TYPES) + " game types");
  if (!refused && l->GameTypes.empty()) refused.Set("no playable game type");

  LoadWaypoints(l.get());
  if (!refused && l->Waypoints.empty()) refused.Set("the sniper camera has no waypoints");
  // Checked only when the file switches the limits on. The negated form refuses NaN as well.
  if (!refused && l->YawMinMax && !(l->YawMin <= l->YawMax)) refused.Set("\"YawMin\" is above \"YawMax\"");
  for (const SniperCameraWaypoint& w : l->Waypoints) {
    if (refused) break;
    for (const vector_3& v : {w.Position, w.Target})
      if (!(std::fabs(v.x) <= MAP_REACH && std::fabs(v.y) <= MAP_REACH && std::fabs(v.z) <= MAP_REACH))
        refused.Set("a sniper camera waypoint lies out of reach");
  }
  if (!refused) LoadObjects(l.get(), &refused);
  if (!refused) LoadStatues(l.get());
  for (const mission_need& need : MISSION_NEEDS) {
    if (refused) break;
    const bool wanted = std::any_of(l->Missions.begin(), l->Missions.end(),
                                    [&](const std::string& m) { return StartsWith(m, need.mission); });
    if (wanted && CountObjects(l.get(), need.type) < need.count)
      refused.Set(std::string("mission ") + need.mission + " needs " + std::to_string(need.count) + " " +
                  ObjectTypeNames[need.type] + (need.count > 1 ? " objects" : " object"));
  }
  if (refused) {
    LogPrintf(0, "Level \"%s\" refused: %s\n", path, refused.reason.c_str());
    return nullptr;
  }
  LoadDynamicObjectProps(l.get());
  // The hook has to be set before LoadLevels runs, as the groups are made only here. Without it
  // the places are kept and the level still loads.
  if (LevelHooks.MakeConversationGroup)
    for (const conversation_place& c : l->ConversationPlaces)
      l->ConversationGroups.push_back(LevelHooks.MakeConversationGroup(c.centre, c.radius));
  return l.release();
}

}  // namespace

// Takes ownership of the tree. The yaw limits start fully open, so that limits absent from the
// file do not restrict anything.
level::level(property* tree) : Properties(tree), YawMin(-FLT_MAX), YawMax(FLT_MAX) {
  MapObject = object_system::CreateObject(false, nullptr);
  ASSERT(MapObject && "o");
  MapObject->Type = object_types::MAP;
  // The container is made on MapObject; the destructor destroys that object and does not delete
  // Mesh itself.
  Mesh = new mesh::mesh_container(MapObject);
}

level::~level() {
  // A current level is stepped down first, while its objects and properties still exist for the
  // deactivation to use.
  if (Level == this) SetLevel(nullptr);
  for (object_system::object* o : Objects) object_system::DestroyObject(o);
  object_system::DestroyObject(MapObject);
  for (auto& [hash, tree] : DynamicObjectProps) DestroyProperty(tree);
  // The groups were made by a hook and their type is only declared here, so they have to be freed
  // by the matching hook.
  for (conversation_data* g : ConversationGroups)
    if (LevelHooks.FreeConversationGroup) LevelHooks.FreeConversationGroup(g);
  DestroyProperty(Properties);
}

const char* level::Name() const { return GetSubPropertyString(Properties, "Name", "<unnamed>"); }

// Gives 0 for an unknown record or an index past its areas, the same value that bookcase areas
// carry, so callers cannot tell these cases apart.
float level::AreaFraction(const look_area::look_area_data* la, uint32_t index) const {
  auto it = AreaFractions.find(la);
  return it != AreaFractions.end() && index < it->second.size() ? it->second[index] : 0.0f;
}

bool level::LevelPriorityComparator(const level* a, const level* b) {
  ASSERT(a && b && (a->Priority == 0 || std::isnormal(a->Priority)) && (b->Priority == 0 || std::isnormal(b->Priority)));
  return a->Priority < b->Priority;
}

bool ExpandGameType(const char* t, uint32_t m, std::vector<game_type_entry>* out) {
  // NUM_GAME_TYPES doubles as the mark for no match. The type word is matched as a case-sensitive
  // prefix of the line.
  uint32_t T = game_types::NUM_GAME_TYPES;
  for (uint32_t i = 0; i < game_types::NUM_GAME_TYPES; ++i)
    if (strncmp(t, GameTypeNames[i], strlen(GameTypeNames[i])) == 0) {
      T = i;
      break;
    }
  if (T == game_types::NUM_GAME_TYPES) {
    LogPrintf(0, "unknown game type (%s) in level, ignoring\n", t);
    return false;
  }
  char f1[32], f2[40], f4[56];
  snprintf(f1, sizeof f1, "%s, %%d", GameTypeNames[T]);
  snprintf(f2, sizeof f2, "%s, %%d, %%d", GameTypeNames[T]);
  snprintf(f4, sizeof f4, "%s, %%d, %%d, %%d, %%d", GameTypeNames[T]);
  int v[4] = {0, 0, 0, 0};
  uint32_t p1, p2, p3, p4;
  // The longest form is tried first, because the shorter formats would also match a longer line
  // and silently drop its last numbers. A line with three numbers is read as the two-number form.
  if (sscanf(t, f4, &v[0], &v[1], &v[2], &v[3]) == 4) {
    p1 = uint32_t(v[0]), p2 = uint32_t(v[1]), p3 = uint32_t(v[2]), p4 = uint32_t(v[3]);
    // The four numbers are two ranges: missions to accomplish, then missions offered. Negative
    // input turns into a huge unsigned value; the offered range cannot keep one, because it must
    // end at or below the mission count.
    if (!((p2 >= p1) && (p4 >= p3)) || !(p4 <= m)) {
      LogPrintf(0, "bad game type numbers (%s) in level, ignoring\n", t);
      return false;
    }
  } else if (sscanf(t, f2, &v[0], &v[1]) == 2) {
    p1 = uint32_t(v[0]), p2 = uint32_t(v[1]);
    // Here the two numbers must differ: "PICK, 3, 3" is refused, while "PICK, 3" covers that case.
    // The four-number form accepts equal ends.
    if (!(p2 > p1)) {
      LogPrintf(0, "bad game type numbers (%s) in level, ignoring\n", t);
      return false;
    }
    p3 = p4 = m;
  } else if (sscanf(t, f1, &v[0]) == 1) {
    p1 = p2 = uint32_t(v[0]);
    p3 = p4 = m;
  } else {
    LogPrintf(0, "game type without numbers (%s) in level, ignoring\n", t);
    return false;
  }
  // "PICK, 2, 3, 4, 5" on a level with five missions gives 2 of 4, 3 of 4, 2 of 5 and 3 of 5.
  // "ANY, 3, 5" with four missions gives only 3 of 4.
  for (uint32_t q3 = p3; q3 <= p4; ++q3) {
    // Beyond q3 no entry can be made, so the walk stops there whatever the file says.
    const uint32_t last = std::min(p2, q3);
    for (uint32_t q1 = p1; q1 <= last; ++q1) {
      // KNOWN may ask for as many missions as there are, while PICK and ANY must leave at least
      // one over.
      if (T == game_types::KNOWN ? !(q1 <= q3) : !(q1 < q3)) continue;
      game_type_entry e;
      e.Type = T;
      e.Parameter1 = q1;
      e.Parameter2 = T == game_types::KNOWN ? q1 : q3;
      char text[64];
      // PICK with two missions uses entry 3 + 2 + 1 = 6. The KNOWN formats take one number, and
      // printf ignores the extra argument.
      snprintf(text, sizeof text, GameTypeNames[3 + T * 2 + (q1 > 1 ? 1 : 0)], int(q1), int(q3));
      e.Text = text;
      out->push_back(e);
      // One past the cap is enough for the loader to refuse the level.
      if (out->size() > MAX_GAME_TYPES) return false;
      // Incrementing the largest value would wrap to 0 and the loop would never end.
      if (q1 == UINT32_MAX) break;
    }
    if (q3 == UINT32_MAX) break;
  }
  return true;
}

uint32_t LoadLevels() {
  PROF_ZONE("LoadLevels");
  // Empties the catalogue first, so a second call rebuilds it instead of adding to it.
  ReleaseLevels();
  LogPrintf(0, "Loading levels...\n");
  directory_iterator* it = CreateDirectoryIterator(LEVEL_FOLDER, "*.prop");
  directory_entry e;
  float counter = 0;
  std::vector<std::string> names;
  size_t map_cells = 0;
  while (it && GetNextDirectoryEntry(it, &e)) {
    if (e.Kind != directory_entry::KIND_FILE || strchr(e.Name, '/')) continue;
    LogPrintf(0, "Loading \"%s\"...\n", e.Path);
    if (level* l = LoadLevelFile(e.Path, counter, names, &map_cells)) {
      // Repeats the size formula of LoadLevelFile, and the two must stay alike or the catalogue
      // limit is checked against a wrong sum. Only accepted levels add to it.
      map_cells += size_t(std::ceil(double(l->BoundsMax.x) / CELL_SIZE) * std::ceil(double(l->BoundsMax.y) / CELL_SIZE));
      names.push_back(l->Name());
      Levels.push_back(l);
    }
    LogPrintf(0, "...\"%s\" done.\n", e.Path);
    // Advances for refused files too, so one bad file does not shift the default priorities of
    // those after it.
    counter += 1;
  }
  if (it) DestroyDirectoryIterator(it);
  // Stable, so equal priorities keep the listing order on both machines.
  std::stable_sort(Levels.begin(), Levels.end(), level::LevelPriorityComparator);
  return uint32_t(Levels.size());
}

void ReleaseLevels() {
  // Clears the current level before any record is deleted, so that Level never points at freed
  // memory.
  level::SetLevel(nullptr);
  for (level* l : Levels) delete l;
  Levels.clear();
}
