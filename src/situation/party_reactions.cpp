/*
 * Drives three behaviours of party characters: walking off to a target on request, reacting to a
 * sniped character, and standing guard at a post. In each, Phase 1 takes the character's goal; for
 * the last two, Phase 3 then advances a small state machine while the goal is still owned and
 * falls back to NONE once it is lost. Timers and states live in a record per character, while the
 * guard posts and their claims are shared by all guards. The sniped reaction forces its goal,
 * whereas the other two wait until the goal is free.
 */
#include "situation/party_reactions.h"

#include <cfloat>
#include <cmath>

#include "base/gl/simple_font.h"
#include "base/random.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/pathing/pathing.h"
#include "shell/input_state.h"
#include "skeletal/coreanimation.h"
#include "situation/behaviour_animations.h"
#include "situation/character_fields.h"
#include "situation/conversation_data.h"
#include "situation/registry.h"
#include "situation/shared.h"
#include "property/property.h"
#include "world/level.h"
#include "world/object_desc.h"

namespace situations {

test_drink_hooks TestDrinkHooks;

namespace {

constexpr float Keep = pathing::PATH_KEEP_FACING;

// Facing 0 looks along +y and angles grow anticlockwise: from (0,0) towards (0,1), atan2(-1, 0) is
// -pi/2 and the sum is 0; towards (1,0) it is pi + pi/2. The result is not wrapped, so it can
// reach 3*pi/2.
float FacingTowards(const vector_3& p, const vector_3& t) {
  return std::atan2(p.y - t.y, p.x - t.x) + 3.14159265358979f / 2.0f;
}

// On false the two pointers may be unset or null, so a caller has to return before touching them.
bool Subsystems(character_data* cd, animation::animated_model** am, pathing::pathing_state** ps) {
  ASSERT(cd);
  if (!cd || !cd->Object) return false;
  *am = animation::GetSubsystem(cd->Object);
  *ps = pathing::GetSubsystem(cd->Object);
  ASSERT(*am && "am");
  ASSERT(*ps && "ps");
  return *am && *ps;
}

// Carries a debug drink over the character's head and, once activated by a request, sends the
// character to its stored target. SetParams raises new_level, Phase 1 then drops each character's
// drink handle, and PostTick lowers the flag, so it has to run after the Phase 1 calls of that
// tick.
class null_situation final : public situation {
 public:
  null_situation() : situation(false, false, false) {}
  ~null_situation() = default;
  uint8_t new_level = 0;

  float Score(character_data*) override { return 1000.0f; }

  void CharacterTick_Phase1(float, character_data* cd, player_control::state*) override {
    null_data* d = GetData<null_data>(this, cd, true);
    if (!d || !cd->Object) return;
    if (new_level) d->test_drink = 0;
    vector_3 head;
    animation::GetHeadPosition(&head, cd->Object);
    const vector_3 above(head.x, head.y, head.z + 0.2f);
    const matrix_3x3 frame = object_system::object::GetFrame(cd->Object);
    // The request is a toggle: it removes a drink that exists and otherwise creates one. On ticks
    // without it, the last branch moves the drink along with the head.
    if (HasRequest(cd, RequestCode("tstb"))) {
      if (d->test_drink) {
        if (TestDrinkHooks.Destroy) TestDrinkHooks.Destroy(d->test_drink);
        d->test_drink = 0;
      } else if (TestDrinkHooks.Create) {
        const double r = genrand_real1();
        d->test_drink = TestDrinkHooks.Create(DrinkHash, r > 0.5 ? MartiniHash : ScotchAndSodaHash, above, frame);
      }
    } else if (d->test_drink && TestDrinkHooks.Place) {
      TestDrinkHooks.Place(d->test_drink, above, frame);
    }
    if (HasRequest(cd, RequestCode("null"))) {
      // This test comes before active is set, so "bail" restarts the walk only for a character
      // activated by an earlier request, and it does so even while the goal is taken.
      if (HasRequest(cd, RequestCode("bail")) && d->active) WalkAway(cd, d);
      d->active = 1;
    }
    // Nothing in this class clears active, so whenever the goal is found free again the character
    // is sent off once more.
    if (IsGoalFree(cd) && d->active) {
      WalkAway(cd, d);
      const bool took = cd->AcquireGoal(this);
      ASSERT(took && " verify( cd->AcquireGoal(this) )");
    }
  }
  void CharacterTick_Phase2(float, character_data* cd, player_control::state*) override {
    GetData<null_data>(this, cd, true);
  }
  void CharacterTick_Phase3(float, character_data* cd, player_control::state*) override {
    GetData<null_data>(this, cd, true);
  }
  void PostTick(float, uint32_t) override { new_level = 0; }
  void SetParams(const char* params) override {
    new_level = 1;
    situation::SetParams(params);
  }
  const char* GetContentName() override { return "null"; }
  void GetDebugString(morricklib::text_block&, character_data* cd) override { ASSERT(cd); }

