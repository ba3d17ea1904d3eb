// What each machine puts on the wire in a whole round of the real game, between two processes with
// the built content package: this process is the spy's machine running its real states from the
// level chooser on (the Parlour, its known game type, the statue missions, the AI walking the spy
// until the time runs out), a copy of the program started as the peer is the sniper's machine
// running its real states. Every message each side sends is recorded at its socket.
//
// Each side must send only the packet types that are its own, and no command may name net id 0
// (an object the wire does not know): the character resets of the set-up run before the net-id
// table exists on the spy's machine, and on the sniper's machine at all.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/audio/zsound.h"
#include "base/fileutils.h"
#include "base/log.h"
#include "base/random.h"
#include "frontend/game_states.h"
#include "frontend/match_choosers.h"
#include "match/animation_commands.h"
#include "match/character_state.h"
#include "match/commands_packet.h"
#include "match/effects_packet.h"
#include "match/game_packets.h"
#include "match/match_play.h"
#include "match/network_wrappers.h"
#include "match/round_events.h"
#include "match/sniper_client.h"
#include "match/spy_server.h"
#include "match/spy_server_schedule.h"
#include "match_rig.h"
#include "match_wire_types.h"
#include "object_services.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "situation/behaviour_animations.h"
#include "situation/briefcase.h"
#include "situation/bug_ambassador.h"
#include "situation/check_watch.h"
#include "situation/conversation_data.h"
#include "situation/registry.h"
#include "support/child_process.h"
#include "support/test_fixture.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/world_services.h"

namespace {

using namespace match_rig;

constexpr float DT = 1.0f / 60;
constexpr float ROUND_SECONDS = 5.0f;  // short: the AI spy runs out of time
const char* const LEVEL = "Parlour";

using match_wire::SNIPER_TYPES;
using match_wire::SPY_TYPES;
using match_wire::TypeOf;

// The socket as the game sees it, noting every message this machine sends with the state it was
// sent in.
class recording_transport final : public forwarding_transport {
 public:
  using forwarding_transport::forwarding_transport;
  int Send(const void* data, uint32_t length, bool reliable, bool nagle) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (length) Note(std::vector<uint8_t>(p, p + length));
    return inner_->Send(data, length, reliable, nagle);
  }

  // "type in state" for every type sent, and the commands that name net id 0 (with the state).
  std::set<std::string> sent;
  std::vector<std::string> zero_commands;
  uint32_t commands_packets = 0;

 private:
  void Note(const std::vector<uint8_t>& m) {
    sent.insert(match_wire::Sent(m[0]));
    if (m[0] != network::TYPE_COMMANDS) return;
    ++commands_packets;
    network::commands_header h;
    std::vector<network::wire_command> commands;
    if (!network::DecodeCommandsPacket(m.data(), uint32_t(m.size()), &h, &commands)) {
      zero_commands.push_back("an undecodable commands packet in " + std::to_string(GameState));
      return;
    }
    for (const network::wire_command& c : commands)
      if (c.net_id == 0) zero_commands.push_back("command " + std::to_string(c.id) + " in " + std::to_string(GameState));
  }
};

struct recording_link {
  explicit recording_link(IP2PSocket* s) : transport(s), recorder(&transport), lobby(&recorder) {
    network::SetLobbyConnection(&lobby);
  }
  ~recording_link() { network::SetLobbyConnection(nullptr); }
  online::P2PPeerTransport transport;
  recording_transport recorder;
  network::LoopbackLobby lobby;
};

class MatchWireE2ETest : public VqAssertTest {};

