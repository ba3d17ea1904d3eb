// Two builds of the game meet for a match, each on its own content package, between two processes:
// this test's process is one machine on the built package, a copy of the program started as the
// peer is the other, on a package the content tool builds for the test from a copy of the content
// sources, either as they are or with one game type more on every level (another build's content:
// the game-type packet codes its index against the level's number of game types, so every index
// would be coded apart). Both run the real set-up states of the spy or of the sniper, the test's
// process in one role and the peer in the other.
//
// Content that codes the match apart must be refused before anything of it is played, with the same
// plain box on both sides, both back at the match menu. Two packages of the same sources play.
//
// For a look at a failing run: VQ_TWO_BUILDS_PEER_LOG=<file> writes the peer's log there.
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/game_states.h"
#include "frontend/match_choosers.h"
#include "match/match_play.h"
#include "match/sniper_client.h"
#include "match/spy_server.h"
#include "match_rig.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "support/child_process.h"
#include "support/test_fixture.h"

namespace {

using namespace match_rig;

constexpr float DT = 1.0f / 60;
constexpr char PEER_VARIABLE[] = "VQ_TWO_BUILDS_PEER";  // the peer's role: "spy" or "sniper"
constexpr char ROOT[] = "vq-two-builds-e2e-root";

// What one machine's set-up came to: the state it ended in, the title of the box it showed (""
// none), and whether the Spy's settings were offered or a round began on it.
struct outcome {
  uint32_t state = 0;
  std::string box;
  bool offered = false;
  bool playing = false;
  std::string Text() const {
    return "state " + std::to_string(state) + " box '" + box + "' offered " + std::to_string(offered) + " playing " +
           std::to_string(playing);
  }
};

std::string Box;  // the title of the last box this machine showed

void RecordBoxes() {
  Box.clear();
  FrontEnd.ShowModalMessage = [](const char* message, const char* title) {
    Box = title ? title : "";
    LogPrintf(0, "Box \"%s\": %s\n", Box.c_str(), message ? message : "");
  };
}

// The machine's front end for its role, as a rendezvous and a script stand in for the lobby and
// the player: the spy's choosers pick the Parlour, its known game type and the statue missions;
// the sniper accepts what it is offered.
void SetUpRole(bool spy, const std::string& data_directory) {
  if (spy) {
    ScriptSpySetup(data_directory, "Parlour", &ChooseStatueMissions);
  } else {
    SniperFrontEnd(data_directory);
  }
  RecordBoxes();
}

bool InSetUp(bool spy) {
  return spy ? GameState >= SPY_SERVER_CHOOSE_LEVEL && GameState <= SPY_SERVER_WAITING_FOR_GAME_ID
             : GameState == SNIPER_CLIENT_SYNCING || GameState == SNIPER_CLIENT_ACCEPTING ||
                   GameState == SNIPER_CLIENT_WAITING_FOR_GAME_ID;
}

// Meets the peer over the rendezvous, starts the role's set-up and runs the game's frames until the
// set-up is over on this side: a round began, or the match was left. The frames then stop; the
// link is still served by whoever calls RunFrames next.
outcome PlaySetUp(bool spy, PeerPipe& pipe, RecordingNotify& notify, IP2PSocket* s) {
  outcome o;
  if (!RunFrames([&] { pipe.Exchange(notify, s); }, [] { return network::GetConnectionState() == 5; })) {
    o.box = "no connection";
    return o;
  }
  if (spy)
    frontend::SetupForSpy();
  else
    frontend::SetupForSniper();
  const bool ended = RunFrames(
      [&] {
        pipe.Exchange(notify, s);
        if (GameState == SNIPER_CLIENT_ACCEPTING) {
          o.offered = true;
          ChooserIndex = 1;  // "Yes"
          ChooserChosen = 1;
        }
        GameFrame(DT);
      },
      [&] { return !InSetUp(spy); });
  o.state = GameState;
  o.box = ended ? Box : "the set-up did not end";
  o.playing = GameState == SPY_SERVER_PLAYING || GameState == SNIPER_CLIENT_PLAYING;
  return o;
}

outcome ParseOutcome(const std::vector<std::string>& report) {
  outcome o;
  for (const std::string& line : report) {
    if (line.rfind("state ", 0) == 0) o.state = uint32_t(std::stoul(line.substr(6)));
    if (line.rfind("box ", 0) == 0) o.box = line.substr(4);
    if (line == "offered") o.offered = true;
    if (line == "playing") o.playing = true;
  }
  return o;
}

struct two_builds {
  const char* name;
  bool peer_is_spy;
  bool peer_has_another_game_type;
};

void PrintTo(const two_builds& c, std::ostream* out) { *out << c.name; }

class MatchTwoBuildsE2E : public VqAssertTest, public ::testing::WithParamInterface<two_builds> {
 protected:
  // The content tool's package of a copy of the content sources, with one game type appended to
  // every level when asked, in folder/content/ under the name the game loads. "" or what failed.
  std::string BuildPackage(const std::string& folder, bool another_game_type) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder + "/content", ec);
    fs::copy(SourceDir() + "/content", folder + "/sources", fs::copy_options::recursive, ec);
    if (ec) return "the content sources were not copied: " + ec.message();
    if (another_game_type) {
      int levels = 0;
      for (const fs::directory_entry& e : fs::directory_iterator(folder + "/sources/levels")) {
        if (e.path().extension() != ".prop") continue;
        std::string text = ReadFile(e.path().string());
        const size_t last = text.rfind("string game_type = ");
        const size_t end = last == std::string::npos ? last : text.find('\n', last);
        if (end == std::string::npos) return "no game type in " + e.path().string();
        text.insert(end + 1, "\t\tstring game_type = \"ANY, 1\"\n");
        if (!WriteFile(e.path().string(), text)) return "could not write " + e.path().string();
        ++levels;
      }
      if (levels == 0) return "no level sources";
    }
    int status = -1;
    const std::string out =
        CommandOutput("'" + BinaryDir() + "/apps/velquist-content' --source '" + folder + "/sources' --work '" +
                          folder + "/files' --package '" + folder + "/content/content-0.1.2805.0.kx' 2>&1",
                      &status);
    return status == 0 ? "" : "the content tool failed: " + out;
  }
};

