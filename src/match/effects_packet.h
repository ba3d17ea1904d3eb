// Effect packets (type 3) and the sound table.
//
// Sounds, statue swaps, object fades, added match time and direct moves of objects travel as fixed
// 16-byte records in one packet, little-endian:
//   packet: u8 type 3, u8 record count (at most 88), u16 play id, f32 play time, the records
//   record: u8 effect type, u8 net id, u16 sound handle, u32 sound path hash, u32 packed fields
//           (a: bits 0-9, b: 10-19, c: 20-29, flag bits 30 and 31), f32 time (of a statue swap or
//           a fade; of added match time, the spy's match time of the add)
// The spy's machine sends it reliably at most every 0.1 s, or at once when the 88th record is
// appended, stamped at the flush; the sniper's machine executes it 0.75 s of play time later. A
// received packet is taken only when its size is exactly 8 + 16 x its record count and the count is
// at most 88; a record of an unknown type is skipped.
//
// Sounds are named by the hash of their path and looked up in a fixed table of 16 files, so the
// peer can only ever play one of them. Handles: on the spy's machine the sound player's id; on the
// sniper's the spy's handle maps to the local player's id. Each machine scales end-game sounds by its
// own damping setting and pans positional sounds from its own camera.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/math3d.h"

namespace network {

enum effect_type : uint8_t {
  TYPE_SOUND_PLAY = 0,
  TYPE_SOUND_PLAY_LOOPED = 1,
  TYPE_SOUND_STOP = 2,
  TYPE_SOUND_SET_VOLUME = 3,
  TYPE_SOUND_PAN = 4,
  TYPE_SOUND_FREQ = 5,
  TYPE_3DSOUND = 6,
  TYPE_STATUE_SWAP = 7,
  TYPE_OBJECT_FADE = 8,
  TYPE_ADD_MATCH_TIME = 9,
  TYPE_OBJECT_POSITION = 12,
  TYPE_OBJECT_ORIENTATION = 13,
};

constexpr uint32_t MaxNumEffects = 88;
constexpr uint32_t EFFECTS_HEADER_BYTES = 8;
constexpr uint32_t EFFECT_RECORD_BYTES = 16;
constexpr uint32_t NumBytesEffectsPacket = EFFECTS_HEADER_BYTES + EFFECT_RECORD_BYTES * MaxNumEffects;  // 1416

struct effect_record {
  uint8_t type = 0;
  uint8_t net_id = 0;
  uint16_t handle = 0;
  uint32_t hash = 0;
  uint32_t a = 0, b = 0, c = 0;  // 10 bits each
  bool flag1 = false;            // bit 30
  bool flag2 = false;            // bit 31
  float time = 0;
};

struct effects_packet {
  uint16_t PlayID = 0;
  float Time = 0;
  std::vector<effect_record> Records;
};

// The exact bytes of a packet; 8 + 16 x records.
uint32_t EncodeEffectsPacket(const effects_packet& p, uint8_t* out, uint32_t capacity);
// False (a protocol error) unless the size matches the record count exactly and the count is at
// most 88.
bool DecodeEffectsPacket(const uint8_t* data, uint32_t size, effects_packet* out);

// --- the sound table ---

struct sound_entry {
  std::string Path;
  std::string Caption;
  bool Endgame;
};
extern std::map<uint32_t, sound_entry> Sounds;
// The table's paths in order: what a record's hash may name.
std::vector<const char*> SoundTablePaths();
struct sound_handle {
  uint32_t ID;
  bool Endgame;
};
extern std::map<uint32_t, sound_handle> SoundHandles;
extern uint32_t NextNetTestSoundHandle;
// The volume of the end-of-game effects: the settings' "settings|endgame_sound_effects_damping".
extern float& EndgameSoundEffectsDamping;
// The front end's caption switch ("settings|visible_sfx"); no captions when unset.
extern bool (*VisibleSfxSetting)();

void LoadSounds();
const char* GetSoundCaption(const char* filename);
float PanFromPosition(const vector_3& position);

// --- the writers (spy's machine) ---

uint32_t PlaySound(const char* filename, bool loop, float volume, float pan, float frequency, bool caption);
uint32_t PlaySound3D(const char* filename, const vector_3& position, bool loop);
void SetSoundVolume(uint32_t handle, float volume);
void SetSoundPan(uint32_t handle, float pan);
void SetSoundFrequency(uint32_t handle, float frequency);
void StopSound(uint32_t handle);
void SwapStatue(uint32_t statue_id, uint32_t mesh_index, bool immediate, bool second, float time);
void FadeObject(uint32_t object_id, bool fadeIn, bool second, float duration);
void AddMatchTime(bool eased);
void SetObjectPosition(uint32_t object_id, const vector_3& position);
void SetObjectOrientation(uint32_t object_id, const matrix_3x3& rotation);

// --- the packet ---

extern effects_packet EffectsPacket;
extern double LastEffectsFlushTime;
void InitializeEffectsPacket();
void FlushEffectsPacket(bool force);

extern std::vector<std::vector<uint8_t>> EffectsHistory;
// Takes a copy of a received packet when it is well formed.
void QueueEffectsPacket(const uint8_t* packet, uint32_t size);
void UpdateEffectsState(float dt, bool all);
void ExecuteEffectsPacket(const uint8_t* packet, uint32_t size);
void ClearEffectsHistory();
void ClearSoundHandles();

}  // namespace network
