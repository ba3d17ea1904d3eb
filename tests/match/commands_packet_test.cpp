// Command packets: the coding of all sixteen commands, flush batching and the high-water flush,
// the stamp, replay at stamp + 0.75 s, and what the receiver refuses.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../object/animation_fixture.h"
#include "base/arithmetic_coder.h"
#include "match/animation_commands.h"
#include "match/effects_packet.h"
#include "match/network_wrappers.h"
#include "match_test_support.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "world/attach.h"
#include "world/characters.h"

using namespace network;
using match_test::Hex;

namespace {

wire_command Ooi(uint32_t who, uint32_t what) {
  wire_command c;
  c.id = COMMAND_SET_OOI;
  c.net_id = who;
  c.net_id2 = what;
  return c;
}

std::vector<uint8_t> Packet(uint16_t play_id, float time, const std::vector<wire_command>& commands) {
  std::vector<uint8_t> out(NumBytesCommandsPacket);
  const uint32_t n = EncodeCommandsPacket({TYPE_COMMANDS, play_id, time}, commands, out.data(), uint32_t(out.size()));
  out.resize(n);
  return out;
}

// Every command with every field at its largest value.
std::vector<wire_command> AllCommandsAtTheirLimits() {
  std::vector<wire_command> all;
  for (uint32_t id = 1; id <= 16; ++id) {
    wire_command c;
    c.id = id;
    c.net_id = 255;
    c.net_id2 = 254;
    c.uid = c.stop_uid = COMMAND_ANIM_UID_LIMIT - 1;
    c.handle = COMMAND_ANIM_HANDLE_LIMIT - 1;
    c.stop_handle = 12345;
    c.delay_in = c.delay_out = c.start = c.weight = c.factor = 1023;
    c.group = 9;
    c.flag = 1;
    c.flag2 = 1;
    c.type = 0xffffffff;
    c.sub_type = 0x80000001;
    c.position[0] = 1023, c.position[1] = 0, c.position[2] = 512;
    c.rotation[0] = 1, c.rotation[1] = 1022, c.rotation[2] = 1023;
    c.hardpoint = 1023;
    // Fields a command does not carry read back as 0.
    wire_command expected;
    expected.id = id;
    all.push_back(c);
  }
  return all;
}

// What decoding gives back: only the fields of each command.
bool SameOnWire(const wire_command& a, const wire_command& b) {
  std::vector<uint8_t> pa = Packet(1, 0, {a}), pb = Packet(1, 0, {b});
  return !pa.empty() && pa == pb;
}

}  // namespace

class CommandsTest : public MatchTest {};

TEST_F(CommandsTest, GoldenBytes) {
  const std::vector<uint8_t> p = Packet(0x0102, 10.0f, {Ooi(1, 2), Ooi(3, 0)});
  EXPECT_EQ(Hex(p), "02 01 02 80 00 01 04 5a df 0b 2f 13 48");
  commands_header h;
  std::vector<wire_command> got;
  ASSERT_TRUE(DecodeCommandsPacket(p.data(), uint32_t(p.size()), &h, &got));
  EXPECT_EQ(h.play_id, 0x0102);
  EXPECT_EQ(h.time, 10.0f);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].net_id2, 2u);
  EXPECT_EQ(got[1].net_id, 3u);
}

TEST_F(CommandsTest, EveryCommandRoundTripsAtItsLimits) {
  const std::vector<wire_command> all = AllCommandsAtTheirLimits();
  const std::vector<uint8_t> p = Packet(0xffff, -0.0f, all);
  ASSERT_FALSE(p.empty());
  EXPECT_LE(p.size(), NumBytesCommandsPacket);
  commands_header h;
  std::vector<wire_command> got;
  ASSERT_TRUE(DecodeCommandsPacket(p.data(), uint32_t(p.size()), &h, &got));
  ASSERT_EQ(got.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(got[i].id, all[i].id);
    EXPECT_TRUE(SameOnWire(got[i], all[i])) << "command " << all[i].id;
  }
  EXPECT_EQ(got[0].uid, COMMAND_ANIM_UID_LIMIT - 1);
  EXPECT_EQ(got[1].handle, COMMAND_ANIM_HANDLE_LIMIT - 1);
  EXPECT_EQ(got[2].stop_handle, 12345u);
  EXPECT_EQ(got[11].type, 0xffffffffu);
  EXPECT_EQ(got[11].rotation[1], 1022u);
  EXPECT_EQ(got[15].flag2, 1u);
}

TEST_F(CommandsTest, FieldsBeyondTheirLimitsAreNotCodable) {
  struct row {
    const char* what;
    uint32_t id;
    void (*spoil)(wire_command&);
  } rows[] = {
      {"uid", COMMAND_EXECUTE_ACTION, [](wire_command& c) { c.uid = COMMAND_ANIM_UID_LIMIT; }},
      {"handle", COMMAND_EXECUTE_ACTION, [](wire_command& c) { c.handle = COMMAND_ANIM_HANDLE_LIMIT; }},
      {"stop handle", COMMAND_ATOMIC_REMOVE_EXECUTE_ACTION, [](wire_command& c) { c.stop_handle = ~0u; }},
      {"group", COMMAND_PLAY_BLEND_CYCLE, [](wire_command& c) { c.group = 10; }},
      {"fraction", COMMAND_EXECUTE_ACTION, [](wire_command& c) { c.delay_in = 1024; }},
      {"flag", COMMAND_EXECUTE_ACTION, [](wire_command& c) { c.flag = 2; }},
      {"net id", OBJECT_DESTROY, [](wire_command& c) { c.net_id = 256; }},
  };
  for (const row& r : rows) {
    wire_command c = AllCommandsAtTheirLimits()[r.id - 1];
    ASSERT_TRUE(IsCodable(c));
    r.spoil(c);
    EXPECT_FALSE(IsCodable(c)) << r.what;
    EXPECT_TRUE(Packet(1, 0, {c}).empty()) << r.what;
  }
  wire_command attach = AllCommandsAtTheirLimits()[OBJECT_ATTACH - 1];
  attach.hardpoint = ~0u;
  EXPECT_FALSE(IsCodable(attach));
}

