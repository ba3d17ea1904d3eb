#include "situation/purloin.h"

#include <algorithm>
#include <cmath>

#include "base/arithmetic_coder.h"
#include "base/gl/simple_font.h"
#include "base/gl/simple_mesh.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/mesh/mesh.h"
#include "object/subsystems/pathing/pathing.h"
#include "property/property.h"
#include "skeletal/coreanimation.h"
#include "situation/drinks.h"
#include "situation/player_actions.h"
#include "situation/registry.h"
#include "situation/serving.h"
#include "world/characters.h"

namespace situations {

namespace {

const char* const BreakingGlass = "content/sounds/BREAKING GLASS 1.wav";
const float BlinkGrey[3] = {0.2f, 0.2f, 0.2f};

struct fade {
  bool flash;
  float seconds;
};
// By the action test's result: red, white, green.
const fade FadeTable[3] = {{true, 4.0f}, {false, 2.0f}, {false, 0.6f}};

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

vector_3 OriginalColour(uint32_t list_id) {
  object_system::object* o = list_id ? object_system::GetObject(list_id) : nullptr;
  return o ? GetSubPropertyVector3(o->Properties, "original_color", vector_3(0, 0, 0)) : vector_3(0, 0, 0);
}

class mission_purloin_guestlist final : public situation {
 public:
  mission_purloin_guestlist() : situation(true, true, true) {}
  ~mission_purloin_guestlist() = default;

  purloin_progress p;

  float Score(character_data* cd) override {
    const uint32_t spy = Services.SpyID ? Services.SpyID() : 0;
    ASSERT(cd && cd->Object && (cd->Object->ID == spy) && "Spy && (Spy->Object->ID == SpyID)");
    drinks_data* d = GetDrinksData(cd, true);
    ASSERT(d && "d");
    return IsHumanSpy(cd) && d && d->State == drinks_data::DRINK_OFFERED ? 1.0f : 0.0f;
  }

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
      if (result >= player_control::RESULT_MIN && p.SpyCheck == player_control::TESTING) p.SpyCheck = result;
    } else if (p.Attempting || p.SpyCheck) {
      Abort();
      control->CancelActionTest(this);
    }
  }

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
    p.PendingTimer += dt;
    Blink(waiter->ListID);
    Complete(spy, waiter);
  }

  const char* GetContentName() override { return "purloin_guestlist"; }
  void SetParams(const char* params) override {
    p = purloin_progress();
    situation::SetParams(params);
  }
  void ResetProgress() override {
    p = purloin_progress();
    achieved = pending_achieved = 0;
    serving_data* waiter = GetServingData(ServingWaiterID(), false);
    if (!waiter || !waiter->ListID) return;
    Fade(waiter->ListID, true, {false, 0.01f});
    const vector_3 own = OriginalColour(waiter->ListID);
    const float rgb[3] = {own.x, own.y, own.z};
    PaintList(waiter->ListID, rgb, 1.0f, false, true);
  }
  void WriteState(arithmetic_encoder& e) override { e.encode(achieved ? 1 : 0, 2); }
  void ReadState(arithmetic_decoder& dec) override { achieved = dec.decode(2) != 0; }
  void GetDebugString(morricklib::text_block& text, character_data* cd) override {
    ASSERT(cd && "cd");
    if (cd) text.PrintLine("%d", int(p.Attempting));
  }

 private:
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
    return HoldingDrink(spy, d) && d->State != drinks_data::TAKING_DRINK;
  }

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
    if (!dc || !dc->DrinkID || dc->DrinkID != customer->holding_left) return;
    const vector_3 own = OriginalColour(waiter->ListID);
    const float rgb[3] = {own.x, own.y, own.z};
    PaintList(waiter->ListID, rgb, p.HoldsGuestList ? 0.0f : 1.0f, false, !p.HoldsGuestList);
    Fade(waiter->ListID, p.HoldsGuestList, FadeTable[2]);
    p.Attempting = 0;
    p.HoldsGuestList = !p.HoldsGuestList;
    p.Pending = 0;
    if (p.HoldsGuestList) {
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

bool PurloinBlinkShowsOwnColour(float pending_timer) {
  const float whole = std::floor(pending_timer);
  const int s = int(whole);
  const int k = int(3.0f * (pending_timer - whole));
  return (k & 1) == (s & 1);
}

}  // namespace situations
