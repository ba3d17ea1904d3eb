// Whole rounds of the real content on each level over a lossy, slow path: both machines lose 5 %
// of what they send and delay the rest by 100 +/- 30 ms (the game's own test network faults). This
// process is the spy's machine running the real set-up and play states, the party and the spy
// played by the computer to the time-out; a copy of the program started as the peer is the
// sniper's machine. The sniper samples the objects it shows ten times a second; each sample is
// compared with the spy's frames around the same play time, and every object's wrong stretches
// are added up.
//
// Every 10 s of play the sniper's process stalls for 1.5 s (stopped and continued by this process),
// as a busy machine stalls a game: its next frame steps its animations by a quarter of a second
// while its replay clock has run on 1.5 s.
//
// The round must end alike on both machines, the objects must be right at its end, and no object
// may stay wrong for longer than a lost packet sent twice more could explain: the faults this
// guards against left objects wrong for many seconds, or until the next command on them. The
// figures (seconds wrong per 30 s of play, the longest stretch) are printed with each round.
//
// VQ_OBJECTS_ROUND_SECONDS sets the round's length (0: the level's own, 150 s and 210 s; default
// 60); VQ_OBJECTS_STALLS=0 leaves the sniper unstalled; VQ_OBJECTS_DIFFERENCES=1 prints every
// difference; VQ_OBJECTS_SNIPER_LOG=<file> keeps the sniper's log.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"
#include "frontend/game_states.h"
#include "frontend/match_choosers.h"
#include "match/game_packets.h"
#include "match/match_play.h"
#include "match/sniper_client.h"
#include "match/spy_server.h"
#include "match_rig.h"
#include "object_sampler.h"
#include "online/p2p_net_faults.h"
#include "support/child_process.h"
#include "support/test_fixture.h"
#include "world/level.h"