TEST_F(CommandsTest, FlushBatching) {
  character::character_data* a = MakeCharacter();
  character::character_data* b = MakeCharacter();
  MapStatic({a->Object, b->Object});
  // A first command more than 0.1 s after the last flush goes out at once, alone.
  SetPlayTime(1.0);
  SetObjectOfInterest(a, b->Object->ID);
  auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  commands_header h;
  std::vector<wire_command> decoded;
  ASSERT_TRUE(DecodeCommandsPacket(got[0].data(), uint32_t(got[0].size()), &h, &decoded));
  EXPECT_EQ(decoded.size(), 1u);
  EXPECT_EQ(h.time, 1.0f);
  // Within 0.1 s of it: held, together.
  SetPlayTime(1.05);
  SetObjectOfInterest(a, 0);
  SetPlayTime(1.09);
  SetObjectOfInterest(b, a->Object->ID);
  FlushCommandsPacket(false);
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(NumCommandsInPacket, 2u);
  // The frame's flush once the 0.1 s have passed sends both.
  SetPlayTime(1.1);
  FlushCommandsPacket(false);
  got = Received();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(DecodeCommandsPacket(got[0].data(), uint32_t(got[0].size()), &h, &decoded));
  EXPECT_EQ(decoded.size(), 2u);
  // Stamped with the time of its first command, not of the flush before it.
  EXPECT_EQ(h.time, 1.05f);
  // An empty packet is never sent, forced or not.
  FlushCommandsPacket(true);
  EXPECT_TRUE(Received().empty());
}

TEST_F(CommandsTest, AStalledFrameDoesNotBackdateItsCommands) {
  character::character_data* a = MakeCharacter();
  character::character_data* b = MakeCharacter();
  MapStatic({a->Object, b->Object});
  SetPlayTime(1.0);
  SetObjectOfInterest(a, b->Object->ID);
  ASSERT_EQ(Received().size(), 1u);
  // Held, within 0.1 s of the last flush; then no frame for half a second.
  SetPlayTime(1.05);
  SetObjectOfInterest(a, 0);
  SetPlayTime(1.55);
  SetObjectOfInterest(b, a->Object->ID);
  FlushCommandsPacket(true);
  const auto got = Received();
  ASSERT_EQ(got.size(), 2u);
  const float stamps[] = {1.05f, 1.55f};
  for (size_t i = 0; i < got.size(); ++i) {
    commands_header h;
    std::vector<wire_command> decoded;
    ASSERT_TRUE(DecodeCommandsPacket(got[i].data(), uint32_t(got[i].size()), &h, &decoded));
    EXPECT_EQ(decoded.size(), 1u) << i;
    EXPECT_EQ(h.time, stamps[i]) << i;
  }
}

TEST_F(CommandsTest, AQuietSpellDoesNotBackdateTheNextBatch) {
  character::character_data* a = MakeCharacter();
  MapStatic({a->Object});
  SetPlayTime(5.0);
  FlushCommandsPacket(true);
  SetPlayTime(9.0);
  SetObjectOfInterest(a, 7);
  const auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  commands_header h;
  std::vector<wire_command> decoded;
  ASSERT_TRUE(DecodeCommandsPacket(got[0].data(), uint32_t(got[0].size()), &h, &decoded));
  EXPECT_EQ(h.time, 9.0f);
}

