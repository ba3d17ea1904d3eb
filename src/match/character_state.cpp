/*
 * Carries the positions, facings and look directions of the active cast between machines as small
 * quantized snapshots, and plays received ones back a fixed delay behind the play clock. On the
 * sending side the characters are packed into the default packet, encoded to bytes and sent every
 * few calls. On the receiving side a snapshot is decoded, checked, unpacked and appended to
 * CharacterStateHistory, from which UpdateCharacterState interpolates and writes to the objects.
 * SetActiveCharacterCount must have set the cast's size first, because filling asserts it and
 * parsing drops snapshots with another count.
 */
#include "match/character_state.h"

#include <cmath>
#include <cstring>

#include "base/assert.h"
#include "base/math1d.h"
#include "base/mathutils.h"
#include "base/profiler.h"
#include "match/game_packets.h"
#include "match/peer_link.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"

namespace network {

namespace {

// The low byte goes first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// Each byte is widened to uint32_t before its shift, since a promoted int shifted by 24 could run
// into the sign bit.
uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The active cast's size; the default packet is sized for it.
uint32_t ActiveCount = 0;

}  // namespace

// Returns the number of bytes written, or 0 with the buffer untouched when the packet does not fit
// or has fewer states than its count claims. The leading 1 is what the decoder requires, and the
// bytes written as zero in each entry are ones it ignores.
uint32_t EncodeCharacterStatePacket(const character_state_packet& p, uint8_t* out, uint32_t capacity) {
  const uint32_t n = p.NumCharacters;
  const uint32_t size = CHARACTER_STATE_HEADER_BYTES + CHARACTER_STATE_BYTES * n;
  if (size > capacity || p.States.size() < n) return 0;
  out[0] = 1;
  out[1] = uint8_t(n);
  out[2] = uint8_t(p.PlayID);
  out[3] = uint8_t(p.PlayID >> 8);
  uint32_t t;
  // Copying the float's bits keeps the time exact and avoids reading a float through an integer
  // pointer.
  std::memcpy(&t, &p.Time, 4);
  PutU32(out + 4, t);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* q = out + CHARACTER_STATE_HEADER_BYTES + CHARACTER_STATE_BYTES * i;
    q[0] = 0;
    q[1] = p.States[i].net_id;
    q[2] = q[3] = 0;
    PutU32(q + 4, p.States[i].position_word);
    PutU32(q + 8, p.States[i].look_word);
  }
  return size;
}

bool DecodeCharacterStatePacket(const uint8_t* data, uint32_t size, character_state_packet* out) {
  if (!data || size < CHARACTER_STATE_HEADER_BYTES || data[0] != 1) return false;
  const uint32_t n = data[1];
  // The size must match the count exactly, so the loop below cannot read past the data, and
  // trailing bytes are refused as well. The output is not written until this has passed.
  if (size != CHARACTER_STATE_HEADER_BYTES + CHARACTER_STATE_BYTES * n) return false;
  out->NumCharacters = uint8_t(n);
  out->PlayID = uint16_t(data[2] | data[3] << 8);
  const uint32_t t = GetU32(data + 4);
  std::memcpy(&out->Time, &t, 4);
  out->States.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* q = data + CHARACTER_STATE_HEADER_BYTES + CHARACTER_STATE_BYTES * i;
    out->States[i].net_id = q[1];
    out->States[i].position_word = GetU32(q + 4);
    out->States[i].look_word = GetU32(q + 8);
  }
  return true;
}

