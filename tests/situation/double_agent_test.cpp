/*
 * Plays the spy's signal to the double agent through the mission's real actions and checks what
 * comes out: event codes, sounds, animations, labels and bytes. The fixture stands agent, second
 * guest and spy in one group and fixes the agent by hand, so that the signal tests need no
 * casting. A signal test presses the action, feeds in a result and then runs frames until the
 * phrase is spoken; the result decides when that happens. The later tests leave the talk aside and
 * cover casting, the set-up's encoding, what each side sees and the journal.
 */
#include "situation/double_agent.h"

#include <gtest/gtest.h>

#include "mission_fixture.h"
#include "skeletal/coretrack.h"
#include "situation/bug_ambassador.h"
#include "situation/coding.h"
#include "situation/conversation.h"

using situations::MissionDoubleAgent;
using namespace player_control;

namespace {
// Points at the running test's sounds_. The PlaySound hook is a lambda without captures, so it can
// reach the fixture only through a variable like this one.
std::vector<std::string>* Sounds = nullptr;
}

class DoubleAgent : public MissionTest {
 protected:
  void SetUp() override {
    MissionTest::SetUp();
    using namespace anim_test;
    // Coughs, contact talks and walking coughs get different clips, so a test can tell from the
    // playing animation which reaction was chosen.
    character::core_talk_coughs = {Clip(CLIP_REACH)};
    character::core_contacts = {Clip(CLIP_B)};  // its own uids, as the loader makes them
    character::core_walk_cough_small = Clip(CLIP_GRAB);
    character::core_walk_cough_big = Clip(CLIP_GRAB);
    Sounds = &sounds_;
    situations::ObjectCommands.PlaySound = [](const char* file, bool, float, float, float, bool) -> uint32_t {
      Sounds->push_back(file);
      return 2;
    };
    MissionDoubleAgent.SetParams("double_agent, 2");
    MissionDoubleAgent.enabled = 1;
    group_ = AddGroup(Cell(60, 60));
    agent_ = AddCharacter(Cell(60, 63));
    other_ = AddCharacter(Cell(63, 60));
    AddSpy(Cell(57, 60));
    // Stands in for the casting step: the agent is named directly and gets the cast flags by hand.
    // CastingPicksTheAgentAndSuspectsAtRandom covers the real path.
    MissionDoubleAgent.AgentID = agent_->Object->ID;
    agent_->is_cast = agent_->is_special = true;
    group_->Join(agent_);
    group_->Join(other_);
    group_->Join(spy_);
    // The list of situations that are ticked holds this mission alone; the red test also walks it
    // by hand.
    run_ = {&MissionDoubleAgent};
  }
  void TearDown() override {
    // sounds_ dies with the fixture, so the pointer must not outlive the test. The hook that
    // writes through it is dropped right after, before the base class tears down.
    Sounds = nullptr;
    situations::ObjectCommands = {};
    MissionTest::TearDown();
  }
  // The player presses the signal and the test comes back with r.
  void Signal(const char* label, int32_t r) {
    // The order matters: a first frame lets the mission offer its action, the press picks it, the
    // next frame starts the test, and the last one lets the mission act on the result.
    Step();
    ASSERT_TRUE(Press(label)) << label;
    Step();
    Result(r);
    Step();
  }
  conversation_data* group_ = nullptr;
  character_data* agent_ = nullptr;
  character_data* other_ = nullptr;
  std::vector<std::string> sounds_;
};

TEST_F(DoubleAgent, LevelParameterGivesTheNumberOfSuspects) {
  // Accepted counts run from 0 to 10. A line that is out of range or has no number makes the
  // mission unavailable, leaves the wanted count at 2 and raises one assert. The asserts are taken
  // once per row, so one row's assert is not counted in the next.
  struct {
    const char* line;
    bool ok;
    uint32_t wanted;
  } rows[] = {{"double_agent, 0", true, 0}, {"double_agent, 10", true, 10}, {"double_agent, 11", false, 2},
              {"double_agent", false, 2},   {"double_agent, -1", false, 2}};
  for (auto r : rows) {
    MissionDoubleAgent.SetParams(r.line);
    EXPECT_EQ(MissionDoubleAgent.available != 0, r.ok) << r.line;
    EXPECT_EQ(MissionDoubleAgent.NumSuspectedAgentsWanted, r.wanted) << r.line;
    EXPECT_EQ(TakeAsserts().size(), r.ok ? 0u : 1u) << r.line;
  }
}