namespace {

using namespace match_rig;
using namespace object_sampler;

constexpr float DT = 1.0f / 60;
constexpr int SAMPLE_FRAMES = 6;  // the sniper samples every 0.1 s
constexpr double SAMPLE_INTERVAL = SAMPLE_FRAMES * double(DT);
// Longer than a command batch lost twice and sent a third time, by a wide margin.
constexpr double LONGEST_WRONG = 3.0;
constexpr double STALL_EVERY = 10.0, STALL_SECONDS = 1.5;

// Stops the sniper's process every STALL_EVERY s of the spy's play and continues it
// STALL_SECONDS later by the frame clock, whatever the spy's machine does meanwhile. None starts in
// the round's last seconds: the sniper's view at the end is checked as it settles, and a stall met
// there leaves it no frames to catch up in before the result (the round is over for the player).
struct sniper_stalls {
  pid_t pid = -1;
  bool on = true, stopped = false;
  double next = STALL_EVERY, resume_at = 0;
  uint32_t count = 0;
  void Frame(bool playing, double play_time, double now) {
    if (!on || pid <= 0) return;
    if (stopped) {
      if (now >= resume_at) Continue();
    } else if (playing && play_time >= next && MatchTime < CurrentMatchDuration - (STALL_SECONDS + LONGEST_WRONG)) {
      stopped = kill(pid, SIGSTOP) == 0;
      resume_at = now + STALL_SECONDS;
      next += STALL_EVERY;
      count += stopped ? 1 : 0;
    }
  }
  void Continue() {
    if (stopped) kill(pid, SIGCONT);
    stopped = false;
  }
};

double Setting(const char* name, double fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atof(text) : fallback;
}

p2p_net_faults LossyPath(uint32_t seed) {
  p2p_net_faults f;
  f.loss = Setting("VQ_OBJECTS_LOSS", 0.05);
  f.delay_ms = uint32_t(Setting("VQ_OBJECTS_DELAY_MS", 100));
  f.jitter_ms = uint32_t(Setting("VQ_OBJECTS_JITTER_MS", 30));
  f.seed = uint32_t(Setting("VQ_OBJECTS_SEED", seed));
  return f;
}

// The round's length: the level's own, or shorter. Returns it.
float SetRoundLength(const char* level_name) {
  const char* text = std::getenv("VQ_OBJECTS_ROUND_SECONDS");
  const float seconds = text ? float(std::atof(text)) : 60.0f;
  for (level* l : Levels)
    if (std::string(l->Name()) == level_name) {
      if (seconds > 0) l->MatchDuration = seconds;
      return l->MatchDuration;
    }
  return seconds;
}

// How long a side may take to reach the end of a round of `seconds`: the set-up, the time the
// spy's watch may add, the stalls, the result's wait, and a loaded machine's slower frames.
int RoundGuard(float seconds) { return int(seconds * 1.5f) + 60; }

// The set-up's choosers: the known game type, and as many missions as each checkbox chooser asks
// for in its title (the Parlour's game asks for two, the Ballroom's for three), the statue
// missions kept first, then on.
bool IsStatueMission(const char* name) {
  const std::string n = name ? name : "";
  return n.rfind("Inspect", 0) == 0 || n.rfind("Swap", 0) == 0;
}

void ChooseKnownMissions(float, const char* title, uint32_t num_rows, const char* const* rows, const char*,
                         uint32_t flags, const uint8_t* row_flags, float) {
  if (!num_rows) return;
  const std::string heading = title ? title : "";
  if (heading == "Choose Game Type") {
    ChooserIndex = 0;
    ChooserChosen = 1;
    return;
  }
  const uint32_t last = num_rows - 1;
  ChooserIndex = last;
  ChooserChosen = 1;
  if (!(flags & 0x40) || (row_flags[last] & 1)) return;
  const size_t digit = heading.find_first_of("0123456789");
  const uint32_t wanted = digit == std::string::npos ? 0 : uint32_t(std::atoi(heading.c_str() + digit));
  uint32_t ticked = 0;
  for (uint32_t i = 0; i < last; ++i) ticked += (row_flags[i] & 2) ? 1 : 0;
  // Too few: tick one, a statue mission first; too many: untick one, a statue mission last.
  const bool tick = ticked < wanted;
  for (const bool statue : {tick, !tick})
    for (uint32_t i = 0; i < last; ++i)
      if (IsStatueMission(rows[i]) == statue && bool(row_flags[i] & 2) != tick) {
        ChooserIndex = i;
        return;
      }
}

class MatchObjectsE2ETest : public VqAssertTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MatchObjectsE2ETest, TheSniperShowsTheObjectsAsTheSpyHadThemOverALossyPath) {
  const char* level_name = GetParam();
  const p2p_net_faults faults = LossyPath(57);
  if (std::getenv("VQ_OBJECTS_SPY_LOG")) {
    SetLogPipeWriter(nullptr);
    SetLogToConsole(true);
  }
  ASSERT_EQ(LoadGame("vq-objects-e2e-root"), "");
  const int guard = RoundGuard(SetRoundLength(level_name));
  test_child child;
  std::vector<std::string> environment = {"VQ_OBJECTS_SNIPER=1", PeerDataSetting(DataDir()), RoundLengthSetting(),
                                          "VQ_OBJECTS_GUARD=" + std::to_string(guard),
                                          "VELQUIST_NET_LOSS=" + std::to_string(faults.loss),
                                          "VELQUIST_NET_DELAY_MS=" + std::to_string(faults.delay_ms),
                                          "VELQUIST_NET_JITTER_MS=" + std::to_string(faults.jitter_ms),
                                          "VELQUIST_NET_SEED=" + std::to_string(faults.seed + 1)};
  if (const char* log = std::getenv("VQ_OBJECTS_SNIPER_LOG")) environment.push_back(std::string("VQ_OBJECTS_SNIPER_LOG=") + log);
  ASSERT_TRUE(StartTestChild("MatchObjectsSniperChild.Sniper", environment, &child));
  ScriptSpySetup(DataDir(), level_name, &ChooseKnownMissions);

  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  p2p::net_faults_ = faults;
  IP2PSocket* s = MakeSocket();
  PeerPipe pipe_end(child.from_child, child.to_child);
  std::vector<spy_frame> frames;
  sniper_stalls stalls;
  stalls.pid = child.pid;
  stalls.on = !std::getenv("VQ_OBJECTS_STALLS") || std::atoi(std::getenv("VQ_OBJECTS_STALLS")) != 0;
  uint32_t spy_result = 0;
  float play_seconds = 0;
  {
    link_end spy(s);
    ASSERT_TRUE(RunFrames([&] { pipe_end.Exchange(notify, s); }, [] { return network::GetConnectionState() == 5; }));
    frontend::SetupForSpy();
    const spy_round round = PlaySpyRound(pipe_end, notify, s, guard, [&] {
      GameFrame(DT);
      const bool playing = GameState == SPY_SERVER_PLAYING;
      if (playing) frames.push_back({network::GetPlayTime(), SampleObjects()});
      stalls.Frame(playing, network::GetPlayTime(), FrameClock);
    });
    stalls.Continue();
    spy_result = LastGameResult;
    play_seconds = CurrentMatchDuration;
    EXPECT_TRUE(round.over) << "state " << GameState;
    EXPECT_EQ(GameState, uint32_t(SPY_SERVER_RESULTS));
    EXPECT_TRUE(round.reported);
  }
  p2p::net_faults_ = {};

