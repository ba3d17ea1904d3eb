// Command packets (type 2): animation-mixer changes and dynamic objects, from the spy's machine to
// the sniper's.
//
// Every change goes through one of sixteen wrappers (network_wrappers.h), which applies it locally
// and appends a command to the open packet. A packet is a range-coder stream: type (8 bits), play id
// (16 bits), the f32 play time as 32 raw bits, then commands (an id below 31 and its fields) and
// the id 0. The header is written with the first command after a flush, so the stamp is the play
// time of that command and the sniper replays the batch in step with the snapshots of the same
// moment. A packet goes out at the first writer call (or frame flush) at least 0.1 s after the
// previous one, or as soon as it holds 1292 of its 1420 bytes, which leaves room for the largest
// command and the end mark; an empty packet is never sent.
//
// The sniper's machine queues what arrives and executes each packet once the play clock has
// passed its stamp + 0.75 s, never a later packet before an earlier one. Its animations follow the
// replay clock: after a stalled frame, and for a packet that arrived late, they are moved on to
// where the spy's stood, applying the hand events (take, let go) they pass on the way. A packet is
// decoded whole before anything of it is applied: one that does not decode cleanly to its last
// byte is dropped and counted. A command whose object is gone, whose uid the model lacks or whose fields are out of
// range is skipped after its fields are read, so the rest stays in step. The ids 17-30 carry no
// fields; the reader steps over them and goes on with the next id. The writer checks every
// field before coding, because the coder cannot carry a value at or over a field's limit and would
// shift every later field of the packet.
#pragma once

#include <cstdint>
#include <vector>

namespace network {

enum command_id : uint8_t {
  COMMAND_END = 0,
  COMMAND_PLAY_BLEND_CYCLE = 1,
  COMMAND_EXECUTE_ACTION = 2,
  COMMAND_ATOMIC_REMOVE_EXECUTE_ACTION = 3,
  COMMAND_ATOMIC_REMOVE_ALL_EXECUTE_ACTION = 4,
  COMMAND_REMOVE_ALL_ACTIONS = 5,
  COMMAND_SET_TIME_FACTOR = 6,
  COMMAND_SET_BACKGROUND = 7,
  COMMAND_REMOVE_ACTION = 8,
  COMMAND_CLEAR_CYCLE = 9,
  COMMAND_CLEAR_ALL_CYCLES = 10,
  COMMAND_SET_OOI = 11,
  OBJECT_CREATE = 12,
  OBJECT_CREATE_ATTACHED = 13,
  COMMAND_DETACH_HOLDING = 14,
  OBJECT_DESTROY = 15,
  OBJECT_ATTACH = 16,
};

constexpr uint32_t COMMAND_ID_LIMIT = 31;
constexpr uint32_t COMMAND_ANIM_UID_LIMIT = 65536;
constexpr uint32_t COMMAND_ANIM_HANDLE_LIMIT = 0x7fffff;
constexpr uint32_t COMMAND_INT_LIMIT = 1024;
constexpr uint32_t COMMAND_CYCLE_GROUP_LIMIT = 10;
constexpr uint32_t NumBytesCommandsPacket = 1420;
constexpr uint32_t NumBytesCommandsPacketHighwater = 1292;
constexpr double COMMANDS_FLUSH_INTERVAL = 0.1;
// How far the animations may stand behind the replay clock (a stalled frame) or a packet behind
// its time (a late arrival) before they are brought up to it.
constexpr double REPLAY_CATCH_UP = 0.1;
// Received packets waiting for their time, at most: ten a second for longer than any round's
// delay, so only a peer that stamps the future reaches it.
constexpr uint32_t MaxQueuedPackets = 1024;

// One command as it travels: every field already quantised. Which fields a command carries, and
// in what order, is fixed by its id.
struct wire_command {
  uint32_t id = COMMAND_END;
  uint32_t net_id = 0;
  uint32_t net_id2 = 0;  // object of interest (11), parent (13, 16)
  uint32_t uid = 0;      // the started animation of 3
  uint32_t handle = 0;
  uint32_t stop_uid = 0;
  uint32_t stop_handle = 0;
  uint32_t delay_in = 0;  // also the delay of 1, 5, 8, 9, 10
  uint32_t delay_out = 0;
  uint32_t start = 0;     // start time as a fraction of the animation
  uint32_t weight = 0;    // percent
  uint32_t factor = 0;
  uint32_t group = 0;
  uint32_t flag = 0;      // auto-lock, background, right hand, first attach flag
  uint32_t flag2 = 0;    // second attach flag
  uint32_t type = 0, sub_type = 0;
  uint32_t position[3] = {0, 0, 0};
  uint32_t rotation[3] = {0, 0, 0};
  uint32_t hardpoint = 0;
};

// Whether every field of the command lies within its limit (id 1..16).
bool IsCodable(const wire_command& c);

struct commands_header {
  uint8_t type = 0;
  uint16_t play_id = 0;
  float time = 0;
};

// Decodes a whole packet; false (nothing usable) when it is not a cleanly coded commands packet.
bool DecodeCommandsPacket(const uint8_t* data, uint32_t size, commands_header* header,
                          std::vector<wire_command>* commands);
// Codes a whole packet into out; returns its length (0 when a command is not codable or it does
// not fit).
uint32_t EncodeCommandsPacket(const commands_header& header, const std::vector<wire_command>& commands,
                              uint8_t* out, uint32_t capacity);

// --- the writing side ---

extern uint32_t NumCommandsInPacket;
extern float CommandsPacketTime;
extern double LastCommandsFlushTime;
extern int32_t NextNetTestActionHandle;
uint32_t CommandsPacketBytes();

// Appends one command to the open packet and flushes when due; false when it was not coded.
bool AppendCommand(const wire_command& c);
void FlushCommandsPacket(bool force);
// A new play: whatever was waiting is dropped and the flush clock starts again.
void DiscardOpenCommandsPacket();

// --- the receiving side ---

struct commands_history_entry {
  float Time;
  std::vector<uint8_t> Packet;  // empty once executed
};
extern std::vector<commands_history_entry> CommandsHistory;

void QueueCommandsPacket(const uint8_t* Packet, uint32_t size);
void UpdateCommandsState(float dt, bool all);
// `late`: how long after its time the packet runs; its actions start that far in.
void ExecuteCommandsPacket(const uint8_t* Packet, uint32_t size, float late = 0);
void ClearCommandsHistory();

}  // namespace network
