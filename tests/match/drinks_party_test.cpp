// Drinks and the waiter in the headless party: the start-of-party glasses, the waiter's rounds with
// offers taken, refused or ignored, sips down to the last, the glass dropped by a shot holder, and
// the human spy asking for a drink, taking it and gulping it.
#include <set>

#include "drinks_party_fixture.h"
#include "match/player_control.h"
#include "situation/character_fields.h"

namespace {

using situations::drinks_data;
using situations::serving_data;

class Drinks : public ItemPartyTest {
 protected:
  drinks_data* DrinksOf(character_data* c) { return situations::GetDrinksData(c, false); }
  serving_data* ServingOf(character_data* c) { return Record<serving_data>(situations::Serving, c); }
  static int FrameOf(const std::string& e) { return std::stoi(e.substr(0, e.find(' '))); }
};

TEST_F(Drinks, AboutFourInTenStartWithALastSipThatFinishesTheGlass) {
  std::vector<character_data*> guests;
  for (int i = 0; i < 40; ++i) guests.push_back(AddCharacter(character::PARTYGOER, 10 + (i % 8) * 12, 10 + (i / 8) * 20));
  party_test::SpyObject = guests[0]->Object->ID;
  init_genrand(11);
  Tick();
  std::vector<character_data*> holders;
  for (character_data* g : guests) {
    drinks_data* d = DrinksOf(g);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->Rolled);
    if (!situations::HoldingDrink(g, d)) {
      EXPECT_EQ(d->State, drinks_data::INVALID);
      continue;
    }
    holders.push_back(g);
    EXPECT_EQ(d->State, drinks_data::HOLDING_DRINK);
    EXPECT_EQ(d->Sips, 1u);
    EXPECT_TRUE(g->disposable_left);
    EXPECT_EQ(world_.parent[d->DrinkID], g->Object->ID);
  }
  EXPECT_GE(holders.size(), 8u);
  EXPECT_LE(holders.size(), 24u);
  // The first sip comes within 20 s; with one sip in the glass it is the last ("DRS", never "DRs").
  RunFor(25);
  for (character_data* g : holders) {
    EXPECT_EQ(EventsOf(g), std::vector<std::string>{"DRS"}) << g->Object->ID;
    EXPECT_EQ(DrinksOf(g)->State, drinks_data::INVALID);
    EXPECT_EQ(g->holding_left, 0u);
  }
  EXPECT_EQ(world_.destroyed.size(), holders.size());
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(Drinks, TheWaiterServesEachGuestAtMostOnceInThirtySeconds) {
  std::vector<character_data*> guests;
  const int spots[][2] = {{30, 30}, {60, 30}, {30, 70}, {70, 80}, {90, 50}};
  for (const auto& s : spots) guests.push_back(AddCharacter(character::PARTYGOER, s[0], s[1]));
  character_data* waiter = AddCharacter(character::WAITER, 50, 50);
  situations::FindAllCharacters();
  ASSERT_EQ(situations::ServingWaiterID(), waiter->Object->ID);
  party_test::SpyObject = guests[0]->Object->ID;
  init_genrand(5);
  std::set<uint32_t> states;
  for (int i = 0; i < 60 * 150; ++i) {
    Tick();
    if (serving_data* d = ServingOf(waiter)) states.insert(d->State);
  }
  // A visit begun in the last seconds is still open (the tray is held 8 to 13 s): the party runs on
  // until it ends, so that every offer made has had its time to be answered.
  auto visit_open = [&] {
    if (ServingOf(waiter)->State == serving_data::SERVING) return true;
    for (character_data* g : guests) {
      const drinks_data* dd = DrinksOf(g);
      if (dd && (dd->State == drinks_data::DRINK_OFFERED || dd->State == drinks_data::TAKING_DRINK)) return true;
    }
    return false;
  };
  for (int i = 0; i < 20 * 60 && visit_open(); ++i) Tick();
  ASSERT_FALSE(visit_open());
  // The tray with two drinks and the list is in his left hand for the whole party.
  serving_data* d = ServingOf(waiter);
  ASSERT_TRUE(d);
  EXPECT_EQ(waiter->holding_left, d->TrayID);
  EXPECT_EQ(world_.parent[d->ListID], d->TrayID);
  EXPECT_EQ(object_system::GetObject(d->ListID)->Type, situations::GuestlistHash);
  EXPECT_EQ(states, (std::set<uint32_t>{serving_data::FINDING,
                                        serving_data::LOOKING_TO_CUSTOMER, serving_data::WALKING_TO_CUSTOMER,
                                        serving_data::SERVING}));
  // Every offer is answered once: taken ("DRg"), refused ("DRr") or given up by the waiter ("DRG").
  size_t offers = 0;
  for (character_data* g : guests) {
    const std::vector<std::string> seq = EventsOf(g);
    for (size_t i = 0; i < seq.size(); ++i) {
      if (seq[i] != "DRo") continue;
      ++offers;
      ASSERT_LT(i + 1, seq.size()) << "an offer nobody answered";
      EXPECT_TRUE(seq[i + 1] == "DRg" || seq[i + 1] == "DRr" || seq[i + 1] == "DRG") << seq[i + 1];
    }
  }
  EXPECT_GE(offers, 4u);
  EXPECT_GE(Count("DRg"), 1u);
  // Nobody is offered twice within 30 s, and two offers in a row never go to the same guest.
  std::map<std::string, int> last_offer;
  std::string previous;
  for (const std::string& e : events_) {
    if (e.find(" DRo ") == e.npos) continue;
    const std::string who = e.substr(e.rfind(' ') + 1);
    if (last_offer.count(who)) {
      EXPECT_GE(FrameOf(e) - last_offer[who], 30 * 60) << e;
    }
    last_offer[who] = FrameOf(e);
    EXPECT_NE(who, previous);
    previous = who;
  }
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(Drinks, AShotHolderDropsTheGlassAndItBreaks) {
  character_data* holder = AddCharacter(character::PARTYGOER, 30, 30);
  character_data* empty = AddCharacter(character::PARTYGOER, 60, 30);
  StartsEmpty(holder);
  StartsEmpty(empty);
  init_genrand(3);
  Tick();
  drinks_data* d = DrinksOf(holder);
  situations::AttachDrink(holder);
  const uint32_t glass = d->DrinkID;
  ASSERT_TRUE(glass);
  holder->is_sniped = empty->is_sniped = true;
  CharacterSniped = holder;
  Tick();
  EXPECT_EQ(d->State, drinks_data::DEAD) << "the overlay was faded out with no death clip playing";
  EXPECT_EQ(DrinksOf(empty)->State, drinks_data::DEAD);
  EXPECT_TRUE(world_.sounds.empty());
  RunFor(1);
  EXPECT_EQ(world_.sounds, std::vector<std::string>{"content/sounds/BREAKING GLASS 1.wav"});
  EXPECT_EQ(world_.destroyed, std::vector<uint32_t>{glass});
  EXPECT_EQ(holder->holding_left, 0u);
  EXPECT_EQ(d->DrinkID, 0u);
  RunFor(2);
  EXPECT_EQ(world_.sounds.size(), 1u);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(Drinks, AnOfferToSomeoneWalkingIsRefusedAndTheWaiterToldToBail) {
  character_data* guest = AddCharacter(character::PARTYGOER, 30, 30);
  character_data* waiter = AddCharacter(character::WAITER, 40, 30);
  StartsEmpty(guest);
  init_genrand(8);
  Tick();
  drinks_data* d = DrinksOf(guest);
  ASSERT_TRUE(situations::OfferDrink(d, guest, waiter));
  EXPECT_EQ(d->State, drinks_data::DRINK_OFFERED);
  pathing::pathing_state* ps = pathing::GetSubsystem(guest->Object);
  pathing::pathTo(ps, Cell(90, 90), 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
  ASSERT_EQ(ps->status, pathing::PATH_in_progress);
  // Between the guest's frame and the waiter's next one the request stands.
  spy_server::RunCharacterSituations(Dt, guest, situations::PartygoerSituations, 8, nullptr);
  EXPECT_EQ(d->State, drinks_data::INVALID);
  EXPECT_EQ(d->ServerID, 0u);
  EXPECT_TRUE(situations::HasRequest(waiter, situations::RequestCode("bail")));
  EXPECT_EQ(EventsOf(guest), (std::vector<std::string>{"DRo", "DRr"}));
}

// Asked to free the left hand, a drinker empties a full glass with its next sip, which comes at once.
TEST_F(Drinks, AFreeTheLeftHandRequestGulpsTheGlass) {
  character_data* guest = AddCharacter(character::PARTYGOER, 30, 30);
  StartsEmpty(guest);
  party_test::SpyObject = guest->Object->ID;
  init_genrand(6);
  Tick();
  situations::AttachDrink(guest);
  drinks_data* d = DrinksOf(guest);
  d->SetState(drinks_data::HOLDING_DRINK);
  d->timer = 15.0f;
  ASSERT_EQ(d->Sips, 3u);
  situations::PostRequest(guest, situations::RequestCode("disl"));
  Tick();
  EXPECT_TRUE(d->Dispose);
  EXPECT_TRUE(d->Gulp);
  EXPECT_EQ(d->State, drinks_data::WAITING_FOR_SIP);
  RunFor(3);
  EXPECT_EQ(EventsOf(guest), std::vector<std::string>{"DRC"});
  EXPECT_EQ(d->State, drinks_data::INVALID);
  EXPECT_EQ(guest->holding_left, 0u);
  EXPECT_FALSE(d->Dispose);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// The offer is possible with an empty left hand while idle, listening or talking, and not while the
// guest plays anything else or holds something.
TEST_F(Drinks, AnOfferNeedsAnEmptyHandAndAnIdleListeningOrTalkingGuest) {
  character_data* guest = AddCharacter(character::PARTYGOER, 30, 30);
  character_data* waiter = AddCharacter(character::WAITER, 40, 30);
  animation::animated_model* am = animation::GetSubsystem(guest->Object);
  const situations::animation_set& listens = situations::AnimationSets.listens;
  const situations::animation_set& talks = situations::AnimationSets.talks;
  const situations::animation_set& sips = character::core_drink_sips;
  const struct {
    const situations::animation_set* playing;
    uint32_t held;
    bool offered;
  } rows[] = {{nullptr, 0, true}, {&listens, 0, true}, {&talks, 0, true}, {&sips, 0, false}, {nullptr, 77, false}};
  for (const auto& r : rows) {
    drinks_data d;
    animation::ClearAnimations(am, true, true, true);
    animation::TickAnimation(am);
    if (r.playing) {
      animation::PlayRandomAnimation(am, *r.playing, animation::PLAY_INTERRUPT, true, nullptr, 0, 0);
      animation::TickAnimation(am);
    }
    guest->holding_left = r.held;
    events_.clear();
    EXPECT_EQ(situations::OfferDrink(&d, guest, waiter), r.offered) << (r.playing ? "playing" : "idle") << r.held;
    EXPECT_EQ(d.State, r.offered ? drinks_data::DRINK_OFFERED : drinks_data::INVALID);
    EXPECT_EQ(EventsOf(guest), r.offered ? std::vector<std::string>{"DRo"} : std::vector<std::string>{});
    if (r.offered) {
      EXPECT_EQ(d.ServerID, waiter->Object->ID);
      EXPECT_GE(d.timer, 1.5f);
      EXPECT_LT(d.timer, 5.5f);
    }
  }
  guest->holding_left = 0;
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// The human spy and the waiter.
class SpyDrinks : public Drinks {
 protected:
  void SetUp() override {
    Drinks::SetUp();
    spy_ = AddCharacter(character::PARTYGOER, 40, 40);
    spy_->is_ai_controlled = false;
    party_test::SpyObject = spy_->Object->ID;
    waiter_ = AddCharacter(character::WAITER, 80, 80);
    StartsEmpty(spy_);
    situations::FindAllCharacters();
  }
  void TearDown() override {
    player_control::PlayerControl.Reset();
    Drinks::TearDown();
  }
  void SpyFrame() {
    player_control::PlayerControl.Normal.Actions.clear();
    player_control::PlayerControl.Spy.Actions.clear();
    Tick();
  }
  std::vector<std::string> Offered() {
    std::vector<std::string> labels;
    for (const auto& a : player_control::PlayerControl.Normal.Actions)
      if (a.Owner == &situations::Drinks && a.Label) labels.push_back(a.Label);
    return labels;
  }
  // Runs until the drinks actions are the given ones.
  bool WaitFor(const std::vector<std::string>& labels, float seconds) {
    for (int i = 0, n = int(seconds / Dt); i < n; ++i) {
      SpyFrame();
      if (Offered() == labels) return true;
    }
    return false;
  }
  void Choose(int32_t id) {
    player_control::state& control = player_control::PlayerControl;
    control.Normal.Owner = &situations::Drinks;
    control.Normal.ActionID = id;
    control.Normal.ActionTestResult = player_control::RESULT_WHITE;
    SpyFrame();
    control.Normal.Owner = nullptr;
    control.Normal.ActionID = -1;
    control.Normal.ActionTestResult = player_control::OFF;
  }
  character_data* spy_ = nullptr;
  character_data* waiter_ = nullptr;
};

TEST_F(SpyDrinks, RequestTakeAndGulp) {
  init_genrand(21);
  SpyFrame();
  ASSERT_EQ(Offered(), std::vector<std::string>{"Request Drink From Arlo"});
  Choose(-1);
  EXPECT_EQ(ServingOf(waiter_)->RequesterID, spy_->Object->ID);
  ASSERT_TRUE(WaitFor({"Get Drink From Arlo", "Refuse Drink From Arlo"}, 60));
  EXPECT_EQ(ServingOf(waiter_)->CustomerID, spy_->Object->ID);
  Choose(0);
  EXPECT_EQ(DrinksOf(spy_)->State, drinks_data::TAKING_DRINK);
  ASSERT_TRUE(WaitFor({"Take Sip Of Drink", "Gulp Entire Drink"}, 5));
  EXPECT_EQ(DrinksOf(spy_)->Sips, 3u);
  Choose(1);
  for (int i = 0; i < 5 * 60; ++i) SpyFrame();
  EXPECT_EQ(EventsOf(spy_), (std::vector<std::string>{"DRR", "DRo", "DRg", "DRC"}));
  EXPECT_EQ(DrinksOf(spy_)->State, drinks_data::INVALID);
  EXPECT_EQ(spy_->holding_left, 0u);
  // Answering the offer told the waiter to go: he pushed no "gave up".
  EXPECT_EQ(Count("DRG"), 0u);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(SpyDrinks, TheWaiterTurnsFromANearerGuestToTheSpyWhoAsked) {
  character_data* near = AddCharacter(character::PARTYGOER, 80, 72);
  StartsEmpty(near);
  init_genrand(21);
  SpyFrame();
  for (int i = 0; i < 60 && ServingOf(waiter_)->State != serving_data::LOOKING_TO_CUSTOMER; ++i) SpyFrame();
  ASSERT_EQ(ServingOf(waiter_)->State, serving_data::LOOKING_TO_CUSTOMER);
  ASSERT_EQ(ServingOf(waiter_)->CustomerID, near->Object->ID);
  ASSERT_EQ(Offered(), std::vector<std::string>{"Request Drink From Arlo"});
  Choose(-1);
  EXPECT_EQ(ServingOf(waiter_)->CustomerID, spy_->Object->ID);
  EXPECT_EQ(ServingOf(waiter_)->LastCustomerID, near->Object->ID);
  EXPECT_EQ(ServingOf(waiter_)->State, serving_data::WALKING_TO_CUSTOMER);
  ASSERT_TRUE(WaitFor({"Get Drink From Arlo", "Refuse Drink From Arlo"}, 60));
  EXPECT_EQ(EventsOf(near), std::vector<std::string>{});
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(SpyDrinks, AnIgnoredOfferIsWithdrawnAndTheWaiterGivesUp) {
  init_genrand(21);
  SpyFrame();
  ASSERT_EQ(Offered(), std::vector<std::string>{"Request Drink From Arlo"});
  Choose(-1);
  ASSERT_TRUE(WaitFor({"Get Drink From Arlo", "Refuse Drink From Arlo"}, 60));
  for (int i = 0; i < 20 * 60 && Count("DRG") == 0; ++i) SpyFrame();
  EXPECT_EQ(EventsOf(spy_), (std::vector<std::string>{"DRR", "DRo", "DRG"}));
  EXPECT_EQ(DrinksOf(spy_)->State, drinks_data::INVALID);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// The guest-list mission forces the take of the standing offer; when the offer ends before the
// spy's drinks behaviour takes it (he walks off and refuses it in the same frame, or the waiter
// withdraws it), the force ends too: no later frame asks the waiter again by itself.
TEST_F(SpyDrinks, AForcedTakeEndsWithTheOffer) {
  init_genrand(21);
  SpyFrame();
  Choose(-1);
  ASSERT_TRUE(WaitFor({"Get Drink From Arlo", "Refuse Drink From Arlo"}, 60));
  drinks_data* d = DrinksOf(spy_);
  // The spy's frame: the drinks behaviour's first phase has run when the mission forces the take,
  // and the spy is walking when the drinks behaviour's third phase looks at the offer.
  ASSERT_TRUE(situations::SetForceTakeDrink(d));
  pathing::pathing_state* ps = pathing::GetSubsystem(spy_->Object);
  pathing::pathTo(ps, Cell(20, 20), 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
  situations::Drinks.CharacterTick_Phase3(Dt, spy_, &player_control::PlayerControl);
  ASSERT_EQ(d->State, drinks_data::INVALID);
  EXPECT_FALSE(d->ForceTakeDrink);
  for (int i = 0; i < 60; ++i) SpyFrame();
  EXPECT_EQ(EventsOf(spy_), (std::vector<std::string>{"DRR", "DRo", "DRr"}));
  EXPECT_EQ(d->State, drinks_data::INVALID);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
