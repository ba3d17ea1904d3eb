// A whole match between two games in real windows won by the spy's missions: alice picks Spy, her
// match script sets up the Parlour with the game type in which any two missions win, bob accepts,
// and alice plays the spy like a player: she takes the spy over from the AI, turns the spy camera
// with the mouse, walks the spy to a pedestal with the movement keys and, with the action keys,
// picks the statue up, inspects it and a neighbour and swaps it. Her game's trace (where the spy
// stands, which way the camera looks, what is on offer, the pedestals and the missions) closes the
// loop. Both games show the missions win, bob ends the match, and the lobby holds both journals
// and the statistics they changed. A screenshot of every step is kept in the build folder.
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/match_windows_spy.h"

namespace {

using namespace match_windows;

// The Parlour's fourth game type: any two of the missions, none to pick at the set-up.
constexpr const char* ANY_MISSIONS_SCRIPT = "level=Parlour;game_type=3;spy=0;wait=20";

class MatchWindowsMissionsE2E : public MatchWindowsSpyE2E {
 protected:
  // Triggers the offered action `label` with its set's action key: it is selected first with the
  // cycling key, then its key is held until the game has taken the press (its action test runs,
  // `done` holds, or the set offers something else). A press on a frame whose lists happen to be
  // empty is lost, as a player's would be; it is pressed again.
  bool Trigger(const std::string& label, const std::function<bool(const spy_view&)>& done = {}, double seconds = 20) {
    spy_view v;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!WaitSpy([&](const spy_view& s) { return s.sets[0].Offers(label) || s.sets[1].Offers(label); }, seconds,
                   &v)) {
        ADD_FAILURE() << "\"" << label << "\" was not offered: " << Describe(v) << "; " << alice_.Where();
        return false;
      }
      const int set = v.sets[0].Offers(label) ? 0 : 1;
      for (int i = 0; i < 8; ++i) {
        const action_set& s = v.sets[set];
        if (s.index >= 0 && size_t(s.index) < s.labels.size() && s.labels[size_t(s.index)] == label) break;
        const size_t before = v.lines;
        alice_.Key("e");
        WaitSpy([&](const spy_view& x) { return x.lines > before; }, 2, &v);
        if (!v.sets[set].Offers(label)) break;
      }
      const std::string key = set == 0 ? "1" : "2";
      const std::string focus = set == 0 ? "normal" : "spy";
      alice_.Xdo("keydown " + key);
      const bool taken = WaitSpy([&](const spy_view& s) {
        return s.focus == focus || (done && done(s)) || (!s.sets[set].Offers(label) && !s.sets[set].labels.empty());
      }, 3, &v);
      alice_.Xdo("keyup " + key);
      if (taken) return true;
      if (v.Left()) break;
    }
    ADD_FAILURE() << "\"" << label << "\" was not started: " << Describe(v) << "; " << alice_.Where();
    return false;
  }

  static bool Offered(const spy_view& s, const std::string& label) {
    return s.sets[0].Offers(label) || s.sets[1].Offers(label);
  }

  // Empties the spy's hands as a player would, with the actions on offer, whatever the AI left in
  // them: a drink is drunk up, the briefcase or a statue put down, and a book, which only a
  // bookcase takes back, is carried to a bookcase, raised there and put back. A spy offered
  // nothing for what it holds (a briefcase where it may not be put down) takes a step. False
  // when the hands stay full.
  bool FreeHands(double seconds = 150) {
    static const char* const disposals[] = {"Put Book Back", "Gulp Entire Drink", "Take Last Sip Of Drink",
                                            "Put Down Briefcase", "Put Down Statue"};
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    size_t next_bookcase = 0;
    while (std::chrono::steady_clock::now() < end && alice_.Running() && !ReadSpy(alice_).Left()) {
      spy_view v;
      WaitSpy([&](const spy_view& s) {
        if (s.held == "0,0" || Offered(s, "Read Book") || Offered(s, "Stop Reading Book")) return true;
        for (const char* d : disposals)
          if (Offered(s, d)) return true;
        return false;
      }, 10, &v);
      if (v.held == "0,0") return true;
      const std::string held = v.held;
      const char* label = nullptr;
      for (const char* d : disposals)
        if (!label && Offered(v, d)) label = d;
      const bool in_bookcase = std::any_of(v.bookcases.begin(), v.bookcases.end(),
                                           [](const bookcase& b) { return b.spy_in; });
      if (label) {
        if (Trigger(label, [&](const spy_view& s) { return s.held != held; }))
          WaitSpy([&](const spy_view& s) { return s.held != held && s.focus == "none"; }, 15);
      } else if (Offered(v, "Stop Reading Book")) {
        // Reading away from a bookcase: lowered first, then carried.
        Trigger("Stop Reading Book", [](const spy_view& s) { return !Offered(s, "Stop Reading Book"); });
      } else if (Offered(v, "Read Book") && in_bookcase && v.path != 0) {
        // Raised at the bookcase, the book can be put back.
        Trigger("Read Book", [](const spy_view& s) { return Offered(s, "Put Book Back"); });
      } else if (Offered(v, "Read Book") && !v.bookcases.empty()) {
        // The bookcases in turn: one where the spy is not offered the book's return (a guest in
        // the way, turned to a group) leaves the next to try.
        std::vector<bookcase> order = v.bookcases;
        std::sort(order.begin(), order.end(), [&](const bookcase& a, const bookcase& b) {
          return Length(a.spot - v.position) < Length(b.spot - v.position);
        });
        const std::string id = order[next_bookcase++ % order.size()].id;
        auto at = [&](const spy_view& s) -> const bookcase* {
          for (const bookcase& b : s.bookcases)
            if (b.id == id) return &b;
          return nullptr;
        };
        const point spot = at(v)->spot;
        Walk([&](const spy_view& s) { return at(s) ? at(s)->spot : spot; },
             [&](const spy_view& s, float d) { return (at(s) && at(s)->spy_in && d < 0.3f) || d < 0.1f; }, 0.8f,
             40);
        WaitSpy([](const spy_view& s) { return s.path != 0; }, 5);
        WaitSpy([](const spy_view& s) { return Offered(s, "Read Book") || Offered(s, "Put Book Back"); }, 5);
      } else {
        // Nothing on offer for what it holds here: a step aside, then look again.
        WalkToPoint(v.position - v.right, 5);
        WaitSpy([](const spy_view& s) { return s.path != 0; }, 5);
      }
    }
    return ReadSpy(alice_).held == "0,0";
  }

};

