// The lobby as each player's game sees it: the real velquist-lobby program and a real KDC on
// loopback, the game's own lobby client for the players who watch (one in a room, one at the room
// chooser), and protocol clients for the players who come and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "base/arithmetic_coder.h"
#include "lobby/codec_client.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_client.h"
#include "support/kdc.h"
#include "support/server_process.h"
#include "support/test_fixture.h"

using namespace lobby;

namespace {

chat_message Chat(uint32_t kind, const std::string& text) {
  chat_message m;
  m.Kind = kind;
  m.Text = text;
  return m;
}

class LobbyViewsNet : public KdcSuite<VqTest> {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    ASSERT_NE(kdc_, nullptr) << start_error_;
    krb5_settings::Domain = kdc_->Domain();
    krb5_settings::Realm = kdc_->Realm();
    krb5_settings::KdcHost = "127.0.0.1";
    krb5_settings::KdcPort = kdc_->Port();
    port_ = FreeLoopbackPort();
    ASSERT_TRUE(worker_.Start());
    ASSERT_TRUE(dns_.Start());
  }
  void TearDown() override {
    views_.clear();
    clients_.clear();
    server_.Stop();
    if (HasFailure()) fprintf(stderr, "---- server log ----\n%s", ReadFile(DataPath("server.log")).c_str());
    worker_.Stop();
    dns_.Stop();
    wrappers_.clear();
    VqTest::TearDown();
  }

  void StartServer(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{LobbyServerProgram(), "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                  "--db", DataPath("lobby.db"), "--keytab", kdc_->ServiceKeytab(), "--service",
                                  kdc_->ServiceName(), "--realm", kdc_->Realm(), "--domain", kdc_->Domain()};
    CopyCleanLobbyDatabase(args, DataPath("lobby.db"));
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(server_.Start(args, DataPath("server.log"), port_)) << ReadFile(DataPath("server.log"));
  }

  // The user's Kerberos wrapper, logged in, one per user for the whole test.
  async_krb5_wrapper& Krb5(const std::string& user) {
    auto found = krb5_.find(user);
    if (found != krb5_.end()) return *found->second;
    std::filesystem::create_directories(DataPath(user));
    auto w = std::make_unique<async_krb5_wrapper>();
    w->SetClientDirectory(DataPath(user).c_str(), "Velquist-");
    EXPECT_EQ(w->CreateKeytab(user.c_str(), kdc_->Password(user).c_str()), 0);
    EXPECT_EQ(Poll(*w, [&] { return w->Login(false); }), 0) << user;
    krb5_[user] = w.get();
    wrappers_.push_back(std::move(w));
    return *krb5_[user];
  }
  // A player who comes and goes, speaking the protocol with the shared codec.
  codec_client& Client(const std::string& user) {
    clients_.push_back(std::make_unique<codec_client>(Krb5(user), port_));
    EXPECT_TRUE(clients_.back()->connected_);
    return *clients_.back();
  }
  void Leave(codec_client& c) {
    std::erase_if(clients_, [&](const auto& p) { return p.get() == &c; });
  }
  // A player who watches, with the game's lobby client.
  LobbyClient& View(const std::string& user) {
    async_krb5_wrapper& krb5 = Krb5(user);
    views_.push_back(std::make_unique<LobbyClient>(0, 1, 2805, 0, false, talk_base::Thread::Current(), &worker_,
                                                   &dns_, nullptr, "127.0.0.1", port_, kdc_->ServiceName().c_str(),
                                                   false, &krb5));
    return *views_.back();
  }

  // Runs the frames of every view until `done` (a hang guard, not a timing check).
  bool Pump(const std::function<bool()>& done, int guard_seconds = 30) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(guard_seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      talk_base::Thread::Current()->ProcessMessages();
      for (auto& v : views_) v->Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Frames for a while, whatever happens in them.
  void PumpFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    Pump([&] { return std::chrono::steady_clock::now() > end; });
  }
  // Logged in and at the room chooser.
  bool Choose(LobbyClient& v) {
    v.SetStateChoosing();
    return Pump([&] {
      std::vector<available_server> servers;
      v.GetAvailableServers(servers);
      return !servers.empty() || v.State == LOGIN_FAILED;
    }) && v.State == CHOOSING;
  }
  // In the first room.
  bool Enter(LobbyClient& v) {
    if (!Choose(v)) return false;
    std::vector<available_server> servers;
    v.GetAvailableServers(servers);
    v.ChooseServer(servers[0].ServerID, 1);
    return Pump([&] { return v.State == IN_LOBBY || v.State == LOGIN_FAILED; }) && v.State == IN_LOBBY;
  }
  std::string Service() const { return kdc_->ServiceName(); }
  static const LobbyClient::client* Record(LobbyClient& v, uint32_t id) {
    return v.Servers.size() == 1 ? v.Servers[0]->FindClient(id) : nullptr;
  }

