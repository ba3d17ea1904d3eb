/*
 * Lets a human spy plant a bug on the ambassador, either while standing in conversation or in
 * passing, and makes the ambassador bail when somebody crowds him for too long.
 * CharacterTick_Phase2 measures distances into the range flags and RudeID. Phase3 turns those into
 * offered actions and the crowding countdown, and Phase1 starts the planting animation once an
 * action test has a result, then watches the clip's progress to set achieved. The HUD and world
 * marker only read this state. AmbassadorID ties it together: it must be set through Mark, by
 * casting, choosing or decoding, before the ticks do anything.
 */
#include "situation/bug_ambassador.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "base/arithmetic_coder.h"
#include "base/gl/simple_font.h"
#include "base/profiler.h"
#include "base/utils.h"
#include "object/replication.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/pathing/pathing.h"
#include "shell/dispatch.h"
#include "shell/frame.h"
#include "situation/character_fields.h"
#include "situation/coding.h"
#include "situation/player_actions.h"
#include "situation/registry.h"
#include "situation/shared.h"
#include "world/characters.h"

namespace situations {

namespace {

// Shared by the world marker, the label and the highlight so the ambassador has one colour
// throughout.
constexpr float Magenta[3] = {1, 0, 1};

// Gives -1 when no animation information is available, which fails the caller's "time > 0.8 *
// duration" test, so an absent clip cannot count as a planted bug.
float PlayingTime(animation::animated_model* am, float* duration) {
  float time = 0;
  *duration = 0;
  if (!animation::GetPlayingAnimationInfo(am, &time, duration, nullptr, nullptr)) return -1;
  return time;
}

}  // namespace

mission_bug_ambassador MissionBugAmbassador;
situation& BugAmbassador = MissionBugAmbassador;

// Zero is the "nobody" value for both ids and -1 the "no clip" value for the handle. The enabled,
// selected and achieved flags are not touched here.
void mission_bug_ambassador::Init() {
  AmbassadorID = 0;
  InConversationRange = InWalkingBugRange = InWalkingStartRange = 0;
  WalkingPlantHandle = -1;
  RudeID = 0;
  RudeTimer = 0;
  BailFlashTimer = 0;
  RudeBailed = 0;
}

void mission_bug_ambassador::SetParams(const char* params) {
  // The mission's own state is cleared first, so nothing of an earlier round survives into the new
  // parameters.
  Init();
  situation::SetParams(params);
}

// Projects the offset to the ambassador onto the spy's right-hand axis (cos f, sin f), ignoring
// height. With Facing 0 and the ambassador 2 units along +x the result is 2, so he is on the
// right; exactly ahead or behind gives 0 and counts as left.
bool mission_bug_ambassador::AmbassadorOnRight(const character_data* spy, const character_data* ambassador) {
  const float f = spy->Object->Facing;
  const vector_3 d = ambassador->Object->Position - spy->Object->Position;
  return std::cos(f) * d.x + std::sin(f) * d.y > 0;
}

float mission_bug_ambassador::Score(character_data* cd) {
  character_data* amb = Ambassador();
  if (!IsHumanSpy(cd) || !amb) return 0.0f;
  const float d = std::sqrt(Distance2(cd, amb));
  if (d > WalkingStartDistance) return 0.0f;
  // Falls linearly from 1 at WalkingBugDistance to 0 at WalkingStartDistance. If those were 1 and
  // 3, a spy at 2 would score 0.5 and one at 0 would score 1.5, so the result is not capped at 1.
  return 1.0f - (d - WalkingBugDistance) / (WalkingStartDistance - WalkingBugDistance);
}

void mission_bug_ambassador::CharacterTick_Phase2(float, character_data* spy, player_control::state*) {
  PROF_ZONE("situations::mission_bug_ambassador::CharacterTick_Phase2");
  ASSERT(IsSpy(spy) && "Spy && (Spy->Object->ID == SpyID)");
  character_data* amb = Ambassador();
  animation::animated_model* am = spy && spy->Object ? animation::GetSubsystem(spy->Object) : nullptr;
  // A level without the mission casts no ambassador: nothing to do, and nothing wrong.
  ASSERT((!amb || am) && "Ambassador && SpyAM");
  // Leaving here keeps the range flags and RudeID at their last values.
  if (!amb || !am || !IsSpy(spy)) return;
  pathing::pathing_state* aps = pathing::GetSubsystem(amb->Object);
  ASSERT(aps && "AmbassadorPS");
  uint32_t rude = 0;
  // Crowding is measured only while the ambassador's pathing status is PATH_success. In any other
  // status rude stays 0, which clears RudeID below and ends the countdown.
  if (aps && aps->status == pathing::PATH_success) {
    std::vector<character_data*> all;
    object_system::GetAllSubsystemsByTypes(~0u, object_system::SUBSYSTEM_CHARACTER, all, NotDestroyedFilter);
    for (character_data* c : all) {
      // Only the ambassador himself is left out, so the spy can crowd him as well as any guest.
      if (c == amb || !c->Object) continue;
      if (Distance2(c, amb) <= PersonalSpaceDistance2) {
        // The countdown starts only when nobody was close on the previous tick. One intruder
        // taking over from another therefore inherits the time already used up, and with several
        // at once RudeID ends as the last one found.
        if (RudeID == 0 && rude == 0) RudeTimer = RudeSeconds;
        rude = c->Object->ID;
      }
    }
  }
  RudeID = rude;
  // The flags describe a human spy only; under AI control they are not updated.
  if (!spy->is_ai_controlled) {
    const float s = Distance2(spy, amb);
    // Conversation range needs a shared group as well as closeness, while the two walking flags
    // are pure distance tests. All comparisons use squared distances.
    InConversationRange = spy->IsParticipatingInSameGroup(amb) && s <= ConversationBugDistance2;
    InWalkingBugRange = s <= WalkingBugDistance2;
    InWalkingStartRange = s <= WalkingStartDistance2;
  }
}

void mission_bug_ambassador::CharacterTick_Phase3(float dt, character_data* spy, player_control::state* control) {
  ASSERT(IsSpy(spy) && "Spy && (Spy->Object->ID == SpyID)");
  character_data* amb = Ambassador();
  animation::animated_model* am = spy && spy->Object ? animation::GetSubsystem(spy->Object) : nullptr;
  // A level without the mission casts no ambassador: nothing to do, and nothing wrong.
  ASSERT((!amb || am) && "Ambassador && SpyAM");
  if (!amb || !am || !IsSpy(spy)) return;

  BailFlashTimer -= dt;
  // RudeBailed allows one bail request per intrusion. It is rearmed only when the ambassador's
  // space is empty again, so an intruder who stays put does not trigger a request every tick.
  if (RudeID == 0) {
    RudeBailed = 0;
  } else {
    RudeTimer -= dt;
    if (RudeTimer <= 0 && !RudeBailed) {
      PostRequest(amb, RequestCode("bail"));
      RudeBailed = 1;
      // Makes the marker flash for three seconds, as MarkerLook treats a timer of zero or more as
      // flashing.
      BailFlashTimer = 3.0f;
      RecordRoundEvent("BAL", AmbassadorID, RudeID, 0, 101);
    }
  }

  if (!enabled || achieved || spy->is_ai_controlled || !control) return;
  // Right-hand clips are played under the left clip's animation type, so testing the left one
  // covers both sides. During a plant the busy entries take the place of a new offer.
  if (PlaysType(am, character::core_plant_bug_stand_left) || PlaysType(am, character::core_plant_bug_walk_left)) {
    control->AddBusyNormalAction(this, ActionValue(this));
    control->AddBusySpyAction(this, ActionValue(this));
    return;
  }
  if (control->IsActionTestShowing()) return;
  const bool right = AmbassadorOnRight(spy, amb);
  // The hand on the ambassador's side does the planting, so it has to be empty; what the other
  // hand holds does not matter.
  if ((right ? spy->holding_right : spy->holding_left) != 0) return;
  // The standing plant takes precedence when both are possible. Group membership is asked again
  // because the flag dates from the last Phase2 tick.
  if (spy->IsParticipatingInSameGroup(amb) && InConversationRange)
    control->AddSpyAction(this, "Plant Bug on Ambassador", false, -1);
  else if (InWalkingStartRange)
    control->AddSpyAction(this, "Start Planting Bug on Ambassador", false, -1);
}

void mission_bug_ambassador::CharacterTick_Phase1(float, character_data* spy, player_control::state* control) {
  ASSERT(IsSpy(spy) && "Spy && (Spy->Object->ID == SpyID)");
  character_data* amb = Ambassador();
  animation::animated_model* am = spy && spy->Object ? animation::GetSubsystem(spy->Object) : nullptr;
  // A level without the mission casts no ambassador: nothing to do, and nothing wrong.
  ASSERT((!amb || am) && "Ambassador && SpyAM");
  if (!amb || !am || !IsSpy(spy) || !enabled || achieved || spy->is_ai_controlled) return;
  const bool right = AmbassadorOnRight(spy, amb);

  // Any result from RESULT_MIN upwards starts the animation; how good it was makes no further
  // difference here.
  if (control && control->IsActionOwner(this) &&
      control->GetActionTestResult(control->Spy, this) >= player_control::RESULT_MIN) {
    // The ranges are checked again at the moment of the result. If the spy has drifted out of both
    // since the offer, no animation starts.
    if (!InConversationRange && InWalkingStartRange) {
      RecordRoundEvent("BAP", AmbassadorID, 0, 0, 101);
      RigCoreAnimation* anim = right ? character::core_plant_bug_walk_right : character::core_plant_bug_walk_left;
      // The handle is kept because the walking plant is judged by the progress of this particular
      // clip, whereas the standing plant is found by its type.
      WalkingPlantHandle = animation::PlayAnimationID(am, animation::GetAnimID(am, anim),
                                                      AnimationType(character::core_plant_bug_walk_left), animation::PLAY_INTERRUPT,
                                                      false, -1, 0.0f, 10.0f, 0.75f, 0.75f);
      SpyActionAnimHandle = WalkingPlantHandle;
    } else if (InConversationRange) {
      ASSERT(spy->IsParticipatingInSameGroup(amb) && "Spy->IsParticipatingInSameGroup(Ambassador)");
      RecordRoundEvent("BAp", AmbassadorID, 0, 0, 101);
      SpyActionAnimHandle =
          animation::PlayAnimation(am, right ? character::core_plant_bug_stand_right : character::core_plant_bug_stand_left,
                                   AnimationType(character::core_plant_bug_stand_left), animation::PLAY_INTERRUPT, false, nullptr, 0);
    }
  }

  float duration = 0;
  if (PlaysType(am, character::core_plant_bug_stand_left) && InConversationRange) {
    const float time = PlayingTime(am, &duration);
    // The standing bug is planted once 80 % of the clip has played with the spy still in
    // conversation range: after 4 s of a 5 s clip. Setting achieved makes later ticks return
    // early, so the event is recorded once.
    if (time > 0.8f * duration) {
      achieved = 1;
      RecordRoundEvent("BAb", AmbassadorID, 0, 0, 101);
    }
  } else if (WalkingPlantHandle != -1) {
    float time = 0;
    // A failed lookup means the clip is no longer there, so the handle is dropped and the attempt
    // ends without a bug.
    if (!animation::GetAnimationInfo(am, WalkingPlantHandle, &time, &duration, nullptr, nullptr, nullptr)) {
      // The walking bug succeeds only in the middle tenth of the clip, for instance between 1.8 s
      // and 2.2 s of a 4 s clip, and only if the spy is within the bug range on a tick inside that
      // window. Being near enough to start is not sufficient.
      WalkingPlantHandle = -1;
    } else if (InWalkingBugRange && time >= 0.45f * duration && time <= 0.55f * duration) {
      achieved = 1;
      RecordRoundEvent("BAB", AmbassadorID, 0, 0, 101);
      WalkingPlantHandle = -1;
    }
  }
}

// Builds a bar 40 units wide and 0.4 of the row's height, centred vertically. The upper half shows
// the crowding countdown and the lower half the planting progress, so both can appear together.
std::vector<hud_quad> mission_bug_ambassador::HUDQuads(float x, float y, float h) {
  std::vector<hud_quad> q;
  const float left = x + 10, bh = 0.4f * h, y0 = y + (h - bh) / 2;
  const bool ready = !achieved && (InWalkingStartRange || InConversationRange);
  if (ready || RudeID) {
    const float g = ready ? 0.95f : 0.65f;
    q.push_back(Quad(left - 2, y0 - 2, left + 42, y0 + bh + 2, g, g, g));
  }
  character_data* spy = CharacterByID(SpyObjectID());
  animation::animated_model* am = spy ? animation::GetSubsystem(spy->Object) : nullptr;
  float time = 0, duration = 0;
  if (!achieved && am && PlaysType(am, character::core_plant_bug_stand_left) && InConversationRange) {
    time = PlayingTime(am, &duration);
    // Scaled to the 80 % mark, so a full bar coincides with success: 2 s into a 5 s clip is 2 / 4,
    // or 20 units. A zero duration shows full rather than dividing by zero.
    const float f = duration > 0 ? std::min(time / (0.8f * duration), 1.0f) : 1.0f;
    q.push_back(Quad(left, y0 + bh / 2, left + 40 * f, y0 + bh, 1, 0, 0));
  } else if (!achieved && am && WalkingPlantHandle != -1 &&
             animation::GetAnimationInfo(am, WalkingPlantHandle, &time, &duration, nullptr, nullptr, nullptr) &&
             InWalkingStartRange) {
    // Marks the success window, from 18 to 22 units along the bar. The progress bar is drawn over
    // it and turns from red to green while inside, using the same limits as Phase1.
    q.push_back(Quad(left + 0.45f * 40, y0 + bh / 2, left + 0.55f * 40, y0 + bh, 0.5f, 1, 0.5f));
    const float f = duration > 0 ? std::min(time / duration, 1.0f) : 1.0f;
    const bool in = time >= 0.45f * duration && time <= 0.55f * duration;
    q.push_back(Quad(left, y0 + bh / 2, left + 40 * f, y0 + bh, in ? 0 : 1, in ? 1 : 0, 0));
  }
  // Shrinks as the countdown runs and vanishes at zero, when the bail request is due.
  if (RudeID && RudeTimer > 0)
    q.push_back(Quad(left, y0, left + 40 * std::min(RudeTimer / RudeSeconds, 1.0f), y0 + bh / 2, ready ? 1 : 0.68f,
                     0, 0));
  return q;
}

void mission_bug_ambassador::DrawHUD(float x, float y, float h) { DrawQuads(HUDQuads(x, y, h)); }

// Flashing outranks achieved, which outranks being in range. Outside the spy and net test modes
// the defaults stay, so the marker gives away neither range nor progress.
void mission_bug_ambassador::MarkerLook(float* alpha, int* ring_style) {
  *alpha = 0.5f;
  *ring_style = 2;
  if (GameMode != MODE_SPY && GameMode != MODE_NETTEST) return;
  const bool flashing = BailFlashTimer >= 0;
  const bool any = InConversationRange || InWalkingBugRange || InWalkingStartRange;
  if (flashing) {
    // Shifts the sine from -1..1 to 0..1 and scales it, so the alpha swings between 0 and 0.8.
    const double t = LastFrameTime;
    *alpha = float((std::sin(18.0 * t) + 1.0) * 0.5 * 0.8);
  } else if (achieved) {
    *alpha = 0.4f;
  } else if (any) {
    *alpha = 0.8f;
  }
  if (enabled) {
    if (achieved || InConversationRange || InWalkingBugRange || flashing)
      *ring_style = 0;
    else if (InWalkingStartRange)
      *ring_style = 3;
  }
}

void mission_bug_ambassador::DrawWorld(float) {
  character_data* amb = Ambassador();
  if (!amb) return;  // not cast in this game
  float alpha;
  int style;
  MarkerLook(&alpha, &style);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const float rgba[4] = {Magenta[0], Magenta[1], Magenta[2], alpha};
  DrawMarker(amb, style, rgba);
  glDisable(GL_BLEND);
}

// Every route to an ambassador ends here, so the id and the character's two flags are set
// together. The character must have an object.
void mission_bug_ambassador::Mark(character_data* cd) {
  AmbassadorID = cd->Object->ID;
  cd->is_cast = true;
  cd->is_special = true;
}

void mission_bug_ambassador::BeginPickMissionData() {
  // A selected mission lets the player choose, and is switched off if the chooser is absent or
  // reports 0. An unselected one still casts a random ambassador, but does not enable the mission.
  if (selected) {
    ChooserChosen = 0;
    if (!MissionServices.SetupChooseCharacters || MissionServices.SetupChooseCharacters() == 0)
      available = selected = enabled = 0;
    return;
  }
  if (character_data* cd = CastRandomCharacter()) {
    Mark(cd);
    RecordRoundEvent("BAc", AmbassadorID, 0, 3, 101);
  } else {
    available = selected = 0;
  }
}

// Returns true when picking is finished and false while the choice is still open, so it has to be
// called until it succeeds.
bool mission_bug_ambassador::TickPickMissionData(float dt) {
  if (!selected) return true;
  ASSERT(SpyObjectID() && "SpyID");
  const float rgba[4] = {1, 0, 1, 1};
  ChooserType = CHOOSER_CHARACTER;
  character_data* cd =
      MissionServices.ChooseCharacter ? MissionServices.ChooseCharacter(dt, "Choose Ambassador", rgba) : nullptr;
  if (!cd || !cd->Object) return false;
  ASSERT(cd->is_ai_controlled && "Ambassador->is_ai_controlled");
  Mark(cd);
  RecordRoundEvent("BAc", AmbassadorID, 0, 3, 101);
  return true;
}

void mission_bug_ambassador::Activate() {
  // Casts at random without a chooser; without a candidate the mission is withdrawn altogether.
  if (character_data* cd = CastRandomCharacter()) {
    Mark(cd);
    enabled = 1;
  } else {
    available = selected = enabled = 0;
  }
}

// The ambassador always travels as a net id, 0 when none was cast, so the set-up that follows
// stays in step.
void mission_bug_ambassador::WriteSetup(arithmetic_encoder& e) { WriteCharacterRef(e, Ambassador()); }

// A null reference leaves the current ambassador as he is.
void mission_bug_ambassador::ReadSetup(arithmetic_decoder& d) {
  if (character_data* cd = ReadCharacterRef(d, "ambassador")) Mark(cd);
}

// ReadState must take the same fields in the same order: the character reference, then achieved as
// one of two values.
void mission_bug_ambassador::WriteState(arithmetic_encoder& e) {
  WriteCharacterRef(e, Ambassador());
  e.encode(achieved ? 1 : 0, 2);
}

void mission_bug_ambassador::ReadState(arithmetic_decoder& d) {
  character_data* cd = ReadCharacterRef(d, "ambassador");
  // Decoded before the character is checked, so the stream stays in step even when there is no
  // ambassador.
  const uint32_t done = d.decode(2);
  if (cd) Mark(cd);
  achieved = done != 0;
}

bool mission_bug_ambassador::WriteJournal(property* entry) {
  SetSubPropertyInt(entry, "AmbassadorID", int32_t(AmbassadorID));
  return true;
}

const char* mission_bug_ambassador::GetCharacterLabel(uint32_t, character_data* cd, float rgb[3]) {
  // A null character asks for the mission's label in general and gets it. A real character must
  // match a nonzero AmbassadorID, so an uncast mission labels nobody.
  if (cd && (!cd->Object || cd->Object->ID != AmbassadorID || !AmbassadorID)) return nullptr;
  if (rgb) std::copy(Magenta, Magenta + 3, rgb);
  return "Ambassador";
}

bool mission_bug_ambassador::GetHighlight(character_data* cd, float* rgb) {
  // Unlike the label, a null character gets no highlight.
  if (!cd || !cd->Object || !AmbassadorID || cd->Object->ID != AmbassadorID) return false;
  if (rgb) std::copy(Magenta, Magenta + 3, rgb);
  return true;
}

void mission_bug_ambassador::GetDebugString(morricklib::text_block& text, character_data* cd) {
  ASSERT(cd && "cd");
  text.PrintLine("%d, Rude: %d/%d/%.1f, Spy: %d/%d/%d", (InConversationRange || InWalkingStartRange) ? 1 : 0,
                 int(RudeBailed), int(RudeID), double(RudeTimer), int(InWalkingStartRange), int(InWalkingBugRange),
                 int(InConversationRange));
}

uint32_t mission_bug_ambassador::StartPreview(character_data* cd, uint32_t variant) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  if (am) animation::ClearAnimations(am, true, true, false);
  // The value ~0u asks for the number of variants instead of starting one. Variants 0 and 1 are
  // the standing plant and 2 and 3 the walking one, with the odd number of each pair on the right.
  if (variant == ~0u) return 4;
  ASSERT(cd && (variant < 4) && "cd && (Variant < 4)");
  if (!cd || variant >= 4) return 0;
  if (variant >= 2 && am && character::core_walk)
    object_system::replicate::BlendCycle(cd->Object, animation::GetAnimID(am, character::core_walk), 1.0f, 0.2f, 0);
  return 1;
}

