/*
 * Runs each character's glass as a small state machine kept in its drinks record. Phase 1 starts
 * what the human spy chose, phase 2 notes a request to get rid of the glass, and phase 3 ages the
 * timer, reads the marks of the drink animations and then advances the state, along one path with
 * the glass in hand and another without. An offer enters from outside through OfferDrink; the
 * glass itself appears only at the animation's "take" mark, and the last "sip" mark leads to its
 * removal. Record and hand must agree: DrinkID equals holding_left while a glass is held.
 */
#include "situation/drinks.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/gl/simple_font.h"
#include "base/random.h"
#include "object/replication.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/pathing/pathing.h"
#include "shell/input_state.h"
#include "skeletal/coreanimation.h"
#include "skeletal/coretrack.h"
#include "situation/behaviour_animations.h"
#include "situation/character_fields.h"
#include "situation/conversation_data.h"
#include "situation/player_actions.h"
#include "situation/registry.h"
#include "situation/serving.h"
#include "situation/shared.h"
#include "world/characters.h"

namespace situations {

// Starts with every pointer null, so the callers here test a pointer before using it.
item_commands ItemCommands;
// Phase 1 stores the handle of the playing animation here after starting the human spy's take or
// sip.
extern int32_t SpyActionAnimHandle;

namespace {

using data = drinks_data;

const char* const BreakingGlass = "content/sounds/BREAKING GLASS 1.wav";

// A spy id of 0 means there is no spy. A spy under AI control gives false, so it takes, refuses
// and sips by chance like a guest.
bool IsHumanSpy(character_data* cd) {
  const uint32_t spy = Services.SpyID ? Services.SpyID() : 0;
  return spy && cd->Object && cd->Object->ID == spy && !cd->is_ai_controlled;
}

// An animid of -1 means nothing plays, which is reported as type 0; callers read 0 as idle.
uint32_t PlayingType(animation::animated_model* am) { return am->playing.animid == -1 ? 0 : am->playing.type; }

// Matches by clip pointer, so an event without a core animation belongs to no set.
bool FromSet(const RigAnimationEvent& e, const character::anim_set& set) {
  return e.coreAnimation && std::find(set.begin(), set.end(), e.coreAnimation) != set.end();
}

// The playing action has reached its end.
bool PlayReachedEnd(animation::animated_model* am) {
  float time = 0, duration = 0;
  return animation::GetPlayingAnimationInfo(am, &time, &duration, nullptr, nullptr) && time >= duration;
}

// Posts "bail" to the waiter with this id. An id of 0 trips the assertion, so call it before
// ServerID is cleared, as Refuse and Events do.
void TellWaiter(uint32_t server_id) {
  character_data* server = server_id ? character::GetSubsystem(server_id) : nullptr;
  ASSERT(server && "cd_server");
  if (server) PostRequest(server, RequestCode("bail"));
}

// An id of -1 means the overlay clip was not found on the model, so there is nothing to clear.
void ClearCycleOf(character_data* cd, int32_t id, float delay, int group) {
  if (ItemCommands.ClearCycle && id != -1) ItemCommands.ClearCycle(cd->Object, id, delay, group);
}

// The hold overlay, in the cycle group of the left hand.
void BlendOverlay(character_data* cd, const drinks_data* d, float weight, float delay, int group) {
  if (d->CycleId != -1) object_system::replicate::BlendCycle(cd->Object, d->CycleId, weight, delay, group);
}

class drinks final : public situation {
 public:
  drinks() : situation(false, false, true) {}
  ~drinks() = default;

  float Score(character_data* cd) override {
    ASSERT(GetDrinksData(cd, true));
    return IsHumanSpy(cd) ? 0.0f : 100.0f;
  }

