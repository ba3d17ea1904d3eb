// Two games in real windows (each on its own Xvfb display), two players of a real KDC and one
// real velquist-lobby on loopback, driven by xdotool like players and checked by each game's
// trace: the steps every whole match shares, from login to the round's start and from the
// results back to the lobby, and the lobby's database read afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "support/game_window.h"
#include "support/kdc.h"
#include "support/server_process.h"
#include "support/test_fixture.h"
#include "support/xvfb.h"

namespace match_windows {

inline bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
inline bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Where a player's game stands in its round, from its trace: its game state and the last message
// box it showed.
struct round_standing {
  int state = -1;
  std::string box;
  // Takes one trace line; false when it tells neither.
  bool Read(const std::string& line) {
    if (StartsWith(line, "state ")) state = std::atoi(line.c_str() + 6);
    else if (StartsWith(line, "chat type=3 text=")) box = line.substr(17);
    else return false;
    return true;
  }
  // Whether the game has left the round: it is in none of the round's states, nor showing the
  // passing box of a link in trouble, which the round goes on behind.
  bool Left(std::initializer_list<int> round_states) const {
    constexpr int MODAL_MESSAGE = 39;
    for (int s : round_states)
      if (state == s) return false;
    return !(state == MODAL_MESSAGE && box == "Connection Problem");
  }
};

// The lines of a game's log that `wanted` picks, in order.
inline std::vector<std::string> LogLines(const std::string& log, const std::function<bool(const std::string&)>& wanted) {
  std::vector<std::string> out;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (wanted(line)) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

constexpr const char* MATCH_MENU = "chooser state=13 title=Match Menu rows=Spy|Sniper|Practice|Settings|End Match";
constexpr const char* PLAYERS_LIST = "chooser state=9 title=Lobby rows=";
// The shortest round the content offers: the Parlour's 150 seconds.
constexpr const char* SPY_SCRIPT = "level=Parlour;game_type=0;spy=0;wait=20";
constexpr double ROUND_SECONDS = 150;

class MatchWindowsE2E : public KdcSuite<VqTest> {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    std::string missing;
    if (!ProgramsInstalled({"xdotool", "import", "Xvfb", "sqlite3"}, &missing))
      GTEST_SKIP() << missing << " is not installed";
    ASSERT_NE(kdc_, nullptr) << start_error_;
    lobby_port_ = FreeLoopbackPort();
    const std::vector<std::string> args{LobbyServerProgram(), "--port", std::to_string(lobby_port_), "--bind",
                                        service_host_, "--db", DataPath("lobby.db"), "--keytab",
                                        kdc_->ServiceKeytab(), "--service", kdc_->ServiceName(), "--realm",
                                        kdc_->Realm(), "--domain", kdc_->Domain()};
    ASSERT_TRUE(lobby_.Start(args, DataPath("lobby.log"), lobby_port_))
        << "the lobby did not come up\n" << ReadFile(DataPath("lobby.log"));
  }

  void TearDown() override {
    for (GameWindow* g : {&alice_, &bob_}) {
      if (HasFailure() && !g->Name().empty()) {
        std::string trace;
        for (const auto& l : g->TraceLines()) trace += l + "\n";
        fprintf(stderr, "---- %s trace ----\n%s---- %s log ----\n%s%s\n", g->Name().c_str(), Tail(trace, 200).c_str(),
                g->Name().c_str(), Tail(g->LogText(), 120).c_str(), Tail(g->ErrorOutput(), 30).c_str());
      }
      g->Stop();
    }
    lobby_.Stop();
    if (HasFailure()) fprintf(stderr, "---- lobby ----\n%s\n", ReadFile(DataPath("lobby.log")).c_str());
    VqTest::TearDown();
  }

  void StartGame(GameWindow& g, const std::string& name, const char* script) {
    game_window_options o;
    o.name = name;
    o.folder = DataDir();
    o.args = {"--krb5_domain", kdc_->Domain(), "--krb5_realm", kdc_->Realm(), "--kdc_host", service_host_,
              "--kdc_port", std::to_string(kdc_->Port()), "--lobby_host", service_host_, "--lobby_port",
              std::to_string(lobby_port_), "--lobby_service", kdc_->ServiceName()};
    if (script) o.environment.push_back({"VELQUIST_MATCH_SCRIPT", script});
    // F5 holds the game still once it has shown the frame it saved (screenshot_pixels.h).
    o.environment.push_back({"VELQUIST_STOP_AFTER_SCREENSHOT", "1"});
    AdjustGame(o);
    std::string why;
    ASSERT_TRUE(g.Start(o, &why)) << why;
  }

  // A test's own settings for one game, before it starts.
  virtual void AdjustGame(game_window_options&) {}

  void Shot(GameWindow& g, const std::string& screen) {
    EXPECT_TRUE(g.Screenshot(BinaryDir() + "/match-windows-" + outcome_ + "-" + g.Name() + "-" + screen + ".png"));
  }
  // Both windows at once: each picture waits a while for its frames, and a whole-round test takes
  // many of them.
  void Shots(const std::string& alice_screen, const std::string& bob_screen) {
    auto bob = std::async(std::launch::async, [&] { Shot(bob_, bob_screen); });
    Shot(alice_, alice_screen);
    bob.get();
  }

  int LoginToLobby(GameWindow& g, const std::string& user) {
    int at = g.WaitForPrefix(0, "chooser state=0 title=Main Menu rows=Play|", 120);
    EXPECT_GE(at, 0) << user << ": the main menu was not drawn; " << g.Where();
    if (at < 0) return -1;
    EXPECT_TRUE(g.FindWindow()) << user << ": no window";
    EXPECT_TRUE(g.ClickRow(at, 0)) << user << ": Play";
    at = g.WaitForPrefix(size_t(at), "entry state=4 title=Username text=");
    EXPECT_GE(at, 0) << user << ": the user name entry did not open";
    if (at < 0) return -1;
    for (int i = 0; i < 40; ++i) g.Key("BackSpace");
    at = g.WaitFor(size_t(at), [](const std::string& s) { return s == "entry state=4 title=Username text="; });
    EXPECT_GE(at, 0) << user << ": the user name entry was not emptied";
    if (at < 0) return -1;
    g.Type(user);
    at = g.WaitFor(size_t(at), [&](const std::string& s) { return s == "entry state=4 title=Username text=" + user; });
    EXPECT_GE(at, 0) << user << ": the user name was not typed";
    if (at < 0) return -1;
    g.Key("Return");
    at = g.WaitForPrefix(size_t(at), "entry state=5 title=Password text=");
    EXPECT_GE(at, 0) << user << ": the password entry did not open";
    if (at < 0) return -1;
    const std::string password = kdc_->Password(user);
    g.Type(password);
    at = g.WaitFor(size_t(at), [&](const std::string& s) {
      return s == "entry state=5 title=Password text=" + std::string(password.size(), '*');
    });
    EXPECT_GE(at, 0) << user << ": the password was not typed";
    if (at < 0) return -1;
    g.Key("Return");
    at = g.WaitFor(size_t(at), [](const std::string& s) {
      return StartsWith(s, "chooser state=7 title=Welcome to the Velquist Lobby Choose a Room to Join rows=") &&
             Contains(s, "|Lobby ");
    });
    EXPECT_GE(at, 0) << user << " did not reach the room chooser; " << g.Where();
    if (at < 0) return -1;
    EXPECT_TRUE(g.ClickRow(at, TraceRowStarting(g.Line(at), "Lobby "))) << user << ": room Lobby";
    at = g.WaitForPrefix(size_t(at), PLAYERS_LIST);
    EXPECT_GE(at, 0) << user << " did not reach the players list; " << g.Where();
    return at;
  }

  // alice and bob log in at once, as two people do (on a loaded machine one login after the other
  // takes a good part of a whole-round test's time); each one's players-list line, or -1.
  void LoginBoth(int* a, int* b) {
    auto bob = std::async(std::launch::async, [this] { return LoginToLobby(bob_, "bob"); });
    *a = LoginToLobby(alice_, "alice");
    *b = bob.get();
  }

  static int LastLine(const GameWindow& g, const std::string& prefix) { return g.LastLine(prefix); }

  static std::string Tail(const std::string& text, size_t lines) { return TailLines(text, lines); }

  // Both players in the lobby, alice invites bob, both reach the match menu; false on failure
  // (reported). *a and *b are the match menu's trace lines; alice's game sets the round up by
  // spy_script.
  bool MeetInMatchMenu(int* a, int* b, const char* spy_script = SPY_SCRIPT) {
    StartGame(alice_, "alice", spy_script);
    StartGame(bob_, "bob", nullptr);
    if (HasFailure()) return false;
    LoginBoth(a, b);
    if (*a < 0 || *b < 0) return false;
    if (!WaitForBothListed(alice_, a, bob_, b)) return false;
    *a = LastLine(alice_, PLAYERS_LIST);
    const int bob_row = TraceRowStarting(alice_.Line(*a), "bob ");
    EXPECT_GT(bob_row, 0) << alice_.Line(*a);
    if (bob_row <= 0 || !alice_.ClickRow(*a, bob_row)) return false;
    *a = alice_.WaitForPrefix(size_t(*a), "chooser state=40 title=Invite bob (");
    EXPECT_GE(*a, 0) << "the invite question was not asked";
    if (*a < 0 || !alice_.ClickRow(*a, TraceRowStarting(alice_.Line(*a), "Yes"))) return false;
    *b = bob_.WaitFor(size_t(*b), [](const std::string& s) {
      return StartsWith(s, "chooser state=40 title=You have been invited to play by alice (");
    });
    EXPECT_GE(*b, 0) << "bob was not asked";
    if (*b < 0 || !bob_.ClickRow(*b, TraceRowStarting(bob_.Line(*b), "Yes"))) return false;
    *a = alice_.WaitForPrefix(size_t(*a), MATCH_MENU);
    *b = bob_.WaitForPrefix(size_t(*b), MATCH_MENU);
    EXPECT_GE(*a, 0) << "alice did not reach the match menu; " << alice_.Where();
    EXPECT_GE(*b, 0) << "bob did not reach the match menu; " << bob_.Where();
    return *a >= 0 && *b >= 0;
  }

  // Both games show their results with these texts, alice's within `seconds`. False on failure
  // (reported); *a and *b are then the results' trace lines.
  bool BothShowResults(int* a, int* b, const std::string& spy_text, const std::string& sniper_text,
                       double seconds = 120) {
    *a = alice_.WaitForPrefix(size_t(*a), "results state=31 text=", seconds);
    EXPECT_GE(*a, 0) << "alice's game did not show the results; " << alice_.Where();
    if (*a < 0) return false;
    *b = bob_.WaitForPrefix(size_t(*b), "results state=37 text=", 120);
    EXPECT_GE(*b, 0) << "bob's game did not show the results; " << bob_.Where();
    if (*b < 0) return false;
    EXPECT_EQ(alice_.Line(*a), "results state=31 text=" + spy_text);
    EXPECT_EQ(bob_.Line(*b), "results state=37 text=" + sniper_text);
    return true;
  }

  // alice picks Spy, her script sets the round up, bob accepts: both play. False on failure.
  // at_accept looks at bob's screen while he is asked to accept (his trace's question line).
  bool StartRound(int* a, int* b, const std::function<void(int)>& at_accept = {}) {
    // The role rows are enabled once the lobby counts both in the match.
    *a = alice_.WaitFor(size_t(*a), [](const std::string& s) { return StartsWith(s, MATCH_MENU); });
    if (*a < 0 || !alice_.ClickRow(*a, 0)) {
      ADD_FAILURE() << "alice could not pick Spy";
      return false;
    }
    *a = alice_.WaitFor(size_t(*a), [](const std::string& s) { return s == "state 20"; });
    EXPECT_GE(*a, 0) << "alice's game did not start the spy's set-up; " << alice_.Where();
    *b = bob_.WaitFor(size_t(*b), [](const std::string& s) { return s == "state 32"; });
    EXPECT_GE(*b, 0) << "bob's game did not follow as the sniper; " << bob_.Where();
    if (*a < 0 || *b < 0) return false;
    Shots("spy-setup", "sniper-syncing");
    *b = bob_.WaitForPrefix(size_t(*b), "chooser state=33 title=Accept Game Settings? rows=No|Yes", 120);
    EXPECT_GE(*b, 0) << "bob was not asked to accept the settings; " << bob_.Where();
    if (*b < 0) return false;
    *a = alice_.WaitFor(size_t(*a), [](const std::string& s) { return s == "state 26"; });
    EXPECT_GE(*a, 0) << "alice's game did not send the cast; " << alice_.Where();
    Shots("spy-waiting-for-sniper", "accept-settings");
    if (at_accept) at_accept(*b);
    if (!bob_.ClickRow(*b, 1)) {
      ADD_FAILURE() << "bob could not accept";
      return false;
    }
    *a = alice_.WaitFor(size_t(*a), [](const std::string& s) { return s == "state 28"; }, 120);
    *b = bob_.WaitFor(size_t(*b), [](const std::string& s) { return s == "state 35"; }, 120);
    EXPECT_GE(*a, 0) << "alice's round did not start; " << alice_.Where();
    EXPECT_GE(*b, 0) << "bob's round did not start; " << bob_.Where();
    return *a >= 0 && *b >= 0;
  }

  // From both results screens: bob goes to the match menu, ends the match, and both games are
  // back in the players list.
  void BackToLobby(int a, int b) {
    // The key must reach the results screen itself: the game has the keyboard, and one press asks.
    const int focus = bob_.LastLine("focus has=");
    ASSERT_TRUE(focus >= 0 && bob_.Line(focus) == "focus has=1") << "bob's game does not have the keyboard";
    const size_t pressed = bob_.TraceLines().size();
    bob_.Key("Escape");
    b = bob_.WaitForPrefix(size_t(b), "chooser state=40 title=Go to Match Menu? rows=");
    if (b < 0) {
      std::string after;
      const auto lines = bob_.TraceLines();
      for (size_t i = pressed; i < lines.size(); ++i)
        if (!StartsWith(lines[i], "layout ")) after += "  " + lines[i] + "\n";
      FAIL() << "one Escape on the results did not ask \"Go to Match Menu?\"; after it:\n" << after;
    }
    ASSERT_TRUE(bob_.ClickRow(b, TraceRowStarting(bob_.Line(b), "Yes")));
    b = bob_.WaitForPrefix(size_t(b), "chooser state=13 title=Match Menu rows=");
    ASSERT_GE(b, 0) << "bob did not reach the match menu";
    Shot(bob_, "match-menu-after");
    ASSERT_TRUE(bob_.ClickRow(b, TraceRowStarting(bob_.Line(b), "End Match")));
    b = bob_.WaitForPrefix(size_t(b), "chooser state=40 title=Quit to Lobby? rows=");
    ASSERT_GE(b, 0) << "End Match did not ask \"Quit to Lobby?\"";
    ASSERT_TRUE(bob_.ClickRow(b, TraceRowStarting(bob_.Line(b), "Yes")));
    b = bob_.WaitForPrefix(size_t(b), PLAYERS_LIST);
    EXPECT_GE(b, 0) << "bob did not return to the players list";
    a = alice_.WaitFor(size_t(a), [](const std::string& s) {
      return StartsWith(s, PLAYERS_LIST) || (StartsWith(s, "chat ") && Contains(s, "Peer Disconnected"));
    });
    EXPECT_GE(a, 0) << "alice did not follow bob back to the lobby";
    // bob left on purpose: alice goes with him quietly.
    if (a >= 0) {
      EXPECT_TRUE(StartsWith(alice_.Line(a), PLAYERS_LIST)) << alice_.Line(a);
    }
    Shots("back-in-lobby", "back-in-lobby");
  }

  // Runs sqlite3 on the lobby's database (after the lobby stopped); its output.
  std::string Query(const std::string& sql) {
    return RunCommandOutput("sqlite3 -separator ' ' " + DataPath("lobby.db") + " \"" + sql + "\" 2>&1");
  }

  // The lobby's record of one round alice played as the spy and bob as the sniper (after the lobby
  // stopped): one game, with a journal of each player whose summary starts with `outcome` (its
  // 32-bit code as hex bytes), and each player's games played and counter `alice_stat` or
  // `bob_stat` of that result at 1.
  void OneGameTallied(const char* outcome, int alice_stat, int bob_stat) {
    EXPECT_EQ(Query("SELECT count(*) FROM games;"), "1");
    EXPECT_EQ(Query("SELECT count(*) FROM journals j JOIN games g ON j.game_id = g.game_id "
                    "WHERE (j.principal = g.spy AND g.spy = 'alice') OR (j.principal = g.sniper AND g.sniper = 'bob');"),
              "2");
    EXPECT_EQ(Query(std::string("SELECT count(*) FROM journals WHERE hex(substr(summary, 1, 4)) = '") + outcome + "';"),
              "2");
    EXPECT_EQ(Stat("alice", 5), 1);
    EXPECT_EQ(Stat("bob", 5), 1);
    EXPECT_EQ(Stat("alice", alice_stat), 1);
    EXPECT_EQ(Stat("bob", bob_stat), 1);
  }

  // The 32-bit statistic `index` of a player's account (the principal is the user name), as the
  // lobby stored it; -1 when there is none.
  long Stat(const std::string& principal, int index) {
    const std::string hex = Query("SELECT hex(substr(stats, " + std::to_string(index * 4 + 1) +
                                  ", 4)) FROM accounts WHERE principal = '" + principal + "';");
    if (hex.size() != 8) return -1;
    long v = 0;
    for (int byte = 3; byte >= 0; --byte) v = v * 256 + std::stol(hex.substr(size_t(byte) * 2, 2), nullptr, 16);
    return v;
  }

  // Where the KDC and the lobby are reached (the lobby listens there).
  std::string service_host_ = "127.0.0.1";
  ServerProcess lobby_;
  uint16_t lobby_port_ = 0;
  GameWindow alice_, bob_;
  std::string outcome_ = "match";
};

}  // namespace match_windows
