// Levels: the catalogue of party venues, the current level, its map and the match clock.
//
// `LoadLevels` reads every "content/levels/*.prop" once at start-up (sorted listing, so the
// default priorities and the object ids the levels' objects receive are the same on both
// machines) into `Levels`, sorted by priority. Each record owns its property tree, an object of
// type MAP carrying the level meshes, its objects (unmanaged until the level is activated), its
// conversation places, its copies of the dynamic object descriptions and its pathing picture,
// which is cast once here so that activation needs no ray casting.
//
// A level file that cannot be played (no name, no meshes or a mesh file missing, no playable game
// type, a mission whose objects the level lacks, a parent that cannot be read) is refused with one
// log line naming the file and the reason; the other files still load.
//
// `Level` is the current level, set only by `level::SetLevel`, which deactivates the old one
// before activating the new one. The match clock eases added time in at most half a second per
// second, so a sniper never sees the clock jump. The duration at a match time follows from that time
// and the match times of the adds alone, not from the frames nor from when an add was heard of: a
// game that stood still catches up with it as its frames would have, and the sniper, told the spy's
// time of each add, has the spy's duration at every match time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/image/image.h"
#include "base/math3d.h"
#include "object/object_manager.h"

struct property;
struct conversation_data;
namespace mesh {
struct mesh_container;
}
namespace look_area {
struct look_area_data;
}

namespace game_types {
enum : uint32_t { KNOWN = 0, PICK = 1, ANY = 2, GAME_TYPE_INVALID = 3, NUM_GAME_TYPES = 3 };
}

struct game_type_entry {
  uint32_t Type = game_types::GAME_TYPE_INVALID;
  uint32_t Parameter1 = 0;  // missions to accomplish
  uint32_t Parameter2 = 0;  // missions offered
  std::string Text;
};

struct SniperCameraWaypoint {
  vector_3 Target;
  vector_3 Position;
  float Distance = 0;  // track length from the first waypoint
};

// Where a conversation group stands: kept by the world for the pathing map; the situations' own
// records (ConversationGroups) are made from these.
struct conversation_place {
  vector_3 centre;
  float radius = 0;
};

// The pathing cell, the same as the pathing grid's (the float with bits 0x3E1C0F3B).
constexpr float CELL_SIZE = 0.15240185f;

struct level {
  uint8_t Active = 0;
  int32_t NumPartygoers = 1;
  float MatchDuration = 180.0f;
  float Priority = 0;
  vector_3 BoundsMin;
  vector_3 BoundsMax;
  property* Properties = nullptr;  // owned
  std::vector<conversation_place> ConversationPlaces;
  std::vector<conversation_data*> ConversationGroups;  // owned; made through LevelHooks
  std::vector<std::string> Missions;
  std::vector<uint32_t> SpecialIdentities;
  std::vector<game_type_entry> GameTypes;
  int32_t ActiveGameTypeIndex = -1;
  vector_3 GuardPostPosition;
  float GuardPostFacing = 0;
  std::vector<SniperCameraWaypoint> Waypoints;
  uint8_t ClosedTrack = 0;
  float SpeedScale = 1.0f;
  uint8_t NewFOV = 0;
  uint8_t ZYaw = 0;
  uint8_t YawMinMax = 0;
  float YawMin;
  float YawMax;
  std::vector<object_system::object*> Objects;           // owned while unmanaged
  std::multimap<uint32_t, property*> DynamicObjectProps;  // owned, in insertion order per key
  image MapImage;
  float MapWidth = 0;
  float MapHeight = 0;
  mesh::mesh_container* Mesh = nullptr;  // on MapObject
  object_system::object* MapObject = nullptr;
  uint32_t PreviewTexture = 0;
  int32_t PreviewWidth = 0;
  int32_t PreviewHeight = 0;
  float PreviewAspect = 1.0f;
  // Each look area's share of the level's weighted look area, by record and area index.
  std::map<const look_area::look_area_data*, std::vector<float>> AreaFractions;

  explicit level(property* tree);
  ~level();
  level(const level&) = delete;
  level& operator=(const level&) = delete;

  const char* Name() const;
  float TrackLength() const { return Waypoints.empty() ? 0.0f : Waypoints.back().Distance; }
  float AreaFraction(const look_area::look_area_data* la, uint32_t index) const;

