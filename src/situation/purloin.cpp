/*
 * Runs the mission in which a human-controlled spy lifts the guest list off the waiter's tray, or
 * puts it back, under cover of taking a drink. Phase1 starts the action test and stores its
 * result; Phase3 waits for the glass to reach the hand and applies that result, at once or as a
 * pending change that Complete carries out later. Both share the progress record p. The preview
 * methods act out the three outcomes with their own tray and glass and two borrowed characters,
 * and EndPreview must run to release them.
 */
#include "situation/purloin.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/arithmetic_coder.h"
#include "base/gl/simple_font.h"
#include "base/gl/simple_mesh.h"
#include "base/log.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "object/subsystems/pathing/pathing.h"
#include "property/property.h"
#include "skeletal/coreanimation.h"
#include "situation/behaviour_animations.h"
#include "situation/drinks.h"
#include "situation/pedestal.h"
#include "situation/player_actions.h"
#include "situation/registry.h"
#include "situation/serving.h"
#include "world/attach.h"
#include "world/characters.h"
#include "world/object_desc.h"

namespace situations {

namespace {

constexpr float Pi = 3.14159265358979f;
const char* const BreakingGlass = "content/sounds/BREAKING GLASS 1.wav";
const float BlinkGrey[3] = {0.2f, 0.2f, 0.2f};

struct fade {
  bool flash;
  float seconds;
};
// By the action test's result: red, white, green.
const fade FadeTable[3] = {{true, 4.0f}, {false, 2.0f}, {false, 0.6f}};

// Without a SpyID service the id is 0 and the answer is false, so the mission stays idle. A spy
// run by the AI is refused as well.
bool IsHumanSpy(character_data* cd) {
  const uint32_t spy = Services.SpyID ? Services.SpyID() : 0;
  return spy && cd && cd->Object && cd->Object->ID == spy && !cd->is_ai_controlled;
}

void Fade(uint32_t id, bool fade_in, const fade& f) {
  if (ItemCommands.FadeObject && id) ItemCommands.FadeObject(id, fade_in, f.flash, f.seconds);
}

// Every mesh entry of the list shown in the colour, opaque; local to this machine.
void PaintList(uint32_t list_id, const float rgb[3], float alpha, bool render, bool visible) {
  object_system::object* o = list_id ? object_system::GetObject(list_id) : nullptr;
  mesh::mesh_container* mc = o ? mesh::GetSubsystem(o) : nullptr;
  ASSERT(mc && "mc");
  if (!mc) return;
  for (mesh::mesh_child* m : mc->Meshes) {
    if (!m) continue;
    m->visible = visible;
    m->draw_option = render;
    if (m->Mesh) {
      m->Mesh->Color[0] = rgb[0];
      m->Mesh->Color[1] = rgb[1];
      m->Mesh->Color[2] = rgb[2];
      m->Mesh->Color[3] = alpha;
      m->Mesh->EnableAlpha = false;
    }
  }
}

// Blink overwrites the mesh colour, so the list's own colour is read from the object's properties
// instead. A missing object or property gives black.
vector_3 OriginalColour(uint32_t list_id) {
  object_system::object* o = list_id ? object_system::GetObject(list_id) : nullptr;
  return o ? GetSubPropertyVector3(o->Properties, "original_color", vector_3(0, 0, 0)) : vector_3(0, 0, 0);
}

class mission_purloin_guestlist final : public situation {
 public:
  mission_purloin_guestlist() : situation(true, true, true) {}
  ~mission_purloin_guestlist() = default;

  purloin_progress p;
  // The preview's own objects, made locally and never sent.
  object_system::object* PreviewTray = nullptr;
  object_system::object* PreviewGuestlist = nullptr;
  object_system::object* PreviewDrink = nullptr;
  std::vector<object_system::object*> PreviewDrinks;
  animation::animated_model* PreviewWaiter = nullptr;
  animation::animated_model* PreviewGreenCustomer = nullptr;
  uint8_t PreviewListHeld = 0;

  float Score(character_data* cd) override {
    const uint32_t spy = Services.SpyID ? Services.SpyID() : 0;
    ASSERT(cd && cd->Object && (cd->Object->ID == spy) && "Spy && (Spy->Object->ID == SpyID)");
    drinks_data* d = GetDrinksData(cd, true);
    ASSERT(d && "d");
    return IsHumanSpy(cd) && d && d->State == drinks_data::DRINK_OFFERED ? 1.0f : 0.0f;
  }

