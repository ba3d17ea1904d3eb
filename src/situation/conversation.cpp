/*
 * Moves guests into conversation groups, decides who speaks there and lets them leave again, while
 * the human spy talks through player actions. For a guest, Phase1 picks a group and takes the
 * goal, Phase2 notes a bail request and Phase3 steps the state in the guest's own record. PostTick
 * then settles each group as a whole, working out the talker from the clips that play and the
 * states Phase1 and Phase3 left behind. It also gathers the floor markers that DrawWorld draws, so
 * they are as old as the last PostTick.
 */
#include "situation/conversation.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "base/gl/simple_font.h"
#include "base/random.h"
#include "object/subsystems/pathing/pathing.h"
#include "shell/dispatch.h"
#include "situation/behaviour_animations.h"
#include "situation/character_fields.h"
#include "situation/conversation_data.h"
#include "situation/player_actions.h"
#include "situation/registry.h"
#include "world/level.h"

namespace situations {

std::vector<uint32_t> SuspectedAgentIDs;
// The handle of the talk the human spy started, 0 while it listens.
int32_t SpyActionAnimHandle = 0;

namespace {

using data = character_conversation_data;

// Emptied and refilled by each PostTick; DrawWorld and TalkerCones only read it.
std::vector<talker_cone> Cones;

constexpr float Keep = pathing::PATH_KEEP_FACING;

// Squared distance, so callers compare it with a squared radius.
float Dist2(const vector_3& a, const vector_3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// A character without pathing counts as arrived, and so does a null one.
bool Arrived(character_data* c) {
  pathing::pathing_state* ps = c && c->Object ? pathing::GetSubsystem(c->Object) : nullptr;
  return !ps || ps->status == pathing::PATH_success;
}

// False while no spy is known, and for a spy run by the AI. The caller must pass a character that
// is not null.
bool IsHumanSpy(character_data* cd) {
  const uint32_t spy = Services.SpyID ? Services.SpyID() : 0;
  return spy && cd->Object && cd->Object->ID == spy && !cd->is_ai_controlled;
}

class conversation final : public situation {
 public:
  conversation() : situation(false, false, false) {}
  ~conversation() = default;

  // Guests score the same whether or not any group has room; Phase1 finds that out. The human spy
  // scores only inside a group.
  float Score(character_data* cd) override {
    if (IsHumanSpy(cd)) return cd->group ? 1.0f : 0.0f;
    return 2.0f;
  }

  void Tick(float, uint32_t) override {
    if (!Level) return;
    for (conversation_data* g : Level->ConversationGroups)
      if (g) g->_Update();
  }

  void CharacterTick_Phase1(float, character_data* cd, player_control::state* control) override {
    animation::animated_model* am;
    pathing::pathing_state* ps;
    data* d = Records(cd, &am, &ps);
    if (!d) return;
    if (cd->is_ai_controlled) {
      // Only a guest with no current goal looks for a group, so the group pointer has to be clear
      // by now. FINISHING sees to that.
      if (!IsGoalFree(cd) || !Level) return;
      ASSERT(!cd->group);
      // Leaving out the previous group keeps a guest from turning straight back to the circle it
      // has just left.
      conversation_data* g = ChooseGroup(cd, Level->ConversationGroups, d->PreviousGroup);
      if (!g) return;
      cd->group = g;
      d->PreviousGroup = g;
      cd->group_slot = 0;
      animation::ClearAnimations(am, true, true, false);
      // The walk aims at the centre because no place is reserved yet. RunGuest picks one when the
      // guest gets near, and until then the facing does not matter.
      pathing::pathTo(ps, g->centre, 0, &ps->walk_cycle, -1.0f, 0.0f, Keep);
      const bool took = cd->AcquireGoal(this);
      ASSERT(took && " verify( cd->AcquireGoal(this) )");
      situations::SetObjectOfInterest(cd, 0);
      d->State = data::WALKING_TO_GROUP;
      return;
    }
    if (!control || !cd->IsParticipatingInGroup() || cd->IsAloneInGroup()) return;
    if (control->GetActionTestResult(control->Normal, this) < player_control::RESULT_MIN) return;
    // One action toggles between talking and listening. An interrupted spy may still be playing
    // its talk, so that state counts as talking here.
    if (d->State == data::TALKING || d->State == data::INTERRUPTED) {
      RecordRoundEvent("DAt", 0, 0, 0, 101);
      PlayListening(am, animation::PLAY_INTERRUPT);
      d->State = data::LISTENING;
      SpyActionAnimHandle = 0;
    } else if (d->State == data::LISTENING) {
      // The event differs by whether the spy cuts in on a talker or speaks into silence.
      RecordRoundEvent(cd->group->talker ? "DAI" : "DAT", 0, 0, 0, 101);
      PlayFromSet(am, AnimationSets.talks, animation::PLAY_INTERRUPT);
      // The group's talker is not set here. Settle finds a member in TALKING who is not the
      // talker, hands over the floor and interrupts the old speaker.
      d->State = data::TALKING;
      SpyActionAnimHandle = am->playing.handle;
    }
  }

  void CharacterTick_Phase2(float, character_data* cd, player_control::state*) override {
    animation::animated_model* am;
    pathing::pathing_state* ps;
    // Kept in the record so that RunGuest can act on it in Phase3.
    if (data* d = Records(cd, &am, &ps)) d->Bail = HasRequest(cd, RequestCode("bail"));
  }

  void CharacterTick_Phase3(float dt, character_data* cd, player_control::state* control) override {
    animation::animated_model* am;
    pathing::pathing_state* ps;
    data* d = Records(cd, &am, &ps);
    if (!d) return;
    // Both timers run on below zero; the states test their sign instead of resetting them.
    d->Timer -= dt;
    d->WaitTimer -= dt;
    if (cd->is_ai_controlled) {
      if (cd->IsGoalOwner(this))
        RunGuest(cd, d, am, ps);
      else {
        // A guest busy with something else forgets its previous group, so the exclusion covers
        // only a pick made directly after leaving.
        d->State = data::NONE;
        ASSERT(!cd->group);
        d->PreviousGroup = nullptr;
      }
      return;
    }
    if (!cd->IsParticipatingInGroup()) return;
    if (control && !cd->IsAloneInGroup() && !control->IsActionTestShowing()) {
      conversation_data* g = cd->group;
      const char* label = "Begin Talking";
      if (!g->talker) {
        label = "Begin Talking";
      } else if (d->State == data::TALKING || d->State == data::INTERRUPTED) {
        label = "Stop Talking";
      } else if (g->talker != cd) {
        label = "Interrupt Speaker";
      } else {
        ASSERT(d->State == data::LISTENING && "d->State == character_conversation_data::LISTENING");
      }
      control->AddNormalAction(this, label, false, -1);
    }
    // This is how the spy's talk ends by itself: listening is queued behind it, and once that
    // plays the state follows. A spy who is walking is left alone.
    if (!StartedWalking(cd)) {
      if (NothingQueued(am)) PlayListening(am, animation::PLAY_QUEUE);
      if (PlaysListening(am)) d->State = data::LISTENING;
    }
  }

  void PostTick(float dt, uint32_t) override {
    // Cleared before the level test, so no cones from an unloaded level stay on screen.
    Cones.clear();
    if (!Level) return;
    for (conversation_data* g : Level->ConversationGroups)
      if (g) Settle(*g, dt);
  }

  // The cones PostTick settled, on the spy's side only.
  void DrawWorld(float) override {
    if (Cones.empty() || (GameMode != MODE_SPY && GameMode != MODE_NETTEST)) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBegin(GL_TRIANGLES);
    for (const talker_cone& cone : Cones) {
      glColor4fv(cone.colour);
      for (const vector_3& p : cone.corners) glVertex3f(p.x, p.y, p.z);
    }
    glEnd();
    glDisable(GL_BLEND);
  }

  const char* GetContentName() override { return "conversation"; }

  void GetDebugString(morricklib::text_block& text, character_data* cd) override {
    data* d = GetData<data>(this, cd, false);
    if (!d || d->State == data::NONE) return;
    text.PrintLine("state: %s (%d), lonely: %d, %.1f, %.1f", ConversationStateName(d->State), int(d->State),
                   int(d->Lonely), double(d->Timer), double(d->WaitTimer));
  }

 private:
  // Fetches what the phases work on and creates the conversation record on first use. Null means
  // the character lacks an object, animation or pathing, and the caller skips it.
  data* Records(character_data* cd, animation::animated_model** am, pathing::pathing_state** ps) {
    ASSERT(cd && "cd");
    if (!cd || !cd->Object) return nullptr;
    *am = animation::GetSubsystem(cd->Object);
    *ps = pathing::GetSubsystem(cd->Object);
    ASSERT(*am && "am");
    ASSERT(*ps && "ps");
    if (!*am || !*ps) return nullptr;
    data* d = GetData<data>(this, cd, true);
    ASSERT(d && "d");
    return d;
  }

  // A new place on the circle: re-aims the walk, or starts one when that fails.
  bool TakePlace(character_data* cd, data* d, pathing::pathing_state* ps) {
    vector_3 p;
    float facing;
    // Fails when the circle has no place left; the guest then gives up the group.
    if (!cd->group->PickStandPosition(&p, &facing)) return false;
    if (!pathing::pathNewGoal(ps, p, facing, nullptr, nullptr))
      pathing::pathTo(ps, p, 0, &ps->walk_cycle, -1.0f, 0.0f, facing);
    (void)d;
    return true;
  }

  // One step of a guest's state. The usual path is walking to the group, walking to a place,
  // listening with spells of talking, then finishing, and every way out goes through FINISHING,
  // where the goal and the group are given up.
  void RunGuest(character_data* cd, data* d, animation::animated_model* am, pathing::pathing_state* ps) {
    // The switch below runs in the same frame, so a guest with nothing left playing can leave at
    // once.
    if (d->Bail) {
      animation::ClearAnimations(am, true, true, false);
      d->State = data::FINISHING;
    }
    conversation_data* g = cd->group;
    switch (d->State) {
      case data::WALKING_TO_GROUP: {
        ASSERT(g && "cd->group");
        if (!g) return;
        // ChooseGroup tested this already, but another suspected agent may have reached the group
        // during the walk.
        if (IsSuspectedAgent(cd) && SuspectedAgentInGroup(cd, g)) {
          d->State = data::FINISHING;
          return;
        }
        if (ps->status == pathing::PATH_in_progress) {
          // Keep walking until inside the outer radius, and only then choose a place, when it is
          // clearer which are free.
          if (cd->group_slot != 0 || Dist2(cd->Object->Position, g->centre) > g->outer_radius * g->outer_radius)
            return;
          if (!TakePlace(cd, d, ps)) {
            d->State = data::FINISHING;
            return;
          }
          // Allows 2 to 4 s in which a place that gets taken may be swapped for another.
          d->Timer = 2.0f + 2.0f * float(genrand_real1());
          d->State = data::WALKING_TO_GROUP_POINT;
        } else {
          // The walk ended, by arrival or failure, before a place was chosen.
          d->State = data::FINISHING;
        }
        return;
      }
      case data::WALKING_TO_GROUP_POINT: {
        ASSERT(g && "cd->group");
        if (!g) return;
        if (IsSuspectedAgent(cd) && SuspectedAgentInGroup(cd, g)) {
          d->State = data::FINISHING;
          return;
        }
        if (ps->status == pathing::PATH_in_progress) {
          // The guest's own footprint would make its goal cell look occupied, so it is lifted for
          // the test and put back below. Nothing between the two may return.
          pathing::pathUnstampCharacter(ps);
          int x, y;
          pathing::pathWorldToCell(&x, &y, ps->goal);
          if (!pathing::pathTestOpen(x, y, 1, 1)) {
            // Someone else stands on the place: take another while the timer lasts, otherwise give
            // up.
            if (d->Timer <= 0 || !TakePlace(cd, d, ps)) d->State = data::FINISHING;
          } else if (!g->IsMember(cd, false) && Dist2(cd->Object->Position, ps->goal) < 1.0f) {
            // Joins during the last stretch, less than 1 unit from the goal, not only on arrival.
            g->Join(cd);
          }
          pathing::pathStampCharacter(ps);
        } else if (ps->status == pathing::PATH_failed) {
          d->State = data::FINISHING;
        } else {
          // A place a step away is reached within one long frame, before any frame of the walk
          // found the walker near it: it joins on arrival.
          if (!g->IsMember(cd, false)) g->Join(cd);
          ASSERT(cd->IsParticipatingInGroup() && "cd->IsParticipatingInGroup()");
          d->State = data::LISTENING;
          PlayListening(am, animation::PLAY_QUEUE);
          // The shortest stay, 5 to 10 s. After it, each time the clips run out the guest has a 20
          // % chance of leaving.
          d->Timer = 5.0f + 5.0f * float(genrand_real1());
        }
        return;
      }
      case data::TALKING:
        ASSERT(g && "cd->group");
        // The talk is over once the listening clip queued behind it plays, or nothing does.
        if (PlaysListening(am) || NothingPlays(am)) {
          if (d->Timer >= 0 || genrand_real1() >= 0.2) {
            d->State = data::LISTENING;
            PlayListening(am, animation::PLAY_QUEUE);
          } else {
            d->State = data::FINISHING;
          }
        }
        return;
      case data::INTERRUPTED:
        // Interrupt set WaitTimer. When it runs out, about one guest in ten walks off and the rest
        // go back to listening.
        if (NothingPlays(am) || d->WaitTimer < 0) {
          if (genrand_real1() <= 0.1) {
            animation::ClearAnimations(am, true, true, false);
            d->State = data::FINISHING;
          } else {
            if (!PlaysListening(am)) PlayListening(am, animation::PLAY_INTERRUPT);
            d->State = data::LISTENING;
          }
        }
        return;
      case data::LISTENING: {
        ASSERT(g && "cd->group");
        if (!g) return;
        if (cd->IsAloneInGroup()) {
          // Drawn every frame, so the chance of leaving mounts quickly: at a group timer of 2 s it
          // is 0.25 a frame, at 4 s 0.5, and from 8 s on practically certain.
          const float p = std::clamp(g->timer / 8.0f, 0.0f, 1.0f);
          if (genrand_real1() < p) {
            d->State = data::FINISHING;
            // Marks that solitude is the reason for leaving, so that FINISHING can change its mind
            // if company comes.
            d->Lonely = 1;
            return;
          }
        }
        const bool arrived = ps->status == pathing::PATH_success;
        if (NothingQueued(am)) {
          if (d->Timer >= 0 || genrand_real1() >= 0.2) {
            // Listening clips are queued only once the guest stands in place, not over the walk.
            if (arrived) PlayListening(am, animation::PLAY_QUEUE);
          } else {
            d->State = data::FINISHING;
          }
        } else if (arrived && genrand_real1() < 0.0005 && PlaysListening(am)) {
          PlayFromSet(am, AnimationSets.talks, animation::PLAY_INTERRUPT);
          PlayListening(am, animation::PLAY_QUEUE);
          d->State = data::TALKING;
        }
        return;
      }
      case data::FINISHING:
        // Someone joined while a lonely guest was getting ready to go, so it stays.
        if (d->Lonely && g && g->people.size() >= 2) {
          d->Lonely = 0;
          d->State = data::LISTENING;
        } else if (NothingPlays(am)) {
          // Waits for the last clip to end. The group pointer must be cleared along with the goal,
          // because Phase1 and Phase3 both assert that a guest without this goal has no group.
          cd->ReleaseGoal(this);
          if (g) g->Leave(cd);
          cd->group = nullptr;
          d->State = data::NONE;
          d->Lonely = 0;
        }
        return;
      default:
        ASSERT(!"unknown state!");
        return;
    }
  }

  // Looks up without creating, so callers must expect null.
  data* Record(character_data* c) { return c ? GetData<data>(this, c, false) : nullptr; }

  // Judged by the clip that plays, not by the state, so it works for guests and the human spy
  // alike.
  bool Talks(character_data* c) {
    animation::animated_model* am = c && c->Object ? animation::GetSubsystem(c->Object) : nullptr;
    return PlaysSet(am, AnimationSets.talks);
  }
  bool Listens(character_data* c) {
    animation::animated_model* am = c && c->Object ? animation::GetSubsystem(c->Object) : nullptr;
    return PlaysListening(am);
  }
  // Standing in place and not setting off, so an animation may be started or cut without
  // disturbing a walk.
  bool Free(character_data* c) { return Arrived(c) && !StartedWalking(c); }

  // Settles the talker, the next talker and the last one for one group. It drops a talker who has
  // stopped, lets anyone who began to speak take over, and otherwise nominates a listener and
  // prompts him.
  void Settle(conversation_data& g, float dt) {
    g.timer += dt;
    if (g.people.empty()) return;
    // Nobody is left to talk to: a lone speaker falls back to listening, and all three roles are
    // emptied.
    if (g.people.size() == 1) {
      character_data* only = g.people[0];
      ASSERT(only && "people[0]");
      if (only && Talks(only) && Free(only)) {
        PlayListening(animation::GetSubsystem(only->Object), animation::PLAY_INTERRUPT);
        if (only->is_ai_controlled && only->IsGoalOwner(this))
          if (data* d = Record(only)) d->State = data::LISTENING;
      }
      g.talker = g.next_talker = g.last_talker = nullptr;
      return;
    }
    // The floor falls free as soon as the talk clip is no longer playing, whatever the state says.
    if (g.talker && !Talks(g.talker)) {
      g.last_talker = g.talker;
      g.talker = nullptr;
    }
    if (g.next_talker && !Arrived(g.next_talker) && !StartedWalking(g.next_talker)) g.next_talker = nullptr;
    if (g.next_talker && Talks(g.next_talker)) {
      g.talker = g.next_talker;
      g.next_talker = nullptr;
    }
    int arrived = 0;
    for (size_t i = 0; i < g.people.size(); ++i) {
      character_data* m = g.people[i];
      ASSERT(m && (m->group == &g) && "Char && (Char->group == &c)");
      if (!m) continue;
      if (Arrived(m)) ++arrived;
      data* md = Record(m);
      if (m == g.talker || !md || md->State != data::TALKING) continue;
      // A member in TALKING who does not hold the floor has cut in. The old talker's state becomes
      // INTERRUPTED if he is free, which stops him from claiming the floor back by the same rule.
      // If two cut in together, the later in the list wins.
      g.last_talker = g.talker;
      if (character_data* old = g.last_talker; old && Free(old)) Interrupt(old);
      g.talker = m;
      ASSERT((!m->is_ai_controlled || md->State == data::TALKING) &&
             "!talker->is_ai_controlled || GetData(this,talker)->State == character_conversation_data::TALKING");
    }
    if (!g.talker) {
      // At least two must stand in place before anyone is nominated.
      if (!g.next_talker && arrived > 1) {
        const size_t n = g.people.size();
        // As many draws as there are members, with repeats possible. Unsuitable picks are passed
        // over and the last talker is accepted only half the time, so a frame may end without a
        // nominee and the next one tries again.
        for (size_t k = 0; k < n; ++k) {
          const size_t idx = size_t(double(n) * genrand_real2());
          ASSERT((idx < n) && g.people[idx] && "(idx < people.size()) && people[idx]");
          if (idx >= n) continue;
          character_data* c = g.people[idx];
          if (!c || !Free(c) || !Listens(c)) continue;
          if (c != g.last_talker || genrand_real1() < 0.5) {
            g.next_talker = c;
            g.talk_timer = 0;
            break;
          }
        }
      } else if (g.next_talker) {
        g.talk_timer += dt;
        // A nominee who has not spoken within 3 s loses the turn. The human spy is never made to
        // talk, so for him this is the time in which to begin.
        if (g.talk_timer > 3.0f) {
          g.next_talker = nullptr;
        } else if (!IsHumanSpy(g.next_talker) && g.talk_timer > 0.8f && Listens(g.next_talker)) {
          // The chance per frame rises from 0 at 0.8 s through 0.5 at 1.9 s to its cap of 0.8 at
          // 2.56 s.
          const float p = std::min(std::max((g.talk_timer - 0.8f) / (3.0f - 0.8f), 0.0f), 0.8f);
          if (genrand_real1() < p) {
            character_data* c = g.next_talker;
            ASSERT(Arrived(c) && !StartedWalking(c) &&
                   "(pathing::GetSubsystem(next_talker->Object)->status == pathing::PATH_success) && "
                   "!next_talker->StartedWalking");
            if (c->is_ai_controlled) {
              // State, clip and g.talker are set together. With g.talker left unset, the next pass
              // would treat the guest as cutting in.
              if (data* d = Record(c)) d->State = data::TALKING;
              animation::animated_model* am = animation::GetSubsystem(c->Object);
              PlayFromSet(am, AnimationSets.talks, animation::PLAY_INTERRUPT);
              PlayListening(am, animation::PLAY_QUEUE);
              g.talker = c;
              g.next_talker = nullptr;
            }
          }
        }
      }
    }
    // Free listeners look at the talker.
    if (g.talker) {
      for (character_data* m : g.people)
        if (m && m != g.talker && Free(m) && Listens(m))
          animation::LookAtObject(animation::GetSubsystem(m->Object), g.talker->Object->ID);
    }
    const uint32_t spy = Services.SpyID ? Services.SpyID() : 0;
    character_data* spy_cd = spy ? character::GetSubsystem(spy) : nullptr;
    // Only the group the spy belongs to gets cones, and only on the spy's side.
    if ((GameMode == MODE_SPY || GameMode == MODE_NETTEST) && spy_cd && g.IsMember(spy_cd, true)) {
      // Purple marks the last talker, red the present one, yellow the next. The heights differ by
      // a millimetre or so to keep overlapping cones out of one plane.
      static const float last[4] = {0.8f, 0, 0.8f, 0.5f}, now[4] = {1, 0, 0, 0.5f}, next[4] = {1, 1, 0, 0.5f};
      if (g.last_talker) DrawTalkerCone(g.last_talker, last, g.centre, 0.013f);
      if (g.talker) DrawTalkerCone(g.talker, now, g.centre, 0.014f);
      if (g.next_talker) DrawTalkerCone(g.next_talker, next, g.centre, 0.015f);
    }
  }

  // Sets how long the old talker takes to react; the INTERRUPTED state in RunGuest waits for it.
  void Interrupt(character_data* old) {
    animation::animated_model* am = animation::GetSubsystem(old->Object);
    data* od = Record(old);
    if (!am || !od) return;
    float time = 0, duration = 0;
    const bool info = animation::GetPlayingAnimationInfo(am, &time, &duration, nullptr, nullptr);
    ASSERT(info && " verify( animation::GetPlayingAnimationInfo(am,&time,&duration) )");
    // A talk breaks off after 1 to 11 s or at its own end, whichever is sooner: with 4 s left and
    // a draw of 6 s he stops after 4. Any other clip is played out, with 0.5 to 2.5 s on top.
    if (PlaysSet(am, AnimationSets.talks))
      od->WaitTimer = std::min(duration - time, 1.0f + 10.0f * float(genrand_real1()));
    else
      od->WaitTimer = duration - time + 0.5f + 2.0f * float(genrand_real1());
    od->State = data::INTERRUPTED;
  }
};

conversation ConversationObject;

}  // namespace

situation& Conversation = ConversationObject;

// Indexed by the state's value, so the order must follow the enum. Values from 7 up give an empty
// string.
const char* ConversationStateName(uint32_t state) {
  static const char* const names[] = {"WALKING_TO_GROUP", "WALKING_TO_GROUP_POINT", "WAITING_TO_FIDGET", "TALKING",
                                      "INTERRUPTED",      "LISTENING",              "FINISHING"};
  return state < 7 ? names[state] : "";
}

// Only members of the cast can be suspected; an id in the list is not enough by itself.
bool IsSuspectedAgent(character_data* cd) {
  if (!cd || !cd->is_cast || !cd->Object) return false;
  return std::find(SuspectedAgentIDs.begin(), SuspectedAgentIDs.end(), cd->Object->ID) != SuspectedAgentIDs.end();
}

// The character itself is passed over, so its own membership does not count against it.
bool SuspectedAgentInGroup(character_data* cd, conversation_data* g) {
  for (uint32_t id : SuspectedAgentIDs) {
    ASSERT(id && "MissionDoubleAgent.SuspectedAgentIDs[j]");
    if (!id || (cd->Object && id == cd->Object->ID)) continue;
    character_data* other = character::GetSubsystem(id);
    ASSERT(other && "other");
    if (other && g->IsMember(other, true)) return true;
  }
  return false;
}

// Favours small circles that could use company: an empty group weighs 0.1, three people 0.4, four
// or five 0.2, and six or more 0.1.
float GroupWeight(size_t n) {
  if (n <= 3) return float(n + 1) * 0.1f;
  if (n <= 5) return 0.2f;
  return 0.1f;
}

// Weighted choice in a single pass: each group replaces the earlier choice with probability weight
// / total so far. With weights 0.1 and 0.4 the first is taken, then replaced 80 % of the time.
// Null when no group qualifies.
conversation_data* ChooseGroup(character_data* cd, const std::vector<conversation_data*>& groups,
                               conversation_data* previous) {
  const bool suspect = IsSuspectedAgent(cd);
  float total = 0;
  conversation_data* chosen = nullptr;
  std::vector<conversation_data::opening> openings;
  for (conversation_data* g : groups) {
    if (!g || g == previous) continue;
    if (suspect && SuspectedAgentInGroup(cd, g)) continue;
    openings.clear();
    // The openings themselves are not used; the call only tells whether there is room.
    if (!g->GetStandPositions(&openings)) continue;
    const float weight = GroupWeight(g->people.size());
    total += weight;
    if (genrand_real2() * total < weight) chosen = g;
  }
  return chosen;
}

// The contents change with the next PostTick, so copy what has to last longer.
const std::vector<talker_cone>& TalkerCones() { return Cones; }

// Draws nothing itself but adds a flat triangle to Cones: a base 0.288 wide across the centre and
// a tip 0.36 out towards the character.
void DrawTalkerCone(character_data* c, const float colour[4], const vector_3& centre, float height) {
  if (!c || !c->Object) return;
  float ux = c->Object->Position.x - centre.x, uy = c->Object->Position.y - centre.y;
  // The small term avoids a division by zero when the character stands exactly on the centre; the
  // triangle then shrinks to a point.
  const float inv = 1.0f / (std::sqrt(ux * ux + uy * uy) + 1e-8f);
  ux *= inv;
  uy *= inv;
  const float px = -uy, py = ux;
  talker_cone cone;
  std::copy(colour, colour + 4, cone.colour);
  cone.corners[0] = vector_3(centre.x + 0.144f * px, centre.y + 0.144f * py, height);
  cone.corners[1] = vector_3(centre.x - 0.144f * px, centre.y - 0.144f * py, height);
  cone.corners[2] = vector_3(centre.x + 0.36f * ux, centre.y + 0.36f * uy, height);
  Cones.push_back(cone);
}

}  // namespace situations
