/*
 * Codes, batches, queues and runs the commands that carry animation changes and dynamic objects
 * from one machine to the other. On the writing side AppendCommand codes each command straight
 * into one shared open packet, and FlushCommandsPacket closes that packet and sends it, or in
 * loopback runs it on the spot. On the receiving side QueueCommandsPacket keeps the raw bytes, and
 * UpdateCommandsState runs them in arrival order once the delayed play clock reaches their stamp.
 * CommandFields is the single description of the wire layout, and the count of commands in the
 * open packet decides whether the shared coder holds a live batch.
 */
#include "match/commands_packet.h"

#include <cmath>
#include <cstring>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "base/log.h"
#include "base/profiler.h"
#include "match/animation_commands.h"
#include "match/game_packets.h"
#include "match/peer_link.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "world/characters.h"

namespace network {

namespace {

// The field list of each command, shared by the writer, the reader and the range check, so the
// three cannot drift apart.
struct field_writer {
  // Borrowed, not owned: the fields continue the very stream that the header and the command id
  // went into.
  arithmetic_encoder& e;
  void sym(uint32_t& v, uint32_t limit) { e.encode(v, limit); }
  void bits(uint32_t& v, uint32_t n) { e.encode_bits(v, n); }
};
struct field_reader {
  arithmetic_decoder& d;
  void sym(uint32_t& v, uint32_t limit) { v = d.decode(limit); }
  void bits(uint32_t& v, uint32_t n) { v = d.decode_bits(n); }
};
// Walks a command's field list without any stream. The result latches: after one field at or over
// its limit it stays false, whatever follows.
struct field_checker {
  bool ok = true;
  void sym(uint32_t& v, uint32_t limit) { ok = ok && v < limit; }
  // Raw fields are asked for with all 32 bits, which a uint32_t cannot exceed, so there is nothing
  // to test.
  void bits(uint32_t&, uint32_t) {}
};

// Limits are exclusive: 255 is the largest net id, 1023 the largest quantised fraction and 1 the
// largest flag that can be coded.
constexpr uint32_t NET = 256, UNIT = 1024, FLAG = 2;

// False for the ids no writer uses (17-30): they carry no fields at all, not even a net id.
template <class C>
bool CommandFields(C& c, wire_command& w) {
  // Tested before the net id is touched, so for a refused id the reader consumes nothing and the
  // next symbol it takes is the next command's id. COMMAND_END is refused here too; callers deal
  // with it themselves.
  if (w.id < COMMAND_PLAY_BLEND_CYCLE || w.id > OBJECT_ATTACH) return false;
  c.sym(w.net_id, NET);
  // The order of calls within a case is the order on the wire. Both machines need the same order
  // and the same limits, because a changed field shifts the decoding of everything after it in the
  // packet.
  switch (w.id) {
    case COMMAND_PLAY_BLEND_CYCLE:
      c.sym(w.uid, COMMAND_ANIM_UID_LIMIT);
      c.sym(w.weight, UNIT);
      c.sym(w.delay_in, UNIT);
      c.sym(w.group, COMMAND_CYCLE_GROUP_LIMIT);
      return true;
    case COMMAND_EXECUTE_ACTION:
      c.sym(w.uid, COMMAND_ANIM_UID_LIMIT);
      c.sym(w.handle, COMMAND_ANIM_HANDLE_LIMIT);
      c.sym(w.delay_in, UNIT);
      c.sym(w.delay_out, UNIT);
      c.sym(w.start, UNIT);
      c.sym(w.weight, UNIT);
      c.sym(w.flag, FLAG);
      return true;
    case COMMAND_ATOMIC_REMOVE_EXECUTE_ACTION:
      c.sym(w.stop_uid, COMMAND_ANIM_UID_LIMIT);
      c.sym(w.stop_handle, COMMAND_ANIM_HANDLE_LIMIT);
      c.sym(w.delay_in, UNIT);
      c.sym(w.uid, COMMAND_ANIM_UID_LIMIT);
      c.sym(w.handle, COMMAND_ANIM_HANDLE_LIMIT);
      c.sym(w.delay_out, UNIT);
      c.sym(w.start, UNIT);
      c.sym(w.weight, UNIT);
      c.sym(w.flag, FLAG);
      return true;
    case COMMAND_ATOMIC_REMOVE_ALL_EXECUTE_ACTION:
      c.sym(w.delay_in, UNIT);
      c.sym(w.uid, COMMAND_ANIM_UID_LIMIT);
      c.sym(w.handle, COMMAND_ANIM_HANDLE_LIMIT);
      c.sym(w.delay_out, UNIT);
      c.sym(w.start, UNIT);
      c.sym(w.weight, UNIT);
      c.sym(w.flag, FLAG);
      return true;
    case COMMAND_REMOVE_ALL_ACTIONS:
      c.sym(w.delay_in, UNIT);
      return true;
    case COMMAND_SET_TIME_FACTOR:
      // Kept apart from weight because the two are quantised differently: this one as a unit
      // fraction, weight as a percentage. ExecuteAnimation puts either one into the same weight
      // field of the received command.
      c.sym(w.factor, UNIT);
      c.sym(w.group, COMMAND_CYCLE_GROUP_LIMIT);
      return true;
    case COMMAND_SET_BACKGROUND:
      c.sym(w.flag, FLAG);
      c.sym(w.group, COMMAND_CYCLE_GROUP_LIMIT);
      return true;
    case COMMAND_REMOVE_ACTION:
      c.sym(w.uid, COMMAND_ANIM_UID_LIMIT);
      c.sym(w.handle, COMMAND_ANIM_HANDLE_LIMIT);
      c.sym(w.delay_in, UNIT);
      return true;
    case COMMAND_CLEAR_CYCLE:
      c.sym(w.uid, COMMAND_ANIM_UID_LIMIT);
      c.sym(w.delay_in, UNIT);
      c.sym(w.group, COMMAND_CYCLE_GROUP_LIMIT);
      return true;
    case COMMAND_CLEAR_ALL_CYCLES:
      c.sym(w.delay_in, UNIT);
      c.sym(w.group, COMMAND_CYCLE_GROUP_LIMIT);
      return true;
    case COMMAND_SET_OOI:
      c.sym(w.net_id2, NET);
      return true;
    case OBJECT_CREATE:
      c.bits(w.type, 32);
      c.bits(w.sub_type, 32);
      for (uint32_t& p : w.position) c.sym(p, UNIT);
      for (uint32_t& r : w.rotation) c.sym(r, UNIT);
      return true;
    case OBJECT_CREATE_ATTACHED:
      c.bits(w.type, 32);
      c.bits(w.sub_type, 32);
      c.sym(w.net_id2, NET);
      c.sym(w.hardpoint, COMMAND_INT_LIMIT);
      return true;
    case COMMAND_DETACH_HOLDING:
      c.sym(w.flag, FLAG);
      return true;
    case OBJECT_DESTROY:
      return true;
    case OBJECT_ATTACH:
      c.sym(w.net_id2, NET);
      c.sym(w.hardpoint, COMMAND_INT_LIMIT);
      // The second flag travels before the first here, while ExecuteCommand hands them to
      // AttachObjectToParent first flag first. Only the wire order is reversed.
      c.sym(w.flag2, FLAG);
      c.sym(w.flag, FLAG);
      return true;
  }
  return false;
}

// Indexed by command id, 0 to 16. The lookups have no range check of their own; they rely on the
// decoder keeping only commands whose id CommandFields accepted.
const char* const CommandNames[17] = {
    "COMMAND_END", "COMMAND_PLAY_BLEND_CYCLE", "COMMAND_EXECUTE_ACTION", "COMMAND_ATOMIC_REMOVE_EXECUTE_ACTION",
    "COMMAND_ATOMIC_REMOVE_ALL_EXECUTE_ACTION", "COMMAND_REMOVE_ALL_ACTIONS", "COMMAND_SET_TIME_FACTOR",
    "COMMAND_SET_BACKGROUND", "COMMAND_REMOVE_ACTION", "COMMAND_CLEAR_CYCLE", "COMMAND_CLEAR_ALL_CYCLES",
    "COMMAND_SET_OOI", "OBJECT_CREATE", "OBJECT_CREATE_ATTACHED", "COMMAND_DETACH_HOLDING", "OBJECT_DESTROY",
    "OBJECT_ATTACH"};

// Writes 8 + 16 + 32 = 56 bits. The type is always TYPE_COMMANDS, whatever the header argument
// says, and the time goes as its raw bits so that the reader gets exactly the same float.
void WriteHeader(arithmetic_encoder& e, const commands_header& h) {
  e.encode_bits(TYPE_COMMANDS, 8);
  e.encode_bits(h.play_id, 16);
  uint32_t bits;
  std::memcpy(&bits, &h.time, 4);
  e.encode_bits(bits, 32);
}

// Fills the header even when it returns false, which lets ExecuteCommandsPacket tell a wrong type
// from a damaged body. The stamp must be finite: an infinite one would never come due and would
// hold back every packet queued behind it, and a NaN compares false with the clock and would run
// at once.
bool ReadHeader(arithmetic_decoder& d, commands_header* h) {
  h->type = uint8_t(d.decode_bits(8));
  h->play_id = uint16_t(d.decode_bits(16));
  const uint32_t bits = d.decode_bits(32);
  std::memcpy(&h->time, &bits, 4);
  return !d.underflowed() && h->type == TYPE_COMMANDS && std::isfinite(h->time);
}

// The open packet.
uint8_t CommandsPacketBuffer[NumBytesCommandsPacket];
// Its contents mean something only while NumCommandsInPacket is above zero. A flush leaves the
// finished stream in place, and the next first command resets it.
arithmetic_encoder CommandsPacket(CommandsPacketBuffer, NumBytesCommandsPacket);

}  // namespace

// Sends a copy through the same field list the writer uses. The id has to be tested first: for an
// id out of range CommandFields returns without visiting a field, and the checker would still say
// yes. Net id 0 passes here; AppendCommand refuses it separately.
bool IsCodable(const wire_command& c) {
  if (c.id < 1 || c.id > 16) return false;
  field_checker check;
  wire_command copy = c;
  CommandFields(check, copy);
  return check.ok;
}

// Succeeds only if the end mark is reached before the input runs out and lies on the last byte, so
// trailing bytes fail too. On failure the vector may already hold the commands read so far, and
// with no data the header is left untouched, so the return value must be looked at first.
bool DecodeCommandsPacket(const uint8_t* data, uint32_t size, commands_header* header,
                          std::vector<wire_command>* commands) {
  commands->clear();
  if (!data || size == 0) return false;
  arithmetic_decoder d(data, size);
  if (!ReadHeader(d, header)) return false;
  field_reader reader{d};
  uint32_t unknown = 0;
  for (;;) {
    wire_command w;
    w.id = d.decode(COMMAND_ID_LIMIT);
    // The loop has no limit on the number of commands; it ends at the end mark or here. Without
    // this test a truncated packet could go on yielding ids past its end.
    if (d.underflowed()) return false;
    if (w.id == COMMAND_END) break;
    // Ids no writer uses carry no fields; the reader goes on after them.
    if (!CommandFields(reader, w)) {
      ++unknown;
      continue;
    }
    // Tested before the command is kept, so one whose fields ran past the end of the data never
    // enters the list.
    if (d.underflowed()) return false;
    commands->push_back(w);
  }
  if (unknown && VerboseNetwork) LogPrintf(0, "Commands packet names %u commands without fields; skipped\n", unknown);
  return !d.underflowed() && d.on_last_byte();
}

uint32_t EncodeCommandsPacket(const commands_header& header, const std::vector<wire_command>& commands,
                              uint8_t* out, uint32_t capacity) {
  arithmetic_encoder e(out, capacity);
  WriteHeader(e, header);
  field_writer writer{e};
  for (const wire_command& c : commands) {
    if (!IsCodable(c)) return 0;
    wire_command w = c;
    e.encode(w.id, COMMAND_ID_LIMIT);
    CommandFields(writer, w);
  }
  e.encode(COMMAND_END, COMMAND_ID_LIMIT);
  const uint32_t n = e.get_bytes(nullptr);
  // Overflow is asked about only after the stream is finished, so that the end mark and the
  // closing bytes count as well.
  return e.overflowed() ? 0 : n;
}

// --- the writing side ---

uint32_t NumCommandsInPacket = 0;
float CommandsPacketTime = 0;
// Measured on Clock(), unlike the stamp above, which is play time; the two must not be compared.
double LastCommandsFlushTime = 0;
int32_t NextNetTestActionHandle = 1;

// After a flush the coder still shows the size of the batch just closed, so an empty packet has to
// be answered from the command count.
uint32_t CommandsPacketBytes() { return NumCommandsInPacket ? CommandsPacket.num_bytes_output : 0; }

// True means only that the command was coded. If no peer is connected when its batch is flushed,
// the batch is dropped.
bool AppendCommand(const wire_command& c) {
  // Nothing for an object the wire does not know (net id 0: before the net-id table exists, or
  // out of ids), and nothing from the sniper's machine, whose peer only sends commands.
  if (c.net_id == 0 || ReplaysOnly()) return false;
  if (!IsCodable(c)) {
    ASSERT_FAILED("command %u has a field beyond its limit; not sent", c.id);
    return false;
  }
  // A command never joins a batch stamped a flush interval or more before it (after a stalled
  // frame): the peer runs a batch by its stamp, so it would run this command that much early.
  if (NumCommandsInPacket && GetPlayTime() - double(CommandsPacketTime) >= COMMANDS_FLUSH_INTERVAL)
    FlushCommandsPacket(true);
  // Also true right after the flush above, so a command that came too late for the old batch opens
  // its own. With a batch stamped 10.00 and a command at 10.12, the difference of 0.12 reaches
  // 0.1: the old batch goes out and the new one is stamped 10.12.
  if (NumCommandsInPacket == 0) {
    // The stamp is the time of the batch's first command.
    CommandsPacket.reset(CommandsPacketBuffer, NumBytesCommandsPacket);
    CommandsPacketTime = float(GetPlayTime());
    WriteHeader(CommandsPacket, {TYPE_COMMANDS, CurrentPlayID, CommandsPacketTime});
  }
  // Holds because every append ends in a flush that sends the packet once it reaches the
  // high-water mark. A new command therefore finds at most 1291 bytes written and at least 129 of
  // the 1420 free.
  ASSERT(!CommandsPacket.overflowed() && (CommandsPacket.num_bytes_output < NumBytesCommandsPacketHighwater));
  wire_command w = c;
  field_writer writer{CommandsPacket};
  CommandsPacket.encode(w.id, COMMAND_ID_LIMIT);
  CommandFields(writer, w);
  ASSERT(!CommandsPacket.overflowed());
  NumCommandsInPacket += 1;
  // Must follow the increment, since the flush returns at once on a count of zero and the batch's
  // first command would not be considered.
  FlushCommandsPacket(false);
  return true;
}

void FlushCommandsPacket(bool force) {
  ASSERT(!CommandsPacket.overflowed());
  if (NumCommandsInPacket == 0) return;
  const double now = Clock();
  // With the last flush at 5.00, a call at 5.06 waits (4.96 is below 5.00) and one at 5.12 sends
  // (5.02 is not). A packet at the high-water mark goes regardless, or the next command might not
  // fit.
  if (!force && now - COMMANDS_FLUSH_INTERVAL < LastCommandsFlushTime &&
      CommandsPacket.num_bytes_output < NumBytesCommandsPacketHighwater)
    return;
  // Written only now, because a batch can take no more commands after its end mark.
  CommandsPacket.encode(COMMAND_END, COMMAND_ID_LIMIT);
  const uint32_t SizeBytes = CommandsPacket.get_bytes(nullptr);
  ASSERT(SizeBytes <= NumBytesCommandsPacket);
  if (!CommandsPacket.overflowed()) {
    if (nettest_mode) {
      // Loopback never reaches SendPacket, so the link's counters are moved here, both ways, as
      // the same bytes count as sent and received.
      Link.BytesSent += SizeBytes;
      Link.BytesReceived += SizeBytes;
      ExecuteCommandsPacket(CommandsPacketBuffer, SizeBytes);
    } else if (IsPeerConnected()) {
      verify(network::SendPacket(CommandsPacketBuffer,SizeBytes,true));
    }
  }
  if (VerboseNetwork) LogPrintf(0, "New Commands Packet\n");
  // The batch is given up whether or not it went out, so commands made without a peer do not pile
  // up for a later one.
  NumCommandsInPacket = 0;
  LastCommandsFlushTime = now;
}

// The waiting commands carry the old play id in their header, and the receiver would ignore them.
// With the last flush set to 0, the new play's first command is sent as soon as it is appended,
// provided Clock() has reached 0.1.
void DiscardOpenCommandsPacket() {
  NumCommandsInPacket = 0;
  CommandsPacketTime = 0;
  LastCommandsFlushTime = 0;
  CommandsPacket.reset(CommandsPacketBuffer, NumBytesCommandsPacket);
}

// --- the receiving side ---

std::vector<commands_history_entry> CommandsHistory;

namespace {
// The replay time the animations stand at after the last update, and the step the frame was to
// advance them by; negative before the first update.
double ModelsTime = -1;
float ModelsStep = 0;
}  // namespace

// The negative time makes the next update start at the replay clock instead of catching up from
// where an earlier play stood.
void ClearCommandsHistory() {
  CommandsHistory.clear();
  ModelsTime = -1;
}

// Checks size, header, play and queue length, then copies the bytes, so the caller's buffer is
// needed only during the call. The body is not decoded until the packet runs, so damage there is
// reported then.
void QueueCommandsPacket(const uint8_t* Packet, uint32_t size) {
  ASSERT(Packet);
  if (!Packet || size == 0) return;
  if (size > NumBytesCommandsPacket) {
    ProtocolError("Commands packet of %u bytes is larger than any writer makes; dropped\n", size);
    return;
  }
  arithmetic_decoder d(Packet, size);
  commands_header h;
  if (!ReadHeader(d, &h)) {
    ProtocolError("Commands packet of %u bytes has a bad header; dropped\n", size);
    return;
  }
  // A packet of another play is dropped without a protocol error, unlike the other refusals here.
  if (h.play_id != CurrentPlayID) return;
  if (CommandsHistory.size() >= MaxQueuedPackets) {
    ProtocolError("More than %u commands packets wait for their time; dropped\n", MaxQueuedPackets);
    return;
  }
  CommandsHistory.push_back({h.time, std::vector<uint8_t>(Packet, Packet + size)});
}

// Runs the packets that are due. With `all` set, every queued packet of this play runs whatever
// its stamp, with no catching up and no lateness.
void UpdateCommandsState(float dt, bool all) {
  PROF_ZONE("network::UpdateCommandsState");
  const double target = GetPlayTime() - REPLAY_DELAY;
  // The frames advance the animations by their steps, which stop short of the replay clock after
  // a stalled frame (its step is capped). Then the animations are moved on packet by packet, each
  // packet running where its time stands, so that the hands take and let go of things in the order
  // the peer's did.
  double models = ModelsTime < 0 ? target : ModelsTime + ModelsStep;
  // Example: the last update stood at 20.00 with a step of 0.05 and the target is now 20.40. The
  // animations are at 20.05, below 20.30, so they catch up: a packet stamped 20.20 first moves
  // them on by 0.15, then runs, and the remaining 0.20 follows after the loop.
  const bool catching_up = !all && !FramePaused && models < target - REPLAY_CATCH_UP;
  // A gap of up to REPLAY_CATCH_UP is not made good; the animations are simply taken to stand at
  // the target.
  if (!catching_up) models = target;
  ModelsTime = target;
  ModelsStep = dt;
  size_t j = 0;
  for (; j < CommandsHistory.size(); ++j) {
    commands_history_entry& e = CommandsHistory[j];
    if (e.Packet.empty()) continue;
    arithmetic_decoder d(e.Packet.data(), uint32_t(e.Packet.size()));
    commands_header h;
    ReadHeader(d, &h);
    // Left from another play: it stays until the history is emptied.
    if (h.play_id != CurrentPlayID) continue;
    // Stops rather than skips, so an entry behind this one waits even if its own stamp is due.
    // That keeps the commands in the order they arrived, which a create followed by an attach
    // depends on.
    if (!all && e.Time > target) break;
    if (catching_up && e.Time > models) {
      CatchUpAnimations(e.Time - models);
      models = e.Time;
    }
    // A packet that arrived after its time starts its actions where the peer's have got to.
    const double late = all ? 0 : models - e.Time;
    // With the animations at 30.00, a packet stamped 29.70 runs 0.30 late, while one stamped 29.95
    // counts as on time and gets 0. During catching up, a packet stamped ahead of the animations
    // has just had them moved to its stamp, so its lateness is 0.
    ExecuteCommandsPacket(e.Packet.data(), uint32_t(e.Packet.size()), late > REPLAY_CATCH_UP ? float(late) : 0);
    e.Packet.clear();
    e.Packet.shrink_to_fit();
  }
  if (catching_up) CatchUpAnimations(target - models);
  if (j == CommandsHistory.size()) {
    CommandsHistory.clear();
    return;
  }
  for (size_t i = 0; i < j; ++i) ASSERT(CommandsHistory[i].Packet.empty());
  CommandsHistory.erase(CommandsHistory.begin(), CommandsHistory.begin() + ptrdiff_t(j));
}

namespace {

// The narrowing loses nothing, since the coder's limit keeps net ids below 256. The result may be
// null, and each caller has to allow for that.
object_system::object* ObjectOf(uint32_t net_id) {
  return object_system::GetObject(NetIDToObjectID(uint8_t(net_id), false));
}

// One record serves all the animation commands. Fields that a command does not carry arrive as
// their zero defaults, and the single wire flag is copied to both auto_lock and background, so the
// code decides which fields count.
void ExecuteAnimation(const wire_command& w, float late) {
  object_system::object* o = ObjectOf(w.net_id);
  if (!o || !animation::GetSubsystem(o)) return;
  received_animation_command r;
  r.code = command_code(w.id);
  r.uid = w.uid;
  r.handle = int32_t(w.handle);
  r.stop_uid = w.stop_uid;
  r.stop_handle = int32_t(w.stop_handle);
  r.blend_in = DequantizeUnitFloat(w.delay_in);
  r.blend_out = DequantizeUnitFloat(w.delay_out);
  r.time_fraction = DequantizeUnitFloat(w.start);
  r.weight = w.id == COMMAND_SET_TIME_FACTOR ? DequantizeUnitFloat(w.factor) : DequantizePercent(w.weight);
  r.auto_lock = w.flag != 0;
  r.background = w.flag != 0;
  r.group = int(w.group);
  r.late = late;
  ExecuteAnimationCommand(o, r);
}

void ExecuteCreate(const wire_command& w) {
  const uint8_t noid = uint8_t(w.net_id);
  if (noid == 0) {
    ProtocolError("%s without a net id; skipped\n", CommandNames[w.id]);
    return;
  }
  // Loopback is exempt because there the writer's own object already holds this net id.
  if (!nettest_mode && ByteToObjectID.count(noid)) {
    ProtocolError("%s for net id 0x%02x, which is in use; skipped\n", CommandNames[w.id], noid);
    return;
  }
  object_system::object* o = nullptr;
  if (w.id == OBJECT_CREATE) {
    if (World.CreateDynamicObject)
      o = World.CreateDynamicObject(w.type, w.sub_type, DequantizePosition(w.position),
                                    DequantizeRotation(w.rotation));
  } else {
    const uint32_t parent = NetIDToObjectID(uint8_t(w.net_id2), false);
    if (World.CreateAttachedDynamicObject) o = World.CreateAttachedDynamicObject(w.type, w.sub_type, parent, w.hardpoint);
  }
  if (!o) {
    LogPrintf(0, "%s: no object of type 0x%08x/0x%08x could be made; skipped\n", CommandNames[w.id], w.type,
              w.sub_type);
    return;
  }
  if (!nettest_mode) {
    // Both directions are entered together, so that later commands can find the new object by the
    // peer's net id.
    ObjectIDToByte[o->ID] = noid;
    ByteToObjectID[noid] = o->ID;
    if (VerboseNetwork)
      LogPrintf(0, "%s: netid 0x%02x -> objid 0x%08x (0x%08x)\n", CommandNames[w.id], noid, o->ID, o->Type);
    return;
  }
  // Loopback: the writer's object is hidden and the new one stands in for it under a twin net id.
  auto sit = ByteToObjectID.find(noid);
  const uint32_t soid = sit == ByteToObjectID.end() ? 0 : sit->second;
  ASSERT(soid);
  object_system::object* so = object_system::GetObject(soid);
  ASSERT(so);
  if (so) {
    so->Flags &= ~object_system::object::RENDER;
    so->Flags |= object_system::object::HITTEST_IGNORE;
    if (World.MarkDynamicHidden) World.MarkDynamicHidden(so);
  }
  const uint8_t CurrentNetworkObjectID = AllocateNetID();
  ASSERT(CurrentNetworkObjectID);
  // If the writer's object A has net id 5 and the new object B gets 9, this maps 5 to 9. The next
  // two lines link A and B both ways, so ExecuteDestroy can start from either one and remove the
  // pair.
  NetTestByteMap[noid] = CurrentNetworkObjectID;
  NetTestObjectIDMap[o->ID] = soid;
  NetTestObjectIDMap[soid] = o->ID;
  if (CurrentNetworkObjectID) {
    ObjectIDToByte[o->ID] = CurrentNetworkObjectID;
    ByteToObjectID[CurrentNetworkObjectID] = o->ID;
  }
  if (VerboseNetwork)
    LogPrintf(0, "%s: NT netid 0x%02x/0x%02x -> objid 0x%08x/0x%08x (0x%08x)\n", CommandNames[w.id], noid,
              CurrentNetworkObjectID, soid, o->ID, o->Type);
}

// Gives up the net id and the loopback links, then only flags the object as destroyed. It is not
// deleted here, so the log line can still read its ids.
void ExecuteDestroy(const wire_command& w) {
  const uint8_t netid = uint8_t(w.net_id);
  object_system::object* o = ObjectOf(netid);
  if (!o) return;
  if (nettest_mode) {
    auto it = NetTestByteMap.find(netid);
    ASSERT(it != NetTestByteMap.end());
    if (it != NetTestByteMap.end()) {
      const uint8_t twin = it->second;
      // Static objects are their own twins; their ids are not the loopback's to give back.
      if (twin != netid) ReleaseNetID(twin);
      NetTestByteMap.erase(it);
    }
    auto oit = NetTestObjectIDMap.find(o->ID);
    ASSERT(oit != NetTestObjectIDMap.end());
    if (oit != NetTestObjectIDMap.end()) {
      // The partner's entry goes first, because erasing the object's own entry removes the one the
      // iterator reads the partner from.
      NetTestObjectIDMap.erase(oit->second);
      NetTestObjectIDMap.erase(o->ID);
    }
  } else {
    ReleaseNetID(netid);
  }
  if (VerboseNetwork) LogPrintf(0, "OBJECT_DESTROY: netid 0x%02x, objid 0x%08x (0x%08x)\n", netid, o->ID, o->Type);
  o->Flags |= object_system::object::DESTROYED;
}

void ExecuteCommand(const wire_command& w, float late) {
  // Creating, destroying and attaching are left out because they log lines of their own with the
  // ids involved.
  if (VerboseNetwork && w.id != OBJECT_CREATE && w.id != OBJECT_CREATE_ATTACHED && w.id != OBJECT_DESTROY &&
      w.id != OBJECT_ATTACH)
    LogPrintf(0, "%s\n", CommandNames[w.id]);
  switch (w.id) {
    case COMMAND_SET_OOI: {
      object_system::object* o = ObjectOf(w.net_id);
      character::character_data* c = o ? character::GetSubsystem(o) : nullptr;
      if (c) c->object_of_interest = NetIDToObjectID(uint8_t(w.net_id2), false);
      return;
    }
    case OBJECT_CREATE:
    case OBJECT_CREATE_ATTACHED:
      ExecuteCreate(w);
      return;
    case COMMAND_DETACH_HOLDING: {
      object_system::object* o = ObjectOf(w.net_id);
      character::character_data* c = o ? character::GetSubsystem(o) : nullptr;
      if (c) c->ReleaseHeld(w.flag != 0);
      return;
    }
    case OBJECT_DESTROY:
      ExecuteDestroy(w);
      return;
    case OBJECT_ATTACH: {
      object_system::object* o = ObjectOf(w.net_id);
      if (!o) return;
      const uint32_t parent = NetIDToObjectID(uint8_t(w.net_id2), false);
      if (VerboseNetwork)
        LogPrintf(0, "OBJECT_ATTACH: netid 0x%02x, objid 0x%08x (0x%08x) to 0x%08x\n", w.net_id, o->ID, o->Type,
                  parent);
      if (World.AttachObjectToParent) World.AttachObjectToParent(o, w.flag != 0, w.flag2 != 0, parent, w.hardpoint);
      return;
    }
    // Only ids 1 to 10, the animation commands, arrive here: the decoder ends at 0 and never keeps
    // an id above 16.
    default:
      ExecuteAnimation(w, late);
  }
}

}  // namespace

// Decodes into a list of its own before running anything, so a damaged packet changes nothing. The
// header starts with type 0, so a packet refused before its header was read is reported as a bad
// header. The play id is compared before the body's verdict, so a damaged packet of another play
// is ignored without a report.
void ExecuteCommandsPacket(const uint8_t* Packet, uint32_t size, float late) {
  commands_header h;
  std::vector<wire_command> commands;
  const bool clean = DecodeCommandsPacket(Packet, size, &h, &commands);
  if (h.type != TYPE_COMMANDS) {
    ProtocolError("Commands packet of %u bytes has a bad header; dropped\n", size);
    return;
  }
  if (h.play_id != CurrentPlayID) return;
  if (!clean) {
    ProtocolError("Commands packet of %u bytes does not decode cleanly; dropped\n", size);
    return;
  }
  for (const wire_command& w : commands) ExecuteCommand(w, late);
}

}  // namespace network
