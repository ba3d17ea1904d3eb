// A whole match between two games in real windows: alice picks Spy in the match menu, her game
// sets the round up by its match script (level, game type, missions, the spy), bob accepts the
// settings by a click, the round is played until the clock runs out, both games show the results,
// bob leaves to the match menu and ends the match, and both are back in the lobby. The lobby then
// holds both journals of the game and the statistics they changed. A screenshot of every screen is
// kept in the build folder, and F5 on either side saves what its window shows. The journals' names
// carry each player's lobby session and the match.
// The other whole matches end by the sniper's shot: bob raises the scope (Shift), turns it with the
// mouse until the crosshair lies on the chosen guest and fires with the left button.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "e2e/match_windows_aim.h"
#include "e2e/match_windows_spy.h"
#include "e2e/screenshot_pixels.h"

namespace {

using namespace match_windows;

// The lobby session and match ids in the names of the journals a game saved
// ("VelquistJournal-<time>-<game>-<session>-<match>-m<mode>.journal", ids of 22 characters).
std::vector<std::pair<std::string, std::string>> JournalSessionAndMatch(const std::string& data_directory) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(data_directory + "/journals", ec)) {
    std::string name = e.path().filename().string();
    if (e.path().extension() != ".journal") continue;
    name = name.substr(0, name.rfind("-m"));
    if (name.size() < 46) continue;
    out.push_back({name.substr(name.size() - 45, 22), name.substr(name.size() - 22)});
  }
  return out;
}

TEST_F(MatchWindowsE2E, RoundRunsOutOfTimeAndBothJournalsReachTheLobby) {
  outcome_ = "time-out";
  int a = -1, b = -1;
  ASSERT_TRUE(MeetInMatchMenu(&a, &b));
  ASSERT_TRUE(StartRound(&a, &b));
  EXPECT_TRUE(alice_.LogShows("Chose level Parlour"));
  EXPECT_TRUE(bob_.LogShows("Got level: Parlour"));
  Shots("spy-playing", "sniper-playing");
  // F5 on either side saves the picture its window shows.
  screenshot_pixels::ExpectF5SavesTheWindow(alice_, "match_spy");
  screenshot_pixels::ExpectF5SavesTheWindow(bob_, "match_sniper");

  // Nobody touches anything: the clock runs out.
  ASSERT_TRUE(BothShowResults(&a, &b, "You ran out of time.", "The spy ran out of time!", ROUND_SECONDS + 120));
  EXPECT_TRUE(alice_.LogShows("GameResult: Spy Ran Out of Time"));
  EXPECT_TRUE(bob_.LogShows("GameResult: Spy Ran Out of Time"));
  Shots("results", "results");

  BackToLobby(a, b);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(alice_.LogShows("LobbyClient sent ")) << "alice's journal did not go to the lobby";
  EXPECT_TRUE(bob_.LogShows("LobbyClient sent ")) << "bob's journal did not go to the lobby";

  // The lobby stored one journal of each player for the one game, and counted them.
  alice_.Stop();
  bob_.Stop();
  lobby_.Stop();
  // Each journal names its player's lobby session and the match they both played in.
  const auto alice_ids = JournalSessionAndMatch(DataDir() + "/alice");
  const auto bob_ids = JournalSessionAndMatch(DataDir() + "/bob");
  const std::string none(22, 'A');
  ASSERT_EQ(alice_ids.size(), 1u);
  ASSERT_EQ(bob_ids.size(), 1u);
  EXPECT_NE(alice_ids[0].first, none);
  EXPECT_NE(bob_ids[0].first, none);
  EXPECT_NE(alice_ids[0].first, bob_ids[0].first);
  EXPECT_NE(alice_ids[0].second, none);
  EXPECT_EQ(alice_ids[0].second, bob_ids[0].second);
  // The summaries' outcome: 1, out of time; the spy's time-outs, the sniper's.
  OneGameTallied("01000000", 7, 13);
}

class MatchWindowsShotE2E : public MatchWindowsSpyE2E {
 protected:
  // A round the sniper ends with his shot, at the spy or at a civilian.
  void PlayToTheShot(bool at_spy) {
    int a = -1, b = -1;
    ASSERT_TRUE(MeetInMatchMenu(&a, &b));
    ASSERT_TRUE(StartRound(&a, &b));
    const auto round_start = std::chrono::steady_clock::now();
    if (at_spy) {
      TakeOverSpy();
      if (HasFatalFailure()) return;
      WalkSpyIntoView();
      if (HasFatalFailure()) return;
    }
    const unsigned spy = SpyNetID(alice_, a);
    ASSERT_NE(spy, 0u) << "alice's trace did not name the spy";
    Shot(alice_, "spy-playing");

    std::string why;
    unsigned hit = 0;
    const double walked = std::chrono::duration<double>(std::chrono::steady_clock::now() - round_start).count();
    const int fired = AimAndFire(
        bob_, b, [&](unsigned net) { return at_spy ? net == spy : net != spy; }, [&] { QuickShot(bob_, "aim"); },
        ROUND_SECONDS - 30 - walked, &why, &hit);
    ASSERT_GE(fired, 0) << "bob did not take the shot: " << why;
    ASSERT_NE(hit, 0u) << "bob's trace did not name who was shot";
    EXPECT_EQ(hit == spy, at_spy) << "bob shot guest " << hit << ", the spy is " << spy;
    ShotRoundShownAndTallied(a, fired, hit == spy);
  }
};

TEST_F(MatchWindowsShotE2E, SniperShootsTheSpy) {
  outcome_ = "spy-shot";
  PlayToTheShot(true);
}

TEST_F(MatchWindowsShotE2E, SniperShootsACivilian) {
  outcome_ = "civilian-shot";
  PlayToTheShot(false);
}

}  // namespace
