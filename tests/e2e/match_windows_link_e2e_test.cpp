// The match link between two games in real windows, through the real lobby and KDC.
//
// End Match: a player who ends the match at the match menu takes the partner to the players list
// quietly, with no "Peer Disconnected" box, whichever of the two ends it.
//
// Busy cores: both games and a few busy loops share two cores, and whole rounds are played; the
// link must never leave the connected state on either side. The test runs one round of the
// shortest level; VQ_LINK_LOAD_ROUNDS=n plays n rounds of the longest one instead, each in a new
// match (by hand: it takes about five minutes a round).
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/match_windows.h"

namespace {

using namespace match_windows;

// Lines of a game's log that say its link was lost, and with `state_changes` also those that say
// it left the connected state (which it does when a match ends).
std::vector<std::string> LinkTrouble(const std::string& log, bool state_changes) {
  return LogLines(log, [&](const std::string& line) {
    return (state_changes && Contains(line, "p2p state changed") && Contains(line, " -> 0")) ||
           Contains(line, "Connection lost") || Contains(line, "Peer Disconnected");
  });
}

class MatchWindowsLinkE2E : public MatchWindowsE2E {
 protected:
  void TearDown() override {
    for (pid_t pid : busy_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    busy_.clear();
    MatchWindowsE2E::TearDown();
  }

  // From the match menu drawn at *from, `who` ends the match; both must be in the players list and
  // the partner must have seen no error.
  void EndMatch(GameWindow& who, int* from, GameWindow& partner, int* partner_from) {
    ASSERT_TRUE(who.ClickRow(*from, TraceRowStarting(who.Line(*from), "End Match")));
    *from = who.WaitForPrefix(size_t(*from), "chooser state=40 title=Quit to Lobby? rows=");
    ASSERT_GE(*from, 0) << "End Match did not ask \"Quit to Lobby?\"";
    ASSERT_TRUE(who.ClickRow(*from, TraceRowStarting(who.Line(*from), "Yes")));
    *from = who.WaitForPrefix(size_t(*from), PLAYERS_LIST);
    ASSERT_GE(*from, 0) << who.Name() << " did not return to the players list";
    *partner_from = partner.WaitFor(size_t(*partner_from), [](const std::string& s) {
      return StartsWith(s, PLAYERS_LIST) || (StartsWith(s, "chat ") && Contains(s, "Disconnected"));
    });
    ASSERT_GE(*partner_from, 0) << partner.Name() << " did not follow to the lobby";
    EXPECT_TRUE(StartsWith(partner.Line(*partner_from), PLAYERS_LIST)) << partner.Line(*partner_from);
    EXPECT_EQ(LinkTrouble(partner.LogText(), false), std::vector<std::string>{});
    EXPECT_TRUE(partner.LogShows("Escaping to lobby from 13."));
  }

  // alice invites bob again from the players list; both reach the match menu.
  bool InviteAgain(int* a, int* b) {
    if (!WaitForBothListed(alice_, a, bob_, b)) return false;
    *a = LastLine(alice_, PLAYERS_LIST);
    const int bob_row = TraceRowStarting(alice_.Line(*a), "bob ");
    // The list drawn last stands still: its layout is the one written before it.
    if (bob_row <= 0 || !alice_.ClickRow(LastLine(alice_, "layout "), bob_row)) return false;
    *a = alice_.WaitForPrefix(size_t(*a), "chooser state=40 title=Invite bob (");
    if (*a < 0 || !alice_.ClickRow(*a, TraceRowStarting(alice_.Line(*a), "Yes"))) return false;
    *b = bob_.WaitFor(size_t(*b), [](const std::string& s) {
      return StartsWith(s, "chooser state=40 title=You have been invited to play by alice (");
    });
    if (*b < 0 || !bob_.ClickRow(*b, TraceRowStarting(bob_.Line(*b), "Yes"))) return false;
    *a = alice_.WaitForPrefix(size_t(*a), MATCH_MENU);
    *b = bob_.WaitForPrefix(size_t(*b), MATCH_MENU);
    return *a >= 0 && *b >= 0;
  }

  // The next round as a new match: bob leaves his results for the match menu and ends the match,
  // alice follows from hers to the lobby, and they meet again.
  bool NextRoundAsNewMatch(int* a, int* b) {
    bob_.Focus();
    bob_.Key("Escape");
    *b = bob_.WaitForPrefix(size_t(*b), "chooser state=40 title=Go to Match Menu? rows=");
    if (*b < 0 || !bob_.ClickRow(*b, TraceRowStarting(bob_.Line(*b), "Yes"))) return false;
    *b = bob_.WaitForPrefix(size_t(*b), MATCH_MENU);
    if (*b < 0 || !bob_.ClickRow(*b, TraceRowStarting(bob_.Line(*b), "End Match"))) return false;
    *b = bob_.WaitForPrefix(size_t(*b), "chooser state=40 title=Quit to Lobby? rows=");
    if (*b < 0 || !bob_.ClickRow(*b, TraceRowStarting(bob_.Line(*b), "Yes"))) return false;
    *b = bob_.WaitForPrefix(size_t(*b), PLAYERS_LIST);
    *a = alice_.WaitForPrefix(size_t(*a), PLAYERS_LIST);
    return *a >= 0 && *b >= 0 && InviteAgain(a, b) && StartRound(a, b);
  }

  // This process, and so both games and their X servers, on two cores: the first two of those
  // it was given (a run pinned to other cores stays on them).
  void PinTwoCores() {
    cpu_set_t given, set;
    ASSERT_EQ(sched_getaffinity(0, sizeof given, &given), 0);
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&set) < 2; ++cpu)
      if (CPU_ISSET(cpu, &given)) CPU_SET(cpu, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
  }
  // `loops` busy loops on those cores beside the games.
  void BusyLoops(int loops) {
    for (int i = 0; i < loops; ++i) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        _exit(127);
      }
      busy_.push_back(pid);
    }
  }

  std::vector<pid_t> busy_;
};