void mission_bug_ambassador::TickPreview(float dt, character_data* cd, uint32_t variant) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  ASSERT(am && "am");
  ASSERT(cd && (variant < 4) && "cd && (Variant < 4)");
  if (!am || variant >= 4) return;
  const bool right = variant & 1;
  if (variant < 2) {
    // Refills the queue only once it is empty, so a listening animation and a plant alternate for
    // as long as the preview runs.
    if (NothingQueued(am) && !AnimationSets.listens.empty()) {
      PlayFromSet(am, AnimationSets.listens, animation::PLAY_QUEUE);
      animation::PlayAnimation(am, right ? character::core_plant_bug_stand_right : character::core_plant_bug_stand_left,
                               AnimationType(character::core_plant_bug_stand_left), animation::PLAY_QUEUE, false, nullptr, 0);
    }
    return;
  }
  // The countdown lives in the properties between ticks. It defaults to 0, so the first walking
  // plant plays at once and later ones wait at least 3 s and for the queue to empty.
  float t = GetSubPropertyFloat(properties.Get(), "preview|countdown", 0.0f) - dt;
  if (NothingQueued(am) && t <= 0) {
    animation::PlayAnimationID(am, animation::GetAnimID(am, right ? character::core_plant_bug_walk_right : character::core_plant_bug_walk_left),
                               AnimationType(character::core_plant_bug_walk_left), animation::PLAY_INTERRUPT, false, -1, 0.0f, 10.0f,
                               0.75f, 0.75f);
    t = 3.0f;
  }
  if (properties.Get()) SetSubPropertyFloat(properties.Get(), "preview|countdown", t);
}

void mission_bug_ambassador::EndPreview(character_data* cd, uint32_t) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  if (am) animation::ClearAnimations(am, true, true, false);
}

}  // namespace situations
