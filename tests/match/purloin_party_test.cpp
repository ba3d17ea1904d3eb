// The guest list taken from the waiter's tray by the human spy as he takes an offered glass: at once
// on a white result, pending on a green one until the waiter serves someone else, and aborted with
// breaking glass when the spy walks off.
#include <filesystem>
#include <fstream>

#include "drinks_party_fixture.h"
#include "match/player_control.h"
#include "situation/character_fields.h"
#include "situation/purloin.h"

namespace {

using situations::drinks_data;
using situations::serving_data;

// Plays the theft of the guest list in a small party of a spy, a guest and a waiter, with the
// player's part written directly into PlayerControl. The spy first gets a drink offered, then a
// running test and its result are put into the Spy set for a frame each. The mission's progress,
// the recorded events, the fades and the sounds show what followed. A second fixture steps the
// mission's preview instead and compares the scene before and after it.
class Purloin : public ItemPartyTest {
 protected:
  void SetUp() override {
    ItemPartyTest::SetUp();
    spy_ = AddCharacter(character::PARTYGOER, 40, 40);
    // The spy is the player's character, so his choices come from what the test writes into
    // PlayerControl.
    spy_->is_ai_controlled = false;
    guest_ = AddCharacter(character::PARTYGOER, 60, 40);
    waiter_ = AddCharacter(character::WAITER, 50, 70);
    for (character_data* c : {spy_, guest_}) StartsEmpty(c);
    party_test::SpyObject = spy_->Object->ID;
    // Comes after the three characters have been added and the spy's id is set, as it can find
    // only those already present.
    situations::FindAllCharacters();
    situations::PurloinGuestlist.enabled = 1;
  }
  void TearDown() override {
    // PlayerControl and the mission are globals that outlive the fixture, so what a test wrote
    // into them is cleared before the party goes.
    player_control::PlayerControl.Reset();
    situations::PurloinGuestlist.SetParams(nullptr);
    ItemPartyTest::TearDown();
  }
  // Empties both lists before the tick, so that SpyOffered sees the offers of this frame alone and
  // not one left from an earlier frame.
  void SpyFrame() {
    player_control::PlayerControl.Normal.Actions.clear();
    player_control::PlayerControl.Spy.Actions.clear();
    Tick();
  }
  // The label is checked for null first, since a std::string cannot be built from a null pointer.
  bool SpyOffered(const char* label) {
    for (const auto& a : player_control::PlayerControl.Spy.Actions)
      if (a.Owner == &situations::PurloinGuestlist && a.Label && std::string(a.Label) == label) return true;
    return false;
  }
  // The spy asks for a drink and waits for the offer, where the mission's action shows.
  void WaitForOffer() {
    player_control::state& control = player_control::PlayerControl;
    SpyFrame();
    // Poses as a Normal action of Drinks that has just ended white. It stands for one frame only
    // and is then cleared, so that the request is not made again.
    control.Normal.Owner = &situations::Drinks;
    control.Normal.ActionID = -1;
    control.Normal.ActionTestResult = player_control::RESULT_WHITE;
    SpyFrame();
    control.Normal = {};
    // The bound of 3600 frames turns an offer that never comes into a failed check below instead
    // of an endless loop.
    for (int i = 0; i < 60 * 60 && !SpyOffered("Purloin Guest List From Arlo's Tray"); ++i) SpyFrame();
    ASSERT_TRUE(SpyOffered("Purloin Guest List From Arlo's Tray"));
    ASSERT_EQ(situations::GetDrinksData(spy_, false)->State, drinks_data::DRINK_OFFERED);
  }
  // The action test: running for a frame, then its result for a frame.
  void Test(int32_t result) {
    // Sets the outcome directly, without buttons, zones or time. The mission has to be the Owner,
    // because a result is given only to the situation that owns the action, and the frame of
    // TESTING comes first so that the mission sees the test begin.
    player_control::state& control = player_control::PlayerControl;
    control.Spy.Owner = &situations::PurloinGuestlist;
    control.Spy.ActionTestResult = player_control::TESTING;
    SpyFrame();
    EXPECT_EQ(situations::PurloinProgress().SpyCheck, player_control::TESTING);
    control.Spy.ActionTestResult = result;
    SpyFrame();
    control.Spy = {};
  }
  // Keeps the events whose code begins with GL and cuts off everything up to the first space,
  // which leaves the code and the object's id, as in "GLP 12".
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
  // A fixed seed makes the party's random choices the same on each run; the tests of this fixture
  // share it.
  init_genrand(31);
  WaitForOffer();
  Test(player_control::RESULT_WHITE);
  EXPECT_EQ(situations::PurloinProgress().SpyCheck, player_control::RESULT_WHITE);
  // The list is not in hand as soon as the result is known: the spy still has to take the glass,
  // for which up to 180 frames are allowed.
  for (int i = 0; i < 3 * 60 && !situations::PurloinProgress().HoldsGuestList; ++i) SpyFrame();
  EXPECT_TRUE(situations::PurloinProgress().HoldsGuestList);
  EXPECT_TRUE(situations::PurloinGuestlist.achieved);
  EXPECT_EQ(ListEvents(), std::vector<std::string>{"GLP " + Id(spy_)});
  // The list event comes last, after the drink events, which ties the theft to the glass being
  // taken.
  EXPECT_EQ(EventsOf(spy_), (std::vector<std::string>{"DRR", "DRo", "DRg", "GLP"}));
  EXPECT_EQ(world_.fades, std::vector<std::string>{std::to_string(ListID()) + " out 0 2.00"});
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(Purloin, AGreenTakeWaitsForTheWaitersNextGuest) {
  init_genrand(31);
  WaitForOffer();
  Test(player_control::RESULT_GREEN);
  for (int i = 0; i < 3 * 60 && !situations::PurloinProgress().Pending; ++i) SpyFrame();
  // The rest of the test follows the pending state to its end, so it stops here if that state was
  // not reached.
  ASSERT_TRUE(situations::PurloinProgress().Pending);
  EXPECT_FALSE(situations::PurloinGuestlist.achieved);
  // A green result counts only provisionally: there is a "GLp" event with a small p, no
  // achievement and no fade of the list yet.
  EXPECT_TRUE(situations::PurloinGuestlist.pending_achieved);
  EXPECT_EQ(ListEvents(), std::vector<std::string>{"GLp " + Id(spy_)});
  EXPECT_TRUE(world_.fades.empty());
  // The next guest the waiter hands a glass to takes the list with it, unseen.
  for (int i = 0; i < 150 * 60 && situations::PurloinProgress().Pending; ++i) SpyFrame();
  EXPECT_FALSE(situations::PurloinProgress().Pending);
  EXPECT_TRUE(situations::PurloinProgress().HoldsGuestList);
  EXPECT_TRUE(situations::PurloinGuestlist.achieved);
  EXPECT_FALSE(situations::PurloinGuestlist.pending_achieved);
  // The final event names the guest who was served next, not the spy, and its code differs from
  // the pending one only in the case of the last letter.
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
  // Test() is not used here because it would go on to deliver a result; the spy has to leave while
  // the test is still running.
  SpyFrame();
  pathing::pathing_state* ps = pathing::GetSubsystem(spy_->Object);
  // Cell (90, 90) is far from the spy's place at (40, 40), so he walks away from the waiter in the
  // next frame.
  pathing::pathTo(ps, Cell(90, 90), 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
  SpyFrame();
  control.Spy = {};
  // The abort is recorded with object 0 and so names no character.
  EXPECT_EQ(ListEvents(), std::vector<std::string>{"GLx 0"});
  EXPECT_EQ(world_.sounds, std::vector<std::string>{"content/sounds/BREAKING GLASS 1.wav"});
  EXPECT_EQ(situations::PurloinProgress().SpyCheck, 0);
  EXPECT_FALSE(situations::PurloinProgress().Attempting);
  EXPECT_FALSE(situations::PurloinGuestlist.achieved);
}

// The preview borrows the waiter and a guest from the roster, lowers the tray and, on each glass the
// customer takes, fades the list out and back; ending it returns the borrowed characters and
// destroys what it made.
class PurloinPreview : public ItemPartyTest {
 protected:
  void SetUp() override {
    ItemPartyTest::SetUp();
    old_dir_ = std::filesystem::current_path();
    const std::filesystem::path dir = std::filesystem::path(DataPath("x")).parent_path();
    // An ofstream does not create missing directories, so they are made before the file is
    // written.
    std::filesystem::create_directories(dir / "content/objects");
    std::ofstream(dir / "content/objects/scotch_and_soda.prop")
        << "group object =\n{\nint version = 1\nstring type = \"DRINK\"\n}\n";
    // The preview's content is found relative to the working directory, so the process moves to
    // the test's data; TearDown moves it back.
    std::filesystem::current_path(dir);
    cd_ = AddCharacter(character::PARTYGOER, 40, 40);
    waiter_ = AddCharacter(character::WAITER, 50, 70);
    guest_ = AddCharacter(character::PARTYGOER, 60, 40);
    for (character_data* c : {waiter_, guest_}) {
      // Out of the manager and into the roster of loaded characters is where the preview expects
      // those it borrows. The customer stays in the scene.
      object_system::RemoveObjectFromManager(c->Object);
      character::LoadedCharacters.push_back(c);
    }
  }
  void TearDown() override {
    // Puts back only those still outside the manager, so a character left borrowed by a failed
    // test is not added a second time.
    for (character_data* c : {waiter_, guest_})
      if (c->Object->Flags & object_system::object::UNMANAGED) object_system::AddObjectToManager(c->Object);
    character::LoadedCharacters.clear();
    situations::PurloinGuestlist.SetParams(nullptr);
    std::filesystem::current_path(old_dir_);
    ItemPartyTest::TearDown();
  }
  static bool Managed(character_data* c) { return !(c->Object->Flags & object_system::object::UNMANAGED); }
  static bool Shown(object_system::object* o) { return o->Flags & object_system::object::RENDER; }
  // Only the preview is ticked here, so the animations of the three characters are advanced by
  // hand; without that they would stand still in their poses.
  void PreviewFrame(uint32_t variant) {
    situations::PurloinGuestlist.TickPreview(Dt, cd_, variant);
    for (character_data* c : {cd_, waiter_, guest_}) {
      animation::animated_model* am = animation::GetSubsystem(c->Object);
      animation::TickAnimation(am);
      animation::Update(am, Dt);
    }
  }

  character_data *cd_ = nullptr, *waiter_ = nullptr, *guest_ = nullptr;
  std::filesystem::path old_dir_;
};

TEST_F(PurloinPreview, EachVariantHandsAGlassAndLeavesTheSceneAsFound) {
  situations::situation& m = situations::PurloinGuestlist;
  const size_t managed = object_system::ManagedObjects.size();
  // The variant ~0u only asks how many variants there are; a real variant number starts the
  // preview and returns 1.
  EXPECT_EQ(m.StartPreview(cd_, ~0u), 3u);
  EXPECT_EQ(object_system::ManagedObjects.size(), managed);  // asking for the count makes nothing
  EXPECT_EQ(situations::PurloinPreview().Waiter, nullptr);
  const struct {
    uint32_t variant;
    bool green_shown;  // only the green variant hands the glass to a second guest
  } rows[] = {{0, false}, {1, false}, {2, true}};
  for (auto r : rows) {
    SCOPED_TRACE(r.variant);
    ASSERT_EQ(m.StartPreview(cd_, r.variant), 1u);
    // A copy, because EndPreview clears the preview's own record while the pointers are still
    // needed to check what became of the objects.
    situations::purloin_preview v = situations::PurloinPreview();
    ASSERT_TRUE(v.Waiter && v.GreenCustomer && v.Tray && v.Guestlist && v.Drink);
    // The same objects as the fixture's, so the characters are borrowed and not duplicated.
    EXPECT_EQ(v.Waiter->Object, waiter_->Object);
    EXPECT_EQ(v.GreenCustomer->Object, guest_->Object);
    EXPECT_EQ(v.Drinks.size(), 2u);
    EXPECT_TRUE(Managed(waiter_) && Managed(guest_));
    EXPECT_FALSE(Shown(v.Drink));
    EXPECT_EQ(waiter_->Object->Position.y, -1.0f);
    // In variant 2 the second guest receives the glass. The drink is attached to its taker from
    // the start but stays hidden until it is taken.
    character_data* customer = r.variant == 2 ? guest_ : cd_;
    EXPECT_EQ(attachment::GetSubsystem(v.Drink)->ParentID, customer->Object->ID);
    // Lowering the tray, holding it low while the customer takes the glass, raising it.
    bool taken = false;
    for (int i = 0; i < 6 * 60 && !taken; ++i) {
      PreviewFrame(r.variant);
      // Asked anew each frame, since the copy in v does not change.
      taken = situations::PurloinPreview().ListHeld;
    }
    EXPECT_TRUE(taken);
    EXPECT_TRUE(Shown(v.Drink));
    EXPECT_TRUE(v.Guestlist->Flags & object_system::object::TRANSLUCENT);  // the list is fading
    EXPECT_EQ(Shown(guest_->Object), r.green_shown);
    std::vector<object_system::object*> made = {v.Tray, v.Guestlist, v.Drink};
    made.insert(made.end(), v.Drinks.begin(), v.Drinks.end());
    m.EndPreview(cd_, r.variant);
    for (object_system::object* o : made) EXPECT_TRUE(o->Flags & object_system::object::DESTROYED);
    object_system::DestroyObject(v.Drink);  // the world's sweep frees what is marked; the tray's are the stand-in's
    EXPECT_FALSE(Managed(waiter_) || Managed(guest_));
    for (character_data* c : {waiter_, guest_}) {
      // The waiter stood at y = -1 during the preview, so a zero position shows that he was put
      // back.
      EXPECT_EQ(c->Object->Position, vector_3(0, 0, 0));
      EXPECT_EQ(c->Object->Facing, 0.0f);
    }
    EXPECT_EQ(situations::PurloinPreview().Waiter, nullptr);
    EXPECT_EQ(situations::PurloinPreview().Tray, nullptr);
  }
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