TEST_F(MatchWireE2ETest, EachSideSendsOnlyItsOwnPacketsAndNoCommandForNetIdZero) {
  test_child child;
  ASSERT_TRUE(StartTestChild("MatchWireSniperChild.Sniper",
                             {"VQ_MATCH_WIRE_SNIPER=1", PeerDataSetting(DataDir()), RoundLengthSetting(ROUND_SECONDS)},
                             &child));
  ASSERT_EQ(LoadGame("vq-wire-e2e-root"), "");
  for (level* l : Levels) l->MatchDuration = ROUND_SECONDS;
  ScriptSpySetup(DataDir(), LEVEL, &ChooseStatueMissions);

  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* s = MakeSocket();
  PeerPipe pipe_end(child.from_child, child.to_child);
  std::set<std::string> sent;
  std::vector<std::string> zero_commands;
  uint32_t commands_packets = 0, spy_result = 0;
  {
    recording_link spy(s);
    ASSERT_TRUE(RunFrames([&] { pipe_end.Exchange(notify, s); }, [] { return network::GetConnectionState() == 5; }));
    frontend::SetupForSpy();
    const spy_round round = PlaySpyRound(pipe_end, notify, s, 150, [] { GameFrame(DT); });
    EXPECT_TRUE(round.over) << "state " << GameState;
    EXPECT_EQ(GameState, uint32_t(SPY_SERVER_RESULTS));
    EXPECT_TRUE(round.reported);
    spy_result = LastGameResult;
    sent = spy.recorder.sent;
    zero_commands = spy.recorder.zero_commands;
    commands_packets = spy.recorder.commands_packets;
  }

  EXPECT_EQ(spy_result, 6u) << "the spy runs out of time";
  std::vector<std::string> foreign, sniper_sent, sniper_zero;
  for (const std::string& t : sent)
    if (!SPY_TYPES.count(TypeOf(t))) foreign.push_back(t);
  EXPECT_EQ(foreign, std::vector<std::string>{}) << "types the spy's machine must not send";
  EXPECT_EQ(zero_commands, std::vector<std::string>{}) << "commands of the spy's machine for net id 0";
  EXPECT_GT(commands_packets, 10u) << "the party's commands were not seen";
  std::string sniper_result;
  for (const std::string& line : pipe_end.report) {
    if (line.rfind("sent ", 0) == 0) sniper_sent.push_back(line.substr(5));
    if (line.rfind("zero ", 0) == 0) sniper_zero.push_back(line.substr(5));
    if (line.rfind("result ", 0) == 0) sniper_result = line.substr(7);
    if (line.rfind("failure", 0) == 0) ADD_FAILURE() << "sniper: " << line;
  }
  EXPECT_EQ(sniper_result, "2");
  foreign.clear();
  bool camera = false;
  for (const std::string& t : sniper_sent) {
    if (!SNIPER_TYPES.count(TypeOf(t))) foreign.push_back(t);
    camera |= TypeOf(t) == network::TYPE_SNIPER_CAMERA;
  }
  EXPECT_EQ(foreign, std::vector<std::string>{}) << "types the sniper's machine must not send";
  EXPECT_EQ(sniper_zero, std::vector<std::string>{});
  EXPECT_TRUE(camera) << "the sniper's sends were not seen";

  EXPECT_TRUE(StopPeer(child, s));
  EndGame();
  TakeAsserts();
}

// The sniper's machine, run only inside the process the test above starts: its real states to
// the results, then its report on the pipe; it waits to be killed.
class MatchWireSniperChild : public VqAssertTest {};

TEST_F(MatchWireSniperChild, Sniper) {
  if (!std::getenv("VQ_MATCH_WIRE_SNIPER")) GTEST_SKIP() << "only as the peer process of MatchWireE2ETest";
  PeerPipe pipe_end = PeerProcessPipe();
  const std::string data_directory = StartSniperPeer(pipe_end, "vq-wire-e2e-root");

  RecordingNotify notify;
  if (!g_pJingleWrapper->Init(&notify, "VelquistP2P", false)) std::exit(1);
  IP2PSocket* s = MakeSocket();
  {
    recording_link sniper(s);
    std::vector<std::string> failures;
    ConnectSniperPeer(pipe_end, notify, s, failures);
    const std::string failed = PlaySniperRound(pipe_end, notify, s, 150, DT);
    if (!failed.empty()) failures.push_back(failed);
    pipe_end.WriteLine("sniper result " + std::to_string(LastGameResult));
    for (const std::string& t : sniper.recorder.sent) pipe_end.WriteLine("sniper sent " + t);
    for (const std::string& z : sniper.recorder.zero_commands) pipe_end.WriteLine("sniper zero " + z);
    EndPeerReport(pipe_end, failures, notify, s);
  }
  std::filesystem::remove_all(data_directory);
  std::exit(1);
}

}  // namespace
