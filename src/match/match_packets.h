// The set-up and play packets of a match, both ends: what the spy's machine announces while it
// sets a round up (game state, level, game type, missions, cast), what the sniper answers (camera,
// acceptance, shot, marks, overtime query) and how a round ends (countdown, result, overtime
// reply). Every one but the camera is a range-coder stream that starts with the type (8 raw bits)
// and the play id (16 raw bits).
//
// Encoders write into the caller's buffer and return the length, 0 when it did not fit (reported).
// Decoders take bytes from the peer: they read every field, require the stream to end exactly on
// its last byte, and answer DAMAGED (counted as a protocol error, the packet to be dropped) for
// anything else; a packet of another play is OTHER_PLAY and its body is left unread and unapplied.
// A level packet whose digest is not ours is OTHER_CONTENT: read to its end, nothing of it taken.
// The level, missions and cast packets are read and checked whole before any of their bodies is
// taken; the other bodies that belong to the world or the situations (mission state, marks,
// flagged characters) are applied as they are read.
//
// Two packets carry the content digest (16 bytes): the level packet, so that the sniper refuses a
// spy whose content or codings differ before it takes anything coded against them, and the
// acceptance, so that the spy does the same. A sniper that refuses the spy's digest still sends
// its acceptance, the one packet that carries its own digest, so that the spy can say why the
// match ends. Two machines with different content would otherwise map net ids, game types and
// animation uids onto the wrong things without a word. The layouts of these two packets, and of
// the level packet's fields before the digest, are what two builds must share to tell each other
// apart: they never change.
#pragma once

#include <array>
#include <cstdint>

#include "base/math3d.h"
#include "match/game_packets.h"

struct round_events_buffer;