TEST_F(MatchWindowsLinkE2E, EndMatchTakesThePartnerQuietlyToTheLobbyEitherWay) {
  outcome_ = "end-match";
  int a = -1, b = -1;
  ASSERT_TRUE(MeetInMatchMenu(&a, &b));
  EndMatch(bob_, &b, alice_, &a);
  if (HasFatalFailure()) return;
  Shot(alice_, "after-bob-ended");
  ASSERT_TRUE(InviteAgain(&a, &b)) << "alice and bob did not meet again";
  EndMatch(alice_, &a, bob_, &b);
  Shot(bob_, "after-alice-ended");
}

TEST_F(MatchWindowsLinkE2E, WholeRoundsOnTwoBusyCoresKeepTheLinkUp) {
  outcome_ = "busy-cores";
  const char* env = std::getenv("VQ_LINK_LOAD_ROUNDS");
  const int rounds = env && std::atoi(env) > 0 ? std::atoi(env) : 1;
  // The Ballroom's rounds last 210 s, the Parlour's 150 s.
  const bool long_rounds = env != nullptr;
  const double round_seconds = long_rounds ? 210 : ROUND_SECONDS;
  PinTwoCores();
  if (HasFatalFailure()) return;
  int a = -1, b = -1;
  ASSERT_TRUE(MeetInMatchMenu(&a, &b, long_rounds ? "level=Ballroom;game_type=0;spy=0;wait=20" : SPY_SCRIPT));
  // The loops start once both games are in the match menu: the set-up and the rounds, over which
  // the link is judged, run beside them, and log-ins on hammered cores only made this test, and
  // the one ctest runs beside it, a minute or more longer.
  BusyLoops(3);
  if (HasFatalFailure()) return;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    if (round == 0)
      ASSERT_TRUE(StartRound(&a, &b));
    else
      ASSERT_TRUE(NextRoundAsNewMatch(&a, &b)) << "the next round did not start";
    // A match's end takes its link down; what counts is the round.
    const size_t alice_from = alice_.LogText().size(), bob_from = bob_.LogText().size();
    ASSERT_TRUE(BothShowResults(&a, &b, "You ran out of time.", "The spy ran out of time!", round_seconds + 180));
    EXPECT_EQ(LinkTrouble(alice_.LogText().substr(alice_from), true), std::vector<std::string>{});
    EXPECT_EQ(LinkTrouble(bob_.LogText().substr(bob_from), true), std::vector<std::string>{});
  }
  Shots("results", "results");
}

}  // namespace
