// Two games in real windows (each on its own Xvfb display), two players of a real KDC, one real
// velquist-lobby on loopback: both log in, see each other in the players list, chat, one invites
// the other, both say hello over the peer connection and reach the match menu, ping each other
// from the chat, read their connection in the technical dump and leave the match together.
// Driven by xdotool like players; checked by each game's trace; a screenshot of every screen is
// kept in the build folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e/window_pixels.h"
#include "support/game_window.h"
#include "support/kdc.h"
#include "support/server_process.h"
#include "support/test_fixture.h"
#include "support/xvfb.h"

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

constexpr const char* MATCH_MENU = "chooser state=13 title=Match Menu rows=Spy|Sniper|Practice|Settings|End Match";
constexpr const char* PLAYERS_LIST = "chooser state=9 title=Lobby rows=";

// Processes a test stops (SIGSTOP) are continued however the test ends; each process number is
// asked for then, as one ended meanwhile is no longer ours to signal.
struct continued {
  std::vector<std::function<pid_t()>> pids;
  ~continued() {
    for (const auto& pid : pids)
      if (pid() > 0) kill(pid(), SIGCONT);
  }
};

class LobbyTwoPlayersE2E : public KdcSuite<VqTest> {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    std::string missing;
    if (!ProgramsInstalled({"xdotool", "import", "Xvfb"}, &missing)) GTEST_SKIP() << missing << " is not installed";
    ASSERT_NE(kdc_, nullptr) << start_error_;
    lobby_port_ = FreeLoopbackPort();
    const std::vector<std::string> args{LobbyServerProgram(), "--port", std::to_string(lobby_port_), "--bind",
                                        "127.0.0.1", "--db", DataPath("lobby.db"), "--keytab",
                                        kdc_->ServiceKeytab(), "--service", kdc_->ServiceName(), "--realm",
                                        kdc_->Realm(), "--domain", kdc_->Domain(),
                                        // Two players invite each other again and again; a game
                                        // may stand still a while.
                                        "--invite-burst", "20", "--pair-invite-burst", "20", "--drop-after",
                                        "120"};
    ASSERT_TRUE(lobby_.Start(args, DataPath("lobby.log"), lobby_port_))
        << "the lobby did not come up\n" << ReadFile(DataPath("lobby.log"));
  }

  void TearDown() override {
    for (GameWindow* g : {&alice_, &bob_}) {
      if (HasFailure() && !g->Name().empty()) {
        std::string trace;
        for (const auto& l : g->TraceLines()) trace += l + "\n";
        fprintf(stderr, "---- %s trace ----\n%s---- %s log ----\n%s%s\n", g->Name().c_str(), trace.c_str(),
                g->Name().c_str(), Tail(g->LogText(), 60).c_str(), Tail(g->ErrorOutput(), 30).c_str());
      }
      g->Stop();
    }
    lobby_.Stop();
    if (HasFailure()) fprintf(stderr, "---- lobby ----\n%s\n", ReadFile(DataPath("lobby.log")).c_str());
    VqTest::TearDown();
  }

  void StartGame(GameWindow& g, const std::string& name, const std::vector<std::string>& switches = {}) {
    game_window_options o;
    o.name = name;
    o.folder = DataDir();
    o.args = {"--krb5_domain", kdc_->Domain(), "--krb5_realm", kdc_->Realm(), "--kdc_host", "127.0.0.1",
              "--kdc_port", std::to_string(kdc_->Port()), "--lobby_host", "127.0.0.1", "--lobby_port",
              std::to_string(lobby_port_), "--lobby_service", kdc_->ServiceName()};
    o.args.insert(o.args.end(), switches.begin(), switches.end());
    std::string why;
    ASSERT_TRUE(g.Start(o, &why)) << why;
  }

  void Shot(GameWindow& g, const std::string& screen) {
    EXPECT_TRUE(g.Screenshot(BinaryDir() + "/lobby-two-" + g.Name() + "-" + screen + ".png"));
  }

  // Main menu → Play; the trace line of the user name entry, or -1.
  int OpenLogin(GameWindow& g) {
    // A loaded machine can take long to start the game and load its content.
    const int at = g.WaitForPrefix(0, "chooser state=0 title=Main Menu rows=Play|", 120);
    EXPECT_GE(at, 0) << g.Name() << ": the main menu was not drawn";
    if (at < 0) return -1;
    EXPECT_TRUE(g.FindWindow()) << g.Name() << ": no window";
    Shot(g, "main-menu");
    EXPECT_TRUE(g.ClickRow(at, 0)) << g.Name() << ": Play";
    const int entry = g.WaitForPrefix(size_t(at), "entry state=4 title=Username text=");
    EXPECT_GE(entry, 0) << g.Name() << ": the user name entry did not open";
    return entry;
  }

  // From the user name entry at trace line `at`: replaces what it holds with user, then types the
  // password into the password entry and finishes it; the trace line of the filled password entry.
  int TypeCredentials(GameWindow& g, int at, const std::string& user, const std::string& password) {
    for (int i = 0; i < 40; ++i) g.Key("BackSpace");
    at = g.WaitFor(size_t(at), [](const std::string& s) { return s == "entry state=4 title=Username text="; });
    EXPECT_GE(at, 0) << g.Name() << ": the user name entry was not emptied";
    if (at < 0) return -1;
    g.Type(user);
    at = g.WaitFor(size_t(at), [&](const std::string& s) { return s == "entry state=4 title=Username text=" + user; });
    EXPECT_GE(at, 0) << g.Name() << ": the user name was not typed";
    if (at < 0) return -1;
    Shot(g, "user-name");
    g.Key("Return");
    at = g.WaitForPrefix(size_t(at), "entry state=5 title=Password text=");
    EXPECT_GE(at, 0) << g.Name() << ": the password entry did not open";
    if (at < 0) return -1;
    g.Type(password);
    at = g.WaitFor(size_t(at), [&](const std::string& s) {
      return s == "entry state=5 title=Password text=" + std::string(password.size(), '*');
    });
    EXPECT_GE(at, 0) << g.Name() << ": the password was not typed (or not masked)";
    if (at < 0) return -1;
    Shot(g, "password");
    g.Key("Return");
    return at;
  }

  // From the password just entered at trace line `at`: waits for the room chooser and joins the
  // room "Lobby"; the trace line of the players list, or -1.
  int JoinLobbyRoom(GameWindow& g, int at) {
    at = g.WaitFor(size_t(at), [](const std::string& s) {
      return StartsWith(s, "chooser state=7 title=Welcome to the Velquist Lobby Choose a Room to Join rows=") &&
             Contains(s, "|Lobby ");
    });
    EXPECT_GE(at, 0) << g.Name() << " did not reach the room chooser";
    if (at < 0) return -1;
    Shot(g, "room-chooser");
    const int room = TraceRowStarting(g.Line(at), "Lobby ");
    EXPECT_TRUE(g.ClickRow(at, room)) << g.Name() << ": room Lobby";
    at = g.WaitForPrefix(size_t(at), PLAYERS_LIST);
    EXPECT_GE(at, 0) << g.Name() << " did not reach the players list";
    return at;
  }

  // Main menu → Play → user name → password → room chooser → room "Lobby"; the trace line of the
  // players list, or -1. Each step waits for the screen's own trace line before typing into it.
  int LoginToLobby(GameWindow& g, const std::string& user) {
    int at = OpenLogin(g);
    if (at >= 0) at = TypeCredentials(g, at, user, kdc_->Password(user));
    return at < 0 ? -1 : JoinLobbyRoom(g, at);
  }

  // alice and bob start their games and log in at once, as two people do, and each sees the other
  // listed; *a and *b become their players-list lines. False when a step did not come (reported).
  bool BothInTheLobby(int* a, int* b) {
    StartGame(alice_, "alice");
    StartGame(bob_, "bob");
    if (HasFailure()) return false;
    auto bob = std::async(std::launch::async, [this] { return LoginToLobby(bob_, "bob"); });
    *a = LoginToLobby(alice_, "alice");
    *b = bob.get();
    return *a >= 0 && *b >= 0 && WaitForBothListed(alice_, a, bob_, b);
  }

  // The last trace line so far that starts with prefix (a screen that has not changed is not
  // written again), or -1.
  static int LastLine(const GameWindow& g, const std::string& prefix) { return g.LastLine(prefix); }

  // The end of a text, for failure reports.
  static std::string Tail(const std::string& text, size_t lines) { return TailLines(text, lines); }

  // In the players list at trace line *f, the player of `from` invites the one of `to`: a click on
  // his row, Yes to the question; `to` is asked by from's name and answers `answer`. *f and *t
  // become the lines of the two questions; false when a step did not come (reported).
  bool Invite(GameWindow& from, int* f, GameWindow& to, int* t, const char* answer) {
    if (!from.ClickRow(*f, TraceRowStarting(from.Line(*f), to.Name() + " "))) {
      ADD_FAILURE() << from.Name() << " could not click " << to.Name() << "'s row";
      return false;
    }
    *f = from.WaitForPrefix(size_t(*f), "chooser state=40 title=Invite " + to.Name() + " (");
    if (*f < 0) {
      ADD_FAILURE() << from.Name() << "'s invite question was not asked";
      return false;
    }
    if (!from.ClickRow(*f, TraceRowStarting(from.Line(*f), "Yes"))) {
      ADD_FAILURE() << from.Name() << " could not click Yes";
      return false;
    }
    *t = to.WaitForPrefix(size_t(*t), "chooser state=40 title=You have been invited to play by " + from.Name() + " (");
    if (*t < 0) {
      ADD_FAILURE() << to.Name() << " was not asked";
      return false;
    }
    if (!to.ClickRow(*t, TraceRowStarting(to.Line(*t), answer))) {
      ADD_FAILURE() << to.Name() << " could not click " << answer;
      return false;
    }
    return true;
  }

  // How often `part` stands in `text`.
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; ++at) ++n;
    return n;
  }
  int LobbyLines(const std::string& part) { return Count(ReadFile(DataPath("lobby.log")), part); }
  // Until `text()` holds `part` more than `before` times (a hang guard, not a timing check).
  static bool AwaitMore(const std::function<std::string()>& text, const std::string& part, int before) {
    for (int i = 0; i < 1200; ++i) {
      if (Count(text(), part) > before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Escape (a first one hides the chat when it is up), and the "Quit to Lobby?" question: its
  // line, or -1.
  static int AskQuitToLobby(GameWindow& g, int at) {
    const int shown = g.LastLine("chatview shown=");
    if (shown >= 0 && g.Line(shown) == "chatview shown=1") {
      g.Key("Escape");
      at = g.WaitFor(size_t(std::max(at, shown)), [](const std::string& s) { return s == "chatview shown=0"; });
      if (at < 0) return -1;
    }
    g.Key("Escape");
    return g.WaitForPrefix(size_t(at), "chooser state=40 title=Quit to Lobby? rows=");
  }
  // The pointer rests on the row of the chooser drawn at line `at` that starts with `prefix`: true
  // once the game shows it hovered.
  static bool RestOn(GameWindow& g, int at, const std::string& prefix) {
    const int row = TraceRowStarting(g.Line(at), prefix);
    int x = 0, y = 0;
    if (row < 0 || !g.RowPoint(at, row, &x, &y)) return false;
    // From elsewhere: a pointer left on that spot by an earlier question moves no more. Each move
    // is seen drawn before the next, so that the hover the click is judged by is the last move's
    // (a layout drawn before the pointer left would answer too soon, and the click, coming with
    // the move back, be taken as made off the row).
    g.MoveTo(5, 5);
    if (!g.WaitForHover(at, row, false)) return false;
    g.MoveTo(x, y);
    return g.WaitForHover(at, row, true);
  }
  // Closes each box `g` shows (Escape) until its players list is up with none over it: the line
  // of that, or -1. What the boxes and the chat said meanwhile is in `told`.
  static int CloseBoxesOntoPlayersList(GameWindow& g, int at, std::string* told = nullptr) {
    const int from = at;
    for (int boxes = 0; at >= 0 && boxes < 8; ++boxes) {
      at = g.WaitFor(size_t(at), [](const std::string& s) { return s == "state 39" || s == "state 9"; });
      if (at < 0 || g.Line(at) == "state 9") break;
      g.Key("Escape");
      ++at;
    }
    if (told && at >= 0)
      for (int i = from; i <= at; ++i)
        if (StartsWith(g.Line(i), "chat ")) *told += g.Line(i) + "\n";
    return at;
  }
  // The box `g` shows from line `at` on is closed with one Escape, and the players list is up
  // without a box over it: its line, or -1 (reported) when another box came instead. What the
  // chat said meanwhile is in `told`.
  static int CloseTheOnlyBox(GameWindow& g, int at, std::string* told) {
    const int from = at;
    at = g.WaitFor(size_t(at), [](const std::string& s) { return s == "state 39"; });
    if (at < 0) {
      ADD_FAILURE() << g.Name() << " shows no box";
      return -1;
    }
    g.Key("Escape");
    at = g.WaitFor(size_t(at) + 1, [](const std::string& s) { return s == "state 39" || s == "state 9"; });
    for (int i = from; at >= 0 && i <= at; ++i)
      if (StartsWith(g.Line(i), "chat ")) *told += g.Line(i) + "\n";
    if (at < 0 || g.Line(at) != "state 9") {
      ADD_FAILURE() << g.Name() << ": " << (at < 0 ? "the players list did not come" : "a second box came") << "\n"
                    << *told;
      return -1;
    }
    return at;
  }
  // alice invites bob from her players list and he accepts: both reach the match menu; then alice
  // quits to the lobby and bob's game follows her there. The lines of both players lists, or a
  // failure.
  // A click on the row of `name` in the players list that is up since line `at` (its layout may
  // be written once, ahead of a list line that changed only its texts).
  static bool ClickPlayer(GameWindow& g, int at, const std::string& name) {
    const int list = LastLine(g, PLAYERS_LIST);
    const int row = list < 0 ? -1 : TraceRowStarting(g.Line(list), name + " ");
    return row > 0 && g.ClickRow(at, row);
  }
  // From the players lists up since lines *a and *b: alice invites bob and he accepts, both reach
  // the match menu; then alice quits to the lobby and bob's game follows her there. *a and *b
  // become the lines where their lists are up again.
  void PlayAMatchAndLeave(int* a, int* b) {
    // The questions come where earlier ones were: the pointers come back to them from elsewhere.
    alice_.MoveTo(5, 5);
    bob_.MoveTo(5, 5);
    ASSERT_TRUE(ClickPlayer(alice_, *a, "bob")) << "alice could not click bob's row";
    *a = alice_.WaitForPrefix(size_t(*a), "chooser state=40 title=Invite bob (");
    ASSERT_GE(*a, 0) << "alice's invite question was not asked";
    ASSERT_TRUE(alice_.ClickRow(*a, TraceRowStarting(alice_.Line(*a), "Yes")));
    *b = bob_.WaitForPrefix(size_t(*b), "chooser state=40 title=You have been invited to play by alice (");
    ASSERT_GE(*b, 0) << "bob was not asked";
    ASSERT_TRUE(bob_.ClickRow(*b, TraceRowStarting(bob_.Line(*b), "Yes")));
    *a = alice_.WaitForPrefix(size_t(*a), MATCH_MENU);
    ASSERT_GE(*a, 0) << "alice did not reach the match menu";
    *b = bob_.WaitForPrefix(size_t(*b), MATCH_MENU);
    ASSERT_GE(*b, 0) << "bob did not reach the match menu";
    *a = AskQuitToLobby(alice_, *a);
    ASSERT_GE(*a, 0) << "alice was not asked \"Quit to Lobby?\"";
    ASSERT_TRUE(alice_.ClickRow(*a, TraceRowStarting(alice_.Line(*a), "Yes")));
    *a = CloseBoxesOntoPlayersList(alice_, *a);
    ASSERT_GE(*a, 0) << "alice did not return to the players list";
    *b = CloseBoxesOntoPlayersList(bob_, *b);
    ASSERT_GE(*b, 0) << "bob did not follow alice to the players list";
  }
  // Neither game reported a failed check.
  void ExpectNoAssertion() {
    for (GameWindow* g : {&alice_, &bob_})
      EXPECT_EQ(Count(g->LogText(), ": assert "), 0) << g->Name() << "\n" << Tail(g->LogText(), 60);
  }

  ServerProcess lobby_;
  uint16_t lobby_port_ = 0;
  GameWindow alice_, bob_;
};

TEST_F(LobbyTwoPlayersE2E, TwoPlayersMeetChatInviteAndReachTheMatchMenu) {
  StartGame(alice_, "alice");
  StartGame(bob_, "bob");
  ASSERT_FALSE(HasFailure());

  // Both log in; each sees the other in the players list.
  int a = LoginToLobby(alice_, "alice");
  ASSERT_GE(a, 0);
  int b = LoginToLobby(bob_, "bob");
  ASSERT_GE(b, 0);
  ASSERT_TRUE(WaitForBothListed(alice_, &a, bob_, &b));
  EXPECT_TRUE(Contains(alice_.Line(a), "|alice You ")) << alice_.Line(a);
  EXPECT_TRUE(Contains(alice_.Line(a), "|Practice index=")) << alice_.Line(a);
  Shot(alice_, "players-list");
  Shot(bob_, "players-list");

  // A chat line from alice reaches bob.
  a = SayInLobby(alice_, a, "hello from alice");
  ASSERT_GE(a, 0) << "alice's chat line was not shown to herself";
  b = bob_.WaitFor(size_t(b), [](const std::string& s) {
    return StartsWith(s, "chat ") && Contains(s, "alice") && Contains(s, "hello from alice");
  });
  ASSERT_GE(b, 0) << "bob did not get alice's chat line";
  Shot(bob_, "chat");

  // alice invites bob while bob's window is in the background: a click on his row asks, Yes
  // sends the invitation.
  bob_.Unfocus();
  b = bob_.WaitFor(size_t(b), [](const std::string& s) { return s == "focus has=0"; });
  ASSERT_GE(b, 0) << "bob's game did not notice losing the focus";
  a = LastLine(alice_, PLAYERS_LIST);
  ASSERT_GE(a, 0);
  const int bob_row = TraceRowStarting(alice_.Line(a), "bob ");
  ASSERT_GT(bob_row, 0) << alice_.Line(a);
  ASSERT_TRUE(alice_.ClickRow(a, bob_row));
  a = alice_.WaitForPrefix(size_t(a), "chooser state=40 title=Invite bob (");
  ASSERT_GE(a, 0) << "the invite question was not asked";
  Shot(alice_, "invite-question");
  ASSERT_TRUE(alice_.ClickRow(a, TraceRowStarting(alice_.Line(a), "Yes")));
  a = alice_.WaitFor(size_t(a), [](const std::string& s) {
    return StartsWith(s, "chat ") && Contains(s, "Inviting bob (") && Contains(s, "to play in room \"Lobby\".");
  });
  EXPECT_GE(a, 0) << "alice's chat does not tell of the invitation";

  // bob is asked and accepts.
  b = bob_.WaitFor(size_t(b), [](const std::string& s) {
    return StartsWith(s, "chooser state=40 title=You have been invited to play by alice (") &&
           Contains(s, "in room \"Lobby\", accept?");
  });
  ASSERT_GE(b, 0) << "bob was not asked";
  // The unseen invitation makes bob's window ask for attention until he comes back to it.
  const std::string urgent = "urgency hint";
  EXPECT_TRUE(Contains(bob_.WindowProperty("WM_HINTS"), urgent)) << bob_.WindowProperty("WM_HINTS");
  bob_.Focus();
  b = bob_.WaitFor(size_t(b), [](const std::string& s) { return s == "focus has=1"; });
  ASSERT_GE(b, 0) << "bob's game did not notice getting the focus back";
  EXPECT_FALSE(Contains(bob_.WindowProperty("WM_HINTS"), urgent)) << bob_.WindowProperty("WM_HINTS");
  b = LastLine(bob_, "chooser state=40 title=You have been invited");
  Shot(bob_, "invitation");
  ASSERT_TRUE(bob_.ClickRow(b, TraceRowStarting(bob_.Line(b), "Yes")));

  // The hello exchange ends in the match menu on both sides.
  a = alice_.WaitForPrefix(a < 0 ? 0 : size_t(a), MATCH_MENU);
  ASSERT_GE(a, 0) << "alice did not reach the match menu";
  b = bob_.WaitForPrefix(size_t(b), MATCH_MENU);
  ASSERT_GE(b, 0) << "bob did not reach the match menu";
  EXPECT_TRUE(alice_.LogShows("Saying hello to bob."));
  EXPECT_TRUE(alice_.LogShows("Got hello from bob."));
  EXPECT_TRUE(bob_.LogShows("Got hello from alice."));
  Shot(alice_, "match-menu");
  Shot(bob_, "match-menu");

  // /ping from the match menu: three rounds of two, each answered by bob's game.
  alice_.Key("slash");
  alice_.Type("ping");
  alice_.Key("Return");
  int replies = 0, lines = 0;
  for (int at = a; lines < 6;) {
    at = alice_.WaitFor(size_t(at) + 1, [](const std::string& s) {
      return StartsWith(s, "chat ") && Contains(s, "/ping") &&
             (Contains(s, "Received ") || Contains(s, "Timed out "));
    });
    ASSERT_GE(at, 0) << "only " << lines << " /ping results in alice's chat";
    ++lines;
    if (Contains(alice_.Line(at), "Received ")) ++replies;
  }
  EXPECT_GT(replies, 0) << "no /ping was answered";
  Shot(alice_, "ping");

  // /fps: the technical dump names the connection to bob's game and its traffic.
  alice_.Key("slash");
  alice_.Type("fps");
  alice_.Key("Return");
  const int p2p = alice_.WaitFor(size_t(a), [](const std::string& s) {
    return StartsWith(s, "chat ") && Contains(s, "P2P Connection: ");
  });
  ASSERT_GE(p2p, 0) << "no connection line in alice's chat";
  EXPECT_FALSE(Contains(alice_.Line(p2p), "not connected")) << alice_.Line(p2p);
  EXPECT_GE(alice_.WaitFor(size_t(p2p), [](const std::string& s) {
    return StartsWith(s, "chat ") && Contains(s, "P2P Recv kBps : ");
  }), 0) << "no receive rate in alice's chat";

  // Escape, Yes: alice goes back to the players list, and bob's game follows her there. While the
  // chat window is up, the first Escape only hides it.
  if (LastLine(alice_, "chatview shown=") >= 0 && alice_.Line(LastLine(alice_, "chatview shown=")) == "chatview shown=1") {
    alice_.Key("Escape");
    a = alice_.WaitFor(size_t(a), [](const std::string& s) { return s == "chatview shown=0"; });
    ASSERT_GE(a, 0) << "Escape did not hide the chat";
  }
  alice_.Key("Escape");
  a = alice_.WaitForPrefix(size_t(a), "chooser state=40 title=Quit to Lobby? rows=");
  ASSERT_GE(a, 0) << "Escape did not ask \"Quit to Lobby?\"";
  ASSERT_TRUE(alice_.ClickRow(a, TraceRowStarting(alice_.Line(a), "Yes")));
  a = alice_.WaitForPrefix(size_t(a), PLAYERS_LIST);
  EXPECT_GE(a, 0) << "alice did not return to the players list";
  // bob's game reads alice's escape, or finds the peer connection closed behind it (her close
  // can overtake the escape on the wire) and says so in a box over the list: either way it is
  // back in the lobby.
  b = bob_.WaitFor(size_t(b), [](const std::string& s) {
    return StartsWith(s, PLAYERS_LIST) || (StartsWith(s, "chat ") && Contains(s, "Peer Disconnected"));
  });
  ASSERT_GE(b, 0) << "bob did not follow alice back to the lobby";
  EXPECT_TRUE(bob_.LogShows("Escaping to lobby from 13."));
  if (!StartsWith(bob_.Line(b), PLAYERS_LIST)) {
    Shot(bob_, "peer-disconnected");
    bob_.Key("Escape");
    b = bob_.WaitForPrefix(size_t(b), PLAYERS_LIST);
    EXPECT_GE(b, 0) << "bob's box did not close onto the players list";
  }
  Shot(bob_, "back-in-lobby");
}

// The order in which a newcomer who picks his room a little slower meets a friend: bob logs in
// and stays at the room chooser while alice logs in and joins. His chooser shows her in the room,
// he joins into a players list that holds her, declines her invitation, and then invites her
// himself: both reach the match menu.
TEST_F(LobbyTwoPlayersE2E, APlayerWhoJoinsAfterTheOtherIsInvitedAndInvites) {
  StartGame(alice_, "alice");
  StartGame(bob_, "bob");
  ASSERT_FALSE(HasFailure());
  int b = OpenLogin(bob_);
  ASSERT_GE(b, 0);
  b = TypeCredentials(bob_, b, "bob", kdc_->Password("bob"));
  ASSERT_GE(b, 0);
  const std::string chooser = "chooser state=7 title=Welcome to the Velquist Lobby Choose a Room to Join rows=";
  b = bob_.WaitFor(size_t(b), [&](const std::string& s) { return StartsWith(s, chooser) && Contains(s, "|Lobby 0 "); });
  ASSERT_GE(b, 0) << "bob did not reach the room chooser";
  const int chooser_at = b;  // the chooser's layout, which does not change, follows this line

  int a = LoginToLobby(alice_, "alice");
  ASSERT_GE(a, 0);
  // The room chooser counts her in while bob looks at it.
  b = bob_.WaitFor(size_t(b), [&](const std::string& s) { return StartsWith(s, chooser) && Contains(s, "|Lobby 1 "); });
  ASSERT_GE(b, 0) << "bob's room chooser did not show alice joining";
  Shot(bob_, "room-chooser-with-alice");
  ASSERT_TRUE(bob_.ClickRow(chooser_at, TraceRowStarting(bob_.Line(b), "Lobby ")));
  ASSERT_TRUE(WaitForBothListed(alice_, &a, bob_, &b));

  // alice invites bob; he is asked by her name and declines.
  ASSERT_TRUE(Invite(alice_, &a, bob_, &b, "No"));
  a = alice_.WaitFor(size_t(a), [](const std::string& s) { return Contains(s, "Invite Failed"); });
  ASSERT_GE(a, 0) << "alice was not told that bob declined";
  alice_.Key("Escape");  // closes the message
  a = alice_.WaitForPrefix(size_t(a), PLAYERS_LIST);
  ASSERT_GE(a, 0) << "alice did not return to the players list";
  b = WaitForPlayerListed(bob_, b, "alice");
  ASSERT_GE(b, 0) << "bob is not back in the players list";

  // bob invites alice; she accepts, and both reach the match menu.
  b = LastLine(bob_, PLAYERS_LIST);
  ASSERT_TRUE(Invite(bob_, &b, alice_, &a, "Yes"));
  EXPECT_GE(alice_.WaitForPrefix(size_t(a), MATCH_MENU), 0) << "alice did not reach the match menu";
  EXPECT_GE(bob_.WaitForPrefix(size_t(b), MATCH_MENU), 0) << "bob did not reach the match menu";
  Shot(bob_, "late-joiner-match-menu");
}

// What a window shows of an invitation, by its pixels: the question is the chooser's box with its
// title in the choosers' dark blue; the message box is the white panel in the middle of the window
// with its title in black inside it, under which its prompt ("Hit Escape to return.", grey 0.7)
// must read against what lies around it.
struct invitation_screen {
  int question = 0;  // pixels of the choosers' title blue
  int panel = 0;     // pixels of the message box's white over the menu background
  int title = 0;     // black pixels inside the panel's frame
  window_pixels::surround prompt;
};
invitation_screen ReadInvitationScreen(const window_pixels::picture& p) {
  using window_pixels::Exactly;
  invitation_screen s;
  s.question = p.Count(0, 0, p.width, p.height, [](int r, int g, int b) { return Exactly(r, g, b, 51, 51, 128); });
  int x0 = p.width, y0 = p.height, x1 = -1, y1 = -1;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* c = p.At(x, y);
      if (!Exactly(c[0], c[1], c[2], 244, 244, 236)) continue;
      ++s.panel;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
  if (s.panel == 0) return s;
  s.title = p.Count(x0 + 1, y0 + 1, x1 - 1, y1 - 1, [](int r, int g, int b) { return r + g + b == 0; });
  s.prompt = window_pixels::Surround(p, x0 + 1, y0 + 1, x1 - 1, y1 - 1,
                                     [](int r, int g, int b) { return Exactly(r, g, b, 178, 178, 178); });
  return s;
}

// alice invites bob and takes it back (Escape, Yes to "Quit to Lobby?") at three moments a player
// meets: while bob's question is up, in the frame of his click on "Yes", and before his game has
// even read the invitation (his game stalled meanwhile). Each time his question closes by itself
// and he is told "Connection Failed" over the players list at once; his answer never reaches the
// lobby and nothing counts as a fault of the game. Then an invitation that stands still plays.
TEST_F(LobbyTwoPlayersE2E, AWithdrawnInvitationClosesTheQuestionAndTellsTheInvitedPlayerAtOnce) {
  int a = -1, b = -1;
  ASSERT_TRUE(BothInTheLobby(&a, &b));

  // bob's game is continued whatever happens to the test while it is stopped.
  const continued resume_bob{{[this] { return bob_.pid(); }}};
  const std::string lobby_log = DataPath("lobby.log");
  auto lobby_lines = [&](const std::string& part) {
    int n = 0;
    for (size_t at = 0; (at = ReadFile(lobby_log).find(part, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  auto wait_lobby = [&](const std::string& part, int count) {
    for (int i = 0; i < 600; ++i) {
      if (lobby_lines(part) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  const std::string withdrawn = ": withdrawn";

  // alice's invitation of bob from her players list; false when a step did not come (reported).
  auto invite = [&]() {
    a = LastLine(alice_, PLAYERS_LIST);
    const int row = a < 0 ? -1 : TraceRowStarting(alice_.Line(a), "bob ");
    if (row <= 0 || !alice_.ClickRow(a, row)) {
      ADD_FAILURE() << "alice could not click bob's row";
      return false;
    }
    a = alice_.WaitForPrefix(size_t(a), "chooser state=40 title=Invite bob (");
    if (a < 0 || !alice_.ClickRow(a, TraceRowStarting(alice_.Line(a), "Yes"))) {
      ADD_FAILURE() << "alice's invite question was not asked or answered";
      return false;
    }
    return true;
  };
  // alice takes it back: Escape (a first one hides her chat, which the players list left up), Yes
  // to "Quit to Lobby?".
  auto withdraw = [&]() {
    a = alice_.WaitFor(size_t(a), [](const std::string& s) { return s == "state 10"; });
    if (a < 0) {
      ADD_FAILURE() << "alice is not inviting";
      return false;
    }
    // Her first frame of it tells whether the chat is up.
    const int shown = alice_.WaitForPrefix(size_t(a), "chatview shown=", 3);
    if (shown >= 0 && alice_.Line(shown) != "chatview shown=0") {
      alice_.Key("Escape");
      a = alice_.WaitFor(size_t(shown), [](const std::string& s) { return s == "chatview shown=0"; });
      if (a < 0) {
        ADD_FAILURE() << "Escape did not hide alice's chat";
        return false;
      }
    }
    alice_.Key("Escape");
    a = alice_.WaitForPrefix(size_t(a), "chooser state=40 title=Quit to Lobby? rows=");
    if (a < 0 || !alice_.ClickRow(a, TraceRowStarting(alice_.Line(a), "Yes"))) {
      ADD_FAILURE() << "alice could not take her invitation back";
      return false;
    }
    return true;
  };
  auto look = [&](const std::string& name) {
    window_pixels::picture p;
    EXPECT_TRUE(window_pixels::Take(bob_, BinaryDir() + "/lobby-two-bob-" + name + ".png", &p)) << name;
    return p;
  };
  // bob's window once the withdrawal has reached his game: the box, and no question under or over
  // it; Escape then closes the box onto the players list.
  auto expect_told = [&](const std::string& name) {
    b = bob_.WaitFor(size_t(b), [](const std::string& s) {
      return StartsWith(s, "chat ") && Contains(s, "Connection Failed");
    }, 30);
    EXPECT_GE(b, 0) << name << ": bob was not told";
    const invitation_screen seen = ReadInvitationScreen(look(name));
    EXPECT_EQ(seen.question, 0) << name << ": the question is still up";
    EXPECT_GT(seen.panel, 20000) << name << ": no message box";
    EXPECT_GT(seen.title, 500) << name << ": no title in the box";
    EXPECT_GT(seen.prompt.text, 300) << name << ": no \"Hit Escape to return.\" in the box";
    EXPECT_GE(seen.prompt.Share(), 0.95) << name << ": \"Hit Escape to return.\" does not stand out from the box";
    bob_.Key("Escape");
    b = bob_.WaitFor(size_t(b < 0 ? 0 : b), [](const std::string& s) { return s == "state 9"; });
    EXPECT_GE(b, 0) << name << ": bob did not return to the players list";
  };
  const char* asked = "chooser state=40 title=You have been invited to play by alice (";

  // 1. While the question is up.
  ASSERT_TRUE(invite());
  b = bob_.WaitForPrefix(size_t(b), asked);
  ASSERT_GE(b, 0) << "bob was not asked";
  const int first_question = b;
  EXPECT_GT(ReadInvitationScreen(look("invitation-asked")).question, 2000) << "bob's question is not up";
  ASSERT_TRUE(withdraw());
  expect_told("withdrawn-while-asked");

  // 2. In the frame of bob's click: his pointer rests on "Yes"; his game stalls while alice takes
  // her invitation back and he clicks; both reach his game in its next frame.
  a = alice_.WaitForPrefix(size_t(a), PLAYERS_LIST);
  ASSERT_GE(a, 0) << "alice is not back in the players list";
  ASSERT_TRUE(invite());
  b = bob_.WaitForPrefix(size_t(b), asked);
  ASSERT_GE(b, 0) << "bob was not asked again";
  int x = 0, y = 0;
  ASSERT_TRUE(bob_.RowPoint(b, TraceRowStarting(bob_.Line(b), "Yes"), &x, &y));
  bob_.MoveTo(x, y);
  ASSERT_GE(bob_.WaitFor(size_t(b), [](const std::string& s) {
    return StartsWith(s, "layout ") && Contains(s, " hover=1 ");
  }), 0) << "bob's pointer does not rest on Yes";
  ASSERT_EQ(kill(bob_.pid(), SIGSTOP), 0);
  const int before = lobby_lines(withdrawn);
  ASSERT_TRUE(withdraw());
  ASSERT_TRUE(wait_lobby(withdrawn, before + 1)) << "the lobby did not hear alice take it back";
  bob_.Xdo("click 1");
  ASSERT_EQ(kill(bob_.pid(), SIGCONT), 0);
  expect_told("withdrawn-as-he-clicks");

  // 3. Before bob's game reads the invitation: it stalls while alice invites and takes it back.
  a = alice_.WaitForPrefix(size_t(a), PLAYERS_LIST);
  ASSERT_GE(a, 0) << "alice is not back in the players list";
  ASSERT_EQ(kill(bob_.pid(), SIGSTOP), 0);
  const int asked_before = lobby_lines("invites client"), withdrawn_before = lobby_lines(withdrawn);
  ASSERT_TRUE(invite());
  ASSERT_TRUE(wait_lobby("invites client", asked_before + 1)) << "the lobby did not hear alice invite";
  ASSERT_TRUE(withdraw());
  ASSERT_TRUE(wait_lobby(withdrawn, withdrawn_before + 1)) << "the lobby did not hear alice take it back";
  ASSERT_EQ(kill(bob_.pid(), SIGCONT), 0);
  expect_told("withdrawn-before-read");

  // None of bob's answers went to the lobby, and his game reported nothing.
  EXPECT_EQ(lobby_lines("accepts the invitation"), 0);
  EXPECT_FALSE(Contains(bob_.LogText(), "could not find other client")) << Tail(bob_.LogText(), 40);
  EXPECT_FALSE(Contains(bob_.LogText(), "client->PeerClientID")) << Tail(bob_.LogText(), 40);

  // An invitation that stands plays as ever.
  a = alice_.WaitForPrefix(size_t(a), PLAYERS_LIST);
  ASSERT_GE(a, 0);
  ASSERT_TRUE(invite());
  b = bob_.WaitForPrefix(size_t(b), asked);
  ASSERT_GE(b, 0) << "bob was not asked at last";
  // The question looks as before, so its layout may not be written again: the first question's
  // serves. The pointer still rests where "Yes" was; a player's hand comes back to it.
  bob_.MoveTo(10, 10);
  ASSERT_TRUE(bob_.ClickRow(first_question, TraceRowStarting(bob_.Line(b), "Yes")));
  EXPECT_GE(alice_.WaitForPrefix(size_t(a), MATCH_MENU), 0) << "alice did not reach the match menu";
  EXPECT_GE(bob_.WaitForPrefix(size_t(b), MATCH_MENU), 0) << "bob did not reach the match menu";
}

// The unattended switches, known by their hashes only: each text below hashes to one of them.
constexpr const char* AUTO_PLAY = "--autoplay-289fby9";
constexpr const char* LOBBY_CHOOSER_HIDDEN = "--hidden-tfkeafs";
constexpr const char* AUTO_INVITE = "--invite-gw2nayn";
constexpr const char* AUTO_ACCEPT_INVITES = "--accept-ftzibde";

// Two games started to play unattended: neither draws the main menu, bob accepts the invitation
// alice sends as soon as she is in the lobby, and alice, who has no lobby to go back to, ends her
// game from the match menu's last row.
TEST_F(LobbyTwoPlayersE2E, UnattendedSwitchesMeetWithoutQuestionsAndQuitFromTheMatchMenu) {
  StartGame(bob_, "bob", {AUTO_PLAY, LOBBY_CHOOSER_HIDDEN, AUTO_ACCEPT_INVITES});
  ASSERT_FALSE(HasFailure());
  int b = bob_.WaitForPrefix(0, "entry state=4 title=Username text=");
  ASSERT_GE(b, 0) << "bob's game did not go straight to the user name entry";
  ASSERT_TRUE(bob_.FindWindow());
  b = TypeCredentials(bob_, b, "bob", kdc_->Password("bob"));
  ASSERT_GE(b, 0);
  b = JoinLobbyRoom(bob_, b);
  ASSERT_GE(b, 0);

  StartGame(alice_, "alice", {AUTO_INVITE, AUTO_PLAY, LOBBY_CHOOSER_HIDDEN});
  ASSERT_FALSE(HasFailure());
  int a = alice_.WaitForPrefix(0, "entry state=4 title=Username text=");
  ASSERT_GE(a, 0) << "alice's game did not go straight to the user name entry";
  ASSERT_TRUE(alice_.FindWindow());
  a = TypeCredentials(alice_, a, "alice", kdc_->Password("alice"));
  ASSERT_GE(a, 0);
  // The room is the last pick either of them makes before the match menu.
  a = alice_.WaitFor(size_t(a), [](const std::string& s) {
    return StartsWith(s, "chooser state=7 title=Welcome to the Velquist Lobby Choose a Room to Join rows=") &&
           Contains(s, "|Lobby ");
  });
  ASSERT_GE(a, 0) << "alice did not reach the room chooser";
  ASSERT_TRUE(alice_.ClickRow(a, TraceRowStarting(alice_.Line(a), "Lobby ")));

  const std::string menu = "chooser state=13 title=Match Menu rows=Spy|Sniper|Practice|Settings|";
  a = alice_.WaitForPrefix(size_t(a), menu + "Quit");
  ASSERT_GE(a, 0) << "alice did not reach the match menu in quit mode";
  b = bob_.WaitForPrefix(size_t(b), MATCH_MENU);
  ASSERT_GE(b, 0) << "bob did not reach the match menu";
  for (GameWindow* g : {&alice_, &bob_})
    for (const std::string& line : g->TraceLines()) {
      EXPECT_FALSE(Contains(line, "title=Main Menu")) << g->Name() << ": " << line;
      EXPECT_FALSE(Contains(line, "You have been invited") || Contains(line, "title=Invite ")) << g->Name() << ": " << line;
    }
  Shot(alice_, "unattended-match-menu");

  ASSERT_TRUE(alice_.ClickRow(a, TraceRowStarting(alice_.Line(a), "Quit")));
  a = alice_.WaitForPrefix(size_t(a), "chooser state=40 title=Quit Velquist? rows=");
  ASSERT_GE(a, 0) << "the last row did not ask \"Quit Velquist?\"";
  ASSERT_TRUE(alice_.ClickRow(a, TraceRowStarting(alice_.Line(a), "Yes")));
  bool ended = false;
  for (int i = 0; i < 1200 && !ended; ++i) {
    ended = !alice_.Running();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended) << "alice's game did not end";
}

// A wrong password says so, returns to the user name entry with the name filled in, and leaves
// no credential file and no trace of the password behind; the right one then gets in.
TEST_F(LobbyTwoPlayersE2E, AWrongPasswordAsksAgainAndKeepsNothing) {
  StartGame(alice_, "alice");
  ASSERT_FALSE(HasFailure());
  int at = OpenLogin(alice_);
  ASSERT_GE(at, 0);
  const std::string wrong = "Not" + kdc_->Password("alice");
  at = TypeCredentials(alice_, at, "alice", wrong);
  ASSERT_GE(at, 0);
  at = alice_.WaitFor(size_t(at), [](const std::string& s) {
    return StartsWith(s, "chat ") && Contains(s, "Username/Password failed, please try again!");
  });
  ASSERT_GE(at, 0) << "no message about the failed login";
  Shot(alice_, "login-failed");
  alice_.Key("Escape");  // closes the message
  at = alice_.WaitFor(size_t(at), [](const std::string& s) { return s == "entry state=4 title=Username text=alice"; });
  ASSERT_GE(at, 0) << "the user name entry did not come back with the name";

  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(alice_.DataFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string path = it->path().string();
    EXPECT_NE(it->path().extension(), ".keytab") << path;
    EXPECT_NE(it->path().extension(), ".ccache") << path;
    EXPECT_FALSE(Contains(ReadFile(path), wrong)) << "the password is in " << path;
  }
  EXPECT_FALSE(Contains(ReadFile(DataPath("alice-trace.txt")), wrong));

  at = TypeCredentials(alice_, at, "alice", kdc_->Password("alice"));
  ASSERT_GE(at, 0);
  EXPECT_GE(JoinLobbyRoom(alice_, at), 0);
}

// alice invites bob, then takes it back (Escape, Yes to "Quit to Lobby?") just as bob says Yes.
// Three orders a player can bring about: both answers in one frame of each game; bob's Yes taken by
// the lobby while alice's game stands still, her Yes in its first frame after (with the lobby's
// start of the match); and her Yes made while the lobby stands still, before it takes bob's.
// Whatever the lobby makes of each, both end in their players lists, bob told why, nothing counts
// as a fault of either game, and the next invitation between them plays.
TEST_F(LobbyTwoPlayersE2E, AnInvitationTakenBackAsItIsAcceptedEndsInTheLobbyAndTheNextOnePlays) {
  StartGame(alice_, "alice");
  StartGame(bob_, "bob");
  ASSERT_FALSE(HasFailure());
  // bob comes to the lobby first.
  int b = LoginToLobby(bob_, "bob");
  ASSERT_GE(b, 0);
  int a = LoginToLobby(alice_, "alice");
  ASSERT_GE(a, 0);
  ASSERT_TRUE(WaitForBothListed(alice_, &a, bob_, &b));

  // Whatever happens to the test, nothing stays stopped.
  const continued resume_all{
      {[this] { return alice_.pid(); }, [this] { return bob_.pid(); }, [this] { return lobby_.pid(); }}};
  const char* asked = "chooser state=40 title=You have been invited to play by alice (";

  // alice's invitation is up on bob's screen, her "Quit to Lobby?" on hers; both pointers rest on
  // "Yes". The lines of the two questions, or a failure.
  int alice_asks = -1, bob_asked = -1;
  auto both_asked = [&] {
    alice_.MoveTo(5, 5);
    ASSERT_TRUE(ClickPlayer(alice_, a, "bob")) << "alice could not click bob's row";
    a = alice_.WaitForPrefix(size_t(a), "chooser state=40 title=Invite bob (");
    ASSERT_GE(a, 0) << "alice's invite question was not asked";
    ASSERT_TRUE(alice_.ClickRow(a, TraceRowStarting(alice_.Line(a), "Yes")));
    bob_asked = bob_.WaitForPrefix(size_t(b), asked);
    ASSERT_GE(bob_asked, 0) << "bob was not asked";
    a = alice_.WaitFor(size_t(a), [](const std::string& s) { return s == "state 10"; });
    ASSERT_GE(a, 0) << "alice is not inviting";
    alice_asks = AskQuitToLobby(alice_, a);
    ASSERT_GE(alice_asks, 0) << "alice was not asked \"Quit to Lobby?\"";
    ASSERT_TRUE(RestOn(alice_, alice_asks, "Yes")) << "alice's pointer does not rest on Yes";
    ASSERT_TRUE(RestOn(bob_, bob_asked, "Yes")) << "bob's pointer does not rest on Yes";
  };
  const struct {
    const char* what;
    std::function<void()> answer;
    bool bob_connecting;  // bob's game surely set the match up before alice's word came
  } orders[] = {
      {"both Yes in one frame of each game",
       [&] {
         ASSERT_EQ(kill(alice_.pid(), SIGSTOP), 0);
         ASSERT_EQ(kill(bob_.pid(), SIGSTOP), 0);
         alice_.Xdo("click 1");
         bob_.Xdo("click 1");
         ASSERT_EQ(kill(alice_.pid(), SIGCONT), 0);
         ASSERT_EQ(kill(bob_.pid(), SIGCONT), 0);
       },
       false},
      {"bob's Yes taken by the lobby first, alice's in the frame that brings her its start",
       [&] {
         ASSERT_EQ(kill(alice_.pid(), SIGSTOP), 0);
         const int accepted = LobbyLines("accepts the invitation");
         bob_.Xdo("click 1");
         ASSERT_TRUE(AwaitMore([&] { return ReadFile(DataPath("lobby.log")); }, "accepts the invitation", accepted))
             << "the lobby did not take bob's Yes";
         alice_.Xdo("click 1");
         ASSERT_EQ(kill(alice_.pid(), SIGCONT), 0);
       },
       true},
      {"alice's Yes made while the lobby stands still, then bob's",
       [&] {
         ASSERT_EQ(kill(lobby_.pid(), SIGSTOP), 0);
         alice_.Xdo("click 1");
         ASSERT_GE(alice_.WaitFor(size_t(alice_asks), [](const std::string& s) { return s == "state 9"; }), 0)
             << "alice's game did not take her Yes";
         const int accepting = Count(bob_.LogText(), "accepting invitation from");
         bob_.Xdo("click 1");
         ASSERT_TRUE(AwaitMore([&] { return bob_.LogText(); }, "accepting invitation from", accepting))
             << "bob's game did not take his Yes";
         ASSERT_EQ(kill(lobby_.pid(), SIGCONT), 0);
       },
       false},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.what);
    both_asked();
    if (HasFatalFailure()) return;
    order.answer();
    if (HasFatalFailure()) return;
    a = CloseBoxesOntoPlayersList(alice_, alice_asks);
    ASSERT_GE(a, 0) << "alice is not back in the players list";
    std::string told;
    b = CloseBoxesOntoPlayersList(bob_, bob_asked, &told);
    ASSERT_GE(b, 0) << "bob is not back in the players list";
    // Told by the lobby client, or by the screen he answered on; a link that came up after all
    // (both games ran) and went is the peer's disconnection.
    const bool link_went = Contains(told, "Peer Disconnected");
    EXPECT_TRUE(link_went || Contains(told, "Connection Failed") || Contains(told, "Problem connecting to alice."))
        << told;
    if (order.bob_connecting && !link_went) {
      EXPECT_TRUE(Contains(told, "Problem connecting to alice.")) << told;
    }
    PlayAMatchAndLeave(&a, &b);
    if (HasFatalFailure()) return;
  }
  ExpectNoAssertion();
  EXPECT_EQ(LobbyLines("does not open"), 0);
}

// A match whose connection never comes up: alice's game stands still from her invitation on, so
// bob, who accepted, waits on "Connecting to alice..." for a link that cannot come. It ends after
// the peer socket's time-out with "Problem connecting to alice." over his players list, and alice,
// going on, is told the same of bob: one box each, which one Escape closes onto the players list.
// Then an invitation between them plays.
TEST_F(LobbyTwoPlayersE2E, AConnectionThatNeverComesUpEndsOnBothSidesWithTheReason) {
  int a = -1, b = -1;
  ASSERT_TRUE(BothInTheLobby(&a, &b));
  const continued resume_alice{{[this] { return alice_.pid(); }}};

  ASSERT_TRUE(ClickPlayer(alice_, a, "bob"));
  a = alice_.WaitForPrefix(size_t(a), "chooser state=40 title=Invite bob (");
  ASSERT_GE(a, 0);
  ASSERT_TRUE(alice_.ClickRow(a, TraceRowStarting(alice_.Line(a), "Yes")));
  b = bob_.WaitForPrefix(size_t(b), "chooser state=40 title=You have been invited to play by alice (");
  ASSERT_GE(b, 0) << "bob was not asked";
  ASSERT_EQ(kill(alice_.pid(), SIGSTOP), 0);
  ASSERT_TRUE(bob_.ClickRow(b, TraceRowStarting(bob_.Line(b), "Yes")));
  b = bob_.WaitFor(size_t(b), [](const std::string& s) { return s == "waiting state=11 text=Connecting to alice..."; });
  ASSERT_GE(b, 0) << "bob's game did not begin to connect";
  Shot(bob_, "connecting");
  b = bob_.WaitFor(size_t(b), [](const std::string& s) {
    return StartsWith(s, "chat ") && Contains(s, "Problem connecting to alice.");
  }, 120);
  ASSERT_GE(b, 0) << "bob's game never gave the connection up";
  // alice's game goes on; what it hears of the match is looked at below.
  ASSERT_EQ(kill(alice_.pid(), SIGCONT), 0);
  EXPECT_TRUE(bob_.LogShows("LobbyClient match with alice not connected within 15000 ms, giving up"));
  ASSERT_GE(bob_.WaitFor(size_t(b), [](const std::string& s) { return s == "state 39"; }), 0);
  const invitation_screen seen = ReadInvitationScreen([&] {
    window_pixels::picture p;
    EXPECT_TRUE(window_pixels::Take(bob_, BinaryDir() + "/lobby-two-bob-problem-connecting.png", &p));
    return p;
  }());
  EXPECT_GT(seen.panel, 20000) << "no message box";
  EXPECT_GT(seen.title, 500) << "no text in the box";
  std::string bob_told;
  b = CloseTheOnlyBox(bob_, b, &bob_told);
  ASSERT_GE(b, 0);
  EXPECT_FALSE(Contains(bob_told, "Connection Failed")) << bob_told;

  a = alice_.WaitFor(size_t(a), [](const std::string& s) {
    return StartsWith(s, "chat ") && Contains(s, "Problem connecting to bob.");
  });
  ASSERT_GE(a, 0) << "alice was not told";
  std::string alice_told;
  a = CloseTheOnlyBox(alice_, a, &alice_told);
  ASSERT_GE(a, 0);
  EXPECT_FALSE(Contains(alice_told, "Invite Failed")) << alice_told;

  PlayAMatchAndLeave(&a, &b);
  if (HasFatalFailure()) return;
  ExpectNoAssertion();
}

}  // namespace