// Green needs no waiting: the phrase is out by the end of Signal. The second event names the agent
// as its object, and the score drops from 1.2 to 0 once the mission is achieved. From then on the
// action is offered as a fake, although the agent still stands in the group.
TEST_F(DoubleAgent, GreenSpeaksAtOnceAndContactsTheAgent) {
  Step();
  EXPECT_EQ(MissionDoubleAgent.Score(spy_), 1.2f);
  Signal("Signal Double Agent", RESULT_GREEN);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"DAr", "DAc"}));
  EXPECT_EQ(events_[1].object, agent_->Object->ID);
  EXPECT_TRUE(MissionDoubleAgent.achieved);
  EXPECT_EQ(sounds_, std::vector<std::string>{"content/sounds/bananabread.ogg"});
  EXPECT_TRUE(control_.Changed);
  EXPECT_EQ(MissionDoubleAgent.Score(spy_), 0.0f);
  Step();
  EXPECT_TRUE(Offered("Fake Signal Double Agent"));
}

TEST_F(DoubleAgent, WhiteSpeaksBetweenTenAndFiftyPercentOfTheRestOfTheTalk) {
  Signal("Signal Double Agent", RESULT_WHITE);
  animation::animated_model* am = Anim(spy_);
  ASSERT_TRUE(situations::PlaysSet(am, character::core_contacts));
  EXPECT_EQ(situations::GetData<situations::character_conversation_data>(&situations::Conversation, spy_, false)->State,
            situations::character_conversation_data::TALKING);
  // The bounds assume a talk of 2 s: 10 percent is 0.2 and 50 percent is 1.0, each widened by 0.05
  // because the talk may have moved on a little, so 0.15 to 1.05.
  const float speak = MissionDoubleAgent.SpeakTime;
  EXPECT_GE(speak, 0.1f * 2.0f - 0.05f);
  EXPECT_LE(speak, 0.5f * 2.0f + 0.05f);
  ASSERT_TRUE(RunUntil([] { return MissionDoubleAgent.achieved != 0; }, 200));
  float time = 0, duration = 0;
  animation::GetPlayingAnimationInfo(am, &time, &duration, nullptr, nullptr);
  // The phrase must come on the first frames after the speaking time: the clip is past it, but by
  // less than two frames.
  EXPECT_GT(time, speak);
  EXPECT_LT(time, speak + 2 * Dt);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"DAr", "DAc"}));
  // Busy for the rest of the talk, at least a second.
  EXPECT_GE(MissionDoubleAgent.AfterTalkTimer, 1.0f - 2 * Dt);
  Step();
  EXPECT_TRUE(Busy(&situations::Conversation));
  EXPECT_FALSE(Offered("Fake Signal Double Agent"));
}

TEST_F(DoubleAgent, RedSpeaksWhenTheCoughEventComes) {
  Signal("Signal Double Agent", RESULT_RED);
  animation::animated_model* am = Anim(spy_);
  ASSERT_TRUE(situations::PlaysSet(am, character::core_talk_coughs));
  // Half a second without the event must not be enough; under red it is the animation's event that
  // releases the phrase, not a timer.
  Run(0.5f);
  EXPECT_FALSE(MissionDoubleAgent.achieved);
  // A hand-made event: the mission finds its name through the track's string list, here index 0.
  RigCoreTrack track;
  track.eventStrings = {"BananaBread-Cough"};
  RigCoreTrackEvent ev;
  ev.track = &track;
  ev.stringIndex = 0;
  RigAnimationEvent passed;
  passed.event = &ev;
  am->Events.push_back(passed);
  // The tick is called directly instead of through Step, so the event just pushed is in the list
  // when the mission looks.
  for (situations::situation* s : run_) s->CharacterTick_Phase3(Dt, spy_, &control_);
  // The list holds a pointer to ev, which lives on this test's stack, so it is emptied before the
  // test returns.
  am->Events.clear();
  EXPECT_TRUE(MissionDoubleAgent.achieved);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"DAr", "DAc"}));
  // The wait after a red talk is 2 s, with the one frame just ticked already taken off.
  EXPECT_EQ(MissionDoubleAgent.AfterTalkTimer, 2.0f - Dt);
}