  // Advances the attempt by the spy's drink state: an offer starts it, the taking of the glass is
  // when the result is picked up, and in other states an attempt still open is broken off. Nothing
  // happens unless this mission's action is being tested.
  void CharacterTick_Phase1(float, character_data* spy, player_control::state* control) override {
    ASSERT(spy && "Spy");
    drinks_data* d = spy ? GetDrinksData(spy, true) : nullptr;
    ASSERT(d && "d");
    if (!d || !IsHumanSpy(spy)) return;
    ASSERT(control && "Control");
    if (!control || !control->IsActionTested(control->Spy, this)) return;
    if (d->State == drinks_data::DRINK_OFFERED) {
      if (p.SpyCheck != player_control::OFF) return;  // the take is under way
      ASSERT(control->GetActionTestResult(control->Spy, this) == player_control::TESTING &&
             "Control->GetSpyTriggeredResult(this) == player_control::state::TESTING");
      p.SpyCheck = player_control::TESTING;
      p.Attempting = 1;
      p.Pending = 0;
      SetForceTakeDrink(d);
    } else if (d->State == drinks_data::TAKING_DRINK) {
      const int32_t result = control->GetActionTestResult(control->Spy, this);
      // Stored once per attempt. After Take has put SpyCheck back to 0 the control may still
      // report the same result, and the TESTING condition keeps it from being applied twice.
      if (result >= player_control::RESULT_MIN && p.SpyCheck == player_control::TESTING) p.SpyCheck = result;
    } else if (p.Attempting || p.SpyCheck) {
      Abort();
      control->CancelActionTest(this);
    }
  }

  // Applies the stored result, offers the action when nothing is under way, and otherwise drives a
  // pending change. The order matters: when Take sets Pending, the blinking and the check in
  // Complete start in the same call.
  void CharacterTick_Phase3(float dt, character_data* spy, player_control::state* control) override {
    if (!spy || !IsHumanSpy(spy)) return;
    ASSERT(control && "Control");
    animation::animated_model* am = animation::GetSubsystem(spy->Object);
    pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
    drinks_data* d = GetDrinksData(spy, true);
    serving_data* waiter = GetServingData(ServingWaiterID(), false);
    ASSERT(am && "am");
    ASSERT(ps && "ps");
    if (!am || !ps || !d || !waiter) return;
    // Leaving PATH_success, as by walking off, breaks a test or an unapplied result. Abort zeroes
    // SpyCheck, so the Take condition below then fails. A pending change survives the spy's
    // walking, because Take has already set SpyCheck to 0.
    if (p.SpyCheck > 0 && ps->status != pathing::PATH_success) Abort();
    if (p.Attempting && !p.Pending && p.SpyCheck >= player_control::RESULT_MIN && TookGlass(spy, d, am))
      Take(spy, waiter);
    const bool offered = d->State == drinks_data::DRINK_OFFERED;
    if (!p.Pending) {
      if (enabled && offered && control && !p.Attempting && !p.SpyCheck)
        control->AddSpyAction(this,
                              p.HoldsGuestList ? "Return Guest List To Arlo's Tray"
                                               : "Purloin Guest List From Arlo's Tray",
                              true, -1);
      return;
    }
    // Counts up from the 0 set by Take and serves only as the blink's clock; a pending change has
    // no time limit here.
    p.PendingTimer += dt;
    Blink(waiter->ListID);
    Complete(spy, waiter);
  }

  const char* GetContentName() override { return "purloin_guestlist"; }
  // ForgetPreview drops the pointers and destroys nothing, so end a running preview with
  // EndPreview beforehand.
  void SetParams(const char* params) override {
    p = purloin_progress();
    ForgetPreview();
    situation::SetParams(params);
  }
  void ResetProgress() override {
    p = purloin_progress();
    achieved = pending_achieved = 0;
    serving_data* waiter = GetServingData(ServingWaiterID(), false);
    if (!waiter || !waiter->ListID) return;
    // Fading in over 0.01 seconds undoes an earlier theft practically at once; the repaint below
    // removes any grey left by a blink.
    Fade(waiter->ListID, true, {false, 0.01f});
    const vector_3 own = OriginalColour(waiter->ListID);
    const float rgb[3] = {own.x, own.y, own.z};
    PaintList(waiter->ListID, rgb, 1.0f, false, true);
  }
  // Only the achieved flag is written; the attempt, the pending state and HoldsGuestList are not.
  // ReadState has to decode with the same range of 2.
  void WriteState(arithmetic_encoder& e) override { e.encode(achieved ? 1 : 0, 2); }
  void ReadState(arithmetic_decoder& dec) override { achieved = dec.decode(2) != 0; }
  void GetDebugString(morricklib::text_block& text, character_data* cd) override {
    ASSERT(cd && "cd");
    if (cd) text.PrintLine("%d", int(p.Attempting));
  }