TEST_F(CommandsTest, HighWaterFlushWithoutWaiting) {
  SetPlayTime(2.0);
  const wire_command big = AllCommandsAtTheirLimits()[COMMAND_ATOMIC_REMOVE_EXECUTE_ACTION - 1];
  AppendCommand(big);  // goes out alone: nothing was flushed for 0.1 s
  ASSERT_EQ(Received().size(), 1u);
  uint32_t appended = 0;
  while (Received().empty() && appended < 1000) {
    AppendCommand(big);
    ++appended;
  }
  // The last call flushed: the packet reached the high-water mark without any time passing.
  EXPECT_EQ(NumCommandsInPacket, 0u);
  EXPECT_GT(appended, 60u);
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(CommandsTest, ReplayAtStampPlusThreeQuarters) {
  character::character_data* a = MakeCharacter();
  MapStatic({a->Object});
  const std::vector<uint8_t> p10 = Packet(CurrentPlayID, 10.0f, {Ooi(1, 1)});
  const std::vector<uint8_t> p11 = Packet(CurrentPlayID, 11.0f, {Ooi(1, 0)});
  QueueCommandsPacket(p10.data(), uint32_t(p10.size()));
  QueueCommandsPacket(p11.data(), uint32_t(p11.size()));
  SetPlayTime(10.74);
  UpdateCommandsState(0, false);
  EXPECT_EQ(a->object_of_interest, 0u);
  SetPlayTime(10.75);
  UpdateCommandsState(0, false);
  EXPECT_EQ(a->object_of_interest, a->Object->ID);
  EXPECT_EQ(CommandsHistory.size(), 1u);
  // "all" runs the rest at once.
  UpdateCommandsState(0, true);
  EXPECT_EQ(a->object_of_interest, 0u);
  EXPECT_TRUE(CommandsHistory.empty());
}

TEST_F(CommandsTest, ReceiverDropsOtherPlaysAndDamagedPacketsWhole) {
  character::character_data* a = MakeCharacter();
  MapStatic({a->Object});
  const std::vector<uint8_t> other_play = Packet(CurrentPlayID + 1, 0, {Ooi(1, 1)});
  QueueCommandsPacket(other_play.data(), uint32_t(other_play.size()));
  EXPECT_TRUE(CommandsHistory.empty());
  ExecuteCommandsPacket(other_play.data(), uint32_t(other_play.size()));
  EXPECT_EQ(a->object_of_interest, 0u);
  EXPECT_EQ(ProtocolErrors, 0u);

  // Cut short, or with a byte too many: the first command is not applied either.
  std::vector<uint8_t> good = Packet(CurrentPlayID, 0, {Ooi(1, 1), Ooi(1, 0), Ooi(1, 1)});
  std::vector<uint8_t> short_one(good.begin(), good.end() - 2), long_one = good;
  long_one.push_back(0x55);
  ExecuteCommandsPacket(short_one.data(), uint32_t(short_one.size()));
  ExecuteCommandsPacket(long_one.data(), uint32_t(long_one.size()));
  EXPECT_EQ(a->object_of_interest, 0u);
  EXPECT_EQ(ProtocolErrors, 2u);
  ExecuteCommandsPacket(good.data(), uint32_t(good.size()));
  EXPECT_EQ(a->object_of_interest, a->Object->ID);
}

TEST_F(CommandsTest, AFloodOfFutureStampsIsCapped) {
  const std::vector<uint8_t> future = Packet(CurrentPlayID, 1e30f, {Ooi(1, 1)});
  for (uint32_t i = 0; i <= MaxQueuedPackets; ++i) QueueCommandsPacket(future.data(), uint32_t(future.size()));
  EXPECT_EQ(CommandsHistory.size(), MaxQueuedPackets);
  EXPECT_EQ(ProtocolErrors, 1u);
  ClearCommandsHistory();
  // No writer makes a packet past its 1420-byte buffer.
  std::vector<uint8_t> huge = Packet(CurrentPlayID, 0, {Ooi(1, 1)});
  huge.resize(NumBytesCommandsPacket + 1);
  QueueCommandsPacket(huge.data(), uint32_t(huge.size()));
  EXPECT_TRUE(CommandsHistory.empty());
  EXPECT_EQ(ProtocolErrors, 2u);
}

TEST_F(CommandsTest, CommandsForMissingObjectsAreSkippedAndTheRestStaysInStep) {
  character::character_data* a = MakeCharacter();
  MapStatic({a->Object});
  wire_command destroy_nothing;
  destroy_nothing.id = OBJECT_DESTROY;
  destroy_nothing.net_id = 200;
  wire_command detach_nothing;
  detach_nothing.id = COMMAND_DETACH_HOLDING;
  detach_nothing.net_id = 0;
  const auto p = Packet(CurrentPlayID, 0,
                        {AllCommandsAtTheirLimits()[0], destroy_nothing, detach_nothing, Ooi(1, 1)});
  ExecuteCommandsPacket(p.data(), uint32_t(p.size()));
  EXPECT_EQ(a->object_of_interest, a->Object->ID);
}

TEST_F(CommandsTest, HardpointNoneIsRefusedAtTheSender) {
  static int attached = 0;
  attached = 0;
  World.AttachObjectToParent = [](object_system::object*, bool, bool, uint32_t, uint32_t) { ++attached; };
  World.CreateAttachedDynamicObject = [](uint32_t, uint32_t, uint32_t, uint32_t) -> object_system::object* {
    ADD_FAILURE() << "created";
    return nullptr;
  };
  object_system::object* glass = MakeObject();
  object_system::object* waiter = MakeObject();
  MapStatic({glass, waiter});
  AttachObj(glass->ID, true, false, waiter->ID, ~0u);
  EXPECT_EQ(CreateAttachedObj(0x1234, 5, waiter->ID, ~0u), nullptr);
  EXPECT_EQ(attached, 0);
  EXPECT_EQ(NumCommandsInPacket, 0u);
  EXPECT_FALSE(TakeAsserts().empty());
  AttachObj(glass->ID, true, false, waiter->ID, 3);
  EXPECT_EQ(attached, 1);
  const auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  commands_header h;
  std::vector<wire_command> decoded;
  ASSERT_TRUE(DecodeCommandsPacket(got[0].data(), uint32_t(got[0].size()), &h, &decoded));
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].hardpoint, 3u);
  EXPECT_EQ(decoded[0].flag, 1u);
  EXPECT_EQ(decoded[0].flag2, 0u);
}

TEST_F(CommandsTest, PreviewSetsTheObjectOfInterestLocallyOnly) {
  character::character_data* a = MakeCharacter();
  MapStatic({a->Object});
  LocalOnlyMode = true;
  SetObjectOfInterest(a, 42);
  EXPECT_EQ(a->object_of_interest, 42u);
  EXPECT_EQ(NumCommandsInPacket, 0u);
  EXPECT_TRUE(Received().empty());
}

