// Character snapshots (type 1): where every active character stands, faces and looks.
//
// Every second frame the spy's machine sends, unreliably, 12 bytes per character, little-endian:
//   header: u8 type 1, u8 character count, u16 play id, f32 play time
//   state:  u8 reserved, u8 net id, u16 reserved,
//           u32 facing (8 bits) | x (12 bits of the level's x extent) << 8 | y (12 bits) << 20,
//           u32 look-at weight (7 bits) | z below 0 (1 bit) << 7 | look-at x (12-bit signed
//               magnitude) << 8 | look-at y << 20
// Height is not sent (characters stand on the floor) and of the unit look-at direction only the
// sign of z. The sniper's machine keeps the snapshots in a short history and shows each character
// as it was 0.75 s of play time ago, interpolating between the two snapshots around that moment
// (facing the short way round); a lost datagram is covered by interpolating across the gap.
//
// A snapshot is taken only when its size is exactly 8 + 12 x its count and the count is that of
// the active cast, so every history entry has the same length and the interpolation never pairs
// entries of different casts.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"

namespace network {

constexpr uint32_t CHARACTER_STATE_HEADER_BYTES = 8;
constexpr uint32_t CHARACTER_STATE_BYTES = 12;
constexpr uint32_t CharacterStateSendInterval = 2;

struct character_state {
  uint8_t net_id = 0;
  uint32_t position_word = 0;  // facing | x << 8 | y << 20
  uint32_t look_word = 0;      // weight | z sign << 7 | look x << 8 | look y << 20
};

struct character_state_packet {
  uint8_t NumCharacters = 0;
  uint16_t PlayID = 0;
  float Time = 0;
  std::vector<character_state> States;
};

uint32_t EncodeCharacterStatePacket(const character_state_packet& p, uint8_t* out, uint32_t capacity);
// False unless the size is exactly 8 + 12 x the count.
bool DecodeCharacterStatePacket(const uint8_t* data, uint32_t size, character_state_packet* out);

// One character's state in memory, and its two packed words.
struct decoded_state {
  uint32_t ID = 0;  // object id, 0 when the net id names no live object
  float x = 0, y = 0;
  float Facing = 0;
  vector_3 lookat_dir;
  float lookat_weight = 0;
};
void PackState(const vector_3& position, float facing, const vector_3& look_dir, float look_weight,
               character_state* out);
// The object id is left for the caller.
void UnpackState(const character_state& s, decoded_state* out);

struct character_state_history_entry {
  float Time;
  std::vector<decoded_state> States;
};

extern character_state_packet DefaultCharacterStatePacket;
extern uint32_t CharacterStatePacketSizeBytes;
extern uint32_t CharacterStateSendCounter;
extern std::vector<character_state_history_entry> CharacterStateHistory;

void InitializeCharacterStatePacket();
// The character activation tells the codec how many characters the active cast holds.
void SetActiveCharacterCount(uint32_t n);
uint32_t ActiveCharacterCount();

void FillCharacterStatePacket(character_state_packet* packet = nullptr);
void PotentiallySendCharacterStatePacket();
// A received snapshot (or, with null, the filled default one in practice) joins the history.
void ParseCharacterStatePacket(const uint8_t* data, uint32_t size);
void ParseCharacterStatePacket(const character_state_packet* packet = nullptr);
void UpdateCharacterState(float dt, bool latest);
void ClearCharacterStateHistory();

}  // namespace network