  // With variant ~0 it clears the animations and returns the number of variants, 3. Otherwise 1
  // means the preview runs and 0 that it could not start. The objects are made on the first start
  // and reused until EndPreview, with PreviewWaiter as the sign that they exist.
  uint32_t StartPreview(character_data* cd, uint32_t variant) override {
    animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
    if (am) animation::ClearAnimations(am, true, true, true);
    if (variant == ~0u) return 3;
    ASSERT(variant < 3 && "Variant < 3");
    if (!am || variant >= 3) return 0;
    if (!PreviewWaiter && !MakePreviewObjects(cd)) return 0;
    PlayFrom(PreviewWaiter, character::core_waiter_lower_trays, animation::PLAY_QUEUE, true);
    PreviewListHeld = 0;
    object_system::object* waiter = PreviewWaiter->Object;
    object_system::object* customer = PreviewGreenCustomer->Object;
    // Variants 0 and 1 show cd taking the glass himself. Variant 2 shows the green outcome, where
    // another guest is served, so the glass goes to the borrowed customer while cd listens.
    if (variant < 2) {
      waiter->Position.y = -1.0f;
      AttachToWrist(PreviewDrink, cd->Object);
    } else {
      waiter->Position.x = 1.0f;
      waiter->Position.y = -1.0f;
      waiter->Facing = Pi / 2;
      AttachToWrist(PreviewDrink, customer);
      customer->Position.y = -1.0f;
      customer->Facing = Pi / 2;
    }
    return 1;
  }

  void TickPreview(float, character_data* cd, uint32_t variant) override {
    ASSERT(variant < 3 && PreviewWaiter && PreviewGuestlist && PreviewDrink && PreviewGreenCustomer &&
           "(Variant < 3) && PreviewWaiter && PreviewGuestlist && PreviewDrink && PreviewGreenCustomer");
    if (variant >= 3 || !PreviewWaiter || !PreviewGuestlist || !PreviewDrink || !PreviewGreenCustomer || !cd ||
        !cd->Object)
      return;
    animation::animated_model* customer =
        variant == 2 ? PreviewGreenCustomer : animation::GetSubsystem(cd->Object);
    ASSERT(customer && "Customer");
    if (!customer) return;
    object_system::object* green = PreviewGreenCustomer->Object;
    if (variant == 2) {
      green->Flags |= object_system::object::RENDER;
      animation::animated_model* am = animation::GetSubsystem(cd->Object);
      if (am && NothingPlays(am) && NothingQueued(am)) PlayFrom(am, character::core_listens, animation::PLAY_QUEUE, false);
    } else if (green != cd->Object) {
      // A reused preview may be started for the very character that was borrowed, and that one has
      // to stay in view.
      green->Flags &= ~uint32_t(object_system::object::RENDER);
    }
    PreviewWaiter->Object->Flags |= object_system::object::RENDER;
    float time = 0, duration = 0;
    // Queues the rest of the serving once the tray is four fifths down, for instance past 1.6 s of
    // a 2 s animation. The NothingQueued test makes this happen once per round, since the
    // animations queued here keep it false until the lowering ends.
    if (PlaysSet(PreviewWaiter, character::core_waiter_lower_trays) && NothingQueued(PreviewWaiter) &&
        animation::GetPlayingAnimationInfo(PreviewWaiter, &time, &duration, nullptr, nullptr) &&
        time > 0.8f * duration) {
      PlayFrom(PreviewWaiter, character::core_waiter_hold_tray_lows, animation::PLAY_QUEUE, true);
      PlayFrom(PreviewWaiter, character::core_waiter_raise_trays, animation::PLAY_QUEUE, false);
      PlayFrom(customer, character::core_drink_gets, animation::PLAY_QUEUE, true);
    } else if (NothingPlays(PreviewWaiter)) {
      PreviewDrink->Flags &= ~uint32_t(object_system::object::RENDER);
      PlayFrom(PreviewWaiter, character::core_waiter_lower_trays, animation::PLAY_QUEUE, true);
      animation::ClearAnimations(customer, true, true, true);
    }
    for (const RigAnimationEvent& e : customer->Events) {
      const auto& gets = character::core_drink_gets;
      if (!e.coreAnimation || std::find(gets.begin(), gets.end(), e.coreAnimation) == gets.end() ||
          !EventIs(e, "take"))
        continue;
      PreviewDrink->Flags |= object_system::object::RENDER;
      // White, red, green: the three ways the list can go.
      const fade& f = FadeTable[variant == 0 ? 1 : variant == 1 ? 0 : 2];
      // The first take finds PreviewListHeld at 0 and fades the list out; the flip to 1 makes the
      // second take fade it in. Rounds so alternate between theft and return.
      FadeObject(PreviewGuestlist->ID, PreviewListHeld != 0, f.flash, f.seconds);
      PreviewListHeld = !PreviewListHeld;
    }
  }

