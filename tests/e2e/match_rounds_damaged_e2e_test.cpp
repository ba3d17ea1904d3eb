// Whole rounds of the real game between two processes (the built content's Parlour, the spy run
// by the AI until the time runs out) in which one packet is damaged on the way. From the spy: the
// level in its round length (read as another length), the game type and the missions in their
// play id (read as another play's and dropped), their type (read as a packet of another kind),
// their body (refused as damaged) or read as another valid choice, the cast in its play id, and
// the out-of-time result in its play id, its body or its type (read as the missions won). From
// the sniper: the acceptance in its play id. The spy's machine is this process, the sniper's a copy
// of the program started as the peer; the side that sends the packet damages it as it goes out.
// Both run their real states and the front end's escapes and boxes.
//
// Each round must end on both machines: with the results of the same round, or without them on
// both, each with a box that says so, the spy's machine within its wait for the sniper's answer.
// The two tallies of the match must agree. The sniper must never be offered settings that are not
// all the Spy's. Each machine must send only its own side's packet types, also after the round.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/arithmetic_coder.h"
#include "frontend/game_states.h"
#include "frontend/invitations.h"
#include "frontend/match_choosers.h"
#include "frontend/match_menu.h"
#include "frontend/modal_stack.h"
#include "match/game_packets.h"
#include "match/match_play.h"
#include "match/sniper_client.h"
#include "match/spy_server.h"
#include "match_rig.h"
#include "match_wire_types.h"
#include "shell/dispatch.h"
#include "shell/shared_routines.h"
#include "support/child_process.h"
#include "support/test_fixture.h"
#include "world/level.h"

namespace {

using namespace match_rig;

constexpr float DT = 1.0f / 60;
constexpr float ROUND_SECONDS = 5.0f;

enum damage : int {
  INTACT,
  RESULT_PLAY_ID,
  RESULT_BODY,
  CAST_PLAY_ID,
  ACCEPT_PLAY_ID,
  LEVEL_LENGTH,
  TYPE_PLAY_ID,
  TYPE_KIND,
  TYPE_BODY,
  TYPE_MISREAD,
  MISSIONS_PLAY_ID,
  MISSIONS_KIND,
  MISSIONS_BODY,
  MISSIONS_MISREAD,
  RESULT_KIND,
};

// The packet a damage strikes, and whether the sniper's machine sends it.
uint8_t Target(damage how) {
  switch (how) {
    case CAST_PLAY_ID: return network::TYPE_CAST;
    case ACCEPT_PLAY_ID: return network::TYPE_ACCEPT;
    case LEVEL_LENGTH: return network::TYPE_LEVEL;
    case TYPE_PLAY_ID: case TYPE_KIND: case TYPE_BODY: case TYPE_MISREAD: return network::TYPE_GAME_TYPE;
    case MISSIONS_PLAY_ID: case MISSIONS_KIND: case MISSIONS_BODY: case MISSIONS_MISREAD: return network::TYPE_MISSIONS;
    default: return network::TYPE_SPY_OUT_OF_TIME;
  }
}
bool SniperSends(damage how) { return how == ACCEPT_PLAY_ID; }

// A coded packet read field by field with the limits it was written with and written again, each
// value passed through `change` (its field number and value in, the value out): a damage that
// leaves a packet that reads cleanly, only with another value.
class recoder {
 public:
  recoder(const uint8_t* data, uint32_t size) : d_(data, size) {}
  uint32_t Bits(uint32_t bits) { return Put(d_.decode_bits(bits), [&](uint32_t v) { e_.encode_bits(v, bits); }); }
  uint32_t Symbol(uint32_t limit) { return Put(d_.decode(limit), [&](uint32_t v) { e_.encode(v, limit); }); }
  void Bytes(uint32_t n) {
    std::vector<uint8_t> b(n);
    d_.decode_bytes(b.data(), n);
    e_.encode_bytes(b.data(), n);
  }
  std::vector<uint8_t> Done() {
    const uint8_t* out = nullptr;
    const uint32_t n = e_.get_bytes(&out);
    return std::vector<uint8_t>(out, out + n);
  }
  // The packet read was exactly its fields.
  bool Clean() { return !d_.underflowed() && d_.on_last_byte(); }
  uint32_t field = 0;
  std::function<uint32_t(uint32_t field, uint32_t value)> change = [](uint32_t, uint32_t v) { return v; };

