/*
 * Runs a character's visit to a bookcase: walking up, getting a book, reading it there or carrying
 * it off, and putting it back. Progress is kept per character in bookcase_data, while one shared
 * object holds the logic. Phase 1 starts visits for computer-run characters and carries out the
 * action the human spy chose; Phase 2 notes requests to bail and the bookcase in front; Phase 3
 * runs the timers, the animation events and the state machine. A book is created on a hardpoint by
 * PlaceBook, moves to the hand on an attach event and is destroyed once put back.
 */
#include "situation/bookcase.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "base/gl/simple_font.h"
#include "base/gl/simple_mesh.h"
#include "base/hash.h"
#include "base/mathutils.h"
#include "base/random.h"
#include "base/utils.h"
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
#include "world/object_desc.h"

namespace situations {

void bookcase_data::Init(uint32_t state) {
  State = state;
  PreviousState = INVALID;
  Timer = HoldTimer = HoldTime = 0;
  HasHeld = Bail = Disposing = PutBack = 0;
  BailTimer = 0;
  NearBookcaseID = PutBookcaseID = TargetBookcaseID = BookID = BookBookcaseID = 0;
  // Between 0.1 and 0.7: a draw of 0 gives 0.1, 0.5 gives 0.4 and 1 gives 0.7. Phase 1 calls Init
  // for a visit begun without the book in hand, so the liking is drawn anew then.
  Likes = float((genrand_real1() - 0.5) * 0.6 + 0.4);
}

// The table is indexed by the state's value, so its order has to follow the enum. Values from 10
// up print as "?".
const char* BookcaseStateName(uint32_t state) {
  static const char* const names[] = {"WALKING_TO_BOOKCASE",  "NEAR_BOOKCASE",        "GETTING_BOOK",
                                      "READING_BOOK_AT_BOOKCASE", "READING_BOOK",     "HOLDING_BOOK",
                                      "PUTTING_BOOK",         "WAITING_TO_READ_BOOK", "WAITING_TO_LEAVE",
                                      "INVALID"};
  return state < 10 ? names[state] : "?";
}

// In about 7 of 10 draws a delay around 3.5 s, otherwise FLT_MAX. Taking a frame's dt from FLT_MAX
// leaves it unchanged in float, so Holding's countdown does not end on such a draw.
float ReadDelay() {
  if (genrand_real1() < 0.7) return 3.5f + 3.0f * morricklib::RandomClippedGaussian(false).x;
  return FLT_MAX;
}

// Starts from the usual square footprint and sets one side to 5 when the character faces within 10
// degrees of an axis. The yaw is folded into 0 to 90 degrees first: 175 becomes 5 and sets sy, 85
// sets sx, and 45 leaves both as they were.
void FootprintForYaw(float yaw, int* sx, int* sy) {
  *sx = *sy = pathing::pathGetCharacterVersusCharacterSize();
  float a = std::fabs(WrapAngle(yaw));
  if (a > 1.5707964f) a = 3.1415927f - a;
  if (a < 0.17453294f) *sy = 5;
  if (a > 1.3962635f) *sx = 5;
}

namespace {

using data = bookcase_data;
using character::core_book_gets;
using character::core_book_lowers;
using character::core_book_puts;
using character::core_book_raises;
using character::core_book_reads;

constexpr uint32_t AttachHash = HashNoCase("attach");
constexpr uint32_t DetachHash = HashNoCase("detach");
constexpr float Cos20 = 0.9396926f;
// How long a guest waits in front of a bookcase for a book it can reach.
constexpr float GiveUpTime = 5.0f;

float R() { return float(genrand_real1()); }

// Keeps one step of history, which Reading checks to be HOLDING_BOOK. Change State through here,
// or that check sees a stale state.
void To(data* d, uint32_t state) {
  d->PreviousState = d->State;
  d->State = state;
}

// The test for a nonzero BookID matters: an empty hand is 0 as well, so without it a character
// with no book and an empty hand would count as holding one.
bool HoldingBook(const character_data* cd, const data* d) {
  return d->BookID && (cd->holding_left == d->BookID || cd->holding_right == d->BookID);
}

// A hand with something disposable in it counts as free, because Near asks for it to be emptied
// before the book is taken.
bool HandsFree(const character_data* cd) {
  return (!cd->holding_left || cd->disposable_left) && (!cd->holding_right || cd->disposable_right);
}

bool FromSet(const RigCoreAnimation* a, const std::vector<RigCoreAnimation*>& set) {
  for (const RigCoreAnimation* s : set)
    if (s == a) return true;
  return false;
}

RigCoreAnimation* FirstLower() { return core_book_lowers.empty() ? nullptr : core_book_lowers[0]; }

bool IsBook(uint32_t id) {
  object_system::object* o = id ? object_system::GetObject(id) : nullptr;
  return o && o->Type == BookHash;
}

using spot_test = bool (*)(int x, int y, int sx, int sy);
// The test for setting out on a visit. Walking uses FootprintOpen instead when it looks for a way
// to return a book after a failed path.
bool FootprintIsOne(int x, int y, int sx, int sy) { return pathing::pathGetFootprintValue(x, y, sx, sy, false) == 1; }
bool FootprintOpen(int x, int y, int sx, int sy) { return pathing::pathTestOpen(x, y, sx, sy, false); }

// Up to `tries` random points of the area; at the first that passes the test the character sets
// off there, facing the area's direction.
bool WalkToSpot(character_data* cd, const look_area::area& a, int tries, spot_test test) {
  animation::animated_model* am = animation::GetSubsystem(cd->Object);
  pathing::pathing_state* ps = pathing::GetSubsystem(cd->Object);
  if (!am || !ps) return false;
  int sx, sy;
  // The footprint is the one for the area's facing, since that is how the character will stand on
  // arrival, not how it stands now.
  FootprintForYaw(a.angle, &sx, &sy);
  for (int i = 0; i < tries; ++i) {
    // genrand_real3 excludes 0 and 1, so u and v stay strictly inside -0.5 to 0.5 and the offsets
    // given to AreaPoint within 0.475 either way.
    const float u = float(genrand_real3()) - 0.5f;
    const float v = float(genrand_real3()) - 0.5f;
    const vector_3 point = AreaPoint(a, 0.95f * u, 0.95f * v);
    int x, y;
    pathing::pathWorldToCell(&x, &y, point);
    if (!test(x, y, sx, sy)) continue;
    // Cleared only after a spot has passed, so a failed search leaves the character's animations
    // as they were.
    animation::ClearAnimations(am, true, true, false);
    pathing::pathTo(ps, point, 0, &ps->walk_cycle, -1.0f, 0.0f, a.angle);
    return true;
  }
  return false;
}

// The areas of the bookcase in a random order, each tried in turn.
bool WalkToBookcase(character_data* cd, look_area::look_area_data* la, int tries, spot_test test) {
  const uint32_t n = uint32_t(la->Areas.size());
  if (!n) return false;
  // The vector starts as n zeros, so the loop relies on RandomShuffle to put the indexes in.
  std::vector<uint32_t> order(n);
  RandomShuffle(order.data(), n, true);
  for (uint32_t i : order)
    if (WalkToSpot(cd, la->Areas[i], tries, test)) return true;
  return false;
}

// One object serves all characters, so anything that belongs to a visit has to live in
// bookcase_data. The human spy visits without acquiring the goal here; computer-run characters
// must own it to get a book.
class bookcase final : public situation {
 public:
  bookcase() : situation(false, true, true) {}
  ~bookcase() = default;