  void EndPreview(character_data* cd, uint32_t) override {
    ASSERT(PreviewWaiter && PreviewTray && PreviewGuestlist && PreviewDrink && PreviewGreenCustomer &&
           "PreviewWaiter && PreviewTray && PreviewGuestlist && PreviewDrink && PreviewGreenCustomer");
    for (animation::animated_model* m : {PreviewWaiter, PreviewGreenCustomer}) {
      // If the borrowed guest is cd, it is skipped, so the character being previewed is neither
      // moved nor taken from the manager.
      if (!m || (m == PreviewGreenCustomer && cd && m->Object == cd->Object)) continue;
      if (!(m->Object->Flags & object_system::object::UNMANAGED)) object_system::RemoveObjectFromManager(m->Object);
      m->Object->Position = vector_3(0, 0, 0);
      m->Object->Facing = 0;
      animation::ClearAnimations(m, true, true, true);
    }
    for (object_system::object* o : {PreviewTray, PreviewGuestlist, PreviewDrink})
      if (o) o->Flags |= object_system::object::DESTROYED;
    for (object_system::object* o : PreviewDrinks)
      if (o) o->Flags |= object_system::object::DESTROYED;
    ForgetPreview();
  }

 private:
  void ForgetPreview() {
    PreviewTray = PreviewGuestlist = PreviewDrink = nullptr;
    PreviewDrinks.clear();
    PreviewWaiter = PreviewGreenCustomer = nullptr;
    PreviewListHeld = 0;
  }

  static void AttachToWrist(object_system::object* o, object_system::object* parent) {
    animation::animated_model* am = parent ? animation::GetSubsystem(parent) : nullptr;
    const int32_t wrist = am ? animation::FindHardpointIndex(am, "LeftWrist") : -1;
    if (o && wrist >= 0) AttachObject(o, parent, uint32_t(wrist));
  }