// A book put back is destroyed while its reader still attends to it. The reader's object of
// interest is cleared first, on this machine and, coded ahead of the destroy, on the sniper's, so
// that neither machine's update finds it naming a destroyed object (and repairs it with a log line).
TEST_F(CommandsTest, DestroyingAnObjectOfInterestClearsItFirstOnBothMachines) {
  character::character_data* reader = MakeCharacter();
  character::character_data* onlooker = MakeCharacter();
  object_system::object* book = MakeObject();
  object_system::object* painting = MakeObject();
  MapStatic({reader->Object, onlooker->Object, book, painting});  // net ids 1 to 4
  SetObjectOfInterest(reader, book->ID);
  SetObjectOfInterest(onlooker, painting->ID);
  FlushCommandsPacket(true);
  Received();
  DestroyObj(book->ID);
  EXPECT_EQ(reader->object_of_interest, 0u);
  EXPECT_EQ(onlooker->object_of_interest, painting->ID);
  FlushCommandsPacket(true);
  const auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  commands_header h;
  std::vector<wire_command> decoded;
  ASSERT_TRUE(DecodeCommandsPacket(got[0].data(), uint32_t(got[0].size()), &h, &decoded));
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].id, uint32_t(COMMAND_SET_OOI));
  EXPECT_EQ(decoded[0].net_id, 1u);
  EXPECT_EQ(decoded[0].net_id2, 0u);
  EXPECT_EQ(decoded[1].id, uint32_t(OBJECT_DESTROY));
  EXPECT_EQ(decoded[1].net_id, 3u);

  // The sniper's machine as it stood before the packet: the reader on the book, the book alive.
  const uint32_t saved_mode = GameMode;
  GameMode = MODE_SNIPER;
  book->Flags &= ~object_system::object::DESTROYED;
  ObjectIDToByte[book->ID] = 3;
  ByteToObjectID[3] = book->ID;
  reader->object_of_interest = book->ID;
  ClearCapturedLog();
  ExecuteCommandsPacket(got[0].data(), uint32_t(got[0].size()));
  UpdateObjects(1.0f / 60, false, true);
  GameMode = saved_mode;
  EXPECT_TRUE(book->Flags & object_system::object::DESTROYED);
  EXPECT_EQ(reader->object_of_interest, 0u);
  EXPECT_EQ(onlooker->object_of_interest, painting->ID);
  EXPECT_EQ(CapturedLog().find("Invalid object_of_interest"), std::string::npos) << CapturedLog();
  EXPECT_EQ(ProtocolErrors, 0u);
}

// Loopback practice: a dynamic object made through the commands is shown as its twin.
TEST_F(CommandsTest, LoopbackTwinsAndNetIdsReleasedOnce) {
  nettest_mode = true;
  static std::vector<object_system::object*>* made = nullptr;
  made = &objects_;
  World.CreateDynamicObject = [](uint32_t type, uint32_t sub, const vector_3& p, const matrix_3x3&) {
    object_system::object* o = object_system::CreateObject(true);
    o->Flags |= object_system::object::DYNAMIC | object_system::object::RENDER;
    o->Type = type;
    o->SubType = sub;
    o->Position = p;
    made->push_back(o);
    return o;
  };
  World.MarkDynamicHidden = [](object_system::object* o) { o->SubType |= 0x80000000u; };
  object_system::object* drink = CreateObj(0xD41, 7, vector_3(5, 5, 1), matrix_3x3());
  ASSERT_TRUE(drink);
  const uint8_t writer_id = ObjectIDToNetID(drink->ID);
  FlushCommandsPacket(true);
  ASSERT_EQ(objects_.size(), 2u);
  object_system::object* twin = objects_[1];
  EXPECT_EQ(twin->Type, 0xD41u);
  EXPECT_NEAR(twin->Position.x, 5.0f, 0.01f);
  EXPECT_FALSE(drink->Flags & object_system::object::RENDER);
  EXPECT_TRUE(drink->Flags & object_system::object::HITTEST_IGNORE);
  EXPECT_TRUE(drink->SubType & 0x80000000u);
  EXPECT_EQ(NetIDToObjectID(writer_id, false), twin->ID);
  EXPECT_EQ(MapNetTestObjectID(drink->ID), twin->ID);
  EXPECT_EQ(MapNetTestObjectID(twin->ID), drink->ID);

  DestroyObj(drink->ID);
  FlushCommandsPacket(true);
  EXPECT_TRUE(twin->Flags & object_system::object::DESTROYED);
  std::vector<int> seen(256, 0);
  for (uint8_t id : FreeNetIDs) ++seen[id];
  for (int id = 1; id < 256; ++id) ASSERT_EQ(seen[size_t(id)], 1) << id;
  EXPECT_GT(Link.BytesSent, 0u);
  EXPECT_EQ(Link.BytesSent, Link.BytesReceived);
  EXPECT_TRUE(Received().empty());
}

// Mixer commands go through a real model: uids name animations, handles map to the receiver's own.
class CommandsAnimationTest : public AnimationTest {
 protected:
  void SetUp() override {
    AnimationTest::SetUp();
    match_test::Now = 100.0;
    Clock = &match_test::TestClock;
    InitializePackets();
    CurrentPlayID = 9;
    StartPlayClock();
    ProtocolErrors = 0;
    InstallReplicationWrappers();
  }
  void TearDown() override {
    ResetState();
    DiscardOpenCommandsPacket();
    Clock = &GetTimeSeconds;
    AnimationTest::TearDown();
  }
};