  // The human spy scores 1 at a bookcase or with the book in hand, else 0. Others score 4, raised
  // to 10 while they hold a book they have been asked to return.
  float Score(character_data* cd) override {
    data* d = GetData<data>(this, cd, true);
    if (!d) return 0.0f;
    if (IsHumanSpy(cd)) {
      if (cd->Object && FindLookAreaObject(object_types::BOOKCASE, cd->Object->Position)) return 1.0f;
      return HoldingBook(cd, d) ? 1.0f : 0.0f;
    }
    return d->Bail && d->State == data::HOLDING_BOOK ? 10.0f : 4.0f;
  }

  void CharacterTick_Phase1(float, character_data* cd, player_control::state* control) override {
    data* d = GetData<data>(this, cd, true);
    animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
    if (!d || !am) return;
    // Cleared on each tick, so that Phase 3 acts on a detach it has just handled and not on an old
    // one.
    d->PutBack = 0;
    if (IsHumanSpy(cd)) {
      if (control) SpyAction(cd, d, am, control);
      return;
    }
    const bool holding = HoldingBook(cd, d);
    // A new visit waits for a free goal, for Timer to run out (Release sets it to 5 s) and for
    // hands that hold the book or can be emptied.
    if (!IsGoalFree(cd) || d->Timer > 0 || !(holding || HandsFree(cd))) return;
    // With a book out, the chance to go back to its bookcase is 0.8 per tick that gets this far;
    // without one it is Likes. A carrier asked to bail skips the draw.
    const float p = d->BookID ? 0.8f : d->Likes;
    if (!((holding && d->Bail) || R() < p)) return;
    std::vector<look_area::look_area_data*> cases;
    object_system::GetAllSubsystemsByTypes(object_types::BOOKCASE, object_system::SUBSYSTEM_LOOK_AREA, cases,
                                           NotDestroyedFilter);
    const uint32_t n = uint32_t(cases.size());
    if (!n) return;
    std::vector<uint32_t> order(n);
    RandomShuffle(order.data(), n, true);
    for (uint32_t i : order) {
      look_area::look_area_data* la = cases[i];
      // A book goes back to the bookcase it came from, so the others are passed over while BookID
      // is set.
      if (d->BookID && la->Object->ID != d->BookBookcaseID) continue;
      // Tries are per area: 4 normally, 20 when bailing, where finding a place matters more. The
      // goal is acquired after a path has been set, so a search that finds no spot takes nothing.
      if (!WalkToBookcase(cd, la, d->Bail ? 20 : 4, &FootprintIsOne)) continue;
      const bool took = cd->AcquireGoal(this);
      ASSERT(took && " verify( cd->AcquireGoal(this) )");
      // A carried book keeps its data, since Init would zero BookID with the book still in the
      // hand.
      if (holding) {
        To(d, data::WALKING_TO_BOOKCASE);
      } else {
        // A book left on a bookcase by an earlier visit would be forgotten by the new one.
        if (d->BookID && !HoldingBook(cd, d)) DestroyObj(d->BookID);
        d->Init(data::WALKING_TO_BOOKCASE);
      }
      // Has to follow Init, which zeroes the target; Walking asserts that it is set.
      d->TargetBookcaseID = la->Object->ID;
      return;
    }
  }

