/*
 * Runs one frame of the party on the spy's machine. DoServerObjectTicks ticks the situations,
 * takes each computer-led character through three phases in ranked order, hands the player's spy
 * to TickSpy, and only then moves the objects. TickSpy turns FrameInput and the spy's key flags
 * into walking goals, keeps his conversation membership in step with his walk, and runs the same
 * phases with the player's control, which collects the actions on offer. FrameInput therefore has
 * to be filled before the tick. InstallScheduleServices connects the behaviours' commands to the
 * functions that carry them out.
 */
#include "match/spy_server_schedule.h"

#include <algorithm>
#include <cmath>

#include "base/assert.h"
#include "base/profiler.h"
#include "match/match_play.h"
#include "match/network_wrappers.h"
#include "match/player_control.h"
#include "match/round_events.h"
#include "match/spy_server.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/look_area/look_area.h"
#include "object/subsystems/pathing/pathing.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "situation/behaviour_animations.h"
#include "situation/character_fields.h"
#include "situation/conversation_data.h"
#include "situation/drinks.h"
#include "situation/object_commands.h"
#include "match/effects_packet.h"
#include "situation/shared.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/object_desc.h"

namespace spy_server {

using situations::situation;

// The input of the current frame, read by DoServerObjectTicks, TickSpy and KeyWalk and not changed
// by them.
frame_input FrameInput;
// Each hook may be empty: without GatherCharacters the managed objects are searched, and without
// UpdateObjects the objects are not moved.
schedule_hooks ScheduleHooks;

namespace {

// A marker, not an angle; it is compared for exact equality before a facing is used.
constexpr float KeepFacing = pathing::PATH_KEEP_FACING;
// The size of the frame's fixed array. Characters beyond it are not gathered and so not ticked.
constexpr uint32_t MaxCharacters = 256;

// Refuses NaN, infinities and denormals. Zero needs its own test because isnormal is false for it,
// and it is an ordinary score.
bool NormalOrZero(float f) { return f == 0.0f || std::isnormal(f); }

// 0 means that there is no spy, or that the service is not installed.
uint32_t SpyID() { return situations::Services.SpyID ? situations::Services.SpyID() : 0; }

// The character list is gathered into a fixed array so that a frame allocates nothing.
uint32_t GatherCharacters(character_data** out, uint32_t max) {
  if (ScheduleHooks.GatherCharacters) return ScheduleHooks.GatherCharacters(out, max);
  uint32_t n = 0;
  for (object_system::object* o : object_system::ManagedObjects) {
    if (n >= max) break;
    // Destroyed objects can still be in the list and must not be ticked.
    if (!o || o->Flags & object_system::object::DESTROYED) continue;
    if (character_data* cd = character::GetSubsystem(o)) out[n++] = cd;
  }
  return n;
}

// Runs one phase of every situation in ranked order. The callers finish a phase for the whole list
// before starting the next, so a later phase can build on what all the situations did in the
// earlier one.
void RunPhase(int phase, float dt, character_data* cd, situation** list, const situation_score* ranked, uint32_t n,
              player_control::state* control, bool set_priority) {
  for (uint32_t k = 0; k < n; ++k) {
    situation* s = list[ranked[k].Index];
    ASSERT(s && "Situation");
    if (!s) continue;
    // Tells the control the score of the situation about to run. Only TickSpy asks for it, in
    // phase 3, where the actions are offered.
    if (set_priority && control) control->CurrentActionPriority = ranked[k].Score;
    switch (phase) {
      case 1: s->CharacterTick_Phase1(dt, cd, control); break;
      case 2: s->CharacterTick_Phase2(dt, cd, control); break;
      default: s->CharacterTick_Phase3(dt, cd, control); break;
    }
  }
}

}  // namespace

// Ordinary behaviours come before missions whatever their scores, then higher scores first, then
// list order. A mission with 0.9 at index 0 and two behaviours with 0.2 at 1 and 2 are run as 1,
// 2, 0.
bool RanksBefore(const situation_score& a, const situation_score& b) {
  if (!a.IsMission && b.IsMission) return true;
  if (a.IsMission && !b.IsMission) return false;
  if (b.Score < a.Score) return true;
  ASSERT(NormalOrZero(a.Score) && NormalOrZero(b.Score) && "isnormal(a.Score) && isnormal(b.Score)");
  // std::sort may reorder equals, so ties are settled by list position to keep the order the same
  // from run to run.
  if (a.Score == b.Score) return a.Index < b.Index;
  // Unordered scores (NaN) fall back on the list position so the order stays total.
  if (!(a.Score < b.Score)) return a.Index < b.Index;
  return false;
}

// Scores each situation once, before sorting, so the comparison works on fixed numbers. An empty
// entry counts as a behaviour with score 0, and RunPhase skips it. out must have room for n
// entries.
void RankSituations(character_data* cd, situation** list, uint32_t n, situation_score* out) {
  for (uint32_t i = 0; i < n; ++i) {
    situation* s = list[i];
    out[i].Score = s ? s->Score(cd) : 0.0f;
    out[i].Index = i;
    out[i].IsMission = s ? s->IsMission != 0 : false;
  }
  std::sort(out, out + n, RanksBefore);
}

void RunCharacterSituations(float dt, character_data* cd, situation** list, uint32_t n,
                            player_control::state* control) {
  // The count must stay below MaxNumAllSituations, the size of the array on the stack. An empty
  // list is refused as well.
  const bool ok = n && list && n < situations::MaxNumAllSituations;
  ASSERT(ok && "NumSituations && Situations && (NumSituations < situations::MaxNumAllSituations)");
  if (!ok) return;
  situation_score ranked[situations::MaxNumAllSituations];
  // Counted before scoring here, so the scores see the new count; TickSpy ranks first and counts
  // afterwards.
  ++situations::TickCount(cd);
  RankSituations(cd, list, n, ranked);
  RunPhase(1, dt, cd, list, ranked, n, control, false);
  RunPhase(2, dt, cd, list, ranked, n, control, false);
  // Cleared between phases 2 and 3: requests left by the last frame's phase 3 can still be read in
  // phases 1 and 2, and phase 3 starts with an empty list.
  situations::Requests(cd).clear();
  RunPhase(3, dt, cd, list, ranked, n, control, false);
}

void InstallScheduleServices() {
  situations::ObjectOfInterestWriter = &::SetObjectOfInterest;
  // The behaviours' object, sound and clock changes reach the sniper through the wrappers.
  situations::ObjectCommands.CreateAttachedObj = &::CreateAttachedObj;
  situations::ObjectCommands.AttachObj = &::AttachObj;
  situations::ObjectCommands.DestroyObj = &::DestroyObj;
  situations::ObjectCommands.DetachHolding = &::DetachHolding;
  situations::ObjectCommands.PlaySound = &network::PlaySound;
  situations::ObjectCommands.AddMatchTime = &network::AddMatchTime;
  situations::ObjectCommands.SwapStatue = &network::SwapStatue;
  // The drinks, the waiter's tray and the briefcase: objects, cycles, fades and sounds the sniper
  // sees, and the scheduler's standing helpers they share with the conversation behaviour.
  situations::item_commands& items = situations::ItemCommands;
  // Hands back the new object's id instead of a pointer, or 0 when none was created.
  items.CreateAttached = [](uint32_t type, uint32_t sub_type, uint32_t parent, uint32_t hardpoint) {
    object_system::object* o = ::CreateAttachedObj(type, sub_type, parent, hardpoint);
    return o ? o->ID : 0u;
  };
  items.Destroy = &::DestroyObj;
  items.Attach = &::AttachObj;
  items.ClearCycle = &::ClearCycle;
  items.PlaySound = [](const char* file, bool caption) { network::PlaySound(file, false, 1.0f, 0.0f, 1.0f, caption); };
  items.FadeObject = &network::FadeObject;
  // Position and orientation are separate wrapper calls, so placing an object takes both.
  items.PlaceObject = [](uint32_t id, const vector_3& position, const matrix_3x3& rotation) {
    network::SetObjectPosition(id, position);
    network::SetObjectOrientation(id, rotation);
  };
  items.QueueListening = &QueueGroupListeningAnimations;
  items.LookAtTalker = &LookAtGroupTalker;
  items.RestingFacing = &ChooseRestingFacing;
}

// The order matters: situations first, then the computer-led characters, the spy, the situations'
// PostTick, and the objects last, so that walks and animations asked for in this frame already
// move in it. While paused the situations and characters are skipped, but TickSpy still runs and
// the objects are updated by 0 seconds.
void DoServerObjectTicks(float dt, bool tick_spy) {
  PROF_ZONE("DoServerObjectTicks");
  ASSERT(Level && "Level");
  const bool paused = FrameInput.paused;
  if (!paused) {
    for (uint32_t i = 0; i < situations::NumAllSituations; ++i) {
      ASSERT(situations::AllSituations[i] && "situations::AllSituations[i]");
      if (situations::AllSituations[i]) situations::AllSituations[i]->Tick(dt, 0);
    }
    character_data* cast[MaxCharacters];
    // The cast is collected before any character runs, so objects created by a behaviour do not
    // disturb the loop.
    const uint32_t count = GatherCharacters(cast, MaxCharacters);
    for (uint32_t c = 0; c < count; ++c) {
      character_data* cd = cast[c];
      // The player's spy is left to TickSpy. A spy led by the computer is run here like anyone
      // else.
      if (!cd->is_ai_controlled) continue;
      situation** list = nullptr;
      const uint32_t n = situations::GetSituationsForCharacter(cd, &list);
      // Without a control, the situations have no action list to offer to.
      RunCharacterSituations(dt, cd, list, n, nullptr);
    }
  }
  if (tick_spy) TickSpy(dt);
  if (!paused) {
    for (uint32_t i = 0; i < situations::NumAllSituations; ++i) {
      ASSERT(situations::AllSituations[i] && "situations::AllSituations[i]");
      if (situations::AllSituations[i]) situations::AllSituations[i]->PostTick(dt, 0);
    }
  }
  pathing::pathing_state* ps = pathing::GetSubsystem(SpyID());
  const int before = ps ? ps->status : pathing::PATH_success;
  if (ScheduleHooks.UpdateObjects) ScheduleHooks.UpdateObjects(paused ? 0.0f : dt);
  // Looked up again, because the update may have removed the subsystem. No pathing counts as
  // PATH_success, that is, standing.
  ps = pathing::GetSubsystem(SpyID());
  const int after = ps ? ps->status : pathing::PATH_success;
  // Setting off or arriving during the update resets the chosen action, since what was on offer
  // depended on where the spy stood.
  if (before != after) player_control::PlayerControl.ResetActionIndices();
}

// Angle 0 looks along +y and grows anticlockwise. From (0, 0) towards (0, 1), atan2(-1, 0) is
// -pi/2 and the result 0; towards (1, 0) it is pi + pi/2. The result is not brought back into the
// range from -pi to pi.
float FacingTowards(const vector_3& p, const vector_3& t) {
  return std::atan2(p.y - t.y, p.x - t.x) + float(M_PI) / 2.0f;
}

namespace {

// Squared, so callers compare it with the radius squared and need no root. Height counts too.
float GroupDist2(const vector_3& a, const vector_3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// The group whose centre is nearest (a later one must be strictly nearer), optionally only among
// those whose circle holds the point.
conversation_data* NearestGroup(const vector_3& p, bool inside_only, float* d2_out) {
  conversation_data* best = nullptr;
  float best_d2 = 0;
  if (!Level) return nullptr;
  for (conversation_data* g : Level->ConversationGroups) {
    if (!g) continue;
    const float d2 = GroupDist2(p, g->centre);
    // A point exactly on the circle counts as inside.
    if (inside_only && d2 > g->radius * g->radius) continue;
    if (!best || d2 < best_d2) {
      best = g;
      best_d2 = d2;
    }
  }
  // Without any group the distance written is 0, which looks like standing at a centre, so callers
  // must check the returned group first.
  if (d2_out) *d2_out = best_d2;
  return best;
}

}  // namespace

// Decides by the first rule that fits: the centre of the group whose circle holds the point, a
// bookcase's look area, any other look area, and last the current facing or KeepFacing. A caller
// that passes keep_current as false must be ready for KeepFacing.
float ChooseRestingFacing(character_data* cd, const vector_3& point, bool keep_current) {
  if (conversation_data* g = NearestGroup(point, true, nullptr)) return FacingTowards(point, g->centre);
  // A look area's angle: the bookcases' first, then anyone's.
  for (bool bookcases_only : {true, false}) {
    for (object_system::object* o : object_system::ManagedObjects) {
      if (!o || (o->Flags & object_system::object::DESTROYED)) continue;
      if (bookcases_only && o->Type != object_types::BOOKCASE) continue;
      look_area::look_area_data* la = look_area::GetSubsystem(o);
      uint32_t index = 0;
      if (la && look_area::FindAreaContaining(la, point, &index)) return la->Areas[index].angle;
    }
  }
  if (keep_current && cd && cd->Object) return cd->Object->Facing;
  return KeepFacing;
}

// Turns the direction to the nearest multiple of 45 degrees in world axes. For 0.5 rad, (0.5 + pi)
// / (pi / 4) + 0.5 is 5.14, whose floor 5 gives 5 * pi / 4 - pi = pi / 4.
vector_3 SnapToEightDirections(const vector_3& move) {
  const float pi = float(M_PI);
  const float a = std::atan2(move.y, move.x);
  const float snapped = std::floor((a + pi) / (pi / 4) + 0.5f) * (pi / 4) - pi;
  const float turn = snapped - a, c = std::cos(turn), s = std::sin(turn);
  // Rotating by the difference, rather than building a new vector, keeps the length and the
  // height.
  return vector_3(move.x * c - move.y * s, move.x * s + move.y * c, move.z);
}

namespace {

// A zero vector stays zero instead of becoming NaN.
vector_3 Normalised(const vector_3& v) {
  const float inv = 1.0f / (std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) + 1e-8f);
  return vector_3(v.x * inv, v.y * inv, v.z * inv);
}

// Walking by keys or stick: each frame aims the walk one short step ahead, shortened against
// walls; letting go stops the spy where it stands, turned to a group it stands in.
void KeyWalk(character_data* spy, pathing::pathing_state* ps, animation::animated_model* am, int start_status) {
  // While a walk is under way, the next step is measured from the cell last handed out as its
  // goal, not from the spot the spy has reached between cells.
  vector_3 base = spy->Object->Position;
  if (start_status == pathing::PATH_in_progress && spy->walk_cell_x != -1)
    pathing::pathCellToWorld(&base, spy->walk_cell_x, spy->walk_cell_y, 0);
  // The stick wins over the keys; they are read only when it is exactly centred. Of opposite keys,
  // up and left win.
  float dx = FrameInput.stick_x, dy = FrameInput.stick_y;
  if (dx == 0 && dy == 0) {
    dy = spy->key_up ? 1.0f : spy->key_down ? -1.0f : 0.0f;
    dx = spy->key_left ? -1.0f : spy->key_right ? 1.0f : 0.0f;
  }
  // TickSpy still comes here in the first frame after release because KeyWalking is set. The path
  // to his own position makes no step but turns him to the resting facing, and clearing the flag
  // gives control back to the mouse.
  if (dx == 0 && dy == 0) {
    pathing::pathStop(ps, 0.1f);
    const float facing = ChooseRestingFacing(spy, spy->Object->Position, true);
    pathing::pathTo(ps, spy->Object->Position, 0, &ps->walk_cycle, -1.0f, 0.0f, facing);
    situations::KeyWalking(spy) = false;
    return;
  }
  // Flattened and scaled back to full length, so the camera's tilt does not shorten the forward
  // part against the sideways one.
  vector_3 forward = FrameInput.camera_back * -1.0f;
  forward.z = 0;
  forward = Normalised(forward);
  const vector_3 right = FrameInput.camera_right;
  ASSERT(std::fabs(right.z) < 1e-6f && "fabs(x.z) < 1e-6");
  const vector_3 move = SnapToEightDirections(Normalised(forward * dy + right * dx));
  situations::StartedWalking(spy) = true;
  // Only on the first frame of a key walk; later frames leave the animations alone.
  if (!situations::KeyWalking(spy) && am) animation::ClearNonWalkingActions(am);
  vector_3 target = base;
  for (int k = 0; k < 5; ++k) {
    // Tries 0.46, 0.368, 0.276, 0.184 and 0.092 in turn and keeps the first that ends in an open
    // cell. If none does, the shortest is used all the same.
    const float length = 0.46f - 0.092f * float(k);
    target = vector_3(base.x + length * move.x, base.y + length * move.y, base.z);
    int x, y;
    pathing::pathWorldToCell(&x, &y, target);
    if (pathing::pathTestOpen(x, y, 1, 1)) break;
  }
  if (ps->status == pathing::PATH_in_progress) {
    // The walk goes on with a new goal, and the cell chosen is stored on the spy as the next
    // frame's base.
    pathing::pathNewGoal(ps, target, KeepFacing, &spy->walk_cell_x, &spy->walk_cell_y);
  } else {
    pathing::pathTo(ps, target, 0, &ps->walk_cycle, -1.0f, 0.0f, KeepFacing);
    // A failed start may mean that he stands in a blocked cell, which is checked and mended before
    // the second try.
    if (ps->plan_failures || ps->blocked_steps) {
      // His own footprint is taken off first, or his cell would look blocked by himself.
      pathing::pathUnstampCharacter(ps);
      int x, y;
      pathing::pathWorldToCell(&x, &y, spy->Object->Position);
      if (!internalMcostTest(x, y)) {
        ASSERT(!"spy stuck!");
        vector_3 p;
        const int found = pathing::SpiralSearch(spy->Object->Position, &p, 1, 1);
        ASSERT(found && " verify( pathing::SpiralSearch(ps->Object->Position,&p,1) )");
        // His footprint goes with him, whether or not the walk then finds a way.
        if (found) character::MoveUnstampedWalker(ps, p);
        ps->timer = 0;
      }
      // The footprint has to be back before the path is planned again and other walkers plan
      // around him.
      pathing::pathStampCharacter(ps);
      pathing::pathTo(ps, target, 0, &ps->walk_cycle, -1.0f, 0.0f, KeepFacing);
    }
    // -1 means that no goal cell is known, so the next frame starts from his real position.
    spy->walk_cell_x = spy->walk_cell_y = -1;
  }
  situations::KeyWalking(spy) = true;
  situations::SetObjectOfInterest(spy, 0);
}

}  // namespace

// Queues listening animations until at least the given seconds are planned, but only for a
// character inside a group's circle. With clear set, the old animations go even if he turns out to
// stand outside.
void QueueGroupListeningAnimations(character_data* cd, float until, bool clear) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  ASSERT(am && "am");
  if (!am || !Level) return;
  if (clear) animation::ClearAnimations(am, true, true, false);
  const vector_3 p = cd->Object->Position;
  bool inside = false;
  for (conversation_data* g : Level->ConversationGroups)
    if (g && GroupDist2(p, g->centre) <= g->radius * g->radius) inside = true;
  if (!inside || situations::AnimationSets.listens.empty()) return;
  while (animation::GetTotalRemainingTime(am) < until) {
    // Counts the queue plus the one playing; if a call leaves this unchanged, the remaining time
    // would not grow and the loop would not end.
    const size_t before = am->queue.size() + (am->playing.animid != -1);
    situations::PlayListening(am, animation::PLAY_QUEUE);
    if (am->queue.size() + (am->playing.animid != -1) == before) break;  // nothing could be queued
  }
}