// Each word is filled to 32 bits. The position word holds facing in bits 0 to 7, x in 8 to 19 and
// y in 20 to 31, so codes 5, 2 and 1 give 5 + 512 + 1048576 = 1049093. Height is not carried.
void PackState(const vector_3& position, float facing, const vector_3& look_dir, float look_weight,
               character_state* out) {
  vector_3 lo, hi;
  GetLevelBounds(&lo, &hi);
  out->position_word =
      QuantizeAngle8(facing) | QuantizeRange12(position.x, lo.x, hi.x) << 8 | QuantizeRange12(position.y, lo.y, hi.y) << 20;
  // The order of the comparisons sends NaN to 0, because it fails the first test.
  const float w = look_weight >= 0 ? (look_weight <= 1 ? look_weight : 1.0f) : 0.0f;
  // Only the sign of z is kept, in bit 7 between the weight and x; the receiver rebuilds its size
  // from x and y, which relies on a direction of unit length.
  out->look_word = QuantizeWeight7(w) | uint32_t(look_dir.z < 0) << 7 | QuantizeSignedUnit(look_dir.x, 12) << 8 |
                   QuantizeSignedUnit(look_dir.y, 12) << 20;
}

// Leaves the ID alone, as a packed state knows only the net id; the parser fills it in afterwards.
void UnpackState(const character_state& s, decoded_state* out) {
  vector_3 lo, hi;
  GetLevelBounds(&lo, &hi);
  out->Facing = DequantizeAngle8(s.position_word & 255);
  out->x = DequantizeRange12((s.position_word >> 8) & 4095, lo.x, hi.x);
  out->y = DequantizeRange12((s.position_word >> 20) & 4095, lo.y, hi.y);
  const float x = DequantizeSignedUnit((s.look_word >> 8) & 4095, 12);
  const float y = DequantizeSignedUnit((s.look_word >> 20) & 4095, 12);
  // An x of 0.6 and y of 0 give a z of 0.8, or -0.8 with bit 7 set. Rounded x and y can have
  // squares adding up to slightly more than 1, and the clamp keeps the root from becoming NaN.
  float z = std::sqrt(morricklib::Clamp(1 - x * x - y * y, 0.0f, 1.0f));
  if (s.look_word & 128) z = -z;
  out->lookat_dir = vector_3(x, y, z);
  out->lookat_weight = DequantizeWeight7(s.look_word & 127);
}

character_state_packet DefaultCharacterStatePacket;
uint32_t CharacterStatePacketSizeBytes = CHARACTER_STATE_HEADER_BYTES;
uint32_t CharacterStateSendCounter = 0;
// Ordered by time, oldest first: parsing appends at the back and refuses older snapshots, and
// playback trims the front. UpdateCharacterState's search depends on this order.
std::vector<character_state_history_entry> CharacterStateHistory;

void InitializeCharacterStatePacket() { SetActiveCharacterCount(0); }

// The count travels in one byte, hence the limit of 255. The default packet's count, its states
// and the byte size change together here, and filling a packet asserts that they match the living
// cast.
void SetActiveCharacterCount(uint32_t n) {
  ASSERT(n < 256);
  ActiveCount = n < 256 ? n : 255;
  DefaultCharacterStatePacket.NumCharacters = uint8_t(ActiveCount);
  DefaultCharacterStatePacket.States.assign(ActiveCount, character_state());
  CharacterStatePacketSizeBytes = CHARACTER_STATE_HEADER_BYTES + CHARACTER_STATE_BYTES * ActiveCount;
}

uint32_t ActiveCharacterCount() { return ActiveCount; }

