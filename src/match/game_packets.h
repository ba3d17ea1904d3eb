// Game packets: what every packet between the spy's machine and the sniper's machine shares.
//
// The spy's machine is the authority. It replicates what the sniper may see in three streams,
// character snapshots (type 1), animation and object commands (type 2) and sound and object
// effects (type 3); set-up, shot and result packets travel beside them. Every packet is one message
// of the peer link and its first byte is its type, whether it is a fixed little-endian structure
// or a range-coder stream (whose first symbol is the type in 8 raw bits, which the coder writes as
// that very byte).
//
// A play id tags the packets of one play; a receiver drops replication packets of another play,
// which throws away what was still in flight from an earlier round. The play clock times them and
// the sniper replays everything 0.75 s of that clock behind the stamps. The spy's clock starts when
// its play starts (on the sniper's acceptance). The sniper's follows the spy's: it stands still
// until the first character snapshot of the play arrives, then runs behind the spy's by the
// quickest passage any snapshot has had. Started on the sniper's own acceptance instead, it would
// run ahead by however long the acceptance took to arrive, and eat the replay delay.
//
// Objects travel as 8-bit net ids (0 = none). The spy's machine hands them out from a FIFO of free
// ids, 1..255 after a reset: the static table (level objects and characters) takes 1, 2, 3, ... in
// order, dynamic objects take the next free one and give it back to the end of the queue, so a
// released id returns only after every id behind it. The static table carries the spy's object ids,
// which the sniper uses as they are; objects created at run time are left out of it because their
// ids differ between the machines.
//
// Loopback (practice) runs both ends on one machine: flushes execute their packet at once, and a
// dynamic object created through the commands gets a twin made from the decoded command, so that
// what is shown has passed through the coding.
//
// The world (level bounds, the cast, dynamic objects, statues, fades, the match clock) lives above
// nothing here but below nothing either: it reaches the codec through `network::World`, a table of
// functions that the world fills at start-up. Left empty, there is no level and nothing is created.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "base/math3d.h"

class arithmetic_encoder;
class arithmetic_decoder;

namespace object_system {
struct object;
}

// Loopback practice: the whole codec runs on one machine.
extern bool nettest_mode;
// Mission preview: wrappers apply their change locally and code nothing.
extern bool LocalOnlyMode;
// Every wrapper call and every decoded command is logged when set.
extern bool VerboseNetwork;

