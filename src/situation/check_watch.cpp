/*
 * Lets the human spy look at a watch beside a window, either plainly or as a tested action that
 * adds match time. Phase2 finds the window and clears what no longer applies, Phase3 offers the
 * actions or pays out a finished test, and Phase1 starts what the player chose. SpyCheck carries
 * the test from its start to its payout; the plain look leaves it alone. SetParams has to make the
 * watch object before either action can put it in the hand.
 */
#include "situation/check_watch.h"

#include "base/gl/simple_font.h"
#include "object/subsystems/animation/animation.h"
#include "situation/object_commands.h"
#include "situation/player_actions.h"
#include "situation/registry.h"
#include "world/characters.h"
#include "world/object_desc.h"

namespace situations {

namespace {

constexpr const char* BeepSound = "content/sounds/countdown-beep.wav";

// A character without an object counts as outside.
bool InsideWindowArea(const character_data* cd) {
  return cd->Object && FindLookAreaObject(object_types::WINDOW, cd->Object->Position) != 0;
}

// Gives 0 when there are no watch-check clips, which Phase2 takes to mean that no check can be
// playing.
uint32_t WatchCheckTag() {
  return character::core_watch_checks.empty() ? 0 : animation::ListTag(character::core_watch_checks);
}

}  // namespace

void situation_check_watch::SetParams(const char* params) {
  // A level reset normally takes the last round's watch away; one still here would be lost.
  if (object_system::object* old = object_system::GetObject(SpyWatchID)) object_system::DestroyObject(old);
  SpyCheck = 0;
  SpyWatchID = 0;
  look = 0;
  situation::SetParams(params);
  SpyWatchID = CreateEmptyDynamicObject();
}

// Two free hands score 1.0, anything held 0.7. A full right hand still scores, although Phase3
// then offers nothing.
float situation_check_watch::Score(character_data* cd) {
  const uint32_t spy = Services.SpyID ? Services.SpyID() : 0;
  ASSERT(cd && cd->Object && cd->Object->ID == spy && "Spy && (Spy->Object->ID == SpyID)");
  if (!cd || cd->is_ai_controlled || !Standing(cd)) return 0.0f;
  if (!InsideWindowArea(cd)) return 0.0f;
  return (!cd->holding_left && !cd->holding_right) ? 1.0f : 0.7f;
}

// With nothing playing the check starts at once. A clip that has an outro is wound down through it
// first, and the check is queued behind.
void situation_check_watch::StartWatchCheck(character_data* cd) {
  animation::animated_model* am = animation::GetSubsystem(cd->Object);
  if (!am || character::core_watch_checks.empty()) return;
  const bool idle = am->playing.animid == -1;
  const bool outro = am->playing.outro_animid != -1;
  ASSERT((idle || outro) && "(am->playing.animid == -1) || (am->playing.outro_animid != -1)");
  if (!idle && outro) {
    const float blend = animation::GetDefaultBlendTime();
    animation::PlayAnimationID(am, am->playing.outro_animid, 0, animation::PLAY_INTERRUPT, false, -1, 0, 1.0f, blend,
                               blend);
    animation::PlayRandomAnimation(am, character::core_watch_checks, animation::PLAY_QUEUE, false, nullptr, 0, 0);
  } else {
    // Something without an outro is cut short rather than left to hide the watch check.
    animation::PlayRandomAnimation(am, character::core_watch_checks, animation::PLAY_INTERRUPT, false, nullptr, 0, 0);
  }
  // The conversation situation writes this same variable when the spy starts or stops talking, so
  // it holds only the latest such action.
  SpyActionAnimHandle = am->playing.handle;
}

void situation_check_watch::CharacterTick_Phase1(float, character_data* cd, player_control::state* control) {
  if (!control || !cd || cd->is_ai_controlled) return;
  ASSERT(animation::GetSubsystem(cd->Object) && "am");
  if (!control->IsActionOwner(this)) return;
  using namespace player_control;
  // Without a test this can only be the plain look. It never touches SpyCheck, so it earns no
  // time.
  if (!control->IsActionTested(control->Spy, this)) {
    if (control->GetActionTestResult(control->Normal, this) < RESULT_MIN) return;
    StartWatchCheck(cd);
    RecordRoundEvent("Chw", 0, 0, 0, 101);
    if (!cd->holding_right) {
      ASSERT(SpyWatchID && "SpyWatchID");
      cd->holding_right = SpyWatchID;
    }
    return;
  }
  const int32_t result = control->GetActionTestResult(control->Spy, this);
  // The result is only stored here. Phase3 adds the time once the clip is far enough along, so
  // walking off in between still loses it.
  if (result >= RESULT_MIN) {
    ASSERT(SpyCheck == TESTING && "SpyCheck == player_control::state::TESTING");
    SpyCheck = result;
    ASSERT(SpyCheck >= RESULT_MIN && "SpyCheck >= player_control::state::RESULT_MIN");
  } else if (SpyCheck == OFF) {
    ASSERT(result == TESTING && "Control->GetSpyTriggeredResult(this) == player_control::state::TESTING");
    // First frame of the test: the clip starts now, before the result is known.
    StartWatchCheck(cd);
    SpyCheck = TESTING;
    RecordRoundEvent("ChW", 0, 0, 0, 101);
    if (!cd->holding_right) cd->holding_right = SpyWatchID;
  }
}

void situation_check_watch::CharacterTick_Phase2(float, character_data* cd, player_control::state* control) {
  if (!cd || cd->is_ai_controlled) return;
  animation::animated_model* am = animation::GetSubsystem(cd->Object);
  ASSERT(am && "am");
  look = cd->Object ? FindLookAreaObject(object_types::WINDOW, cd->Object->Position) : 0;
  if (!Standing(cd)) {
    look = 0;
    // Only a test of ours that is still running is cancelled: once it is over there is nothing
    // to cancel, and cancelling would record one more cancellation every frame of the walk.
    const bool running = control && control->IsActionTested(control->Spy, this);
    if (SpyCheck != 0) PlaySound(BeepSound, false, 1.0f, 0.0f, 1.0f, false);
    if ((SpyCheck != 0 || running) && control) control->CancelActionTest(this);
    // A result that is in but not yet paid out is dropped here too.
    SpyCheck = 0;
  }
  const uint32_t tag = WatchCheckTag();
  // Phase1 starts the clip before it fills the hand, so a check that plays, or still waits behind
  // an outro, keeps the watch there. Afterwards the hand must be emptied, since Phase3 offers
  // nothing while it is full.
  if (cd->holding_right && cd->holding_right == SpyWatchID && (!am || !tag || !animation::IsPlayingOrQueuedType(am, tag)))
    cd->holding_right = 0;
}

void situation_check_watch::CharacterTick_Phase3(float, character_data* cd, player_control::state* control) {
  if (!control || !cd || cd->is_ai_controlled || !look) return;
  ASSERT(enabled && "enabled");
  animation::animated_model* am = animation::GetSubsystem(cd->Object);
  if (!am) return;
  // The same condition StartWatchCheck asserts: idle, or in a clip that can be wound down by its
  // outro.
  if (!cd->holding_right && (am->playing.animid == -1 || am->playing.outro_animid != -1)) {
    control->AddNormalAction(this, "Check Watch", false, -1);
    control->AddSpyAction(this, "Check Watch to Add Time", true, -1);
    return;
  }
  if (!PlaysType(am, character::core_watch_checks)) return;
  control->AddBusyNormalAction(this, 0);
  control->AddBusySpyAction(this, 0);
  float time = 0, duration = 0;
  // A 4 s clip pays out after 3.2 s. The duration is tested before the division because it may be
  // 0.
  if (SpyCheck >= player_control::RESULT_MIN &&
      animation::GetPlayingAnimationInfo(am, &time, &duration, nullptr, nullptr) && duration > 0 &&
      time / duration > 0.8f) {
    RecordRoundEvent("ChT", 0, 0, 0, 101);
    AddMatchTime(SpyCheck == player_control::RESULT_GREEN);
    if (SpyCheck == player_control::RESULT_RED) PlaySound(BeepSound, false, 1.0f, 0.0f, 1.0f, false);
    // Makes the payout happen once, although the clip stays past 80 % for more frames.
    SpyCheck = 0;
  }
}

void situation_check_watch::GetDebugString(morricklib::text_block& text, character_data* cd) {
  ASSERT(cd);
  text.PrintLine("%d, look: %03x, SpyCheck: %d", look != 0, look, SpyCheck);
}

namespace {
situation_check_watch CheckWatchObject;
}

situation& CheckWatch = CheckWatchObject;

// The cast holds because CheckWatch is bound to the situation_check_watch object above.
void ReleaseSpyWatch() {
  auto& watch = static_cast<situation_check_watch&>(CheckWatch);
  if (object_system::object* o = object_system::GetObject(watch.SpyWatchID)) object_system::DestroyObject(o);
  watch.SpyWatchID = 0;
}

}  // namespace situations
