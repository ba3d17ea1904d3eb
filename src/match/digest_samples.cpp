#include "match/digest_samples.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <memory>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "match/animation_commands.h"
#include "match/character_state.h"
#include "match/commands_packet.h"
#include "match/effects_packet.h"
#include "match/game_packets.h"
#include "match/match_packets.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "situation/bug_ambassador.h"
#include "situation/coding.h"
#include "situation/double_agent.h"
#include "situation/registry.h"
#include "situation/seduction.h"
#include "world/level.h"
#include "world/world_services.h"

namespace network {

namespace {

constexpr uint16_t PLAY = 0x0102;
constexpr uint32_t NUM_SITUATIONS = situations::NumAllSituations;

// Appends a sample: its length, then its bytes.
class sample_list {
 public:
  explicit sample_list(std::vector<uint8_t>& out) : out_(out) {}
  uint8_t* buffer() { return buffer_.data(); }
  uint32_t capacity() const { return uint32_t(buffer_.size()); }
  void Put(uint32_t n) { Put(buffer_.data(), std::min(n, capacity())); }
  void Put(const uint8_t* bytes, uint32_t n) {
    ASSERT_MESSAGE(n > 0, "a coding sample was refused by its coder");
    Add32(n);
    out_.insert(out_.end(), bytes, bytes + n);
  }
  // What a body coder writes alone.
  template <class Code>
  void PutBody(Code code) {
    arithmetic_encoder e(buffer(), capacity());
    code(e);
    const uint32_t n = e.get_bytes(nullptr);
    ASSERT(!e.overflowed());
    Put(e.overflowed() ? 0 : n);
  }
  void Add32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(uint8_t(v >> (8 * i)));
  }

 private:
  std::vector<uint8_t>& out_;
  std::array<uint8_t, NumBytesCommandsPacket + NumBytesEffectsPacket> buffer_{};
};

content_digest SampleDigest() {
  content_digest digest;
  for (uint32_t i = 0; i < digest.size(); ++i) digest[i] = uint8_t(i * 17 + 3);
  return digest;
}

// Each packet whose coder needs nothing but its arguments, coded from fixed values (every command
// and effect record among them), and the quantisers of fixed values.
void FixedSamples(sample_list& samples) {
  uint8_t* b = samples.buffer();
  const uint32_t cap = samples.capacity();
  samples.Put(EncodeGameStatePacket(b, cap, PLAY, 21));
  samples.Put(EncodeGameTypePacket(b, cap, PLAY, 2, 5));
  samples.Put(EncodeAcceptPacket(b, cap, PLAY, SampleDigest()));
  samples.Put(EncodeShotPacket(b, cap, PLAY, 7, true));
  samples.Put(EncodeOvertimeQueryPacket(b, cap, PLAY));
  samples.Put(EncodeMissionWinCountdownPacket(b, cap, PLAY, 97.5f));
  samples.Put(EncodeOvertimeReplyPacket(b, cap, PLAY, true));
  samples.Put(EncodeBeSniperPacket(b, cap, PLAY));
  EncodeSniperCameraPacket(b, {12.25f, 0.5f, 0.25f, 0.75f});
  samples.Put(SNIPER_CAMERA_PACKET_SIZE);

  std::vector<wire_command> commands;
  for (uint32_t id = COMMAND_PLAY_BLEND_CYCLE; id <= OBJECT_ATTACH; ++id) {
    wire_command c;
    c.id = id;
    c.net_id = 3;
    c.net_id2 = 4;
    c.uid = c.stop_uid = 5;
    c.handle = c.stop_handle = 6;
    c.delay_in = 7;
    c.delay_out = 8;
    c.start = 9;
    c.weight = 10;
    c.factor = 11;
    c.group = 2;
    c.flag = c.flag2 = 1;
    c.type = 0x12345678;
    c.sub_type = 0x9ABCDEF0;
    c.position[0] = 13, c.position[1] = 14, c.position[2] = 15;
    c.rotation[0] = 16, c.rotation[1] = 17, c.rotation[2] = 18;
    c.hardpoint = 19;
    commands.push_back(c);
  }
  samples.Put(EncodeCommandsPacket({TYPE_COMMANDS, PLAY, 1.5f}, commands, b, cap));

  effects_packet effects;
  effects.PlayID = PLAY;
  effects.Time = 2.5f;
  for (uint8_t type : {TYPE_SOUND_PLAY, TYPE_SOUND_PLAY_LOOPED, TYPE_SOUND_STOP, TYPE_SOUND_SET_VOLUME, TYPE_SOUND_PAN,
                       TYPE_SOUND_FREQ, TYPE_3DSOUND, TYPE_STATUE_SWAP, TYPE_OBJECT_FADE, TYPE_ADD_MATCH_TIME,
                       TYPE_OBJECT_POSITION, TYPE_OBJECT_ORIENTATION}) {
    effect_record r;
    r.type = type;
    r.net_id = 3;
    r.handle = 4;
    r.hash = 0x12345678;
    r.a = 5, r.b = 6, r.c = 7;
    r.flag1 = true;
    r.time = 2.25f;
    effects.Records.push_back(r);
  }
  samples.Put(EncodeEffectsPacket(effects, b, cap));

  character_state_packet snapshot;
  snapshot.PlayID = PLAY;
  snapshot.Time = 3.5f;
  snapshot.NumCharacters = 1;
  snapshot.States.resize(1);
  snapshot.States[0].net_id = 3;
  snapshot.States[0].position_word = 0x12345678;
  snapshot.States[0].look_word = 0x9ABCDEF0;
  samples.Put(EncodeCharacterStatePacket(snapshot, b, cap));

  for (uint32_t v : {QuantizeUnitFloat(0.3f), QuantizePercent(42.0f), QuantizeSignedUnitFloat(-0.4f),
                     QuantizeFrequency(3.5f), QuantizeAngle8(1.0f), QuantizeRange12(2.5f, -1.0f, 9.0f),
                     QuantizeSignedUnit(-0.3f, 8), QuantizeWeight7(0.6f), QuantizeObjectAngle(-2.0f)})
    samples.Add32(v);
}

// What the samples set of each situation, by registry index. Briefcase and serving stay off as in
// play; the selection differs from what is enabled, so that the set-up's game types code apart.
constexpr uint8_t ENABLED[NUM_SITUATIONS] = {1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0};
constexpr uint8_t SELECTED[NUM_SITUATIONS] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1};
constexpr uint8_t ACHIEVED[NUM_SITUATIONS] = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 1, 1, 0, 0};
constexpr int32_t SAMPLE_PARTYGOERS = 9;
constexpr uint32_t SAMPLE_MAX_CHARACTERS = 12;
constexpr uint32_t NUM_PARTY = 3;