TEST_F(CommandsAnimationTest, RemoveFindsTheReceiversHandleAndUnknownUidsAreSkipped) {
  animation::animated_model* am = MakeCharacter();
  const uint8_t id = AllocateNetID();
  ObjectIDToByte[am->Object->ID] = id;
  ByteToObjectID[id] = am->Object->ID;
  RigMixer* mixer = am->model->getMixer();
  wire_command start;
  start.id = COMMAND_EXECUTE_ACTION;
  start.net_id = id;
  start.uid = Clip(anim_test::CLIP_B)->uid;
  start.handle = 77;
  start.weight = QuantizePercent(1.0f);
  wire_command unknown = start;
  unknown.uid = 65000;
  unknown.handle = 78;
  const auto first = Packet(9, 0, {unknown, start});
  ExecuteCommandsPacket(first.data(), uint32_t(first.size()));
  EXPECT_EQ(ProtocolErrors, 1u);
  ASSERT_EQ(am->NetHandleToHandle.count(78), 0u);
  ASSERT_EQ(am->NetHandleToHandle.count(77), 1u);
  const int32_t local = am->NetHandleToHandle[77];
  ASSERT_TRUE(mixer->findAction(uint32_t(local)));

  wire_command remove;
  remove.id = COMMAND_REMOVE_ACTION;
  remove.net_id = id;
  remove.uid = start.uid;
  remove.handle = 77;
  const auto second = Packet(9, 0, {remove});
  ExecuteCommandsPacket(second.data(), uint32_t(second.size()));
  // A fade of 0 ends the action at once.
  EXPECT_FALSE(mixer->findAction(uint32_t(local)));
}

// Practice: the request only codes a handle; the loopback decodes the packet and starts the
// action on the mixer, remembering which mixer action stands for the handle.
TEST_F(CommandsAnimationTest, PracticeStartsActionsThroughTheCoding) {
  animation::animated_model* am = MakeCharacter();
  nettest_mode = true;
  animation::SetNetTestMode(true);
  InstallAnimationHooks();
  arithmetic_encoder table;
  PackStatic(table);
  RigMixer* mixer = am->model->getMixer();
  LastCommandsFlushTime = match_test::Now;  // a flush has just happened: the command waits
  NextNetTestActionHandle = 1;
  const int32_t handle = animation::PlayAnimationID(am, anim_test::CLIP_B, 0, animation::PLAY_QUEUE, false, -1,
                                                    0.5f, 1.0f, 0.2f, 0.2f);
  EXPECT_EQ(handle, 1);
  EXPECT_TRUE(am->NetHandleToHandle.empty());  // nothing on the mixer yet
  FlushCommandsPacket(true);
  ASSERT_EQ(am->NetHandleToHandle.count(handle), 1u);
  RigMixer::ActionEntry* e = mixer->findAction(uint32_t(am->NetHandleToHandle[handle]));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->action->getCoreAnimation(), Clip(anim_test::CLIP_B));
  // The start time travelled as a 10-bit fraction of the clip's 1.5 s.
  EXPECT_NEAR(e->action->getTime(), 0.5f, 1.5f / 1023);
  EXPECT_EQ(ProtocolErrors, 0u);
  nettest_mode = false;
  animation::SetNetTestMode(false);
}

// Practice sets the level up through the static table in loopback. A dynamic object that already
// hangs from a level object then (made during set-up) has no copy made by the commands: it must
// stand for itself, so that a hand can take it and the commands can put it back.
TEST_F(CommandsAnimationTest, PracticeTableKeepsAnAttachedObjectMadeBeforeIt) {
  animation::animated_model* am = MakeCharacter();
  object_system::object* shelf = MakeObject();
  auto* spots = new hardpoints::hardpoints_data(shelf);
  spots->hardpoints.push_back({"Book", -1, vector_3(0.2f, 0.1f, 1.1f), matrix_3x3()});
  object_system::object* book = MakeObject();
  book->Flags |= object_system::object::DYNAMIC;
  auto* mc = new mesh::mesh_container(book);
  mc->Meshes.push_back(new mesh::mesh_child(nullptr));
  auto* grips = new hardpoints::hardpoints_data(book);
  grips->hardpoints.push_back({"RightWrist", -1, vector_3(0, 0, 0.1f), matrix_3x3()});
  auto* ad = new attachment::attachment_data(book);
  ASSERT_TRUE(AttachObject(book, shelf, 0));
  World.AttachObjectToParent = [](object_system::object* o, bool first, bool second, uint32_t parent, uint32_t hp) {
    AttachObjectToParent(o, first, second, parent, hp);
  };
  nettest_mode = true;
  animation::SetNetTestMode(true);
  InstallAnimationHooks();

  arithmetic_encoder table;
  PackStatic(table);
  const uint8_t* bytes = nullptr;
  const uint32_t n = table.get_bytes(&bytes);
  arithmetic_decoder d(bytes, n);
  ASSERT_TRUE(UnpackStatic(d));
  EXPECT_EQ(ad->ParentID, shelf->ID);
  EXPECT_EQ(MapNetTestObjectID(book->ID), book->ID);
  const uint8_t net = ObjectIDToNetID(book->ID);
  EXPECT_NE(net, 0);
  EXPECT_EQ(NetIDToObjectID(net, false), book->ID);

  // A hand takes it (in loopback the grab also moves the shown copy: here the book itself).
  bool on_right = false;
  EXPECT_TRUE(animation::HandleAttach(am, anim_test::RIGHT_HAND, ad, &on_right));
  EXPECT_TRUE(on_right);
  EXPECT_EQ(ad->ParentID, am->Object->ID);
  // And the commands put it back on the shelf.
  AttachObj(book->ID, true, true, shelf->ID, 0);
  FlushCommandsPacket(true);
  EXPECT_EQ(ad->ParentID, shelf->ID);
  EXPECT_EQ(ad->ParentBoneID, -1);
  EXPECT_EQ(GetSubPropertyInt(book->Properties, "attachment|ParentID", 0), int(shelf->ID));
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  EXPECT_EQ(ProtocolErrors, 0u);
  World.AttachObjectToParent = nullptr;
  nettest_mode = false;
  animation::SetNetTestMode(false);
}

