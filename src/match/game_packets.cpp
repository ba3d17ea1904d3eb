#include "match/game_packets.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "base/log.h"
#include "base/math1d.h"
#include "base/mathutils.h"
#include "base/utils.h"
#include "match/animation_commands.h"
#include "match/character_state.h"
#include "match/commands_packet.h"
#include "match/effects_packet.h"
#include "match/peer_link.h"
#include "object/object_manager.h"
#include "shell/dispatch.h"

bool nettest_mode = false;
bool LocalOnlyMode = false;
bool VerboseNetwork = false;

namespace network {

namespace {
// The current play id came from the peer: its machine serves the play. It stays so after the round
// is left (an escape to the match menu resets the party on this machine too, through the wrappers)
// until this machine makes a play id of its own.
bool PlayIsPeers = false;
}  // namespace

bool ReplaysOnly() { return !nettest_mode && (GameMode == MODE_SNIPER || PlayIsPeers); }

namespace {

const packet_info PacketInfos[LAST_PACKET_TYPE] = {
    {"TYPE_CHARACTER_STATE", SPY_TO_SNIPER, false, FIXED},
    {"TYPE_COMMANDS", SPY_TO_SNIPER, true, CODED},
    {"TYPE_EFFECTS", SPY_TO_SNIPER, true, FIXED},
    {"TYPE_SNIPER_CAMERA", SNIPER_TO_SPY, false, FIXED},
    {"TYPE_ROUND_EVENTS", EITHER, true, HEADER_AND_CODED},
    {"TYPE_HELLO", EITHER, true, RAW},
    {"TYPE_NEW_PLAY_ID", SPY_TO_SNIPER, true, CODED},
    {"TYPE_GAME_STATE", SPY_TO_SNIPER, true, CODED},
    {"TYPE_LEVEL", SPY_TO_SNIPER, true, CODED},
    {"TYPE_GAME_TYPE", SPY_TO_SNIPER, true, CODED},
    {"TYPE_MISSIONS", SPY_TO_SNIPER, true, CODED},
    {"TYPE_CAST", SPY_TO_SNIPER, true, CODED},
    {"TYPE_ACCEPT", SNIPER_TO_SPY, true, CODED},
    {"TYPE_MISSION_WIN_COUNTDOWN", SPY_TO_SNIPER, true, CODED},
    {"TYPE_SHOT", SNIPER_TO_SPY, true, CODED},
    {"TYPE_SUSPECTS", SNIPER_TO_SPY, true, CODED},
    {"game_state_packet", SPY_TO_SNIPER, true, CODED},
    {"TYPE_SPY_MISSIONS_WIN", SPY_TO_SNIPER, true, CODED},
    {"TYPE_SPY_OUT_OF_TIME", SPY_TO_SNIPER, true, CODED},
    {"TYPE_OVERTIME", EITHER, true, CODED},
    {"TYPE_ESCAPE_TO_MAIN_MENU", EITHER, true, RAW},
    {"TYPE_ESCAPE_TO_LOBBY", EITHER, true, RAW},
    {"TYPE_ESCAPE_TO_LOBBY_CHOOSER", EITHER, true, RAW},
    {"TYPE_ESCAPE_TO_MATCH_MENU", EITHER, true, RAW},
    {"TYPE_BE_SPY", EITHER, true, RAW},
    {"TYPE_BE_SNIPER", EITHER, true, RAW},
    {"TYPE_PING", EITHER, true, CODED},
};

constexpr float PI = morricklib::PI;
constexpr float TWO_PI = morricklib::TWO_PI;

// The codec's quantisers take floats from our own code: a value outside its range is our mistake
// and is reported, then clamped so that the coded field stays within its limit.
float ClampUnit(float d) { return d >= 0 ? (d <= 1 ? d : 1.0f) : 0.0f; }  // NaN gives 0

}  // namespace

const packet_info* GetPacketInfo(uint8_t type) {
  if (type < FIRST_PACKET_TYPE || type > LAST_PACKET_TYPE) return nullptr;
  return &PacketInfos[type - 1];
}

// --- play id and clock ---

uint16_t CurrentPlayID = 0;
uint16_t NextPlayID = 1;
double PlayStartTime = 0;
bool PlayClockStopped = true;
double (*Clock)() = &GetTimeSeconds;

namespace {
// The sniper's clock follows the spy's stamps (see FollowPeerPlayClock): whether it does, whether a
// stamp has come, and the earliest the spy's play can have started on our clock.
bool FollowingPeer = false;
bool PeerStampSeen = false;
double EarliestPeerStart = 0;

void StopFollowing() {
  FollowingPeer = false;
  PeerStampSeen = false;
  EarliestPeerStart = 0;
}
}  // namespace

void ResetNextPlayID() { NextPlayID = 1; }

uint32_t EncodeNewPlayIDPacket(uint8_t* out, uint32_t capacity) {
  arithmetic_encoder encoder(out, capacity);
  encoder.encode_bits(TYPE_NEW_PLAY_ID, 8);
  encoder.encode_bits(CurrentPlayID, 16);
  const uint32_t len = encoder.get_bytes(nullptr);
  ASSERT((len <= capacity) && !encoder.overflowed());
  return encoder.overflowed() ? 0 : len;
}

bool DecodeNewPlayIDPacket(const uint8_t* data, uint32_t size, uint16_t* play_id) {
  arithmetic_decoder decoder(data, size);
  const uint32_t type = decoder.decode_bits(8);
  const uint32_t id = decoder.decode_bits(16);
  if (type != TYPE_NEW_PLAY_ID || id == 0 || decoder.underflowed() || !decoder.on_last_byte()) {
    ProtocolError("New play id packet of %u bytes is damaged; dropped\n", size);
    return false;
  }
  *play_id = uint16_t(id);
  return true;
}

void GenerateNewPlayID() {
  if (NextPlayID < uint32_t(GetPlayIDFloor()) + 1) NextPlayID = uint16_t(GetPlayIDFloor() + 1);
  ASSERT(NextPlayID != 0);
  CurrentPlayID = NextPlayID;
  PlayIsPeers = false;
  LogPrintf(0, "Generated New Play ID: 0x%04x\n", CurrentPlayID);
  NextPlayID = uint16_t(CurrentPlayID + 1);
  if (NextPlayID == 0) {
    LogPrintf(0, "NextPlayID wrapped, resetting\n");
    NextPlayID = 1;
  }
  if (!nettest_mode && !FakeNetwork) {
    uint8_t packet[256];
    const uint32_t len = EncodeNewPlayIDPacket(packet, sizeof packet);
    verify(network::SendPacket(packet,len,true));
  }
  PlayStartTime = 0;
  PlayClockStopped = true;
  StopFollowing();
  DiscardOpenCommandsPacket();
}

bool SetPlayID(uint16_t NewPlayID) {
  // 0 is never a play id, and only the peer can bring one: refused, and nothing changes.
  if (NewPlayID == 0) {
    ProtocolError("Play id 0 refused\n");
    return false;
  }
  CurrentPlayID = NewPlayID;
  PlayIsPeers = true;
  LogPrintf(0, "Got New Play ID: 0x%04x\n", NewPlayID);
  NextPlayID = uint16_t(NewPlayID + 1);
  if (NextPlayID == 0) {
    LogPrintf(0, "NextPlayID wrapped, resetting\n");
    ResetNextPlayID();
  }
  PlayStartTime = 0;
  PlayClockStopped = true;
  StopFollowing();
  return true;
}

void StartPlayClock() {
  PlayStartTime = Clock();
  PlayClockStopped = false;
  StopFollowing();
}

void FollowPeerPlayClock() {
  StartPlayClock();
  FollowingPeer = true;
  EarliestPeerStart = PlayStartTime;
}

bool WaitingForPeerPlayTime() { return FollowingPeer && !PeerStampSeen; }

void NotePeerPlayTime(float stamp) {
  if (!FollowingPeer || PlayClockStopped || !std::isfinite(stamp) || stamp < 0) return;
  // The stamp left the spy's machine at most now: its play began no later than now - stamp, and
  // exactly then had the stamp taken no time on the way. The least of these over the stamps seen is
  // the spy's start plus the quickest passage, which keeps this clock that little behind the spy's
  // and never ahead of it; a stamp held up on the way, or read after a stalled frame, moves nothing.
  // The spy started on our acceptance, so no earlier than we did: a stamp saying otherwise is
  // not believed beyond that.
  const double start = std::max(Clock() - double(stamp), EarliestPeerStart);
  if (!PeerStampSeen || start < PlayStartTime) PlayStartTime = start;
  PeerStampSeen = true;
}

double GetPlayTime() {
  if (PlayClockStopped || WaitingForPeerPlayTime()) return 0.0;
  return Clock() - PlayStartTime;
}

// --- net ids ---

std::map<uint32_t, uint8_t> ObjectIDToByte;
std::map<uint8_t, uint32_t> ByteToObjectID;
std::deque<uint8_t> FreeNetIDs;
std::map<uint8_t, uint8_t> NetTestByteMap;

uint8_t AllocateNetID() {
  if (FreeNetIDs.empty()) return 0;
  const uint8_t id = FreeNetIDs.front();
  FreeNetIDs.pop_front();
  ASSERT(id != 0);
  return id;
}

void ReleaseNetID(uint8_t netid) {
  if (netid == 0) return;
  auto it = ByteToObjectID.find(netid);
  if (it != ByteToObjectID.end()) {
    auto back = ObjectIDToByte.find(it->second);
    if (back != ObjectIDToByte.end() && back->second == netid) ObjectIDToByte.erase(back);
    ByteToObjectID.erase(it);
  }
  // An id may only wait in the queue once, or two objects would get it.
  for (uint8_t free_id : FreeNetIDs)
    if (free_id == netid) return;
  FreeNetIDs.push_back(netid);
}

uint8_t ObjectIDToNetID(uint32_t id) {
  if (id == 0) return 0;
  auto it = ObjectIDToByte.find(id);
  if (it != ObjectIDToByte.end()) return it->second;
  ASSERT(ObjectIDToByte.empty());
  return 0;
}

uint32_t NetIDToObjectID(uint8_t netid, bool raw) {
  if (netid == 0) return 0;
  if (nettest_mode) {
    auto twin = NetTestByteMap.find(netid);
    // A net id without a twin reads as no object (the map is not grown by lookups).
    netid = twin == NetTestByteMap.end() ? 0 : twin->second;
    if (netid == 0) return 0;
  }
  auto it = ByteToObjectID.find(netid);
  if (it == ByteToObjectID.end()) return 0;
  if (raw) return it->second;
  return object_system::GetObject(it->second) ? it->second : 0;
}

uint32_t MapNetTestObjectID(uint32_t id) {
  if (!nettest_mode) return id;
  auto oit = NetTestObjectIDMap.find(id);
  ASSERT(oit != NetTestObjectIDMap.end());
  return oit == NetTestObjectIDMap.end() ? 0 : oit->second;
}

void PackStatic(arithmetic_encoder& encoder) {
  ASSERT(ObjectIDToByte.empty() && ByteToObjectID.empty());
  std::vector<object_system::object*> Objects;
  object_system::GetAllObjects(Objects, object_system::NotDestroyed());
  // Objects made at run time carry different ids on the two machines; they travel as commands.
  // In loopback both ends are this machine: one made before the table (set-up, the spy's watch)
  // stands for itself like a level object, or the hand events would look for a copy of it that
  // the commands never made.
  if (!nettest_mode)
    std::erase_if(Objects, [](object_system::object* o) { return o && (o->Flags & object_system::object::DYNAMIC); });
  if (World.LoadedCharacterObjects) World.LoadedCharacterObjects(Objects);
  ASSERT(Objects.size() < 256);
  for (object_system::object* o : Objects) {
    ASSERT(o);
    if (!o || ObjectIDToByte.count(o->ID)) continue;
    const uint8_t CurrentNetworkObjectID = AllocateNetID();
    ASSERT(CurrentNetworkObjectID);
    // Without a free id the object stays off the wire (a 0 would end the table).
    if (!CurrentNetworkObjectID) continue;
    ObjectIDToByte[o->ID] = CurrentNetworkObjectID;
    ByteToObjectID[CurrentNetworkObjectID] = o->ID;
    encoder.encode(CurrentNetworkObjectID, 256);
    encoder.encode_bits(o->ID, 32);
    if (nettest_mode) {
      NetTestByteMap[CurrentNetworkObjectID] = CurrentNetworkObjectID;
      NetTestObjectIDMap[o->ID] = o->ID;
    }
    LogPrintf(0, "PackStatic: objid 0x%08x (0x%08x) -> netid 0x%02x\n", o->ID, o->Type, CurrentNetworkObjectID);
  }
  encoder.encode(0, 256);
}

bool ReadStatic(arithmetic_decoder& decoder, std::vector<std::pair<uint8_t, uint32_t>>* entries) {
  entries->clear();
  std::set<uint8_t> net_ids;
  std::set<uint32_t> object_ids;
  for (;;) {
    const uint8_t id8 = uint8_t(decoder.decode(256));
    if (decoder.underflowed()) {
      ProtocolError("Static net-id table ends early; dropped\n");
      return false;
    }
    if (id8 == 0) return true;
    const uint32_t oid = decoder.decode_bits(32);
    if (decoder.underflowed() || oid == 0 || !net_ids.insert(id8).second || !object_ids.insert(oid).second) {
      ProtocolError("Static net-id table entry 0x%02x -> 0x%08x is damaged or repeated; table dropped\n", id8, oid);
      return false;
    }
    entries->emplace_back(id8, oid);
  }
}

void InstallStatic(const std::vector<std::pair<uint8_t, uint32_t>>& entries) {
  ASSERT(ObjectIDToByte.empty() || nettest_mode);
  ASSERT(ByteToObjectID.empty() || nettest_mode);
  for (auto [id8, oid] : entries) {
    if (nettest_mode) {
      auto it = NetTestByteMap.find(id8);
      if (!(it != NetTestByteMap.end() && it->second == id8)) {
        ASSERT_FAILED("!nettest_mode || ((NetTestByteMap[id8] == id8) && (NetTestObjectIDMap[oid] = oid))");
      }
      NetTestObjectIDMap[oid] = oid;
    }
    ObjectIDToByte[oid] = id8;
    ByteToObjectID[id8] = oid;
    LogPrintf(0, "UnpackStatic: netid 0x%02x -> objid 0x%08x\n", id8, oid);
  }
}

bool UnpackStatic(arithmetic_decoder& decoder) {
  // The whole table is checked before any of it is taken.
  std::vector<std::pair<uint8_t, uint32_t>> entries;
  if (!ReadStatic(decoder, &entries)) return false;
  InstallStatic(entries);
  return true;
}

// --- codec state ---

uint32_t ProtocolErrors = 0;

void ProtocolError(const char* format, ...) {
  ++ProtocolErrors;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  LogPrintf(0, "Protocol error: %s", text);
}

void InitializePackets() {
  PlayIsPeers = false;
  DiscardOpenCommandsPacket();
  InitializeEffectsPacket();
  InitializeCharacterStatePacket();
  ResetState();
}

void ResetState() {
  ObjectIDToByte.clear();
  ByteToObjectID.clear();
  NetTestByteMap.clear();
  NetTestObjectIDMap.clear();
  FreeNetIDs.clear();
  for (uint32_t i = 1; i <= 255; ++i) FreeNetIDs.push_back(uint8_t(i));
  ClearSoundHandles();
  ClearCharacterStateHistory();
  ClearCommandsHistory();
  ClearEffectsHistory();
  PlayStartTime = 0;
  PlayClockStopped = true;
  StopFollowing();
}

// --- quantisers ---

uint32_t QuantizeUnitFloat(float d) {
  ASSERT((d >= 0) && (d <= 1));
  return uint32_t(ClampUnit(d) * 1023 + 0.5f);
}
float DequantizeUnitFloat(uint32_t q) { return float(q & 1023) / 1023.0f; }

uint32_t QuantizePercent(float w) {
  ASSERT(((w) >= 0) && ((w) <= 100));
  return QuantizeUnitFloat(ClampUnit(w / 100));
}
float DequantizePercent(uint32_t q) { return DequantizeUnitFloat(q) * 100; }

uint32_t QuantizeSignedUnitFloat(float v) { return QuantizeUnitFloat(ClampUnit((v + 1) * 0.5f)); }
float DequantizeSignedUnitFloat(uint32_t q) { return DequantizeUnitFloat(q) * 2 - 1; }

uint32_t QuantizeFrequency(float v) { return QuantizeUnitFloat(ClampUnit(v / 16)); }
float DequantizeFrequency(uint32_t q) { return DequantizeUnitFloat(q) * 16; }

uint32_t QuantizeAngle8(float a) {
  float w = std::isfinite(a) ? morricklib::WrapAngle(a) : 0.0f;
  w = morricklib::Clamp(w + PI, 0.0f, TWO_PI);
  return uint32_t(w / TWO_PI * 255 + 0.5f);
}
float DequantizeAngle8(uint32_t q) { return float(q & 255) * TWO_PI / 255 - PI; }

uint32_t QuantizeRange12(float v, float lo, float hi) {
  float f = hi > lo ? (v - lo) / (hi - lo) : 0.0f;
  ASSERT((f >= 0.0f) && (f <= 1.0f));
  f = ClampUnit(f);
  return uint32_t(f * 4095);
}
float DequantizeRange12(uint32_t q, float lo, float hi) { return lo + (hi - lo) * float(q & 4095) / 4095; }

uint32_t QuantizeSignedUnit(float v, uint32_t bits) {
  ASSERT(std::fabs(v) <= 1);
  if (!(v == v)) v = 0;
  v = morricklib::Clamp(v, -1.0f, 1.0f);
  const uint32_t scale = 1u << (bits - 1);
  uint32_t m = uint32_t(std::fabs(v) * float(scale) + 0.5f);
  if (m > scale - 1) m = scale - 1;
  return (v < 0 ? scale : 0) | m;
}
float DequantizeSignedUnit(uint32_t q, uint32_t bits) {
  const uint32_t scale = 1u << (bits - 1);
  const float m = float(q & (scale - 1)) / float(scale);
  return (q & scale) ? -m : m;
}

uint32_t QuantizeWeight7(float w) {
  ASSERT((w >= 0) && (w <= 1));
  const uint32_t q = uint32_t(ClampUnit(w) * 128);
  return q > 127 ? 127 : q;
}
float DequantizeWeight7(uint32_t q) { return float(q & 127) / 128; }

uint32_t QuantizeObjectAngle(float a) {
  const float w = std::isfinite(a) ? morricklib::WrapAngle(a) : 0.0f;
  return QuantizeUnitFloat(ClampUnit((w + PI) / TWO_PI));
}
float DequantizeObjectAngle(uint32_t q) { return DequantizeUnitFloat(q) * TWO_PI - PI; }

// --- positions and rotations ---

world_access World;

bool GetLevelBounds(vector_3* min, vector_3* max) {
  if (World.LevelBounds && World.LevelBounds(min, max)) return true;
  *min = vector_3(0, 0, 0);
  *max = vector_3(0, 0, 0);
  return false;
}

void QuantizePosition(const vector_3& p, uint32_t q[3]) {
  vector_3 lo, hi;
  GetLevelBounds(&lo, &hi);
  for (uint32_t i = 0; i < 3; ++i) {
    const float span = hi[i] - lo[i];
    const float f = span > 0 ? (p[i] - lo[i]) / span : 0.0f;
    q[i] = QuantizeUnitFloat(ClampUnit(f));
  }
}

vector_3 DequantizePosition(const uint32_t q[3]) {
  vector_3 lo, hi, p;
  GetLevelBounds(&lo, &hi);
  for (uint32_t i = 0; i < 3; ++i) p[i] = lo[i] + (hi[i] - lo[i]) * float(q[i] & 1023) / 1023;
  return p;
}

void QuantizeRotation(const matrix_3x3& r, uint32_t q[3]) {
  const vector_3 e = MatrixToEuler(r);
  q[0] = QuantizeObjectAngle(e.x);
  q[1] = QuantizeObjectAngle(e.y);
  q[2] = QuantizeObjectAngle(e.z);
}

matrix_3x3 DequantizeRotation(const uint32_t q[3]) {
  matrix_3x3 m(DequantizeObjectAngle(q[0]), 1);
  m.RotateY(DequantizeObjectAngle(q[1]));
  m.RotateZ(DequantizeObjectAngle(q[2]));
  return m;
}

}  // namespace network
