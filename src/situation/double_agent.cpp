/*
 * Runs the mission in which the human spy signals a double agent while both stand in one
 * conversation group. The agent is fixed either by the picking methods or by Activate, and the
 * suspects by Activate, PrepareCast or ReadSetup; PublishSuspects then copies them to the list
 * shared with the conversation behaviour. During play, CharacterTick_Phase1 caches whether the
 * agent is present and turns an action test result into an animation. CharacterTick_Phase3 must
 * follow it, waits for the right moment in that animation and calls Speak. SpyCheck carries the
 * progress from one phase to the other.
 */
#include "situation/double_agent.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>

#include "base/arithmetic_coder.h"
#include "base/gl/simple_font.h"
#include "base/random.h"
#include "base/utils.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/pathing/pathing.h"
#include "shell/dispatch.h"
#include "situation/coding.h"
#include "situation/conversation.h"
#include "situation/player_actions.h"
#include "situation/registry.h"
#include "world/characters.h"

namespace situations {

namespace {

constexpr float Yellow[3] = {1, 1, 0};
const char* const PhraseSound = "content/sounds/bananabread.ogg";
const char* const CoughSound = "content/sounds/bananabread-cough.ogg";

// Both coughs play under the small cough's type, which is the one CharacterTick_Phase3 looks for
// when it decides whether the talk actions stay busy.
void PlayWalkCough(animation::animated_model* am, RigCoreAnimation* anim, int mode) {
  animation::PlayAnimationID(am, animation::GetAnimID(am, anim), AnimationType(character::core_walk_cough_small), mode,
                             false, -1, 0.0f, 10.0f, 0.1f, 0.1f);
}

bool PlaysContacts(animation::animated_model* am) { return PlaysSet(am, character::core_contacts); }

}  // namespace

// There is one mission object; DoubleAgent is the same object seen through its base type.
mission_double_agent MissionDoubleAgent;
situation& DoubleAgent = MissionDoubleAgent;

void mission_double_agent::Init() {
  NumSuspectedAgentsWanted = 2;
  NumSuspectedAgents = 0;
  AgentID = 0;
  std::fill(std::begin(SuspectedAgentIDs), std::end(SuspectedAgentIDs), 0u);
  // The largest float, so no playing time can pass it before a test result sets a real moment.
  SpeakTime = 3.4028235e38f;
  Spoken = 0;
  SpyCheck = player_control::OFF;
  AfterTalkTimer = 0;
  CachedActive = 0;
  ActiveEpoch = 0;
  PublishSuspects();
}

// Init comes first because running it after the base class would put the defaults back over
// whatever that had set.
void mission_double_agent::SetParams(const char* params) {
  Init();
  situation::SetParams(params);
}

bool mission_double_agent::ParseLevelParameters(const char* params) {
  ASSERT(params && "params");
  if (!params) return false;
  char format[64];
  // The content name becomes part of the scan pattern, so for a name N the text "N, 3" yields 3.
  // Text that does not match leaves n at -1 and the wanted number unchanged.
  snprintf(format, sizeof format, "%s, %%d", GetContentName());
  int n = -1;
  const int read = sscanf(params, format, &n);
  // Zero is valid and means a round without suspects; the upper limit itself is accepted too.
  if (read == 1 && n >= 0 && n < int(MAX_NUM_SUSPECTED_AGENTS) + 1) {
    NumSuspectedAgentsWanted = uint32_t(n);
    return true;
  }
  ASSERT_FAILED("bad double_agent ParseLevelParameters: %d, \"%s\"", n, params);
  return false;
}

bool mission_double_agent::IsSuspect(const character_data* cd) const {
  if (!cd || !cd->Object) return false;
  for (uint32_t i = 0; i < NumSuspectedAgents; ++i)
    if (SuspectedAgentIDs[i] == cd->Object->ID) return true;
  return false;
}

// The qualified name selects the shared vector, not the member array of the same name. It holds a
// copy, so it has to be published again after a change to the array.
void mission_double_agent::PublishSuspects() {
  situations::SuspectedAgentIDs.assign(SuspectedAgentIDs, SuspectedAgentIDs + NumSuspectedAgents);
}

// Once the array is full a further id is dropped without notice.
void mission_double_agent::AddSuspect(uint32_t id) {
  if (NumSuspectedAgents < MAX_NUM_SUSPECTED_AGENTS) SuspectedAgentIDs[NumSuspectedAgents++] = id;
  PublishSuspects();
}

float mission_double_agent::Score(character_data* cd) {
  ASSERT(IsSpy(cd) && "Spy && (Spy->Object->ID == SpyID)");
  if (!IsHumanSpy(cd) || achieved) return 0.0f;
  character_data* agent = Agent();  // none when the level has no double agent
  return agent && cd->IsParticipatingInSameGroup(agent) ? 1.2f : 0.0f;
}

// Goes by the presence cached in CharacterTick_Phase1. With the agent there the mission is
// achieved; otherwise only the event is recorded and achieved stays as it was, so the spy can try
// again.
void mission_double_agent::Speak(player_control::state* control) {
  if (CachedActive) {
    achieved = 1;
    RecordRoundEvent("DAc", AgentID, 0, 0, 101);
    if (control) control->ResetActionIndices();
  } else {
    RecordRoundEvent("DAC", 0, 0, 0, 101);
  }
}

void mission_double_agent::CharacterTick_Phase1(float, character_data* spy, player_control::state* control) {
  ASSERT(IsSpy(spy) && "Spy && (Spy->Object->ID == SpyID)");
  if (!IsSpy(spy)) return;
  animation::animated_model* am = animation::GetSubsystem(spy->Object);
  pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
  ASSERT(am && "am");
  if (!am) return;
  const bool active = enabled && spy->IsParticipatingInSameGroup(Agent()) && !achieved;
  if (spy->is_ai_controlled) return;
  // Counts the times the agent stops being reachable, including through success. A run of 1, 1, 0,
  // 0 raises it once, at the first 0. CharacterTick_Phase3 passes the number along with the
  // action.
  if (CachedActive && !active) ++ActiveEpoch;
  CachedActive = active;

  const bool tested = control && control->IsActionTested(control->Spy, this);
  // A spy left alone stays in this branch only while a test is running; otherwise control falls
  // through to the clean-up at the end.
  if (spy->IsParticipatingInGroup() && (!spy->IsAloneInGroup() || tested)) {
    // Leaves SpyCheck alone, so a result already given keeps waiting for its moment in
    // CharacterTick_Phase3.
    if (!tested) return;
    // The first tick of a test only marks it as started; its result is looked at from the next
    // tick on.
    if (SpyCheck == player_control::OFF) {
      ASSERT(control->GetActionTestResult(control->Spy, this) == player_control::TESTING &&
             "Control->GetSpyTriggeredResult(this) == player_control::state::TESTING");
      SpyCheck = player_control::TESTING;
      RecordRoundEvent(CachedActive ? "DAr" : "DAf", 0, 0, 0, 101);
    } else if (SpyCheck == player_control::TESTING) {
      if (control->IsActionTestShowing())
        control->SetActionDescription(CachedActive ? "Signal Double Agent" : "Fake Signal Double Agent");
      const int32_t r = control->GetActionTestResult(control->Spy, this);
      // Values below RESULT_MIN mean that the test is still undecided. A green result starts no
      // animation here, since CharacterTick_Phase3 speaks at once for it.
      if (r >= player_control::RESULT_MIN) {
        SpyCheck = r;
        auto* talk = GetData<character_conversation_data>(&Conversation, spy, true);
        if (r == player_control::RESULT_RED) {
          SpyActionAnimHandle = PlayFromSet(am, character::core_talk_coughs, animation::PLAY_INTERRUPT);
          talk->State = character_conversation_data::TALKING;
          // For a red result this only scales the bar in HUDQuads; the cough event in the
          // animation decides when Speak is called.
          SpeakTime = 3.0f;
          Spoken = 0;
        } else if (r == player_control::RESULT_WHITE) {
          SpyActionAnimHandle = PlayFromSet(am, character::core_contacts, animation::PLAY_INTERRUPT);
          talk->State = character_conversation_data::TALKING;
          float time = 0, duration = 0;
          const bool info = animation::GetPlayingAnimationInfo(am, &time, &duration, nullptr, nullptr);
          ASSERT(info && " verify( animation::GetPlayingAnimationInfo(am,&time,&duration) )");
          Spoken = 0;
          // Picks a moment 10 to 50 percent into what remains of the animation. Starting at 0 with
          // a duration of 4 seconds, the phrase falls between 0.4 and 2.0 seconds.
          SpeakTime = time + float(0.1 + 0.4 * genrand_real1()) * (duration - time);
        }
      }
    }
    return;
  }

  ASSERT(ps && "ps");
  // Having arrived, a spy without company just drops the talking animation for a listening one. A
  // spy still on its way coughs instead, which gives away a signal cut short.
  if (ps && ps->status == pathing::PATH_success) {
    if (PlaysSet(am, character::core_talk_coughs) || PlaysContacts(am)) PlayListening(am, animation::PLAY_INTERRUPT);
  } else if (ps) {
    // The signal has already been given but its animation was still running out: one small cough
    // now and a second one queued behind it.
    if (SpyCheck == player_control::OFF && AfterTalkTimer > 0) {
      RecordRoundEvent("DAx", 0, 0, 0, 101);
      PlayWalkCough(am, character::core_walk_cough_small, animation::PLAY_INTERRUPT);
      PlayWalkCough(am, character::core_walk_cough_small, animation::PLAY_QUEUE);
    } else if (SpyCheck == player_control::TESTING || SpyCheck == player_control::RESULT_WHITE) {
      RecordRoundEvent("DAx", 0, 0, 0, 101);
      PlayWalkCough(am, character::core_walk_cough_small, animation::PLAY_INTERRUPT);
    } else if (SpyCheck == player_control::RESULT_RED) {
      RecordRoundEvent("DAx", 0, 0, 0, 101);
      PlayWalkCough(am, character::core_walk_cough_big, animation::PLAY_INTERRUPT);
    }
  }
  // A running test implies a control, so the pointer needs no check of its own.
  if (tested) control->CancelActionTest(this);
  // Clearing the state here makes the walking cough start once; on the next tick none of the cases
  // above applies.
  SpyCheck = player_control::OFF;
  AfterTalkTimer = 0;
  Spoken = 0;
}

void mission_double_agent::CharacterTick_Phase3(float dt, character_data* spy, player_control::state* control) {
  ASSERT(IsSpy(spy) && "Spy && (Spy->Object->ID == SpyID)");
  if (!IsSpy(spy) || spy->is_ai_controlled) return;
  animation::animated_model* am = animation::GetSubsystem(spy->Object);
  ASSERT(am && "am");
  if (!am) return;
  // Group membership must not change between the two phases, or the label, the outcome and the
  // cached flag would disagree.
  ASSERT(CachedActive == (enabled && spy->IsParticipatingInSameGroup(Agent()) && !achieved) &&
         "CachedActive == (enabled && Spy->IsParticipatingInSameGroup(character::GetSubsystem(AgentID)) && !achieved)");

  // Handled before the group checks below because these coughs belong to a spy who has walked away
  // from the group.
  if (HasAnimationEvent(am, "walk-cough-small")) PlayLocalSound("content/sounds/walk-cough-small.wav", 1.0f);
  if (HasAnimationEvent(am, "walk-cough-big")) PlayLocalSound("content/sounds/walk-cough-big.wav", 2.0f);
  const bool coughed = HasAnimationEvent(am, "bananabread-cough");

  if (!selected || !spy->IsParticipatingInGroup()) return;
  if (spy->IsAloneInGroup()) {
    // SpyCheck is not cleared here; CharacterTick_Phase1 does that once the spy is alone and no
    // test is running.
    if (SpyCheck > 0) {
      if (control && control->IsActionTested(control->Spy, this)) control->CancelActionTest(this);
      RecordRoundEvent("DAX", 0, 0, 0, 101);
    }
    return;
  }
  float time = 0, duration = 0;
  switch (SpyCheck) {
    case player_control::RESULT_GREEN:
      PlaySound(PhraseSound, false, 1.0f, 0.0f, 1.0f, true);
      Speak(control);
      SpyCheck = player_control::OFF;
      break;
    case player_control::RESULT_WHITE:
      ASSERT(PlaysContacts(am) && "am->playing.type == &core_contacts");
      // With SpeakTime 1.2 and a duration of 4, the phrase sounds at the first tick past 1.2
      // seconds. At 1.25 that leaves 2.75 seconds of AfterTalkTimer, and it is never set below one
      // second.
      if (animation::GetPlayingAnimationInfo(am, &time, &duration, nullptr, nullptr) && !Spoken && time > SpeakTime) {
        Speak(control);
        PlaySound(PhraseSound, false, 1.0f, 0.0f, 1.0f, true);
        Spoken = 1;
        SpyCheck = player_control::OFF;
        AfterTalkTimer = std::max(duration - time, 1.0f);
      }
      break;
    case player_control::RESULT_RED:
      ASSERT(PlaysSet(am, character::core_talk_coughs) && "am->playing.type == &core_talk_coughs");
      // The animation's own event sets the moment, so sound and movement coincide.
      if (coughed) {
        Speak(control);
        PlayLocalSound(CoughSound, 1.38f);
        Spoken = 1;
        AfterTalkTimer = 2.0f;
        SpyCheck = player_control::OFF;
      }
      break;
    default:
      break;
  }
  // Runs on below zero, which does no harm because the tests only ask whether it is positive.
  AfterTalkTimer -= dt;
  if (!control) return;
  // While a test, a pending result, the rest of the signal or a walking cough lasts, the
  // conversation action is shown as busy and no new signal is offered. A green result sets neither
  // Spoken nor the timer, so it does not hold the action back.
  if (SpyCheck >= player_control::TESTING || (Spoken && AfterTalkTimer > 0) ||
      PlaysType(am, character::core_walk_cough_small)) {
    control->AddBusyNormalAction(&Conversation, ActionValue(&Conversation));
    control->AddBusySpyAction(&Conversation, ActionValue(&Conversation));
  } else {
    Spoken = 0;
    control->AddSpyAction(this, CachedActive ? "Signal Double Agent" : "Fake Signal Double Agent", true,
                          int32_t(ActiveEpoch));
  }
}

std::vector<hud_quad> mission_double_agent::HUDQuads(float x, float y, float h) {
  std::vector<hud_quad> q;
  character_data* spy = CharacterByID(SpyObjectID());
  animation::animated_model* am = spy ? animation::GetSubsystem(spy->Object) : nullptr;
  float time = 0, duration = 0;
  // The bar shows only from the start of a test until the phrase is spoken, and needs an animation
  // to take its time from.
  if (Spoken || SpyCheck < player_control::TESTING || !am ||
      !animation::GetPlayingAnimationInfo(am, &time, &duration, nullptr, nullptr))
    return q;
  // The bar takes 40 percent of the height and is centred: for h = 50 it is 20 high and starts 15
  // below y.
  const float left = x + 10, bh = 0.4f * h, y0 = y + (h - bh) / 2;
  q.push_back(Quad(left - 2, y0 - 2, left + 42, y0 + bh + 2, 0.95f, 0.95f, 0.95f));
  // Fills in proportion to the time before the phrase: 1 second of a SpeakTime of 4 gives 10 of
  // the 40 units. The cap keeps it inside its frame.
  q.push_back(Quad(left, y0, left + 40 * std::min(time / SpeakTime, 1.0f), y0 + bh, 1, 0, 0));
  return q;
}

void mission_double_agent::DrawHUD(float x, float y, float h) { DrawQuads(HUDQuads(x, y, h)); }

void mission_double_agent::DrawWorld(float) {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if ((GameMode == MODE_SPY || GameMode == MODE_NETTEST) && selected && AgentID) {
    ASSERT(CharacterByID(SpyObjectID()) && "Spy");
    float alpha = 0.5f;
    int style = 2;
    // A reachable agent gets style 0 and a stronger colour; after success the style stays but the
    // alpha is back to 0.5.
    if (CachedActive) {
      alpha = 0.8f;
      style = 0;
    } else if (achieved) {
      style = 0;
    }
    const float rgba[4] = {Yellow[0], Yellow[1], Yellow[2], alpha};
    if (character_data* agent = Agent()) DrawMarker(agent, style, rgba);
  }
  // The net test runs this block as well as the one above, so an agent on the suspect list gets
  // two markers there. The sniper's marks are alike for all suspects.
  if (GameMode == MODE_SNIPER || GameMode == MODE_NETTEST) {
    const float rgba[4] = {Yellow[0], Yellow[1], Yellow[2], 0.5f};
    for (uint32_t i = 0; i < NumSuspectedAgents; ++i)
      if (character_data* c = CharacterByID(SuspectedAgentIDs[i])) DrawMarker(c, 2, rgba);
  }
  glDisable(GL_BLEND);
}

const char* mission_double_agent::GetCharacterLabel(uint32_t mode, character_data* cd, float rgb[3]) {
  // The colour is filled in even when no label is returned.
  if (rgb) std::copy(Yellow, Yellow + 3, rgb);
  if (!cd) {
    ASSERT(GameMode == MODE_SPY && "GameMode == MODE_SPY");
    return "Double Agent";
  }
  if (!cd->is_cast || !cd->Object) return nullptr;
  const bool agent = AgentID && cd->Object->ID == AgentID;
  if (mode == MODE_NETTEST || (mode == MODE_SPY && selected)) {
    if (agent) return "Double Agent";
    if (IsSuspect(cd) && GameState == NETTEST_PLAYING) return "Suspected Double Agent";
    return nullptr;
  }
  // The agent gets the same words as the other suspects, so the sniper's label does not tell them
  // apart.
  if (mode == MODE_SNIPER && IsSuspect(cd)) return "Suspected Double Agent";
  return nullptr;
}

bool mission_double_agent::GetHighlight(character_data* cd, float* rgb) {
  if (!cd || !cd->Object) return false;
  const bool agent = AgentID && cd->Object->ID == AgentID;
  const bool suspect = IsSuspect(cd);
  float scale = 0;
  // The result screens reveal the agent at full yellow and dim the other suspects to 0.75.
  if (GameState == PRACTICE_RESULTS || GameState == SPY_SERVER_RESULTS || GameState == SNIPER_CLIENT_RESULTS) {
    scale = agent ? 1.0f : suspect ? 0.75f : 0.0f;
  } else if (GameMode == MODE_SPY || GameMode == MODE_NETTEST) {
    scale = agent ? 1.0f : (GameMode == MODE_NETTEST && suspect) ? 0.75f : 0.0f;
  } else {
    // In the remaining modes the suspects are equally bright, and an agent outside the list is not
    // highlighted.
    scale = suspect ? 1.0f : 0.0f;
  }
  if (scale == 0) return false;
  // A null rgb is allowed when only the yes or no answer is wanted.
  if (rgb)
    for (int i = 0; i < 3; ++i) rgb[i] = Yellow[i] * scale;
  return true;
}

void mission_double_agent::BeginPickMissionData() {
  // A selected mission leaves the agent to be chosen in TickPickMissionData, and is switched off
  // if there is nobody to choose from. An unselected one casts its agent at random straight away.
  if (selected) {
    ChooserChosen = 0;
    if (!MissionServices.SetupChooseCharacters || MissionServices.SetupChooseCharacters() == 0)
      available = selected = enabled = 0;
    return;
  }
  if (character_data* cd = CastRandomCharacter()) {
    AgentID = cd->Object->ID;
    cd->is_special = NumSuspectedAgentsWanted > 0;
    RecordRoundEvent("DAp", AgentID, 0, 3, 101);
  } else {
    available = selected = 0;
  }
}

// Returns true when picking is finished, at once for an unselected mission. False means no choice
// yet, so it has to be called again.
bool mission_double_agent::TickPickMissionData(float dt) {
  if (!selected) return true;
  ASSERT(SpyObjectID() && "SpyID");
  const float rgba[4] = {1, 1, 0, 1};
  ChooserType = CHOOSER_CHARACTER;
  character_data* cd =
      MissionServices.ChooseCharacter ? MissionServices.ChooseCharacter(dt, "Choose Double Agent", rgba) : nullptr;
  if (!cd || !cd->Object) return false;
  ASSERT(cd->is_ai_controlled && "Agent->is_ai_controlled");
  AgentID = cd->Object->ID;
  cd->is_special = NumSuspectedAgentsWanted > 0;
  RecordRoundEvent("DAp", AgentID, 0, 3, 101);
  return true;
}

void mission_double_agent::Activate() {
  character_data* cd = CastRandomCharacter();
  if (!cd) {
    available = selected = enabled = 0;
    return;
  }
  AgentID = cd->Object->ID;
  enabled = 1;
  cd->is_special = NumSuspectedAgentsWanted > 0;
  ASSERT(NumSuspectedAgents == 0 && "NumSuspectedAgents == 0");
  NumSuspectedAgents = 0;
  if (NumSuspectedAgentsWanted > 0) {
    AddSuspect(AgentID);
    // Relies on the wanted number not exceeding the array size: AddSuspect would stop counting,
    // and the loop would go on casting until nobody was left. ParseLevelParameters keeps to that
    // limit.
    while (NumSuspectedAgents < NumSuspectedAgentsWanted) {
      character_data* s = CastRandomCharacter();
      if (!s) break;
      s->is_special = true;
      AddSuspect(s->Object->ID);
    }
  }
  PublishSuspects();
}

bool mission_double_agent::PrepareCast() {
  if (GameMode != MODE_SPY && GameMode != MODE_NETTEST) return true;
  NumSuspectedAgents = 0;
  // The agent counts towards the wanted number, so with two wanted only one more guest is cast.
  if (AgentID && NumSuspectedAgentsWanted > 0) SuspectedAgentIDs[NumSuspectedAgents++] = AgentID;
  while (NumSuspectedAgents < std::min(NumSuspectedAgentsWanted, MAX_NUM_SUSPECTED_AGENTS)) {
    character_data* s = CastRandomCharacter();
    if (!s) break;
    s->is_special = true;
    SuspectedAgentIDs[NumSuspectedAgents++] = s->Object->ID;
    RecordRoundEvent("DAP", s->Object->ID, 0, 3, 101);
  }
  // The agent was put in first; without the shuffle its place in the list sent by WriteSetup would
  // give it away.
  RandomShuffle(SuspectedAgentIDs, NumSuspectedAgents, false);
  PublishSuspects();
  return true;
}

void mission_double_agent::WriteSetup(arithmetic_encoder& e) {
  // The count can be 0 up to the maximum, hence one more symbol than the maximum. ReadSetup must
  // use the same range and order.
  e.encode(std::min(NumSuspectedAgents, MAX_NUM_SUSPECTED_AGENTS), MAX_NUM_SUSPECTED_AGENTS + 1);
  for (uint32_t i = 0; i < NumSuspectedAgents; ++i) WriteCharacterRef(e, CharacterByID(SuspectedAgentIDs[i]));
}

void mission_double_agent::ReadSetup(arithmetic_decoder& d) {
  const uint32_t n = d.decode(MAX_NUM_SUSPECTED_AGENTS + 1);
  ASSERT(n <= MAX_NUM_SUSPECTED_AGENTS && "NumSuspectedAgents <= MAX_NUM_SUSPECTED_AGENTS");
  character_data* read[MAX_NUM_SUSPECTED_AGENTS] = {};
  for (uint32_t i = 0; i < n && i < MAX_NUM_SUSPECTED_AGENTS; ++i) read[i] = ReadCharacterRef(d, "suspected agent");
  NumSuspectedAgents = 0;
  for (uint32_t i = 0; i < n && i < MAX_NUM_SUSPECTED_AGENTS; ++i) {
    // A reference that names nobody has still been read from the stream, keeping later values
    // aligned, but takes no place in the list: three read with one null leave two suspects.
    if (!read[i]) continue;
    read[i]->is_cast = read[i]->is_special = true;
    SuspectedAgentIDs[NumSuspectedAgents++] = read[i]->Object->ID;
  }
  PublishSuspects();
}

void mission_double_agent::WriteState(arithmetic_encoder& e) {
  WriteCharacterRef(e, Agent());
  e.encode(achieved ? 1 : 0, 2);
}

void mission_double_agent::ReadState(arithmetic_decoder& d) {
  character_data* cd = ReadCharacterRef(d, "double agent");
  // Read before cd is examined, because the flag follows the reference in the stream whether or
  // not that names anyone.
  const uint32_t done = d.decode(2);
  // Without a character the AgentID known so far is kept, while achieved is still overwritten.
  if (cd) {
    AgentID = cd->Object->ID;
    cd->is_cast = true;
    if (NumSuspectedAgents > 0) cd->is_special = true;
  }
  achieved = done != 0;
}

bool mission_double_agent::WriteJournal(property* entry) {
  SetSubPropertyInt(entry, "AgentID", int32_t(AgentID));
  // Suspects are written as repeated properties of one name, in list order.
  for (uint32_t i = 0; i < NumSuspectedAgents; ++i) {
    property* p = CreateProperty(IntegerProp, "SuspectedAgentID", entry, true, nullptr);
    if (p) SetPropertyInt(p, int32_t(SuspectedAgentIDs[i]));
  }
  return true;
}

void mission_double_agent::GetDebugString(morricklib::text_block& text, character_data* cd) {
  ASSERT(IsSpy(cd) && "Spy && (Spy->Object->ID == SpyID)");
  text.PrintLine("%d", int(CachedActive));
}

uint32_t mission_double_agent::PreviewStart(character_data* cd, uint32_t variant) {
  animation::animated_model* am = animation::GetSubsystem(cd->Object);
  if (!am) return 0;
  // Seconds until the phrase sounds in the preview. The 5 stands for the listening variant, and
  // for the contact variant when its set is empty.
  float banana = 5.0f;
  if (variant == 0 && !character::core_contacts.empty()) {
    PlayFromSet(am, character::core_contacts, animation::PLAY_QUEUE);
    float time = 0, duration = 0;
    animation::GetPlayingAnimationInfo(am, &time, &duration, nullptr, nullptr);
    banana = float(0.1 + 0.4 * genrand_real1()) * duration;
  } else if (variant == 1) {
    PlayFromSet(am, character::core_talk_coughs, animation::PLAY_QUEUE);
    // A negative countdown never crosses zero in TickPreview, so the cough variant plays no
    // phrase.
    banana = -1.0f;
  } else if (variant == 2) {
    PlayListening(am, animation::PLAY_QUEUE);
  }
  if (properties.Get()) SetSubPropertyFloat(properties.Get(), "preview|banana", banana);
  return 1;
}

uint32_t mission_double_agent::StartPreview(character_data* cd, uint32_t variant) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  if (am) animation::ClearAnimations(am, true, true, false);
  // This special value asks for the number of variants and starts nothing.
  if (variant == ~0u) return 3;
  ASSERT(cd && (variant < 3) && "cd && (Variant < 3)");
  if (!cd || !am || variant >= 3) return 0;
  return PreviewStart(cd, variant);
}

void mission_double_agent::TickPreview(float dt, character_data* cd, uint32_t variant) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  ASSERT(am && "am");
  ASSERT(cd && (variant < 3) && "cd && (Variant < 3)");
  if (!am || variant >= 3) return;
  const float t = GetSubPropertyFloat(properties.Get(), "preview|banana", 0.0f);
  // Sounds on the one tick that carries the countdown over zero, such as t = 0.01 with dt = 0.016.
  // After that t is negative and stays silent until PreviewStart sets it again.
  if (t > 0 && t - dt <= 0) PlayLocalSound(PhraseSound, 1.38f);
  if (properties.Get()) SetSubPropertyFloat(properties.Get(), "preview|banana", t - dt);
  // Restarting the variant once the queue is empty loops the preview and draws a new countdown.
  if (NothingQueued(am)) PreviewStart(cd, variant);
}

void mission_double_agent::EndPreview(character_data* cd, uint32_t) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  if (am) animation::ClearAnimations(am, true, true, false);
}

}  // namespace situations