  uint16_t port_ = 0;
  ServerProcess server_;
  talk_base::Thread worker_, dns_;
  std::vector<std::unique_ptr<async_krb5_wrapper>> wrappers_;
  std::map<std::string, async_krb5_wrapper*> krb5_;
  std::vector<std::unique_ptr<codec_client>> clients_;
  std::vector<std::unique_ptr<LobbyClient>> views_;
};

// Players leave and others arrive in the same second: the newcomer never has the id of the player
// who just left, so a game in the room and a game at the room chooser both stay in the lobby and
// list the newcomer under his own name.
TEST_F(LobbyViewsNet, ANewcomerNeverTakesTheIdOfAPlayerWhoJustLeft) {
  StartServer();
  LobbyClient& alice = View("alice");
  ASSERT_TRUE(Enter(alice));
  LobbyClient& dave = View("dave");
  ASSERT_TRUE(Choose(dave));
  // A game that falls back to the room chooser logs in again: a new record of the lobby.
  const uint32_t dave_record = dave.Servers[0]->ID;

  codec_client* present = &Client("bob");
  ASSERT_TRUE(present->Enter(Service()));
  const char* names[] = {"bob", "carol"};
  for (int round = 0; round < 4; ++round) {
    const uint32_t left_id = present->ID();
    ASSERT_TRUE(Pump([&] { return Record(alice, left_id) && Record(dave, left_id); })) << "round " << round;
    Leave(*present);
    ASSERT_TRUE(Pump([&] {
      const LobbyClient::client* gone = Record(alice, left_id);
      return gone && gone->State == LOBBY_PLAYER_LIST_PLAYER_NUM_STATES;
    })) << "round " << round;
    // The next one at once, while the games still hold the leaver's record.
    const std::string name = names[(round + 1) % 2];
    present = &Client(name);
    ASSERT_TRUE(present->Enter(Service())) << name;
    EXPECT_NE(present->ID(), left_id) << "round " << round;
    const uint32_t id = present->ID();
    EXPECT_TRUE(Pump([&] {
      const LobbyClient::client* a = Record(alice, id);
      const LobbyClient::client* d = Record(dave, id);
      return (a && a->Username == name && d && d->Username == name) || alice.State != IN_LOBBY ||
             dave.State != CHOOSING;
    })) << "round " << round;
    EXPECT_EQ(alice.State, IN_LOBBY) << "round " << round;
    EXPECT_EQ(dave.State, CHOOSING) << "round " << round;
    ASSERT_EQ(dave.Servers.size(), 1u);
    EXPECT_EQ(dave.Servers[0]->ID, dave_record) << "round " << round;
  }
}

// The welcome line counts the player records of the lobby: every game, in a room or at the room
// chooser, holds one for each player who has joined the lobby, and none for a player still at
// the room chooser, himself included.
TEST_F(LobbyViewsNet, EveryGameCountsThePlayersInTheLobbyAlike) {
  StartServer();
  LobbyClient& alice = View("alice");
  ASSERT_TRUE(Enter(alice));
  LobbyClient& dave = View("dave");
  ASSERT_TRUE(Choose(dave));
  LobbyClient& bob = View("bob");
  ASSERT_TRUE(Enter(bob));
  auto counts = [&] {
    std::string n;
    for (LobbyClient* v : {&alice, &dave, &bob})
      n += std::to_string(v->Servers.size() == 1 ? v->Servers[0]->Clients.size() : 0) + " ";
    return n;
  };
  auto all_count = [&](size_t people) {
    const std::string n = std::to_string(people) + " ";
    return Pump([&] { return counts() == n + n + n; }, 10);
  };
  EXPECT_TRUE(all_count(2)) << counts();
  // One more at the room chooser, then in a room; then he goes.
  codec_client& carol = Client("carol");
  ASSERT_EQ(carol.Login(Service()), TYPE_LOBBY_LOGIN_ACCEPTED_PACKET);
  ASSERT_TRUE(carol.Await(carol.players));
  EXPECT_EQ(carol.players.Players.size(), 2u);
  EXPECT_TRUE(all_count(2)) << counts();
  ASSERT_EQ(carol.Join(1), 1u);
  EXPECT_EQ(carol.players.Players.size(), 3u);
  EXPECT_TRUE(all_count(3)) << counts();
  Leave(carol);
  // Kept a moment as leaving, then gone from every game.
  EXPECT_TRUE(all_count(2)) << counts();
  EXPECT_EQ(alice.State, IN_LOBBY);
  EXPECT_EQ(dave.State, CHOOSING);
}