namespace network {

enum packet_type : uint8_t {
  TYPE_CHARACTER_STATE = 1,
  TYPE_COMMANDS = 2,
  TYPE_EFFECTS = 3,
  TYPE_SNIPER_CAMERA = 4,
  TYPE_ROUND_EVENTS = 5,
  TYPE_HELLO = 6,
  TYPE_NEW_PLAY_ID = 7,
  TYPE_GAME_STATE = 8,
  TYPE_LEVEL = 9,
  TYPE_GAME_TYPE = 10,
  TYPE_MISSIONS = 11,
  TYPE_CAST = 12,
  TYPE_ACCEPT = 13,
  TYPE_MISSION_WIN_COUNTDOWN = 14,
  TYPE_SHOT = 15,
  TYPE_SUSPECTS = 16,
  TYPE_SNIPE_RESULT = 17,
  TYPE_SPY_MISSIONS_WIN = 18,
  TYPE_SPY_OUT_OF_TIME = 19,
  TYPE_OVERTIME = 20,
  TYPE_ESCAPE_TO_MAIN_MENU = 21,
  TYPE_ESCAPE_TO_LOBBY = 22,
  TYPE_ESCAPE_TO_LOBBY_CHOOSER = 23,
  TYPE_ESCAPE_TO_MATCH_MENU = 24,
  TYPE_BE_SPY = 25,
  TYPE_BE_SNIPER = 26,
  TYPE_PING = 27,
};
constexpr uint8_t FIRST_PACKET_TYPE = 1, LAST_PACKET_TYPE = 27;

// Which side writes a packet type, how it travels and how it is coded.
enum packet_direction : uint8_t { SPY_TO_SNIPER, SNIPER_TO_SPY, EITHER };
enum packet_coding : uint8_t { FIXED, CODED, HEADER_AND_CODED, RAW };
struct packet_info {
  const char* name;
  packet_direction direction;
  bool reliable;
  packet_coding coding;
};
// Null for a type outside 1..27.
const packet_info* GetPacketInfo(uint8_t type);

// The sniper's machine (outside practice): it replays what the spy's machine sends and writes no
// commands or effects of its own, in play and after it (the match menu's reset) until it makes a
// play id of its own. Its own resets still reach the mixers through the wrappers, which then change
// only this machine.
bool ReplaysOnly();

// The replay delay of commands, effects and snapshots, in play-clock seconds.
constexpr float REPLAY_DELAY = 0.75f;

// --- play id and play clock ---

extern uint16_t CurrentPlayID;
extern uint16_t NextPlayID;
extern double PlayStartTime;
extern bool PlayClockStopped;

// The clock the codec reads; GetTimeSeconds unless a test replaces it.
extern double (*Clock)();

void ResetNextPlayID();
void GenerateNewPlayID();
// Adopts the peer's play id; false (a protocol error, nothing changed) for 0, which no play has.
bool SetPlayID(uint16_t NewPlayID);
void StartPlayClock();
// The sniper's start of play: from now on the clock follows the stamps NotePeerPlayTime is given,
// and reads 0 until the first.
void FollowPeerPlayClock();
// A stamp of the spy's play clock, just received (character snapshots of the current play).
void NotePeerPlayTime(float stamp);
// True while the clock follows the spy's and no stamp has come yet.
bool WaitingForPeerPlayTime();
// Seconds of play; 0 while the clock is stopped or waits for the spy's first stamp.
double GetPlayTime();
// Packet 7 for the current play id, the way GenerateNewPlayID sends it; returns its length.
uint32_t EncodeNewPlayIDPacket(uint8_t* out, uint32_t capacity);
// Reads packet 7; false (a protocol error) when it is not one cleanly coded packet of a non-zero
// play id.
bool DecodeNewPlayIDPacket(const uint8_t* data, uint32_t size, uint16_t* play_id);

// --- net ids ---

extern std::map<uint32_t, uint8_t> ObjectIDToByte;
extern std::map<uint8_t, uint32_t> ByteToObjectID;
extern std::deque<uint8_t> FreeNetIDs;
extern std::map<uint8_t, uint8_t> NetTestByteMap;

uint8_t AllocateNetID();
void ReleaseNetID(uint8_t netid);
uint8_t ObjectIDToNetID(uint32_t id);
uint32_t NetIDToObjectID(uint8_t netid, bool raw);
uint32_t MapNetTestObjectID(uint32_t id);

// The static net-id table (level packet). Pack is the spy's side; Unpack reads what the peer sent
// and returns false (a protocol error, the maps left untouched) when the table is damaged: a
// repeated net id or object id, an object id 0, more than 255 entries or a short stream.
void PackStatic(arithmetic_encoder& encoder);
bool UnpackStatic(arithmetic_decoder& decoder);
// The two halves of UnpackStatic: reading the table (nothing changes; false as above) and
// taking it into the maps.
bool ReadStatic(arithmetic_decoder& decoder, std::vector<std::pair<uint8_t, uint32_t>>* entries);
void InstallStatic(const std::vector<std::pair<uint8_t, uint32_t>>& entries);

// --- codec state ---

void InitializePackets();
void ResetState();

// Received data that failed validation: each is logged and counted, and the record or packet
// dropped.
extern uint32_t ProtocolErrors;
void ProtocolError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- quantisers ---

uint32_t QuantizeUnitFloat(float d);
float DequantizeUnitFloat(uint32_t q);
uint32_t QuantizePercent(float w);
float DequantizePercent(uint32_t q);
uint32_t QuantizeSignedUnitFloat(float v);
float DequantizeSignedUnitFloat(uint32_t q);
uint32_t QuantizeFrequency(float v);
float DequantizeFrequency(uint32_t q);
uint32_t QuantizeAngle8(float a);
float DequantizeAngle8(uint32_t q);
uint32_t QuantizeRange12(float v, float lo, float hi);
float DequantizeRange12(uint32_t q, float lo, float hi);
uint32_t QuantizeSignedUnit(float v, uint32_t bits);
float DequantizeSignedUnit(uint32_t q, uint32_t bits);
uint32_t QuantizeWeight7(float w);
float DequantizeWeight7(uint32_t q);
uint32_t QuantizeObjectAngle(float a);
float DequantizeObjectAngle(uint32_t q);

// A position as three 10-bit fractions of the level's bounds, and back.
void QuantizePosition(const vector_3& p, uint32_t q[3]);
vector_3 DequantizePosition(const uint32_t q[3]);
// A rotation as three 10-bit Euler angles, and back.
void QuantizeRotation(const matrix_3x3& r, uint32_t q[3]);
matrix_3x3 DequantizeRotation(const uint32_t q[3]);

// --- the world, as the codec reaches it ---

struct world_access {
  // The current level's bounds; false without a level.
  bool (*LevelBounds)(vector_3* min, vector_3* max) = nullptr;
  // The objects of every loaded character, managed or not, in roster order.
  void (*LoadedCharacterObjects)(std::vector<object_system::object*>& out) = nullptr;
  object_system::object* (*CreateDynamicObject)(uint32_t type, uint32_t sub_type, const vector_3& position,
                                                const matrix_3x3& rotation) = nullptr;
  object_system::object* (*CreateAttachedDynamicObject)(uint32_t type, uint32_t sub_type, uint32_t parent_id,
                                                        uint32_t hardpoint) = nullptr;
  void (*AttachObjectToParent)(object_system::object* o, bool first, bool second, uint32_t parent_id,
                               uint32_t hardpoint) = nullptr;
  void (*SetStatueMesh)(uint32_t statue_id, uint32_t mesh_index, bool immediate, bool second, float time) = nullptr;
  void (*FadeObject)(uint32_t object_id, bool fade_in, bool second, float duration) = nullptr;
  // 45 s more to the match; `at` is the spy's match time of the add (0 when not known).
  void (*AddMatchTime)(bool eased, float at) = nullptr;
  // The match clock, which the added time's record carries.
  float (*MatchTime)() = nullptr;
  // The "DynamicHidden" mark of a loopback writer's object.
  void (*MarkDynamicHidden)(object_system::object* o) = nullptr;
};
extern world_access World;

bool GetLevelBounds(vector_3* min, vector_3* max);

}  // namespace network