uint32_t SampleGameType = situations::KNOWN;

bool SampleBounds(vector_3* lo, vector_3* hi) {
  *lo = vector_3(-8, -6, 0);
  *hi = vector_3(24, 18, 4);
  return true;
}

// The party, its codec and its situations in place of the game's for as long as it lives; the
// game's come back as they were when it goes. Its characters are not in its object list until
// Bring puts them there.
class sample_world {
 public:
  sample_world() {
    for (uint32_t i = 0; i < NUM_SITUATIONS; ++i) {
      situations::situation* s = situations::AllSituations[i];
      flags_[i] = {s->enabled, s->selected, s->achieved};
      s->enabled = ENABLED[i];
      s->selected = SELECTED[i];
      s->achieved = ACHIEVED[i];
    }
    situations::mission_double_agent& agent = situations::MissionDoubleAgent;
    ambassador_ = situations::MissionBugAmbassador.AmbassadorID;
    num_suspects_ = agent.NumSuspectedAgents;
    std::copy(std::begin(agent.SuspectedAgentIDs), std::end(agent.SuspectedAgentIDs), suspects_.begin());
    agent_ = agent.AgentID;
    target_ = situations::MissionSeduction.TargetID;

    ObjectIDToByte.swap(object_to_net_);
    ByteToObjectID.swap(net_to_object_);
    FreeNetIDs.swap(free_net_ids_);
    NetTestByteMap.swap(net_test_bytes_);
    NetTestObjectIDMap.swap(net_test_objects_);
    for (uint32_t i = 1; i <= 255; ++i) FreeNetIDs.push_back(uint8_t(i));
    std::swap(nettest_mode, nettest_mode_);
    std::swap(CurrentPlayID, play_);
    std::swap(World, world_);
    World.LevelBounds = &SampleBounds;
    situation_services_ = situations::Services;
    situations::Services.ObjectIDToNetID = &ObjectIDToNetID;
    situations::Services.GameType = [] { return SampleGameType; };
    std::swap(character::Services.ObjectIDToNetID, character_net_ids_);
    std::swap(MaxNumCharacters, max_characters_);
    RoundTimeline.swap(timeline_);

    // The content's first level stands as the one chosen, not activated: the coders read only its
    // name and party size. It is the same level on two machines whose content digests agree.
    level_ = Level;
    Level = Levels.empty() ? nullptr : Levels.front();
    if (Level) std::swap(Level->NumPartygoers, partygoers_);
    object_system::SwapManagedObjects(objects_);

    // Ids of their own: the samples carry net ids, and the party is looked up in its own list.
    for (uint32_t i = 0; i < NUM_PARTY; ++i) {
      bodies_[i] = std::make_unique<object_system::object>(0x5A0 + i);
      bodies_[i]->Flags = object_system::object::UNMANAGED;
      party_[i] = std::make_unique<character::character_data>(bodies_[i].get());
    }
  }

