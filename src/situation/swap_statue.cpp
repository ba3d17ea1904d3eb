/*
 * Runs the spy's statue exchange as a small state machine over SpyCheck, SwapStatueID, Timer and
 * the two achieved flags. Phase 1 follows the action test and stores its result; phase 3, run
 * after it, offers the action, counts the timer down and either calls DoSwap or marks the swap
 * pending. From then on Pending watches who holds the statue and sends characters to the pedestal
 * until a guest completes the swap. SwapStatueID is nonzero only while an attempt is alive, and
 * DrawWorld blinks that statue. The preview methods use their own pedestal, statue and second
 * character.
 */
#include "situation/swap_statue.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/arithmetic_coder.h"
#include "base/gl/simple_font.h"
#include "base/gl/simple_mesh.h"
#include "base/math1d.h"
#include "base/random.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "situation/character_fields.h"
#include "situation/object_commands.h"
#include "situation/pedestal.h"
#include "situation/player_actions.h"
#include "situation/shared.h"
#include "world/characters.h"
#include "object/replication.h"
#include "world/attach.h"
#include "world/object_desc.h"

namespace situations {

const swap_appearance SwapAppearance[3] = {{true, 2.5f}, {false, 0.7f}, {false, 0.1f}};

namespace {

constexpr float SwapColour[3] = {0.1f, 0.9f, 0.1f};
// The largest float, meaning no countdown is running. Subtracting a frame's dt from it rounds back
// to the same value, so the timer never expires by itself and GetDebugString can test for it with
// ==.
constexpr float Idle = 3.4028235e38f;

// Null for id 0, for an object that no longer exists and for one without meshes; DoSwap treats all
// three as having no variants.
mesh::mesh_container* Meshes(uint32_t id) {
  object_system::object* o = id ? object_system::GetObject(id) : nullptr;
  return o ? mesh::GetSubsystem(o) : nullptr;
}

void Colour(uint32_t id, const float rgb[3]) { ColourMeshes(id, rgb); }

bool EmptyHanded(const character_data* c) { return !c->holding_left && !c->holding_right; }

// Squared distance, which orders characters just as the true distance would and saves the root.
float Distance2(const character_data* c, const vector_3& p) {
  const vector_3 d = c->Object->Position - p;
  return d.x * d.x + d.y * d.y + d.z * d.z;
}

}  // namespace

// Each test decides only when the two differ, otherwise the next one is asked. An uncast guest 9 m
// away with a drink thus comes before a cast member 1 m away with empty hands. The final
// comparison of ids returns false for a character against itself, as std::min_element needs from
// its ordering.
bool SwapperBefore(const character_data* a, const character_data* b, const vector_3& statue) {
  if (a->is_cast != b->is_cast) return !a->is_cast;
  if (EmptyHanded(a) != EmptyHanded(b)) return EmptyHanded(a);
  const float da = Distance2(a, statue), db = Distance2(b, statue);
  if (da != db) return da < db;
  return a->Object->ID < b->Object->ID;
}

void mission_swap_statue::SetParams(const char* params) {
  Timer = Idle;
  SpyCheck = 0;
  SwapStatueID = 0;
  GoodSwapper = nullptr;
  LastHolderID = 0;
  situation::SetParams(params);
}

float mission_swap_statue::Score(character_data* cd) {
  if (!IsHumanSpy(cd)) return 0.0f;
  return FindLookAreaObject(object_types::PEDESTAL, cd->Object->Position) ? 1.0f : 0.0f;
}

// Acts only while this mission's action test is running for the spy. The first such frame with
// SpyCheck OFF records the statue and moves to TESTING; a later frame with a result stores it in
// SpyCheck for phase 3 to act on.
void mission_swap_statue::CharacterTick_Phase1(float, character_data* cd, player_control::state* control) {
  if (!IsHumanSpy(cd)) return;
  ASSERT(control && "Control");
  if (!control || !control->IsActionTested(control->Spy, this)) return;
  pedestal_data* d = GetData<pedestal_data>(&Pedestal, cd, true);
  // The test makes sense only with the statue in hand, so leaving that state cancels it and clears
  // the attempt, and phase 3 can offer the action again.
  if (d->State != pedestal_data::HOLDING_STATUE) {
    SpyCheck = player_control::OFF;
    control->CancelActionTest(this);
    SwapStatueID = 0;
    return;
  }
  ASSERT(d->NearPedestalID && "d->NearPedestalID");
  ASSERT((cd->holding_left || cd->holding_right) && "Spy->holding_left || Spy->holding_right");
  const int32_t r = control->GetActionTestResult(control->Spy, this);
  if (r >= player_control::RESULT_MIN) {
    ASSERT(SwapStatueID && SpyCheck == player_control::TESTING && "SwapStatueID");
    SpyCheck = r;
    // A red test that took 2 s sets the timer to 2, so the swap comes about 2 s after the result.
    // White and green do not wait.
    Timer = r == player_control::RESULT_RED ? control->GetActionTestTime(control->Spy, this) : 0.0f;
  } else if (SpyCheck == player_control::OFF) {
    ASSERT(r == player_control::TESTING && !SwapStatueID && "!SwapStatueID");
    SpyCheck = player_control::TESTING;
    SwapStatueID = PedestalStatue(d->NearPedestalID);
    ASSERT(SwapStatueID && SwapStatueID == cd->holding_right && "the statue in hand");
    // The colour must be saved before DrawWorld starts to blink the statue, since it is the one
    // put back between blinks and when the attempt is dropped.
    FirstMeshColour(SwapStatueID, SavedColor);
    object_system::object* statue = object_system::GetObject(SwapStatueID);
    ASSERT((!statue || uint32_t(GetSubPropertyInt(statue->Properties, "PedestalID", 0)) == d->NearPedestalID) &&
           "statue PedestalID == NearPedestalID");
  }
}

void mission_swap_statue::CharacterTick_Phase3(float dt, character_data* cd, player_control::state* control) {
  if (!IsHumanSpy(cd) || !control) return;
  pedestal_data* d = GetData<pedestal_data>(&Pedestal, cd, true);
  // A pending swap is exempt: there the spy is expected to put the statue down and walk away, and
  // the attempt has to outlive that.
  if ((!d->NearPedestalID || d->State == pedestal_data::INVALID) && !pending_achieved) {
    // Left the pedestal or put the statue down before a result: the attempt is forgotten.
    if (SwapStatueID) Colour(SwapStatueID, SavedColor);
    SwapStatueID = 0;
    SpyCheck = player_control::OFF;
  }
  Timer -= dt;
  // Setting pending_achieved makes this condition false while SpyCheck stays green, so from the
  // next frame on control goes to the branch below and Pending runs each frame. DoSwap turns
  // SpyCheck OFF, which ends that.
  if (enabled && d->State == pedestal_data::HOLDING_STATUE && !achieved && !pending_achieved) {
    if (!SwapStatueID) {
      if (SpyCheck == player_control::OFF) control->AddSpyAction(this, "Swap Statue", true, -1);
    } else if (SpyCheck == player_control::RESULT_RED) {
      if (Timer <= 0) DoSwap(0);
    } else if (SpyCheck == player_control::RESULT_WHITE) {
      DoSwap(0);
    } else if (SpyCheck == player_control::RESULT_GREEN) {
      ASSERT(!GoodSwapper && "!GoodSwapper");
      pending_achieved = 1;
      Timer = 0;
      LastHolderID = 0;
    }
  } else if (SpyCheck == player_control::RESULT_GREEN) {
    Pending(cd);
  }
}

// Performs the exchange for the result in SpyCheck and closes the attempt. holder is 0 when the
// statue changes in the spy's own hands, else the id of the guest holding it. SpyCheck has to be
// read before it is set to OFF, because it selects the look.
void mission_swap_statue::DoSwap(uint32_t holder) {
  const uint32_t index = uint32_t(SpyCheck - player_control::RESULT_MIN);
  ASSERT(index < 3 && "uint(SpyCheck - player_control::state::RESULT_MIN) < 3");
  // The subtraction is unsigned, so a SpyCheck below RESULT_MIN becomes a huge index and falls
  // back to entry 1, the plain 0.7 s change.
  const swap_appearance look = SwapAppearance[index < 3 ? index : 1];
  Colour(SwapStatueID, SwapColour);
  mesh::mesh_container* mc = Meshes(SwapStatueID);
  const uint32_t n = mc ? uint32_t(mc->Meshes.size()) : 0;
  if (n) {
    uint32_t i = 0;
    // Draws at random until it hits a variant that is not visible. The bound ends the loop when
    // there is none, as with a single variant; the last draw is then used. With four variants
    // there are at most 12 draws.
    for (uint32_t k = 0; k < 3 * n; ++k) {
      i = std::min(n - 1, uint32_t(genrand_real2() * n));
      if (!(mc->Meshes[i] && mc->Meshes[i]->visible)) break;
    }
    ShowStatueVariant(SwapStatueID, i, false, look.flash, look.time);
  }
  RecordRoundEvent("SSS", SwapStatueID, holder, 0, 101);
  SpyCheck = player_control::OFF;
  // Clearing the id also stops the blinking, as DrawWorld does nothing without a statue.
  SwapStatueID = 0;
  achieved = 1;
}

// Called every frame of a pending swap. It first looks at who holds the statue, and only when no
// uncast guest has it goes on to the timer and the choice of whom to send.
void mission_swap_statue::Pending(character_data* spy) {
  ASSERT(SwapStatueID && pending_achieved && !achieved && "SwapStatueID && pending_achieved && !achieved");
  object_system::object* statue = object_system::GetObject(SwapStatueID);
  if (!statue) return;
  const uint32_t p = uint32_t(GetSubPropertyInt(statue->Properties, "PedestalID", 0));
  pedestal_data* sd = GetData<pedestal_data>(&Pedestal, spy, true);
  // Nothing moves on while the spy is still at this statue's pedestal.
  if (sd->NearPedestalID == p) return;
  attachment::attachment_data* ad = attachment::GetSubsystem(statue);
  object_system::object* parent = ad && ad->ParentID ? object_system::GetObject(ad->ParentID) : nullptr;
  if (parent && parent != spy->Object && animation::GetSubsystem(parent)) {
    character_data* holder = character::GetSubsystem(parent);
    ASSERT(holder && "holder");
    if (holder && holder->is_cast) {
      // Never in a cast member's hands.
      if (parent->ID != LastHolderID) {
        // LastHolderID keeps the event to one per pick-up instead of one per frame; a different
        // holder is reported anew.
        LastHolderID = parent->ID;
        RecordRoundEvent("SSC", parent->ID, 0, 0, 101);
      }
    } else if (holder) {
      if (parent->ID != LastHolderID) {
        LastHolderID = parent->ID;
        RecordRoundEvent("SSc", parent->ID, 0, 0, 101);
      }
      // Holding is not enough: the swap waits until the guest plays one of the look animations.
      // Until then the return below keeps others from being sent for a statue already in use.
      if (PlaysType(animation::GetSubsystem(parent), character::core_statue_looks)) {
        DoSwap(parent->ID);
        holder->is_flagged = true;
      }
      return;
    }
  }
  if (Timer > 0) return;
  object_system::object* pedestal = object_system::GetObject(p);
  ASSERT(pedestal && "pedestal");
  if (!pedestal) return;
  if (!GoodSwapper) {
    // Only the floor plane counts, and the spy must be more than 1 m away. The timer then gets 1
    // to 4 s; a draw of 0.5 gives 2.5 s.
    const float dx = spy->Object->Position.x - pedestal->Position.x, dy = spy->Object->Position.y - pedestal->Position.y;
    if (dx * dx + dy * dy > 1.0f) {
      GoodSwapper = spy;  // a placeholder: the first real choice comes a moment later
      Timer = 1.0f + 3.0f * float(genrand_real2());
    }
    return;
  }
  // The previous choice, or the spy as placeholder, is released before choosing again, so at most
  // one character is forced by this mission at a time.
  GetData<pedestal_data>(&Pedestal, GoodSwapper, true)->ForcePedestalID = 0;
  GoodSwapper = nullptr;
  ChooseGoodSwapper();
  if (!GoodSwapper) return;
  pedestal_data* gd = GetData<pedestal_data>(&Pedestal, GoodSwapper, true);
  // Someone already heading for this pedestal is left alone; anyone else is told to bail from the
  // present activity and is bound to it.
  if (gd->GoalPedestalID != p && gd->ForcePedestalID != p) {
    PostRequest(GoodSwapper, RequestCode("bail"));
    gd->ForcePedestalID = p;
  }
}

void mission_swap_statue::ChooseGoodSwapper() {
  ASSERT(!GoodSwapper && SwapStatueID && "GoodSwapper");
  object_system::object* statue = object_system::GetObject(SwapStatueID);
  std::vector<character_data*> characters;
  object_system::GetAllSubsystemsByTypes(object_system::ANY_OBJECT_TYPE, object_system::SUBSYSTEM_CHARACTER, characters,
                                         NotDestroyedFilter);
  ASSERT(!characters.empty() && "!Characters.empty()");
  if (!statue || characters.empty()) return;
  const vector_3 at = statue->Position;
  GoodSwapper = *std::min_element(characters.begin(), characters.end(),
                                  [&](const character_data* a, const character_data* b) { return SwapperBefore(a, b, at); });
  // The chosen character has 10 s to pick up the statue; after that Pending releases him and
  // chooses afresh, possibly the same one.
  Timer = 10.0f;
}

void mission_swap_statue::DrawWorld(float) {
  if ((GameMode != MODE_SPY && GameMode != MODE_NETTEST) || !SwapStatueID) return;
  // The timer idles at FLT_MAX while the action test runs: its whole part is taken in floating
  // point, since it fits no int.
  const double k = std::trunc(double(Timer));
  // Splits each second into thirds and adds the whole seconds, so the colour alternates every
  // third of a second. At 2.5 the sum is 2 + 1 = 3, odd, which shows the swap colour; at 2.2 it is
  // 2 + 0, even, which shows the saved one.
  const int j = int(3.0f * Fraction(Timer));
  Colour(SwapStatueID, std::fmod(std::fabs(k) + double(j), 2.0) != 0.0 ? SwapColour : SavedColor);
}

void mission_swap_statue::ResetProgress() {
  achieved = pending_achieved = 0;
  SwapStatueID = 0;
  SpyCheck = 0;
  GoodSwapper = nullptr;
  LastHolderID = 0;
  RestoreAllStatues();
}

// Variants 0 and 1 put the statue in cd's hands; variant 2 has cd walk while a second character
// holds it, like the three results of the test. Animations are cleared even when only the count is
// asked for.
uint32_t mission_swap_statue::StartPreview(character_data* cd, uint32_t variant) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  if (am) animation::ClearAnimations(am, true, true, true);
  if (variant == ~0u) return 3;
  ASSERT(variant < 3 && "variant < 3");
  if (!am || variant >= 3) return 0;
  // The props are made once and reused by later variants until EndPreview sets the pointers to
  // null.
  if (!PreviewPedestal) {
    PreviewPedestal = MakePreviewPedestal();
    if (!PreviewPedestal) return 0;
    const std::vector<object_system::object*> statues = MakePreviewStatues(&PreviewPedestal, 1);
    ASSERT(statues.size() == 1 && "Statues.size() == 1");
    PreviewStatue = statues.empty() ? nullptr : statues[0];
    character_data* other = character::PickRandomUncastCharacter();
    // The retries are bounded because cd may be the only uncast character; the preview then goes
    // on without a second one.
    for (int i = 0; i < 100 && other == cd; ++i) other = character::PickRandomUncastCharacter();
    PreviewGoodSwapper = other && other != cd && other->Object ? animation::GetSubsystem(other->Object) : nullptr;
    if (PreviewGoodSwapper) animation::ClearAnimations(PreviewGoodSwapper, true, true, true);
  }
  if (variant < 2) {
    HoldForPreview(cd, PreviewStatue, true);
  } else {
    cd->Object->Facing = 3.1415927f;
    if (character::core_walk) {
      const int32_t walk = animation::GetAnimID(am, character::core_walk);
      if (walk >= 0) object_system::replicate::BlendCycle(cd->Object, walk, 1.0f, 0.2f, 0);
    }
    PreviewPedestal->Position.y += 1.0f;
    if (PreviewGoodSwapper) {
      character_data* other = character::GetSubsystem(PreviewGoodSwapper->Object);
      HoldForPreview(other, PreviewStatue, false);
      PreviewGoodSwapper->Object->Position.y = 1.0f;
    }
  }
  return 1;
}