  // The waiter with his tray, a second guest and the glass the customer takes.
  bool MakePreviewObjects(character_data* cd) {
    ASSERT(!PreviewGreenCustomer && !PreviewTray && !PreviewGuestlist && !PreviewDrink && PreviewDrinks.empty() &&
           "!PreviewGreenCustomer && !PreviewTray && !PreviewGuestlist && !PreviewDrink && PreviewDrinks.empty()");
    character_data* waiter = nullptr;
    for (character_data* c : character::LoadedCharacters)
      if (c && c->Object && c->Identity == character::WAITER) {
        waiter = c;
        break;
      }
    character_data* other = character::PickRandomUncastCharacter();
    // The draw may return cd itself, so it is repeated. The limit of 100 stops an endless loop
    // when no other character can be drawn; the check below then returns false.
    for (int i = 0; i < 100 && other == cd; ++i) other = character::PickRandomUncastCharacter();
    std::string why;
    property* block = LoadContentProperties("content/objects/scotch_and_soda.prop", &why);
    if (!block) LogPrintf(0, "content/objects/scotch_and_soda.prop: %s\n", why.c_str());
    ASSERT(waiter && other && other != cd && block && "PreviewWaiter && PreviewGreenCustomer && PreviewDrink");
    if (!waiter || !other || other == cd || !other->Object || !block) return false;
    uint32_t tray = 0, list = 0;
    std::vector<uint32_t> drinks;
    const bool made = AttachTray(waiter, &tray, &list, &drinks);
    ASSERT(made && " verify( AttachTray(c,&PreviewTray,&PreviewGuestlist,&PreviewDrinks,true) )");
    object_system::object* tray_object = made ? object_system::GetObject(tray) : nullptr;
    object_system::object* list_object = made ? object_system::GetObject(list) : nullptr;
    ASSERT(tray_object && list_object && !drinks.empty() &&
           "PreviewWaiter && PreviewTray && PreviewGuestlist && !PreviewDrinks.empty()");
    // AttachTray may have made part of the set. What can be found by id is marked destroyed here,
    // because no preview pointer is set yet and EndPreview could not reach it.
    if (!tray_object || !list_object || drinks.empty()) {
      for (uint32_t id : drinks)
        if (object_system::object* o = object_system::GetObject(id)) o->Flags |= object_system::object::DESTROYED;
      for (object_system::object* o : {tray_object, list_object})
        if (o) o->Flags |= object_system::object::DESTROYED;
      return false;
    }
    if (waiter->Object->Flags & object_system::object::UNMANAGED) object_system::AddObjectToManager(waiter->Object);
    PreviewWaiter = animation::GetSubsystem(waiter->Object);
    PreviewTray = tray_object;
    PreviewGuestlist = list_object;
    for (uint32_t id : drinks)
      if (object_system::object* o = object_system::GetObject(id)) PreviewDrinks.push_back(o);
    for (object_system::object* o : {waiter->Object, PreviewTray, PreviewGuestlist})
      o->Flags |= object_system::object::RENDER;
    for (object_system::object* o : PreviewDrinks) o->Flags |= object_system::object::RENDER;
    PreviewGreenCustomer = animation::GetSubsystem(other->Object);
    animation::ClearAnimations(PreviewGreenCustomer, true, true, true);
    if (other->Object->Flags & object_system::object::UNMANAGED) object_system::AddObjectToManager(other->Object);
    PreviewDrink = CreateObjectFromProperties(block, OBJECT_TYPE_FROM_BLOCK, true);
    // The glass file describes only its look; it rides in a hand all the same.
    if (!attachment::GetSubsystem(PreviewDrink)) new attachment::attachment_data(PreviewDrink);
    object_system::AddObjectToManager(PreviewDrink);
    PreviewDrink->Flags &= ~uint32_t(object_system::object::RENDER);
    return PreviewWaiter && PreviewGreenCustomer;
  }

  // Breaks off an attempt without changing HoldsGuestList or fading the list. The event tells the
  // cases apart: GLX for a failed return, GLx for a failed theft.
  void Abort() {
    if (ItemCommands.PlaySound) ItemCommands.PlaySound(BreakingGlass, true);
    RecordRoundEvent(p.HoldsGuestList ? "GLX" : "GLx", 0, 0, 0, 101);
    p.SpyCheck = 0;
    p.Attempting = 0;
    p.Pending = 0;
  }

  // The glass came into the spy's hand this frame (the take mark), or did so before the test's
  // result arrived.
  static bool TookGlass(character_data* spy, drinks_data* d, animation::animated_model* am) {
    for (const RigAnimationEvent& e : am->Events) {
      const auto& gets = character::core_drink_gets;
      if (e.coreAnimation && std::find(gets.begin(), gets.end(), e.coreAnimation) != gets.end() && EventIs(e, "take"))
        return true;
    }
    // While the state is still TAKING_DRINK a held glass is not enough and just the take mark
    // counts.
    return HoldingDrink(spy, d) && d->State != drinks_data::TAKING_DRINK;
  }

  // Applies a result once the glass is in hand. Green moves nothing yet: it restarts the blink
  // clock, sets Pending, and leaves Attempting at 1 and HoldsGuestList as it was. Red and white
  // move the list now and close the attempt.
  void Take(character_data* spy, serving_data* waiter) {
    const uint32_t id = spy->Object->ID;
    if (p.SpyCheck == player_control::RESULT_GREEN) {
      p.PendingTimer = 0;
      p.Pending = 1;
      p.SpyCheck = 0;
      if (!p.HoldsGuestList) {
        RecordRoundEvent("GLp", id, 0, 0, 101);
        if (!achieved) pending_achieved = 1;
      } else {
        RecordRoundEvent("GLr", id, 0, 0, 101);
      }
      return;
    }
    // HoldsGuestList still has its old value, which is the direction needed: 0 fades the list out
    // for a theft, 1 fades it in for a return. Flipping it first would reverse the fade.
    Fade(waiter->ListID, p.HoldsGuestList, FadeTable[p.SpyCheck - player_control::RESULT_RED]);
    p.Attempting = 0;
    p.HoldsGuestList = !p.HoldsGuestList;
    if (p.HoldsGuestList) {
      RecordRoundEvent("GLP", id, 0, 0, 101);
      achieved = 1;
    } else {
      RecordRoundEvent("GLR", id, 0, 0, 101);
    }
    p.SpyCheck = 0;
  }