namespace network {

enum class decode_result : uint8_t { OK, OTHER_PLAY, DAMAGED, OTHER_CONTENT };

using content_digest = std::array<uint8_t, 16>;
// MD5 of the world's content digest (world/wire.h) and of the match's own codings: a number for
// the wire format, the packet catalogue, the situations' order, the round-event and sound tables,
// the coders' limits and what the coders make of fixed samples (digest_samples.h). All zero when
// the world's digest cannot be read.
content_digest LocalContentDigest();

// The bodies that other layers code into these packets, and the round events' packet (which the
// round's states send themselves), as the encoders here and the content digest's samples call
// them. Each slot holds the real coder; a test puts a changed one in its place to see the digest
// follow.
struct body_coders {
  void (*LevelChoice)(arithmetic_encoder* e);
  void (*Cast)(arithmetic_encoder* e);
  void (*Setup)(arithmetic_encoder& e, bool flags_only);
  void (*State)(arithmetic_encoder& e);
  void (*Flagged)(arithmetic_encoder& e);
  void (*Marks)(arithmetic_encoder& e);
  void (*RoundEvents)(round_events_buffer& buffer);
};
extern body_coders BodyCoders;

// The type and play id at the head of a coded packet; false when the packet is too short.
bool PeekCodedHeader(const uint8_t* data, uint32_t size, uint8_t* type, uint16_t* play_id);

// --- set-up, spy to sniper ---

// 8: the new game state; 22 travels as 23.
uint32_t EncodeGameStatePacket(uint8_t* out, uint32_t capacity, uint16_t play_id, uint32_t state);
decode_result DecodeGameStatePacket(const uint8_t* data, uint32_t size, uint16_t play_id, uint32_t* state);

// 9: the level's match duration (whole seconds), the static net ids, the level choice and the
// content digest. Decoding checks the whole packet first and hands back the peer's digest; only a
// sound one with our digest installs the net ids and the level and hands back the duration.
uint32_t EncodeLevelPacket(uint8_t* out, uint32_t capacity, uint16_t play_id, float match_duration,
                           const content_digest& digest);
decode_result DecodeLevelPacket(const uint8_t* data, uint32_t size, uint16_t play_id, uint32_t* match_duration,
                                content_digest* digest);

// 10: the active game type's index among the current level's game types.
uint32_t EncodeGameTypePacket(uint8_t* out, uint32_t capacity, uint16_t play_id, uint32_t index, uint32_t num_types);
decode_result DecodeGameTypePacket(const uint8_t* data, uint32_t size, uint16_t play_id, uint32_t num_types,
                                   uint32_t* index);

// 11: the situations' flags (selected missions). A damaged one changes nothing.
uint32_t EncodeMissionsPacket(uint8_t* out, uint32_t capacity, uint16_t play_id);
decode_result DecodeMissionsPacket(const uint8_t* data, uint32_t size, uint16_t play_id);

// 12: the shuffled cast and every situation's full set-up. A damaged one, or a cast naming a
// character we do not have, changes nothing.
uint32_t EncodeCastPacket(uint8_t* out, uint32_t capacity, uint16_t play_id);
decode_result DecodeCastPacket(const uint8_t* data, uint32_t size, uint16_t play_id);

// --- play, sniper to spy ---

// 4: the raw 20-byte camera sample: type, three zero bytes, then little-endian f32 play time and
// the normalised camera (track, pitch, yaw). Decoding refuses any other size and a time that is
// not finite and not below a day, and clamps the three fractions into [0, 1] (a NaN becomes 0).
constexpr uint32_t SNIPER_CAMERA_PACKET_SIZE = 20;
struct sniper_camera_sample {
  float time = 0;
  float track = 0, pitch = 0, yaw = 0;
};
void EncodeSniperCameraPacket(uint8_t out[SNIPER_CAMERA_PACKET_SIZE], const sniper_camera_sample& s);
bool DecodeSniperCameraPacket(const uint8_t* data, uint32_t size, sniper_camera_sample* s);

// 13: the sniper accepts the play; carries its content digest.
uint32_t EncodeAcceptPacket(uint8_t* out, uint32_t capacity, uint16_t play_id, const content_digest& digest);
decode_result DecodeAcceptPacket(const uint8_t* data, uint32_t size, uint16_t play_id, content_digest* digest);

// 15: the shot: the target's net id and whether it was deferred to the end of the round.
uint32_t EncodeShotPacket(uint8_t* out, uint32_t capacity, uint16_t play_id, uint8_t target, bool deferred);
decode_result DecodeShotPacket(const uint8_t* data, uint32_t size, uint16_t play_id, uint8_t* target, bool* deferred);

// 16: the sniper's marks.
uint32_t EncodeSuspectsPacket(uint8_t* out, uint32_t capacity, uint16_t play_id);
decode_result DecodeSuspectsPacket(const uint8_t* data, uint32_t size, uint16_t play_id);

// 20 from the sniper: the overtime query (nothing after the play id).
uint32_t EncodeOvertimeQueryPacket(uint8_t* out, uint32_t capacity, uint16_t play_id);
decode_result DecodeOvertimeQueryPacket(const uint8_t* data, uint32_t size, uint16_t play_id);

// --- play, spy to sniper ---

// 14: the match time (whole seconds) at which the missions will be won.
uint32_t EncodeMissionWinCountdownPacket(uint8_t* out, uint32_t capacity, uint16_t play_id, float win_time);
decode_result DecodeMissionWinCountdownPacket(const uint8_t* data, uint32_t size, uint16_t play_id,
                                              uint32_t* win_time);

// 17 (a shot: with the spy-hit field), 18 and 19: the spy's net id, the mission state and the
// flagged characters. Decoding applies the mission state and the flags and hands back the spy.
struct round_result {
  uint8_t spy = 0;
  bool spy_hit = false;  // 17 only
};
uint32_t EncodeRoundResultPacket(uint8_t* out, uint32_t capacity, uint8_t type, uint16_t play_id, uint8_t spy,
                                 bool spy_hit);
decode_result DecodeRoundResultPacket(const uint8_t* data, uint32_t size, uint16_t play_id, round_result* r);

// 20 from the spy: the answer to the overtime query.
uint32_t EncodeOvertimeReplyPacket(uint8_t* out, uint32_t capacity, uint16_t play_id, bool overtime);
decode_result DecodeOvertimeReplyPacket(const uint8_t* data, uint32_t size, uint16_t play_id, bool* overtime);

// --- roles ---

// 26: the sender takes the spy role of this play; the receiver is to be the sniper. Decoding
// hands back the sender's play id whatever it is (OTHER_PLAY is never answered).
uint32_t EncodeBeSniperPacket(uint8_t* out, uint32_t capacity, uint16_t play_id);
decode_result DecodeBeSniperPacket(const uint8_t* data, uint32_t size, uint16_t* play_id);

// When both players pick the same role, the lower lobby client id keeps it. Lobby client ids can
// be equal (two machines outside a lobby both have 0), so equal ids fall back to a random number
// each side draws once and hands the other in its hello; with those equal as well (or the peer's
// unknown) neither side may keep the role by the ids alone, and the side with the lower play id
// keeps it when both are known.
extern uint32_t LocalRoleNonce;  // drawn by DrawRoleNonce; never 0 once drawn
extern uint32_t PeerRoleNonce;   // 0 until the peer's hello gave it
void DrawRoleNonce();
// True when this side keeps the contested role. our_play and peer_play are the two sides' play
// ids where known (0 when not).
bool WinsRoleTieBreak(uint32_t our_client_id, uint32_t peer_client_id, uint16_t our_play, uint16_t peer_play);

}  // namespace network
