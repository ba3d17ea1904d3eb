/*
 * Runs the waiter as a state machine that picks a ready guest, looks at them, walks over, offers a
 * drink and holds the tray out until the animations end. Phase 1 attaches the tray and takes the
 * goal, phase 2 notes a bail request, and phase 3 advances the machine while this situation owns
 * the goal. Progress lives in the waiter's serving_data, which the free functions at the end also
 * read and change. FindCharacters must have set WaiterID before CanServe or RequestDrink is
 * called.
 */
#include "situation/serving.h"

#include <algorithm>
#include <cmath>

#include "base/gl/simple_font.h"
#include "base/random.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/pathing/pathing.h"
#include "property/property.h"
#include "situation/behaviour_animations.h"
#include "situation/character_fields.h"
#include "situation/drinks.h"
#include "situation/registry.h"
#include "situation/shared.h"
#include "world/characters.h"
#include "world/level.h"

namespace situations {

namespace {

using data = serving_data;

constexpr float Pi = 3.14159265358979f;
const float ServingColour[3] = {0.7f, 0.8f, 0.7f};
const char* const LastService = "serving|LastService";

// Yaw at p for looking at t, where 0 points along +Y: a target straight along +Y gives atan2(-1,
// 0) + Pi/2 = 0. The result is not wrapped and runs from -Pi/2 to 3Pi/2.
float FacingTowards(const vector_3& p, const vector_3& t) { return std::atan2(p.y - t.y, p.x - t.x) + Pi / 2; }

// Stays squared because it serves just to rank guests by nearness.
float Dist2(const vector_3& a, const vector_3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

pathing::pathing_state* PathOf(character_data* cd) { return cd && cd->Object ? pathing::GetSubsystem(cd->Object) : nullptr; }

// The -30 default lets a guest without a record pass the 30 s wait in Find even at match time 0,
// since 0 - (-30) is not below 30.
float LastServiceOf(character_data* cd) { return GetSubPropertyFloat(cd->Object->Properties, LastService, -30.0f); }
void SetLastService(character_data* cd, float t) {
  if (cd->Object->Properties) SetSubPropertyFloat(cd->Object->Properties, LastService, t);
}

// Every live character, in the object manager's order.
std::vector<character_data*> LiveCharacters() {
  std::vector<character_data*> people;
  object_system::GetAllSubsystemsByTypes(object_system::ANY_OBJECT_TYPE, object_system::SUBSYSTEM_CHARACTER, people,
                                         NotDestroyedFilter);
  return people;
}

// Standing with an empty left hand.
bool Ready(character_data* c) {
  // PathOf accepts null, so a guest who no longer resolves simply counts as not ready. Run relies
  // on this to give up on a customer.
  pathing::pathing_state* ps = PathOf(c);
  return c && ps && !c->holding_left && ps->status == pathing::PATH_success;
}

class serving final : public situation {
 public:
  serving() : situation(false, false, true) {}
  ~serving() = default;

  // Zero until FindCharacters meets a waiter; SetParams clears it again.
  uint32_t WaiterID = 0;

  float Score(character_data*) override { return 1.0f; }

  void CharacterTick_Phase1(float, character_data* cd, player_control::state*) override {
    ASSERT(cd && (cd->Identity == character::WAITER) && "cd && (cd->Identity == character::character_data::WAITER)");
    if (!cd || !cd->Object) return;
    data* d = GetData<data>(this, cd, true);
    // A zero TrayID means no tray yet, so a failed attach is tried again on the next tick.
    if (!d->TrayID) {
      uint32_t tray = 0, list = 0;
      const bool made = AttachTray(cd, &tray, &list, nullptr) && tray && list;
      ASSERT(made && " verify( AttachTray(cd,&tray,&list) && tray && list )");
      d->TrayID = tray;
      d->ListID = list;
      if (tray) {
        cd->holding_left = tray;
        cd->disposable_left = false;
      }
    }
    // Taking the goal again after losing it restarts at INITIALIZING, which also wipes the guests'
    // service times.
    if (IsGoalFree(cd)) {
      ASSERT(Level && "Level");
      const bool took = cd->AcquireGoal(this);
      ASSERT(took && " verify( cd->AcquireGoal(this) )");
      d->State = data::INITIALIZING;
    }
  }

  void CharacterTick_Phase2(float, character_data* cd, player_control::state*) override {
    data* d = GetData<data>(this, cd, true);
    // Bail lasts for one tick, as phase 3 clears it. CustomerBailed keeps the fact until the
    // service ends, when Serve needs it.
    d->Bail = HasRequest(cd, RequestCode("bail"));
    if (d->Bail && d->State == data::SERVING) d->CustomerBailed = 1;
  }

  void CharacterTick_Phase3(float dt, character_data* cd, player_control::state*) override {
    data* d = GetData<data>(this, cd, true);
    animation::animated_model* am = animation::GetSubsystem(cd->Object);
    pathing::pathing_state* ps = PathOf(cd);
    ASSERT(am && "am");
    ASSERT(ps && "ps");
    if (am && ps && cd->IsGoalOwner(this)) Run(dt, cd, d, am, ps);
    d->Bail = 0;
  }

  const char* GetContentName() override { return "serving"; }
  const char* GetCharacterLabel(uint32_t, character_data* cd, float rgb[3]) override {
    if (!cd || cd->Identity != character::WAITER) return nullptr;
    if (rgb) std::copy(ServingColour, ServingColour + 3, rgb);
    return "Arlo the Waiter";
  }
  bool GetHighlight(character_data* cd, float* rgb) override {
    if (!cd || cd->Identity != character::WAITER) return false;
    if (rgb) std::copy(ServingColour, ServingColour + 3, rgb);
    return true;
  }
  void SetParams(const char*) override { WaiterID = 0; }
  void FindCharacters() override {
    // The first waiter in object order wins; with no waiter, WaiterID keeps its old value.
    for (character_data* c : LiveCharacters()) {
      if (c->Identity == character::WAITER) {
        WaiterID = c->Object->ID;
        return;
      }
    }
  }
  void GetDebugString(morricklib::text_block& text, character_data* cd) override {
    ASSERT(cd);
    data* d = cd ? GetData<data>(this, cd, false) : nullptr;
    if (!d || d->State >= data::NONE) return;
    text.PrintLine("state: %s (%d), %x/%x/%x, %.1f", ServingStateName(d->State), int(d->State), d->CustomerID,
                   d->RequesterID, d->LookTargetID, double(d->timer));
  }

 private:
  static void BackToFinding(data* d) {
    // A request by the current customer is used up here, while one from another guest survives and
    // goes first in the next Find. Callers that need LastCustomerID must copy CustomerID before
    // this clears it.
    if (d->CustomerID == d->RequesterID) d->RequesterID = 0;
    d->CustomerID = 0;
    d->State = data::FINDING;
    d->FindingTime = 0;
  }

  static void LookAt(animation::animated_model* am, uint32_t id) {
    if (id) animation::LookAtObject(am, id);
  }

  void Run(float dt, character_data* cd, data* d, animation::animated_model* am, pathing::pathing_state* ps) {
    // Counts down in every state, including FINDING, so it can go below zero. Time left over from
    // the last service becomes the pause in LOOKING_TO_CUSTOMER.
    d->timer -= dt;
    // Looked up from the ID on each tick rather than kept as a pointer, and may be null.
    character_data* customer = d->CustomerID ? character::GetSubsystem(d->CustomerID) : nullptr;
    const bool ready = Ready(customer);
    switch (d->State) {
      case data::INITIALIZING:
        for (character_data* c : LiveCharacters()) SetLastService(c, -30.0f);
        d->FindingTime = 0;
        d->timer = 0;
        d->State = data::FINDING;
        break;
      case data::FINDING:
        Find(dt, cd, d, am, ps);
        break;
      case data::LOOKING_TO_CUSTOMER:
        ASSERT(d->CustomerID && "d->CustomerID");
        if (!ready) {
          BackToFinding(d);
        } else if (d->timer > 0) {
          // The waiter glances at LookTargetID first and at the customer for the last half second.
          // With 1.1 s left when the customer is chosen, that is 0.6 s on the other guest and 0.5
          // s on the customer.
          LookAt(am, d->timer > 0.5f && d->LookTargetID ? d->LookTargetID : d->CustomerID);
        } else {
          LookAt(am, d->CustomerID);
          pathing::pathTo(ps, d->ServePosition, 0, &ps->walk_cycle, -1.0f, 0.0f, d->ServeFacing);
          d->State = data::WALKING_TO_CUSTOMER;
        }
        break;
      case data::WALKING_TO_CUSTOMER:
        ASSERT(d->CustomerID && "d->CustomerID");
        LookAt(am, d->CustomerID);
        if (!ready) {
          BackToFinding(d);
          d->timer = 0;
        } else if (ps->status == pathing::PATH_failed) {
          // Unlike BackToFinding, this keeps CustomerID, so the next choice moves it into
          // LastCustomerID. RequesterID also stays, so a pending request is still tried first.
          d->State = data::FINDING;
          d->FindingTime = 0;
          d->timer = 0;
        } else if (ps->status == pathing::PATH_success) {
          Offer(cd, d, am, customer);
        }
        break;
      case data::SERVING:
        Serve(d, am, customer, ready);
        break;
      default:
        break;
    }
  }

  void Find(float dt, character_data* cd, data* d, animation::animated_model* am, pathing::pathing_state* ps) {
    d->FindingTime += dt;
    if (Level) {
      const vector_3 centre = (Level->BoundsMin + Level->BoundsMax) * 0.5f;
      const float facing = FacingTowards(cd->Object->Position, centre);
      // A path to the waiter's own position turns him on the spot towards the level's centre. The
      // 0.01 radian tolerance avoids asking for a path when the goal facing already matches.
      if (std::fabs(facing - ps->goal_facing) > 0.01f)
        pathing::pathTo(ps, cd->Object->Position, 0, &ps->walk_cycle, -1.0f, 0.0f, facing);
    }
    const std::vector<character_data*> people = LiveCharacters();
    struct candidate {
      float score;
      character_data* c;
    };
    std::vector<candidate> candidates;
    for (character_data* c : people) {
      if (c == cd || c->Identity != character::PARTYGOER || !Ready(c)) continue;
      const bool requester = c->Object->ID == d->RequesterID;
      // The guest handled last is passed over, unless that guest asked for a drink.
      if (!requester && c->Object->ID == d->LastCustomerID) continue;
      // A score of 0 puts the requester at the front, since squared distances cannot be negative.
      candidates.push_back({requester ? 0.0f : Dist2(c->Object->Position, cd->Object->Position), c});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const candidate& a, const candidate& b) { return a.score < b.score; });
    const size_t n = candidates.size();
    // Picks a glance target from the nearer half of the list. With 5 candidates the product stays
    // below 2.5, so the index is 0, 1 or 2.
    if (n) d->LookTargetID = candidates[std::min(n - 1, size_t(double(n) * genrand_real2() * 0.5))].c->Object->ID;
    bool chosen = false;
    for (const candidate& k : candidates) {
      const bool requester = k.c->Object->ID == d->RequesterID;
      // A guest chosen at 100 s is not chosen again before 130 s, but a requester skips this wait.
      if (!requester && MatchTime - LastServiceOf(k.c) < 30.0f) continue;
      vector_3 spot;
      float facing = 0;
      if (FindServePosition(k.c, &spot, &facing)) {
        d->ServePosition = spot;
        d->ServeFacing = facing;
        d->LastCustomerID = d->CustomerID;
        d->CustomerID = k.c->Object->ID;
        // Stamped when the guest is chosen, not when the drink is offered, so a walk that fails
        // also starts the 30 s wait.
        SetLastService(k.c, MatchTime);
        LookAt(am, d->CustomerID);
        d->State = data::LOOKING_TO_CUSTOMER;
        chosen = true;
        break;
      }
      // A guest without a free serving spot becomes the glance target, so the waiter looks at them
      // before turning to the one he picks.
      d->LookTargetID = k.c->Object->ID;
    }
    // Choosing someone else means the requester was not ready or had no free spot, and the request
    // is dropped. If nobody is chosen, it stays pending.
    if (chosen && d->CustomerID != d->RequesterID) d->RequesterID = 0;
    if (chosen) return;
    // Nobody to serve: the gaze steps through the room.
    if (n == 0) {
      // Each person gets 2 s, and the clamp holds the last one longer: with 5 people the fifth is
      // watched from 8 s to 12 s, then the round starts over.
      const size_t step = size_t(d->FindingTime * 0.5f);
      if (!people.empty()) {
        character_data* target = people[std::min(step, people.size() - 1)];
        if (target != cd) LookAt(am, target->Object->ID);
      }
      if (step > people.size()) d->FindingTime = 0;
    } else {
      // Candidates exist but are still waiting out their 30 s or have no free spot, so the gaze
      // moves on once a second from the best ranked.
      const size_t step = size_t(d->FindingTime);
      LookAt(am, candidates[std::min(step, n - 1)].c->Object->ID);
      if (step > n) d->FindingTime = 0;
    }
  }

  void Offer(character_data* cd, data* d, animation::animated_model* am, character_data* customer) {
    drinks_data* dc = GetDrinksData(customer, true);
    ASSERT(dc && (dc->State == drinks_data::INVALID) && "d_cust && (d_cust->State == drinks_data::INVALID)");
    // The offer needs a guest with no drink business under way. On refusal the guest becomes
    // LastCustomerID, so Find turns to others next.
    if (!dc || dc->State != drinks_data::INVALID || !OfferDrink(dc, customer, cd)) {
      d->LastCustomerID = d->CustomerID;
      BackToFinding(d);
      d->timer = 0.5f + 1.5f * float(genrand_real1());
      return;
    }
    // Between 8 and 13 seconds with the tray held low.
    const float hold = 8.0f + 5.0f * float(genrand_real2());
    const character::anim_set& lower = character::core_waiter_lower_trays;
    const character::anim_set& low = character::core_waiter_hold_tray_lows;
    // Lowering interrupts whatever plays, and the hold clips queue behind it; the order matters
    // because Serve reads the progress from these clips.
    if (!lower.empty()) animation::PlayRandomAnimation(am, lower, animation::PLAY_INTERRUPT, true, nullptr, 0, 0);
    if (!low.empty()) {
      animation::PlayRandomAnimation(am, low, animation::PLAY_QUEUE, true, nullptr, 0, 0);
      // Bounded: every clip lasts a moment, so the queue reaches the hold time in a few entries.
      for (int guard = 0; guard < 64 && animation::GetTotalRemainingTime(am) < hold; ++guard)
        animation::PlayRandomAnimation(am, low, animation::PLAY_QUEUE, true, nullptr, 0, 0);
    }
    // Taken before the raise clip is queued, so it covers lowering and holding but not raising.
    d->timer = animation::GetTotalRemainingTime(am);
    if (!character::core_waiter_raise_trays.empty())
      animation::PlayRandomAnimation(am, character::core_waiter_raise_trays, animation::PLAY_QUEUE, false, nullptr, 0,
                                     0);
    d->State = data::SERVING;
    d->CustomerBailed = 0;
  }

  void Serve(data* d, animation::animated_model* am, character_data* customer, bool ready) {
    ASSERT(d->CustomerID && "d->CustomerID");
    const bool lowered =
        PlaysSet(am, character::core_waiter_lower_trays) || PlaysSet(am, character::core_waiter_hold_tray_lows);
    // Raises the tray early if the waiter must leave or the guest is no longer ready. Checking for
    // a lowering or hold clip keeps this from cutting into other animations.
    if ((d->Bail || !ready) && lowered && !character::core_waiter_raise_trays.empty())
      animation::PlayRandomAnimation(am, character::core_waiter_raise_trays, animation::PLAY_INTERRUPT, false, nullptr,
                                     0, 0);
    // The end of the animations ends the service; the timer plays no part here.
    if (!NothingPlays(am)) return;
    drinks_data* dc = customer ? GetDrinksData(customer, false) : nullptr;
    ASSERT(dc && "d_cust");
    // The offer is still open, so it is withdrawn and the guest's queued clips for taking the
    // drink are removed. Otherwise the guest would stay in DRINK_OFFERED with the waiter gone.
    if (dc && dc->State == drinks_data::DRINK_OFFERED) {
      dc->SetState(drinks_data::INVALID);
      dc->ServerID = 0;
      if (animation::animated_model* cam = animation::GetSubsystem(customer->Object))
        if (!character::core_drink_gets.empty())
          animation::RemoveQueuedOfType(cam, animation::ListTag(character::core_drink_gets));
    }
    if (!d->CustomerBailed) RecordRoundEvent("DRG", d->CustomerID, 0, 0, 101);
    d->LastCustomerID = d->CustomerID;
    BackToFinding(d);
    // Set after BackToFinding, which leaves the timer alone. The 0.5 to 2 s delays the next walk,
    // not the search itself.
    d->timer = 0.5f + 1.5f * float(genrand_real1());
    d->CustomerBailed = 0;
  }
};

serving ServingObject;

}  // namespace

// The same object as this inside the class, so GetData finds the same serving_data from either
// side.
situation& Serving = ServingObject;

const char* ServingStateName(uint32_t state) {
  // The order must follow the state values in serving_data, as the number is the index.
  static const char* const names[] = {"INITIALIZING", "FINDING", "LOOKING_TO_CUSTOMER", "WALKING_TO_CUSTOMER",
                                      "SERVING"};
  return state < 5 ? names[state] : "?";
}

uint32_t ServingWaiterID() { return ServingObject.WaiterID; }

serving_data* GetServingData(uint32_t object_id, bool create) {
  character_data* cd = object_id ? character::GetSubsystem(object_id) : nullptr;
  return cd ? GetData<serving_data>(&Serving, cd, create) : nullptr;
}

// Returns true as soon as the tray exists, even if the guest list could not be made, so callers
// must check list as well. Both outputs are zeroed first; drinks may be null.
bool AttachTray(character_data* waiter, uint32_t* tray, uint32_t* list, std::vector<uint32_t>* drinks) {
  ASSERT(waiter && tray && list);
  *tray = *list = 0;
  animation::animated_model* am = waiter && waiter->Object ? animation::GetSubsystem(waiter->Object) : nullptr;
  const int32_t hp = am ? animation::FindHardpointIndex(am, "LeftWrist") : -1;
  ASSERT(hp != -1 && "no matching hardpoint?!");
  if (hp == -1 || !ItemCommands.CreateAttached) return false;
  static const uint32_t TrayHash = HashNoCase("TRAY");
  const uint32_t id = ItemCommands.CreateAttached(TrayHash, 0, waiter->Object->ID, uint32_t(hp));
  if (!id) return false;
  *tray = id;
  hardpoints::hardpoints_data* hd = hardpoints::GetSubsystem(object_system::GetObject(id));
  ASSERT(hd && "hd");
  if (!hd) return true;
  static const uint32_t kinds[3] = {MartiniHash, ScotchAndSodaHash, HighballHash};
  for (size_t i = 0; i < hd->hardpoints.size(); ++i) {
    const std::string& name = hd->hardpoints[i].Name;
    if (name == "Drink") {
      // Each drink hardpoint draws its own kind: a draw of 0.7 gives int(2.1) = 2, the highball.
      const uint32_t kind = kinds[std::min(2, int(genrand_real2() * 3.0))];
      const uint32_t drink = ItemCommands.CreateAttached(DrinkHash, kind, id, uint32_t(i));
      if (drinks && drink) drinks->push_back(drink);
    } else if (name == "Guestlist") {
      *list = ItemCommands.CreateAttached(GuestlistHash, 0, id, uint32_t(i));
      ASSERT(*list && "list");
    }
  }
  return true;
}

// Either output may be null; CanServe passes null for both just to learn whether a spot exists.
bool FindServePosition(character_data* customer, vector_3* position, float* facing) {
  if (!customer || !customer->Object) return false;
  const object_system::object* o = customer->Object;
  const vector_3 y = object_system::object::GetFrame(o).GetColumn(1);
  const float c = std::cos(Pi / 12), s = std::sin(Pi / 12);
  // The frame's Y axis turned 15 degrees counter-clockwise and then reversed. For a Y axis of (0,
  // 1) this gives about (0.26, -0.97).
  const vector_3 dir(-(y.x * c - y.y * s), -(y.x * s + y.y * c), 0.0f);
  vector_3 spot;
  if (pathing::SpiralSearch(o->Position, &spot, 1, 3, 1, 0.49f, 1.5625f, &dir, 0.8f) < 1) return false;
  if (position) *position = spot;
  if (facing) *facing = FacingTowards(spot, o->Position);
  return true;
}

bool CanServe(uint32_t customer_id) {
  ASSERT(ServingObject.WaiterID && customer_id);
  serving_data* d = GetServingData(ServingObject.WaiterID, false);
  character_data* customer = customer_id ? character::GetSubsystem(customer_id) : nullptr;
  if (!d || !customer) return false;
  // The guest already being attended to cannot be served anew. The 30 s wait and LastCustomerID
  // are not checked, because a request overrides both in Find.
  if (d->CustomerID == customer_id) return false;
  return Ready(customer) && FindServePosition(customer, nullptr, nullptr);
}

bool RequestDrink(uint32_t customer_id) {
  ASSERT(ServingObject.WaiterID && customer_id && "WaiterID && NewCustomerID");
  character_data* waiter = ServingObject.WaiterID ? character::GetSubsystem(ServingObject.WaiterID) : nullptr;
  serving_data* d = waiter ? GetData<serving_data>(&Serving, waiter, true) : nullptr;
  pathing::pathing_state* ps = PathOf(waiter);
  character_data* requester = customer_id ? character::GetSubsystem(customer_id) : nullptr;
  if (!d || !ps || !requester) return false;
  // In INITIALIZING, FINDING and SERVING, storing the ID is all that happens, and Find picks it up
  // later. True therefore means the request was noted, not that the waiter is on his way.
  d->RequesterID = customer_id;
  const bool walking = d->State == data::WALKING_TO_CUSTOMER;
  if (d->State == data::LOOKING_TO_CUSTOMER || (walking && ps->status == pathing::PATH_in_progress)) {
    vector_3 spot;
    float facing = 0;
    // Without a free spot the waiter returns to searching, where the stored request is tried
    // first.
    if (!FindServePosition(requester, &spot, &facing)) {
      d->State = data::FINDING;
      d->FindingTime = 0;
      d->timer = 0;
      return true;
    }
    d->LastCustomerID = d->CustomerID;
    d->CustomerID = customer_id;
    d->ServeFacing = facing;
    d->ServePosition = spot;
    SetLastService(requester, MatchTime);
    if (animation::animated_model* am = animation::GetSubsystem(waiter->Object)) animation::LookAtObject(am, customer_id);
    const bool moving = ps->status == pathing::PATH_in_progress;
    // A path in progress is redirected if possible, leaving the state as it is; from
    // LOOKING_TO_CUSTOMER the walk then starts when the timer runs out. Otherwise a new path
    // begins at once.
    if (!moving || !pathing::pathNewGoal(ps, spot, facing, nullptr, nullptr)) {
      pathing::pathTo(ps, spot, 0, &ps->walk_cycle, -1.0f, 0.0f, facing);
      d->State = data::WALKING_TO_CUSTOMER;
    }
  } else if (walking) {
    // The walk has ended but phase 3 has not yet dealt with it, so the result is handled here.
    if (ps->status == pathing::PATH_failed) {
      d->State = data::FINDING;
      d->FindingTime = 0;
      d->timer = 0;
    } else if (ps->status == pathing::PATH_success) {
      // The waiter has arrived but offered nothing yet. He gives up this customer so that the
      // requester comes first in the next Find.
      d->LastCustomerID = d->CustomerID;
      d->CustomerID = 0;
      d->State = data::FINDING;
      d->FindingTime = 0;
      d->timer = 0.5f + 1.5f * float(genrand_real1());
    }
  }
  return true;
}

}  // namespace situations
