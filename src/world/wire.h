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

// MD5 (hex) of the level names, their objects' ids and types, the roster's file hashes in load
// order and the animation uid table: two machines with different digests cannot play together.
std::string ContentDigest();