// The sniper's side with a guest holding a case in the right hand, and the frames the sniper
// runs: the replay of the commands, then the world's update with the animations' hand events. The
// spy's guest plays the grab clip (which takes hold at 0.3 s and lets go at 0.7 s).
class SniperHandsTest : public CommandsAnimationTest {
 protected:
  void SetUp() override {
    CommandsAnimationTest::SetUp();
    saved_mode_ = GameMode;
    GameMode = MODE_SNIPER;
    am_ = MakeCharacter();
    guest_ = new character::character_data(am_->Object);
    net_ = AllocateNetID();
    ObjectIDToByte[am_->Object->ID] = net_;
    ByteToObjectID[net_] = am_->Object->ID;
    held_ = MakeObject();
    held_->Flags |= object_system::object::DYNAMIC;
    new mesh::mesh_container(held_);
    auto* grips = new hardpoints::hardpoints_data(held_);
    grips->hardpoints.push_back({"RightWrist", -1, vector_3(0, 0, 0.1f), matrix_3x3()});
    ad_ = new attachment::attachment_data(held_);
    held_net_ = AllocateNetID();
    ObjectIDToByte[held_->ID] = held_net_;
    ByteToObjectID[held_net_] = held_->ID;
    guest_->object_of_interest = held_->ID;
    bool on_right = false;
    ASSERT_TRUE(animation::HandleAttach(am_, anim_test::RIGHT_HAND, ad_, &on_right));
    guest_->holding_right = held_->ID;
  }
  void TearDown() override {
    GameMode = saved_mode_;
    CommandsAnimationTest::TearDown();
  }

  wire_command Grab() {
    wire_command c;
    c.id = COMMAND_EXECUTE_ACTION;
    c.net_id = net_;
    c.uid = Clip(anim_test::CLIP_GRAB)->uid;
    c.handle = 5;
    c.delay_in = c.delay_out = QuantizeUnitFloat(0.2f);
    c.weight = QuantizePercent(100.0f);
    return c;
  }
  // What the spy's machine replaces the grab with.
  wire_command Then(command_id id) {
    wire_command c = Grab();
    c.id = id;
    c.uid = Clip(anim_test::CLIP_A)->uid;
    c.handle = 6;
    c.stop_uid = Clip(anim_test::CLIP_GRAB)->uid;
    c.stop_handle = 5;
    return c;
  }
  void Queue(float stamp, const std::vector<wire_command>& commands) {
    const std::vector<uint8_t> p = Packet(CurrentPlayID, stamp, commands);
    QueueCommandsPacket(p.data(), uint32_t(p.size()));
  }
  // One of the sniper's frames at the play time, stepping the world by dt.
  static void SniperFrame(double play_time, float dt) {
    SetPlayTime(play_time);
    UpdateCommandsState(dt, false);
    UpdateObjects(dt, false, true);
  }
  static void SetPlayTime(double t) { match_test::Now = 100.0 + t; }
  bool Held() const { return guest_->holding_right == held_->ID && ad_->ParentID == am_->Object->ID; }

  animation::animated_model* am_ = nullptr;
  character::character_data* guest_ = nullptr;
  object_system::object* held_ = nullptr;
  attachment::attachment_data* ad_ = nullptr;
  uint8_t net_ = 0, held_net_ = 0;
  uint32_t saved_mode_ = 0;
};

// The sniper stalls for 1.5 s while the spy's guest lets go of the case and moves on; its first
// frame after the stall steps the animations by no more than a quarter of a second. Whatever
// replaced the grab on the spy's machine, the case must have left the hand where the spy's did,
// and stay in it where the spy's guest never got to letting go. A grab whose packet comes late
// starts where the spy's has got to.
struct hands_row {
  const char* what;
  command_id then;  // COMMAND_END: nothing replaces the grab
  float then_at;
  double stall_until;   // 0: frames go on without a stall
  double grab_arrives;  // play time the grab's packet reaches the sniper; 0: in time
  bool held;
};
const hands_row HandsRows[] = {
    {"the next action replaces it after a stall", COMMAND_ATOMIC_REMOVE_EXECUTE_ACTION, 2.0f, 3.25, 0, false},
    {"interrupted after it let go, during a stall", COMMAND_ATOMIC_REMOVE_ALL_EXECUTE_ACTION, 2.0f, 3.25, 0, false},
    {"every action removed after it let go, during a stall", COMMAND_REMOVE_ALL_ACTIONS, 2.0f, 3.25, 0, false},
    {"interrupted before it let go, during a stall", COMMAND_ATOMIC_REMOVE_ALL_EXECUTE_ACTION, 1.2f, 3.25, 0, true},
    {"replaced after it let go, without a stall", COMMAND_ATOMIC_REMOVE_EXECUTE_ACTION, 2.0f, 0, 0, false},
    {"its packet arrives after the spy's hand let go", COMMAND_END, 0, 0, 2.6, false},
};

class SniperHandsRowTest : public SniperHandsTest, public ::testing::WithParamInterface<hands_row> {};

TEST_P(SniperHandsRowTest, AfterAStallOrALatePacketTheHandsAreWhereTheSpysWere) {
  const hands_row& r = GetParam();
  if (r.grab_arrives == 0) Queue(1.0f, {Grab()});
  if (r.then != COMMAND_END) Queue(r.then_at, {Then(r.then)});
  double t = 1.75;
  if (r.grab_arrives > 0) {
    for (; t < r.grab_arrives; t += 1.0 / 60) SniperFrame(t, 1.0f / 60);
    Queue(1.0f, {Grab()});
    SniperFrame(t, 1.0f / 60);
  } else if (r.stall_until > 0) {
    SniperFrame(t, 1.0f / 60);
    t = r.stall_until;
    SniperFrame(t, 0.25f);
  } else {
    for (; t < 2.9; t += 1.0 / 60) SniperFrame(t, 1.0f / 60);
  }
  EXPECT_EQ(Held(), r.held);
  EXPECT_EQ(guest_->holding_right, r.held ? held_->ID : 0u);
  // The rest of the grab, once the hand has let go, finds it empty and says nothing.
  for (int i = 1; i <= 60; ++i) SniperFrame(t + i / 60.0, 1.0f / 60);
  EXPECT_EQ(Held(), r.held);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  EXPECT_EQ(ProtocolErrors, 0u);
}