  EXPECT_EQ(spy_result, 6u) << "the spy runs out of time";
  wrong_time_meter meter(SAMPLE_INTERVAL);
  std::string sniper_result, sniper_faults, first_off;
  uint32_t samples = 0, end_samples = 0;
  for (const std::string& line : pipe_end.report) {
    if (line.rfind("result ", 0) == 0) sniper_result = line.substr(7);
    if (line.rfind("faults ", 0) == 0) sniper_faults = line.substr(7);
    if (line.rfind("failure", 0) == 0) ADD_FAILURE() << "sniper: " << line;
    double t = 0;
    std::vector<object_state> objects;
    if (line.rfind("objects ", 0) == 0 && ParseSample(line, &t, &objects)) {
      ++samples;
      const std::vector<difference> off = CompareSampleByObject(t, objects, frames);
      meter.Add(t, off);
      if (std::getenv("VQ_OBJECTS_DIFFERENCES"))
        for (const difference& d : off) std::printf("difference %s\n", d.text.c_str());
      if (first_off.empty() && !off.empty()) first_off = off.front().text;
    }
    if (line.rfind("end-objects ", 0) == 0 && ParseSample(line.substr(4), &t, &objects)) {
      ++end_samples;
      for (const difference& d : CompareSampleByObject(t, objects, frames)) ADD_FAILURE() << "at the end: " << d.text;
    }
  }
  meter.Finish();
  EXPECT_EQ(sniper_result, "2");
  p2p_net_faults sniper_side = faults;
  ++sniper_side.seed;
  EXPECT_EQ(sniper_faults, DescribeNetFaults(sniper_side));
  EXPECT_GE(samples, uint32_t(play_seconds / SAMPLE_INTERVAL / 2));
  EXPECT_EQ(end_samples, 1u);
  const double per_30 = play_seconds > 0 ? meter.total * 30.0 / play_seconds : 0;
  std::printf("%s over a lossy path, %u stalls: %u samples of %.0f s of play; objects wrong %.2f s in all (%.2f s per "
              "30 s), %zu objects ever wrong, the longest %.2f s (%s from %.2f)\n",
              level_name, stalls.count, samples, double(play_seconds), meter.total, per_30, meter.by_object.size(),
              meter.longest, meter.longest_key.c_str(), meter.longest_from);
  if (stalls.on) {
    EXPECT_GE(stalls.count, uint32_t(play_seconds / STALL_EVERY) - 1);
  }
  EXPECT_LE(meter.longest, LONGEST_WRONG) << meter.longest_key << " from " << meter.longest_from << "; the first "
                                          << "difference: " << first_off;

  EXPECT_TRUE(StopPeer(child, s));
  EndGame();
  std::vector<std::string> asserts = TakeAsserts();
  std::erase_if(asserts, [](const std::string& a) { return a == "texid" || a == "tex_id"; });
  EXPECT_EQ(asserts, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Levels, MatchObjectsE2ETest, ::testing::Values("Parlour", "Ballroom"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The sniper's machine, run only inside the process the test above starts: it plays through its
// states, samples the objects it shows, reports on its standard output and waits to be killed.
class MatchObjectsSniperChild : public VqAssertTest {};

TEST_F(MatchObjectsSniperChild, Sniper) {
  if (!std::getenv("VQ_OBJECTS_SNIPER")) GTEST_SKIP() << "only as the peer process of MatchObjectsE2ETest";
  PeerPipe pipe_end = PeerProcessPipe("VQ_OBJECTS_SNIPER_LOG");
  const std::string data_directory = StartSniperPeer(pipe_end, "vq-objects-e2e-root");

  RecordingNotify notify;
  if (!g_pJingleWrapper->Init(&notify, "VelquistP2P", false)) std::exit(1);
  pipe_end.WriteLine("sniper faults " + (p2p::net_faults_.active() ? DescribeNetFaults(p2p::net_faults_) : "none"));
  IP2PSocket* s = MakeSocket();
  std::vector<std::string> failures;
  {
    link_end sniper(s);
    ConnectSniperPeer(pipe_end, notify, s, failures);
    sniper_samples samples;
    samples.every = SAMPLE_FRAMES;
    const char* guard = std::getenv("VQ_OBJECTS_GUARD");
    const std::string failed = PlaySniperRound(pipe_end, notify, s, guard ? std::atoi(guard) : 120, DT, [&](bool playing) {
      samples.AfterFrame(playing, [&](const std::string& line) { pipe_end.WriteLine(line); });
    });
    if (!failed.empty()) failures.push_back(failed);
    pipe_end.WriteLine(samples.EndLine());
    pipe_end.WriteLine("sniper result " + std::to_string(LastGameResult));
    std::vector<std::string> asserts = TakeAsserts();
    for (const std::string& a : asserts)
      if (a != "texid" && a != "tex_id") pipe_end.WriteLine("sniper failure: assertion " + a);
    EndPeerReport(pipe_end, failures, notify, s);
  }
  std::filesystem::remove_all(data_directory);
  std::exit(1);
}

}  // namespace