 private:
  template <typename W>
  uint32_t Put(uint32_t value, W write) {
    write(change(field++, value));
    return value;
  }
  arithmetic_decoder d_;
  arithmetic_encoder e_;
};

// The packet `walk` reads, with the one field changed; the new packet must read cleanly.
std::vector<uint8_t> Recode(const std::vector<uint8_t>& m, uint32_t field, std::function<uint32_t(uint32_t)> change,
                            const std::function<void(recoder&)>& walk) {
  recoder r(m.data(), uint32_t(m.size()));
  r.change = [&](uint32_t f, uint32_t v) { return f == field ? change(v) : v; };
  walk(r);
  std::vector<uint8_t> out = r.Done();
  recoder check(out.data(), uint32_t(out.size()));
  walk(check);
  EXPECT_TRUE(check.Clean()) << "the damaged packet must still read cleanly";
  return out;
}

// The level packet with another round length (its field 2): type, play id, length, the static net
// ids, the level's name and party size, the content digest.
std::vector<uint8_t> OtherRoundLength(const std::vector<uint8_t>& m) {
  return Recode(m, 2, [](uint32_t v) { return v + 79; }, [](recoder& r) {
    r.Bits(8), r.Bits(16), r.Bits(32);
    while (r.Symbol(256) != 0) r.Bits(32);
    r.Bytes(r.Symbol(256));
    r.Symbol(256);
    r.Bytes(16);
  });
}

// The game type packet naming the level's next game type.
std::vector<uint8_t> OtherGameType(const std::vector<uint8_t>& m) {
  const uint32_t n = Level ? uint32_t(Level->GameTypes.size()) : 1;
  return Recode(m, 2, [n](uint32_t v) { return (v + 1) % n; }, [n](recoder& r) { r.Bits(8), r.Bits(16), r.Symbol(n); });
}

// The missions packet with the first mission's flag turned over.
std::vector<uint8_t> OtherMissions(const std::vector<uint8_t>& m) {
  uint32_t first = 0;
  while (first < situations::NumAllSituations && !situations::AllSituations[first]->IsMission) ++first;
  return Recode(m, 2 + first, [](uint32_t v) { return v ^ 1; }, [](recoder& r) {
    r.Bits(8), r.Bits(16);
    for (uint32_t i = 0; i < situations::NumAllSituations; ++i) r.Symbol(2);
  });
}

// The socket as the game sees it, damaging the first message of one type as it goes out, and
// noting the type of every message the game sends with the state it is sent in.
class damaging_transport final : public forwarding_transport {
 public:
  damaging_transport(network::PeerTransport* inner, damage how) : forwarding_transport(inner), how_(how) {}
  int Send(const void* data, uint32_t length, bool reliable, bool nagle) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (length) sent.insert(match_wire::Sent(p[0]));
    if (how_ == INTACT || damaged || length < 3 || p[0] != Target(how_)) return inner_->Send(data, length, reliable, nagle);
    damaged = true;
    std::vector<uint8_t> m(p, p + length);
    // The play id is the 16 raw bits after the type: its low byte is the third.
    switch (how_) {
      case RESULT_BODY: case TYPE_BODY: case MISSIONS_BODY: m.push_back(0x5A); break;
      case TYPE_KIND: case MISSIONS_KIND: m[0] ^= 0x20; break;
      case RESULT_KIND: m[0] = network::TYPE_SPY_MISSIONS_WIN; break;
      case LEVEL_LENGTH: m = OtherRoundLength(m); break;
      case TYPE_MISREAD: m = OtherGameType(m); break;
      case MISSIONS_MISREAD: m = OtherMissions(m); break;
      default: m[2] ^= 0x40; break;
    }
    const int sent = inner_->Send(m.data(), uint32_t(m.size()), reliable, nagle);
    return sent == int(m.size()) ? int(length) : sent;
  }
  bool damaged = false;
  std::set<std::string> sent;

