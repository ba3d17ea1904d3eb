/*
 * Answers questions about a character's conversation group, empties its hands, resets it and
 * orders characters for display. Groups, situations and net ids are reached through the Services
 * hooks, and a hook left null gives a neutral answer. Releasing a held object sends it to the
 * placement its own properties describe, provided this character is still its parent. A reset
 * detaches the character from its goal and group, clears its animations and then releases both
 * hands the same way.
 */
#include "object/subsystems/character_data/character_data.h"

#include "base/assert.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"

namespace character {

using object_system::object;

character_services Services;

// A null Owner skips the ownership check. Released at tick 7, the goal becomes free at 8, so
// AcquireGoal refuses it until goal_tick has moved on.
void character_data::ReleaseGoal(situations::situation* Owner) {
  ASSERT(!Owner || (GoalOwner_ == Owner));
  GoalOwner_ = nullptr;
  goal_released = true;
  goal_free_tick = goal_tick + 1;
}

bool character_data::IsParticipatingInGroup() {
  return group && Services.IsGroupMember && Services.IsGroupMember(group, this, true);
}

// Two characters without a group do not share one, and both must have arrived.
bool character_data::IsParticipatingInSameGroup(character_data* other) {
  if (!other || !group || group != other->group) return false;
  return IsParticipatingInGroup() && other->IsParticipatingInGroup();
}

bool character_data::IsAloneInGroup() {
  if (!IsParticipatingInGroup()) return false;
  const size_t people = Services.GroupSize ? Services.GroupSize(group) : 0;
  ASSERT(group && people != 0);
  if (people <= 1) return true;
  for (size_t i = 0; i < people; ++i) {
    character_data* person = Services.GroupPerson ? Services.GroupPerson(group, i) : nullptr;
    ASSERT(person);
    // The hook needs no null check here, because IsParticipatingInGroup returned true only with it
    // set. Members still on their way do not count as company.
    if (person && person != this && Services.IsGroupMember(group, person, true)) return false;
  }
  return true;
}

// A situation's label wins in every mode; the role names are a fallback for the sniper alone. In
// that mode the colour and fromSituation are written even if the result is null, while in other
// modes without a situation label this function leaves fromSituation untouched.
const char* character_data::GetLabel(int mode, float colour[3], bool* fromSituation) {
  if (Services.SituationLabel) {
    if (const char* text = Services.SituationLabel(mode, this, colour)) {
      if (fromSituation) *fromSituation = true;
      return text;
    }
  }
  if (mode != MODE_SNIPER) return nullptr;
  if (colour) {
    colour[0] = 0.7f;
    colour[1] = 0.8f;
    colour[2] = 0.7f;
  }
  if (fromSituation) *fromSituation = false;
  if (Identity == SECURITY_GUARD) return "Security Agent Selby";
  if (Identity == WAITER) return "Arlo the Waiter";
  return nullptr;
}

// Returns true whenever the hand held an id, even if the object no longer exists, and the hand is
// empty afterwards in either case.
bool character_data::ReleaseHeld(bool right) {
  uint32_t& hand = right ? holding_right : holding_left;
  const uint32_t id = hand;
  if (id == 0) return false;
  object* held = object_system::GetObject(id);
  attachment::attachment_data* ad = held ? attachment::GetSubsystem(held) : nullptr;
  // An object another character has taken since is left alone; only the hand is emptied.
  if (ad && Object && ad->ParentID == Object->ID) {
    property* props = held->Properties;
    ad->ParentID = uint32_t(GetSubPropertyInt(props, "attachment|ParentID", 0));
    ad->ParentBoneID = GetSubPropertyInt(props, "attachment|BoneID", -1);
    ad->LocalPosition = GetSubPropertyVector3(props, "attachment|LocalPosition", vector_3(0, 0, 0));
    // Without the key the object keeps an upright orientation rather than collapse to a point.
    ad->LocalRotation = GetSubPropertyMatrix3(props, "attachment|LocalRotation", matrix_3x3());
    // Such an object stays visible only if the parent it returns to is itself a character.
    if (GetSubPropertyInt(props, "InvisibleUnlessAttachedToCharacter", 0) != 0) {
      object* parent = object_system::GetObject(ad->ParentID);
      if (parent && GetSubsystem(parent)) {
        held->Flags |= object::RENDER;
      } else {
        held->Flags &= ~uint32_t(object::RENDER);
      }
    }
    if (mesh::mesh_container* mc = mesh::GetSubsystem(held)) mc->move_active = false;
  }
  if (object_of_interest == id) object_of_interest = 0;
  hand = 0;
  return true;
}

float GetMarkedModeScale(int marked_mode) {
  switch (marked_mode) {
    case -1:
      return 0.2f;
    case 0:
      return 1.0f;
    case 1:
      return 2.25f;
    default:
      ASSERT(!"unknown marked_mode");
      return 1.0f;
  }
}

void ResetCharacterData(character_data* c, bool full) {
  ASSERT(c);
  if (!c) return;
  c->GoalOwner_ = nullptr;
  c->goal_released = true;
  // With both ticks at 0 the goal can be acquired at once, without the one-tick wait that
  // ReleaseGoal imposes.
  c->goal_tick = 0;
  c->goal_free_tick = 0;
  if (c->group) {
    if (Services.LeaveGroup) Services.LeaveGroup(c->group, c);
    // Cleared here as well, so that the group is dropped even without a LeaveGroup hook.
    c->group = nullptr;
    c->group_slot = 0;
  }
  animation::animated_model* am = c->Object ? animation::GetSubsystem(c->Object) : nullptr;
  ASSERT(am);
  if (am) animation::ClearAnimations(am, true, true, false);
  if (full) {
    c->is_ai_controlled = true;
    c->is_cast = false;
    c->is_special = false;
    c->is_flagged = false;
    // A full reset derives the flags from the role: guards and waiters are special cast, and
    // everyone else is an ordinary guest.
    if (c->Identity == SECURITY_GUARD || c->Identity == WAITER) {
      c->is_cast = true;
      c->is_special = true;
    }
  }
  c->is_sniped = false;
  c->marked_mode = 0;
  if (am) {
    am->LookWeight = 0;
    am->LookRequested = false;
    am->LookObject = 0;
  }
  c->object_of_interest = 0;
  c->ReleaseHeld(true);
  c->ReleaseHeld(false);
}

namespace {

uint32_t NetID(const character_data* c) {
  const uint32_t id = c->Object ? c->Object->ID : 0;
  return Services.ObjectIDToNetID ? Services.ObjectIDToNetID(id) : id;
}

}  // namespace

// Serves as a strict ordering, so a character never precedes itself. The first criterion that
// differs decides.
bool CompareForDisplay(const character_data* a, const character_data* b) {
  ASSERT(a && b);
  if (!a || !b || a == b) return false;
  if (a->marked_mode != b->marked_mode) return a->marked_mode > b->marked_mode;
  const int m = a->marked_mode;
  // Within equal marks: spy, shot character, flagged, plain cast, other guests, special
  // characters; a mark of -1 turns that order around.
  const uint32_t spy = Services.SpyID ? Services.SpyID() : 0;
  if (spy != 0) {
    // The sign of the mark flips the answer: the spy leads among marks of 0 or 1 but comes last
    // among those of -1.
    if (a->Object && a->Object->ID == spy) return m >= 0;
    if (b->Object && b->Object->ID == spy) return m < 0;
  }
  const character_data* sniped = Services.CharacterSniped ? Services.CharacterSniped() : nullptr;
  if (sniped) {
    if (a == sniped) return m >= 0;
    if (b == sniped) return m < 0;
  }
  if (a->is_flagged != b->is_flagged) return a->is_flagged ? m >= 0 : m < 0;
  const bool plain_a = a->is_cast && !a->is_special, plain_b = b->is_cast && !b->is_special;
  // Two plain cast members are equal in rank and go straight to the net id.
  if (!(plain_a && plain_b)) {
    if (plain_a != plain_b) return plain_a ? m >= 0 : m < 0;
    if (a->is_cast != b->is_cast) {
      if (a->is_cast) return m < 0;
      ASSERT(b->is_cast);
      return m >= 0;
    }
  }
  // The final tie-break puts the higher net id first, whatever the mark.
  return NetID(b) < NetID(a);
}

}  // namespace character
