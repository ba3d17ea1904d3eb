/*
 * Turns local calls such as PlaySound and FadeObject into 16-byte records and replays the records
 * that arrive from the peer. Outside nettest mode a writer applies the effect here first, then
 * hands a record to Append, which collects it in EffectsPacket and lets FlushEffectsPacket encode
 * and send the batch. On the other side QueueEffectsPacket keeps raw packets in EffectsHistory
 * until UpdateEffectsState finds them due and ExecuteEffectsPacket runs them. Both directions
 * share Sounds, which LoadSounds must fill first, and SoundHandles, keyed by the local player's id
 * when writing and by the peer's handle when replaying.
 */
#include "match/effects_packet.h"

#include <cmath>
#include <cstring>

#include "base/assert.h"
#include "base/audio/zsound.h"
#include "base/camera.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/math1d.h"
#include "base/profiler.h"
#include "match/commands_packet.h"
#include "shell/game_init.h"
#include "match/game_packets.h"
#include "match/peer_link.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "shell/render_world.h"

namespace network {

namespace {

// Shifts fix the byte order whatever the machine's own: 0x1234 goes out as 34 12. The pointer
// needs no alignment.
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// memcpy takes the float's bits without breaking the aliasing rules; 1.0f is 0x3F800000 and goes
// out as 00 00 80 3F.
void PutF32(uint8_t* p, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(p, v);
}
uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more shifted by
// 24 as an int would land in the sign bit.
uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
float GetF32(const uint8_t* p) {
  const uint32_t v = GetU32(p);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

struct sound_row {
  const char* path;
  const char* caption;
  bool endgame;
};
// A path's hash is its name on the wire, so both machines need the same paths; the receiver skips
// a hash it lacks. Captions and end-game flags are not sent: each machine uses its own row.
const sound_row SoundRows[16] = {
    {"content/sounds/SmallCrowdWallaLoop.ogg", "", false},
    {"content/sounds/482028_SOUNDDOGS_Cr-loop.ogg", "", true},
    {"content/sounds/OOH3.WAV", "", true},
    {"content/sounds/wscream.wav", "", true},
    {"content/sounds/bananabread.ogg", "\"Banana Bread\"", false},
    {"content/sounds/bananabread-cough.ogg", "\"Banana Bread *cough*\"", false},
    {"content/sounds/walk-cough-small.wav", "\"*cough*\"", false},
    {"content/sounds/walk-cough-big.wav", "\"*cough* *cough* *cough*\"", false},
    {"content/sounds/countdown-beep.wav", "", false},
    {"content/sounds/sniper-glass.ogg", "", true},
    {"content/sounds/silencer.wav", "", true},
    {"content/sounds/BREAKING GLASS 1.wav", "*crash*", true},
    {"content/sounds/chat-message.wav", "", false},
    {"content/sounds/lobby-message.wav", "", false},
    {"content/sounds/invite.wav", "", false},
    {"content/sounds/clank.wav", "*clank*", false},
};

// Null for an unknown hash. The pointer goes into a std::map, so adding other entries leaves it
// valid.
const sound_entry* FindSound(uint32_t hash) {
  auto it = Sounds.find(hash);
  return it == Sounds.end() ? nullptr : &it->second;
}

float ScaleOf(bool endgame) { return endgame ? EndgameSoundEffectsDamping : 1.0f; }

// Must follow zsoundPlay, because the caption's length is asked of the sound just started; it is 0
// if the player reports none.
void ShowCaption(const sound_entry& e, uint32_t id) {
  if (!VisibleSfxSetting || !VisibleSfxSetting()) return;
  float length = 0;
  zsoundGetStats(int(id), nullptr, nullptr, nullptr, nullptr, &length);
  SetVisibleSfxText(e.Caption.c_str(), length);
}

void Append(const effect_record& r) {
  // The sniper's machine plays its own sounds and changes only for itself.
  if (ReplaysOnly()) return;
  ASSERT(EffectsPacket.Records.size() < MaxNumEffects);
  // A full packet goes out at its 88th record, so this holds unless a flush failed to run.
  if (EffectsPacket.Records.size() >= MaxNumEffects) FlushEffectsPacket(true);
  EffectsPacket.Records.push_back(r);
  // Unforced, so a record after a quiet spell leaves at once, while those that follow within 0.1 s
  // gather until a later append or flush. The 88th record also triggers the send.
  FlushEffectsPacket(false);
}

void PositionFields(const vector_3& p, effect_record* r) {
  uint32_t q[3];
  QuantizePosition(p, q);
  r->a = q[0];
  r->b = q[1];
  r->c = q[2];
}

}  // namespace

// Returns 0 and writes nothing when there are too many records or the buffer is too small. Two
// records make 8 + 16 x 2 = 40 bytes.
uint32_t EncodeEffectsPacket(const effects_packet& p, uint8_t* out, uint32_t capacity) {
  const uint32_t n = uint32_t(p.Records.size());
  const uint32_t size = EFFECTS_HEADER_BYTES + EFFECT_RECORD_BYTES * n;
  if (n > MaxNumEffects || size > capacity) return 0;
  out[0] = 3;
  out[1] = uint8_t(n);
  PutU16(out + 2, p.PlayID);
  PutF32(out + 4, p.Time);
  for (uint32_t i = 0; i < n; ++i) {
    const effect_record& r = p.Records[i];
    uint8_t* q = out + EFFECTS_HEADER_BYTES + EFFECT_RECORD_BYTES * i;
    q[0] = r.type;
    q[1] = r.net_id;
    PutU16(q + 2, r.handle);
    PutU32(q + 4, r.hash);
    // The masks stop a large value from spilling into its neighbour: 1024 in a becomes 0 and
    // leaves b alone. With a = 5, b = 2, c = 1 and flag1 set the word is 0x40100805.
    PutU32(q + 8, (r.a & 1023) | (r.b & 1023) << 10 | (r.c & 1023) << 20 | uint32_t(r.flag1) << 30 |
                      uint32_t(r.flag2) << 31);
    PutF32(q + 12, r.time);
  }
  return size;
}

// The size is checked before the type and count bytes are read, and on failure out is left
// untouched. The floats are passed on unchecked; QueueEffectsPacket and ExecuteEffect test the
// ones they depend on.
bool DecodeEffectsPacket(const uint8_t* data, uint32_t size, effects_packet* out) {
  if (!data || size < EFFECTS_HEADER_BYTES || data[0] != 3) return false;
  const uint32_t n = data[1];
  if (n > MaxNumEffects || size != EFFECTS_HEADER_BYTES + EFFECT_RECORD_BYTES * n) return false;
  out->PlayID = GetU16(data + 2);
  out->Time = GetF32(data + 4);
  // Each field of each record is overwritten below, so a reused packet keeps nothing of its old
  // contents.
  out->Records.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* q = data + EFFECTS_HEADER_BYTES + EFFECT_RECORD_BYTES * i;
    effect_record& r = out->Records[i];
    r.type = q[0];
    r.net_id = q[1];
    r.handle = GetU16(q + 2);
    r.hash = GetU32(q + 4);
    const uint32_t w = GetU32(q + 8);
    r.a = w & 1023;
    r.b = (w >> 10) & 1023;
    r.c = (w >> 20) & 1023;
    r.flag1 = (w >> 30) & 1;
    r.flag2 = (w >> 31) & 1;
    r.time = GetF32(q + 12);
  }
  return true;
}

// --- the sound table ---

std::map<uint32_t, sound_entry> Sounds;
// Holds the id the local sound player knows, plus the end-game flag that later volume changes need
// for their scaling.
std::map<uint32_t, sound_handle> SoundHandles;
// Used in nettest mode only, where the writer plays nothing and so has no player id to hand out.
uint32_t NextNetTestSoundHandle = 1;
// A reference rather than a copy, so a change of the setting counts from the next volume that is
// computed.
float& EndgameSoundEffectsDamping = Settings.endgame_sound_effects_damping;
bool (*VisibleSfxSetting)() = nullptr;

void LoadSounds() {
  for (const sound_row& row : SoundRows) {
    Sounds[HashStringNoCase(row.path)] = {row.path, row.caption, row.endgame};
    zsoundPreloadLater(row.path);
  }
}

// The pointers are to string literals, so they last as long as the program, and the list is
// complete even before LoadSounds has run.
std::vector<const char*> SoundTablePaths() {
  std::vector<const char*> out;
  for (const sound_row& row : SoundRows) out.push_back(row.path);
  return out;
}

// Null both for a file outside the table and for one without a caption. The text belongs to Sounds
// and must not be freed.
const char* GetSoundCaption(const char* filename) {
  const sound_entry* e = FindSound(HashStringNoCase(filename));
  return e && !e->Caption.empty() ? e->Caption.c_str() : nullptr;
}

// Pan is the angle around the camera divided by pi, from -1 to 1. A sound along the frame's
// negative column 2 gives 0, one along positive column 0 gives x = -1, z = 0 and so 0.5, and one
// along positive column 2 gives 1 or -1.
float PanFromPosition(const vector_3& p) {
  const vector_3 d = p - Camera.Position;
  const float x = -DotProduct(d, Camera.Frame.GetColumn(0));
  const float z = -DotProduct(d, Camera.Frame.GetColumn(2));
  // With no offset in this plane there is no angle to take, so the sound is centred.
  if (x == 0 && z == 0) return 0;
  return -std::atan2(x, z) / morricklib::PI;
}

// --- the writers ---

namespace {

// Common to PlaySound and PlaySound3D. For a positional sound, pan serves only the local playback;
// the record carries the position instead, and the receiver works out the pan from its own camera.
uint32_t PlayAny(const char* filename, bool loop, float volume, float pan, float frequency, bool caption,
                 bool positional, const vector_3& position) {
  const uint32_t hash = HashStringNoCase(filename);
  uint32_t handle = 0;
  if (nettest_mode) {
    handle = NextNetTestSoundHandle++;
  } else {
    const sound_entry* e = FindSound(hash);
    ASSERT(e);
    if (e) {
      handle = uint32_t(zsoundPlay(filename, loop, volume * ScaleOf(e->Endgame), pan, frequency));
      // Lets SetSoundVolume scale later volumes by the same end-game damping.
      if (!positional) SoundHandles[handle] = {handle, e->Endgame};
      if (caption) ShowCaption(*e, handle);
    }
    if (LocalOnlyMode) return handle;
  }
  effect_record r;
  // The wire has 16 bits for the handle. The other sound writers cut it the same way, so their
  // records match the key made by this one.
  r.handle = uint16_t(handle);
  r.hash = hash;
  if (positional) {
    r.type = TYPE_3DSOUND;
    PositionFields(position, &r);
    // ExecuteEffect takes a positional record with both flags clear as a stop, so a sound that
    // does not loop needs this flag to start at all.
    r.flag1 = true;
    r.flag2 = loop;
  } else {
    r.type = loop ? TYPE_SOUND_PLAY_LOOPED : TYPE_SOUND_PLAY;
    // The volume is sent without the damping, since the receiver applies its own; sending the
    // scaled value would damp it twice. A volume of 1.5 is sent as 1.
    r.a = QuantizeUnitFloat(morricklib::Clamp(volume, 0.0f, 1.0f));
    r.b = QuantizeSignedUnitFloat(pan);
    r.c = QuantizeFrequency(frequency);
    r.flag1 = caption;
  }
  Append(r);
  return handle;
}

// Uses find, as operator[] would add an empty entry for an unknown handle.
const sound_handle* FindHandle(uint32_t handle) {
  auto it = SoundHandles.find(handle);
  return it == SoundHandles.end() ? nullptr : &it->second;
}

}  // namespace

uint32_t PlaySound(const char* filename, bool loop, float volume, float pan, float frequency, bool caption) {
  return PlayAny(filename, loop, volume, pan, frequency, caption, false, vector_3());
}

// The local pan is taken once, from the camera at this moment. Volume and frequency are fixed at 1
// because the record has no room for them beside the position, and ExecuteEffect assumes the same
// values.
uint32_t PlaySound3D(const char* filename, const vector_3& position, bool loop) {
  return PlayAny(filename, loop, 1.0f, PanFromPosition(position), 1.0f, false, true, position);
}

void SetSoundVolume(uint32_t handle, float volume) {
  if (!nettest_mode)
    if (const sound_handle* h = FindHandle(handle)) zsoundChangeVolume(int(h->ID), volume * ScaleOf(h->Endgame));
  if (LocalOnlyMode) return;
  effect_record r;
  r.type = TYPE_SOUND_SET_VOLUME;
  r.handle = uint16_t(handle);
  r.a = QuantizeUnitFloat(morricklib::Clamp(volume, 0.0f, 1.0f));
  Append(r);
}

// On this machine the handle is the player's own id and needs no lookup; the receiver maps it
// through SoundHandles. The pan travels in b, as in a play record.
void SetSoundPan(uint32_t handle, float pan) {
  if (!nettest_mode) zsoundChangePan(int(handle), pan);
  if (LocalOnlyMode) return;
  effect_record r;
  r.type = TYPE_SOUND_PAN;
  r.handle = uint16_t(handle);
  r.b = QuantizeSignedUnitFloat(pan);
  Append(r);
}

void SetSoundFrequency(uint32_t handle, float frequency) {
  if (!nettest_mode) zsoundChangeFreq(int(handle), frequency);
  if (LocalOnlyMode) return;
  effect_record r;
  r.type = TYPE_SOUND_FREQ;
  r.handle = uint16_t(handle);
  r.c = QuantizeFrequency(frequency);
  Append(r);
}

// The receiver also forgets the handle, so a later play under the same number starts a new sound
// instead of altering the old one.
void StopSound(uint32_t handle) {
  if (!nettest_mode) zsoundStop(int(handle));
  if (LocalOnlyMode) return;
  effect_record r;
  r.type = TYPE_SOUND_STOP;
  r.handle = uint16_t(handle);
  Append(r);
}

// Object ids are swapped for net ids, which is what the peer can resolve. The mesh index keeps its
// low 10 bits, so it must stay below 1024.
void SwapStatue(uint32_t statue_id, uint32_t mesh_index, bool immediate, bool second, float time) {
  if (!nettest_mode && World.SetStatueMesh) World.SetStatueMesh(statue_id, mesh_index, immediate, second, time);
  if (LocalOnlyMode) return;
  effect_record r;
  r.type = TYPE_STATUE_SWAP;
  r.net_id = ObjectIDToNetID(statue_id);
  r.a = mesh_index & 1023;
  r.flag1 = immediate;
  r.flag2 = second;
  r.time = time;
  Append(r);
}

void FadeObject(uint32_t object_id, bool fadeIn, bool second, float duration) {
  if (!nettest_mode && World.FadeObject) World.FadeObject(object_id, fadeIn, second, duration);
  if (LocalOnlyMode) return;
  effect_record r;
  r.type = TYPE_OBJECT_FADE;
  r.net_id = ObjectIDToNetID(object_id);
  r.flag1 = fadeIn;
  r.flag2 = second;
  r.time = duration;
  Append(r);
}

void AddMatchTime(bool eased) {
  // The match time of the add travels in the record's otherwise unused time: the sniper replays
  // it three quarters of a second late and eases it in from then, as this machine does.
  const float at = World.MatchTime ? World.MatchTime() : 0.0f;
  if (!nettest_mode && World.AddMatchTime) World.AddMatchTime(eased, at);
  if (LocalOnlyMode) return;
  effect_record r;
  r.type = TYPE_ADD_MATCH_TIME;
  r.flag1 = eased;
  r.time = at;
  Append(r);
}

// The object here gets the exact position and the peer the quantized one. In nettest mode the
// flush runs the record on this same object, which then holds the quantized value too.
void SetObjectPosition(uint32_t object_id, const vector_3& position) {
  object_system::object* o = object_system::GetObject(object_id);
  ASSERT(o);
  if (!o) return;
  o->Position = position;
  effect_record r;
  r.type = TYPE_OBJECT_POSITION;
  r.net_id = ObjectIDToNetID(object_id);
  PositionFields(position, &r);
  Append(r);
}

void SetObjectOrientation(uint32_t object_id, const matrix_3x3& rotation) {
  object_system::object* o = object_system::GetObject(object_id);
  ASSERT(o);
  if (!o) return;
  o->Rotation = rotation;
  effect_record r;
  r.type = TYPE_OBJECT_ORIENTATION;
  r.net_id = ObjectIDToNetID(object_id);
  uint32_t q[3];
  QuantizeRotation(rotation, q);
  r.a = q[0];
  r.b = q[1];
  r.c = q[2];
  Append(r);
}

// --- the packet ---

effects_packet EffectsPacket;
double LastEffectsFlushTime = 0;
std::vector<std::vector<uint8_t>> EffectsHistory;

void InitializeEffectsPacket() {
  EffectsPacket.Records.clear();
  // Clearing a vector keeps its capacity, so this one reservation serves the batches that follow.
  EffectsPacket.Records.reserve(MaxNumEffects);
}

// With the last flush at 10.00, an unforced call at 10.05 waits and one at 10.20 sends. Force
// skips the wait, but an empty packet is not sent even then.
void FlushEffectsPacket(bool force) {
  ASSERT(EffectsPacket.Records.size() <= MaxNumEffects);
  if (EffectsPacket.Records.empty()) return;
  const double now = Clock();
  if (!force && now - 0.1 < LastEffectsFlushTime && EffectsPacket.Records.size() != MaxNumEffects) return;
  // All records of a batch share this stamp, taken at the flush and not when each was appended. It
  // is play time, which the receiver's delay counts in, while the send interval uses Clock.
  EffectsPacket.Time = float(GetPlayTime());
  EffectsPacket.PlayID = CurrentPlayID;
  uint8_t bytes[NumBytesEffectsPacket];
  const uint32_t SizeBytes = EncodeEffectsPacket(EffectsPacket, bytes, sizeof bytes);
  if (nettest_mode) {
    Link.BytesSent += SizeBytes;
    Link.BytesReceived += SizeBytes;
    // Runs at once, without passing through EffectsHistory or its delay.
    ExecuteEffectsPacket(bytes, SizeBytes);
  } else if (IsPeerConnected()) {
    verify(network::SendPacket(bytes,SizeBytes,true));
  }
  // Done whether or not a peer was connected: effects made without one are not kept for later.
  EffectsPacket.Records.clear();
  LastEffectsFlushTime = now;
}

// Decodes only to check the packet, then stores the raw bytes. UpdateEffectsState relies on this
// when it reads the stamp straight from offset 4.
void QueueEffectsPacket(const uint8_t* packet, uint32_t size) {
  effects_packet p;
  if (!DecodeEffectsPacket(packet, size, &p)) {
    ProtocolError("Effects packet of %u bytes does not match its record count; dropped\n", size);
    return;
  }
  // A stamp that is no number would never come due and would hold back every later packet.
  if (!std::isfinite(p.Time)) {
    ProtocolError("Effects packet carries a bad time; dropped\n");
    return;
  }
  // At the limit the new packet is dropped and the waiting ones keep their order.
  if (EffectsHistory.size() >= MaxQueuedPackets) {
    ProtocolError("More than %u effects packets wait for their time; dropped\n", MaxQueuedPackets);
    return;
  }
  EffectsHistory.emplace_back(packet, packet + size);
}

// Runs packets in order of arrival and stops at the first that is not due, so one behind it waits
// even if its own stamp is older. At play time 10.00 with a delay of 0.75, a stamp of 9.20 runs
// and 9.30 waits. With all set, the stamps are ignored.
void UpdateEffectsState(float, bool all) {
  PROF_ZONE("network::UpdateEffectsState");
  const double target = GetPlayTime() - REPLAY_DELAY;
  for (size_t j = 0; j < EffectsHistory.size(); ++j) {
    std::vector<uint8_t>& copy = EffectsHistory[j];
    if (copy.empty()) continue;
    const float time = GetF32(copy.data() + 4);
    if (all || time <= target) {
      ExecuteEffectsPacket(copy.data(), uint32_t(copy.size()));
      // Only emptied here, so the indices hold during the loop; the spent entries are erased
      // together once it stops.
      copy.clear();
      continue;
    }
    for (size_t i = 0; i < j; ++i) ASSERT(EffectsHistory[i].empty());
    EffectsHistory.erase(EffectsHistory.begin(), EffectsHistory.begin() + ptrdiff_t(j));
    return;
  }
  EffectsHistory.clear();
}

namespace {

void PlayReceived(const effect_record& r, bool loop, float volume, float pan, float frequency, bool caption) {
  const sound_entry* e = FindSound(r.hash);
  if (!e) {
    ProtocolError("Effect names sound 0x%08x, which is not in the sound table; skipped\n", r.hash);
    return;
  }
  // The path comes from the local table, and the wire supplies only the hash that picks it.
  const uint32_t id = uint32_t(zsoundPlay(e->Path.c_str(), loop, volume * ScaleOf(e->Endgame), pan, frequency));
  // Stored under the peer's handle, so that later volume, pan and stop records find the local id.
  SoundHandles[r.handle] = {id, e->Endgame};
  if (caption) ShowCaption(*e, id);
}

void StopReceived(const effect_record& r, const char* what) {
  auto it = SoundHandles.find(r.handle);
  if (it == SoundHandles.end()) {
    LogPrintf(0, "Bad sound handle in %s: 0x%08x\n", what, r.handle);
    return;
  }
  zsoundStop(int(it->second.ID));
  SoundHandles.erase(it);
}

// Rejects NaN, infinities and negative values, none of which can serve as a duration.
bool Finite(float f) { return std::isfinite(f) && f >= 0; }

// The handle is looked up before the type is known; for records that carry no sound the result
// goes unused.
void ExecuteEffect(const effect_record& r) {
  const sound_handle* h = FindHandle(r.handle);
  switch (r.type) {
    case TYPE_SOUND_PLAY:
    case TYPE_SOUND_PLAY_LOOPED: {
      const float volume = DequantizeUnitFloat(r.a), pan = DequantizeSignedUnitFloat(r.b);
      const float frequency = DequantizeFrequency(r.c);
      // A handle already in use changes the running sound rather than starting a second one over
      // it.
      if (h)
        zsoundChange(int(h->ID), volume * ScaleOf(h->Endgame), pan, frequency);
      else
        PlayReceived(r, r.type == TYPE_SOUND_PLAY_LOOPED, volume, pan, frequency, r.flag1);
      return;
    }
    case TYPE_SOUND_STOP:
      StopReceived(r, "TYPE_SOUND_STOP");
      return;
    case TYPE_SOUND_SET_VOLUME:
      if (h) zsoundChangeVolume(int(h->ID), DequantizeUnitFloat(r.a) * ScaleOf(h->Endgame));
      else LogPrintf(0, "Bad sound handle in TYPE_SOUND_SET_VOLUME: 0x%08x\n", r.handle);
      return;
    case TYPE_SOUND_PAN:
      if (h) zsoundChangePan(int(h->ID), DequantizeSignedUnitFloat(r.b));
      else LogPrintf(0, "Bad sound handle in TYPE_SOUND_PAN: 0x%08x\n", r.handle);
      return;
    case TYPE_SOUND_FREQ:
      if (h) zsoundChangeFreq(int(h->ID), DequantizeFrequency(r.c));
      else LogPrintf(0, "Bad sound handle in TYPE_SOUND_FREQ: 0x%08x\n", r.handle);
      return;
    case TYPE_3DSOUND: {
      if (!r.flag1 && !r.flag2) {
        StopReceived(r, "TYPE_3DSOUND stop");
        return;
      }
      const uint32_t q[3] = {r.a, r.b, r.c};
      const float pan = PanFromPosition(DequantizePosition(q));
      if (h)
        zsoundChange(int(h->ID), ScaleOf(h->Endgame), pan, 1.0f);
      else
        PlayReceived(r, r.flag2, 1.0f, pan, 1.0f, false);
      return;
    }
    case TYPE_STATUE_SWAP:
    case TYPE_OBJECT_FADE: {
      if (!Finite(r.time)) {
        ProtocolError("Effect %u carries a bad time; skipped\n", r.type);
        return;
      }
      // An id of 0 stands for no object here, and the record is skipped without an error.
      const uint32_t id = NetIDToObjectID(r.net_id, false);
      if (!id) return;
      if (r.type == TYPE_STATUE_SWAP) {
        if (World.SetStatueMesh) World.SetStatueMesh(id, r.a, r.flag1, r.flag2, r.time);
      } else if (World.FadeObject) {
        World.FadeObject(id, r.flag1, r.flag2, r.time);
      }
      return;
    }
    case TYPE_ADD_MATCH_TIME:
      // The time of the add is only believed as an earlier start of the easing (0 from a writer
      // that sends none); the world checks it.
      if (World.AddMatchTime) World.AddMatchTime(r.flag1, r.time);
      return;
    case TYPE_OBJECT_POSITION:
    case TYPE_OBJECT_ORIENTATION: {
      object_system::object* o = object_system::GetObject(NetIDToObjectID(r.net_id, false));
      if (!o) return;
      // The peer lays a thing down only once its hand has let go: a hand here still on it has
      // not reached its "detach" yet, and would later leave it where the hand was.
      animation::LetGoOfHeld(o);
      const uint32_t q[3] = {r.a, r.b, r.c};
      if (r.type == TYPE_OBJECT_POSITION) o->Position = DequantizePosition(q);
      else o->Rotation = DequantizeRotation(q);
      return;
    }
    // Costs only this record; the rest of the packet still runs.
    default:
      ProtocolError("Effect of unknown type %u; skipped\n", r.type);
  }
}

}  // namespace

// Decodes and checks again because FlushEffectsPacket calls it directly in nettest mode, past the
// checks of the queue.
void ExecuteEffectsPacket(const uint8_t* packet, uint32_t size) {
  effects_packet p;
  if (!DecodeEffectsPacket(packet, size, &p)) {
    ProtocolError("Effects packet of %u bytes does not match its record count; dropped\n", size);
    return;
  }
  // Leftovers of another play are dropped silently, as their net ids and handles may mean
  // something else in this one.
  if (p.PlayID != CurrentPlayID) return;
  for (const effect_record& r : p.Records) ExecuteEffect(r);
}

// Drops unsent records along with the received packets still waiting.
void ClearEffectsHistory() {
  EffectsHistory.clear();
  EffectsPacket.Records.clear();
}

// Forgets the mapping but stops no sound; a later stop for a forgotten handle is merely logged.
void ClearSoundHandles() { SoundHandles.clear(); }

}  // namespace network
