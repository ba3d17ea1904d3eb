/*
 * Supplies the neutral answers a situation gives when its class overrides nothing, loads the
 * content file, and keeps the per-character records. SetParams turns the level's mission line into
 * the available, selected and enabled flags, while DynamicConstruct fills the property tree that
 * GetName and GetHelp read. Records are looked up through the character's map but owned by one
 * process-wide set, so StoreData enters a record in both and FreeCharacterRecords takes it out of
 * both.
 */
#include "situation/situation.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "base/fileutils.h"
#include "base/log.h"
#include "property/property_text.h"
#include "shell/dispatch.h"

namespace situations {

situation::situation(bool is_mission, bool busy_with_object, bool moves_objects)
    : IsMission(is_mission),
      prefix{0, 0},
      available(0),
      selected(0),
      enabled(0),
      achieved(0),
      pending_achieved(0),
      BusyWithObject(busy_with_object),
      MovesObjects(moves_objects) {}

float situation::Score(character_data*) { return 0.0f; }
void situation::Tick(float, uint32_t) {}
void situation::CharacterTick_Phase1(float, character_data*, player_control::state*) {}
void situation::CharacterTick_Phase2(float, character_data*, player_control::state*) {}
void situation::CharacterTick_Phase3(float, character_data*, player_control::state*) {}
void situation::PostTick(float, uint32_t) {}

const char* situation::GetName(bool) {
  return GetSubPropertyString(properties.Get(), "name", GetContentName());
}

const char* situation::GetHelp() { return GetSubPropertyString(properties.Get(), "help", nullptr); }

const char* situation::GetCharacterLabel(uint32_t, character_data*, float*) { return nullptr; }
void situation::DrawHUD(float, float, float) {}
void situation::DrawWorld(float) {}
void situation::BeginPickMissionData() {}
bool situation::TickPickMissionData(float) { return true; }
uint32_t situation::StartPreview(character_data*, uint32_t) { return 0; }
void situation::TickPreview(float, character_data*, uint32_t) {}
void situation::EndPreview(character_data*, uint32_t) {}

// A mission is available only when it gets a line and ParseLevelParameters accepts it; other
// situations ignore the line and are on from the start.
void situation::SetParams(const char* params) {
  if (IsMission) {
    if (params) {
      ASSERT(strstr(params, GetContentName()));
      // The call is virtual, so a derived mission refuses the level by returning false; the base
      // version accepts whatever it is given.
      available = selected = ParseLevelParameters(params);
    } else {
      available = selected = 0;
    }
  } else {
    available = selected = 1;
  }
  achieved = pending_achieved = 0;
  // The spy side enables missions later from the game type.
  if (GameMode == MODE_SPY)
    enabled = available;
  else
    enabled = !IsMission;
}

void situation::FindCharacters() {}
bool situation::ParseLevelParameters(const char*) { return true; }
void situation::Activate() { enabled = 1; }
void situation::ResetProgress() {}
bool situation::PrepareCast() { return true; }
void situation::WriteSetup(arithmetic_encoder&) {}
void situation::ReadSetup(arithmetic_decoder&) {}
void situation::WriteState(arithmetic_encoder&) {}
void situation::ReadState(arithmetic_decoder&) {}
bool situation::WriteJournal(property*) { return false; }
bool situation::GetHighlight(character_data*, float*) { return false; }

void situation::DynamicConstruct() {
  char path[256];
  snprintf(path, sizeof path, "content/situations/%s.prop", GetContentName());
  if (IsFile(path)) {
    property_parse_error error;
    property* p = LoadProperties(path, &error);
    ASSERT(p);
    if (error.Message[0]) LogPrintf(0, "%s, line %d: %s\n", path, int(error.Line), error.Message);
    const char* mp = p ? GetSubPropertyString(p, "prefix", nullptr) : nullptr;
    ASSERT(mp);
    prefix[0] = prefix[1] = 0;
    if (mp && mp[0]) {
      // A prefix of one character works too: mp[1] is then the terminating zero.
      prefix[0] = mp[0];
      prefix[1] = mp[1];
    }
    // A file that would not load still leaves the situation a group to read defaults from.
    properties = p ? p : CreateProperty(SubGroupProp, "situation", nullptr, false, nullptr);
    return;
  }
  prefix[0] = prefix[1] = 0;
  // Only a mission must have a file. Another situation goes on with an empty group, where GetName
  // falls back to the content name and GetHelp to null.
  ASSERT_MESSAGE(!IsMission, "could not find mission prop file: \"%s\"", path);
  property* p = CreateProperty(SubGroupProp, "situation", nullptr, false, nullptr);
  ASSERT(p);
  properties = p;
}

// --- per-character records ---

namespace {

// The records made by GetData. The character's map only refers to them; they live here until the
// character's records are freed, or until the program ends.
struct record_owner {
  std::set<situation_data*> records;
  ~record_owner() {
    for (situation_data* r : records) delete r;
  }
};

record_owner& Owner() {
  static record_owner owner;
  return owner;
}

}  // namespace

// Uses find because indexing the map would insert a null entry for a situation that has no record
// yet.
situation_data* FindData(situation* s, character_data* cd) {
  auto it = cd->situation_data.find(s);
  return it == cd->situation_data.end() ? nullptr : it->second;
}

void StoreData(situation* s, character_data* cd, situation_data* record) {
  Owner().records.insert(record);
  cd->situation_data[s] = record;
}

// The records stay allocated and mapped, so pointers obtained from GetData remain valid; only the
// contents change.
void ResetCharacterRecords(character_data* cd) {
  ASSERT(cd);
  if (!cd) return;
  for (auto& [s, record] : cd->situation_data)
    if (record) record->Reset();
}

void FreeCharacterRecords(character_data* cd) {
  ASSERT(cd);
  if (!cd) return;
  for (auto& [s, record] : cd->situation_data) {
    // erase returns 1 only for a record still in the set, so nothing is deleted twice, and the
    // program-end cleanup no longer sees it.
    if (Owner().records.erase(record)) delete record;
  }
  cd->situation_data.clear();
}

}  // namespace situations