INSTANTIATE_TEST_SUITE_P(Replay, SniperHandsRowTest, ::testing::ValuesIn(HandsRows),
                         [](const ::testing::TestParamInfo<hands_row>& info) {
                           std::string name;
                           for (const char* c = info.param.what; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// The spy's guest lets go of the case and the spy lays it on the floor in one frame; the effect
// that lays it is stamped by its own batch, the grab by its, so the sniper may run the laying
// before its own grab has reached its "detach". The laying lets go first, so the case stays where
// the spy laid it, not where the sniper's hand lets go of it a moment later.
TEST_F(SniperHandsTest, ALayingThatComesBeforeTheHandLetsGoLeavesTheThingWhereItIsLaid) {
  World.LevelBounds = &match_test::TestBounds;  // x 0..10, y -5..15, z 0..4
  Queue(1.0f, {Grab()});
  effects_packet laying;
  laying.PlayID = CurrentPlayID;
  laying.Time = 1.6f;
  effect_record r;
  r.type = TYPE_OBJECT_POSITION;
  r.net_id = held_net_;
  r.a = QuantizeUnitFloat(0.3f);
  r.b = QuantizeUnitFloat(0.45f);
  r.c = 0;
  laying.Records.push_back(r);
  uint8_t bytes[256];
  const uint32_t n = EncodeEffectsPacket(laying, bytes, sizeof bytes);
  ASSERT_GT(n, 0u);
  QueueEffectsPacket(bytes, n);
  for (double t = 1.75; t < 2.4; t += 1.0 / 60) {
    SniperFrame(t, 1.0f / 60);
    UpdateEffectsState(1.0f / 60, false);
  }
  // Past the sniper's own "detach" at 1.7 s of replay.
  for (double t = 2.4; t < 2.7; t += 1.0 / 60) SniperFrame(t, 1.0f / 60);
  EXPECT_FALSE(Held());
  EXPECT_EQ(guest_->holding_right, 0u);
  EXPECT_NEAR(held_->Position.x, 3.0f, 0.01f);
  EXPECT_NEAR(held_->Position.y, 4.0f, 0.02f);
  EXPECT_NEAR(held_->Position.z, 0.0f, 0.01f);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  EXPECT_EQ(ProtocolErrors, 0u);
  World = {};
}

// Two guests reach for the same thing lying free; on the spy's machine the first hand takes it and
// the second, 0.1 s later, finds it gone (a statue is taken only off its pedestal). The sniper's
// second hand must not take it out of the first, in step and after a stall that passes both
// grabs in one catch-up, whichever guest is listed first.
class SniperTwoHandsTest : public SniperHandsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SniperTwoHandsTest, TheSecondHandReachingForAThingAnotherHoldsGetsNothing) {
  const bool stall = GetParam();
  ASSERT_TRUE(animation::LetGoOfHeld(held_));
  ASSERT_EQ(ad_->ParentID, 0u);
  // The guest listed after the fixture's reaches first.
  animation::animated_model* first_am = MakeCharacter();
  auto* first = new character::character_data(first_am->Object);
  const uint8_t first_net = AllocateNetID();
  ObjectIDToByte[first_am->Object->ID] = first_net;
  ByteToObjectID[first_net] = first_am->Object->ID;
  first->object_of_interest = guest_->object_of_interest = held_->ID;
  wire_command early = Grab();
  early.net_id = first_net;
  Queue(1.0f, {early});
  Queue(1.1f, {Grab()});
  double t = 1.75;
  SniperFrame(t, 1.0f / 60);
  if (stall) {
    t = 2.3;
    SniperFrame(t, 1.0f / 60);
  } else {
    for (; t < 2.3; t += 1.0 / 60) SniperFrame(t, 1.0f / 60);
  }
  // Replay 1.55: the first hand has held it since 1.3, the second reached at 1.4.
  EXPECT_EQ(ad_->ParentID, first_am->Object->ID);
  EXPECT_EQ(first->holding_right, held_->ID);
  EXPECT_EQ(guest_->holding_right, 0u);
  // The first lets go at 1.7; the second's hand, empty, lets go of nothing at 1.8.
  for (int i = 1; i <= 60; ++i) SniperFrame(t + i / 60.0, 1.0f / 60);
  EXPECT_EQ(ad_->ParentID, 0u);
  EXPECT_EQ(first->holding_right, 0u);
  EXPECT_EQ(guest_->holding_right, 0u);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  EXPECT_EQ(ProtocolErrors, 0u);
}

INSTANTIATE_TEST_SUITE_P(Replay, SniperTwoHandsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AfterAStall" : "InStep");
                         });

// The ids 17-30 carry no fields: the reader steps over them and the rest of the packet stands.
TEST_F(CommandsTest, IdsWithoutFieldsAreSteppedOver) {
  object_system::object* a = MakeObject();
  object_system::object* b = MakeObject();
  object_system::object* c = MakeObject();
  MapStatic({a, b, c});  // net ids 1, 2, 3
  CurrentPlayID = 0x1234;
  const struct {
    const char* hex;
    bool destroys;
  } rows[] = {
      {"02 12 34 00 00 00 00 90 62 d6", true},  // id 17, then OBJECT_DESTROY of net id 3
      {"02 12 34 00 00 00 00 f8 02", false},    // id 30 alone
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.hex);
    std::vector<uint8_t> p;
    for (size_t i = 0; i + 1 < strlen(r.hex); i += 3) p.push_back(uint8_t(strtoul(std::string(r.hex + i, 2).c_str(), nullptr, 16)));
    ExecuteCommandsPacket(p.data(), uint32_t(p.size()));
    EXPECT_EQ((c->Flags & object_system::object::DESTROYED) != 0, r.destroys);
    c->Flags &= ~object_system::object::DESTROYED;
  }
  EXPECT_EQ(ProtocolErrors, 0u);
}