  ~sample_world() {
    object_system::SwapManagedObjects(objects_);
    if (Level) std::swap(Level->NumPartygoers, partygoers_);
    Level = level_;
    RoundTimeline.swap(timeline_);
    std::swap(MaxNumCharacters, max_characters_);
    std::swap(character::Services.ObjectIDToNetID, character_net_ids_);
    situations::Services = situation_services_;
    std::swap(World, world_);
    std::swap(CurrentPlayID, play_);
    std::swap(nettest_mode, nettest_mode_);
    ObjectIDToByte.swap(object_to_net_);
    ByteToObjectID.swap(net_to_object_);
    FreeNetIDs.swap(free_net_ids_);
    NetTestByteMap.swap(net_test_bytes_);
    NetTestObjectIDMap.swap(net_test_objects_);

    situations::mission_double_agent& agent = situations::MissionDoubleAgent;
    situations::MissionSeduction.TargetID = target_;
    agent.AgentID = agent_;
    std::copy(suspects_.begin(), suspects_.end(), std::begin(agent.SuspectedAgentIDs));
    agent.NumSuspectedAgents = num_suspects_;
    situations::MissionBugAmbassador.AmbassadorID = ambassador_;
    for (uint32_t i = 0; i < NUM_SITUATIONS; ++i) {
      situations::situation* s = situations::AllSituations[i];
      s->enabled = flags_[i][0];
      s->selected = flags_[i][1];
      s->achieved = flags_[i][2];
    }
  }

  sample_world(const sample_world&) = delete;
  sample_world& operator=(const sample_world&) = delete;

  // Net ids 1, 2 and 3 for the party, the marks the sniper may give, some flagged, and the
  // missions' targets among them.
  void NameTheParty() {
    static constexpr int MARKS[NUM_PARTY] = {-1, 0, 1};
    static constexpr bool FLAGGED[NUM_PARTY] = {true, false, true};
    for (uint32_t i = 0; i < NUM_PARTY; ++i) {
      const uint8_t id = AllocateNetID();
      ObjectIDToByte[bodies_[i]->ID] = id;
      ByteToObjectID[id] = bodies_[i]->ID;
      party_[i]->marked_mode = MARKS[i];
      party_[i]->is_flagged = FLAGGED[i];
    }
    situations::MissionBugAmbassador.AmbassadorID = Body(0);
    situations::mission_double_agent& agent = situations::MissionDoubleAgent;
    agent.NumSuspectedAgents = 2;
    agent.SuspectedAgentIDs[0] = Body(1);
    agent.SuspectedAgentIDs[1] = Body(2);
    agent.AgentID = Body(2);
    situations::MissionSeduction.TargetID = Body(1);
  }
  // The party's first n characters in its object list.
  void Bring(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
      if (bodies_[i]->Flags & object_system::object::UNMANAGED) object_system::AddObjectToManager(bodies_[i].get());
  }
  uint32_t Body(uint32_t i) const { return bodies_[i]->ID; }