 private:
  damage how_;
};

struct damaging_link {
  damaging_link(IP2PSocket* s, damage how) : transport(s), damager(&transport, how), lobby(&damager) {
    network::SetLobbyConnection(&lobby);
  }
  ~damaging_link() { network::SetLobbyConnection(nullptr); }
  online::P2PPeerTransport transport;
  damaging_transport damager;
  network::LoopbackLobby lobby;
};

class counting_lobby : public frontend::match_lobby {
 public:
  bool HasClient() override { return true; }
  int State() override { return network::LOBBY_IN_MATCH; }
  void ReturnToMatch() override { ++returned; }
  int returned = 0;
};

// What each machine shows when the round is over: the boxes, and the match's tally.
std::vector<std::string> Boxes;

uint32_t TallyGames() {
  const frontend::match_tally& t = frontend::MatchTally;
  return t.SpyMissionWins + t.SpyTimeouts + t.SpyShotBySniper + t.SpyCivilianShot + t.SniperShotSpy +
         t.SniperShotCivilian + t.SniperSpyMissionWins + t.SniperSpyTimeouts;
}

// The front end's escapes and boxes as the program has them, boxes noted; the results screen
// counts the round into the match's tally as it does when first drawn.
void InstallFrontEndEnds(counting_lobby* lobby) {
  frontend::SetMatchLobby(lobby);
  frontend::ModalStack.clear();
  frontend::MatchTally = {};
  frontend::MatchTallyCounted = 0;
  Boxes.clear();
  FrontEnd.EscapeToMatchMenu = [](bool told) { frontend::EscapeToMatchMenuFromMatch(told); };
  FrontEnd.ShowModalMessage = [](const char* message, const char* title) {
    Boxes.push_back(title ? title : "");
    frontend::ShowModalMessage(message, title, nullptr, false, false);
  };
  FrontEnd.CommonResults = [](float, const char*) { frontend::CountMatchResultOnce(LastGameResult); };
}

// The state the player is in once the boxes are answered.
uint32_t StateUnderBoxes() {
  return frontend::ModalStack.empty() ? GameState : frontend::ModalStack.front().SavedGameState;
}

std::vector<std::string> AllBoxes() {
  std::vector<std::string> all = Boxes;
  for (const frontend::modal_entry& m : frontend::ModalStack)
    if (std::find(Boxes.begin(), Boxes.end(), m.Title) == Boxes.end()) all.push_back(m.Title);
  return all;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& t : v) s += (s.empty() ? "" : "|") + t;
  return s;
}

bool RoundOver() {
  const uint32_t s = StateUnderBoxes();
  return s == SPY_SERVER_RESULTS || s == SNIPER_CLIENT_RESULTS || s == MATCH_MENU;
}

// The game is loaded once for the rounds, one after another as in a match: a second load would
// give its objects other ids, and the peer, loaded afresh, would rightly refuse our content.
class MatchRoundsDamagedE2ETest : public VqAssertTest, public ::testing::WithParamInterface<int> {
 protected:
  static void SetUpTestSuite() {
    loaded_ = LoadGame("vq-damaged-e2e-root");
    for (level* l : Levels) l->MatchDuration = ROUND_SECONDS;
  }
  static void TearDownTestSuite() { EndGame(); }
  static inline std::string loaded_;
};

