// The situations' set-up and state on the wire. The spy's machine runs the situations; the
// sniper's machine only decodes these bodies into its own copies of the same singletons, so both
// walk the same registry in index order.
//
//   set-up: for each of the 18: a bit (symbol of range 2), then, in the full form, the
//           situation's own set-up. No count, no end marker.
//   state:  for each enabled situation: index (range 19), achieved (range 2), own state; then 18.
//
// The readers take bytes from the peer. They stop at the first sign of damage (the decoder ran
// out, an index repeats or comes out of order, more entries than the registry holds), put back the
// flags they had changed and answer false; the caller drops the packet.
#pragma once

#include <cstdint>

#include "base/arithmetic_coder.h"
#include "situation/situation.h"

namespace situations {

constexpr uint32_t KNOWN = 0, PICK = 1, ANY = 2;

void WriteSetup(arithmetic_encoder& e, bool flagsOnly);
bool ReadSetup(arithmetic_decoder& d, bool flagsOnly);
void WriteState(arithmetic_encoder& e);
bool ReadState(arithmetic_decoder& d);

// A character on the wire inside a situation's own body: always its 8-bit net id, 0 for none.
void WriteCharacterRef(arithmetic_encoder& e, const character_data* cd);
// Null for 0 and, reported with the field's name, for an id that names no character.
character_data* ReadCharacterRef(arithmetic_decoder& d, const char* field);

}  // namespace situations
