// Round events: the record of one play (mission progress and the spy's actions, the loadout, the
// action-test results, the sniper's shot and marks, and every two seconds where the scope
// pointed). Situations, match states and the sniper camera push them while a round runs; at the
// end both sides exchange them, merge them into the results timeline and save them in the journal.
//
// An event's type is its three-letter code packed first letter lowest (the 3CC). The fixed table
// of 102 types is sorted by that number once at start-up; a row's position is then the type's
// number on the wire, so the table's contents fix the wire format.
//
// Recording is gated by the game state: outside a round the push calls do nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"

namespace situations {
struct situation;
}

struct round_event {
  static constexpr uint32_t SPY_POSITION = 1, OBJECT_POSITION = 2, SECONDARY_POSITION = 4, IS_LASER_EVENT = 8,
                            HIDDEN = 16;
  static constexpr uint32_t MAX_VALUE = 100, NO_VALUE = 101;

  uint32_t Event3CC = 0;
  float MatchTimestamp = 0;  // whole sixteenths of a second, in [0, 4096)
  uint32_t Flags = 0;
  uint32_t ObjectID = 0;
  uint32_t SecondaryObjectID = 0;
  morricklib::vector_3 SpyPosition{0, 0, 0};
  morricklib::vector_3 ObjectPosition{0, 0, 0};
  morricklib::vector_3 SecondaryObjectPosition{0, 0, 0};
  situations::situation* Situation = nullptr;
  uint32_t Value = NO_VALUE;
  // Laser events only.
  uint32_t CameraMode = 0;
  uint32_t ModeIndex = 0;
  float TDistance = 0, TPitch = 0, TYaw = 0;

  round_event() = default;
  round_event(float time, uint32_t code, uint32_t object_id, uint32_t secondary_id)
      : Event3CC(code), MatchTimestamp(time), ObjectID(object_id), SecondaryObjectID(secondary_id) {}
};

using round_event_hide_test = bool (*)(const round_event& e);
using round_event_formatter = void (*)(const round_event& e, const char* format, char* out, uint32_t size);

struct round_event_type {
  uint32_t Event3CC;
  const char* Name;
  uint32_t Class;
  round_event_hide_test Hide;
  uint32_t Packer;  // 0 plain, 1 laser
  const char* Message;
  round_event_formatter Formatter;
};

constexpr uint32_t NumRoundEventTypes = 102;
constexpr uint32_t NUM_PACKERS = 2;
extern round_event_type RoundEventTypes[NumRoundEventTypes];

struct round_event_class {
  const char* Category;  // null for class 7, which borrows 6 or 8
  float Colour[3];
};
extern round_event_class RoundEventClasses[10];

// This machine's events of the current play, in the order pushed.
extern std::vector<round_event> RoundTimeline;
// Wall-clock seconds of the last laser event; kept across rounds.
extern double LastLaserEventTime;

// Sorts the type table, reporting duplicate codes, and hands the situations the recorders.
// Once, at start-up.
void InitializeRoundEvents();
// Up to four characters, the first in the lowest byte; 0 for null.
uint32_t StringToFourCC(const char* text);
// The row of a code, or null.
round_event_type* FindRoundEventType(uint32_t event3cc);
// The row's position: the type number on the wire; ~0 for a code not in the table.
uint32_t GetRoundEventTypeIndex(uint32_t event3cc);

void PushRoundEvent(const char* code, uint32_t ObjectID, uint32_t SecondaryObjectID, uint32_t FlagsToClear,
                    uint32_t Value);
void PushLoadoutEvent(const char* code, situations::situation* Situation);
void PushActionTestEvent(const char* code, situations::situation* Situation);
void PushLaserEvent(bool force);

// Category text into Type, the sentence into Message (cut to MessageSize), the colour.
void FormatRoundEvent(const round_event& e, char* Type, char* Message, uint32_t MessageSize, float colour[3]);
// The results timeline leaves out events whose type's hide test answers true.
bool IsRoundEventHidden(const round_event& e);

// The game states in which each kind of push records.
bool RecordsRoundEvents(uint32_t game_state);
bool RecordsPlayEvents(uint32_t game_state);

// What round events need of the world and the match, filled at start-up; left empty the answers
// are neutral (time 0, no spy, no level, no sniper camera).
struct round_event_services {
  float (*MatchTime)() = nullptr;
  uint32_t (*SpyID)() = nullptr;
  bool (*HasLevel)() = nullptr;
  uint32_t (*CameraMode)() = nullptr;        // 2: the sniper camera
  uint32_t (*SniperCameraMode)() = nullptr;  // 0 or 1
  uint32_t (*SniperModeIndex)(uint32_t mode) = nullptr;
  // Track, pitch and yaw fractions, each in [0, 1].
  void (*GetNormalizedSniperCamera)(float* distance, float* pitch, float* yaw) = nullptr;
  double (*WallClock)() = nullptr;  // seconds; the program's clock when empty
};
extern round_event_services RoundEventServices;