  void CharacterTick_Phase2(float, character_data* cd, player_control::state*) override {
    data* d = GetData<data>(this, cd, true);
    if (!d || !cd->Object) return;
    // Bail is latched: the request sets it, and it stays set while the book is held even if the
    // request is gone. It drops once there is neither a request nor a book in hand.
    if (HasRequest(cd, RequestCode("bail"))) {
      if (!d->Bail) {
        // At 0, so that Phase 3 can pass the request on without first waiting out an old interval.
        d->BailTimer = 0;
        d->Bail = 1;
      }
    } else if (!HoldingBook(cd, d)) {
      d->Bail = 0;
    }
    // Looked up afresh on each tick from the position; 0 means no bookcase in front, which Phase 3
    // takes as no reason to enter NEAR_BOOKCASE.
    d->NearBookcaseID = FindLookAreaObject(object_types::BOOKCASE, cd->Object->Position);
  }

  void CharacterTick_Phase3(float dt, character_data* cd, player_control::state* control) override {
    data* d = GetData<data>(this, cd, true);
    animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
    pathing::pathing_state* ps = cd && cd->Object ? pathing::GetSubsystem(cd->Object) : nullptr;
    if (!d || !am || !ps) return;
    // Timer runs on below zero. Near depends on that: under -GiveUpTime means five seconds have
    // passed since the wait ended.
    d->Timer -= dt;
    d->BailTimer -= dt;
    const bool spy = IsHumanSpy(cd);
    const bool owner = cd->IsGoalOwner(this);
    if (d->Bail && HoldingBook(cd, d) && cd->GoalOwner_ && !owner && d->BailTimer <= 0) {
      // Ask whoever drives the character now to let it go; repeated every 10 s.
      PostRequest(cd, RequestCode("bail"));
      d->BailTimer = 10.0f;
    }
    // Ends the visit of a character with no claim to it. The human spy may stand here
    // empty-handed, as he does not acquire the goal; anyone else needs the goal or the book in
    // hand.
    if (!owner && !HoldingBook(cd, d) && (!spy || !Standing(cd))) {
      To(d, data::INVALID);
      // A book this character put on a bookcase and never took goes with the visit.
      if (d->BookID && (!Standing(cd) || !spy)) {
        DestroyObj(d->BookID);
        d->BookID = d->BookBookcaseID = 0;
      }
      return;
    }
    // PlaceBook compares this property with NearBookcaseID. Once it is 0 no bookcase matches, so
    // the next one the carrier stops at gives the book a hardpoint again, even if it is the same
    // bookcase.
    if (HoldingBook(cd, d) && !Standing(cd)) {
      // Carried away: it belongs to no bookcase until one takes it back.
      if (object_system::object* book = object_system::GetObject(d->BookID))
        if (book->Properties) SetSubPropertyInt(book->Properties, "attachment|ParentID", 0);
    }
    // The book is in the hand when a detach is due, but not yet when an attach is; in that case
    // the object of interest tells that a get is under way.
    if (HoldingBook(cd, d) || (d->BookID && cd->object_of_interest == d->BookID)) HandleEvents(cd, d, am);
    // The book left the hand after the state had moved on from putting. Putting would not run to
    // destroy it, so the visit is closed here.
    if (d->PutBack && d->State != data::PUTTING_BOOK && d->State != data::WAITING_TO_LEAVE) {
      ASSERT(!cd->holding_left && !cd->holding_right && d->BookID && "put back with empty hands");
      if (d->BookID) DestroyObj(d->BookID);
      d->BookID = d->BookBookcaseID = 0;
      SetObjectOfInterest(cd, 0);
      animation::ClearAnimations(am, true, true, false);
      To(d, data::INVALID);
    }
    if (spy && (d->State == data::WALKING_TO_BOOKCASE || d->State == data::WAITING_TO_READ_BOOK ||
                d->State == data::WAITING_TO_LEAVE)) {
      // The player took the spy over from the computer in the middle of a visit: he walks and
      // waits on his own now, with the book if he carries one.
      To(d, HoldingBook(cd, d) ? data::HOLDING_BOOK : data::INVALID);
    }
    switch (d->State) {
      case data::WALKING_TO_BOOKCASE: Walking(cd, d, ps); break;
      // Standing at a bookcase starts a visit in the same tick: the state falls through to Near
      // without waiting for the next one.
      case data::INVALID:
        if (!d->NearBookcaseID || !Standing(cd)) break;
        ASSERT(!d->BookID && "!d->BookID");
        To(d, data::NEAR_BOOKCASE);
        [[fallthrough]];
      case data::NEAR_BOOKCASE: Near(cd, d, am, control); break;
      case data::GETTING_BOOK: Getting(cd, d, am, control); break;
      case data::READING_BOOK_AT_BOOKCASE: ReadingAtBookcase(cd, d, am, control); break;
      case data::READING_BOOK: Reading(dt, cd, d, am, control); break;
      case data::HOLDING_BOOK: Holding(dt, cd, d, am, control); break;
      case data::PUTTING_BOOK: Putting(cd, d, am, control); break;
      case data::WAITING_TO_READ_BOOK:
        if (d->Timer <= 0) {
          // Five to ten seconds of reading: ReadingAtBookcase goes on queueing reads until this
          // runs out.
          d->Timer = 5.0f + 5.0f * R();
          To(d, data::READING_BOOK_AT_BOOKCASE);
        }
        break;
      case data::WAITING_TO_LEAVE:
        if (d->Timer < 0) {
          // Release also sets Timer to 5, which holds Phase 1 off the next visit for that long.
          Release(cd, d);
          To(d, data::INVALID);
        }
        break;
      default: ASSERT(!"unknown state!"); break;
    }
    if (HoldingBook(cd, d)) {
      // Both hands hold the book while it is raised, the left alone otherwise.
      const uint32_t type = am->playing.animid == -1 ? 0 : am->playing.type;
      auto is = [&](const std::vector<RigCoreAnimation*>& set) { return type && !set.empty() && type == animation::ListTag(set); };
      if (is(core_book_raises) || is(core_book_reads) || is(core_book_lowers)) {
        ASSERT((!cd->holding_right || cd->holding_right == d->BookID) && "holding_right");
        if (!cd->holding_right) cd->holding_right = d->BookID;
      } else if (!is(core_book_gets) && !is(core_book_puts) && cd->holding_right == d->BookID) {
        // Gets and puts are left out of this, because HandleEvents sets and clears both hands
        // itself during those animations.
        cd->holding_right = 0;
      }
    }
  }