  void CharacterTick_Phase1(float, character_data* cd, player_control::state* control) override {
    animation::animated_model* am = nullptr;
    pathing::pathing_state* ps = nullptr;
    data* d = Records(cd, &am, &ps);
    if (!d) return;
    const bool holding = HoldingDrink(cd, d);
    // The overlay id is looked up once and kept in the record. It stays -1 when the model lacks
    // the clip, and the lookup then repeats on the next tick.
    if (d->CycleId == -1) {
      d->CycleId = ModelAnimationId(am, character::core_hold_drink_overlay_left);
      ASSERT(d->CycleId != -1 && "d->CycleId != -1");
    }
    // One roll per record: Rolled is set even when the roll loses or no glass could be made, so
    // there is no second try. The two assignments after SetState must follow AttachDrink, which
    // sets three sips and a non-disposable hand. With Sips at 1, the first sip empties a starting
    // glass.
    if (!d->Rolled) {
      if (genrand_real2() < 0.4 && AttachDrink(cd, d)) {
        d->SetState(data::HOLDING_DRINK);
        d->Sips = 1;
        cd->disposable_left = true;
      }
      d->Rolled = 1;
    }
    if (!IsHumanSpy(cd) || !control) return;
    int32_t id = -1;
    const int32_t result = control->GetActionTestResult(control->Normal, this, &id);
    // A result below RESULT_MIN is no finished action test. A forced take passes without one.
    if (result < player_control::RESULT_MIN && !d->ForceTakeDrink) return;
    switch (d->State) {
      case data::DRINK_OFFERED:
        ASSERT(!holding && "!HoldingDrink");
        // The ids are those given to the actions in Empty: 0 takes, 1 refuses. A forced take wins
        // whatever the id.
        if (id == 0 || d->ForceTakeDrink) {
          Take(d, am);
          SpyActionAnimHandle = am->playing.handle;
          d->ForceTakeDrink = 0;
        } else {
          ASSERT(id == 1 && "ActionID == 1");
          Refuse(cd, d);
        }
        break;
      // The sip interrupts what plays, so phase 3 can find it playing and move on from
      // WAITING_FOR_SIP. Id 1 is the gulp, offered in Holding; with Gulp set, the next "sip" mark
      // empties the glass whatever Sips says.
      case data::HOLDING_DRINK:
        ASSERT(holding && "HoldingDrink");
        ASSERT(!d->ForceTakeDrink && "!d->ForceTakeDrink");
        if (!character::core_drink_sips.empty())
          animation::PlayRandomAnimation(am, character::core_drink_sips, animation::PLAY_INTERRUPT, true, nullptr, 0, 0);
        SpyActionAnimHandle = am->playing.handle;
        d->SetState(data::WAITING_FOR_SIP);
        d->Gulp = id != 0;
        break;
      // The waiter may have gone out of service since the action was offered, so this is tested
      // again before the request is made.
      case data::INVALID:
        ASSERT(!holding && "!HoldingDrink");
        ASSERT(!d->ForceTakeDrink && "!d->ForceTakeDrink");
        if (ServingWaiterID()) {
          RequestDrink(cd->Object->ID);
          RecordRoundEvent("DRR", cd->Object->ID, 0, 0, 101);
        }
        break;
      default:
        break;
    }
  }

  void CharacterTick_Phase2(float, character_data* cd, player_control::state*) override {
    data* d = GetDrinksData(cd, true);
    if (!d) return;
    if (HoldingDrink(cd, d)) {
      // Disposal works through the normal sip: timer 0 lets an AI holder sip as soon as it stands
      // idle or listens, and Gulp makes that one sip empty the glass.
      if (HasRequest(cd, RequestCode("disl"))) {
        d->Dispose = 1;
        d->timer = 0;
        d->Gulp = 1;
      }
    } else {
      // With no glass in hand a disposal has no object, and must not carry over to the next glass.
      d->Dispose = 0;
    }
  }