  // The pathing picture and its size, from the level meshes and the low objects.
  void generateMap();
  // Casting the picture is left to the first round on the level: start-up does not wait on it.
  void EnsureMap() {
    if (!MapImage.width) generateMap();
  }
  // The picture into the pathing grid, conversation places marked slow.
  void LoadMapPathing();
  void renderTerrain(bool translucentPass);

  void Activate();
  void Deactivate();
  void SetActiveGameType(uint32_t index);
  void ActivateRemainingCharacters();
  // False, with nothing activated, when an id names no loaded character.
  bool ActivateCastFromNetIDs(const uint8_t* NetIDs, uint32_t n);
  void RandomizeStatues();

  // Null, with nothing created, when there is no description of that type and sub-type.
  object_system::object* CreateDynamicObject(uint32_t typeHash, uint32_t subTypeHash, const vector_3& position,
                                             const matrix_3x3& rotation);
  object_system::object* CreateAttachedDynamicObject(uint32_t typeHash, uint32_t subTypeHash, uint32_t ParentID,
                                                     uint32_t ParentHardpointIndex);
  // An area drawn by its share; (null, 0) when none can be drawn.
  look_area::look_area_data* PickLookArea(uint32_t objectType, uint32_t* areaIndex);
  vector_3 GetRandomOpenPosition(float z);
  // 1 open, 0 blocked, -1 outside the map.
  int32_t TestOpenAt(const vector_3& p);

  static void SetLevel(level* l);
  static bool LevelPriorityComparator(const level* a, const level* b);
  static void ResetMatchClock(float duration);
  // 45 s more, at once or eased in; eased in as from the match time `at` (the spy's time of an add
  // the sniper replays late) when this clock has passed it and it is not before the last add, else
  // from now.
  static void AddMatchTime(bool eased, float at = 0);
  static void RemoveMatchTime();
  // Eases pending added time in up to the match time `to`, as frames of a sixtieth of a second
  // would have however long the step: the duration stands as it does at that time of the match.
  static void EaseAddedTime(float to);
  // Once a frame while playing: added time up to the match clock, the level meshes' fades by dt.
  static void Update(float dt);
};

extern std::vector<level*> Levels;
extern level* Level;
extern const char* const GameTypeNames[9];

// Match clock (seconds).
extern float MatchTime;
extern float CurrentMatchDuration;
extern float OriginalMatchDuration;
extern float PendingAddedTime;
extern float AddedTimeSpeed;

// The world's objects are drawn (raised by the front end).
extern uint8_t RenderWorld;

// What the layers above the world give it; left empty, levels still load and activate.
struct level_hooks {
  conversation_data* (*MakeConversationGroup)(const vector_3& centre, float radius) = nullptr;
  void (*FreeConversationGroup)(conversation_data* group) = nullptr;
  // Every situation's level parameters: the first mission line starting with its content name,
  // or null.
  void (*SetSituationParams)(const std::vector<std::string>& missions) = nullptr;
  // The missions' flags for the chosen game type.
  void (*EnableMissions)(uint32_t gameType) = nullptr;
  // The per-character services of the roster.
  void (*ResetCharactersForLevel)() = nullptr;
  void (*ActivateCharacters)(object_system::object** characters, uint32_t n) = nullptr;
  void (*ClearAllCycles)(object_system::object* o) = nullptr;
  uint32_t (*NetIDToObjectID)(uint8_t net_id) = nullptr;
  void (*SwapStatue)(uint32_t statue_id, uint32_t mesh_index) = nullptr;
  uint32_t (*SpyID)() = nullptr;
  std::vector<object_system::object*>* (*LoadedCharacters)() = nullptr;
};
extern level_hooks LevelHooks;

// Builds the catalogue; the number of levels it holds.
uint32_t LoadLevels();
// Frees the catalogue (tests, shutdown).
void ReleaseLevels();

// The game types a level may offer; a level whose lines expand to more is refused.
constexpr size_t MAX_GAME_TYPES = 1000;
// Game type lines to entries, for a level with missionCount mission lines; false (with a log
// line) when the line names no type or carries no readable number, and once the entries pass
// MAX_GAME_TYPES.
bool ExpandGameType(const char* line, uint32_t missionCount, std::vector<game_type_entry>* out);