 private:
  void WalkAway(character_data* cd, null_data* d) {
    animation::animated_model* am;
    pathing::pathing_state* ps;
    if (!Subsystems(cd, &am, &ps)) return;
    // Playing and queued clips are cleared first, so that none of them goes on over the walk that
    // starts next.
    animation::ClearAnimations(am, true, true, false);
    pathing::pathTo(ps, d->target, 0, &ps->walk_cycle, -1.0f, 0.0f, Keep);
  }
};

// Makes everyone react once CharacterSniped is set. Partygoers go from WAITING through TURNING to
// COWERING; guards go from WAITING through TURNING to INVESTIGATING, where TURNING covers their
// whole run to the body. Any other identity just keeps the goal and does nothing.
class sniped_situation final : public situation {
 public:
  sniped_situation() : situation(false, false, false) {}
  ~sniped_situation() = default;

  float Score(character_data*) override { return 10.0f; }

  void CharacterTick_Phase1(float, character_data* cd, player_control::state*) override {
    animation::animated_model* am;
    pathing::pathing_state* ps;
    if (!Subsystems(cd, &am, &ps)) return;
    sniped_data* d = GetData<sniped_data>(this, cd, true);
    // CharacterSniped stays set over many ticks; the owner test makes the set-up below run once
    // instead of resetting the timer each time.
    if (!CharacterSniped || cd->IsGoalOwner(this)) return;
    ForceGoal(cd, this);
    // The character leaves its conversation here, since this situation now decides what it does;
    // the pointer is cleared only after Leave has been called.
    if (cd->group) {
      conversation_data* g = cd->group;
      g->Leave(cd);
      cd->group = nullptr;
    }
    d->State = sniped_data::WAITING;
    // Guards react after 1 s, the others after a random 0 to 2 s, which keeps the guests from all
    // turning in the same frame.
    d->timer = cd->Identity == character::SECURITY_GUARD ? 1.0f : 2.0f * float(genrand_real1());
  }

  void CharacterTick_Phase3(float dt, character_data* cd, player_control::state*) override {
    animation::animated_model* am;
    pathing::pathing_state* ps;
    if (!Subsystems(cd, &am, &ps)) return;
    sniped_data* d = GetData<sniped_data>(this, cd, true);
    d->timer -= dt;
    // After a lost goal, Phase 1 can force it again while CharacterSniped is set, and the reaction
    // then begins anew from WAITING.
    if (!cd->IsGoalOwner(this)) {
      d->State = sniped_data::NONE;
      return;
    }
    character_data* victim = CharacterSniped;
    if (!victim || !victim->Object) return;
    switch (cd->Identity) {
      case character::PARTYGOER: Partygoer(cd, d, am, ps, victim); break;
      case character::SECURITY_GUARD: Guard(cd, d, am, ps, victim); break;
      default: break;  // the waiter stands still, holding the goal
    }
  }