  void CharacterTick_Phase3(float dt, character_data* cd, player_control::state* control) override {
    animation::animated_model* am = nullptr;
    pathing::pathing_state* ps = nullptr;
    data* d = Records(cd, &am, &ps);
    if (!d) return;
    // One timer serves all states: the wait before answering an offer, the length of the take, the
    // gap between sips, and the delays after a shot.
    d->timer -= dt;
    // With the overlay on, the timer runs out half a second before the animations end; the overlay
    // then fades for that half second and the glass breaks. With 2.0 s left, DYING lasts 1.5 s and
    // the glass breaks at about 2.0 s. Without the overlay the timer is set so high that the
    // breaking step is not reached.
    if (cd->is_sniped && d->State != data::DYING && d->State != data::DEAD) {
      if (d->PlayingCycle) {
        d->SetState(data::DYING);
        d->timer = animation::GetTotalRemainingTime(am) - 0.5f;
      } else {
        d->SetState(data::DEAD);
        d->timer = FLT_MAX;
      }
    }
    bool holding = HoldingDrink(cd, d);
    // Events must run before the choice below: a "take" mark can put the glass in the hand during
    // this tick and turns holding true.
    Events(cd, d, am, &holding);
    const bool human = IsHumanSpy(cd);
    const bool arrived = ps->status == pathing::PATH_success;
    if (!holding)
      Empty(cd, d, am, arrived, human ? control : nullptr);
    else
      Holding(cd, d, am, arrived, human ? control : nullptr);
  }

  const char* GetContentName() override { return "drinks"; }

  void GetDebugString(morricklib::text_block& text, character_data* cd) override {
    ASSERT(cd);
    data* d = cd ? GetDrinksData(cd, false) : nullptr;
    if (!d || d->State == data::INVALID) return;
    text.PrintLine("state: %s (%d), %.1f", DrinksStateName(d->State), int(d->State), double(d->timer));
    text.PrintLine("prev: %s (%d)", DrinksStateName(d->PrevState), int(d->PrevState));
    text.PrintLine("drink: 0x%03x/%d, play: %d/%d, wait: %d", d->DrinkID, int(d->Sips), int(d->PlayingCycle),
                   int(d->CycleId), int(d->Gulp));
    text.PrintLine("disp: %d", int(d->Dispose));
  }

  bool AttachDrink(character_data* cd, data* d);

 private:
  // Gives null when the object, its animation or its pathing is missing, so callers need one test.
  // Otherwise it makes the drinks record if there is none.
  data* Records(character_data* cd, animation::animated_model** am, pathing::pathing_state** ps) {
    ASSERT(cd && "cd");
    if (!cd || !cd->Object) return nullptr;
    *am = animation::GetSubsystem(cd->Object);
    *ps = pathing::GetSubsystem(cd->Object);
    ASSERT(*am && "am");
    ASSERT(*ps && "ps");
    data* d = GetDrinksData(cd, true);
    ASSERT(d && "d");
    return *am && *ps ? d : nullptr;
  }

  // Starts the reach but makes no glass; Events does that at the "take" mark. The timer is read
  // after the clip starts so that it covers the clip, and Empty uses it to tell a take still
  // running from one that ended without a glass.
  static void Take(data* d, animation::animated_model* am) {
    if (!character::core_drink_gets.empty())
      animation::PlayRandomAnimation(am, character::core_drink_gets, animation::PLAY_INTERRUPT, true, nullptr, 0, 0);
    d->SetState(data::TAKING_DRINK);
    d->timer = animation::GetTotalRemainingTime(am);
  }
  // The waiter is told first, because ServerID is needed for that and is cleared afterwards.
  static void Refuse(character_data* cd, data* d) {
    TellWaiter(d->ServerID);
    d->SetState(data::INVALID);
    d->ServerID = 0;
    RecordRoundEvent("DRr", cd->Object->ID, 0, 0, 101);
  }