TEST_F(MatchWindowsMissionsE2E, SpyTakesOverAndWinsByTheStatueMissions) {
  outcome_ = "missions";
  int a = -1, b = -1;
  ASSERT_TRUE(MeetInMatchMenu(&a, &b, ANY_MISSIONS_SCRIPT));
  ASSERT_TRUE(StartRound(&a, &b));
  EXPECT_TRUE(alice_.LogShows("Chose level Parlour"));
  Shots("spy-playing", "sniper-playing");

  // The round begins with the AI walking the spy; the space bar takes it over.
  spy_view v;
  ASSERT_TRUE(WaitSpy([](const spy_view& s) { return !s.pedestals.empty() && !s.missions.empty(); }, 30, &v))
      << "no trace of the spy's round";
  for (const char* m : {"swap_statue", "inspect_statues"})
    ASSERT_EQ(v.missions[m].substr(0, 2), "10") << m << " is not in play: " << Describe(v);
  alice_.Key("space");
  ASSERT_TRUE(WaitSpy([](const spy_view& s) { return !s.ai; }, 10, &v)) << "the spy was not taken over";
  Shot(alice_, "spy-taken-over");

  // The mouse turns the spy camera: to the right lowers the yaw, 0.15 degrees a count.
  const float yaw = v.yaw;
  alice_.Xdo("mousemove_relative --sync -- 100 0");
  ASSERT_TRUE(WaitSpy([&](const spy_view& s) { return s.yaw < yaw - 0.1f; }, 10, &v))
      << "the camera did not turn with the mouse (yaw " << yaw << ", now " << v.yaw << ")";
  EXPECT_NEAR(v.yaw, yaw - 0.2618f, 0.03f);
  Shot(alice_, "camera-turned");

  // Both hands free for the statue: what the AI left in them goes first.
  ASSERT_TRUE(FreeHands()) << "the spy's hands were not freed: " << Describe(ReadSpy(alice_)) << "; "
                           << alice_.Where();

  // A statue to pick up: the nearest pedestal whose statue stands on it. Guests lift statues too
  // and stand where the spy would: a statue gone from its pedestal, or a place the spy cannot
  // reach, sends it to the next.
  std::set<std::string> tried;
  bool picked = false;
  for (int attempt = 0; attempt < 6 && !picked; ++attempt) {
    v = ReadSpy(alice_);
    const pedestal* goal = nullptr;
    for (const pedestal& p : v.pedestals)
      if (p.statue_on && !tried.count(p.id) &&
          (!goal || Length(p.spot - v.position) < Length(goal->spot - v.position)))
        goal = &p;
    if (!goal) {
      tried.clear();
      Pause(2000);
      continue;
    }
    const std::string id = goal->id;
    tried.insert(id);
    if (!WalkToPedestal(id, 60)) continue;
    Shot(alice_, "at-pedestal");
    if (!WaitSpy([](const spy_view& s) { return Offered(s, "Pick Up Statue"); }, 20, &v)) continue;
    picked = Trigger("Pick Up Statue", [](const spy_view& s) { return s.held != "0,0"; }) &&
             WaitSpy([](const spy_view& s) { return s.held != "0,0"; }, 20, &v);
  }
  ASSERT_TRUE(picked) << "the spy did not pick a statue up: " << Describe(ReadSpy(alice_));
  Shot(alice_, "statue-in-hand");
  // The action tests run out unanswered: white results, which carry the action out.
  ASSERT_TRUE(Trigger("Inspect Held Statue"));
  Shot(alice_, "inspecting");
  // A neighbour's statue a guest lifts while the spy looks at it is no longer there to inspect:
  // that inspection is lost, and the spy inspects again once a neighbour's statue is back.
  static const char* const neighbours[] = {"Inspect Left Neighboring Statue", "Inspect Right Neighboring Statue"};
  auto counted = [](const spy_view& s) { return s.Mission("inspect_statues") == "110"; };
  for (int attempt = 0; attempt < 4 && !counted(v); ++attempt) {
    spy_view after;
    ASSERT_TRUE(WaitSpy([&](const spy_view& s) {
      return counted(s) ||
             (s.focus == "none" && s.test == 0 && (Offered(s, neighbours[0]) || Offered(s, neighbours[1])));
    }, 60, &after)) << Describe(after);
    v = after;
    if (counted(after)) break;
    ASSERT_TRUE(Trigger(Offered(after, neighbours[0]) ? neighbours[0] : neighbours[1], counted));
    WaitSpy([&](const spy_view& s) {
      return counted(s) ||
             (s.focus == "none" && s.test == 0 && (Offered(s, neighbours[0]) || Offered(s, neighbours[1])));
    }, 30, &v);
  }
  ASSERT_TRUE(counted(v)) << "the inspections were not counted: " << Describe(v);
  ASSERT_TRUE(Trigger("Swap Statue", {}, 30));
  ASSERT_TRUE(WaitSpy([](const spy_view& s) { return s.Mission("swap_statue") == "110"; }, 30, &v))
      << "the swap was not counted: " << Describe(v);
  Shot(alice_, "missions-done");

  // Ten seconds of countdown, then both games show the missions win.
  ASSERT_TRUE(BothShowResults(&a, &b, "You accomplished your missions!", "You failed to stop the spy!", 60));
  EXPECT_TRUE(alice_.LogShows("GameResult: Spy Accomplished Missions"));
  EXPECT_TRUE(bob_.LogShows("GameResult: Spy Accomplished Missions"));
  Shots("results", "results");

  BackToLobby(a, b);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(alice_.LogShows("LobbyClient sent ")) << "alice's journal did not go to the lobby";
  EXPECT_TRUE(bob_.LogShows("LobbyClient sent ")) << "bob's journal did not go to the lobby";

  alice_.Stop();
  bob_.Stop();
  lobby_.Stop();
  // The summaries' outcome: 0, the spy's missions; the spy's mission wins, the sniper's games lost
  // to the missions.
  OneGameTallied("00000000", 6, 12);
}

}  // namespace