  void Activate() override { enabled = 1; }
  const char* GetContentName() override { return "bookcase"; }

  void GetDebugString(morricklib::text_block& text, character_data* cd) override {
    data* d = cd ? GetData<data>(this, cd, false) : nullptr;
    if (!d) return;
    if (d->State == data::INVALID) {
      text.PrintLine("likes: %.2f", d->Likes);
      return;
    }
    text.PrintLine("state: %s (%d), %.1f", BookcaseStateName(d->State), int(d->State), d->Timer);
    text.PrintLine("prev: %s (%d)", BookcaseStateName(d->PreviousState), int(d->PreviousState));
    // The hold time is capped at 100 for printing, as ReadDelay may have made it FLT_MAX, a number
    // of 39 digits.
    text.PrintLine("likes: %.2f, bail: %d, disp: %d, hold: %.1f, %d", d->Likes, int(d->Bail), int(d->Disposing),
                   d->HoldTimer > 100.0f ? 100.0f : d->HoldTimer, int(d->HasHeld));
    text.PrintLine("near: 0x%03x, target: 0x%03x", d->NearBookcaseID, d->TargetBookcaseID);
    text.PrintLine("book: 0x%03x, case: 0x%03x", d->BookID, d->BookBookcaseID);
  }

 private:
  // Does nothing for a character that does not own the goal, so callers need not check. The 5 s
  // replace whatever Timer held; a caller that wants another value must set it afterwards.
  void Release(character_data* cd, data* d) {
    if (!cd->IsGoalOwner(this)) return;
    cd->ReleaseGoal(this);
    d->Timer = 5.0f;
  }

  static void Play(animation::animated_model* am, const std::vector<RigCoreAnimation*>& set, int mode, bool autolock,
                   RigCoreAnimation* outro = nullptr) {
    PlayFrom(am, set, mode, autolock, outro);
  }

  static bool HasOutro(const animation::animated_model* am) {
    return am->playing.animid != -1 && am->playing.outro_animid != -1;
  }

  // Brings a raised book down. If the playing animation has no outro, or its outro is itself one
  // of the lowers, a lower interrupts it at once. With a different outro, that plays first and the
  // lower is queued behind it, so that neither is skipped.
  static void LowerBook(animation::animated_model* am) {
    if (!HasOutro(am)) {
      Play(am, core_book_lowers, animation::PLAY_INTERRUPT, false);
      return;
    }
    const int32_t outro = am->playing.outro_animid;
    for (RigCoreAnimation* a : core_book_lowers)
      if (animation::GetAnimID(am, a) == outro) {
        Play(am, core_book_lowers, animation::PLAY_INTERRUPT, false);
        return;
      }
    const float blend = animation::GetDefaultBlendTime();
    animation::PlayAnimationID(am, outro, 0, animation::PLAY_INTERRUPT, false, -1, 0, 1.0f, blend, blend);
    Play(am, core_book_lowers, animation::PLAY_QUEUE, false);
  }

  // Carries out the action the player chose, told apart by the state it was offered in.
  // READING_BOOK_AT_BOOKCASE offers two, so there the id decides: 0 puts the book back, 1 stops
  // reading. The ids must match those ReadingAtBookcase passes to AddNormalAction.
  void SpyAction(character_data* cd, data* d, animation::animated_model* am, player_control::state* control) {
    int32_t id = -1;
    if (control->GetActionTestResult(control->Normal, this, &id) <= player_control::TESTING) return;
    // Near offers its actions after PlaceBook has succeeded, so a book exists by the time one is
    // chosen.
    ASSERT(d->BookID && "d->BookID");
    const bool holding = HoldingBook(cd, d);
    if (d->State == data::NEAR_BOOKCASE && !holding) {
      if (!d->BookID) return;
      RecordRoundEvent("BTg", d->NearBookcaseID, 0, 0, 101);
      // Must be set before the attach event comes, since HandleEvents skips an attach whose object
      // of interest is not the book.
      SetObjectOfInterest(cd, d->BookID);
      Play(am, core_book_gets, animation::PLAY_INTERRUPT, true);
      Play(am, core_book_reads, animation::PLAY_QUEUE, true);
      To(d, data::GETTING_BOOK);
      // Read after Play, so that it is the handle of the animation just started; the read behind
      // it is still in the queue.
      SpyActionAnimHandle = am->playing.handle;
    } else if (d->State == data::NEAR_BOOKCASE) {
      Play(am, core_book_raises, animation::PLAY_INTERRUPT, true);
      Play(am, core_book_reads, animation::PLAY_QUEUE, true);
      To(d, data::READING_BOOK_AT_BOOKCASE);
    } else if (d->State == data::READING_BOOK_AT_BOOKCASE && id == 0) {
      RecordRoundEvent("BTp", d->BookBookcaseID, d->NearBookcaseID, 0, 101);
      Play(am, core_book_puts, animation::PLAY_INTERRUPT, false);
      To(d, data::PUTTING_BOOK);
      d->PutBookcaseID = d->NearBookcaseID;
      SpyActionAnimHandle = am->playing.handle;
    } else if (d->State == data::READING_BOOK_AT_BOOKCASE && id == 1) {
      // A book that is already down is left alone; lowering it again would play the movement for
      // nothing.
      if (PlaysType(am, core_book_reads) || PlaysType(am, core_book_raises) || HasOutro(am)) LowerBook(am);
      To(d, data::NEAR_BOOKCASE);
    } else if (d->State == data::READING_BOOK) {
      if (PlaysType(am, core_book_reads) || PlaysType(am, core_book_raises) || HasOutro(am)) LowerBook(am);
      To(d, data::HOLDING_BOOK);
    } else if (d->State == data::HOLDING_BOOK) {
      RecordRoundEvent("BTr", d->BookBookcaseID, 0, 0, 101);
      // Passing a lower as the outro is what lets HasOutro and LowerBook see, when the reading is
      // cut short, that the book has to come down.
      Play(am, core_book_raises, animation::PLAY_INTERRUPT, true, FirstLower());
      Play(am, core_book_reads, animation::PLAY_QUEUE, true, FirstLower());
      To(d, data::READING_BOOK);
    } else {
      ASSERT(!"no bookcase action in this state");
    }
  }