// Nothing goes on the wire for an object the wire does not know (net id 0, before the net-id table
// exists), and nothing at all from the sniper's machine: the change is made here only.
TEST_F(CommandsTest, NothingIsCodedForAnUnknownObjectOrByTheSniper) {
  static int attached = 0;
  attached = 0;
  World.AttachObjectToParent = [](object_system::object*, bool, bool, uint32_t, uint32_t) { ++attached; };
  character::character_data* known = MakeCharacter();
  object_system::object* shelf = MakeObject();
  MapStatic({known->Object, shelf});
  character::character_data* unknown = MakeCharacter();
  object_system::object* glass = MakeObject();
  const uint32_t saved_mode = GameMode;
  struct row {
    const char* what;
    uint32_t mode;
    character::character_data* who;
    object_system::object* what_object;
  } rows[] = {
      {"unknown object", MODE_SPY, unknown, glass},
      {"the sniper's machine", MODE_SNIPER, known, shelf},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    GameMode = r.mode;
    SetObjectOfInterest(r.who, shelf->ID);
    EXPECT_EQ(r.who->object_of_interest, shelf->ID);
    AttachObj(r.what_object->ID, true, false, r.who->Object->ID, 0);
    DestroyObj(r.what_object->ID);
    EXPECT_TRUE(r.what_object->Flags & object_system::object::DESTROYED);
    PlaySound("content/sounds/silencer.wav", false, 1, 0, 1, false);
    FlushCommandsPacket(true);
    FlushEffectsPacket(true);
    EXPECT_EQ(NumCommandsInPacket, 0u);
    for (const std::vector<uint8_t>& m : Received())
      EXPECT_TRUE(r.mode == MODE_SPY && m[0] == TYPE_EFFECTS) << "type " << int(m[0]);
    r.what_object->Flags &= ~object_system::object::DESTROYED;
  }
  EXPECT_EQ(attached, 2);
  // Practice plays the sniper through the loopback: there the codec runs.
  nettest_mode = true;
  GameMode = MODE_SNIPER;
  EXPECT_FALSE(ReplaysOnly());
  GameMode = saved_mode;
  nettest_mode = false;
  World.AttachObjectToParent = nullptr;
  TakeAsserts();
}

// The sniper's machine sent back to the match menu resets its party there (an escape resets every
// character) with no role any more: it still codes nothing, for the play is the spy's; once it
// makes a play id of its own it is the spy's machine and codes again.
TEST_F(CommandsTest, TheSnipersMachineCodesNothingAfterItsRoundUntilItServesOne) {
  character::character_data* known = MakeCharacter();
  object_system::object* shelf = MakeObject();
  MapStatic({known->Object, shelf});
  const uint32_t saved_mode = GameMode;
  ASSERT_TRUE(SetPlayID(0x0203));  // the spy's play, as the sniper's machine takes it
  GameMode = MODE_NONE;            // the match menu
  SetObjectOfInterest(known, shelf->ID);
  EXPECT_EQ(known->object_of_interest, shelf->ID);
  PlaySound("content/sounds/silencer.wav", false, 1, 0, 1, false);
  FlushCommandsPacket(true);
  FlushEffectsPacket(true);
  EXPECT_EQ(NumCommandsInPacket, 0u);
  EXPECT_EQ(Received().size(), 0u);
  GenerateNewPlayID();  // set up as the spy next
  Received();           // the new play id
  SetObjectOfInterest(known, 0);
  EXPECT_EQ(NumCommandsInPacket + Received().size(), 1u);
  GameMode = saved_mode;
  TakeAsserts();
}

// The character reset of the set-up clears actions and cycles and blends the idle cycle in: on an
// object without a net id (the spy's machine before its table) or on the sniper's machine, the
// mixer changes and no command is coded.
TEST_F(CommandsAnimationTest, MixerWritersChangeOnlyTheLocalMixerWhereNothingMayTravel) {
  const uint32_t saved_mode = GameMode;
  for (const uint32_t mode : {uint32_t(MODE_SPY), uint32_t(MODE_SNIPER)}) {
    SCOPED_TRACE(mode);
    GameMode = mode;
    animation::animated_model* am = MakeCharacter();
    if (mode == MODE_SNIPER) {
      const uint8_t id = AllocateNetID();
      ObjectIDToByte[am->Object->ID] = id;
      ByteToObjectID[id] = am->Object->ID;
    }
    RigMixer* mixer = am->model->getMixer();
    LastCommandsFlushTime = match_test::Now;  // whatever is coded stays in the open packet
    ::RemoveAllActionsOverTime(am->Object, 0);
    ::ClearAllCycles(am->Object, 0, 0);
    ::BlendCycle(am->Object, anim_test::CLIP_A, 1.0f, 0.0f, 0);
    RigAnimationCycle* cycle = mixer->getAnimationCycle(anim_test::CLIP_A, 0);
    ASSERT_TRUE(cycle);
    EXPECT_EQ(cycle->getTargetWeight(), 1.0f);
    EXPECT_EQ(NumCommandsInPacket, 0u);
    ResetState();
  }
  GameMode = saved_mode;
}
