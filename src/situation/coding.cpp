#include "situation/coding.h"

#include "base/log.h"
#include "situation/registry.h"

namespace situations {

namespace {

uint32_t CurrentGameType() { return Services.GameType ? Services.GameType() : KNOWN; }

}  // namespace

void WriteSetup(arithmetic_encoder& e, bool flagsOnly) {
  const uint32_t type = CurrentGameType();
  // Only KNOWN, PICK and ANY occur while a set-up is sent; any other type is coded like PICK so
  // that the reader, which always expects a bit, stays in step.
  ASSERT(type <= ANY);
  for (situation* s : AllSituations) {
    uint32_t bit = 1;
    if (s->IsMission) bit = (type == KNOWN ? s->enabled : s->selected) ? 1 : 0;
    e.encode(bit, 2);
    if (!flagsOnly) s->WriteSetup(e);
  }
}

bool ReadSetup(arithmetic_decoder& d, bool flagsOnly) {
  uint8_t before[NumAllSituations];
  for (uint32_t i = 0; i < NumAllSituations; ++i) before[i] = AllSituations[i]->selected;
  for (uint32_t i = 0; i < NumAllSituations; ++i) {
    situation* s = AllSituations[i];
    s->selected = d.decode(2) != 0;
    if (!flagsOnly) s->ReadSetup(d);
    if (d.underflowed()) {
      LogPrintf(0, "Situation set-up damaged at %s (index %u); ignored.\n", s->GetContentName(), i);
      for (uint32_t j = 0; j < NumAllSituations; ++j) AllSituations[j]->selected = before[j];
      return false;
    }
  }
  return true;
}

void WriteState(arithmetic_encoder& e) {
  for (uint32_t i = 0; i < NumAllSituations; ++i) {
    situation* s = AllSituations[i];
    if (!s->enabled) continue;
    e.encode(i, NoSituationIndex + 1);
    e.encode(s->achieved ? 1 : 0, 2);
    s->WriteState(e);
  }
  e.encode(NoSituationIndex, NoSituationIndex + 1);
}

bool ReadState(arithmetic_decoder& d) {
  uint8_t enabled[NumAllSituations], achieved[NumAllSituations];
  for (uint32_t i = 0; i < NumAllSituations; ++i) {
    enabled[i] = AllSituations[i]->enabled;
    achieved[i] = AllSituations[i]->achieved;
    AllSituations[i]->enabled = 0;
  }
  // The writer lists each enabled situation once, in increasing order, so at most 18 entries come
  // before the end marker; anything else is damage, and so is a decoder that ran out (it would
  // otherwise answer 0 for ever).
  uint32_t next = 0;
  const char* problem = nullptr;
  for (;;) {
    const uint32_t index = d.decode(NoSituationIndex + 1);
    if (d.underflowed()) {
      problem = "body ends early";
      break;
    }
    if (index == NoSituationIndex) return true;
    if (index < next) {
      problem = "index repeated or out of order";
      break;
    }
    situation* s = AllSituations[index];
    s->enabled = 1;
    s->achieved = d.decode(2) != 0;
    s->ReadState(d);
    if (d.underflowed()) {
      problem = "body ends early";
      break;
    }
    next = index + 1;
  }
  LogPrintf(0, "Situation state damaged (%s); ignored.\n", problem);
  for (uint32_t i = 0; i < NumAllSituations; ++i) {
    AllSituations[i]->enabled = enabled[i];
    AllSituations[i]->achieved = achieved[i];
  }
  return false;
}

void WriteCharacterRef(arithmetic_encoder& e, const character_data* cd) {
  uint32_t net = 0;
  if (cd && cd->Object) net = Services.ObjectIDToNetID ? Services.ObjectIDToNetID(cd->Object->ID) : 0;
  e.encode_bits(net, 8);
}

character_data* ReadCharacterRef(arithmetic_decoder& d, const char* field) {
  const uint32_t net = d.decode_bits(8);
  if (net == 0 || d.underflowed()) return nullptr;
  const uint32_t id = Services.NetIDToObjectID ? Services.NetIDToObjectID(uint8_t(net)) : 0;
  character_data* cd = id ? character::GetSubsystem(id) : nullptr;
  if (!cd) LogPrintf(0, "Situation data: %s names net id %u, which is no character; skipped.\n", field, net);
  return cd;
}

}  // namespace situations
