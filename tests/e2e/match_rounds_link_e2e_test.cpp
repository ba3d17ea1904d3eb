// Whole rounds of the real game between two processes (the built content's Parlour, the spy run by
// the AI until the time runs out) whose link is killed or stalled in one state of the round, on
// the spy's side or the sniper's. The spy's machine is this process; the sniper's is a copy of the
// program started as the peer. Both run their real states and the frame's connection check.
//
// Killed: from that moment everything one side sends is lost. Both sides must leave the round
// with the box "Peer Disconnected" (after the passing "Connection Problem" at most), each within
// the peer time-out (shortened here) and a few seconds. Stalled: one side stops for seconds (the
// spy's frames, or the whole sniper process) and then goes on; the link must hold and both sides
// reach the round's results, the other side having shown at most the passing "Connection Problem".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/game_states.h"
#include "frontend/invitations.h"
#include "frontend/match_menu.h"
#include "frontend/modal_stack.h"
#include "match/match_play.h"
#include "match/sniper_client.h"
#include "match/spy_server.h"
#include "match_rig.h"
#include "shell/dispatch.h"
#include "support/child_process.h"
#include "support/test_fixture.h"
#include "world/level.h"

namespace {

using namespace match_rig;

constexpr float DT = 1.0f / 60;
constexpr float ROUND_SECONDS = 5.0f;
// The peer time-out while a link is killed: short, so that the cases stay quick.
constexpr float KILL_TIMEOUT_SECONDS = 5.0f;
// A stall: well past what the transport below forgives by itself, well within the time-out.
constexpr int STALL_SECONDS = 12;
// How long each side looks on at the results, so that a stall there is over and seen through.
constexpr double RESULTS_WATCH_SECONDS = STALL_SECONDS + 4;

enum action : int { KILL, STALL };

struct link_case {
  action what;
  bool sniper_acts;
  uint32_t state;
};

void PrintTo(const link_case& c, std::ostream* os) {
  *os << (c.what == KILL ? "kill" : "stall") << " by the " << (c.sniper_acts ? "sniper" : "spy") << " in state "
      << c.state;
}

double SteadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The frame's connection check ends in these: the lobby (a state that needs no peer) and a box.
std::vector<std::string> Boxes;
double LeftAt = 0;

class leaving_services : public content_services {
 public:
  void EscapeToLobby(bool) override { Leave(IN_LOBBY); }
  void EscapeToLobbyChooser(bool) override { Leave(CHOOSE_LOBBY); }
  // Without the modal stack the check asks for its box every frame it fails: each box once.
  void ShowModalMessage(const char*, const char* title, modal_ticker, bool, bool) override {
    const std::string t = title ? title : "";
    if (Boxes.empty() || Boxes.back() != t) Boxes.push_back(t);
  }

 private:
  static void Leave(uint32_t state) {
    GameState = state;
    if (LeftAt == 0) LeftAt = SteadyNow();
  }
};
leaving_services Services;

class match_lobby_stub : public frontend::match_lobby {
 public:
  bool HasClient() override { return true; }
  int State() override { return network::LOBBY_IN_MATCH; }
};
match_lobby_stub LobbyStub;

void InstallEnds() {
  SetGameServices(&Services);
  frontend::SetMatchLobby(&LobbyStub);
  frontend::ModalStack.clear();
  Boxes.clear();
  LeftAt = 0;
  FrontEnd.EscapeToMatchMenu = [](bool told) { frontend::EscapeToMatchMenuFromMatch(told); };
  FrontEnd.ShowModalMessage = [](const char*, const char* title) { Boxes.push_back(title ? title : ""); };
}

bool InRound() { return GameState >= SPY_SERVER_CHOOSE_LEVEL && GameState <= SNIPER_CLIENT_RESULTS; }
bool AtResults() { return GameState == SPY_SERVER_RESULTS || GameState == SNIPER_CLIENT_RESULTS; }

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& t : v) s += (s.empty() ? "" : "|") + t;
  return s;
}

void KillOwnSends(IP2PSocket* s) {
  static_cast<CVivevSocketClient*>(s)->SetSendHookForTesting([](const uint8_t*, size_t) { return false; });
}

// One side's round: frames until this side left the round (killed link) or has watched its results
// long enough (stalled link); the acting side acts on first entering the case's state. `stall`
// stalls this side; `on_state` is told each state entered.
struct side_result {
  bool done = false;
  double acted_at = 0;
};
side_result PlaySide(PeerPipe& pipe, RecordingNotify& notify, IP2PSocket* s, const link_case& c, bool this_acts,
                     const std::function<void()>& stall, const std::function<void()>& each_frame = {}) {
  side_result r;
  double results_since = 0;
  auto observe = [&] {
    if (this_acts && r.acted_at == 0 && GameState == c.state) {
      r.acted_at = SteadyNow();
      if (c.what == KILL)
        KillOwnSends(s);
      else
        stall();
    }
  };
  r.done = RunFrames(
      [&] {
        pipe.Exchange(notify, s);
        observe();
        if (GameState == SNIPER_CLIENT_ACCEPTING) {
          ChooserIndex = 1;
          ChooserChosen = 1;
        }
        GameFrame(DT);
        if (each_frame) each_frame();
        observe();
        if (AtResults() && results_since == 0) results_since = SteadyNow();
      },
      [&] {
        if (c.what == KILL) return !InRound() && LeftAt != 0;
        // A stall at the results is watched through; one before them is over by then.
        const bool at_results = c.state == SPY_SERVER_RESULTS || c.state == SNIPER_CLIENT_RESULTS;
        const double watch = at_results ? RESULTS_WATCH_SECONDS : 2.0;
        return !InRound() || (results_since != 0 && SteadyNow() - results_since > watch);
      },
      120);
  return r;
}

