// Books at the party: a guest takes a book from a bookcase, reads it and puts it back; a carrier
// asked to bail brings its book straight back; the human spy gets, reads, carries and returns a
// book through its actions, and is offered a book only when a "Book" hardpoint lies within 20
// degrees of its facing.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "match/game_hooks.h"
#include "object_party_fixture.h"
#include "situation/bookcase.h"
#include "situation/character_fields.h"

namespace {

using situations::bookcase_data;
using S = bookcase_data;

class BookcaseParty : public ObjectParty {
 protected:
  bookcase_data* Data(character_data* cd) { return Record<bookcase_data>(situations::Bookcase, cd); }
  // A bookcase north of `front`, its look area around `front`, a shelf of "Book" hardpoints a
  // metre ahead so that every spot of the area faces one within 20 degrees.
  object_system::object* Bookcase(const vector_3& front) {
    using namespace object_party;
    const vector_3 at = front + vector_3(0, 1.0f, 0);
    std::string children = LookArea(front, 1.2f, 0.5f);
    for (int i = -4; i <= 4; ++i) children += Hardpoint("Book", at + vector_3(0.15f * float(i), 0, 1.0f + 0.1f * float(i & 1)));
    return Furniture("BOOKCASE", at, children);
  }
  void Trace(character_data* cd, std::vector<uint32_t>* states) {
    bookcase_data* d = Data(cd);
    if (d && (states->empty() || states->back() != d->State)) states->push_back(d->State);
  }
  // Party steps (no player control) until the predicate holds; false after the time-out.
  template <class P>
  bool StepsUntil(float seconds, P done) {
    for (int i = 0, n = int(seconds / Dt); i < n; ++i) {
      Step(false);
      if (done()) return true;
    }
    return false;
  }
  // The guest reads at the bookcase and then, as three readers in ten do, carries the book off
  // toward (30, 30), with no thought of going back for `away` seconds (`lowered`: the book's
  // animations cleared first); his record, or null when he never read.
  bookcase_data* ReadThenCarryOff(character_data* guest, float away, bool lowered = false) {
    bookcase_data* d = nullptr;
    if (!StepsUntil(90, [&] { return (d = Data(guest)) && d->State == S::READING_BOOK_AT_BOOKCASE; })) return nullptr;
    d->PreviousState = d->State;
    d->State = S::HOLDING_BOOK;
    d->Timer = away;
    guest->ReleaseGoal(&situations::Bookcase);
    if (lowered) animation::ClearAnimations(animation::GetSubsystem(guest->Object), true, true, true);
    pathing::pathing_state* ps = pathing::GetSubsystem(guest->Object);
    pathing::pathTo(ps, At(30, 30), 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
    return d;
  }
  static bool Follows(const std::vector<uint32_t>& seq, const std::vector<uint32_t>& want) {
    size_t k = 0;
    for (uint32_t s : seq)
      if (k < want.size() && s == want[k]) ++k;
    return k == want.size();
  }
};

TEST(BookcaseTables, ReadDelayFootprintAndReads) {
  init_genrand(5);
  int never = 0;
  for (int i = 0; i < 4000; ++i) {
    const float d = situations::ReadDelay();
    if (d == 3.4028235e38f) {
      ++never;
    } else {
      EXPECT_GE(d, 0.5f);
      EXPECT_LE(d, 6.5f);
    }
  }
  EXPECT_NEAR(never / 4000.0, 0.3, 0.03);
  // A character facing within 10 degrees of an axis stands on a footprint 5 cells long that way.
  struct {
    float deg;
    int sx, sy;
  } const rows[] = {{0, 3, 5}, {9, 3, 5}, {11, 3, 3}, {45, 3, 3}, {79, 3, 3}, {81, 5, 3}, {90, 5, 3},
                    {-90, 5, 3}, {175, 3, 5}, {-171, 3, 5}, {135, 3, 3}};
  pathing::pathSetCharacterVersusCharacterSize(3);
  for (const auto& r : rows) {
    int sx = 0, sy = 0;
    situations::FootprintForYaw(r.deg * 3.14159265f / 180.0f, &sx, &sy);
    EXPECT_EQ(sx, r.sx) << r.deg;
    EXPECT_EQ(sy, r.sy) << r.deg;
  }
  // 1 or 2 reads, 3 only on a draw of exactly 1.
  EXPECT_EQ(situations::ReadsQueued(0.0), 1);
  EXPECT_EQ(situations::ReadsQueued(0.4999), 1);
  EXPECT_EQ(situations::ReadsQueued(0.5), 2);
  EXPECT_EQ(situations::ReadsQueued(0.9999), 2);
  EXPECT_EQ(situations::ReadsQueued(1.0), 3);
  for (int i = 0; i < 200; ++i) {
    bookcase_data d;
    EXPECT_GE(d.Likes, 0.1f - 1e-6f);
    EXPECT_LE(d.Likes, 0.7f + 1e-6f);
  }
}

TEST_F(BookcaseParty, AGuestTakesABookReadsItAndPutsItBack) {
  Bookcase(At(60, 60));
  character_data* guest = AddCharacter(character::PARTYGOER, 40, 40);
  init_genrand(21);
  std::vector<uint32_t> states;
  bool read_in_left = false, raised_in_both = false, put_back = false;
  for (int i = 0; i < 60 * 90 && !put_back; ++i) {
    Step(false);
    Trace(guest, &states);
    bookcase_data* d = Data(guest);
    if (d && d->BookID && guest->holding_left == d->BookID) {
      read_in_left = true;
      raised_in_both |= guest->holding_right == d->BookID;
    }
    put_back = Follows(states, {S::PUTTING_BOOK, S::WAITING_TO_LEAVE, S::INVALID});
  }
  EXPECT_TRUE(Follows(states, {S::INVALID, S::WALKING_TO_BOOKCASE, S::NEAR_BOOKCASE, S::GETTING_BOOK,
                               S::READING_BOOK_AT_BOOKCASE, S::PUTTING_BOOK, S::WAITING_TO_LEAVE, S::INVALID}));
  EXPECT_TRUE(read_in_left);
  EXPECT_TRUE(raised_in_both);
  // Put back means gone: the book exists only between the visit's placing and its return.
  EXPECT_EQ(LiveCount(situations::BookHash), 0u);
  EXPECT_EQ(guest->holding_left, 0u);
  EXPECT_FALSE(guest->IsGoalOwner(&situations::Bookcase));
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(BookcaseParty, ACarrierAskedToBailBringsTheBookStraightBack) {
  object_system::object* bookcase = Bookcase(At(60, 60));
  character_data* guest = AddCharacter(character::PARTYGOER, 56, 50);
  init_genrand(4);
  bookcase_data* d = nullptr;
  for (int i = 0; i < 60 * 60; ++i) {
    Step(false);
    d = Data(guest);
    if (d && d->State == S::READING_BOOK_AT_BOOKCASE) break;
  }
  ASSERT_TRUE(d && d->State == S::READING_BOOK_AT_BOOKCASE);
  const uint32_t book = d->BookID;
  // The reader carries the book away, as three readers in ten do.
  d->PreviousState = d->State;
  d->State = S::HOLDING_BOOK;
  d->Timer = 1.0f;
  guest->ReleaseGoal(&situations::Bookcase);
  pathing::pathing_state* ps = pathing::GetSubsystem(guest->Object);
  pathing::pathTo(ps, At(30, 30), 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
  Step(false);
  Step(false);
  object_system::object* carried = object_system::GetObject(book);
  ASSERT_TRUE(carried);
  EXPECT_EQ(GetSubPropertyInt(carried->Properties, "attachment|ParentID", -1), 0);  // belongs to no bookcase now
  situations::PostRequest(guest, situations::RequestCode("bail"));
  Step(false);
  EXPECT_TRUE(d->Bail);
  EXPECT_EQ(d->BookBookcaseID, bookcase->ID);
  std::vector<uint32_t> states;
  for (int i = 0; i < 60 * 30 && d->State != S::WAITING_TO_LEAVE; ++i) {
    if (d->State == S::HOLDING_BOOK) {
      EXPECT_EQ(situations::Bookcase.Score(guest), 10.0f);
    }
    Step(false);
    Trace(guest, &states);
  }
  EXPECT_TRUE(Follows(states, {S::WALKING_TO_BOOKCASE, S::NEAR_BOOKCASE, S::PUTTING_BOOK, S::WAITING_TO_LEAVE}));
  EXPECT_EQ(std::count(states.begin(), states.end(), S::WAITING_TO_READ_BOOK), 0);
  EXPECT_EQ(LiveCount(situations::BookHash), 0u);
  EXPECT_EQ(guest->holding_left, 0u);
  EXPECT_EQ(guest->holding_right, 0u);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// The shot takes every guest's goal: a carrier bringing a book back turns where he stands, and the
// end of that turn is no arrival at the bookcase; he holds the book there until the party goes on.
TEST_F(BookcaseParty, AShotOnTheWayBackLeavesTheCarrierHoldingTheBookWhereHeStands) {
  Bookcase(At(60, 60));
  character_data* guest = AddCharacter(character::PARTYGOER, 40, 40);
  character_data* victim = AddCharacter(character::PARTYGOER, 20, 80);
  init_genrand(21);
  pathing::pathing_state* ps = pathing::GetSubsystem(guest->Object);
  bookcase_data* const d = ReadThenCarryOff(guest, 20.0f);
  ASSERT_NE(d, nullptr);
  const uint32_t book = d->BookID;
  ASSERT_TRUE(StepsUntil(20, [&] { return ps->status == pathing::PATH_success; }));
  ASSERT_TRUE(StepsUntil(180, [&] { return d->State == S::WALKING_TO_BOOKCASE; }));
  StepsUntil(1, [] { return false; });  // a second on the way, far from the shelf
  ASSERT_EQ(ps->status, pathing::PATH_in_progress);
  ASSERT_EQ(d->NearBookcaseID, 0u);
  ASSERT_EQ(TakeAsserts(), std::vector<std::string>{});

  victim->is_sniped = true;
  CharacterSniped = victim;
  bool near_none = false;
  for (int i = 0; i < 5 * 60; ++i) {
    Step(false);
    near_none |= d->State == S::NEAR_BOOKCASE && !d->NearBookcaseID;
  }
  EXPECT_FALSE(near_none) << "taken as arrived at a bookcase where none stands";
  EXPECT_TRUE(guest->IsGoalOwner(&situations::Sniped));
  EXPECT_EQ(ps->status, pathing::PATH_success);
  EXPECT_EQ(d->State, S::HOLDING_BOOK);
  EXPECT_EQ(guest->holding_left, book);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// A carrier alone in a group queues his reading behind what plays; the ambassador's case handed back
// into his right hand before the raise starts ends that reading: the book is not raised with the
// case in the hand.
TEST_F(BookcaseParty, ACaseInTheRightHandBeforeTheRaiseEndsTheReading) {
  Bookcase(At(60, 60));
  character_data* guest = AddCharacter(character::PARTYGOER, 40, 40);
  init_genrand(21);
  pathing::pathing_state* ps = pathing::GetSubsystem(guest->Object);
  bookcase_data* const d = ReadThenCarryOff(guest, 60.0f, true);  // the book lowered
  ASSERT_NE(d, nullptr);
  const uint32_t book = d->BookID;
  ASSERT_TRUE(StepsUntil(20, [&] { return ps->status == pathing::PATH_success && guest->holding_right == 0; }));
  ASSERT_EQ(d->State, S::HOLDING_BOOK);
  // He joins a group there and stands in it alone; something else plays when the time to read comes.
  AddGroup(30, 34);
  ASSERT_TRUE(StepsUntil(30, [&] {
    return guest->IsParticipatingInGroup() && guest->IsAloneInGroup() && ps->status == pathing::PATH_success &&
           d->State == S::HOLDING_BOOK;
  }));
  animation::animated_model* am = animation::GetSubsystem(guest->Object);
  animation::PlayAnimation(am, extra_[STATUE_IDLE], 7, animation::PLAY_INTERRUPT, false, nullptr, 0);
  d->HoldTimer = 0;
  Step(false);
  ASSERT_EQ(d->State, S::READING_BOOK);
  ASSERT_TRUE(animation::IsQueuedType(am, animation::ListTag(character::core_book_raises)));
  // The case comes into the empty right hand.
  object_system::object* held = Furniture("BOOKCASE", At(30, 31), "");
  guest->holding_right = held->ID;
  bool raised_with_case = false;
  for (int i = 0; i < 5 * 60; ++i) {
    Step(false);
    raised_with_case |= situations::PlaysType(am, character::core_book_raises) && guest->holding_right == held->ID;
  }
  EXPECT_FALSE(raised_with_case);
  EXPECT_EQ(d->State, S::HOLDING_BOOK);
  EXPECT_EQ(guest->holding_left, book);
  EXPECT_EQ(guest->holding_right, held->ID);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// A bookcase whose books all lie beyond 20 degrees of the standing spots never gives a book; the
// guest does not wait for one for ever.
TEST_F(BookcaseParty, AGuestFacingNoBookGivesUp) {
  const vector_3 front = At(60, 60);
  Furniture("BOOKCASE", front + vector_3(0, 1, 0),
            object_party::LookArea(front, 0.6f, 0.4f) + object_party::Hardpoint("Book", front + vector_3(3, 0.5f, 1)));
  character_data* guest = AddCharacter(character::PARTYGOER, 45, 45);
  init_genrand(8);
  std::vector<uint32_t> states;
  for (int i = 0; i < 60 * 40; ++i) {
    Step(false);
    Trace(guest, &states);
    if (Follows(states, {S::NEAR_BOOKCASE, S::INVALID})) break;
  }
  EXPECT_TRUE(Follows(states, {S::WALKING_TO_BOOKCASE, S::NEAR_BOOKCASE, S::INVALID}));
  EXPECT_FALSE(guest->IsGoalOwner(&situations::Bookcase));
  EXPECT_EQ(LiveCount(situations::BookHash), 0u);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(BookcaseParty, ABookIsOfferedOnlyWithAHardpointWithinTwentyDegreesOfTheSpysFacing) {
  character_data* spy = HumanSpy(60, 60);
  const vector_3 at = spy->Object->Position;
  struct {
    float deg;
    bool offered;
  } const rows[] = {{0, true}, {12, true}, {-19, true}, {21, false}, {-25, false}, {90, false}};
  for (const auto& r : rows) {
    const float a = r.deg * 3.14159265f / 180.0f;
    // One hardpoint a metre away at the angle from the spy's facing (+y); the look area under the spy.
    const vector_3 hp = at + vector_3(-std::sin(a), std::cos(a), 0) + vector_3(0, 0, 1.0f);
    object_system::object* bc = Furniture("BOOKCASE", at + vector_3(0, 1.0f, 0),
                                          object_party::LookArea(at, 0.6f, 0.6f) + object_party::Hardpoint("Book", hp));
    Frames(0.1f);
    bookcase_data* d = Data(spy);
    EXPECT_EQ(Offered("Get Book"), r.offered) << r.deg;
    EXPECT_EQ(d->BookID != 0, r.offered) << r.deg;
    EXPECT_EQ(LiveCount(situations::BookHash), r.offered ? 1u : 0u) << r.deg;
    if (d->BookID) situations::DestroyObj(d->BookID);
    d->Reset();
    bc->Flags |= object_system::object::DESTROYED;
  }
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(BookcaseParty, TheSpyGetsReadsCarriesAndReturnsABook) {
  character_data* spy = HumanSpy(60, 57);
  object_system::object* bookcase = Bookcase(spy->Object->Position);
  Frames(0.1f);
  bookcase_data* d = Data(spy);
  ASSERT_TRUE(Choose("Get Book"));
  ASSERT_TRUE(FramesUntil(3, [&] { return d->State == S::READING_BOOK_AT_BOOKCASE; }));
  EXPECT_EQ(spy->holding_left, d->BookID);
  const uint32_t first = d->BookID;
  ASSERT_TRUE(FramesUntil(2, [&] { return Offered("Put Book Back"); }));
  ASSERT_TRUE(Choose("Put Book Back"));
  ASSERT_TRUE(FramesUntil(3, [&] { return d->State == S::NEAR_BOOKCASE && Offered("Get Book"); }));
  EXPECT_EQ(situations::LiveObject(first), nullptr);
  EXPECT_NE(d->BookID, first);  // the next book is already on the shelf

  // Take one along, read it on the way, bring it back and read it at the bookcase.
  ASSERT_TRUE(Choose("Get Book"));
  ASSERT_TRUE(FramesUntil(3, [&] { return Offered("Stop Reading Book"); }));
  ASSERT_TRUE(Choose("Stop Reading Book"));
  Frames(0.2f);
  EXPECT_EQ(d->State, S::NEAR_BOOKCASE);
  pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
  pathing::pathTo(ps, At(45, 45), 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
  ASSERT_TRUE(FramesUntil(10, [&] { return ps->status == pathing::PATH_success && Offered("Read Book"); }));
  EXPECT_EQ(d->State, S::HOLDING_BOOK);
  ASSERT_TRUE(Choose("Read Book"));
  ASSERT_TRUE(FramesUntil(2, [&] { return d->State == S::READING_BOOK && Offered("Stop Reading Book"); }));
  ASSERT_TRUE(Choose("Stop Reading Book"));
  Frame();
  EXPECT_EQ(d->State, S::HOLDING_BOOK);
  pathing::pathTo(ps, At(60, 57), 0, &ps->walk_cycle, -1.0f, 0.0f, 0.0f);
  ASSERT_TRUE(FramesUntil(10, [&] { return ps->status == pathing::PATH_success && Offered("Read Book"); }));
  EXPECT_EQ(d->State, S::NEAR_BOOKCASE);
  ASSERT_TRUE(Choose("Read Book"));
  ASSERT_TRUE(FramesUntil(2, [&] { return Offered("Put Book Back"); }));
  ASSERT_TRUE(Choose("Put Book Back"));
  ASSERT_TRUE(FramesUntil(3, [&] { return d->State == S::NEAR_BOOKCASE && !spy->holding_left; }));
  EXPECT_EQ(Codes(), (std::vector<std::string>{"BTg", "BTp", "BTg", "BTr", "BTp"}));
  EXPECT_EQ(LiveCount(situations::BookHash), d->BookID ? 1u : 0u);
  (void)bookcase;
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// The player takes the computer-walked spy over at a moment of its visit to a bookcase: on the
// way there, at the shelf, with a book in hand, or coming back with a carried one. Whatever the
// moment, the spy leaves the states only the computer plays, no check fails, and a book in hand
// stays in hand.
struct takeover_moment {
  uint32_t state;
  bool carried;  // the book was carried away first and is being brought back
  const char* name;
};
void PrintTo(const takeover_moment& m, std::ostream* os) { *os << m.name; }

class BookcaseTakeover : public BookcaseParty, public ::testing::WithParamInterface<takeover_moment> {};

TEST_P(BookcaseTakeover, TheTakenOverSpyLeavesTheComputersStatesAndKeepsItsBook) {
  const takeover_moment m = GetParam();
  Bookcase(At(60, 60));
  character_data* spy = AddCharacter(character::PARTYGOER, 40, 40);
  party_test::SpyObject = spy->Object->ID;  // computer-walked until the takeover
  init_genrand(21);
  pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
  bookcase_data* d = nullptr;
  if (m.carried) {
    // Carried away and later brought back.
    d = ReadThenCarryOff(spy, 20.0f);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(StepsUntil(20, [&] { return ps->status == pathing::PATH_success; }));
    EXPECT_EQ(d->State, S::HOLDING_BOOK);
  }
  ASSERT_TRUE(StepsUntil(180, [&] { return (d = Data(spy)) && d->State == m.state; })) << "never reached " << m.name;
  const bool holding = d->BookID && spy->holding_left == d->BookID;
  if (m.carried) {
    EXPECT_TRUE(holding);
  }
  const uint32_t book = d->BookID;
  ASSERT_EQ(TakeAsserts(), std::vector<std::string>{});

  ASSERT_TRUE(game_hooks::TakeOverCharacter(spy));
  std::vector<uint32_t> states;
  for (int i = 0; i < 60; ++i) {
    Frame();
    Trace(spy, &states);
  }
  for (uint32_t only_computer : {S::WALKING_TO_BOOKCASE, S::WAITING_TO_READ_BOOK, S::WAITING_TO_LEAVE})
    EXPECT_EQ(std::count(states.begin(), states.end(), only_computer), 0) << situations::BookcaseStateName(only_computer);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  if (holding) {
    EXPECT_EQ(d->BookID, book);
    EXPECT_EQ(spy->holding_left, book);
  }
  if (m.state == S::WALKING_TO_BOOKCASE && !m.carried) {
    EXPECT_EQ(d->State, S::INVALID);  // stopped on the way, outside the bookcase's area
    EXPECT_EQ(LiveCount(situations::BookHash), 0u);
  }
  if (m.state == S::WAITING_TO_READ_BOOK) {
    EXPECT_EQ(d->State, S::NEAR_BOOKCASE);
    EXPECT_TRUE(Offered("Read Book"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, BookcaseTakeover,
    ::testing::Values(takeover_moment{S::WALKING_TO_BOOKCASE, false, "OnTheWay"},
                      takeover_moment{S::NEAR_BOOKCASE, false, "AtTheShelf"},
                      takeover_moment{S::GETTING_BOOK, false, "TakingTheBook"},
                      takeover_moment{S::READING_BOOK_AT_BOOKCASE, false, "Reading"},
                      takeover_moment{S::PUTTING_BOOK, false, "PuttingItBack"},
                      takeover_moment{S::WAITING_TO_LEAVE, false, "AboutToLeave"},
                      takeover_moment{S::WALKING_TO_BOOKCASE, true, "BringingItBack"},
                      takeover_moment{S::WAITING_TO_READ_BOOK, true, "BackAtTheShelf"}),
    [](const ::testing::TestParamInfo<takeover_moment>& info) { return std::string(info.param.name); });

}  // namespace