  // Moves the book between bookcase and hand at the moment the animation reaches its event. Events
  // from animations outside the gets and puts are skipped, as they may attach or detach other
  // things.
  static void HandleEvents(character_data* cd, data* d, animation::animated_model* am) {
    for (const RigAnimationEvent& e : am->Events) {
      if (!e.event || !(FromSet(e.coreAnimation, core_book_gets) || FromSet(e.coreAnimation, core_book_puts)))
        continue;
      bool right = false;
      if (e.event->hash == AttachHash) {
        ASSERT(cd->object_of_interest == d->BookID && "cd->object_of_interest == d->BookID");
        object_system::object* book = object_system::GetObject(d->BookID);
        attachment::attachment_data* ad = book ? attachment::GetSubsystem(book) : nullptr;
        ASSERT(ad && book->Type == BookHash && "book");
        if (!ad || cd->object_of_interest != d->BookID) continue;
        if (animation::HandleAttach(am, e.event->boneId, ad, &right)) {
          ASSERT(!right && "!OnRight");
          // The attach is to the left hand, but both are marked, so that nothing else counts the
          // right one as empty during the get.
          cd->holding_left = cd->holding_right = d->BookID;
          // Not disposable: otherwise HandsFree would treat a hand with the book as free.
          cd->disposable_left = cd->disposable_right = false;
        }
      } else if (e.event->hash == DetachHash) {
        ASSERT(IsBook(cd->holding_left) && "holding_left is a book");
        if (!IsBook(cd->holding_left)) continue;
        // Called before the hands are cleared, because it is given what they hold.
        const bool ok = animation::HandleDetach(am, e.event->boneId, cd->holding_right, cd->holding_left, &right);
        ASSERT(ok && !right && "HandleDetach && !OnRight");
        cd->holding_left = cd->holding_right = 0;
        d->PutBack = 1;
      }
    }
  }

  // Puts a book on the bookcase in front of the character: a new one on a hardpoint within 20
  // degrees of its facing, or the carried one re-homed there.
  bool PlaceBook(character_data* cd, data* d) {
    if (d->BookID) {
      object_system::object* book = object_system::GetObject(d->BookID);
      ASSERT(book && attachment::GetSubsystem(book) && "book attachment");
      if (!book) return false;
      // Near calls this on each tick, so a book already on this bookcase must end the search here,
      // or it would be moved to a new hardpoint each time.
      if (uint32_t(GetSubPropertyInt(book->Properties, "attachment|ParentID", 0)) == d->NearBookcaseID) return true;
    }
    object_system::object* bc = LiveObject(d->NearBookcaseID);
    hardpoints::hardpoints_data* hd = bc ? hardpoints::GetSubsystem(bc) : nullptr;
    if (!hd) return false;
    const matrix_3x3 frame = object_system::object::GetFrame(bc);
    const matrix_3x3 me = object_system::object::GetFrame(cd->Object);
    const vector_3 facing = me.GetColumn(1);
    // The small addend keeps the division defined when the length is 0. Height is ignored: the
    // angle is measured on the ground plane.
    const float fl = std::sqrt(facing.x * facing.x + facing.y * facing.y) + 1e-8f;
    const float fx = facing.x / fl, fy = facing.y / fl;
    float W = 0;
    int chosen = -1;
    for (size_t i = 0; i < hd->hardpoints.size(); ++i) {
      const hardpoints::hardpoint& h = hd->hardpoints[i];
      ASSERT(h.Name == "Book" && h.mesh_entry == 0 && "hardpoint \"Book\", mesh 0");
      const vector_3 at = bc->Position + frame * h.position;
      const float tx = at.x - cd->Object->Position.x, ty = at.y - cd->Object->Position.y;
      const float tl = std::sqrt(tx * tx + ty * ty) + 1e-8f;
      const float c = fx * tx / tl + fy * ty / tl;
      if (c <= Cos20) continue;
      // The fourth power favours hardpoints straight ahead: at 0 degrees the weight is 1, at 19
      // degrees about 0.8.
      const float w = c * c * c * c;
      W += w;
      // A weighted pick in one pass: each candidate replaces the earlier choice with chance w/W.
      // The first is always taken, as w equals W; with weights 1 and then 0.8, the second wins in
      // 0.8/1.8, about 44% of cases.
      if (genrand_real2() * W <= w) chosen = int(i);
    }
    if (chosen < 0) return false;
    if (!d->BookID) {
      object_system::object* book = CreateAttachedObj(BookHash, 0, d->NearBookcaseID, uint32_t(chosen));
      if (!book) return false;
      d->BookID = book->ID;
      // Set when the book is created and kept when it is later attached to another bookcase, so it
      // goes on naming the one Phase 1 and Walking return it to.
      d->BookBookcaseID = d->NearBookcaseID;
      if (GameMode == MODE_SPY) {
        mesh::mesh_container* mc = mesh::GetSubsystem(book);
        ASSERT(mc && !mc->Meshes.empty() && "book mesh");
        if (mc && !mc->Meshes.empty() && mc->Meshes[0]->Mesh) {
          // In this mode the book takes the colour of its bookcase, or black if the property is
          // missing.
          const vector_3 colour = GetSubPropertyVector3(bc->Properties, "bookcase|color", vector_3(0, 0, 0));
          float* c = mc->Meshes[0]->Mesh->Color;
          c[0] = colour.x;
          c[1] = colour.y;
          c[2] = colour.z;
          c[3] = 1.0f;
        }
      }
      return true;
    }
    AttachObj(d->BookID, true, false, d->NearBookcaseID, uint32_t(chosen));
    return true;
  }