TEST_P(MatchRoundsDamagedE2ETest, BothMachinesEndTheRoundAlike) {
  const damage how = damage(GetParam());
  test_child child;
  ASSERT_TRUE(StartTestChild("MatchRoundsDamagedSniperChild.Sniper",
                             {"VQ_MATCH_DAMAGED_SNIPER=" + std::to_string(how), PeerDataSetting(DataDir()),
                              RoundLengthSetting(ROUND_SECONDS)},
                             &child));
  ASSERT_EQ(loaded_, "");
  ScriptSpySetup(DataDir(), "Parlour", &ChooseStatueMissions);
  counting_lobby lobby;
  InstallFrontEndEnds(&lobby);

  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* s = MakeSocket();
  PeerPipe pipe_end(child.from_child, child.to_child);
  int frames_waiting = 0;
  bool damaged = false;
  std::set<std::string> spy_sent;
  {
    damaging_link spy(s, SniperSends(how) ? INTACT : how);
    ASSERT_TRUE(RunFrames([&] { pipe_end.Exchange(notify, s); }, [] { return network::GetConnectionState() == 5; }));
    // What the game does between two rounds of a match (the escape to the match menu).
    frontend::ResetGameObjects();
    ResetGameInput();
    network::ResetState();
    frontend::SetupForSpy();
    EXPECT_TRUE(RunFrames(
        [&] {
          pipe_end.Exchange(notify, s);
          if (GameState == SPY_SERVER_WAITING_FOR_RESULTS) ++frames_waiting;
          GameFrame(DT);
        },
        [] { return RoundOver(); }, 150))
        << "the spy's machine is still in state " << GameState;
    // The results screen's first frames (it counts the round), while the sniper's machine ends
    // its round and reports.
    int frames_after = 0;
    EXPECT_TRUE(RunFrames(
        [&] {
          pipe_end.Exchange(notify, s);
          GameFrame(DT);
          ++frames_after;
        },
        [&] { return pipe_end.Ended() && frames_after > 2; }));
    damaged = spy.damager.damaged;
    spy_sent = spy.damager.sent;
  }
  std::string sniper_state, sniper_boxes, sniper_tally, sniper_offered, sniper_damaged;
  std::vector<std::string> sniper_sent;
  for (const std::string& line : pipe_end.report) {
    if (line.rfind("sent ", 0) == 0) sniper_sent.push_back(line.substr(5));
    if (line.rfind("damaged ", 0) == 0) sniper_damaged = line.substr(8);
    if (line.rfind("state ", 0) == 0) sniper_state = line.substr(6);
    if (line.rfind("boxes ", 0) == 0) sniper_boxes = line.substr(6);
    if (line.rfind("tally ", 0) == 0) sniper_tally = line.substr(6);
    if (line.rfind("offered ", 0) == 0) sniper_offered = line.substr(8);
    if (line.rfind("failure", 0) == 0) ADD_FAILURE() << "sniper: " << line;
  }
  EXPECT_EQ(SniperSends(how) ? sniper_damaged == "1" : damaged, how != INTACT) << "the packet to damage never went out";
  const bool results = how == INTACT;
  EXPECT_EQ(StateUnderBoxes(), uint32_t(results ? SPY_SERVER_RESULTS : MATCH_MENU));
  EXPECT_EQ(sniper_state, std::to_string(results ? SNIPER_CLIENT_RESULTS : MATCH_MENU));
  // A round ended without results says so on both machines; the machine that gave up first says
  // why, the other that it was taken back to the match menu.
  const std::string boxes = Join(AllBoxes());
  if (results) {
    EXPECT_EQ(boxes, "");
    EXPECT_EQ(sniper_boxes, "");
  } else {
    EXPECT_NE(boxes, "");
    EXPECT_NE(sniper_boxes, "");
    EXPECT_TRUE(boxes.find("Round Ended") != std::string::npos ||
                sniper_boxes.find("Round Ended") != std::string::npos)
        << boxes << " / " << sniper_boxes;
    EXPECT_GE(lobby.returned, 1) << "the lobby client goes back to the match";
  }
  // The spy's machine waits for the sniper's answer no longer than its bound.
  EXPECT_LE(frames_waiting, int(spy_server::RESULT_ANSWER_WAIT / DT) + 2);
  // Both count the round alike: once each, or not at all.
  EXPECT_EQ(TallyGames(), results ? 1u : 0u);
  EXPECT_EQ(sniper_tally, std::to_string(TallyGames()));
  // Settings are offered for acceptance only when they are all the Spy's.
  const bool setup_damaged = Target(how) != network::TYPE_SPY_OUT_OF_TIME && !SniperSends(how);
  EXPECT_EQ(sniper_offered, setup_damaged ? "0" : "1");
  // Each machine sends only its own side's packets, in every state, however the round ended.
  EXPECT_EQ(match_wire::Foreign(spy_sent, match_wire::SPY_TYPES), std::vector<std::string>{})
      << "types the spy's machine must not send";
  EXPECT_EQ(match_wire::Foreign(sniper_sent, match_wire::SNIPER_TYPES), std::vector<std::string>{})
      << "types the sniper's machine must not send";
  EXPECT_FALSE(sniper_sent.empty()) << "the sniper's sends were not seen";

  EXPECT_TRUE(StopPeer(child, s));
  frontend::ModalStack.clear();
  frontend::SetMatchLobby(nullptr);
  TakeAsserts();
}

