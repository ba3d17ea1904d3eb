// Situations: every behaviour of the party (a conversation, a drink, a book, a statue, the
// waiter's round, a guard's watch, the reaction to a shot) and every mission of the spy is one
// static singleton of a class derived from `situations::situation`, reached through one fixed
// registry (registry.h) whose index is also the situation's name on the wire, in round events and
// in the journal. A situation keeps what is common to all characters (its content file, the
// mission flags and targets); what it needs per character lives in a record derived from
// `situations::situation_data`, found in the character's map under the owning situation's key and
// made on first use by `GetData`.
//
// The interface is 31 virtual operations in a fixed slot order; a class overrides only the slots
// it needs and inherits the neutral behaviour of the others. Everything runs on the main thread.
//
// Situations take turns driving a character through goal ownership on the character's record
// (`AcquireGoal`, `ReleaseGoal`): a released goal can only be taken again from the character's next
// frame, so two situations never hand a character back and forth within one frame.
//
// Readers of set-up and state (slots 24 and 26) get bytes from the peer. They read every field of
// their record before using any of it, treat a character reference that names no character as
// absent (report, skip, go on: see ReadCharacterRef), and never loop on a count they decoded
// without a bound; the framing in coding.h checks the decoder after every situation.
#pragma once

#include <cstdint>

#include "base/assert.h"
#include "object/subsystems/character_data/character_data.h"
#include "property/property.h"

class arithmetic_encoder;
class arithmetic_decoder;

namespace morricklib {
struct text_block;
}

namespace player_control {
struct state;
}

using character_data = character::character_data;

namespace situations {

// Owner of one property tree: releases it when replaced or destroyed.
class PropertyHandle {
 public:
  PropertyHandle() = default;
  ~PropertyHandle() { DestroyProperty(p_); }
  PropertyHandle(const PropertyHandle&) = delete;
  PropertyHandle& operator=(const PropertyHandle&) = delete;
  PropertyHandle& operator=(property* p) {
    if (p != p_) {
      DestroyProperty(p_);
      p_ = p;
    }
    return *this;
  }
  property* Get() const { return p_; }

 private:
  property* p_ = nullptr;
};

// Base of the per-character records. Every record's first field is its State, the state number in
// its own situation's enumeration, set by its constructor.
struct situation_data {
  virtual void Reset() {}
  virtual ~situation_data() = default;
  virtual uint32_t GetState() = 0;
};

struct situation {
  uint8_t IsMission;
  char prefix[2];
  uint8_t available;
  uint8_t selected;
  uint8_t enabled;
  uint8_t achieved;
  uint8_t pending_achieved;
  PropertyHandle properties;
  // The situation occupies the character with an object (a standing character whose goal owner has
  // this set counts as busy to the briefcase behaviour).
  uint8_t BusyWithObject;
  // Set for the situations that move objects about; nothing reads it.
  uint8_t MovesObjects;

  situation(bool is_mission, bool busy_with_object, bool moves_objects);
  situation(const situation&) = delete;
  situation& operator=(const situation&) = delete;

  /* 0 */ virtual float Score(character_data* cd);
  /* 1 */ virtual void Tick(float dt, uint32_t unused);
  /* 2 */ virtual void CharacterTick_Phase1(float dt, character_data* cd, player_control::state* control);
  /* 3 */ virtual void CharacterTick_Phase2(float dt, character_data* cd, player_control::state* control);
  /* 4 */ virtual void CharacterTick_Phase3(float dt, character_data* cd, player_control::state* control);
  /* 5 */ virtual void PostTick(float dt, uint32_t unused);
  /* 6 */ virtual const char* GetContentName() = 0;
  // The content file's "name", else the content name. withCount asks a mission to put its required
  // count into the name.
  /* 7 */ virtual const char* GetName(bool withCount);
  /* 8 */ virtual const char* GetHelp();
  /* 9 */ virtual const char* GetCharacterLabel(uint32_t game_mode, character_data* cd, float rgb[3]);
  // x right of the mission's name, y the lower edge of its line, h its height; pixels, y up.
  /* 10 */ virtual void DrawHUD(float x, float y, float h);
  /* 11 */ virtual void DrawWorld(float dt);
  /* 12 */ virtual void BeginPickMissionData();
  /* 13 */ virtual bool TickPickMissionData(float dt);
  // variant ~0 asks for the number of variants; another value starts that variant and answers 1.
  /* 14 */ virtual uint32_t StartPreview(character_data* cd, uint32_t variant);
  /* 15 */ virtual void TickPreview(float dt, character_data* cd, uint32_t variant);
  /* 16 */ virtual void EndPreview(character_data* cd, uint32_t variant);
  // The level's mission line that begins with the content name, or null.
  /* 17 */ virtual void SetParams(const char* params);
  /* 18 */ virtual void FindCharacters();
  /* 19 */ virtual bool ParseLevelParameters(const char* params);
  /* 20 */ virtual void Activate();
  /* 21 */ virtual void ResetProgress();
  /* 22 */ virtual bool PrepareCast();
  /* 23 */ virtual void WriteSetup(arithmetic_encoder& e);
  /* 24 */ virtual void ReadSetup(arithmetic_decoder& d);
  /* 25 */ virtual void WriteState(arithmetic_encoder& e);
  /* 26 */ virtual void ReadState(arithmetic_decoder& d);
  /* 27 */ virtual bool WriteJournal(property* entry);
  /* 28 */ virtual bool GetHighlight(character_data* cd, float* rgb);
  // Loads "content/situations/<content name>.prop".
  /* 29 */ virtual void DynamicConstruct();
  /* 30 */ virtual void GetDebugString(morricklib::text_block& text, character_data* cd) = 0;

 protected:
  // Non-virtual on purpose: the singletons are static objects, never deleted through the base.
  ~situation() = default;
};

// The record of s in cd's map; made (and kept until the character's records are freed) when absent
// and create is set, else null.
situation_data* FindData(situation* s, character_data* cd);
void StoreData(situation* s, character_data* cd, situation_data* record);
template <class T>
T* GetData(situation* s, character_data* cd, bool create) {
  ASSERT(cd);
  if (!cd) return nullptr;
  if (situation_data* found = FindData(s, cd)) return static_cast<T*>(found);
  if (!create) return nullptr;
  T* record = new T;
  StoreData(s, cd, record);
  return record;
}
// Between games: Reset on every record of the character.
void ResetCharacterRecords(character_data* cd);
// The character goes away: its records are deleted and its map emptied.
void FreeCharacterRecords(character_data* cd);

// The goal is free for a new owner: released, and not in the frame it was released in.
inline bool IsGoalFree(const character_data* cd) {
  return cd->goal_released && cd->goal_free_tick <= cd->goal_tick;
}
// The sniped behaviour's take-over: no test.
inline void ForceGoal(character_data* cd, situation* s) {
  cd->GoalOwner_ = s;
  cd->goal_released = false;
}

}  // namespace situations