  // Repaints the pending list on each call. draw_option is set just for a pending return, when the
  // list has already been faded out and yet has to be shown.
  void Blink(uint32_t list_id) {
    object_system::object* o = list_id ? object_system::GetObject(list_id) : nullptr;
    mesh::mesh_container* mc = o ? mesh::GetSubsystem(o) : nullptr;
    ASSERT(mc && "mc");
    if (!mc) return;
    ASSERT((o->Flags & object_system::object::RENDER) && "mc->Object->Flags & object_system::object::RENDER");
    const vector_3 own = OriginalColour(list_id);
    const float own_rgb[3] = {own.x, own.y, own.z};
    PaintList(list_id, PurloinBlinkShowsOwnColour(p.PendingTimer) ? own_rgb : BlinkGrey, 1.0f, p.HoldsGuestList != 0,
              true);
    o->Flags &= ~uint32_t(0x8);
  }

  // A pending take or return goes through when the waiter hands a glass to another guest.
  void Complete(character_data* spy, serving_data* waiter) {
    if (waiter->State != serving_data::SERVING || !waiter->CustomerID || waiter->CustomerID == spy->Object->ID) return;
    character_data* customer = character::GetSubsystem(waiter->CustomerID);
    ASSERT(customer && "Customer");
    drinks_data* dc = customer ? GetDrinksData(customer, false) : nullptr;
    // Being served is not enough: the change waits until the drink recorded for the guest is the
    // one in his left hand. No record, or a DrinkID of 0, keeps it pending.
    if (!dc || !dc->DrinkID || dc->DrinkID != customer->holding_left) return;
    const vector_3 own = OriginalColour(waiter->ListID);
    const float rgb[3] = {own.x, own.y, own.z};
    // Ends the blink and sets the fade's starting point: opaque and visible for a theft, which
    // fades out, alpha 0 and hidden for a return, which fades in.
    PaintList(waiter->ListID, rgb, p.HoldsGuestList ? 0.0f : 1.0f, false, !p.HoldsGuestList);
    Fade(waiter->ListID, p.HoldsGuestList, FadeTable[2]);
    p.Attempting = 0;
    p.HoldsGuestList = !p.HoldsGuestList;
    p.Pending = 0;
    if (p.HoldsGuestList) {
      // Logged against the guest whose glass gave the cover, where Take logs the spy's id.
      RecordRoundEvent("GLP", customer->Object->ID, 0, 0, 101);
      achieved = 1;
      pending_achieved = 0;
    } else {
      RecordRoundEvent("GLR", customer->Object->ID, 0, 0, 101);
    }
  }
};

mission_purloin_guestlist PurloinGuestlistObject;

}  // namespace

situation& PurloinGuestlist = PurloinGuestlistObject;

const purloin_progress& PurloinProgress() { return PurloinGuestlistObject.p; }

purloin_preview PurloinPreview() {
  const mission_purloin_guestlist& m = PurloinGuestlistObject;
  // The braces fill purloin_preview by position, so this order must match the struct's fields. The
  // vector is a copy, but its pointers are the live objects.
  return {m.PreviewTray, m.PreviewGuestlist, m.PreviewDrink, m.PreviewDrinks, m.PreviewWaiter, m.PreviewGreenCustomer,
          m.PreviewListHeld != 0};
}

bool PurloinBlinkShowsOwnColour(float pending_timer) {
  // At 0.5 s the second is 0 and the third is 1, so the parities differ and the list is grey; at
  // 1.5 s both are 1, so it shows its own colour. The second's parity keeps the alternation going
  // across the boundary: at 0.9 s the third is 2 against second 0, own colour, and at 1.1 s it is
  // 0 against second 1, grey.
  const float whole = std::floor(pending_timer);
  const int s = int(whole);
  const int k = int(3.0f * (pending_timer - whole));
  return (k & 1) == (s & 1);
}

}  // namespace situations