class MatchRoundsLinkE2ETest : public VqAssertTest, public ::testing::WithParamInterface<link_case> {
 protected:
  static void SetUpTestSuite() {
    loaded_ = LoadGame("vq-link-e2e-root");
    for (level* l : Levels) l->MatchDuration = ROUND_SECONDS;
  }
  static void TearDownTestSuite() { EndGame(); }
  static inline std::string loaded_;
};

std::string CaseSetting(const link_case& c) {
  return "VQ_MATCH_LINK_CASE=" + std::to_string(int(c.what)) + "," + std::to_string(int(c.sniper_acts)) + "," +
         std::to_string(c.state);
}

link_case CaseFromEnvironment() {
  link_case c{KILL, false, 0};
  const char* e = std::getenv("VQ_MATCH_LINK_CASE");
  int what = 0, sniper = 0;
  unsigned state = 0;
  if (e && std::sscanf(e, "%d,%d,%u", &what, &sniper, &state) == 3) c = {action(what), sniper != 0, state};
  return c;
}

void SetTimeoutFor(const link_case& c) {
  PeerTimeoutSeconds = c.what == KILL ? KILL_TIMEOUT_SECONDS : network::PEER_TIMEOUT_SECONDS;
  network::SetPeerTimeout(PeerTimeoutSeconds);
}

TEST_P(MatchRoundsLinkE2ETest, BothSidesLeaveAKilledLinkAndHoldAStalledOne) {
  const link_case c = GetParam();
  test_child child;
  ASSERT_TRUE(StartTestChild("MatchRoundsLinkSniperChild.Sniper",
                             {"VQ_MATCH_LINK_SNIPER=1", CaseSetting(c), PeerDataSetting(DataDir())}, &child));
  ASSERT_EQ(loaded_, "");
  ScriptSpySetup(DataDir(), "Parlour", &ChooseStatueMissions);
  InstallEnds();

  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* s = MakeSocket();
  PeerPipe pipe_end(child.from_child, child.to_child);
  side_result spy;
  double sniper_stopped_at = 0;
  int spy_link = 0;
  {
    link_end link(s);
    ASSERT_TRUE(RunFrames([&] { pipe_end.Exchange(notify, s); }, [] { return network::GetConnectionState() == 5; }));
    SetTimeoutFor(c);
    frontend::ResetGameObjects();
    ResetGameInput();
    network::ResetState();
    frontend::SetupForSpy();
    // The sniper's process asks to be stopped when it enters the case's state; the spy's frames
    // go on meanwhile and let it run again after the stall.
    auto each_frame = [&] {
      if (!sniper_stopped_at &&
          std::find(pipe_end.report.begin(), pipe_end.report.end(), "stall me") != pipe_end.report.end()) {
        kill(child.pid, SIGSTOP);
        sniper_stopped_at = SteadyNow();
      }
      if (sniper_stopped_at > 0 && SteadyNow() - sniper_stopped_at > STALL_SECONDS) {
        kill(child.pid, SIGCONT);
        sniper_stopped_at = -1;
      }
    };
    spy = PlaySide(pipe_end, notify, s, c, !c.sniper_acts,
                   [] { std::this_thread::sleep_for(std::chrono::seconds(STALL_SECONDS)); }, each_frame);
    EXPECT_TRUE(spy.done) << "the spy's machine is still in state " << GameState;
    EXPECT_TRUE(RunFrames(
        [&] {
          pipe_end.Exchange(notify, s);
          each_frame();
          GameFrame(DT);
        },
        [&] { return pipe_end.Ended(); }, 90))
        << "no report from the sniper's machine";
    spy_link = network::GetConnectionState();
  }
  std::string sniper_state, sniper_boxes, sniper_link;
  double sniper_acted = 0, sniper_left = 0;
  for (const std::string& line : pipe_end.report) {
    if (line.rfind("state ", 0) == 0) sniper_state = line.substr(6);
    if (line.rfind("boxes ", 0) == 0) sniper_boxes = line.substr(6);
    if (line.rfind("link ", 0) == 0) sniper_link = line.substr(5);
    if (line.rfind("acted ", 0) == 0) sniper_acted = std::atof(line.c_str() + 6);
    if (line.rfind("left ", 0) == 0) sniper_left = std::atof(line.c_str() + 5);
    if (line.rfind("failure", 0) == 0) ADD_FAILURE() << "sniper: " << line;
  }
  const double acted = c.sniper_acts ? (c.what == STALL ? sniper_stopped_at : sniper_acted) : spy.acted_at;
  EXPECT_NE(acted, 0) << "the link was never " << (c.what == KILL ? "killed" : "stalled") << " in state " << c.state;
  if (c.what == KILL) {
    // The silence that shows "Connection Problem" is as long as the shortened time-out: which of
    // the two a loaded machine meets first varies (with the real time-out it is always both).
    for (const std::string& boxes : {Join(Boxes), sniper_boxes})
      EXPECT_TRUE(boxes == "Peer Disconnected" || boxes == "Connection Problem|Peer Disconnected") << boxes;
    EXPECT_EQ(GameState, uint32_t(IN_LOBBY));
    EXPECT_EQ(sniper_state, std::to_string(IN_LOBBY));
    // Each side within the time-out and a few seconds of the kill.
    const double limit = KILL_TIMEOUT_SECONDS + 6;
    if (acted > 0) {
      EXPECT_LE(LeftAt - acted, limit);
      EXPECT_LE(sniper_left - acted, limit);
    }
  } else {
    for (const std::string& boxes : {Join(Boxes), sniper_boxes})
      EXPECT_TRUE(boxes == "" || boxes == "Connection Problem") << boxes;
    EXPECT_EQ(GameState, uint32_t(SPY_SERVER_RESULTS));
    EXPECT_EQ(sniper_state, std::to_string(SNIPER_CLIENT_RESULTS));
    EXPECT_EQ(spy_link, 5) << "the link did not come back";
    EXPECT_EQ(sniper_link, "5");
  }
  EXPECT_TRUE(StopPeer(child, s));
  frontend::ModalStack.clear();
  frontend::SetMatchLobby(nullptr);
  TakeAsserts();
}