void LookAtGroupTalker(character_data* cd) {
  if (!cd || !cd->Object || !Level) return;
  const vector_3 p = cd->Object->Position;
  for (conversation_data* g : Level->ConversationGroups) {
    // Groups without a talker, or whose circle does not hold the character, are passed over.
    if (!g || !g->talker || GroupDist2(p, g->centre) > g->radius * g->radius) continue;
    animation::animated_model* am = animation::GetSubsystem(cd->Object);
    ASSERT(am && "am");
    // Only a character playing a listening animation turns to the talker, so other animations keep
    // their own gaze.
    if (am && situations::PlaysListening(am) && g->talker->Object) animation::LookAtObject(am, g->talker->Object->ID);
  }
}

void TickSpy(float dt) {
  PROF_ZONE("TickSpy");
  const uint32_t spy_id = SpyID();
  ASSERT(spy_id && Level && "SpyID && Level");
  if (!spy_id || !Level) return;
  character_data* spy = character::GetSubsystem(spy_id);
  if (!spy) return;
  pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
  // After the shot, input, membership and missions all stop for the spy.
  if (CharacterSniped) return;
  if (spy->is_ai_controlled) {
    // The AI walks the spy (scheduled with the AI characters); the player still sees the list
    // of missions he would have once he takes over.
    if (GameMode == MODE_SPY || GameMode == MODE_NETTEST) {
      // The flag is lowered only for this call, because the list of situations depends on it, and
      // has to be raised again before anything else reads it.
      spy->is_ai_controlled = false;
      situation** own = nullptr;
      const uint32_t n = situations::GetSituationsForCharacter(spy, &own);
      spy->is_ai_controlled = true;
      ASSERT(n && own && "NumSpySituations && SpySituations");
      if (n && own) DrawSpyMissionList(own, n);
    }
    return;
  }

  // Taken before the input can change the walk; KeyWalk and the reset of the chosen action near
  // the end both need the status the frame began with.
  const int start_status = ps ? ps->status : pathing::PATH_success;
  auto status = [&] { return ps ? ps->status : pathing::PATH_success; };
  const bool keys = spy->key_up || spy->key_down || spy->key_left || spy->key_right;
  const bool stick = FrameInput.stick_x != 0 || FrameInput.stick_y != 0;
  animation::animated_model* am = animation::GetSubsystem(spy->Object);
  // The mouse leads only when no key walk is running and neither key nor stick is in use.
  if (!situations::KeyWalking(spy) && !keys && !stick) {
    // Where the walk ends, turned the way the spy will stand there.
    auto goal_marker = [&] {
      const float goal_facing = ps->goal_facing == KeepFacing ? spy->Object->Facing : ps->goal_facing;
      match_ui::DrawWalkableMarker(spy, ps->goal, goal_facing);
    };
    float facing = ChooseRestingFacing(spy, FrameInput.cursor_point, false);
    // With no group or look area at the cursor, he ends up facing the way he walked.
    if (facing == KeepFacing) facing = FacingTowards(spy->Object->Position, FrameInput.cursor_point);
    // The cursor's marker: where a click would walk the spy to.
    if (!FrameInput.spy_camera && ActiveInputDevice == MOUSEKEYBOARD_ACTIVE)
      match_ui::DrawWalkableMarker(spy, FrameInput.cursor_point, facing);
    situations::StartedWalking(spy) = false;
    const bool click = FrameInput.walk_clicked || FrameInput.walk_held;
    // Clicks are ignored while the spy camera is on and on ground that is not open.
    if (!FrameInput.spy_camera && click && ps && Level->TestOpenAt(FrameInput.cursor_point) > 0) {
      if (am) animation::ClearNonWalkingActions(am);
      // A fresh click, or a held button while he stands, starts a new path. Holding it during a
      // walk only moves the goal, so the walk is not restarted every frame.
      if (FrameInput.walk_clicked || ps->status == pathing::PATH_success)
        pathing::pathTo(ps, FrameInput.cursor_point, 0, &ps->walk_cycle, -1.0f, 0.0f, facing);
      else
        pathing::pathNewGoal(ps, FrameInput.cursor_point, facing, nullptr, nullptr);
      situations::StartedWalking(spy) = true;
      situations::SetObjectOfInterest(spy, 0);
      goal_marker();
    } else if (status() != pathing::PATH_success) {
      situations::SetObjectOfInterest(spy, 0);
      if (!FrameInput.spy_camera && ps) goal_marker();
    } else if (ps && am && am->model && ps->walk_cycle.animid >= 0) {
      // Standing: a walk cycle still blended in fades out. Asked once, by its target weight:
      // asking again every frame would restart the fade and never let it end.
      RigMixer* mixer = am->model->getMixer();
      RigAnimationCycle* cycle = mixer ? mixer->getAnimationCycle(ps->walk_cycle.animid, 0) : nullptr;
      if (cycle && cycle->getTargetWeight() != 0.0f)
        ::BlendCycle(spy->Object, ps->walk_cycle.animid, 0.0f, ps->walk_cycle.blend_out, 0);
    }
  } else if (ps) {
    KeyWalk(spy, ps, am, start_status);
  }

  // Conversation membership: setting off leaves the group, coming to rest inside a circle joins it.
  float d2 = 0;
  // The nearest centre is taken even if he is outside its circle; the distance is tested against
  // the radius below.
  conversation_data* nearest = NearestGroup(spy->Object->Position, false, &d2);
  // The computer joins a group within a metre of its place, outside the circle as often as not: a
  // spy taken over there is a member wherever he stands, and leaves on setting off all the same.
  if (spy->group && status() != pathing::PATH_success) {
    const bool member = spy->group->IsMember(spy, false);
    if (member || (spy->group == nearest && d2 <= nearest->radius * nearest->radius)) {
      // Recorded only if he really was a member, since Leave is also called while he merely walks
      // through the circle. This tag and the one for joining differ only in the case of the last
      // letter.
      if (member) situations::RecordRoundEvent("CnV", 0, 0, 0, 101);
      spy->group->Leave(spy);
    }
  }
  if (nearest && d2 < nearest->radius * nearest->radius) {
    // Nor does he stay one of the people of a group he was made to join when he stands nearer another.
    if (spy->group && spy->group != nearest && spy->group->IsMember(spy, false)) {
      situations::RecordRoundEvent("CnV", 0, 0, 0, 101);
      spy->group->Leave(spy);
    }
    // The group is noted as soon as he is inside the circle, even while walking; he joins only
    // once he stands.
    spy->group = nearest;
    if (status() == pathing::PATH_success) {
      // Join is called in every frame he stands here, so the event is tied to his not being a
      // member yet.
      if (!nearest->IsMember(spy, true)) situations::RecordRoundEvent("Cnv", 0, 0, 0, 101);
      nearest->Join(spy);
    }
  }
  if (spy->group) spy->group->_Update();

  situation** list = nullptr;
  const uint32_t n = situations::GetSituationsForCharacter(spy, &list);
  ASSERT(n && list && "NumSpySituations && SpySituations");
  if (!n || !list || n >= situations::MaxNumAllSituations) return;
  player_control::state& control = player_control::PlayerControl;
  situation_score ranked[situations::MaxNumAllSituations];
  RankSituations(spy, list, n, ranked);
  // The status after input but before the situations run.
  const int before_situations = status();
  if (!FrameInput.paused) {
    ++situations::TickCount(spy);
    RunPhase(1, dt, spy, list, ranked, n, &control, false);
    // Phases 1 and 2 must not offer actions. Those offered in phase 3 carry the priority that
    // RunPhase sets there.
    ASSERT(control.Normal.Actions.empty() && control.Spy.Actions.empty() &&
           "Control.Normal.Actions.empty() && Control.Spy.Actions.empty()");
    RunPhase(2, dt, spy, list, ranked, n, &control, false);
    ASSERT(control.Normal.Actions.empty() && control.Spy.Actions.empty() &&
           "Control.Normal.Actions.empty() && Control.Spy.Actions.empty()");
    situations::Requests(spy).clear();
    RunPhase(3, dt, spy, list, ranked, n, &control, true);
  }
  // Compares two moments before the situations ran, so only a walk started or stopped by the
  // player's input resets the chosen action here, not one a situation caused.
  if (before_situations != start_status) control.ResetActionIndices();
  // Runs while paused as well, when no situation has offered anything in this frame.
  control.UpdateActions(dt);
  DrawSpyMissionList(list, n);
}

}  // namespace spy_server
