// The world's bodies inside game packets: the sniper's marks, the spy's flagged characters, the
// level choice and the shuffled cast; and a digest of the content both machines must share.
//
// Every reader stops at the end of its input or at a value no writer makes, bounds its loops by
// the roster, and reports failure; what it has set before that stays set.
#pragma once

#include <cstdint>
#include <string>

class arithmetic_encoder;
class arithmetic_decoder;

namespace character {
void PackMarkedModes(arithmetic_encoder& e);
bool UnpackMarkedModes(arithmetic_decoder& d);
void PackFlaggedCharacters(arithmetic_encoder& e);
bool UnpackFlaggedCharacters(arithmetic_decoder& d);
}  // namespace character

// Nothing is written without a current level.
void PackLevelChoice(arithmetic_encoder* e);
// False, with the current level left alone, for a damaged body or a level name this machine lacks.
bool UnpackLevelChoice(arithmetic_decoder* d);
void PackShuffledCast(arithmetic_encoder* e);
bool UnpackShuffledCast(arithmetic_decoder* d);

// MD5 (hex) of the content the match's packets are coded against, as loading fixed it: each
// level's name, length, bounds, missions, special characters, game types (their order, kinds and
// counts), objects (ids, types, mesh variants, hardpoints) and the dynamic objects it can make; the
// roster in load order (ids, identities, bones, hardpoints, each animation uid and its file); and
// the animation uid table. Two machines with different digests cannot play together.
std::string ContentDigest();
