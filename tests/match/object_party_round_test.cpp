// A three-minute round with furniture: guests talk, read, lift statues and look at paintings and
// windows side by side, taking each other's goals in turn; every one of these behaviours happens,
// nothing is reported, and nobody stays stuck in one thing.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "object_party_fixture.h"
#include "situation/bookcase.h"
#include "situation/looking.h"
#include "situation/pedestal.h"

namespace {

using situations::bookcase_data;
using situations::looking_data;
using situations::pedestal_data;

// Furnish must run before the first Step, since SetUp leaves the level without groups, furniture
// or characters.
class FurnishedParty : public ObjectParty {
 protected:
  void Furnish() {
    using namespace object_party;
    AddGroup(30, 30);
    AddGroup(80, 70);
    level_.GuardPostPosition = Cell(100, 20);
    const vector_3 front = At(20, 100);
    // The shelf lies one unit beyond the centre of its look area, so readers stand in front of the
    // books and not among them.
    const vector_3 shelf = front + vector_3(0, 1.0f, 0);
    std::string books = LookArea(front, 1.2f, 0.5f);
    // Nine books, 0.15 apart, from -0.6 to +0.6 about the middle of the shelf, one unit above the
    // floor.
    for (int i = -4; i <= 4; ++i) books += Hardpoint("Book", shelf + vector_3(0.15f * float(i), 0, 1.0f));
    Furniture("BOOKCASE", shelf, books);
    PedestalWithStatue(At(100, 60));
    PedestalWithStatue(At(60, 100));
    for (auto [type, x, y] : {std::tuple{"PAINTING", 50, 10}, std::tuple{"WINDOW", 100, 100}}) {
      object_system::object* o = Furniture(type, At(x, y) + vector_3(0, 1.5f, 0), LookArea(At(x, y), 2.0f, 1.0f));
      // The entry is keyed by the object's look-area subsystem and holds one fraction, for the
      // single area made above.
      level_.AreaFractions[look_area::GetSubsystem(o)] = {0.5f};
    }
    const int spots[][2] = {{10, 10}, {50, 20}, {20, 90}, {60, 60}, {100, 100}, {40, 50}, {70, 30}, {90, 80}};
    for (const auto& s : spots) guests_.push_back(AddCharacter(character::PARTYGOER, s[0], s[1]));
    // This has to follow the loop that fills guests_. The guest is not marked as human-controlled,
    // so it is still held to the same checks as the others.
    party_test::SpyObject = guests_[0]->Object->ID;  // the computer plays the spy
    AddCharacter(character::WAITER, 5, 60);
    AddCharacter(character::SECURITY_GUARD, 90, 10);
  }
  // Borrowed pointers: cast_ holds the same records, and TearDown frees them from there. The
  // waiter and the guard are left out, so the stuck check does not cover them.
  std::vector<character_data*> guests_;
};

TEST_F(FurnishedParty, EveryBehaviourHappensAndNobodyIsStuck) {
  Furnish();
  // Seeding after Furnish makes the round's draws start from the same point, whatever the setup
  // drew.
  init_genrand(2031);
  std::set<std::string> seen;
  // Per guest: the frame its (goal owner, behaviour state) last changed.
  std::map<character_data*, std::pair<std::string, uint32_t>> last;
  // Holds finished stretches only; the one still running at the end is added after the loop.
  std::map<character_data*, uint32_t> longest;
  const uint32_t frames = 180 * 60;
  float closest = FLT_MAX;
  for (uint32_t f = 0; f < frames; ++f) {
    Step();
    closest = std::min(closest, party_test::ClosestPair(cast_));
    for (character_data* g : guests_) {
      // A guest may have no record for a situation; 99 then stands in for the state.
      auto state = [&](situations::situation& s) {
        situations::situation_data* d = situations::FindData(&s, g);
        return d ? d->GetState() : 99u;
      };
      if (state(situations::Bookcase) == bookcase_data::READING_BOOK_AT_BOOKCASE) seen.insert("reads at a bookcase");
      if (state(situations::Bookcase) == bookcase_data::PUTTING_BOOK) seen.insert("puts a book back");
      if (state(situations::Pedestal) == pedestal_data::HOLDING_STATUE) seen.insert("holds a statue");
      if (state(situations::Pedestal) == pedestal_data::PUTTING_STATUE) seen.insert("puts a statue down");
      if (state(situations::Looking) == looking_data::LOOKING) {
        seen.insert(object_system::GetObject(g->object_of_interest)->Type == object_types::WINDOW ? "looks out"
                                                                                                    : "looks at art");
        if (situations::PlaysType(animation::GetSubsystem(g->Object), character::core_watch_checks)) seen.insert("checks a watch");
      }
      if (g->group && g->IsParticipatingInGroup()) seen.insert("talks");
      // The state is part of the key, so moving on within one behaviour counts as progress. A
      // guest without a goal owner gives "-:0".
      const std::string now = std::string(g->GoalOwner_ ? g->GoalOwner_->GetContentName() : "-") + ":" +
                              std::to_string(g->GoalOwner_ && situations::FindData(g->GoalOwner_, g)
                                                 ? situations::FindData(g->GoalOwner_, g)->GetState()
                                                 : 0);
      // On the first frame this stores the key and its start; later it leaves the stored pair
      // alone, so the old key can be compared.
      auto [it, fresh] = last.try_emplace(g, now, f);
      if (!fresh && it->second.first != now) {
        // A key first seen at frame 120 and replaced at frame 300 lasted 180 frames, or three
        // seconds.
        longest[g] = std::max(longest[g], f - it->second.second);
        it->second = {now, f};
      }
    }
  }
  for (const char* s : {"reads at a bookcase", "puts a book back", "holds a statue", "puts a statue down", "looks out",
                        "looks at art", "checks a watch", "talks"})
    EXPECT_TRUE(seen.count(s)) << s;
  for (character_data* g : guests_) {
    // Without this a guest that never changed would pass with a longest stretch of 0; here it gets
    // all 10800 frames, against a limit of 3600, one minute.
    const uint32_t since = frames - last[g].second;
    EXPECT_LT(std::max(longest[g], since), 60u * 60u) << "guest " << g->Object->ID << " in " << last[g].first;
  }
  // Walkers keep out of each other's cells, and a walker on a blocked cell is reported.
  EXPECT_GE(closest, party_test::MinimumApart);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
