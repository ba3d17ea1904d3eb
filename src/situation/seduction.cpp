/*
 * Runs the mission in which a human-controlled spy flirts with a chosen target until a level
 * reaches 100. Phase1 starts the action test and stores its result, Phase2 makes the spy ready
 * again once the two have parted, and Phase3 applies the result when the timer has run out and
 * offers the next flirt. SpyCheck, FlirtTimer, FlirtReady and FlirtLevel carry the state between
 * them. CanFlirt judges whether the two are well placed, and FlirtAmount turns their distance into
 * points, which the HUD also uses to forecast the next flirt.
 */
#include "situation/seduction.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/arithmetic_coder.h"
#include "base/gl/simple_font.h"
#include "base/math1d.h"
#include "base/utils.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/look_area/look_area.h"
#include "object/subsystems/pathing/pathing.h"
#include "shell/dispatch.h"
#include "situation/bookcase.h"
#include "situation/character_fields.h"
#include "situation/coding.h"
#include "situation/conversation.h"
#include "situation/conversation_data.h"
#include "situation/looking.h"
#include "situation/pedestal.h"
#include "situation/player_actions.h"
#include "situation/registry.h"

namespace situations {

namespace {

constexpr float Red[3] = {1, 0, 0};
// Squared because it is compared with Distance2; the reach itself is 1.5.
constexpr float NearDistance2 = 1.5f * 1.5f;

float CentreDistance(const character_data* c, const conversation_data* g) {
  const vector_3 d = c->Object->Position - g->centre;
  return std::sqrt(d.x * d.x + d.y * d.y);
}

}  // namespace

mission_seduction MissionSeduction;
situation& Seduction = MissionSeduction;

void mission_seduction::Init() {
  TargetID = 0;
  FlirtTimer = 0;
  SpyCheck = player_control::OFF;
  FlirtReady = 1;
  FlirtLevel = 0;
}

void mission_seduction::SetParams(const char* params) {
  Init();
  situation::SetParams(params);
}

// TargetID is kept, unlike in Init, so the mission can start over with the same target.
void mission_seduction::ResetProgress() {
  achieved = 0;
  FlirtLevel = 0;
  FlirtReady = 1;
}

// Both must have path status PATH_success; the rest depends on which situation owns the target's
// goal, and an owner not handled here gives false. The distance is written only when the answer is
// true.
bool mission_seduction::CanFlirt(character_data* spy, float* distance) {
  character_data* target = Target();
  if (!target || !spy || !spy->Object) return false;
  pathing::pathing_state* ps_spy = pathing::GetSubsystem(spy->Object);
  pathing::pathing_state* ps_target = pathing::GetSubsystem(target->Object);
  ASSERT(ps_spy && "ps_spy");
  ASSERT(ps_target && "ps_target");
  if (!ps_spy || !ps_target) return false;
  if (ps_spy->status != pathing::PATH_success || ps_target->status != pathing::PATH_success) return false;
  const float d2 = Distance2(spy, target);
  float d = std::sqrt(d2);
  situation* owner = target->GoalOwner_;
  bool can = false;
  if (owner == &Conversation) {
    if (spy->IsParticipatingInSameGroup(target)) {
      const conversation_data* g = target->group;
      // Within a group the distance is measured along the circle: the angle between the two times
      // their mean distance from the centre. One radian apart at 0.9 and 1.1 from the centre gives
      // 1 * 0.5 * 2.0 = 1.0. No upper limit applies here, unlike in the cases below.
      d = std::fabs(WrapAngle(target->group_angle - spy->group_angle)) * 0.5f *
          (CentreDistance(target, g) + CentreDistance(spy, g));
      can = true;
    }
  } else if (owner == &Looking) {
    looking_data* ld = GetData<looking_data>(&Looking, target, false);
    ASSERT(ld && (ld->State != looking_data::NONE) && ld->LookAreaID &&
           "ld && (ld->State != looking::data::INVALID) && ld->LookAreaID");
    if (ld && ld->LookAreaID) {
      look_area::look_area_data* la = look_area::GetSubsystem(object_system::GetObject(ld->LookAreaID));
      // Being near the target is not enough; the spy must also stand inside the look area the
      // target is using.
      can = la && look_area::FindAreaContaining(la, spy->Object->Position) && d2 <= NearDistance2;
    }
  } else if (owner == &Pedestal) {
    pedestal_data* pd = GetData<pedestal_data>(&Pedestal, spy, false);
    ASSERT(pd && "pd_Spy");
    can = pd && pd->NearPedestalID && d2 <= NearDistance2;
  } else if (owner == &Bookcase) {
    bookcase_data* bs = GetData<bookcase_data>(&Bookcase, spy, false);
    bookcase_data* bt = GetData<bookcase_data>(&Bookcase, target, false);
    ASSERT(bs && "bd_Spy");
    ASSERT(bt && "bd_Target");
    // Both must be at the same bookcase. The first id test keeps two ids of 0 from counting as a
    // match.
    can = bs && bt && bs->NearBookcaseID && bs->NearBookcaseID == bt->NearBookcaseID && d2 <= NearDistance2;
  }
  if (can && distance) *distance = d;
  return can;
}

// Points for a flirt at the present distance, falling in a straight line from the most at 0.8 to
// the least at far. A white flirt in a group at 1.4 earns 34 - 17 * 0.6 / 1.2 = 25.5. Close up,
// two green flirts (102) or three white ones (102) reach 100.
float mission_seduction::FlirtAmount(character_data* spy, bool green) {
  float d = 0;
  if (achieved || !enabled || !CanFlirt(spy, &d)) return 0.0f;
  const float far = spy->IsParticipatingInGroup() ? 2.0f : 1.5f;
  const float most = green ? 51.0f : 34.0f, least = green ? 25.5f : 17.0f;
  if (d <= 0.8f) return most;
  if (d >= far) return least;
  return most - (most - least) * (d - 0.8f) / (far - 0.8f);
}

float mission_seduction::Score(character_data* cd) {
  ASSERT(IsSpy(cd) && "Spy && (Spy->Object->ID == SpyID)");
  if (!IsHumanSpy(cd)) return 0.0f;
  // Above the 1.0 that the guest-list mission scores, so a possible flirt ranks before it.
  return CanFlirt(cd, nullptr) ? 1.1f : 0.0f;
}

void mission_seduction::CharacterTick_Phase1(float, character_data* spy, player_control::state* control) {
  ASSERT(IsSpy(spy) && "Spy && (Spy->Object->ID == SpyID)");
  if (!IsHumanSpy(spy)) return;
  const bool tested = control && control->IsActionTested(control->Spy, this);
  if (!IsFlirtAvailable(spy)) {
    // Losing the chance to flirt voids a running test as well as a result not yet applied.
    if (tested) control->CancelActionTest(this);
    SpyCheck = player_control::OFF;
    return;
  }
  if (!tested) return;
  animation::animated_model* am = animation::GetSubsystem(spy->Object);
  const int32_t r = control->GetActionTestResult(control->Spy, this);
  if (r < player_control::RESULT_MIN) {
    // The start is handled once; later calls during the test stop here, so neither the animation
    // nor the timer restarts.
    if (SpyCheck != player_control::OFF) return;
    ASSERT(r == player_control::TESTING);
    SpyCheck = player_control::TESTING;
    // In a group the talk animation carries the flirt and the timer is 0, so Phase3 can apply the
    // result as soon as it arrives. Outside a group 3 seconds run from the start of the test, and
    // an earlier result waits in SpyCheck.
    if (spy->IsParticipatingInGroup()) {
      PlayFromSet(am, AnimationSets.talks, animation::PLAY_INTERRUPT);
      SpyActionAnimHandle = am ? am->playing.handle : -1;
      GetData<character_conversation_data>(&Conversation, spy, true)->State = character_conversation_data::TALKING;
      FlirtTimer = 0;
    } else {
      FlirtTimer = 3.0f;
    }
    RecordRoundEvent("STb", TargetID, 0, 0, 101);
    return;
  }
  if (SpyCheck != player_control::TESTING) return;  // this result was already taken
  ASSERT(SpyCheck == player_control::TESTING && "SpyCheck == player_control::state::TESTING");
  ASSERT((!spy->IsGoalOwner(&Conversation) || PlaysSet(am, AnimationSets.talks)) &&
         "!Spy->IsGoalOwner(&Conversation) || (am->playing.type == &core_talks)");
  SpyCheck = r;
  // A refusal does not wait for the rest of the 3 seconds.
  if (r == player_control::RESULT_RED) FlirtTimer = 0;
}

// Makes the spy ready for another flirt after Phase3 has cleared FlirtReady. The flirt must have
// become unavailable, and the two must be more than 1.5 apart or just one of them in a group, so
// staying beside the target does not earn a second flirt.
void mission_seduction::CharacterTick_Phase2(float, character_data* spy, player_control::state*) {
  ASSERT(IsSpy(spy) && "Spy && (Spy->Object->ID == SpyID)");
  if (!IsHumanSpy(spy) || FlirtReady || IsFlirtAvailable(spy)) return;
  character_data* target = Target();
  if (!target) return;
  const bool one_in_group = spy->IsParticipatingInGroup() != target->IsParticipatingInGroup();
  if (one_in_group || Distance2(spy, target) > NearDistance2) FlirtReady = 1;
}

void mission_seduction::CharacterTick_Phase3(float dt, character_data* spy, player_control::state* control) {
  ASSERT(IsSpy(spy) && "Spy && (Spy->Object->ID == SpyID)");
  if (!IsHumanSpy(spy)) return;
  if (!IsFlirtAvailable(spy)) {
    FlirtTimer = 0;
    return;
  }
  FlirtTimer -= dt;
  // Needs both an expired timer and a result. If the test takes longer than the timer, the flirt
  // simply waits for it.
  if (FlirtTimer <= 0 && SpyCheck >= player_control::RESULT_MIN) {
    if (SpyCheck == player_control::RESULT_RED) {
      RecordRoundEvent("STn", TargetID, 0, 0, 101);
      character_data* target = Target();
      ASSERT(target && "Target");
      if (target) PostRequest(target, RequestCode("bail"));
    } else {
      // The distance counts as it is now, when the flirt ends, not as it was at the start.
      FlirtLevel += FlirtAmount(spy, SpyCheck == player_control::RESULT_GREEN);
      // The event carries the new level, cut to a whole number and capped at 100: 25.5 is logged
      // as 25.
      RecordRoundEvent("STf", TargetID, 0, 0, uint32_t(std::min(FlirtLevel, 100.0f)));
    }
    SpyCheck = player_control::OFF;
    FlirtTimer = 0;
    // Cleared after a refusal too, so Phase2 has to see the two part before the action is offered
    // again.
    FlirtReady = 0;
    if (FlirtLevel >= 100) {
      achieved = 1;
      RecordRoundEvent("STS", TargetID, 0, 0, 101);
    }
  }
  if (!control) return;
  if (SpyCheck == player_control::OFF) {
    if (FlirtReady) control->AddSpyAction(this, "Flirt With Seduction Target", true, -1);
  } else {
    control->AddBusyNormalAction(&Conversation, ActionValue(&Conversation));
    control->AddBusySpyAction(&Conversation, ActionValue(&Conversation));
  }
}

// Works out the bar without drawing it, and takes the clock as a parameter, so the layout can be
// had without any GL call. An empty result means there is nothing to show.
std::vector<hud_quad> mission_seduction::HUDQuads(float x, float y, float h, double clock_seconds) {
  std::vector<hud_quad> q;
  character_data* spy = CharacterByID(SpyObjectID());
  if (!enabled || achieved || !spy) return q;
  const bool available = IsFlirtAvailable(spy);
  const bool ready = available && FlirtReady;
  const float bh = 0.4f * h, bx = x + 10, by = y + (h - bh) / 2, W = 40;
  const float grey = ready ? 0.95f : 0.65f;
  q.push_back(Quad(bx - 2, by - 2, bx + W + 2, by + bh + 2, grey, grey, grey));
  const float box = GetDefaultFontStringWidth("00") + 1 + GetDefaultFontStringWidth("%");
  q.push_back(Quad(bx + W + 5 - 2, by - 2, bx + W + 5 + box + 2, by + bh + 2, grey, grey, grey));
  // Fills as the 3 second wait runs down: with 1.5 left, 1 - 1.5 / 3 gives half the bar, 20 units.
  if (ready && FlirtTimer > 0)
    q.push_back(Quad(bx, by, bx + W * std::min(1 - FlirtTimer / 3, 1.0f), by + bh / 2, 1, 0, 0));
  const float L = std::min(FlirtLevel / 100, 1.0f);
  if (!FlirtReady) {
    q.push_back(Quad(bx, by, bx + W * L, by + bh, 0.68f, 0, 0));
    return q;
  }
  // Where a white and a green flirt would take the level. At level 50 close to the target these
  // are 0.84 and, capped, 1.0, so a pink piece runs from 0.5 to 0.84 and a light green one from
  // there to the end; green marks a piece that would complete the mission.
  const float Wg = std::min((FlirtLevel + FlirtAmount(spy, false)) / 100, 1.0f);
  const float G = std::min((FlirtLevel + FlirtAmount(spy, true)) / 100, 1.0f);
  const float level_r = ready ? 1.0f : 0.68f;
  // With 2 units or less to go, the forecast would be too thin to see, as at level 96 with 1.6
  // units. The last twentieth of the bar is then drawn in a pulsing green instead.
  if (Wg >= 1 && W * (1 - L) <= 2) {
    q.push_back(Quad(bx, by, bx + W * 0.95f, by + bh, level_r, 0, 0));
    q.push_back(Quad(bx + W * 0.95f, by, bx + W, by + bh, 0, float(0.7 + 0.15 * (1 + std::sin(6 * clock_seconds))), 0));
    return q;
  }
  q.push_back(Quad(bx, by, bx + W * L, by + bh, level_r, 0, 0));
  if (Wg > L) {
    if (Wg >= 1)
      q.push_back(Quad(bx + W * L, by, bx + W * Wg, by + bh, 0.5f, 0.9f, 0.5f));
    else
      q.push_back(Quad(bx + W * L, by, bx + W * Wg, by + bh, 1, 0.6f, 0.6f));
  }
  if (G > Wg) {
    if (G >= 1)
      q.push_back(Quad(bx + W * Wg, by, bx + W * G, by + bh, 0.5f, 0.9f, 0.5f));
    else
      q.push_back(Quad(bx + W * Wg, by, bx + W * G, by + bh, 1, 0.8f, 0.8f));
  }
  return q;
}

void mission_seduction::DrawHUD(float x, float y, float h) {
  const std::vector<hud_quad> q = HUDQuads(x, y, h, GetTimeSeconds());
  if (q.empty()) return;
  DrawQuads(q);
  char text[16];
  snprintf(text, sizeof text, "%d", int(FlirtLevel));
  const float bh = 0.4f * h, bx = x + 10, by = y + (h - bh) / 2;
  // Aligns the number to the right within the width of two digits. The 45 is the bar's width of 40
  // plus the gap of 5, so this and the lines above must change together with HUDQuads.
  const float left = bx + 45 + GetDefaultFontStringWidth("00") - GetDefaultFontStringWidth(text);
  const float ty = by - 3 + std::max(bh - GetDefaultFontHeight(), 0.0f) / 2;
  glColor4f(0, 0, 0, 1);
  DrawDefaultFontString(left, ty, text);
  DrawDefaultFontString(left + GetDefaultFontStringWidth(text) + 1, ty, "%");
}

void mission_seduction::DrawWorld(float) {
  if (!selected || (GameMode != MODE_SPY && GameMode != MODE_NETTEST)) return;
  character_data* target = Target();
  character_data* spy = CharacterByID(SpyObjectID());
  if (!target) return;
  float alpha = 0.5f;
  int style = 2;
  if (spy && IsFlirtAvailable(spy) && FlirtReady) {
    alpha = 0.8f;
    style = 0;
  } else if (achieved) {
    style = 0;
  } else if (enabled && FlirtReady) {
    style = 3;
  }
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const float rgba[4] = {Red[0], Red[1], Red[2], alpha};
  DrawMarker(target, style, rgba);
  glDisable(GL_BLEND);
}

const char* mission_seduction::GetCharacterLabel(uint32_t mode, character_data* cd, float rgb[3]) {
  // Without a character the mission's general label is returned, whether or not it is selected.
  if (!cd) {
    ASSERT(GameMode == MODE_SPY && "GameMode == MODE_SPY");
    if (rgb) std::copy(Red, Red + 3, rgb);
    return "Seduction Target";
  }
  if (selected && cd->is_cast && (mode == MODE_SPY || mode == MODE_NETTEST) && cd->Object && TargetID &&
      cd->Object->ID == TargetID) {
    if (rgb) std::copy(Red, Red + 3, rgb);
    return "Seduction Target";
  }
  return nullptr;
}

bool mission_seduction::GetHighlight(character_data* cd, float* rgb) {
  if (!cd || !cd->Object || !TargetID || cd->Object->ID != TargetID) return false;
  const bool show = GameMode == MODE_SPY || GameMode == MODE_NETTEST || GameState == PRACTICE_RESULTS ||
                    GameState == SPY_SERVER_RESULTS || GameState == SNIPER_CLIENT_RESULTS;
  if (!show) return false;
  if (rgb) std::copy(Red, Red + 3, rgb);
  return true;
}

void mission_seduction::BeginPickMissionData() {
  if (!selected) return;
  ChooserChosen = 0;
  // With nobody to choose from, the mission is dropped altogether instead of waiting for a choice
  // that cannot come.
  if (!MissionServices.SetupChooseCharacters || MissionServices.SetupChooseCharacters() == 0)
    available = enabled = selected = 0;
}

// Returns false until a character has been chosen, so it is to be called again; true means the
// choice is made or was not needed.
bool mission_seduction::TickPickMissionData(float dt) {
  if (!selected) return true;
  ASSERT(SpyObjectID() && "Spy");
  const float rgba[4] = {Red[0], Red[1], Red[2], 1};
  ChooserType = CHOOSER_CHARACTER;
  character_data* cd =
      MissionServices.ChooseCharacter ? MissionServices.ChooseCharacter(dt, "Choose Seduction Target", rgba) : nullptr;
  if (!cd || !cd->Object) return false;
  ASSERT(cd->is_ai_controlled && "Target->is_ai_controlled");
  TargetID = cd->Object->ID;
  cd->is_special = false;
  RecordRoundEvent("STc", TargetID, 0, 3, 101);
  return true;
}

// Casts a target at random, without the chooser. If no character can be had, the mission is
// switched off.
void mission_seduction::Activate() {
  if (character_data* cd = CastRandomCharacter()) {
    TargetID = cd->Object->ID;
    enabled = 1;
    cd->is_special = false;
  } else {
    available = enabled = selected = 0;
  }
}

void mission_seduction::WriteState(arithmetic_encoder& e) {
  WriteCharacterRef(e, Target());
  e.encode(achieved ? 1 : 0, 2);
}

void mission_seduction::ReadState(arithmetic_decoder& d) {
  character_data* cd = ReadCharacterRef(d, "seduction target");
  // Decoded even when no target was found, in the order WriteState used, so that whatever follows
  // in the stream stays aligned. FlirtLevel is not part of it.
  const uint32_t done = d.decode(2);
  if (cd) {
    TargetID = cd->Object->ID;
    cd->is_cast = true;
    cd->is_special = false;
  }
  achieved = done != 0;
}

bool mission_seduction::WriteJournal(property* entry) {
  SetSubPropertyInt(entry, "TargetID", int32_t(TargetID));
  SetSubPropertyFloat(entry, "FlirtLevel", FlirtLevel);
  return true;
}

void mission_seduction::GetDebugString(morricklib::text_block& text, character_data* cd) {
  ASSERT(IsSpy(cd) && "Spy && (Spy->Object->ID == SpyID)");
  text.PrintLine("%d %d %.1f", int(FlirtReady), cd ? int(IsFlirtAvailable(cd)) : 0, double(FlirtLevel));
}

// Variant ~0 asks for the number of variants, 2. Variant 1 succeeds but plays nothing, leaving the
// character with its animations cleared.
uint32_t mission_seduction::StartPreview(character_data* cd, uint32_t variant) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  if (am) animation::ClearAnimations(am, true, true, false);
  if (variant == ~0u) return 2;
  ASSERT(cd && (variant < 2) && "cd && (Variant < 2)");
  if (!am || variant >= 2) return 0;
  if (variant == 0) {
    PlayFromSet(am, AnimationSets.listens, animation::PLAY_QUEUE);
    PlayFromSet(am, AnimationSets.talks, animation::PLAY_QUEUE);
  }
  return 1;
}

void mission_seduction::TickPreview(float, character_data* cd, uint32_t variant) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  // Queues the next listen and talk pair when the queue has run empty, which keeps variant 0 going
  // until EndPreview.
  if (!am || variant != 0 || !NothingQueued(am)) return;
  PlayFromSet(am, AnimationSets.listens, animation::PLAY_QUEUE);
  PlayFromSet(am, AnimationSets.talks, animation::PLAY_QUEUE);
}

void mission_seduction::EndPreview(character_data* cd, uint32_t) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  if (am) animation::ClearAnimations(am, true, true, false);
}

}  // namespace situations