// Codes differ by case: DAr and DAc belong to the real signal and contact, DAf and DAC to the
// bluff.
TEST_F(DoubleAgent, APhraseWithoutTheAgentIsABluff) {
  group_->Leave(agent_);
  Signal("Fake Signal Double Agent", RESULT_GREEN);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"DAf", "DAC"}));
  EXPECT_FALSE(MissionDoubleAgent.achieved);
}

// The agent's presence is judged twice, at the press and again when the phrase is spoken. Here the
// first gives DAr and the second DAC.
TEST_F(DoubleAgent, TheAgentLeavingDuringTheTalkMakesItAFake) {
  Signal("Signal Double Agent", RESULT_WHITE);
  group_->Leave(agent_);
  ASSERT_TRUE(RunUntil([this] { return Count("DAC") > 0; }, 200));
  EXPECT_EQ(Codes(), (std::vector<std::string>{"DAr", "DAC"}));
  EXPECT_FALSE(MissionDoubleAgent.achieved);
}

TEST_F(DoubleAgent, WalkingOffDuringTheTestCancelsItOnce) {
  Step();
  ASSERT_TRUE(Press("Signal Double Agent"));
  Step();
  EXPECT_EQ(MissionDoubleAgent.SpyCheck, TESTING);
  group_->Leave(spy_);
  pathing::pathTo(pathing::GetSubsystem(spy_->Object), Cell(40, 60), 0, &pathing::GetSubsystem(spy_->Object)->walk_cycle,
                  -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
  // Many frames pass after the spy has left, so a cancel repeated on each frame would show up as
  // further DAx events.
  Run(0.5f);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"DAr", "DAx"}));
  EXPECT_EQ(control_.Spy.ActionTestResult, OFF);
  EXPECT_EQ(MissionDoubleAgent.SpyCheck, OFF);
  EXPECT_TRUE(situations::PlaysType(Anim(spy_), character::core_walk_cough_small));
  TakeAsserts();
}

TEST_F(DoubleAgent, OfferSortKeyChangesEachTimeTheAgentIsLeft) {
  Step();
  const action* a = Offered("Signal Double Agent");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->SortKey, 0);
  EXPECT_TRUE(a->NeedsTest);
  group_->Leave(agent_);
  Step();
  a = Offered("Fake Signal Double Agent");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->SortKey, 1);
}

// Writes set-up, state and a second set-up into one stream and reads them back in the same order.
// The reader has to consume exactly what was written, or the later parts would decode wrongly.
TEST_F(DoubleAgent, SetupCarriesTheSuspectsAndSkipsUnknownOnes) {
  MissionDoubleAgent.NumSuspectedAgents = 2;
  MissionDoubleAgent.SuspectedAgentIDs[0] = other_->Object->ID;
  MissionDoubleAgent.SuspectedAgentIDs[1] = agent_->Object->ID;
  arithmetic_encoder e;
  MissionDoubleAgent.WriteSetup(e);
  MissionDoubleAgent.WriteState(e);
  // Laid out by hand as a set-up: a count out of 11 values, 0 to 10, then 8 bits for each suspect.
  e.encode(3, 11);  // damaged: three suspects, the last names nobody
  e.encode_bits(1, 8);
  e.encode_bits(agent_->Object->ID == 250 ? 251 : 250, 8);
  e.encode_bits(net_ids_[agent_->Object->ID], 8);
  const std::vector<uint8_t> body = Bytes(e);
  MissionDoubleAgent.SetParams("double_agent, 2");
  // The flags are cleared so that only the reads can set them again.
  other_->is_cast = other_->is_special = false;
  agent_->is_cast = agent_->is_special = false;
  arithmetic_decoder d(body.data(), uint32_t(body.size()));
  MissionDoubleAgent.ReadSetup(d);
  EXPECT_EQ(MissionDoubleAgent.NumSuspectedAgents, 2u);
  EXPECT_TRUE(other_->is_cast && other_->is_special);
  EXPECT_EQ(situations::SuspectedAgentIDs.size(), 2u);
  EXPECT_TRUE(situations::IsSuspectedAgent(other_));
  MissionDoubleAgent.ReadState(d);
  EXPECT_EQ(MissionDoubleAgent.AgentID, agent_->Object->ID);
  EXPECT_TRUE(agent_->is_cast && agent_->is_special);
  MissionDoubleAgent.ReadSetup(d);
  EXPECT_EQ(MissionDoubleAgent.NumSuspectedAgents, 2u);
  EXPECT_TRUE(d.on_last_byte());
  // The sniper sees the suspects, never which is real.
  GameMode = MODE_SNIPER;
  float rgb[3];
  EXPECT_STREQ(MissionDoubleAgent.GetCharacterLabel(MODE_SNIPER, agent_, rgb), "Suspected Double Agent");
  EXPECT_STREQ(MissionDoubleAgent.GetCharacterLabel(MODE_SNIPER, spy_, rgb), nullptr);
}