  void Walking(character_data* cd, data* d, pathing::pathing_state* ps) {
    ASSERT(!IsHumanSpy(cd) && d->TargetBookcaseID && "!IsSpy && d->TargetBookcaseID");
    const bool holding = HoldingBook(cd, d);
    // Only the goal is given up here. With neither goal nor book, the next Phase 3 sets the state
    // to INVALID.
    if (d->Bail && !holding) {
      Release(cd, d);
      return;
    }
    if (!cd->IsGoalOwner(this)) {
      // Another behaviour took the carrier over on the way (the shot's reaction, say): the path
      // is its now, and where it ends is no bookcase's.
      if (holding) To(d, data::HOLDING_BOOK);
      return;
    }
    if (ps->status == pathing::PATH_in_progress) {
      // The character's own stamp is lifted during the test, since it could make a goal it already
      // overlaps look blocked. It must be put back before leaving this branch.
      pathing::pathUnstampCharacter(ps);
      int gx, gy, sx, sy;
      pathing::pathWorldToCell(&gx, &gy, ps->goal);
      FootprintForYaw(ps->goal_facing, &sx, &sy);
      // If the goal has been taken meanwhile the walk is dropped, except when returning a book on
      // request, which goes on and is left to the failed-path branch.
      if (!pathing::pathTestOpen(gx, gy, sx, sy, false) && !(holding && d->Bail)) {
        To(d, holding ? data::HOLDING_BOOK : data::INVALID);
        Release(cd, d);
      }
      pathing::pathStampCharacter(ps);
    } else if (ps->status == pathing::PATH_failed) {
      if (!holding) {
        To(d, data::INVALID);
        Release(cd, d);
      } else if (d->Bail) {
        // Returning the book: keep looking for a way to its bookcase.
        object_system::object* home = LiveObject(d->BookBookcaseID);
        look_area::look_area_data* la = home ? look_area::GetSubsystem(home) : nullptr;
        // Uses the looser test and 5 tries per area. If no spot is found nothing has been started,
        // so the next tick tries again.
        if (la) WalkToBookcase(cd, la, 5, &FootprintOpen);
      } else {
        To(d, data::HOLDING_BOOK);
        Release(cd, d);
      }
    } else if (!d->Bail || holding) {
      // A pause of 0.5 to 3 s in front of the bookcase before the book is taken.
      d->Timer = 0.5f + 2.5f * R();
      To(d, data::NEAR_BOOKCASE);
    } else {
      To(d, data::INVALID);
      Release(cd, d);
    }
  }

  // Waits in front of a bookcase for the next step. A book has to be on the bookcase before
  // anything is offered or started, so PlaceBook comes first. Empty-handed, the human spy is
  // offered the book while others clear their hands and take it; with the book in hand, they read
  // it or, when bailing, put it back.
  void Near(character_data* cd, data* d, animation::animated_model* am, player_control::state* control) {
    ASSERT(d->NearBookcaseID && "d->NearBookcaseID");
    const bool spy = IsHumanSpy(cd);
    const bool holding = HoldingBook(cd, d);
    if (d->Bail && !holding) {
      To(d, data::INVALID);
      Release(cd, d);
      return;
    }
    // Walked off with the book: carry it, with a new delay before reading.
    if (!Standing(cd) && d->BookID && cd->holding_left == d->BookID) {
      To(d, data::HOLDING_BOOK);
      d->HoldTime = 0;
      d->HoldTimer = ReadDelay();
      return;
    }
    if (!(spy || cd->IsGoalOwner(this)) || !d->NearBookcaseID) return;
    if (!PlaceBook(cd, d)) {
      // A spot facing no "Book" hardpoint would hold a guest here for good; it gives up instead.
      if (!spy && !holding && d->Timer < -GiveUpTime) {
        To(d, data::INVALID);
        Release(cd, d);
      }
      return;
    }
    if (!holding) {
      if (spy) {
        if (control && !cd->holding_left && !cd->holding_right) control->AddNormalAction(this, "Get Book", false, -1);
      } else if (d->Timer <= 0) {
        // Hands are emptied one at a time, left first, the request being posted again on each tick
        // until the hand is empty. Disposing remembers that this happened, so a pause of up to 2 s
        // follows before the book is taken.
        if (cd->holding_left) {
          PostRequest(cd, RequestCode("disl"));
          d->Disposing = 1;
        } else if (cd->holding_right) {
          PostRequest(cd, RequestCode("disr"));
          d->Disposing = 1;
        } else if (d->Disposing) {
          d->Timer = 2.0f * R();
          d->Disposing = 0;
        } else {
          SetObjectOfInterest(cd, d->BookID);
          Play(am, core_book_gets, animation::PLAY_INTERRUPT, true);
          Play(am, core_book_reads, animation::PLAY_QUEUE, true);
          // The reading time starts with the get, so the time the hand needs to reach the book
          // counts towards these 5 to 10 s.
          d->Timer = 5.0f + 5.0f * R();
          To(d, data::GETTING_BOOK);
        }
      }
      return;
    }
    if (!cd->holding_right || cd->holding_right == d->BookID) {
      if (spy) {
        if (control) control->AddNormalAction(this, "Read Book", false, -1);
      } else if (d->Bail) {
        SetObjectOfInterest(cd, d->BookID);
        Play(am, core_book_puts, animation::PLAY_REPLACE_QUEUE, false);
        To(d, data::PUTTING_BOOK);
        d->PutBookcaseID = d->NearBookcaseID;
        // At 0, WAITING_TO_LEAVE ends without a pause once the book is back.
        d->Timer = 0;
      } else if (cd->IsGoalOwner(this)) {
        d->Timer = 0.5f + 1.5f * R();
        To(d, data::WAITING_TO_READ_BOOK);
      }
    } else if (!spy) {
      // A right hand full of something else could not help hold the raised book, so it is emptied
      // before reading or putting back.
      PostRequest(cd, RequestCode("disr"));
      d->Disposing = 1;
    }
  }