  // The sip and take marks of this frame's drink animations.
  void Events(character_data* cd, data* d, animation::animated_model* am, bool* holding) {
    for (const RigAnimationEvent& e : am->Events) {
      // Other clips may carry marks of the same name, so only events from the sip and get sets
      // count.
      if (!FromSet(e, character::core_drink_sips) && !FromSet(e, character::core_drink_gets)) continue;
      if (EventIs(e, "sip")) {
        ASSERT(*holding && "HoldingDrink");
        if (!*holding) continue;
        // A full glass goes 3, 2, 1, 0 over three sips; a gulp goes straight to 0. The test for 0
        // keeps the unsigned count from wrapping round. At 1 the hand is marked disposable; at 0
        // the glass stays until Holding sees the sip animation end.
        d->Sips = d->Gulp || d->Sips == 0 ? 0 : d->Sips - 1;
        if (d->Sips == 1) cd->disposable_left = true;
        if (d->Sips == 0) {
          d->SetState(data::FINISHING_DRINK);
          RecordRoundEvent(d->Gulp ? "DRC" : "DRS", cd->Object->ID, 0, 0, 101);
        } else {
          RecordRoundEvent("DRs", cd->Object->ID, 0, 0, 101);
        }
      } else if (EventIs(e, "take")) {
        ASSERT(!*holding && "!HoldingDrink");
        // A second glass would orphan the first; the mark is only meaningful with the hand empty.
        if (*holding || cd->holding_left) continue;
        RecordRoundEvent("DRg", cd->Object->ID, 0, 0, 101);
        *holding = AttachDrink(cd, d);
        // The waiter is released at the mark, not when the take began. A glass without a server
        // skips this, as TellWaiter asserts on id 0.
        if (d->ServerID) TellWaiter(d->ServerID);
        d->ServerID = 0;
      }
    }
  }

  // Phase 3 without the glass in hand.
  void Empty(character_data* cd, data* d, animation::animated_model* am, bool arrived,
             player_control::state* control) {
    switch (d->State) {
      case data::DYING:
      case data::DEAD:
        break;
      // The offer stands only while the left hand is empty and the character has arrived;
      // otherwise it is refused at once. The human spy gets the two actions and may wait; an AI
      // answers when the timer set by OfferDrink runs out.
      case data::DRINK_OFFERED: {
        bool take = false, refuse = false;
        if (!cd->holding_left && arrived) {
          if (control) {
            control->AddNormalAction(this, "Get Drink From Arlo", false, 0);
            control->AddNormalAction(this, "Refuse Drink From Arlo", false, 1);
          } else if (!IsHumanSpy(cd) && d->timer <= 0) {
            const uint32_t type = PlayingType(am);
            const bool talks = PlaysSet(am, AnimationSets.talks);
            if (type == 0 || PlaysSet(am, AnimationSets.listens) || talks) {
              // An idle or listening guest takes the glass with chance 0.7, a talking one with
              // 0.35. A guest playing anything else refuses.
              const float chance = talks ? 0.35f : 0.7f;
              if (genrand_real1() < chance)
                take = true;
              else
                refuse = true;
            } else {
              refuse = true;
            }
          }
        } else {
          refuse = true;
        }
        ASSERT(!(take && refuse) && "!(take && refuse)");
        if (take)
          Take(d, am);
        else if (refuse)
          Refuse(cd, d);
        break;
      }
      // The hand is still empty, so the "take" mark has not come. If the character walks off or
      // its hand fills, the get animation is stopped when playing, or removed from the queue when
      // still waiting there, so that its mark cannot produce a glass later.
      case data::TAKING_DRINK: {
        const bool standing = !cd->holding_left && arrived;
        if (d->timer > 0 && standing) {
          if (control) control->AddBusyNormalAction(this, 0);
        } else if (!standing) {
          if (PlaysSet(am, character::core_drink_gets))
            animation::RemoveAllActions(am, true);
          else if (!character::core_drink_gets.empty())
            animation::RemoveQueuedOfType(am, animation::ListTag(character::core_drink_gets));
          d->SetState(data::INVALID);
        } else {
          d->SetState(data::INVALID);
        }
        break;
      }
      case data::INVALID:
        if (control && ServingWaiterID() && CanServe(cd->Object->ID))
          control->AddNormalAction(this, "Request Drink From Arlo", false, -1);
        break;
      default:
        ASSERT(!"somehow in a valid state but !HoldingDrink?!");
        // The glass is gone (destroyed or taken from the hand): back to rest so the record can
        // take a new one instead of reporting every frame.
        if (d->PlayingCycle) ClearCycleOf(cd, d->CycleId, QuantizeBlend(0.2f), 2);
        d->PlayingCycle = 0;
        d->DrinkID = 0;
        d->SetState(data::INVALID);
        break;
    }
  }

