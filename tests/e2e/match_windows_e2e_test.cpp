// A whole match between two games in real windows: alice picks Spy in the match menu, her game
// sets the round up by its match script (level, game type, missions, the spy), bob accepts the
// settings by a click, the round is played until the clock runs out, both games show the results,
// bob leaves to the match menu and ends the match, and both are back in the lobby. The lobby then
// holds both journals of the game and the statistics they changed. A screenshot of every screen is
// kept in the build folder. The other whole matches end by the sniper's shot: bob raises the scope
// (Shift), turns it with the mouse until the crosshair lies on the chosen guest and fires with the
// left button.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "e2e/match_windows.h"

namespace {

using namespace match_windows;

// One "sniper view" line of the sniper's trace: whether the scope is raised, the net id of the
// guest under the crosshair (0 none), the window, and where each guest's chest shows (pixels from
// the top left; v seen, h behind the level, o outside the view, b behind the camera).
struct guest_on_screen {
  unsigned net = 0;
  int x = 0, y = 0;
  char seen = 'b';
};
struct sniper_view {
  bool aiming = false;
  unsigned hover = 0;
  int width = 0, height = 0;
  std::vector<guest_on_screen> cast;
};

bool ParseSniperView(const std::string& line, sniper_view* out) {
  int aiming = 0;
  int used = 0;
  if (sscanf(line.c_str(), "sniper view aiming=%d hover=%u window=%dx%d cast=%n", &aiming, &out->hover, &out->width,
             &out->height, &used) != 4 || used == 0)
    return false;
  out->aiming = aiming != 0;
  out->cast.clear();
  std::istringstream rest(line.substr(size_t(used)));
  std::string item;
  while (rest >> item) {
    guest_on_screen g;
    if (sscanf(item.c_str(), "%u:%d,%d,%c", &g.net, &g.x, &g.y, &g.seen) == 4) out->cast.push_back(g);
  }
  return true;
}

// The spy's net id, from alice's trace at the round's start; 0 when it is not there.
unsigned SpyNetID(GameWindow& spy_side, int from) {
  const int at = spy_side.WaitForPrefix(size_t(from), "spy id=", 30);
  unsigned id = 0, net = 0;
  if (at < 0 || sscanf(spy_side.Line(at).c_str(), "spy id=%u net=%u", &id, &net) != 2) return 0;
  return net;
}

// Holding Shift, bob turns the scope onto a guest that `wanted` accepts (keeping one once chosen
// while it is in sight), by moving the mouse toward the guest's chest until the crosshair hovers
// it, then fires. at_aim runs once when the crosshair first lies on the guest. The trace line of
// the state after the shot, or -1 (with the reason) when no shot left within `seconds`.
int AimAndFire(GameWindow& bob, int from, const std::function<bool(unsigned)>& wanted,
               const std::function<void()>& at_aim, double seconds, std::string* why, unsigned* shot) {
  bob.Xdo("keydown shift");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  unsigned target = 0;
  bool aimed = false;
  int fired = -1;
  *why = "no view of the party was traced";
  while (fired < 0 && std::chrono::steady_clock::now() < give_up) {
    const auto lines = bob.TraceLines();
    sniper_view view;
    bool have = false;
    for (size_t i = size_t(from); i < lines.size(); ++i) {
      if (lines[i] == "state 36") fired = int(i);
      if (StartsWith(lines[i], "sniper view ")) have = ParseSniperView(lines[i], &view);
    }
    if (fired >= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    if (!have || !view.aiming) continue;
    const int cx = view.width / 2, cy = view.height / 2;
    const guest_on_screen* aim = nullptr;
    for (const guest_on_screen& g : view.cast)
      if (g.net == target && g.seen == 'v') aim = &g;
    // A new target: the wanted guest in sight nearest the crosshair, else any wanted one.
    if (!aim) {
      long best = -1;
      for (const guest_on_screen& g : view.cast) {
        if (!wanted(g.net)) continue;
        const long d = (g.seen == 'v' ? 0 : 100000000L) + long(g.x - cx) * (g.x - cx) + long(g.y - cy) * (g.y - cy);
        if (g.seen != 'b' && (best < 0 || d < best)) {
          best = d;
          aim = &g;
        }
      }
      if (!aim) {
        *why = "no wanted guest in front of the scope";
        bob.Xdo("mousemove_relative -- 40 0");
        continue;
      }
      target = aim->net;
    }
    const int ex = aim->x - cx, ey = aim->y - cy;
    if (view.hover == target && std::abs(ex) <= 12 && std::abs(ey) <= 12) {
      if (!aimed) {
        aimed = true;
        at_aim();
        continue;
      }
      // The shot leaves on the first frame the button is down over the guest.
      bob.Xdo("mousedown 1");
      fired = bob.WaitFor(size_t(from), [](const std::string& s) { return s == "state 36"; }, 2);
      bob.Xdo("mouseup 1");
      *shot = target;
      continue;
    }
    // The scope turns by the mouse's counts: about a pixel or more of the view for each.
    auto counts = [](int error) {
      const int c = std::clamp(error / 2, -60, 60);
      return c == 0 && error != 0 ? (error > 0 ? 1 : -1) : c;
    };
    *why = "the crosshair did not settle on guest " + std::to_string(target) + " (last " + std::to_string(ex) +
           "," + std::to_string(ey) + " " + aim->seen + ", hover " + std::to_string(view.hover) + ")";
    bob.Xdo("mousemove_relative -- " + std::to_string(counts(ex)) + " " + std::to_string(counts(ey)));
  }
  bob.Xdo("keyup shift");
  return fired;
}

TEST_F(MatchWindowsE2E, RoundRunsOutOfTimeAndBothJournalsReachTheLobby) {
  outcome_ = "time-out";
  int a = -1, b = -1;
  ASSERT_TRUE(MeetInMatchMenu(&a, &b));
  ASSERT_TRUE(StartRound(&a, &b));
  EXPECT_TRUE(Contains(alice_.LogText(), "Chose level Parlour"));
  EXPECT_TRUE(Contains(bob_.LogText(), "Got level: Parlour"));
  Shot(alice_, "spy-playing");
  Shot(bob_, "sniper-playing");

  // Nobody touches anything: the clock runs out.
  a = alice_.WaitForPrefix(size_t(a), "results state=31 text=", ROUND_SECONDS + 120);
  ASSERT_GE(a, 0) << "alice's game did not show the results";
  b = bob_.WaitForPrefix(size_t(b), "results state=37 text=", 120);
  ASSERT_GE(b, 0) << "bob's game did not show the results";
  EXPECT_EQ(alice_.Line(a), "results state=31 text=You ran out of time.");
  EXPECT_EQ(bob_.Line(b), "results state=37 text=The spy ran out of time!");
  EXPECT_TRUE(Contains(alice_.LogText(), "GameResult: Spy Ran Out of Time"));
  EXPECT_TRUE(Contains(bob_.LogText(), "GameResult: Spy Ran Out of Time"));
  Shot(alice_, "results");
  Shot(bob_, "results");

  BackToLobby(a, b);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(Contains(alice_.LogText(), "LobbyClient sent ")) << "alice's journal did not go to the lobby";
  EXPECT_TRUE(Contains(bob_.LogText(), "LobbyClient sent ")) << "bob's journal did not go to the lobby";

  // The lobby stored one journal of each player for the one game, and counted them.
  alice_.Stop();
  bob_.Stop();
  lobby_.Stop();
  EXPECT_EQ(Query("SELECT count(*) FROM games;"), "1");
  EXPECT_EQ(Query("SELECT count(*) FROM journals j JOIN games g ON j.game_id = g.game_id "
                  "WHERE (j.principal = g.spy AND g.spy = 'alice') OR (j.principal = g.sniper AND g.sniper = 'bob');"),
            "2");
  // The summaries' outcome: 1, out of time.
  EXPECT_EQ(Query("SELECT count(*) FROM journals WHERE hex(substr(summary, 1, 4)) = '01000000';"), "2");
  // Games played, the spy's time-outs, the sniper's.
  EXPECT_EQ(Stat("alice", 5), 1);
  EXPECT_EQ(Stat("bob", 5), 1);
  EXPECT_EQ(Stat("alice", 7), 1);
  EXPECT_EQ(Stat("bob", 13), 1);
}

// A match ended by the sniper's shot, checked on both screens and in the lobby: the results' texts
// and log lines of each side, the journals' outcome and the statistics each side's result raised.
struct shot_outcome {
  bool at_spy;
  const char* spy_text;     // alice's results
  const char* sniper_text;  // bob's results
  const char* log_line;
  const char* summary;  // the journals' outcome: the summary's first four bytes in hex
  int spy_counter, sniper_counter;
};

class MatchWindowsShotE2E : public MatchWindowsE2E {
 protected:
  void PlayToTheShot(const shot_outcome& o) {
    int a = -1, b = -1;
    ASSERT_TRUE(MeetInMatchMenu(&a, &b));
    ASSERT_TRUE(StartRound(&a, &b));
    const unsigned spy = SpyNetID(alice_, a);
    ASSERT_NE(spy, 0u) << "alice's trace did not name the spy";
    Shot(alice_, "spy-playing");

    std::string why;
    unsigned hit = 0;
    const int fired = AimAndFire(
        bob_, b, [&](unsigned net) { return o.at_spy ? net == spy : net != spy; }, [&] { Shot(bob_, "aim"); },
        ROUND_SECONDS - 30, &why, &hit);
    ASSERT_GE(fired, 0) << "bob did not take the shot: " << why;
    EXPECT_EQ(hit == spy, o.at_spy) << "bob shot guest " << hit << ", the spy is " << spy;
    b = fired;

    a = alice_.WaitForPrefix(size_t(a), "results state=31 text=", 120);
    ASSERT_GE(a, 0) << "alice's game did not show the results";
    b = bob_.WaitForPrefix(size_t(b), "results state=37 text=", 120);
    ASSERT_GE(b, 0) << "bob's game did not show the results";
    EXPECT_EQ(alice_.Line(a), std::string("results state=31 text=") + o.spy_text);
    EXPECT_EQ(bob_.Line(b), std::string("results state=37 text=") + o.sniper_text);
    EXPECT_TRUE(Contains(alice_.LogText(), o.log_line));
    EXPECT_TRUE(Contains(bob_.LogText(), o.log_line));
    Shot(alice_, "results");
    Shot(bob_, "results");

    BackToLobby(a, b);
    if (HasFatalFailure()) return;
    alice_.Stop();
    bob_.Stop();
    lobby_.Stop();
    EXPECT_EQ(Query("SELECT count(*) FROM games;"), "1");
    EXPECT_EQ(Query("SELECT count(*) FROM journals j JOIN games g ON j.game_id = g.game_id "
                    "WHERE (j.principal = g.spy AND g.spy = 'alice') OR (j.principal = g.sniper AND g.sniper = 'bob');"),
              "2");
    EXPECT_EQ(Query(std::string("SELECT count(*) FROM journals WHERE hex(substr(summary, 1, 4)) = '") + o.summary +
                    "';"),
              "2");
    // Games played, and the one counter of each side's result.
    EXPECT_EQ(Stat("alice", 5), 1);
    EXPECT_EQ(Stat("bob", 5), 1);
    EXPECT_EQ(Stat("alice", o.spy_counter), 1);
    EXPECT_EQ(Stat("bob", o.sniper_counter), 1);
  }
};

TEST_F(MatchWindowsShotE2E, SniperShootsTheSpy) {
  outcome_ = "spy-shot";
  PlayToTheShot({true, "You were killed!", "You shot the spy!", "GameResult: Sniper Shot Spy", "02000000", 8, 10});
}

TEST_F(MatchWindowsShotE2E, SniperShootsACivilian) {
  outcome_ = "civilian-shot";
  PlayToTheShot({false, "You avoided detection!", "You killed a civilian!", "GameResult: Sniper Shot Civilian",
                 "03000000", 9, 11});
}

}  // namespace