TEST_F(DoubleAgent, CastingPicksTheAgentAndSuspectsAtRandom) {
  struct {
    const char* line;
    uint32_t suspects;
  } rows[] = {{"double_agent, 0", 0}, {"double_agent, 2", 2}, {"double_agent, 10", 4}};
  for (auto r : rows) {
    for (character_data* c : character::LoadedCharacters) c->is_cast = c->is_special = false;
    if (character::LoadedCharacters.empty()) Roster(4);
    for (character_data* c : character::LoadedCharacters) {
      // Taken out of the manager once only; the flag keeps later rows from removing the same
      // object again.
      if (!(c->Object->Flags & object_system::object::UNMANAGED)) {
        object_system::RemoveObjectFromManager(c->Object);
        c->Object->Flags |= object_system::object::UNMANAGED;
      }
    }
    events_.clear();
    MissionDoubleAgent.SetParams(r.line);
    MissionDoubleAgent.selected = 0;
    MissionDoubleAgent.BeginPickMissionData();
    character_data* agent = MissionDoubleAgent.Agent();
    ASSERT_TRUE(agent) << r.line;
    EXPECT_TRUE(agent->is_cast);
    EXPECT_EQ(agent->is_special, r.suspects > 0) << r.line;
    EXPECT_TRUE(MissionDoubleAgent.PrepareCast());
    EXPECT_EQ(MissionDoubleAgent.NumSuspectedAgents, r.suspects) << r.line;
    EXPECT_EQ(situations::SuspectedAgentIDs.size(), r.suspects);
    if (r.suspects) {
      EXPECT_TRUE(MissionDoubleAgent.IsSuspect(agent));
    }
    // The agent's event, then one per further suspect; each clears the flags 3.
    ASSERT_EQ(events_.size(), r.suspects ? r.suspects : 1u) << r.line;
    EXPECT_EQ(events_[0].code, "DAp");
    EXPECT_EQ(events_[0].flags, 3u);
    for (size_t i = 1; i < events_.size(); ++i) EXPECT_EQ(events_[i].code, "DAP");
  }
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(DoubleAgent, TheSpySeesTheAgentTheSniperOnlyTheSuspects) {
  character_data* suspect = other_;
  suspect->is_cast = suspect->is_special = true;
  MissionDoubleAgent.NumSuspectedAgents = 2;
  MissionDoubleAgent.SuspectedAgentIDs[0] = suspect->Object->ID;
  MissionDoubleAgent.SuspectedAgentIDs[1] = agent_->Object->ID;
  const uint32_t saved_state = GameState;
  GameState = SPY_SERVER_PLAYING;
  struct {
    uint32_t mode;
    const char *agent, *suspect;
    float agent_hi, suspect_hi;  // highlight brightness, 0 none
  } rows[] = {{MODE_SPY, "Double Agent", nullptr, 1, 0}, {MODE_SNIPER, "Suspected Double Agent", "Suspected Double Agent", 1, 1}};
  for (auto r : rows) {
    GameMode = r.mode;
    float rgb[3] = {0, 0, 0};
    const char* a = MissionDoubleAgent.GetCharacterLabel(r.mode, agent_, rgb);
    const char* s = MissionDoubleAgent.GetCharacterLabel(r.mode, suspect, rgb);
    // Null labels become empty strings, so that both sides compare by text and not by pointer.
    EXPECT_EQ(a ? std::string(a) : "", r.agent ? std::string(r.agent) : "") << r.mode;
    EXPECT_EQ(s ? std::string(s) : "", r.suspect ? std::string(r.suspect) : "") << r.mode;
    EXPECT_EQ(MissionDoubleAgent.GetHighlight(agent_, rgb), r.agent_hi > 0) << r.mode;
    EXPECT_EQ(MissionDoubleAgent.GetHighlight(suspect, rgb), r.suspect_hi > 0) << r.mode;
  }
  // On the results screens both sides see the agent bright and the suspects dimmer.
  GameState = SNIPER_CLIENT_RESULTS;
  float rgb[3] = {0, 0, 0};
  EXPECT_TRUE(MissionDoubleAgent.GetHighlight(agent_, rgb));
  EXPECT_EQ(rgb[0], 1.0f);
  EXPECT_TRUE(MissionDoubleAgent.GetHighlight(suspect, rgb));
  EXPECT_EQ(rgb[0], 0.75f);
  EXPECT_EQ(rgb[2], 0.0f);
  GameState = saved_state;
}

// The whole set-up as packet 12 carries it: with or without an ambassador cast, the suspects that
// follow are read back in step.
TEST_F(DoubleAgent, FullSetupStaysInStepWithOrWithoutAnAmbassador) {
  situations::Services.GameType = [] { return situations::KNOWN; };
  for (bool ambassador : {true, false}) {
    situations::MissionBugAmbassador.SetParams(nullptr);
    situations::MissionBugAmbassador.AmbassadorID = ambassador ? spy_->Object->ID : 0;
    MissionDoubleAgent.NumSuspectedAgents = 2;
    MissionDoubleAgent.SuspectedAgentIDs[0] = other_->Object->ID;
    MissionDoubleAgent.SuspectedAgentIDs[1] = agent_->Object->ID;
    arithmetic_encoder e;
    situations::WriteSetup(e, false);
    const std::vector<uint8_t> body = Bytes(e);
    // Wiped between writing and reading, so the values checked below can only come from the bytes.
    // An AmbassadorID of 0 stands for no ambassador cast.
    situations::MissionBugAmbassador.AmbassadorID = 0;
    MissionDoubleAgent.NumSuspectedAgents = 0;
    arithmetic_decoder d(body.data(), uint32_t(body.size()));
    ASSERT_TRUE(situations::ReadSetup(d, false)) << ambassador;
    EXPECT_TRUE(d.on_last_byte());
    EXPECT_EQ(situations::MissionBugAmbassador.AmbassadorID, ambassador ? spy_->Object->ID : 0u);
    ASSERT_EQ(MissionDoubleAgent.NumSuspectedAgents, 2u) << ambassador;
    EXPECT_EQ(MissionDoubleAgent.SuspectedAgentIDs[0], other_->Object->ID);
    EXPECT_EQ(MissionDoubleAgent.SuspectedAgentIDs[1], agent_->Object->ID);
  }
}

TEST_F(DoubleAgent, JournalListsTheAgentAndEverySuspect) {
  MissionDoubleAgent.NumSuspectedAgents = 2;
  MissionDoubleAgent.SuspectedAgentIDs[0] = other_->Object->ID;
  MissionDoubleAgent.SuspectedAgentIDs[1] = agent_->Object->ID;
  property* entry = CreateProperty(SubGroupProp, "mission", nullptr, false, nullptr);
  EXPECT_TRUE(MissionDoubleAgent.WriteJournal(entry));
  EXPECT_EQ(GetSubPropertyInt(entry, "AgentID", 0), int32_t(agent_->Object->ID));
  std::vector<int32_t> suspects;
  // Suspects are stored as repeated sub-properties of one name, so the first is found by name and
  // the others by stepping on; the order must match the array.
  for (property* p = FindSubPropertyByName(entry, "SuspectedAgentID"); p; p = NextProperty(p, "SuspectedAgentID"))
    suspects.push_back(GetPropertyInt(p, 0));
  EXPECT_EQ(suspects, (std::vector<int32_t>{int32_t(other_->Object->ID), int32_t(agent_->Object->ID)}));
  DestroyProperty(entry);
}