void mission_swap_statue::TickPreview(float dt, character_data* cd, uint32_t variant) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  if (!am || !PreviewStatue) return;
  object_system::object* other = PreviewGoodSwapper ? PreviewGoodSwapper->Object : nullptr;
  const bool managed = other && !(other->Flags & object_system::object::UNMANAGED);
  if (variant < 2) {
    // The second character belongs only to variant 2, so the other variants take him out of the
    // object manager and variant 2 puts him back. The UNMANAGED test keeps either step from being
    // repeated every frame.
    if (other && other != cd->Object && managed) object_system::RemoveObjectFromManager(other);
    if (am->queue.empty()) {
      PlayFrom(am, character::core_statue_looks, animation::PLAY_QUEUE, true);
      PlayFrom(am, character::core_statue_look_idles, animation::PLAY_QUEUE, true);
    }
  } else if (other) {
    other->Flags |= object_system::object::RENDER;
    if (!managed) object_system::AddObjectToManager(other);
    if (PreviewGoodSwapper->queue.empty())
      PlayFrom(PreviewGoodSwapper, character::core_statue_look_idles, animation::PLAY_QUEUE, true);
  }
  // The countdown lives in the property tree, not in a member. Without a stored value it starts at
  // 0, so the first tick already changes the statue; later changes follow after 4 s for variant 1
  // and 3 s for the others.
  float c = GetSubPropertyFloat(properties.Get(), "preview|countdown", 0.0f) - dt;
  if (c <= 0) {
    mesh::mesh_container* mc = mesh::GetSubsystem(PreviewStatue);
    const uint32_t n = mc ? uint32_t(mc->Meshes.size()) : 0;
    uint32_t next = 0;
    // A variant not shown; with a single one there is none to find.
    for (int i = 0; i < 64 && n; ++i) {
      next = std::min(n - 1, uint32_t(genrand_real2() * n));
      if (!(mc->Meshes[next] && mc->Meshes[next]->visible)) break;
    }
    property* preview = FindSubPropertyByName(properties.Get(), "preview");
    // The file's preview groups are taken in order: variant 0 uses the first, variant 2 the third.
    // A missing group gives result index 1.
    for (uint32_t k = 0; k < variant && preview; ++k) preview = NextProperty(preview, "preview");
    ASSERT(preview && "preview");
    const int32_t ridx = preview ? GetSubPropertyInt(preview, "result_index", 1) : 1;
    ASSERT(uint32_t(ridx) < 3 && "ridx < 3");
    const swap_appearance look = SwapAppearance[uint32_t(ridx) < 3 ? ridx : 1];
    if (n) SetStatueMesh(PreviewStatue->ID, next, false, look.flash, look.time);
    c = variant == 1 ? 4.0f : 3.0f;
  }
  if (properties.Get()) SetSubPropertyFloat(properties.Get(), "preview|countdown", c);
}