  const char* GetContentName() override { return "sniped"; }
  void GetDebugString(morricklib::text_block& text, character_data* cd) override {
    ASSERT(cd);
    static const char* const names[] = {"WAITING", "TURNING", "COWERING", "INVESTIGATING"};
    sniped_data* d = cd ? GetData<sniped_data>(this, cd, false) : nullptr;
    // NONE has to stay behind the four named states in the enum, because this test is what keeps
    // the index inside names.
    if (!d || d->State >= sniped_data::NONE) return;
    text.PrintLine("state: %s (%d), %.1f", names[d->State], int(d->State), double(d->timer));
  }

 private:
  static void Partygoer(character_data* cd, sniped_data* d, animation::animated_model* am,
                        pathing::pathing_state* ps, character_data* victim) {
    switch (d->State) {
      case sniped_data::WAITING:
        if (d->timer < 0) {
          // A path to the character's own position with a new facing is a turn on the spot, so
          // PATH_success in the next state means the turn is finished.
          pathing::pathTo(ps, cd->Object->Position, 0, &ps->walk_cycle, -1.0f, 0.0f,
                          FacingTowards(cd->Object->Position, victim->Object->Position));
          d->State = sniped_data::TURNING;
        }
        break;
      case sniped_data::TURNING:
        if (ps->status == pathing::PATH_success) {
          if (!AnimationSets.covers.empty())
            animation::PlayRandomAnimation(am, AnimationSets.covers, animation::PLAY_INTERRUPT, true, nullptr, 0, 0);
          // The state advances even when the set of cover clips is empty; the guest then simply
          // stays turned to the victim.
          d->State = sniped_data::COWERING;
        }
        break;
      case sniped_data::COWERING:
        break;
      default:
        ASSERT(!"unknown state!");
    }
  }

  // Runs to the body first, then, once the victim lies dead, aims for a free spot beside the head
  // and faces it. The victim's path state may be null, in which case there is no stamp to lift and
  // no partner.
  static void Guard(character_data*, sniped_data* d, animation::animated_model* am, pathing::pathing_state* ps,
                    character_data* victim) {
    pathing::pathing_state* vps = pathing::GetSubsystem(victim->Object);
    switch (d->State) {
      case sniped_data::WAITING:
        if (d->timer < 0) {
          animation::ClearAnimations(am, true, true, false);
          if (vps) pathing::pathUnstampCharacter(vps);
          vector_3 goal = victim->Object->Position;
          goal.z = 0;
          // The body is the guard's partner while he runs to it: his walk lifts it from the map
          // only while it searches (its cell is the goal) and puts it back before any step, so
          // that every step, the first too, stops where the body closes the way. Lifted across
          // the whole call, the body would let the first step onto its cells.
          ps->partner = vps;
          pathing::pathTo(ps, goal, 0, &ps->run_cycle, -1.0f, 0.0f, Keep);
          if (vps) pathing::pathStampCharacter(vps);
          d->State = sniped_data::TURNING;
        }
        break;
      case sniped_data::TURNING: {
        animation::animated_model* vam = animation::GetSubsystem(victim->Object);
        // Until the victim plays one of the dead clips the head may still be moving, so the guard
        // keeps running to the body's position and the final spot is not chosen yet.
        if (!PlaysSet(vam, AnimationSets.deads)) break;
        vector_3 hp;
        animation::GetHeadPosition(&hp, victim->Object);
        hp.z = 0;
        vector_3 p;
        // The last argument is a squared distance: 0.25 keeps the spot at least 0.5 from the head.
        // When no spot is found the state stays TURNING and the search is repeated on the next
        // tick.
        const int found = pathing::SpiralSearch(hp, &p, 1, 1, 1, 0.25f);
        ASSERT(found && " verify( pathing::SpiralSearch(hp,&p,1,1,1,sqr(0.5f)) )");
        if (!found) break;
        const float facing = FacingTowards(p, hp);
        if (vps) pathing::pathUnstampCharacter(vps);
        // A guard still on his way has his current path redirected; one who has arrived or failed
        // needs a new path.
        if (ps->status == pathing::PATH_in_progress)
          pathing::pathNewGoal(ps, p, facing, nullptr, nullptr);
        else
          pathing::pathTo(ps, p, 0, &ps->run_cycle, -1.0f, 0.0f, facing);
        // Re-aimed with the body still his partner. The spot beside the head is free with the
        // body in place: from here on his way goes round it, not through it to where a step stops.
        ps->partner = nullptr;
        if (vps) pathing::pathStampCharacter(vps);
        d->State = sniped_data::INVESTIGATING;
        break;
      }
      case sniped_data::INVESTIGATING: {
        vector_3 hp;
        animation::GetHeadPosition(&hp, victim->Object);
        animation::LookAtPoint(am, hp);
        // The test for an empty queue keeps this from adding another copy of the clip on every
        // tick.
        if (ps->status == pathing::PATH_success && NothingQueued(am) && !AnimationSets.guards.empty())
          animation::PlayAnimation(am, AnimationSets.guards[0], 0, animation::PLAY_QUEUE, false, nullptr, 0);
        break;
      }
      default:
        ASSERT(!"unknown state!");
    }
  }
};

// Every guard of the roster joins the party, and a level may have fewer posts than guards. Each
// guard claims a post of its own for the level (the nearest free one); a guard left without one
// stands guard beside the nearest post instead of queuing for a cell another guard holds. A post
// whose cell is taken is replaced by the nearest open cell, so the walk there can succeed.
class guarding_situation final : public situation {
 public:
  guarding_situation() : situation(false, false, false) {}
  ~guarding_situation() = default;