  // Phase 3 with the glass in hand.
  void Holding(character_data* cd, data* d, animation::animated_model* am, bool arrived,
               player_control::state* control) {
    const character::anim_set& sips = character::core_drink_sips;
    switch (d->State) {
      case data::DYING:
        // The overlay fades over the same half second that DEAD then waits, so the glass is not
        // destroyed before the fade is over.
        if (d->timer <= 0) {
          ASSERT(d->PlayingCycle && "d->PlayingCycle");
          d->SetState(data::DEAD);
          d->timer = QuantizeBlend(0.5f);
          ClearCycleOf(cd, d->CycleId, QuantizeBlend(0.5f), 2);
          d->PlayingCycle = 0;
        }
        break;
      case data::DEAD:
        // Clearing DrinkID and the hand makes HoldingDrink false, so later ticks go to Empty,
        // where DEAD does nothing and the sound plays once.
        if (d->timer <= 0 && d->DrinkID) {
          if (ItemCommands.PlaySound) ItemCommands.PlaySound(BreakingGlass, false);
          if (ItemCommands.Destroy) ItemCommands.Destroy(d->DrinkID);
          d->DrinkID = 0;
          cd->holding_left = 0;
        }
        break;
      case data::TAKING_DRINK: {
        // Waits for the get clip to reach its end before the overlay takes over. If another
        // animation has already replaced the clip, the state moves on at once.
        bool go_on = true;
        if (PlaysSet(am, character::core_drink_gets)) {
          if (control) control->AddBusyNormalAction(this, 0);
          go_on = PlayReachedEnd(am);
          if (go_on) animation::RemoveAllActions(am, false);
        }
        if (go_on) {
          BlendOverlay(cd, d, 10.0f, QuantizeBlend(0.2f), 2);
          d->SetState(data::HOLDING_DRINK);
          d->PlayingCycle = 1;
        }
        break;
      }
      case data::HOLDING_DRINK: {
        bool listening = false;
        // Listening counts only for a participant of a group in which someone else is the talker.
        if (cd->group && cd->IsParticipatingInGroup() && cd->group->talker != cd)
          listening = PlaysListening(am);
        const bool may_sip = arrived && (NothingPlays(am) || listening);
        if (may_sip) {
          if (control) {
            // With one sip left, sip and gulp would do the same, so a single action is offered,
            // under the sip's id 0.
            if (d->Sips > 1) {
              control->AddNormalAction(this, "Take Sip Of Drink", false, 0);
              control->AddNormalAction(this, "Gulp Entire Drink", false, 1);
            } else {
              control->AddNormalAction(this, "Take Last Sip Of Drink", false, 0);
            }
          } else if (!IsHumanSpy(cd) && d->timer <= 0 && !sips.empty()) {
            // The sip goes into the queue and may not play yet; WAITING_FOR_SIP covers the time
            // until it does.
            animation::PlayRandomAnimation(am, sips, animation::PLAY_REPLACE_QUEUE, true, nullptr, 0, 0);
            d->SetState(data::WAITING_FOR_SIP);
          }
        } else if (PlaysSet(am, sips) && PlayReachedEnd(am) && am->queue.empty()) {
          // A sip held on its last frame ends here; with something queued behind it (a listen the
          // conversation asked for meanwhile) the queue takes over by itself.
          animation::RemoveAllActions(am, false);
        }
        break;
      }
      // The overlay is faded out once the sip really plays. The gap to the next sip, 3 to 18 s, is
      // drawn now and runs during the sip; a pending disposal makes it 0. If the sip is neither
      // playing nor queued any more, the state falls back to HOLDING_DRINK.
      case data::WAITING_FOR_SIP:
        if (PlaysSet(am, sips)) {
          ClearCycleOf(cd, d->CycleId, QuantizeBlend(0.4f), 2);
          d->PlayingCycle = 0;
          d->SetState(data::TAKING_SIP);
          d->timer = d->Dispose ? 0.0f : 3.0f + 15.0f * float(genrand_real1());
        } else if (sips.empty() || !animation::IsPlayingOrQueuedType(am, animation::ListTag(sips))) {
          d->SetState(data::HOLDING_DRINK);
        }
        break;
      case data::TAKING_SIP:
        ASSERT(!d->PlayingCycle && "!d->PlayingCycle");
        if (PlaysSet(am, sips)) {
          float time = 0, duration = 0;
          animation::GetPlayingAnimationInfo(am, &time, &duration, nullptr, nullptr);
          const float left = duration - time;
          // The overlay returns during the last half second, blended over just the time left, so
          // the arm is back in the hold pose when the clip ends. With 0.3 s left the blend takes
          // about 0.3 s. The time left can be slightly negative, hence the clamp to 0.
          if (left < 0.5f) {
            BlendOverlay(cd, d, 10.0f, QuantizeBlend(std::max(left, 0.0f)),
                                                 2);
            d->SetState(data::HOLDING_DRINK);
            d->PlayingCycle = 1;
          }
        } else {
          // The sip was replaced before its last half second, so the overlay returns with a short
          // fixed blend.
          BlendOverlay(cd, d, 10.0f, QuantizeBlend(0.2f), 2);
          d->SetState(data::HOLDING_DRINK);
          d->PlayingCycle = 1;
        }
        break;
      case data::FINISHING_DRINK: {
        // The last "sip" mark can come while the overlay is on, so it is faded here as well.
        if (d->PlayingCycle) {
          ClearCycleOf(cd, d->CycleId, QuantizeBlend(0.4f), 2);
          d->PlayingCycle = 0;
        }
        bool done = !PlaysSet(am, sips);
        if (!done && PlayReachedEnd(am)) {
          animation::RemoveAllActions(am, false);
          done = true;
        }
        // The glass goes only when the sip clip has ended or been replaced. DrinkID and
        // holding_left are cleared together, and INVALID allows a new offer or request.
        if (done) {
          if (ItemCommands.Destroy) ItemCommands.Destroy(d->DrinkID);
          d->DrinkID = 0;
          cd->holding_left = 0;
          d->Dispose = 0;
          d->SetState(data::INVALID);
        }
        break;
      }
      default:
        break;
    }
  }
};

drinks DrinksObject;

}  // namespace

situation& Drinks = DrinksObject;

const char* DrinksStateName(uint32_t state) {
  // The order must follow the enum in drinks_data; a new state needs a name here and a higher
  // bound below.
  static const char* const names[] = {"DYING",           "DEAD",       "DRINK_OFFERED", "TAKING_DRINK", "HOLDING_DRINK",
                                      "WAITING_FOR_SIP", "TAKING_SIP", "FINISHING_DRINK", "INVALID"};
  return state < 9 ? names[state] : "?";
}

drinks_data* GetDrinksData(character_data* cd, bool create) { return GetData<drinks_data>(&Drinks, cd, create); }

// If something else empties or refills the left hand, the ids differ and this turns false; Empty
// then resets the record.
bool HoldingDrink(character_data* cd, const drinks_data* d) {
  return d && d->DrinkID != 0 && d->DrinkID == cd->holding_left;
}

// Rounds to the nearest step: 0.2 gives 204.6, rounded to 205, so 205/1023 or about 0.2004.
float QuantizeBlend(float x) { return std::floor(x * 1023.0f + 0.5f) / 1023.0f; }

bool EventIs(const RigAnimationEvent& e, const char* name) {
  if (!e.event || !e.event->track) return false;
  const std::vector<std::string>& strings = e.event->track->eventStrings;
  const int i = e.event->stringIndex;
  // The index is checked against the track's strings before use; a bad one counts as no match.
  if (i < 0 || size_t(i) >= strings.size()) return false;
  return HashStringNoCase(strings[size_t(i)].c_str()) == HashStringNoCase(name);
}

int32_t ModelAnimationId(animation::animated_model* am, const RigCoreAnimation* clip) {
  if (!am || !clip) return -1;
  auto it = am->AnimUIDToID.find(clip->uid);
  ASSERT(it != am->AnimUIDToID.end() && "am->AnimUIDToID.find(uid) != am->AnimUIDToID.end()");
  return it == am->AnimUIDToID.end() ? -1 : it->second;
}

bool drinks::AttachDrink(character_data* cd, data* d) {
  static const uint32_t kinds[3] = {MartiniHash, ScotchAndSodaHash, HighballHash};
  // The draw is below 1, so the product is below 3 and the index is 0, 1 or 2: a draw of 0.5 gives
  // 1.5 and picks the second kind.
  const uint32_t kind = kinds[std::min(2, int(genrand_real2() * 3.0))];
  animation::animated_model* am = animation::GetSubsystem(cd->Object);
  const int32_t hp = am ? animation::FindHardpointIndex(am, "LeftWrist") : -1;
  ASSERT(hp != -1 && "no matching hardpoint?!");
  if (hp == -1) return false;
  const uint32_t id = ItemCommands.CreateAttached ? ItemCommands.CreateAttached(DrinkHash, kind, cd->Object->ID, uint32_t(hp)) : 0;
  // Failure returns before the record or the hand is touched, so the caller keeps its old state.
  // On success State is left to the caller: the starting roll sets HOLDING_DRINK, while a take
  // stays in TAKING_DRINK until its clip ends.
  if (!id) return false;
  d->DrinkID = id;
  d->Sips = 3;
  cd->holding_left = id;
  cd->disposable_left = false;
  BlendOverlay(cd, d, 10.0f, QuantizeBlend(0.2f), 2);
  d->PlayingCycle = 1;
  // The first sip of an AI holder comes after a random wait of up to 20 s.
  d->timer = 20.0f * float(genrand_real1());
  return true;
}

void AttachDrink(character_data* cd) {
  drinks_data* d = GetDrinksData(cd, true);
  if (d) DrinksObject.AttachDrink(cd, d);
}

bool OfferDrink(drinks_data* d, character_data* customer, character_data* waiter) {
  ASSERT(d && customer && waiter);
  if (!d || !customer || !waiter || customer->holding_left) return false;
  animation::animated_model* am = animation::GetSubsystem(customer->Object);
  if (!am) return false;
  // These are the same animations during which Empty lets an AI guest accept; during others it
  // would refuse.
  if (PlayingType(am) != 0 && !PlaysSet(am, AnimationSets.listens) && !PlaysSet(am, AnimationSets.talks)) return false;
  d->SetState(drinks_data::DRINK_OFFERED);
  // ServerID is kept so that a refusal or a finished take can tell this waiter. The timer gives an
  // AI guest 1.5 to 5.5 s before it answers.
  d->ServerID = waiter->Object->ID;
  d->timer = 1.5f + 4.0f * float(genrand_real2());
  RecordRoundEvent("DRo", customer->Object->ID, 0, 0, 101);
  return true;
}

// Phase 1 acts on the flag for the human spy, without an action test. SetState drops it as soon as
// the offer ends.
bool SetForceTakeDrink(drinks_data* d) {
  if (!d || d->State != drinks_data::DRINK_OFFERED) return false;
  d->ForceTakeDrink = 1;
  return true;
}

}  // namespace situations