std::string DamageName(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"Intact",       "ResultPlayID",  "ResultBody",     "CastPlayID",
                                      "AcceptPlayID", "LevelLength",   "TypePlayID",     "TypeKind",
                                      "TypeBody",     "TypeMisread",   "MissionsPlayID", "MissionsKind",
                                      "MissionsBody", "MissionsMisread", "ResultKind"};
  return names[info.param];
}
INSTANTIATE_TEST_SUITE_P(Damage, MatchRoundsDamagedE2ETest, ::testing::Range(int(INTACT), int(RESULT_KIND) + 1),
                         DamageName);

// The sniper's machine, run only inside the process the test above starts: its real states until
// its round is over, then its report on the pipe; it waits to be killed.
class MatchRoundsDamagedSniperChild : public VqAssertTest {};

TEST_F(MatchRoundsDamagedSniperChild, Sniper) {
  const char* which = std::getenv("VQ_MATCH_DAMAGED_SNIPER");
  if (!which) GTEST_SKIP() << "only as the peer process of MatchRoundsDamagedE2ETest";
  const damage how = damage(std::atoi(which));
  PeerPipe pipe_end = PeerProcessPipe();
  const std::string data_directory = StartSniperPeer(pipe_end, "vq-damaged-e2e-root");
  counting_lobby lobby;
  InstallFrontEndEnds(&lobby);

  RecordingNotify notify;
  if (!g_pJingleWrapper->Init(&notify, "VelquistP2P", false)) std::exit(1);
  IP2PSocket* s = MakeSocket();
  {
    damaging_link sniper(s, SniperSends(how) ? how : INTACT);
    std::vector<std::string> failures;
    ConnectSniperPeer(pipe_end, notify, s, failures);
    bool offered = false;
    auto frame = [&] {
      pipe_end.Exchange(notify, s);
      if (GameState == SNIPER_CLIENT_ACCEPTING) {
        offered = true;
        ChooserIndex = 1;
        ChooserChosen = 1;
      }
      GameFrame(DT);
    };
    if (!RunFrames(frame, [] { return RoundOver(); }, 150))
      failures.push_back("failure: the round did not end, state " + std::to_string(GameState));
    RunFrames(frame, [n = 0]() mutable { return ++n > 2; });
    pipe_end.WriteLine("sniper state " + std::to_string(StateUnderBoxes()));
    pipe_end.WriteLine("sniper boxes " + Join(AllBoxes()));
    pipe_end.WriteLine("sniper tally " + std::to_string(TallyGames()));
    pipe_end.WriteLine(std::string("sniper offered ") + (offered ? "1" : "0"));
    pipe_end.WriteLine(std::string("sniper damaged ") + (sniper.damager.damaged ? "1" : "0"));
    for (const std::string& t : sniper.damager.sent) pipe_end.WriteLine("sniper sent " + t);
    EndPeerReport(pipe_end, failures, notify, s);
  }
  std::filesystem::remove_all(data_directory);
  std::exit(1);
}

}  // namespace