  float Score(character_data*) override { return 1.0f; }

  void SetParams(const char* params) override {
    // Clearing the list also drops all claims. The level pointer is reset too, since a new level
    // could sit at the old address and pass for the one already read.
    Posts.clear();
    PostsLevel = nullptr;
    situation::SetParams(params);
  }

  void CharacterTick_Phase1(float, character_data* cd, player_control::state*) override {
    ASSERT(cd && (cd->Identity == character::SECURITY_GUARD) &&
           "cd && (cd->Identity == character::character_data::SECURITY_GUARD)");
    ASSERT(Level && "Level");
    animation::animated_model* am;
    pathing::pathing_state* ps;
    if (!Level || !Subsystems(cd, &am, &ps) || !IsGoalFree(cd)) return;
    guarding_data* d = GetData<guarding_data>(this, cd, true);
    ToPost(cd, ps);
    // Phase 3 subtracts dt before testing for a negative timer, so a guard who arrives starts his
    // first round of clips without a further wait.
    d->timer = 0;
    d->State = guarding_data::GUARDING;
    const bool took = cd->AcquireGoal(this);
    ASSERT(took && " verify( cd->AcquireGoal(this) )");
  }

  void CharacterTick_Phase3(float dt, character_data* cd, player_control::state*) override {
    animation::animated_model* am;
    pathing::pathing_state* ps;
    if (!Subsystems(cd, &am, &ps)) return;
    guarding_data* d = GetData<guarding_data>(this, cd, true);
    d->timer -= dt;
    if (!cd->IsGoalOwner(this)) {
      d->State = guarding_data::NONE;
      return;
    }
    const animation_set& guards = AnimationSets.guards;
    // One round queues clips 2, 1 and 0 of the set with types 3, 2 and 1, picks someone to watch,
    // and sets the timer to the clips' total length plus 0 to 5 s. Clips of 2, 3 and 4 s thus give
    // 9 to 14 s, so a new round is not queued on top of the old one.
    if (ps->status == pathing::PATH_success && d->timer < 0) {
      float length = 0;
      if (guards.size() >= 3) {
        const uint32_t types[3] = {3, 2, 1};
        for (int k = 0; k < 3; ++k)
          animation::PlayAnimation(am, guards[size_t(2 - k)], types[k], animation::PLAY_QUEUE, false, nullptr, 0);
        for (int i : {1, 2, 0}) length += ClipDuration(guards[size_t(i)]);
      }
      // Interest is cleared before the pick because Watch can end without choosing anyone, and the
      // previous person would otherwise stay watched.
      situations::SetObjectOfInterest(cd, 0);
      Watch(cd);
      d->timer = length + 5.0f * float(genrand_real1());
    } else if (ps->status == pathing::PATH_failed && Level) {
      // A failed walk is planned again from the current place, so a post or spot that has been
      // blocked since is replaced.
      ToPost(cd, ps);
    }
    const uint32_t type = am->playing.animid == -1 ? 0 : am->playing.type;
    // The head follows the watched person only with no clip playing or during the type 1 clip; the
    // clips of types 2 and 3 keep their own head movement.
    if ((type == 0 || type == 1) && cd->object_of_interest) animation::LookAtObject(am, cd->object_of_interest);
  }