// The update that says a player went away or came back, coded by hand as the lobby protocol lays
// it out: one change of that player, no idle or statistics change, the new state, the away change.
std::vector<uint8_t> AwayUpdateBytes(uint32_t id, uint32_t new_state, const std::string& text, uint32_t stamp) {
  arithmetic_encoder e;
  e.encode(2, 3);
  e.encode(LOBBY_PROTOCOL_VERSION, 1009);
  e.encode(TYPE_LOBBY_PLAYER_LIST_UPDATE_PACKET, 101);
  e.encode_bits(id, 32);  // MinID
  e.encode_bits(id, 32);  // MaxID
  e.encode(1, 3);         // a change
  e.encode(0, 1);         // of the one id of the range
  e.encode(0, 3);         // idle: none
  e.encode(0, 2);         // statistics: none
  e.encode(new_state + 1, 5);
  if (text.empty()) {
    e.encode(1, 3);  // back
  } else {
    e.encode(2, 3);
    e.encode(uint32_t(text.size()), 256);
    e.encode_bytes(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    e.encode_bits(stamp, 32);
  }
  e.encode(0, 3);  // end of the changes
  const uint8_t* bytes = nullptr;
  const uint32_t n = e.get_bytes(&bytes);
  return std::vector<uint8_t>(bytes, bytes + n);
}

// The next player update about `id` as it came on the wire.
std::vector<uint8_t> NextUpdateOf(codec_client& c, uint32_t id, player_update* decoded) {
  std::vector<uint8_t> payload;
  for (int type; (type = c.Next(payload)) >= 0;) {
    player_list_update_message m;
    if (type == TYPE_LOBBY_PLAYER_LIST_UPDATE_PACKET && Decode(payload, m) && m.Updates.size() == 1 &&
        m.Updates[0].ID == id) {
      *decoded = m.Updates[0];
      return payload;
    }
  }
  return {};
}

// /away, /afk and /dnd are a state change that every game sees at once, in a room or joining
// later: away he shows as "Away" and cannot be invited, back he shows "In Room" and can. Whoever
// whispers to him while he is away reads his away text.
TEST_F(LobbyViewsNet, GoingAwayAndComingBackIsAStateEveryoneSees) {
  StartServer();
  LobbyClient& alice = View("alice");
  ASSERT_TRUE(Enter(alice));
  codec_client& dave = Client("dave");  // reads the bytes
  ASSERT_TRUE(dave.Enter(Service()));
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service()));
  const uint32_t b = bob.ID();
  auto shows = [&](LobbyClient& v, const char* text, bool invitable) {
    return Pump(
        [&] {
          const LobbyClient::client* r = Record(v, b);
          return r && std::string(v.GetPlayerStateText(r)) == text && ((r->Flags & 1) != 0) == invitable;
        },
        10);
  };
  ASSERT_TRUE(shows(alice, "In Room", true));

  const uint32_t before = uint32_t(time(nullptr));
  ASSERT_TRUE(bob.Send(Chat(6, "gone fishing")));
  EXPECT_TRUE(shows(alice, "Away", false));
  player_update u;
  const std::vector<uint8_t> wire = NextUpdateOf(dave, b, &u);
  EXPECT_GE(u.AwayTimestamp, before);
  EXPECT_LE(u.AwayTimestamp, uint32_t(time(nullptr)));
  EXPECT_EQ(wire, AwayUpdateBytes(b, 1, "gone fishing", u.AwayTimestamp));

  // A player who joins now sees him away; a whisper reaches him and brings his away text back.
  LobbyClient& carol = View("carol");
  ASSERT_TRUE(Enter(carol));
  EXPECT_TRUE(shows(carol, "Away", false));
  EXPECT_EQ(Record(carol, b)->AwayText, "gone fishing");
  alice.ClearLobbyMessages(false);
  alice.SendChat(CHAT_COMMAND_ID_WHISPER, b, 0, "there?");
  lobby_message_list whispered;
  ASSERT_TRUE(bob.Await(whispered));
  ASSERT_EQ(whispered.Messages.size(), 1u);
  EXPECT_EQ(whispered.Messages[0].Text, "there?");
  EXPECT_TRUE(Pump([&] {
    return std::any_of(alice.LobbyMessages.begin(), alice.LobbyMessages.end(), [](const lobby_message& m) {
      return m.Kind == 3 && m.Text == "bob is away: gone fishing";
    });
  }));

  // Back: everybody sees him in the room again, and may invite him.
  ASSERT_TRUE(bob.Send(Chat(6, "")));
  EXPECT_TRUE(shows(alice, "In Room", true));
  EXPECT_TRUE(shows(carol, "In Room", true));
  EXPECT_EQ(Record(carol, b)->AwayText, "");
  EXPECT_EQ(NextUpdateOf(dave, b, &u), AwayUpdateBytes(b, 0, "", 0));
  ASSERT_TRUE(carol.Invite(b, carol.DefaultRoomID));
  invitation_message invited;
  ASSERT_TRUE(bob.Await(invited));
  EXPECT_EQ(invited.InviterID, carol.ClientID);
}

}  // namespace