  // Waits for the attach event, seen here as the book being in the hand. If the get is no longer
  // playing and the book is not held, the event was missed: the state goes to PUTTING_BOOK, which
  // destroys the book left on the bookcase.
  void Getting(character_data* cd, data* d, animation::animated_model* am, player_control::state* control) {
    ASSERT(cd->object_of_interest == d->BookID && "cd->object_of_interest == d->BookID");
    const bool holding = HoldingBook(cd, d);
    if (d->Bail) {
      // A read with the book in hand is cut off at once; in other cases the put replaces just what
      // is queued.
      const bool interrupt = holding && PlaysType(am, core_book_reads);
      Play(am, core_book_puts, interrupt ? animation::PLAY_INTERRUPT : animation::PLAY_REPLACE_QUEUE, false);
      d->Timer = 0;
      To(d, data::PUTTING_BOOK);
      d->PutBookcaseID = d->NearBookcaseID;
      return;
    }
    if (IsHumanSpy(cd) && control) control->AddBusyNormalAction(this, 0);
    if (holding) {
      To(d, data::READING_BOOK_AT_BOOKCASE);
    } else if (!PlaysType(am, core_book_gets)) {
      // The book never reached the hand.
      animation::ClearAnimations(am, true, true, false);
      To(d, data::PUTTING_BOOK);
      d->Timer = 0;
    }
  }

  // Keeps one read waiting behind the current animation. Safe to call on each tick, as it returns
  // while something is queued. If nothing plays the book is down, so a raise goes first.
  static void QueueReading(animation::animated_model* am) {
    if (!am->queue.empty()) return;
    if (am->playing.animid == -1) Play(am, core_book_raises, animation::PLAY_QUEUE, true);
    Play(am, core_book_reads, animation::PLAY_QUEUE, true);
  }

  void ReadingAtBookcase(character_data* cd, data* d, animation::animated_model* am, player_control::state* control) {
    ASSERT(cd->holding_left == d->BookID && (!cd->holding_right || cd->holding_right == d->BookID) &&
           "book in the left hand");
    SetObjectOfInterest(cd, d->BookID);
    if (d->Bail) {
      Play(am, core_book_puts, animation::PLAY_INTERRUPT, false);
      To(d, data::PUTTING_BOOK);
      d->PutBookcaseID = d->NearBookcaseID;
      d->Timer = 0;
      return;
    }
    // Walking away while reading keeps the book: the visit goes on as carrying it.
    if (!Standing(cd)) {
      To(d, data::HOLDING_BOOK);
      d->HoldTime = 0;
      d->HoldTimer = ReadDelay();
      return;
    }
    if (IsHumanSpy(cd)) {
      // The actions are offered while a raise or read plays, not during the tail of the get.
      if (control && (PlaysType(am, core_book_reads) || PlaysType(am, core_book_raises))) {
        control->AddNormalAction(this, "Put Book Back", false, 0);
        control->AddNormalAction(this, "Stop Reading Book", false, 1);
      }
      QueueReading(am);
      return;
    }
    if (!am->queue.empty()) return;
    // While time is left, another read is queued. After that 70% put the book back and 30% carry
    // it off. HasHeld, cleared by Init alone, makes sure a book carried once is put back the next
    // time.
    if (d->Timer >= 0) {
      QueueReading(am);
    } else if (R() >= 0.3f || d->HasHeld) {
      Play(am, core_book_puts, animation::PLAY_QUEUE, false);
      To(d, data::PUTTING_BOOK);
      d->PutBookcaseID = d->NearBookcaseID;
      // Covers the animations still to play and then a pause of 0.5 to 3 s. With 4 s remaining and
      // a draw of 0.4, the total is 4 + 0.5 + 1 = 5.5 s.
      d->Timer = animation::GetTotalRemainingTime(am) + 0.5f + 2.5f * R();
    } else {
      // The carrier gives up the goal so that other behaviours can use it. After Release's 5 s,
      // Phase 1 may send it back to the bookcase.
      Release(cd, d);
      To(d, data::HOLDING_BOOK);
      d->HoldTimer = ReadDelay();
      d->HoldTime = 0;
    }
  }