  const char* GetContentName() override { return "guarding"; }
  void GetDebugString(morricklib::text_block& text, character_data* cd) override {
    ASSERT(cd);
    guarding_data* d = cd ? GetData<guarding_data>(this, cd, false) : nullptr;
    if (!d || d->State >= guarding_data::NONE) return;
    text.PrintLine("state: %s (%d), %.1f", "GUARDING", int(d->State), double(d->timer));
  }

 private:
  struct post {
    vector_3 position;
    float facing = 0;
    uint32_t guard = 0;  // object id of the guard that claimed it
  };
  // A guard without a post of its own keeps this far from the post it stands beside.
  static constexpr float BesidePostDistance2 = 1.0f;

  std::vector<post> Posts;
  const level* PostsLevel = nullptr;

  // Every "SECURITY_GUARD_POST" of the level; a level read without its file (or with no post in
  // it) has the one post of the level record.
  void ReadPosts() {
    // The list is kept for as long as the level is the same, because rereading it would wipe the
    // claims stored in the posts.
    if (PostsLevel == Level && !Posts.empty()) return;
    Posts.clear();
    PostsLevel = Level;
    property* objects = Level->Properties ? FindSubPropertyByName(Level->Properties, "objects") : nullptr;
    for (property* g = objects ? FindSubPropertyByName(objects, "object") : nullptr; g; g = NextProperty(g, "object")) {
      if (GetPropertyType(g) != SubGroupProp) continue;
      if (std::string(GetSubPropertyString(g, "type", "")) != "SECURITY_GUARD_POST") continue;
      post p;
      p.position = GetSubPropertyVector3(g, "position", vector_3(0, 0, 0));
      p.position.z = 0;
      p.facing = ContentDegreesToRadians(GetSubPropertyVector3(g, "rotation", vector_3(0, 0, 0)).z);
      // A post with a NaN or infinite coordinate or facing is dropped, as distance comparisons and
      // cell lookups cannot work with it.
      if (std::isfinite(p.position.x) && std::isfinite(p.position.y) && std::isfinite(p.facing)) Posts.push_back(p);
    }
    // This fallback ensures that the list is never empty afterwards, which NearestPost relies on
    // when it takes the front element.
    if (Posts.empty()) Posts.push_back({vector_3(Level->GuardPostPosition.x, Level->GuardPostPosition.y, 0),
                                        Level->GuardPostFacing, 0});
  }

  static bool LiveGuard(uint32_t id) {
    object_system::object* o = id ? object_system::GetObject(id) : nullptr;
    return o && !(o->Flags & object_system::object::DESTROYED);
  }