// Undoes what the preview did to the second character: his height returns to 0 and he leaves the
// object manager, unless he is cd himself.
void mission_swap_statue::EndPreview(character_data* cd, uint32_t) {
  ASSERT(PreviewStatue && PreviewPedestal && "PreviewStatue && PreviewPedestal");
  DestroyPreviewObject(PreviewStatue);
  DestroyPreviewObject(PreviewPedestal);
  PreviewStatue = PreviewPedestal = nullptr;
  if (PreviewGoodSwapper) {
    object_system::object* other = PreviewGoodSwapper->Object;
    other->Position.y = 0;
    if ((!cd || other != cd->Object) && !(other->Flags & object_system::object::UNMANAGED))
      object_system::RemoveObjectFromManager(other);
  }
  PreviewGoodSwapper = nullptr;
  if (animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr)
    animation::ClearAnimations(am, true, true, true);
}

// Only the finished swap is sent; the pending flag, the timer and the chosen character stay on
// this machine. ReadState must decode with the same range of 2.
void mission_swap_statue::WriteState(arithmetic_encoder& e) { e.encode(achieved ? 1 : 0, 2); }
void mission_swap_statue::ReadState(arithmetic_decoder& d) { achieved = d.decode(2) != 0; }

void mission_swap_statue::GetDebugString(morricklib::text_block& text, character_data* cd) {
  // Passes false for create, so that showing the debug text does not make a pedestal record.
  pedestal_data* d = cd ? GetData<pedestal_data>(&Pedestal, cd, false) : nullptr;
  const uint32_t near = d ? d->NearPedestalID : 0;
  text.PrintLine("%d, near: %03x, Timer: %.1f", near != 0, near, Timer == Idle ? 0.0f : Timer);
  text.PrintLine("   swap: %03x, %03x", SwapStatueID, GoodSwapper && GoodSwapper->Object ? GoodSwapper->Object->ID : 0);
}

namespace {
mission_swap_statue SwapStatueObject;
}

situation& SwapStatue = SwapStatueObject;

}  // namespace situations