  void Reading(float dt, character_data* cd, data* d, animation::animated_model* am, player_control::state* control) {
    ASSERT(d->PreviousState == data::HOLDING_BOOK && "d->PreviousState == bookcase_data::HOLDING_BOOK");
    d->HoldTime += dt;
    // Company in the group, or something else in the right hand before the raise (the ambassador's
    // case handed back to him) ends the reading: the book is not raised into a full hand.
    const bool hand_full = cd->holding_right && cd->holding_right != d->BookID;
    if ((cd->IsParticipatingInGroup() && !cd->IsAloneInGroup()) || hand_full) {
      if (PlaysType(am, core_book_reads) || HasOutro(am)) {
        LowerBook(am);
      } else if (!core_book_reads.empty() && animation::IsQueuedType(am, animation::ListTag(core_book_reads))) {
        // The book is not up yet, so the raise, reads and lower that Holding queued are taken out;
        // otherwise the arms would come up after the reading had ended.
        for (const auto* set : {&core_book_raises, &core_book_reads, &core_book_lowers})
          if (!set->empty()) animation::RemoveAllQueuedOfType(am, animation::ListTag(*set));
      }
      To(d, data::HOLDING_BOOK);
      return;
    }
    if (IsHumanSpy(cd)) {
      if (!Standing(cd)) {
        To(d, data::HOLDING_BOOK);
        return;
      }
      if (control) control->AddNormalAction(this, "Stop Reading Book", false, -1);
      // One more read is kept queued until the player stops or walks off.
      if (am->queue.empty()) Play(am, core_book_reads, animation::PLAY_QUEUE, true, FirstLower());
      return;
    }
    if (d->HoldTimer <= 0) d->HoldTimer = ReadDelay();
  }

  void Holding(float dt, character_data* cd, data* d, animation::animated_model* am, player_control::state* control) {
    // Recorded here rather than on leaving the bookcase, so the human spy's carrying counts too.
    d->HasHeld = 1;
    d->HoldTime += dt;
    const bool standing = Standing(cd);
    // Any bookcase will do, not just the book's own; Near then has PlaceBook attach the book to
    // it.
    if (d->NearBookcaseID && standing) {
      To(d, data::NEAR_BOOKCASE);
      return;
    }
    // The delay runs down while the carrier stands with nothing playing or alone in its group, so
    // it does not raise the book in the middle of a conversation or a walk.
    if (standing && (am->playing.animid == -1 || cd->IsAloneInGroup())) {
      d->HoldTimer -= dt;
      // The raise needs the right hand. The delay has already been counted down, so reading can
      // start as soon as that hand is free.
      if (cd->holding_right && cd->holding_right != d->BookID) return;
      if (IsHumanSpy(cd)) {
        if (control) control->AddNormalAction(this, "Read Book", false, -1);
      } else if (d->HoldTimer <= 0) {
        // The whole reading is queued at once: raise, some reads, lower. With no reads drawn, the
        // book is still raised and lowered.
        Play(am, core_book_raises, animation::PLAY_QUEUE, true, FirstLower());
        for (int i = ReadsQueued(genrand_real1()); i > 0; --i)
          Play(am, core_book_reads, animation::PLAY_QUEUE, true, FirstLower());
        Play(am, core_book_lowers, animation::PLAY_QUEUE, false);
        To(d, data::READING_BOOK);
      }
      return;
    }
    // Drawn again when it has run out while the carrier was busy, so that it waits a while on
    // standing still instead of reading at once.
    if (d->HoldTimer <= 0) d->HoldTimer = ReadDelay();
  }

  // Waits for the put animation to end, then destroys the book and closes the visit. Getting also
  // comes here when no book reached the hand; with nothing playing, that goes straight to the
  // clean-up.
  void Putting(character_data* cd, data* d, animation::animated_model* am, player_control::state* control) {
    ASSERT(d->BookID && "d->BookID");
    const bool spy = IsHumanSpy(cd);
    if (d->Bail && am->playing.animid != -1 && !PlaysType(am, core_book_puts)) {
      Play(am, core_book_puts, animation::PLAY_INTERRUPT, false);
      d->PutBookcaseID = d->NearBookcaseID;
      d->Timer = 0;
      return;
    }
    if (am->playing.animid != -1) {
      if (spy && control) control->AddBusyNormalAction(this, 0);
      return;
    }
    // Walked off before the detach, with the book still in hand: it is carried and must not be
    // destroyed.
    if (!Standing(cd) && d->BookID && cd->holding_left == d->BookID) {
      To(d, data::HOLDING_BOOK);
      d->HoldTime = 0;
      d->HoldTimer = ReadDelay();
      return;
    }
    if (cd->holding_left == d->BookID || cd->holding_right == d->BookID) {
      ASSERT(!"should have detached");
      // Cleared so that no hand keeps the id of a book that is destroyed just below.
      if (cd->holding_left == d->BookID) cd->holding_left = 0;
      if (cd->holding_right == d->BookID) cd->holding_right = 0;
    }
    if (d->BookID) {
      object_system::object* book = object_system::GetObject(d->BookID);
      ASSERT((!book || !(book->Flags & object_system::object::RENDER)) && "!(book->Flags & RENDER)");
      DestroyObj(d->BookID);
    }
    d->BookID = d->BookBookcaseID = 0;
    // The spy is offered the next book once one has been placed (next frame), so that the
    // action always has a book behind it.
    To(d, spy ? data::NEAR_BOOKCASE : data::WAITING_TO_LEAVE);
  }
};

bookcase BookcaseObject;

}  // namespace

// The class and its object are private to this namespace block, so other code reaches them through
// this base-class reference.
situation& Bookcase = BookcaseObject;

}  // namespace situations