void FillCharacterStatePacket(character_state_packet* packet) {
  PROF_ZONE("network::FillCharacterStatePacket");
  character_state_packet* CharacterStatePacket = packet ? packet : &DefaultCharacterStatePacket;
  std::vector<character::character_data*> Characters;
  object_system::GetAllSubsystemsByTypes(object_system::ANY_OBJECT_TYPE, object_system::SUBSYSTEM_CHARACTER,
                                         Characters, object_system::NotDestroyed());
  ASSERT(CharacterStatePacket && (CharacterStatePacket->NumCharacters == Characters.size()));
  ASSERT(CharacterStatePacketSizeBytes ==
         CHARACTER_STATE_HEADER_BYTES + Characters.size() * CHARACTER_STATE_BYTES);
  // In net-test mode the snapshot's size is counted here as both sent and received.
  if (nettest_mode) {
    Link.BytesSent += CharacterStatePacketSizeBytes;
    Link.BytesReceived += CharacterStatePacketSizeBytes;
  }
  CharacterStatePacket->PlayID = CurrentPlayID;
  CharacterStatePacket->Time = float(GetPlayTime());
  CharacterStatePacket->States.resize(CharacterStatePacket->NumCharacters);
  for (uint32_t i = 0; i < CharacterStatePacket->NumCharacters; ++i) {
    character_state& s = CharacterStatePacket->States[i];
    // Resetting first leaves a plain default state in any slot that has no character behind it.
    s = character_state();
    if (i >= Characters.size()) continue;
    object_system::object* o = Characters[i]->Object;
    s.net_id = ObjectIDToNetID(o->ID);
    animation::animated_model* am = animation::GetSubsystem(o);
    PackState(o->Position, o->Facing, am ? am->LookDir : vector_3(), am ? am->LookWeight : 0.0f, &s);
  }
}

void PotentiallySendCharacterStatePacket() {
  PROF_ZONE("network::PotentiallySendCharacterStatePacket");
  // The counter rises on every call, sent or not, so with an interval of 3 the calls at 0, 3 and 6
  // send.
  if (CharacterStateSendCounter % CharacterStateSendInterval == 0) {
    FillCharacterStatePacket(nullptr);
    // Sized for 255 characters, the most a one-byte count can name.
    uint8_t bytes[CHARACTER_STATE_HEADER_BYTES + CHARACTER_STATE_BYTES * 255];
    const uint32_t n = EncodeCharacterStatePacket(DefaultCharacterStatePacket, bytes, sizeof bytes);
    if (n) SendPacket(bytes, int(n), false);
  }
  CharacterStateSendCounter += 1;
}

void ParseCharacterStatePacket(const uint8_t* data, uint32_t size) {
  character_state_packet p;
  if (!DecodeCharacterStatePacket(data, size, &p)) {
    ProtocolError("Character snapshot of %u bytes does not match its count; dropped\n", size);
    return;
  }
  ParseCharacterStatePacket(&p);
}

void ParseCharacterStatePacket(const character_state_packet* packet) {
  PROF_ZONE("network::ParseCharacterStatePacket");
  const character_state_packet* CharacterStatePacket = packet ? packet : &DefaultCharacterStatePacket;
  if (CharacterStatePacket->NumCharacters != ActiveCount ||
      CharacterStatePacket->States.size() != CharacterStatePacket->NumCharacters) {
    ProtocolError("Character snapshot of %u characters for a cast of %u; dropped\n",
                  CharacterStatePacket->NumCharacters, ActiveCount);
    return;
  }
  vector_3 lo, hi;
  // A snapshot from another play is dropped without a log entry. The level bounds are needed too,
  // since positions travel as fractions of them.
  if (CharacterStatePacket->PlayID != CurrentPlayID || !GetLevelBounds(&lo, &hi)) return;
  if (!std::isfinite(CharacterStatePacket->Time)) {
    ProtocolError("Character snapshot carries a bad time; dropped\n");
    return;
  }
  // Noted before the order test, so a snapshot that arrives too late for the history still reports
  // the peer's time.
  NotePeerPlayTime(CharacterStatePacket->Time);
  if (!CharacterStateHistory.empty() && CharacterStatePacket->Time < CharacterStateHistory.back().Time) return;
  character_state_history_entry History;
  History.Time = CharacterStatePacket->Time;
  History.States.resize(CharacterStatePacket->NumCharacters);
  for (uint32_t i = 0; i < CharacterStatePacket->NumCharacters; ++i) {
    UnpackState(CharacterStatePacket->States[i], &History.States[i]);
    // Resolved on arrival, so playback can look the object up directly by its local ID.
    History.States[i].ID = NetIDToObjectID(CharacterStatePacket->States[i].net_id, false);
  }
  CharacterStateHistory.push_back(std::move(History));
}

