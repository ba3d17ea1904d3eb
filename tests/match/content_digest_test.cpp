// The content digest and the match's coders: a coder that writes anything else, in any packet
// either machine sends, changes the digest, so that two builds coding apart refuse to pair; and the
// digest is the same whenever and in whichever process it is computed, whatever the world holds
// then, which it leaves as it found it.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/arithmetic_coder.h"
#include "base/random.h"
#include "match/animation_commands.h"
#include "match/game_packets.h"
#include "match/match_packets.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "object/subsystems/character_data/character_data.h"
#include "situation/bug_ambassador.h"
#include "situation/double_agent.h"
#include "situation/registry.h"
#include "situation/seduction.h"
#include "support/child_process.h"
#include "world/level.h"
#include "world/world_services.h"
#include "world/world_test_support.h"

namespace {

using network::content_digest;

std::string Hex(const content_digest& d) {
  std::string s;
  char two[3];
  for (uint8_t b : d) {
    snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

class ContentDigestTest : public WorldTest {
 protected:
  // The round-event table as start-up leaves it: sorted, its codes made.
  static void SetUpTestSuite() { InitializeRoundEvents(); }
  void SetUp() override {
    WorldTest::SetUp();
    network::InitializePackets();
    Put("content/levels/a.prop", LevelText("Parlour", Missions(4) + GameTypes({"KNOWN, 2", "ANY, 1"})));
    Put("content/levels/b.prop", LevelText("Ballroom", Missions(2) + GameTypes({"PICK, 1, 2"})));
    ASSERT_EQ(LoadLevels(), 2u);
  }
  void TearDown() override {
    level::SetLevel(nullptr);
    network::ResetState();
    WorldTest::TearDown();
  }
};

// --- every coder reaches the digest ---

network::body_coders Real;  // the game's coders, which the changed ones call
uint32_t Calls = 0;

// What each changed coder adds to what the real one wrote.
void Extra(arithmetic_encoder& e) {
  ++Calls;
  e.encode_bits(0xA5, 8);
}
void LevelChoice(arithmetic_encoder* e) {
  Real.LevelChoice(e);
  Extra(*e);
}
void Cast(arithmetic_encoder* e) {
  Real.Cast(e);
  Extra(*e);
}
void Flags(arithmetic_encoder& e, bool flags_only) {
  Real.Setup(e, flags_only);
  if (flags_only) Extra(e);
}
void FullSetup(arithmetic_encoder& e, bool flags_only) {
  Real.Setup(e, flags_only);
  if (!flags_only) Extra(e);
}
void State(arithmetic_encoder& e) {
  Real.State(e);
  Extra(e);
}
void Flagged(arithmetic_encoder& e) {
  Real.Flagged(e);
  Extra(e);
}
void Marks(arithmetic_encoder& e) {
  Real.Marks(e);
  Extra(e);
}
void RoundEvents(round_events_buffer& buffer) {
  Real.RoundEvents(buffer);
  ++Calls;
  buffer.Packet.Body[buffer.Size - round_events_packet::HEADER_BYTES] = 0xA5;
  ++buffer.Size;
}

// A mission whose own set-up or state carries a byte more, in the registry in its place.
class changed_situation final : public situations::situation {
 public:
  changed_situation(situations::situation* real, bool setup)
      : situation(real->IsMission, false, false), real_(real), setup_(setup) {}
  const char* GetContentName() override { return real_->GetContentName(); }
  void GetDebugString(morricklib::text_block&, character_data*) override {}
  void WriteSetup(arithmetic_encoder& e) override {
    real_->WriteSetup(e);
    if (setup_) Extra(e);
  }
  void WriteState(arithmetic_encoder& e) override {
    real_->WriteState(e);
    if (!setup_) Extra(e);
  }

 private:
  situations::situation* real_;
  bool setup_;
};

// Each coder of a packet either side sends, made to write a byte more (a body through the packets'
// table of coders, a mission's own through a stand-in in its place in the registry), moves the
// digest; put back, the digest is what it was.
TEST_F(ContentDigestTest, EveryCoderOfEitherSideChangesTheDigest) {
  Real = network::BodyCoders;
  const std::string before = Hex(network::LocalContentDigest());
  ASSERT_NE(before, Hex(content_digest{}));
  struct row {
    const char* what;
    std::function<void()> change;
  };
  auto mission = [](uint32_t index, bool setup) {
    return [index, setup] {
      static std::vector<std::unique_ptr<changed_situation>> kept;
      kept.push_back(std::make_unique<changed_situation>(situations::AllSituations[index], setup));
      situations::AllSituations[index] = kept.back().get();
    };
  };
  using namespace situations;
  const row rows[] = {
      {"the level choice", [] { network::BodyCoders.LevelChoice = &LevelChoice; }},
      {"the cast", [] { network::BodyCoders.Cast = &Cast; }},
      {"the missions' flags", [] { network::BodyCoders.Setup = &Flags; }},
      {"the situations' set-up in full", [] { network::BodyCoders.Setup = &FullSetup; }},
      {"the situations' state", [] { network::BodyCoders.State = &State; }},
      {"the flagged characters", [] { network::BodyCoders.Flagged = &Flagged; }},
      {"the sniper's marks", [] { network::BodyCoders.Marks = &Marks; }},
      {"the round events", [] { network::BodyCoders.RoundEvents = &RoundEvents; }},
      {"the ambassador's set-up", mission(BUG_AMBASSADOR_INDEX, true)},
      {"the ambassador's state", mission(BUG_AMBASSADOR_INDEX, false)},
      {"the double agent's set-up", mission(DOUBLE_AGENT_INDEX, true)},
      {"the double agent's state", mission(DOUBLE_AGENT_INDEX, false)},
      {"the microfilm's state", mission(TRANSFER_MICROFILM_INDEX, false)},
      {"the statue swap's state", mission(SWAP_STATUE_INDEX, false)},
      {"the statue inspection's state", mission(INSPECT_STATUES_INDEX, false)},
      {"the seduction's state", mission(SEDUCTION_INDEX, false)},
  };
  std::array<situation*, NumAllSituations> registry;
  std::copy(std::begin(AllSituations), std::end(AllSituations), registry.begin());
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    Calls = 0;
    r.change();
    EXPECT_NE(Hex(network::LocalContentDigest()), before);
    EXPECT_GT(Calls, 0u) << "the digest's samples never ran it";
    network::BodyCoders = Real;
    std::copy(registry.begin(), registry.end(), std::begin(AllSituations));
    EXPECT_EQ(Hex(network::LocalContentDigest()), before);
  }
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// --- the same digest whenever and wherever ---

bool RoomBounds(vector_3* lo, vector_3* hi) {
  *lo = vector_3(0, 0, 0);
  *hi = vector_3(3, 3, 2);
  return true;
}
uint32_t LiveGameType() { return GameType; }

// What the world, the codec and the situations hold that a digest might read or change.
struct world_state {
  level* current = nullptr;
  std::vector<int32_t> partygoers;
  object_system::object_list managed;
  std::vector<uint32_t> object_flags;
  std::vector<std::array<int, 4>> characters;  // mark, flagged, cast, special
  std::map<uint32_t, uint8_t> object_to_net;
  std::map<uint8_t, uint32_t> net_to_object;
  std::deque<uint8_t> free_net_ids;
  std::map<uint8_t, uint8_t> net_test_bytes;
  std::map<uint32_t, uint32_t> net_test_objects;
  bool nettest = false;
  uint16_t play = 0;
  uint32_t max_characters = 0, game_type = 0;
  std::vector<std::array<uint32_t, 5>> situations;
  std::vector<uint32_t> targets;
  std::vector<void*> hooks;
  std::vector<std::array<uint32_t, 3>> timeline;
  bool operator==(const world_state&) const = default;
};

world_state Take() {
  world_state w;
  w.current = Level;
  for (level* l : Levels) w.partygoers.push_back(l->NumPartygoers);
  w.managed = object_system::ManagedObjects;
  for (object_system::object* o : w.managed) {
    w.object_flags.push_back(o->Flags);
    if (const character::character_data* c = character::GetSubsystem(o))
      w.characters.push_back({c->marked_mode, c->is_flagged, c->is_cast, c->is_special});
  }
  w.object_to_net = network::ObjectIDToByte;
  w.net_to_object = network::ByteToObjectID;
  w.free_net_ids = network::FreeNetIDs;
  w.net_test_bytes = network::NetTestByteMap;
  w.net_test_objects = NetTestObjectIDMap;
  w.nettest = nettest_mode;
  w.play = network::CurrentPlayID;
  w.max_characters = MaxNumCharacters;
  w.game_type = GameType;
  for (const situations::situation* s : situations::AllSituations)
    w.situations.push_back({s->available, s->selected, s->enabled, s->achieved, s->pending_achieved});
  const situations::mission_double_agent& agent = situations::MissionDoubleAgent;
  w.targets = {situations::MissionBugAmbassador.AmbassadorID, agent.NumSuspectedAgents, agent.AgentID,
               situations::MissionSeduction.TargetID};
  w.targets.insert(w.targets.end(), std::begin(agent.SuspectedAgentIDs), std::end(agent.SuspectedAgentIDs));
  w.hooks = {reinterpret_cast<void*>(situations::Services.ObjectIDToNetID),
             reinterpret_cast<void*>(situations::Services.GameType),
             reinterpret_cast<void*>(character::Services.ObjectIDToNetID),
             reinterpret_cast<void*>(network::World.LevelBounds),
             reinterpret_cast<void*>(network::World.LoadedCharacterObjects)};
  for (const round_event& e : RoundTimeline)
    w.timeline.push_back({e.Event3CC, uint32_t(e.MatchTimestamp * 16), e.ObjectID});
  return w;
}

// A round under way on the spy's machine: the first level up, a party of five in the object list
// with net ids, marks and flags, the missions' targets among them, the game's hooks in place, some
// events recorded; loopback on, another play, another game type, a roster of another size.
void PlayARound(std::vector<object_system::object*>* party) {
  level::SetLevel(Levels[0]);
  Level->NumPartygoers = 4;
  network::ResetState();
  for (int i = 0; i < 5; ++i) {
    object_system::object* o = object_system::CreateObject(true);
    character::character_data* c = new character::character_data(o);
    c->marked_mode = i % 3 - 1;
    c->is_flagged = i % 2;
    party->push_back(o);
    const uint8_t id = network::AllocateNetID();
    network::ObjectIDToByte[o->ID] = id;
    network::ByteToObjectID[id] = o->ID;
  }
  network::AllocateNetID();
  for (uint32_t i = 0; i < situations::NumAllSituations; ++i) {
    situations::situation* s = situations::AllSituations[i];
    s->enabled = i % 3 == 0;
    s->selected = i % 4 != 1;
    s->achieved = i % 5 == 2;
  }
  situations::MissionBugAmbassador.AmbassadorID = (*party)[3]->ID;
  situations::MissionDoubleAgent.NumSuspectedAgents = 3;
  for (int i = 0; i < 3; ++i) situations::MissionDoubleAgent.SuspectedAgentIDs[i] = (*party)[i]->ID;
  situations::MissionDoubleAgent.AgentID = (*party)[0]->ID;
  situations::MissionSeduction.TargetID = (*party)[4]->ID;
  situations::Services.ObjectIDToNetID = &network::ObjectIDToNetID;
  situations::Services.GameType = &LiveGameType;
  character::Services.ObjectIDToNetID = &network::ObjectIDToNetID;
  network::World.LevelBounds = &RoomBounds;
  GameType = game_types::ANY;
  MaxNumCharacters = 7;
  nettest_mode = true;
  network::CurrentPlayID = 0x0777;
  RoundTimeline.clear();
  round_event shot(30, StringToFourCC("LZR"), 0, 0);
  shot.Flags = round_event::IS_LASER_EVENT;
  RoundTimeline.push_back(shot);
  RoundTimeline.push_back(round_event(31, RoundEventTypes[0].Event3CC, (*party)[2]->ID, 0));
}

TEST_F(ContentDigestTest, TheSameWhateverTheWorldHoldsWhichItLeavesAsItWas) {
  const std::string quiet = Hex(network::LocalContentDigest());
  ASSERT_NE(quiet, Hex(content_digest{}));
  EXPECT_EQ(Hex(network::LocalContentDigest()), quiet);

  const situations::services situation_services = situations::Services;
  const character::character_services character_services = character::Services;
  const uint32_t max_characters = MaxNumCharacters;
  std::vector<object_system::object*> party;
  PlayARound(&party);
  const world_state round = Take();
  // The generator is not drawn from: the round goes on with the numbers it would have had.
  init_genrand(77);
  const uint32_t next[2] = {genrand_int32(), genrand_int32()};
  init_genrand(77);
  EXPECT_EQ(Hex(network::LocalContentDigest()), quiet);
  EXPECT_EQ(genrand_int32(), next[0]);
  EXPECT_EQ(genrand_int32(), next[1]);
  EXPECT_TRUE(Take() == round) << "the digest changed the world";

  situations::Services = situation_services;
  character::Services = character_services;
  network::World = {};
  MaxNumCharacters = max_characters;
  nettest_mode = false;
  GameType = game_types::GAME_TYPE_INVALID;
  RoundTimeline.clear();
  for (situations::situation* s : situations::AllSituations) s->enabled = s->selected = s->achieved = 0;
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// Two processes of this program, each computing the digest on the same content, agree: nothing
// of a process (its addresses, its heap, its clock) goes in.
TEST_F(ContentDigestTest, TwoProcessesComputeTheSame) {
  std::vector<std::string> digests;
  for (int i = 0; i < 2; ++i) {
    test_child child;
    ASSERT_TRUE(StartTestChild("ContentDigestTest.OneProcessDigest", {"VQ_DIGEST_CHILD=1"}, &child));
    close(child.to_child);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(child.from_child, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    close(child.from_child);
    int status = 0;
    waitpid(child.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    const size_t at = text.find("content digest ");
    ASSERT_NE(at, std::string::npos) << text;
    digests.push_back(text.substr(at + 15, 32));
  }
  EXPECT_EQ(digests[0], digests[1]);
  EXPECT_NE(digests[0], Hex(content_digest{}));
}

// The digest of a fresh process on the suite's content, on the standard output; run only by the
// test above.
TEST_F(ContentDigestTest, OneProcessDigest) {
  if (!std::getenv("VQ_DIGEST_CHILD")) GTEST_SKIP() << "only as the child process of TwoProcessesComputeTheSame";
  std::printf("content digest %s\n", Hex(network::LocalContentDigest()).c_str());
  std::fflush(stdout);
}

}  // namespace