TEST_P(MatchTwoBuildsE2E, TheSetUpEndsAlikeOnBothMachines) {
  const two_builds& c = GetParam();
  const std::string peer_build = DataDir() + "/peer-build";
  ASSERT_EQ(BuildPackage(peer_build, c.peer_has_another_game_type), "");
  test_child child;
  std::vector<std::string> environment = {std::string(PEER_VARIABLE) + "=" + (c.peer_is_spy ? "spy" : "sniper"),
                                          "VQ_BINARY_DIR=" + peer_build, PeerDataSetting(DataDir())};
  if (const char* log = std::getenv("VQ_TWO_BUILDS_PEER_LOG"))
    environment.push_back(std::string("VQ_TWO_BUILDS_PEER_LOG=") + log);
  ASSERT_TRUE(StartTestChild("MatchTwoBuildsPeer.Machine", environment, &child));
  ASSERT_EQ(LoadGame(ROOT), "");
  const bool spy = !c.peer_is_spy;
  SetUpRole(spy, DataDir());

  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* s = MakeSocket();
  PeerPipe pipe_end(child.from_child, child.to_child);
  outcome ours;
  bool reported = false;
  {
    link_end link(s);
    ours = PlaySetUp(spy, pipe_end, notify, s);
    reported = RunFrames([&] { pipe_end.Exchange(notify, s); }, [&] { return pipe_end.Ended(); }, 60);
  }
  EXPECT_TRUE(reported) << "the peer's report did not come";
  for (const std::string& line : pipe_end.report)
    if (line.rfind("failure", 0) == 0) ADD_FAILURE() << "peer: " << line;
  const outcome theirs = ParseOutcome(pipe_end.report);
  const outcome& spy_side = spy ? ours : theirs;
  const outcome& sniper_side = spy ? theirs : ours;
  SCOPED_TRACE("spy: " + spy_side.Text() + "; sniper: " + sniper_side.Text());

  if (c.peer_has_another_game_type) {
    // Refused before the match: nothing offered, no round, the same word on both sides.
    EXPECT_EQ(spy_side.box, "Content Mismatch");
    EXPECT_EQ(sniper_side.box, "Content Mismatch");
    EXPECT_EQ(spy_side.state, uint32_t(MATCH_MENU));
    EXPECT_EQ(sniper_side.state, uint32_t(MATCH_MENU));
    EXPECT_FALSE(sniper_side.offered);
    EXPECT_FALSE(spy_side.playing || sniper_side.playing);
  } else {
    EXPECT_EQ(spy_side.state, uint32_t(SPY_SERVER_PLAYING));
    EXPECT_EQ(sniper_side.state, uint32_t(SNIPER_CLIENT_PLAYING));
    EXPECT_TRUE(sniper_side.offered);
    EXPECT_EQ(spy_side.box + sniper_side.box, "");
  }
  EXPECT_TRUE(StopPeer(child, s));
  EndGame();
  TakeAsserts();
}

INSTANTIATE_TEST_SUITE_P(Builds, MatchTwoBuildsE2E,
                         ::testing::Values(two_builds{"PeerSniperOnAnotherBuildsContent", false, true},
                                           two_builds{"PeerSpyOnAnotherBuildsContent", true, true},
                                           two_builds{"PeerSniperOnTheSameSources", false, false},
                                           two_builds{"PeerSpyOnTheSameSources", true, false}),
                         [](const ::testing::TestParamInfo<two_builds>& info) { return info.param.name; });

// The peer machine, run only inside the process the test above starts: its package is the one
// under its VQ_BINARY_DIR. Its report goes over the pipe (whose lines all carry the "sniper "
// prefix, whatever the role), then it serves the link until it is killed.
class MatchTwoBuildsPeer : public VqAssertTest {};

TEST_F(MatchTwoBuildsPeer, Machine) {
  const char* role = std::getenv(PEER_VARIABLE);
  if (!role) GTEST_SKIP() << "only as the peer process of MatchTwoBuildsE2E";
  PeerPipe pipe_end = PeerProcessPipe("VQ_TWO_BUILDS_PEER_LOG");
  const std::string loaded = LoadGame(ROOT);
  if (!loaded.empty()) {
    pipe_end.WriteLine("sniper failure: " + loaded);
    pipe_end.WriteLine("sniper end");
    std::exit(1);
  }
  const bool spy = std::string(role) == "spy";
  const std::string data_directory = PeerDataDirectory();
  SetUpRole(spy, data_directory);

  RecordingNotify notify;
  if (!g_pJingleWrapper->Init(&notify, "VelquistP2P", false)) std::exit(1);
  IP2PSocket* s = MakeSocket();
  {
    link_end link(s);
    const outcome o = PlaySetUp(spy, pipe_end, notify, s);
    pipe_end.WriteLine("sniper state " + std::to_string(o.state));
    pipe_end.WriteLine("sniper box " + o.box);
    if (o.offered) pipe_end.WriteLine("sniper offered");
    if (o.playing) pipe_end.WriteLine("sniper playing");
    EndPeerReport(pipe_end, {}, notify, s);
  }
  std::filesystem::remove_all(data_directory);
  std::exit(1);
}

}  // namespace