namespace {

// An object that no longer exists is skipped, and one without an animated model still gets its
// position and facing.
void Apply(const decoded_state& s, const vector_3& position, float facing, const vector_3& look_dir, float weight) {
  object_system::object* o = object_system::GetObject(s.ID);
  if (!o) return;
  o->Position = position;
  o->Facing = facing;
  if (animation::animated_model* am = animation::GetSubsystem(o)) {
    am->LookDir = look_dir;
    am->LookWeight = weight;
  }
}

}  // namespace

void UpdateCharacterState(float, bool latest) {
  PROF_ZONE("network::UpdateCharacterState");
  if (CharacterStateHistory.empty()) return;
  const double target = GetPlayTime() - REPLAY_DELAY;
  // Both indices start at the size, meaning none found. The loop leaves h2 at the first snapshot
  // at or after the target and h1 at the last one before it: for times 1, 2 and 3 and a target of
  // 2.5, h1 is 1 and h2 is 2.
  size_t h2 = CharacterStateHistory.size(), h1 = h2;
  for (size_t i = 0; i < CharacterStateHistory.size(); ++i) {
    if (CharacterStateHistory[i].Time >= target) {
      h2 = i;
      break;
    }
    h1 = i;
  }
  // Past the newest snapshot the characters hold its state; nothing is extrapolated. A target
  // before the oldest one uses that oldest one alone.
  if (h2 == CharacterStateHistory.size() || latest) {
    h1 = h2 = CharacterStateHistory.size() - 1;
  } else if (h1 == CharacterStateHistory.size()) {
    h1 = h2;
  }
  const character_state_history_entry& e1 = CharacterStateHistory[h1];
  const character_state_history_entry& e2 = CharacterStateHistory[h2];
  // Parsing admits only snapshots of the active cast, so the lengths agree; the check stays for
  // safety across a change of cast.
  if (e1.States.size() != e2.States.size()) {
    ASSERT(e1.States.size() == e2.States.size());
    CharacterStateHistory.erase(CharacterStateHistory.begin(), CharacterStateHistory.begin() + ptrdiff_t(h2));
    return;
  }
  if (h1 != h2) {
    const float span = e2.Time - e1.Time;
    float t = span > 0 ? float((target - e1.Time) / span) : 1.0f;
    t = morricklib::Clamp(t, 0.0f, 1.0f);
    for (size_t i = 0; i < e1.States.size(); ++i) {
      const decoded_state& a = e1.States[i];
      const decoded_state& b = e2.States[i];
      ASSERT(a.ID == b.ID);
      if (a.ID != b.ID) continue;
      const vector_3 position((1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y, 0);
      // Wrapping the difference turns the character the short way when the two facings lie on
      // either side of the wrap point.
      const float facing = a.Facing + morricklib::WrapAngle(b.Facing - a.Facing) * t;
      // A straight blend of two different unit vectors is shorter than unit length, so it is
      // normalized again.
      const vector_3 look = Normalize(a.lookat_dir * (1 - t) + b.lookat_dir * t, nullptr, 1e-8f);
      Apply(a, position, facing, look, t * b.lookat_weight + (1 - t) * a.lookat_weight);
    }
  } else {
    for (const decoded_state& s : e1.States) Apply(s, vector_3(s.x, s.y, 0), s.Facing, s.lookat_dir, s.lookat_weight);
  }
  // The entry at h1 stays, because the next target may still fall between it and its successor.
  // The erase comes last since e1 and e2 refer into this vector.
  CharacterStateHistory.erase(CharacterStateHistory.begin(), CharacterStateHistory.begin() + ptrdiff_t(h1));
}

// With the history empty, updates leave the characters as they are, and the next snapshot is
// accepted even if its time is earlier than those removed.
void ClearCharacterStateHistory() { CharacterStateHistory.clear(); }

}  // namespace network
