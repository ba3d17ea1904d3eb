// The microfilm at the party: a scripted spy takes a book, gets the film out of it, puts the book
// back, takes a book of another bookcase, hides the film in it and puts that back; and the short
// way, carrying the first book with the film inside to another bookcase. Real bookcases, books,
// player control and action tests; every run has a frame limit.
#include <algorithm>

#include "object_party_fixture.h"
#include "situation/bookcase.h"
#include "situation/microfilm.h"

namespace {

using situations::bookcase_data;
using situations::MissionTransferMicrofilm;

class MicrofilmParty : public ObjectParty {
 protected:
  void SetUp() override {
    ObjectParty::SetUp();
    using namespace character;
    core_book_hidefilm_white = core_book_hidefilm_bad = core_book_hidefilm_good = extra_[STATUE_LOOK];
    core_book_hidefilm_bail = extra_[WATCH];
    MissionTransferMicrofilm.SetParams("transfer_microfilm");
    ASSERT_TRUE(MissionTransferMicrofilm.enabled);
  }
  void TearDown() override {
    using namespace character;
    core_book_hidefilm_white = core_book_hidefilm_bad = core_book_hidefilm_good = core_book_hidefilm_bail = nullptr;
    ObjectParty::TearDown();
  }
  object_system::object* Bookcase(const vector_3& front) {
    using namespace object_party;
    const vector_3 at = front + vector_3(0, 1.0f, 0);
    std::string children = LookArea(front, 1.2f, 0.5f);
    for (int i = -4; i <= 4; ++i) children += Hardpoint("Book", at + vector_3(0.15f * float(i), 0, 1.0f + 0.1f * float(i & 1)));
    return Furniture("BOOKCASE", at, children);
  }
  bookcase_data* Data(character_data* cd) { return Record<bookcase_data>(situations::Bookcase, cd); }
  // Nothing hidden or taken: no test waits or runs, the film stays in the book, no film event and
  // no failed check.
  void ExpectTheFilmStays() {
    EXPECT_FALSE(MissionTransferMicrofilm.Waiting);
    EXPECT_EQ(MissionTransferMicrofilm.SpyCheck, player_control::OFF);
    EXPECT_TRUE(MissionTransferMicrofilm.FilmInBook);
    EXPECT_EQ(FilmCodes(), std::vector<std::string>{});
    EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  }
  void WalkTo(character_data* spy, const vector_3& p) {
    pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
    pathing::pathTo(ps, p, 0, &ps->walk_cycle, -1.0f, 0.0f, 0.0f);
    ASSERT_TRUE(FramesUntil(15, [&] { return ps->status == pathing::PATH_success && Offered("Get Book"); }));
  }
  // Gets a book and waits until it is read at the bookcase.
  void GetBook(character_data* spy) {
    ASSERT_TRUE(Choose("Get Book"));
    ASSERT_TRUE(FramesUntil(3, [&] { return Data(spy)->State == bookcase_data::READING_BOOK_AT_BOOKCASE; }));
  }
  // A spy reading a book at the bookcase chooses to take the film from it; null on failure.
  character_data* SpyTakingTheFilm() {
    character_data* spy = HumanSpy(60, 57);
    Bookcase(spy->Object->Position);
    Frames(0.1f);
    GetBook(spy);
    if (HasFatalFailure() || !FramesUntil(3, [&] { return Offered("Get Microfilm From Book"); }) ||
        !Choose("Get Microfilm From Book")) {
      ADD_FAILURE() << "the spy was not offered the film in the book";
      return nullptr;
    }
    return spy;
  }
  // Runs one film action; the test is left to run out (white).
  void FilmAction(const char* label) {
    ASSERT_TRUE(FramesUntil(3, [&] { return Offered(label); })) << label;
    ASSERT_TRUE(Choose(label));
    const size_t before = events_.size();
    ASSERT_TRUE(FramesUntil(6, [&] {
      for (size_t i = before; i < events_.size(); ++i)
        if (events_[i].find(" BTH") != std::string::npos || events_[i].find(" BTh") != std::string::npos) return true;
      return false;
    })) << label;
  }
  void PutBack(character_data* spy) {
    ASSERT_TRUE(FramesUntil(3, [&] { return Offered("Put Book Back"); }));
    ASSERT_TRUE(Choose("Put Book Back"));
    ASSERT_TRUE(FramesUntil(4, [&] { return !spy->holding_left && !spy->holding_right; }));
    Frames(0.2f);
  }
  std::vector<std::string> FilmCodes() const {
    std::vector<std::string> c;
    for (const std::string& code : Codes())
      if (code == "BTH" || code == "BTh" || code == "BTt") c.push_back(code);
    return c;
  }
};

TEST_F(MicrofilmParty, FilmOutOfOneBookcaseAndIntoAnother) {
  character_data* spy = HumanSpy(60, 57);
  object_system::object* a = Bookcase(spy->Object->Position);
  object_system::object* b = Bookcase(At(40, 57));
  Frames(0.1f);
  EXPECT_EQ(MissionTransferMicrofilm.Score(spy), 1.0f);
  GetBook(spy);
  EXPECT_EQ(MissionTransferMicrofilm.MicrofilmBookcaseID, a->ID);
  EXPECT_TRUE(MissionTransferMicrofilm.FilmInBook);
  FilmAction("Get Microfilm From Book");
  EXPECT_FALSE(MissionTransferMicrofilm.FilmInBook);
  PutBack(spy);
  EXPECT_EQ(MissionTransferMicrofilm.MicrofilmBookcaseID, a->ID);
  EXPECT_FALSE(MissionTransferMicrofilm.achieved);

  WalkTo(spy, At(40, 57));
  GetBook(spy);
  EXPECT_EQ(Data(spy)->BookBookcaseID, b->ID);
  FilmAction("Hide Microfilm in Book");
  EXPECT_TRUE(MissionTransferMicrofilm.FilmInBook);
  PutBack(spy);
  EXPECT_TRUE(MissionTransferMicrofilm.achieved);
  EXPECT_EQ(FilmCodes(), (std::vector<std::string>{"BTh", "BTH", "BTt"}));
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(MicrofilmParty, CarryingTheFirstBookToAnotherBookcaseTransfersWithoutAnAction) {
  character_data* spy = HumanSpy(60, 57);
  Bookcase(spy->Object->Position);
  Bookcase(At(40, 57));
  Frames(0.1f);
  GetBook(spy);
  ASSERT_TRUE(FramesUntil(3, [&] { return Offered("Stop Reading Book"); }));
  ASSERT_TRUE(Choose("Stop Reading Book"));
  Frames(0.2f);
  pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
  pathing::pathTo(ps, At(40, 57), 0, &ps->walk_cycle, -1.0f, 0.0f, 0.0f);
  ASSERT_TRUE(FramesUntil(15, [&] { return ps->status == pathing::PATH_success && Offered("Read Book"); }));
  ASSERT_TRUE(Choose("Read Book"));
  PutBack(spy);
  EXPECT_TRUE(MissionTransferMicrofilm.achieved);
  EXPECT_EQ(FilmCodes(), std::vector<std::string>{"BTt"});
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(MicrofilmParty, PuttingTheFilmBackWhereItCameFromForgetsItsPlace) {
  character_data* spy = HumanSpy(60, 57);
  Bookcase(spy->Object->Position);
  Frames(0.1f);
  GetBook(spy);
  PutBack(spy);
  EXPECT_EQ(MissionTransferMicrofilm.MicrofilmBookcaseID, 0u);
  EXPECT_FALSE(MissionTransferMicrofilm.FilmInBook);
  EXPECT_FALSE(MissionTransferMicrofilm.achieved);
  EXPECT_EQ(FilmCodes(), std::vector<std::string>{});
}

TEST_F(MicrofilmParty, ARedResultStillMovesTheFilmAtThreeQuarters) {
  character_data* spy = SpyTakingTheFilm();
  ASSERT_NE(spy, nullptr);
  Frame();
  ASSERT_EQ(MissionTransferMicrofilm.SpyCheck, player_control::TESTING);
  ActionButton2.Pressed = 1;  // far too early: red
  ActionButton2.Consumed = 0;
  Frame();
  EXPECT_EQ(player_control::ATPCachedActionTestResult, player_control::RESULT_RED);
  EXPECT_EQ(MissionTransferMicrofilm.SpyCheck, player_control::RESULT_RED);
  animation::animated_model* am = animation::GetSubsystem(spy->Object);
  ASSERT_TRUE(FramesUntil(6, [&] { return !MissionTransferMicrofilm.FilmInBook; }));
  float time = 0, duration = 0;
  ASSERT_TRUE(animation::GetPlayingAnimationInfo(am, &time, &duration, nullptr, nullptr));
  EXPECT_GT(time, 0.75f * duration);
  EXPECT_LT(time, 0.75f * duration + 2 * Dt);
  EXPECT_EQ(FilmCodes(), std::vector<std::string>{"BTh"});
}

TEST_F(MicrofilmParty, WalkingOffDuringTheHideBailsAndTheFilmStays) {
  character_data* spy = SpyTakingTheFilm();
  ASSERT_NE(spy, nullptr);
  Frames(0.3f);
  ASSERT_TRUE(MissionTransferMicrofilm.Waiting);
  pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
  pathing::pathTo(ps, At(50, 57), 0, &ps->walk_cycle, -1.0f, 0.0f, 0.0f);
  Frames(0.5f);
  EXPECT_NE(player_control::PlayerControl.Spy.ActionTestResult, player_control::TESTING);
  ExpectTheFilmStays();
}

// The film is pressed for in the frame the spy sets off by the keys with his book: the walk ends
// the reading before the press is taken, so nothing is hidden or taken and no test runs.
TEST_F(MicrofilmParty, APressInTheFrameTheSpyWalksOffIsDropped) {
  character_data* spy = SpyTakingTheFilm();
  ASSERT_NE(spy, nullptr);
  spy->key_down = true;
  Frame();
  EXPECT_FALSE(situations::PlaysType(animation::GetSubsystem(spy->Object), character::core_book_hidefilm_white));
  EXPECT_FALSE(MissionTransferMicrofilm.Waiting);
  EXPECT_EQ(MissionTransferMicrofilm.SpyCheck, player_control::OFF);
  EXPECT_NE(player_control::PlayerControl.Spy.ActionTestResult, player_control::TESTING);
  Frames(1.0f);
  spy->key_down = false;
  Frames(0.5f);
  EXPECT_TRUE(MissionTransferMicrofilm.FilmInBook);
  EXPECT_EQ(FilmCodes(), std::vector<std::string>{});
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// The test's result comes in the frame the spy sets off by the keys: the walk has ended the hide
// before the result is taken, so the result moves nothing and the film stays.
TEST_F(MicrofilmParty, AResultInTheFrameTheSpyWalksOffIsDropped) {
  character_data* spy = SpyTakingTheFilm();
  ASSERT_NE(spy, nullptr);
  Frame();
  ASSERT_EQ(MissionTransferMicrofilm.SpyCheck, player_control::TESTING);
  Frames(0.2f);
  ActionButton2.Pressed = 1;
  ActionButton2.Consumed = 0;
  spy->key_down = true;
  Frame();
  EXPECT_GE(player_control::ATPCachedActionTestResult, player_control::RESULT_MIN);
  Frames(1.0f);
  spy->key_down = false;
  Frames(0.5f);
  ExpectTheFilmStays();
}

}  // namespace