std::string CaseName(const ::testing::TestParamInfo<link_case>& info) {
  const link_case& c = info.param;
  return std::string(c.what == KILL ? "Kill" : "Stall") + (c.sniper_acts ? "Sniper" : "Spy") + "In" +
         std::to_string(c.state);
}

std::vector<link_case> AllCases() {
  std::vector<link_case> out;
  for (action a : {KILL, STALL}) {
    for (uint32_t state : {SPY_SERVER_SYNCING, SPY_SERVER_PLAYING, SPY_SERVER_WAITING_FOR_RESULTS, SPY_SERVER_RESULTS})
      out.push_back({a, false, state});
    for (uint32_t state :
         {SNIPER_CLIENT_SYNCING, SNIPER_CLIENT_PLAYING, SNIPER_CLIENT_WAITING_FOR_RESULTS, SNIPER_CLIENT_RESULTS})
      out.push_back({a, true, state});
  }
  return out;
}
INSTANTIATE_TEST_SUITE_P(States, MatchRoundsLinkE2ETest, ::testing::ValuesIn(AllCases()), CaseName);

// The sniper's machine, run only inside the process the test above starts: its real states until
// it left the round or watched its results, then its report; it waits to be killed.
class MatchRoundsLinkSniperChild : public VqAssertTest {};

TEST_F(MatchRoundsLinkSniperChild, Sniper) {
  if (!std::getenv("VQ_MATCH_LINK_SNIPER")) GTEST_SKIP() << "only as the peer process of MatchRoundsLinkE2ETest";
  const link_case c = CaseFromEnvironment();
  PeerPipe pipe_end = PeerProcessPipe();
  const std::string data_directory = StartSniperPeer(pipe_end, "vq-link-e2e-root");
  for (level* l : Levels) l->MatchDuration = ROUND_SECONDS;
  InstallEnds();

  RecordingNotify notify;
  if (!g_pJingleWrapper->Init(&notify, "VelquistP2P", false)) std::exit(1);
  IP2PSocket* s = MakeSocket();
  {
    link_end sniper(s);
    std::vector<std::string> failures;
    ConnectSniperPeer(pipe_end, notify, s, failures);
    SetTimeoutFor(c);
    const side_result r = PlaySide(pipe_end, notify, s, c, c.sniper_acts, [&] { pipe_end.WriteLine("sniper stall me"); });
    if (!r.done) failures.push_back("failure: the round did not end, state " + std::to_string(GameState));
    char line[64];
    pipe_end.WriteLine("sniper state " + std::to_string(GameState));
    pipe_end.WriteLine("sniper boxes " + Join(Boxes));
    std::snprintf(line, sizeof line, "sniper acted %.3f", r.acted_at);
    pipe_end.WriteLine(line);
    std::snprintf(line, sizeof line, "sniper left %.3f", LeftAt);
    pipe_end.WriteLine(line);
    pipe_end.WriteLine("sniper link " + std::to_string(network::GetConnectionState()));
    EndPeerReport(pipe_end, failures, notify, s);
  }
  std::filesystem::remove_all(data_directory);
  std::exit(1);
}

}  // namespace