  // The guard's own post, claiming the nearest free one; null when every post is taken.
  post* OwnPost(character_data* cd) {
    const uint32_t id = cd->Object->ID;
    post* nearest = nullptr;
    for (post& p : Posts) {
      // An existing claim wins even over a nearer free post met earlier in the loop. The claim is
      // written only after the loop, so a guard who holds the third post leaves a free first post
      // unclaimed.
      if (p.guard == id) return &p;
      // A claim lapses when its guard is destroyed or no longer managed, and the post counts as
      // free again.
      if (p.guard && LiveGuard(p.guard)) continue;
      if (!nearest || Length2(p.position - cd->Object->Position) < Length2(nearest->position - cd->Object->Position))
        nearest = &p;
    }
    if (nearest) nearest->guard = id;
    return nearest;
  }

  // Ignores claims, as it serves guards who found every post taken; ReadPosts must have run
  // before.
  post* NearestPost(const vector_3& at) {
    post* nearest = &Posts.front();
    for (post& p : Posts)
      if (Length2(p.position - at) < Length2(nearest->position - at)) nearest = &p;
    return nearest;
  }

  // Picks a spot and starts the walk: the guard's own post if its cell is open, else the nearest
  // open cell around it, else the place where he stands. In each case he ends up with the facing
  // of the post.
  void ToPost(character_data* cd, pathing::pathing_state* ps) {
    ReadPosts();
    post* own = OwnPost(cd);
    const post& p = own ? *own : *NearestPost(cd->Object->Position);
    vector_3 spot = p.position;
    // Our own stamp must not hide a free cell next to where we stand.
    pathing::pathUnstampCharacter(ps);
    int x, y;
    pathing::pathWorldToCell(&x, &y, spot);
    if (!own || !pathing::pathTestOpen(x, y)) {
      vector_3 free_spot;
      // With a post of his own the minimum squared distance is 0, so the closest open cell will
      // do; without one it is 1.0, which keeps him at least 1 away from the post's holder.
      if (pathing::SpiralSearch(p.position, &free_spot, 1, 1, 1, own ? 0.0f : BesidePostDistance2) > 0) {
        spot = free_spot;
        spot.z = 0;
      } else {
        spot = cd->Object->Position;  // nowhere to go: guard from here
        spot.z = 0;
      }
    }
    // All the branches above meet here, so the stamp lifted for the search is back on the map
    // before the walk is planned.
    pathing::pathStampCharacter(ps);
    pathing::pathTo(ps, spot, 0, &ps->walk_cycle, -1.0f, 0.0f, p.facing);
  }
  static float ClipDuration(RigCoreAnimation* a);
  // Someone to keep an eye on: up to n random picks among the live characters, never oneself.
  static void Watch(character_data* cd) {
    // Draws up to n times with repetition, so it may find nobody: with two people, one of them the
    // guard himself, both draws hit him one time in four. An empty list skips the loop.
    std::vector<character_data*> people;
    object_system::GetAllSubsystemsByTypes(object_system::ANY_OBJECT_TYPE, object_system::SUBSYSTEM_CHARACTER, people, NotDestroyedFilter);
    const size_t n = people.size();
    for (size_t k = 0; k < n; ++k) {
      const size_t j = size_t(genrand_real2() * double(n));
      if (j < n && people[j] != cd) {
        situations::SetObjectOfInterest(cd, people[j]->Object->ID);
        return;
      }
    }
  }
};

// A null clip counts as 0 s, so a gap in the set shortens the round instead of crashing it.
float guarding_situation::ClipDuration(RigCoreAnimation* a) { return a ? a->getDuration() : 0.0f; }

null_situation NullObject;
sniped_situation SnipedObject;
guarding_situation GuardingObject;

}  // namespace

// The classes are local to this file; other code reaches the single instances through these
// references to the base type.
situation& Null = NullObject;
situation& Sniped = SnipedObject;
situation& Guarding = GuardingObject;

}  // namespace situations
