// The registry of the 18 situations and the role lists. The registry's order is fixed: a
// situation's index names it on the wire, in round events and in the journal, and 18 means none.
// The role lists give each kind of character the situations it may take part in; their order
// breaks ties between equal scores, so it is fixed too (conversation comes before pedestal and
// looking there, unlike the registry).
#pragma once

#include <cstdint>

#include "situation/situation.h"

namespace situations {

constexpr uint32_t NumAllSituations = 18;
constexpr uint32_t NoSituationIndex = 18;  // "none" wherever an index is coded
constexpr uint32_t MaxNumAllSituations = 256;  // bound of any role list
constexpr uint32_t MaxNumMissions = 31;  // the journal keeps mission bits in one word

// Registry indices.
enum situation_index : uint32_t {
  NULL_INDEX, SNIPED_INDEX, DRINKS_INDEX, BRIEFCASE_INDEX, BOOKCASE_INDEX, PEDESTAL_INDEX, LOOKING_INDEX,
  CONVERSATION_INDEX, GUARDING_INDEX, SERVING_INDEX, BUG_AMBASSADOR_INDEX, DOUBLE_AGENT_INDEX,
  TRANSFER_MICROFILM_INDEX, SWAP_STATUE_INDEX, INSPECT_STATUES_INDEX, SEDUCTION_INDEX, PURLOIN_GUESTLIST_INDEX,
  CHECK_WATCH_INDEX
};

// The singletons, each defined with its class.
extern situation& Null;
extern situation& Sniped;
extern situation& Drinks;
extern situation& Briefcase;
extern situation& Bookcase;
extern situation& Pedestal;
extern situation& Looking;
extern situation& Conversation;
extern situation& Guarding;
extern situation& Serving;
extern situation& BugAmbassador;
extern situation& DoubleAgent;
extern situation& TransferMicrofilm;
extern situation& SwapStatue;
extern situation& InspectStatues;
extern situation& Seduction;
extern situation& PurloinGuestlist;
extern situation& CheckWatch;

extern situation* AllSituations[NumAllSituations];
extern situation* Missions[MaxNumMissions];
extern uint32_t NumMissions;
// Index into Missions of the mission whose target is being chosen during set-up.
extern uint32_t MissionDataBeingPicked;

extern situation* AISpySituations[15];
extern situation* PartygoerSituations[8];
extern situation* SecurityGuardSituations[3];
extern situation* WaiterSituations[3];
extern situation* IdleSituations[2];
extern situation* SpySituations[13];

// Start-up: each situation loads its content file; the missions are listed in registry order.
// Running it again reloads the files and lists the missions afresh.
void InitAllSituations();
// The character's role list; count 0 (out unchanged) for an unknown identity.
uint32_t GetSituationsForCharacter(const character_data* cd, situation*** out);
// 0 to 17, ~0 when s is not in the registry.
uint32_t GetSituationIndex(const situation* s);
// By index; null for 18 and beyond.
situation* GetSituation(uint32_t index);
// PrepareCast on all 18; true whatever they answer.
bool PrepareAllCasts();
void FindAllCharacters();
// ResetProgress on all 18.
void ResetAllProgress();
// DrawWorld on all 18 in registry order.
void DrawAllWorld(float dt);
// The first label any situation gives the character, in registry order.
const char* GetCharacterLabel(uint32_t game_mode, character_data* cd, float rgb[3]);
// The first situation (in registry order) that highlights the character, with its colour.
bool GetHighlight(character_data* cd, float* rgb);

// What the situations need of the layers above them, filled at start-up; left empty the answers
// are neutral (no spy, game type KNOWN, no net ids, events not recorded).
struct services {
  uint32_t (*SpyID)() = nullptr;     // object id of the spy's character, 0 none
  uint32_t (*GameType)() = nullptr;  // KNOWN 0, PICK 1, ANY 2
  uint8_t (*ObjectIDToNetID)(uint32_t object_id) = nullptr;  // 0 none
  uint32_t (*NetIDToObjectID)(uint8_t net_id) = nullptr;     // 0 none
  // The round-event recorders of match play.
  void (*PushRoundEvent)(const char* code, uint32_t object_id, uint32_t secondary_id, uint32_t flags_to_clear,
                         uint32_t value) = nullptr;
  void (*PushLoadoutEvent)(const char* code, situation* s) = nullptr;
  void (*PushActionTestEvent)(const char* code, situation* s) = nullptr;
};
extern services Services;

// The situations' way to record round events (nothing until match play installs its recorders).
void RecordRoundEvent(const char* code, uint32_t object_id, uint32_t secondary_id, uint32_t flags_to_clear,
                      uint32_t value);
void RecordLoadoutEvent(const char* code, situation* s);
void RecordActionTestEvent(const char* code, situation* s);

}  // namespace situations
