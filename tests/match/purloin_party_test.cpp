// The guest list taken from the waiter's tray by the human spy as he takes an offered glass: at once
// on a white result, pending on a green one until the waiter serves someone else, and aborted with
// breaking glass when the spy walks off.
#include "drinks_party_fixture.h"
#include "match/player_control.h"
#include "situation/character_fields.h"
#include "situation/purloin.h"

namespace {

using situations::drinks_data;
using situations::serving_data;

class Purloin : public ItemPartyTest {
 protected:
  void SetUp() override {
    ItemPartyTest::SetUp();
    spy_ = AddCharacter(character::PARTYGOER, 40, 40);
    spy_->is_ai_controlled = false;
    guest_ = AddCharacter(character::PARTYGOER, 60, 40);
    waiter_ = AddCharacter(character::WAITER, 50, 70);
    for (character_data* c : {spy_, guest_}) StartsEmpty(c);
    party_test::SpyObject = spy_->Object->ID;
    situations::FindAllCharacters();
    situations::PurloinGuestlist.enabled = 1;
  }
  void TearDown() override {
    player_control::PlayerControl.Reset();
    situations::PurloinGuestlist.SetParams(nullptr);
    ItemPartyTest::TearDown();
  }
  void SpyFrame() {
    player_control::PlayerControl.Normal.Actions.clear();
    player_control::PlayerControl.Spy.Actions.clear();
    Tick();
  }
  bool SpyOffered(const char* label) {
    for (const auto& a : player_control::PlayerControl.Spy.Actions)
      if (a.Owner == &situations::PurloinGuestlist && a.Label && std::string(a.Label) == label) return true;
    return false;
  }
  // The spy asks for a drink and waits for the offer, where the mission's action shows.
  void WaitForOffer() {
    player_control::state& control = player_control::PlayerControl;
    SpyFrame();
    control.Normal.Owner = &situations::Drinks;
    control.Normal.ActionID = -1;
    control.Normal.ActionTestResult = player_control::RESULT_WHITE;
    SpyFrame();
    control.Normal = {};
    for (int i = 0; i < 60 * 60 && !SpyOffered("Purloin Guest List From Arlo's Tray"); ++i) SpyFrame();
    ASSERT_TRUE(SpyOffered("Purloin Guest List From Arlo's Tray"));
    ASSERT_EQ(situations::GetDrinksData(spy_, false)->State, drinks_data::DRINK_OFFERED);
  }
  // The action test: running for a frame, then its result for a frame.
  void Test(int32_t result) {
    player_control::state& control = player_control::PlayerControl;
    control.Spy.Owner = &situations::PurloinGuestlist;
    control.Spy.ActionTestResult = player_control::TESTING;
    SpyFrame();
    EXPECT_EQ(situations::PurloinProgress().SpyCheck, player_control::TESTING);
    control.Spy.ActionTestResult = result;
    SpyFrame();
    control.Spy = {};
  }
  std::vector<std::string> ListEvents() {
    std::vector<std::string> out;
    for (const std::string& e : events_)
      if (e.find(" GL") != e.npos) out.push_back(e.substr(e.find(' ') + 1));
    return out;
  }
  uint32_t ListID() { return Record<serving_data>(situations::Serving, waiter_)->ListID; }
  std::string Id(character_data* c) { return std::to_string(c->Object->ID); }

  character_data *spy_ = nullptr, *guest_ = nullptr, *waiter_ = nullptr;
};

TEST_F(Purloin, AWhiteResultTakesTheListWithTheGlass) {
  init_genrand(31);
  WaitForOffer();
  Test(player_control::RESULT_WHITE);
  EXPECT_EQ(situations::PurloinProgress().SpyCheck, player_control::RESULT_WHITE);
  for (int i = 0; i < 3 * 60 && !situations::PurloinProgress().HoldsGuestList; ++i) SpyFrame();
  EXPECT_TRUE(situations::PurloinProgress().HoldsGuestList);
  EXPECT_TRUE(situations::PurloinGuestlist.achieved);
  EXPECT_EQ(ListEvents(), std::vector<std::string>{"GLP " + Id(spy_)});
  EXPECT_EQ(EventsOf(spy_), (std::vector<std::string>{"DRR", "DRo", "DRg", "GLP"}));
  EXPECT_EQ(world_.fades, std::vector<std::string>{std::to_string(ListID()) + " out 0 2.00"});
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(Purloin, AGreenTakeWaitsForTheWaitersNextGuest) {
  init_genrand(31);
  WaitForOffer();
  Test(player_control::RESULT_GREEN);
  for (int i = 0; i < 3 * 60 && !situations::PurloinProgress().Pending; ++i) SpyFrame();
  ASSERT_TRUE(situations::PurloinProgress().Pending);
  EXPECT_FALSE(situations::PurloinGuestlist.achieved);
  EXPECT_TRUE(situations::PurloinGuestlist.pending_achieved);
  EXPECT_EQ(ListEvents(), std::vector<std::string>{"GLp " + Id(spy_)});
  EXPECT_TRUE(world_.fades.empty());
  // The next guest the waiter hands a glass to takes the list with it, unseen.
  for (int i = 0; i < 150 * 60 && situations::PurloinProgress().Pending; ++i) SpyFrame();
  EXPECT_FALSE(situations::PurloinProgress().Pending);
  EXPECT_TRUE(situations::PurloinProgress().HoldsGuestList);
  EXPECT_TRUE(situations::PurloinGuestlist.achieved);
  EXPECT_FALSE(situations::PurloinGuestlist.pending_achieved);
  EXPECT_EQ(ListEvents(), (std::vector<std::string>{"GLp " + Id(spy_), "GLP " + Id(guest_)}));
  EXPECT_EQ(world_.fades, std::vector<std::string>{std::to_string(ListID()) + " out 0 0.60"});
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(Purloin, WalkingOffAbortsWithBreakingGlass) {
  init_genrand(31);
  WaitForOffer();
  player_control::state& control = player_control::PlayerControl;
  control.Spy.Owner = &situations::PurloinGuestlist;
  control.Spy.ActionTestResult = player_control::TESTING;
  SpyFrame();
  pathing::pathing_state* ps = pathing::GetSubsystem(spy_->Object);
  pathing::pathTo(ps, Cell(90, 90), 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
  SpyFrame();
  control.Spy = {};
  EXPECT_EQ(ListEvents(), std::vector<std::string>{"GLx 0"});
  EXPECT_EQ(world_.sounds, std::vector<std::string>{"content/sounds/BREAKING GLASS 1.wav"});
  EXPECT_EQ(situations::PurloinProgress().SpyCheck, 0);
  EXPECT_FALSE(situations::PurloinProgress().Attempting);
  EXPECT_FALSE(situations::PurloinGuestlist.achieved);
}

}  // namespace
