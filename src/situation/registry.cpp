/*
 * Holds the fixed tables of situations and answers which of them a character may take part in.
 * InitAllSituations has to run before Missions and NumMissions are used, since it fills them. The
 * calls that cover the whole registry walk AllSituations in index order, and the label and
 * highlight lookups stop at the first situation that answers. The Record functions pass events to
 * the recorders in Services and drop them while none is installed.
 */
#include "situation/registry.h"

namespace situations {

services Services;

situation* AllSituations[NumAllSituations] = {
    &Null,          &Sniped,      &Drinks,            &Briefcase,  &Bookcase,       &Pedestal,
    &Looking,       &Conversation, &Guarding,         &Serving,    &BugAmbassador,  &DoubleAgent,
    &TransferMicrofilm, &SwapStatue, &InspectStatues, &Seduction,  &PurloinGuestlist, &CheckWatch};

situation* Missions[MaxNumMissions];
uint32_t NumMissions = 0;
uint32_t MissionDataBeingPicked = 0;

// Unlike the human spy's list below, this one has Null, Sniped and Looking but not CheckWatch.
situation* AISpySituations[15] = {&Null,      &Sniped,     &Drinks,         &Briefcase,        &Bookcase,
                                  &Conversation, &Pedestal, &Looking,       &BugAmbassador,    &DoubleAgent,
                                  &TransferMicrofilm, &SwapStatue, &InspectStatues, &Seduction, &PurloinGuestlist};
situation* PartygoerSituations[8] = {&Null, &Sniped, &Drinks, &Briefcase, &Bookcase, &Conversation, &Pedestal, &Looking};
situation* SecurityGuardSituations[3] = {&Null, &Sniped, &Guarding};
situation* WaiterSituations[3] = {&Null, &Sniped, &Serving};
situation* IdleSituations[2] = {&Null, &Drinks};
situation* SpySituations[13] = {&BugAmbassador, &DoubleAgent, &TransferMicrofilm, &SwapStatue, &InspectStatues,
                                &Seduction,     &PurloinGuestlist, &CheckWatch,  &Drinks,     &Briefcase,
                                &Bookcase,      &Conversation, &Pedestal};

void InitAllSituations() {
  // Starting again from 0 keeps a second run from listing the missions twice.
  NumMissions = 0;
  for (situation* s : AllSituations) {
    s->DynamicConstruct();
    // IsMission is read after DynamicConstruct, so a value set during loading counts. Missions
    // beyond MaxNumMissions are left out without notice.
    if (s->IsMission && NumMissions < MaxNumMissions) Missions[NumMissions++] = s;
  }
}

uint32_t GetSituationsForCharacter(const character_data* cd, situation*** out) {
  ASSERT(cd && out);
  if (!cd || !out) return 0;
  // Checked before the spy and the identity, so a sniped character, even the spy, gets the idle
  // list.
  if (cd->is_sniped) {
    *out = IdleSituations;
    // This count and those below must match the sizes of the arrays they go with.
    return 2;
  }
  const uint32_t spy = Services.SpyID ? Services.SpyID() : 0;
  // With no SpyID service spy is 0, and the first test keeps an object with id 0 from passing as
  // the spy.
  if (spy != 0 && cd->Object && cd->Object->ID == spy) {
    if (!cd->is_ai_controlled) {
      *out = SpySituations;
      return 13;
    }
    *out = AISpySituations;
    return 15;
  }
  switch (cd->Identity) {
    case character::PARTYGOER:
      *out = PartygoerSituations;
      return 8;
    case character::SECURITY_GUARD:
      *out = SecurityGuardSituations;
      return 3;
    case character::WAITER:
      *out = WaiterSituations;
      return 3;
    default:
      return 0;
  }
}

uint32_t GetSituationIndex(const situation* s) {
  for (uint32_t i = 0; i < NumAllSituations; ++i)
    if (AllSituations[i] == s) return i;
  return ~0u;
}

situation* GetSituation(uint32_t index) { return index < NumAllSituations ? AllSituations[index] : nullptr; }

bool PrepareAllCasts() {
  for (situation* s : AllSituations) s->PrepareCast();
  return true;
}

void FindAllCharacters() {
  for (situation* s : AllSituations) s->FindCharacters();
}

void ResetAllProgress() {
  for (situation* s : AllSituations) s->ResetProgress();
}

void DrawAllWorld(float dt) {
  for (situation* s : AllSituations) s->DrawWorld(dt);
}

const char* GetCharacterLabel(uint32_t game_mode, character_data* cd, float rgb[3]) {
  for (situation* s : AllSituations)
    if (const char* label = s->GetCharacterLabel(game_mode, cd, rgb)) return label;
  return nullptr;
}

bool GetHighlight(character_data* cd, float* rgb) {
  for (situation* s : AllSituations)
    if (s->GetHighlight(cd, rgb)) return true;
  return false;
}

void RecordRoundEvent(const char* code, uint32_t object_id, uint32_t secondary_id, uint32_t flags_to_clear,
                    uint32_t value) {
  if (Services.PushRoundEvent) Services.PushRoundEvent(code, object_id, secondary_id, flags_to_clear, value);
}

void RecordLoadoutEvent(const char* code, situation* s) {
  if (Services.PushLoadoutEvent) Services.PushLoadoutEvent(code, s);
}

void RecordActionTestEvent(const char* code, situation* s) {
  if (Services.PushActionTestEvent) Services.PushActionTestEvent(code, s);
}

}  // namespace situations
