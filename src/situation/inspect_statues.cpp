/*
 * Runs the spy's mission of inspecting statues while holding one at a pedestal. Phase 3 works out
 * up to three targets and offers an action for each; phase 1 turns a finished action test into a
 * timed inspection; phase 3 then counts it down, marks the statue and completes the mission at the
 * required number. Slot 0 is the left neighbour, 1 the right and 2 the held statue, and this index
 * is shared by the targets, the labels, the event codes and the action ids. The statue's colour is
 * saved when an inspection starts, blinks while it runs and is restored if it breaks off.
 */
#include "situation/inspect_statues.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/arithmetic_coder.h"
#include "base/gl/simple_font.h"
#include "base/log.h"
#include "base/math1d.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "situation/object_commands.h"
#include "situation/pedestal.h"
#include "situation/player_actions.h"
#include "situation/shared.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/object_desc.h"

namespace situations {

const float InspectionDurations[3][3] = {{7.0f, 5.5f, 4.0f}, {5.0f, 4.0f, 3.0f}, {3.5f, 2.5f, 2.0f}};

namespace {

constexpr float InspectedColour[3] = {0.1f, 0.1f, 0.9f};
constexpr float Idle = 3.4028235e38f;
// Squared, so distances are compared without a root. Height counts as well as the ground plan.
constexpr float NeighbourDistance2 = 0.49f;  // 0.7 m
const char* const Labels[3] = {"Inspect Left Neighboring Statue", "Inspect Right Neighboring Statue",
                               "Inspect Held Statue"};
const char* const Codes[3] = {"ISl", "ISr", "ISi"};

// Only the count that GetAllObjectsByType returns is used; the list is dropped.
uint32_t LivePedestals() {
  std::vector<object_system::object*> pedestals;
  return object_system::GetAllObjectsByType(object_types::PEDESTAL, pedestals, NotDestroyedFilter);
}

// Accepts a null record, so callers may pass a lookup that did not create one.
bool HoldsStatueAtPedestal(const pedestal_data* d) {
  return d && d->NearPedestalID && d->State == pedestal_data::HOLDING_STATUE;
}

void Rect(float x0, float y0, float x1, float y1, float r, float g, float b) {
  glColor3f(r, g, b);
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
}

}  // namespace

// The preview pointers are only forgotten here; EndPreview is what destroys the objects.
void mission_inspect_statues::Init() {
  InspectTimer = InspectDuration = 0;
  InspectingStatueID = 0;
  std::fill(std::begin(InspectableStatueIDs), std::end(InspectableStatueIDs), 0u);
  InspectionStreak = 0;
  NumRequiredInspections = 0;
  InspectedStatueIDs.clear();
  std::fill(std::begin(PreviewStatues), std::end(PreviewStatues), nullptr);
  std::fill(std::begin(PreviewPedestals), std::end(PreviewPedestals), nullptr);
}

void mission_inspect_statues::SetParams(const char* params) {
  // Init sets the required count to 0, so it has to run before any new parameters are taken in.
  Init();
  situation::SetParams(params);
}

bool mission_inspect_statues::ParseLevelParameters(const char* params) {
  ASSERT(params && Level && "params && Level");
  if (!params) return false;
  char format[64];
  // Builds a scan format from the content name followed by a comma and "%d". A missing or negative
  // number is logged and treated as 0.
  snprintf(format, sizeof format, "%s, %%d", GetContentName());
  int n = 0;
  if (sscanf(params, format, &n) != 1 || n < 0) {
    LogPrintf(0, "bad inspect_statues ParseLevelParameters: %d, \"%s\"\n", n, params);
    n = 0;
  }
  // No count, or 0, asks for half the pedestals, in every game set-up (not only where Activate
  // runs), so that the mission can always be completed where it is offered.
  NumRequiredInspections = n > 0 ? uint32_t(n) : LivePedestals() / 2;
  return NumRequiredInspections > 0;
}

// Fills in the count if it is still 0. If there are too few pedestals even for that, all three
// flags go off and the mission is not offered.
void mission_inspect_statues::Activate() {
  if (NumRequiredInspections == 0) NumRequiredInspections = LivePedestals() / 2;
  const uint8_t on = NumRequiredInspections != 0;
  available = selected = enabled = on;
}

const char* mission_inspect_statues::GetName(bool withCount) {
  if (withCount && NumRequiredInspections) {
    if (NumRequiredInspections == 1)
      snprintf(NameBuffer, sizeof NameBuffer, "Inspect 1 Statue");
    else
      snprintf(NameBuffer, sizeof NameBuffer, "Inspect %d Statues", int(NumRequiredInspections));
    // The text lives in one buffer, so the next call with a count overwrites it.
    return NameBuffer;
  }
  return situation::GetName(withCount);
}

// Reads the targets left by the last phase 3 and looks the pedestal record up without creating it,
// so scoring changes nothing.
float mission_inspect_statues::Score(character_data* cd) {
  if (!IsHumanSpy(cd)) return 0.0f;
  pedestal_data* d = GetData<pedestal_data>(&Pedestal, cd, false);
  if (!HoldsStatueAtPedestal(d)) return 0.0f;
  for (uint32_t id : InspectableStatueIDs)
    if (id) return 1.0f;
  return 0.0f;
}

// UpdateTargets filters with this, so a finished statue does not become a target again.
bool mission_inspect_statues::Inspected(uint32_t statue) const {
  return std::find(InspectedStatueIDs.begin(), InspectedStatueIDs.end(), statue) != InspectedStatueIDs.end();
}

// Fills the three target slots and tells whether they changed. When the spy holds no statue at a
// pedestal it returns false and leaves the old slots, so phase 3 tests for that case itself.
bool mission_inspect_statues::UpdateTargets(character_data* spy) {
  pedestal_data* d = GetData<pedestal_data>(&Pedestal, spy, true);
  if (!HoldsStatueAtPedestal(d)) return false;
  object_system::object* near = object_system::GetObject(d->NearPedestalID);
  ASSERT(near && "near pedestal");
  if (!near) return false;
  const uint32_t held = PedestalStatue(near->ID);
  ASSERT(held && "HeldStatueID");
  uint32_t next[3] = {0, 0, 0};
  next[2] = held && !Inspected(held) ? held : 0;
  std::vector<object_system::object*> pedestals;
  object_system::GetAllObjectsByType(object_types::PEDESTAL, pedestals, NotDestroyedFilter);
  // Drops the spy's own pedestal, those 0.7 m or more away, and those whose statue is gone, is not
  // attached to them now or has been inspected. A pedestal 0.5 m off gives 0.25 and stays.
  std::erase_if(pedestals, [&](object_system::object* p) {
    if (p == near) return true;
    const vector_3 v = p->Position - near->Position;
    if (v.x * v.x + v.y * v.y + v.z * v.z >= NeighbourDistance2) return true;
    const uint32_t statue = PedestalStatue(p->ID);
    object_system::object* s = statue ? object_system::GetObject(statue) : nullptr;
    attachment::attachment_data* ad = s ? attachment::GetSubsystem(s) : nullptr;
    return !ad || ad->ParentID != p->ID || Inspected(statue);
  });
  // The sign of the projection on (cos f, sin f) decides the side: at facing 0, a pedestal towards
  // +x is on the right and one towards -x on the left. Exactly 0 counts as left. The first
  // pedestal found on a side is used.
  const float f = spy->Object->Facing;
  const float ax = std::cos(f), ay = std::sin(f);
  for (int k = 0; k < 2; ++k)
    for (object_system::object* p : pedestals) {
      const vector_3 v = p->Position - spy->Object->Position;
      const bool right = v.x * ax + v.y * ay > 0;
      if (right == (k == 1)) {
        next[k] = PedestalStatue(p->ID);
        break;
      }
    }
  // The comparison must come before the copy, which overwrites the old slots.
  const bool changed = !std::equal(std::begin(next), std::end(next), std::begin(InspectableStatueIDs));
  std::copy(std::begin(next), std::end(next), InspectableStatueIDs);
  return changed;
}

void mission_inspect_statues::CharacterTick_Phase1(float, character_data* cd, player_control::state* control) {
  if (!IsHumanSpy(cd)) return;
  ASSERT(control && "Control");
  if (!control || !control->IsActionTested(control->Spy, this)) return;
  pedestal_data* d = GetData<pedestal_data>(&Pedestal, cd, true);
  // The statue was put down during the test, so the test is dropped and no inspection starts.
  if (d->State != pedestal_data::HOLDING_STATUE) {
    control->CancelActionTest(this);
    return;
  }
  ASSERT(d->NearPedestalID && "d->NearPedestalID");
  ASSERT((cd->holding_left || cd->holding_right) && "Spy->holding_left || Spy->holding_right");
  int32_t id = -1;
  const int32_t result = control->GetActionTestResult(control->Spy, this, &id);
  ASSERT(uint32_t(id) < 3 && "ActionID < 3");
  // The unsigned cast also rejects an id of -1. A slot may have emptied since its action was
  // offered, and a test still running gives no result yet.
  if (uint32_t(id) >= 3 || !InspectableStatueIDs[id] || result <= player_control::TESTING) return;
  // For example, a first inspection in the first row lasts 7.0 s; if the test took 1.5 s,
  // InspectTimer starts at 5.5.
  InspectDuration = InspectionDurations[result - player_control::RESULT_MIN][std::min(InspectionStreak, 2u)];
  // The time the test took counts towards the inspection.
  InspectTimer =
      InspectDuration - (player_control::GetActionTestDuration() - control->GetActionTestTime(control->Spy, this));
  InspectingStatueID = InspectableStatueIDs[id];
  // The colour has to be read before DrawWorld starts to blink the statue, or the tint would be
  // saved as the original.
  const bool coloured = FirstMeshColour(InspectingStatueID, SavedColor);
  ASSERT(coloured && "mc && !mc->Meshes.empty()");
}

void mission_inspect_statues::CharacterTick_Phase3(float dt, character_data* cd, player_control::state* control) {
  if (!IsHumanSpy(cd) || !enabled || achieved) return;
  ASSERT(control && "Control");
  if (!control) return;
  // The slot is looked up before UpdateTargets rewrites the slots; 3 means that no inspection is
  // running.
  uint32_t index = 3;
  if (InspectingStatueID) {
    index = uint32_t(std::find(std::begin(InspectableStatueIDs), std::end(InspectableStatueIDs), InspectingStatueID) -
                     std::begin(InspectableStatueIDs));
    ASSERT(index < 3 && "idx < 3");
  }
  // UpdateTargets comes first in the condition so that it runs on each tick that gets here. The
  // inspection breaks off when its slot holds another statue or none, even if the statue only
  // moved from the left slot to the right because the spy turned.
  if (UpdateTargets(cd) && InspectingStatueID && (index >= 3 || InspectableStatueIDs[index] != InspectingStatueID)) {
    RecordRoundEvent("ISc", InspectingStatueID, 0, 0, 101);
    ColourMeshes(InspectingStatueID, SavedColor);
    InspectingStatueID = 0;
  }
  pedestal_data* d = GetData<pedestal_data>(&Pedestal, cd, true);
  // Letting go of the statue or leaving the pedestal ends the inspection and the streak, so the
  // next one starts again at the longest duration of its row.
  if (!HoldsStatueAtPedestal(d)) {
    if (InspectingStatueID) ColourMeshes(InspectingStatueID, SavedColor);
    InspectingStatueID = 0;
    InspectionStreak = 0;
    return;
  }
  if (!InspectableStatueIDs[0] && !InspectableStatueIDs[1] && !InspectableStatueIDs[2]) return;
  if (!InspectingStatueID) {
    // The slot index goes out as the action id, and phase 1 gets it back from the action test.
    for (int32_t k = 0; k < 3; ++k)
      if (InspectableStatueIDs[k]) control->AddSpyAction(this, Labels[k], true, k);
    return;
  }
  // While the inspection runs, the mission shows as busy among both the normal and the spy
  // actions, and no new target is offered.
  InspectTimer -= dt;
  control->AddBusyNormalAction(this, 0);
  control->AddBusySpyAction(this, 0);
  if (InspectTimer > 0) return;
  ASSERT(index < 3 && "InspectingIndex < 3");
  if (index >= 3) return;
  RecordRoundEvent(Codes[index], InspectingStatueID, 0, 0, 101);
  InspectedStatueIDs.push_back(InspectingStatueID);
  ++InspectionStreak;
  ColourMeshes(InspectingStatueID, InspectedColour);
  InspectingStatueID = 0;
  // The list grows by one statue at a time, so the equality test cannot step over the goal.
  if (InspectedStatueIDs.size() == NumRequiredInspections) {
    RecordRoundEvent("ISI", 0, 0, 0, 101);
    achieved = 1;
  }
}

void mission_inspect_statues::DrawHUD(float x, float y, float h) {
  if (!enabled || achieved) return;
  const float cy = y + h / 2;
  const float left = x + 10;
  glDisable(GL_TEXTURE_2D);
  if (InspectingStatueID) {
    // The running inspection's progress.
    const float half = 0.4f * h / 2;
    Rect(left - 2, cy - half - 2, left + 40 + 2, cy + half + 2, 0.95f, 0.95f, 0.95f);
    // With a duration of 4 s and 1 s left, this is 0.75 and the bar is 30 of 40 units wide. The
    // clamp covers a timer outside the range, the test a duration of 0.
    const float done = InspectDuration > 0 ? std::clamp((InspectDuration - InspectTimer) / InspectDuration, 0.0f, 1.0f) : 0;
    Rect(left, cy - half, left + 40 * done, cy + half, 1, 0, 0);
    return;
  }
  // One box per statue to inspect, filled for those inspected; brighter while the spy can inspect.
  const uint32_t spy = Services.SpyID ? Services.SpyID() : 0;
  character_data* cd = spy ? character::GetSubsystem(spy) : nullptr;
  const float grey = cd && HoldsStatueAtPedestal(GetData<pedestal_data>(&Pedestal, cd, false)) ? 0.95f : 0.65f;
  const float side = 0.3f * h;
  for (uint32_t i = 0; i < NumRequiredInspections; ++i) {
    // With h at 40 a box is 12 wide and the next starts 20 further on. The larger rectangle is
    // drawn first, so the fill leaves a border of 2 units.
    const float x0 = left + float(i) * (side + 8);
    Rect(x0 - 2, cy - side / 2 - 2, x0 + side + 2, cy + side / 2 + 2, grey, grey, grey);
    const float fill = i < InspectedStatueIDs.size() ? grey : 0.0f;
    Rect(x0, cy - side / 2, x0 + side, cy + side / 2, fill, fill, fill);
  }
}

void mission_inspect_statues::DrawWorld(float) {
  if ((GameMode != MODE_SPY && GameMode != MODE_NETTEST) || !InspectingStatueID) return;
  // The sum of whole seconds and thirds changes parity every third of a second: 2.5 s left gives 2
  // + 1, odd, so the inspected colour; 2.1 gives 2 + 0, the saved one; 1.9 gives 1 + 2, tinted
  // again.
  const int k = int(InspectTimer), j = int(3.0f * Fraction(InspectTimer));
  ColourMeshes(InspectingStatueID, (k + j) % 2 ? InspectedColour : SavedColor);
}

// Keeps NumRequiredInspections, so the mission restarts with the same goal.
void mission_inspect_statues::ResetProgress() {
  achieved = 0;
  InspectedStatueIDs.clear();
  InspectionStreak = 0;
  RestoreAllStatues();
}

uint32_t mission_inspect_statues::StartPreview(character_data* cd, uint32_t variant) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  if (am) animation::ClearAnimations(am, true, true, true);
  if (variant == ~0u || !am) return 1;
  ASSERT(variant == 0 && "variant == 0");
  // The pedestals and statues are built once and reused by later starts until EndPreview clears
  // the pointers.
  if (!PreviewPedestals[0]) {
    for (int i = 0; i < 3; ++i) PreviewPedestals[i] = MakePreviewPedestal();
    // All three pedestals or none: after a partial failure the pointers go back to null, so the
    // next start tries again.
    if (!PreviewPedestals[0] || !PreviewPedestals[1] || !PreviewPedestals[2]) {
      for (object_system::object*& p : PreviewPedestals) {
        DestroyPreviewObject(p);
        p = nullptr;
      }
      return 1;
    }
    // The first and last pedestal go half a metre to either side of the middle one, whose statue
    // the character then holds.
    PreviewPedestals[0]->Position.x = 0.5f;
    PreviewPedestals[2]->Position.x = -0.5f;
    const std::vector<object_system::object*> statues = MakePreviewStatues(PreviewPedestals, 3);
    ASSERT(statues.size() == 3 && "Statues.size() == 3");
    for (size_t i = 0; i < 3 && i < statues.size(); ++i) PreviewStatues[i] = statues[i];
  }
  HoldForPreview(cd, PreviewStatues[1], true);
  return 1;
}

