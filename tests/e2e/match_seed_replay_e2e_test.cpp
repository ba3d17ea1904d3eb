// A round of the real game (the built content's Parlour, the party and the spy played by the AI)
// played twice from the same seed in one process, the second straight after the first as the game
// resets between two rounds: the spy's machine must send the same commands both times. Whatever
// of the first round outlived it and steered the second would show as a second round that
// differs from the first.
//
// The sniper's side is a stand-in that accepts the settings and reads nothing. The clock moves a
// 60th of a second a frame, so that the two rounds' stamps agree too. An action's handle is the
// number its model's mixer gives it, counted over the model's life, not the round's: handles are
// compared as the order in which each object's actions began.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/random.h"
#include "frontend/game_states.h"
#include "frontend/match_choosers.h"
#include "match/commands_packet.h"
#include "match/game_packets.h"
#include "match/match_packets.h"
#include "match/match_play.h"
#include "match/spy_server.h"
#include "match_rig.h"
#include "support/test_fixture.h"
#include "world/level.h"

namespace {

using namespace match_rig;

constexpr float DT = 1.0f / 60;
constexpr int PLAY_FRAMES = 6 * 60;
constexpr uint32_t SET_UP_SEED = 4711, ROUND_SEED = 16;

// The sniper's end of the link, standing in: it accepts the settings once their snapshot came and
// keeps every command the spy's machine sends, as text.
class accepting_sniper final : public network::PeerTransport {
 public:
  bool IsClosed() override { return false; }
  bool IsWritable() override { return true; }
  bool IsReadable() override { return true; }
  bool CanSend() override { return true; }
  int Send(const void* data, uint32_t length, bool reliable, bool) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (length == 0) return 0;
    if (p[0] == network::TYPE_CAST) cast_seen_ = true;
    if (p[0] == network::TYPE_CHARACTER_STATE && reliable && cast_seen_) {
      cast_seen_ = false;
      uint8_t accept[256];
      const uint32_t n =
          network::EncodeAcceptPacket(accept, sizeof accept, network::CurrentPlayID, network::LocalContentDigest());
      inbox_.emplace_back(accept, accept + n);
    }
    if (p[0] == network::TYPE_COMMANDS) Record(p, length);
    return int(length);
  }
  bool HasPacket() override { return !inbox_.empty(); }
  uint32_t GetPacketSize() override { return inbox_.empty() ? 0 : uint32_t(inbox_.front().size()); }
  bool ReadPacket(void* buffer, uint32_t size) override {
    if (inbox_.empty()) return false;
    std::memcpy(buffer, inbox_.front().data(), std::min<size_t>(size, inbox_.front().size()));
    inbox_.erase(inbox_.begin());
    return true;
  }
  void SetTimeout(uint32_t) override {}
  const char* GetConnectionText() override { return "stand-in"; }

  std::vector<std::string> commands;

 private:
  // An object's handles by the order its actions began in (0 none).
  uint32_t Ordinal(uint32_t net_id, uint32_t handle) {
    if (handle == 0) return 0;
    std::map<uint32_t, uint32_t>& seen = handles_[net_id];
    auto it = seen.find(handle);
    if (it != seen.end()) return it->second;
    const uint32_t n = uint32_t(seen.size()) + 1;
    seen[handle] = n;
    return n;
  }
  void Record(const uint8_t* p, uint32_t length) {
    network::commands_header h;
    std::vector<network::wire_command> list;
    if (!network::DecodeCommandsPacket(p, length, &h, &list)) {
      commands.push_back("undecodable");
      return;
    }
    for (const network::wire_command& c : list) {
      char text[256];
      snprintf(text, sizeof text,
               "%.3f id %u net %u/%u uid %u/%u action %u/%u delay %u/%u start %u weight %u factor %u group %u "
               "flag %u/%u type %u/%u at %u,%u,%u turn %u,%u,%u hardpoint %u",
               double(h.time), c.id, c.net_id, c.net_id2, c.uid, c.stop_uid, Ordinal(c.net_id, c.handle),
               Ordinal(c.net_id, c.stop_handle), c.delay_in, c.delay_out, c.start, c.weight, c.factor, c.group,
               c.flag, c.flag2, c.type, c.sub_type, c.position[0], c.position[1], c.position[2], c.rotation[0],
               c.rotation[1], c.rotation[2], c.hardpoint);
      commands.push_back(text);
    }
  }
  bool cast_seen_ = false;
  std::vector<std::vector<uint8_t>> inbox_;
  std::map<uint32_t, std::map<uint32_t, uint32_t>> handles_;
};

// The commands of the first seconds of a round of the seed, from the spy's set-up on, after what the
// game does between two rounds of a match.
std::vector<std::string> PlayRound(const std::string& data_directory) {
  accepting_sniper sniper;
  network::LoopbackLobby lobby(&sniper);
  network::SetLobbyConnection(&lobby);
  frontend::ResetGameObjects();
  ResetGameInput();
  ScriptSpySetup(data_directory, "Parlour", &ChooseStatueMissions);
  // The set-up's choices drawn the same way both times, then the round's seed.
  init_genrand(SET_UP_SEED);
  SetRoundSeed(ROUND_SEED);
  frontend::SetupForSpy();
  FrameClockOnWall = false;
  FrameClock = 1000.0;
  int played = 0;
  for (int frame = 0; frame < 60 * 60 && played < PLAY_FRAMES; ++frame) {
    FrameClock += DT;
    GameFrame(DT);
    if (GameState == SPY_SERVER_PLAYING) ++played;
  }
  FrameClockOnWall = true;
  network::FlushCommandsPacket(true);
  EXPECT_EQ(played, PLAY_FRAMES) << "the round did not start; state " << GameState;
  network::SetLobbyConnection(nullptr);
  return sniper.commands;
}

class MatchSeedReplayE2ETest : public VqAssertTest {};

TEST_F(MatchSeedReplayE2ETest, ASeedPlaysTheSameRoundSecondAsFirstInOneProcess) {
  ASSERT_EQ(LoadGame("vq-seed-replay-e2e-root"), "");
  for (level* l : Levels) l->MatchDuration = 60;
  const std::vector<std::string> first = PlayRound(DataDir());
  const std::vector<std::string> second = PlayRound(DataDir());
  ASSERT_GT(first.size(), 50u) << "the party sent too few commands to compare";
  const size_t n = std::min(first.size(), second.size());
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(second[i], first[i]) << "command " << i << " of " << first.size();
  EXPECT_EQ(second.size(), first.size());
  EndGame();
  std::vector<std::string> asserts = TakeAsserts();
  std::erase_if(asserts, [](const std::string& a) { return a == "texid" || a == "tex_id"; });
  EXPECT_EQ(asserts, std::vector<std::string>{});
}

}  // namespace