 private:
  std::array<std::array<uint8_t, 3>, NUM_SITUATIONS> flags_{};
  uint32_t ambassador_ = 0, num_suspects_ = 0, agent_ = 0, target_ = 0;
  std::array<uint32_t, situations::mission_double_agent::MAX_NUM_SUSPECTED_AGENTS> suspects_{};
  std::map<uint32_t, uint8_t> object_to_net_;
  std::map<uint8_t, uint32_t> net_to_object_;
  std::deque<uint8_t> free_net_ids_;
  std::map<uint8_t, uint8_t> net_test_bytes_;
  std::map<uint32_t, uint32_t> net_test_objects_;
  bool nettest_mode_ = false;
  uint16_t play_ = PLAY;
  world_access world_{};
  situations::services situation_services_;
  uint8_t (*character_net_ids_)(uint32_t) = &ObjectIDToNetID;
  uint32_t max_characters_ = SAMPLE_MAX_CHARACTERS;
  std::vector<round_event> timeline_;
  level* level_ = nullptr;
  int32_t partygoers_ = SAMPLE_PARTYGOERS;
  object_system::object_list objects_;
  std::array<std::unique_ptr<object_system::object>, NUM_PARTY> bodies_;
  std::array<std::unique_ptr<character::character_data>, NUM_PARTY> party_;
};

// The first row of the type table with the given packer whose code finds it again: none while the
// table is not yet sorted (its codes are made then too).
const round_event_type* SampleEventType(uint32_t packer) {
  for (const round_event_type& t : RoundEventTypes)
    if (t.Packer == packer && t.Event3CC && FindRoundEventType(t.Event3CC) == &t) return &t;
  return nullptr;
}

// The samples of the coders whose bodies come from the world, on the sample world.
void WorldSamples(sample_list& samples) {
  sample_world world;
  uint8_t* b = samples.buffer();
  const uint32_t cap = samples.capacity();

  // The level packet while the party has no net ids: its static table is its end alone.
  if (Level)
    samples.Put(EncodeLevelPacket(b, cap, PLAY, 150.75f, SampleDigest()));
  else
    samples.Add32(0);

  world.NameTheParty();
  // A cast of one, which the shuffle leaves alone.
  world.Bring(1);
  SampleGameType = situations::KNOWN;
  samples.Put(EncodeCastPacket(b, cap, PLAY));
  world.Bring(NUM_PARTY);
  for (uint32_t type : {situations::KNOWN, situations::PICK}) {
    SampleGameType = type;
    samples.Put(EncodeMissionsPacket(b, cap, PLAY));
    samples.PutBody([](arithmetic_encoder& e) { BodyCoders.Setup(e, false); });
  }
  SampleGameType = situations::KNOWN;
  const uint8_t spy = ObjectIDToNetID(world.Body(1));
  samples.Put(EncodeRoundResultPacket(b, cap, TYPE_SNIPE_RESULT, PLAY, spy, true));
  samples.Put(EncodeRoundResultPacket(b, cap, TYPE_SPY_MISSIONS_WIN, PLAY, spy, false));
  samples.Put(EncodeRoundResultPacket(b, cap, TYPE_SPY_OUT_OF_TIME, PLAY, spy, false));
  samples.Put(EncodeSuspectsPacket(b, cap, PLAY));

  const round_event_type* standard = SampleEventType(0);
  const round_event_type* laser = SampleEventType(1);
  if (standard && laser) {
    round_event full(12.5f, standard->Event3CC, world.Body(0), world.Body(2));
    full.Flags = round_event::SPY_POSITION | round_event::OBJECT_POSITION | round_event::SECONDARY_POSITION;
    full.SpyPosition = vector_3(1.5f, 2.25f, 0);
    full.ObjectPosition = vector_3(-3, 10.5f, 1);
    full.SecondaryObjectPosition = vector_3(20, -5, 2);
    full.Situation = &situations::Seduction;
    full.Value = 42;
    round_event bare(100.25f, standard->Event3CC, 0, 0);
    round_event sweep(201.0625f, laser->Event3CC, 0, 0);
    sweep.Flags = round_event::IS_LASER_EVENT;
    sweep.CameraMode = 1;
    sweep.ModeIndex = 2;
    sweep.TDistance = 0.25f;
    sweep.TPitch = 0.5f;
    sweep.TYaw = 0.75f;
    RoundTimeline = {full, bare, sweep};
    const auto buffer = std::make_unique<round_events_buffer>();
    BodyCoders.RoundEvents(*buffer);
    samples.Put(reinterpret_cast<const uint8_t*>(&buffer->Packet), buffer->Size);
  } else {
    samples.Add32(0);
  }
}

}  // namespace

std::vector<uint8_t> DigestSamples() {
  std::vector<uint8_t> out;
  sample_list samples(out);
  FixedSamples(samples);
  WorldSamples(samples);
  return out;
}

}  // namespace network