void mission_inspect_statues::TickPreview(float, character_data* cd, uint32_t) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  // Adds a look and a look idle only when the queue has run empty; otherwise it would grow with
  // each tick.
  if (!am || !am->queue.empty()) return;
  PlayFrom(am, character::core_statue_looks, animation::PLAY_QUEUE, true);
  PlayFrom(am, character::core_statue_look_idles, animation::PLAY_QUEUE, true);
}

void mission_inspect_statues::EndPreview(character_data* cd, uint32_t) {
  for (int i = 0; i < 3; ++i) {
    ASSERT(PreviewStatues[i] && PreviewPedestals[i] && "preview statues and pedestals");
    DestroyPreviewObject(PreviewStatues[i]);
    DestroyPreviewObject(PreviewPedestals[i]);
    // StartPreview tests these pointers, so they must be null for the next preview to build new
    // objects.
    PreviewStatues[i] = PreviewPedestals[i] = nullptr;
  }
  if (animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr)
    animation::ClearAnimations(am, true, true, true);
}

// Only the achieved flag is sent, as one of two symbols; ReadState must decode with the same
// range. The list of inspected statues is not part of this state.
void mission_inspect_statues::WriteState(arithmetic_encoder& e) { e.encode(achieved ? 1 : 0, 2); }
void mission_inspect_statues::ReadState(arithmetic_decoder& d) { achieved = d.decode(2) != 0; }

bool mission_inspect_statues::WriteJournal(property* entry) {
  SetSubPropertyInt(entry, "NumRequiredInspections", int32_t(NumRequiredInspections));
  SetSubPropertyInt(entry, "NumInspections", int32_t(InspectedStatueIDs.size()));
  return true;
}

void mission_inspect_statues::GetDebugString(morricklib::text_block& text, character_data* cd) {
  pedestal_data* d = cd ? GetData<pedestal_data>(&Pedestal, cd, false) : nullptr;
  const uint32_t near = d ? d->NearPedestalID : 0;
  text.PrintLine("%d, near: %03x, ins: %03x %03x/%03x/%03x %d, Timer: %.1f", near != 0, near, InspectingStatueID,
                 InspectableStatueIDs[0], InspectableStatueIDs[1], InspectableStatueIDs[2], int(InspectionStreak),
                 InspectTimer == Idle ? 0.0f : InspectTimer);
}

namespace {
mission_inspect_statues InspectStatuesObject;
}

situation& InspectStatues = InspectStatuesObject;

}  // namespace situations
