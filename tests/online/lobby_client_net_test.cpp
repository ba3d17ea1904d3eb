// The lobby client against the real lobby server program and a real KDC on loopback: logins that
// work and logins that fail, the lists, rooms and chat as two players see them, and the lobby's
// silence and keep-alive rules on a moved clock.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/arithmetic_coder.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_client.h"
#include "online/lobby_client_harness.h"
#include "support/database_holder.h"
#include "support/kdc.h"
#include "support/test_fixture.h"
#include "update_test_server.h"

using namespace lobby;

namespace {

// One player: a Kerberos wrapper of its own and a lobby client.
struct player {
  std::unique_ptr<async_krb5_wrapper> krb5;
  std::unique_ptr<LobbyClient> lobby;
};

class LobbyClientNet : public KdcSuite<VqTest> {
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
    talk_base::SetTimeOffsetForTesting(0);
    players_.clear();
    server_.Stop();
    const std::string log = ReadFile(DataPath("server.log"));
    if (HasFailure()) fprintf(stderr, "---- server log ----\n%s", log.c_str());
    worker_.Stop();
    dns_.Stop();
    VqTest::TearDown();
  }

  void StartServer(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{LobbyServerProgram(), "--port", std::to_string(port_), "--bind", "127.0.0.1", "--db", DataPath("lobby.db"),
                                  "--keytab", kdc_->ServiceKeytab(), "--service", kdc_->ServiceName(),
                                  "--realm", kdc_->Realm(), "--domain", kdc_->Domain()};
    CopyCleanLobbyDatabase(args, DataPath("lobby.db"));
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(server_.Start(args, DataPath("server.log"), port_)) << ReadFile(DataPath("server.log"));
  }

  // A player whose keytab was made from `password` (the right one unless given).
  LobbyClient& Player(const std::string& user, const std::string* password = nullptr, bool lan = false,
                      const char* master_host = "127.0.0.1", uint16_t master_port = 0) {
    auto p = std::make_unique<player>();
    std::filesystem::create_directories(DataPath(user));
    p->krb5 = std::make_unique<async_krb5_wrapper>();
    p->krb5->SetClientDirectory(DataPath(user).c_str(), "Velquist-");
    const std::string pw = password ? *password : kdc_->Password(user);
    EXPECT_EQ(p->krb5->CreateKeytab(user.c_str(), pw.c_str()), 0);
    p->lobby = std::make_unique<LobbyClient>(0, 1, 2805, 0, false, talk_base::Thread::Current(), &worker_, &dns_,
                                             nullptr, master_host, master_port ? master_port : port_, kdc_->ServiceName().c_str(), lan,
                                             p->krb5.get());
    players_.push_back(std::move(p));
    return *players_.back()->lobby;
  }

  // Runs the frames of every client until `done` (a hang guard, not a timing check).
  bool Pump(const std::function<bool()>& done, int guard_seconds = 30) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(guard_seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      talk_base::Thread::Current()->ProcessMessages();
      for (auto& p : players_) p->lobby->Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // From WAITING through the login and the join of the first room.
  bool EnterLobby(LobbyClient& c) {
    c.SetStateChoosing();
    if (!Pump([&] {
          std::vector<available_server> servers;
          c.GetAvailableServers(servers);
          return !servers.empty() || c.State == LOGIN_FAILED;
        }))
      return false;
    std::vector<available_server> servers;
    c.GetAvailableServers(servers);
    if (servers.size() != 1) return false;
    c.ChooseServer(servers[0].ServerID, 1);
    return Pump([&] { return c.State == IN_LOBBY || c.State == LOGIN_FAILED; }) && c.State == IN_LOBBY;
  }

  static bool HasMessage(const LobbyClient& c, int kind, const std::string& text) {
    return std::any_of(c.LobbyMessages.begin(), c.LobbyMessages.end(),
                       [&](const lobby_message& m) { return (m.Kind & 15) == kind && m.Text == text; });
  }

  uint16_t port_ = 0;
  ServerProcess server_;
  talk_base::Thread worker_, dns_;
  std::vector<std::unique_ptr<player>> players_;
};

TEST_F(LobbyClientNet, LoginIntoTheLobbyWithTheMasterLabelAndTheLobbysLimits) {
  StartServer({"--rooms", "Lobby,Newbies"});
  LobbyClient& alice = Player("alice");
  alice.SetStateChoosing();
  ASSERT_TRUE(Pump([&] { return alice.Servers.size() == 1 && alice.Servers[0]->State == LobbyClient::server::ACTIVE; }));
  std::vector<available_server> servers;
  alice.GetAvailableServers(servers);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].Label, "Master lobby/localhost");
  EXPECT_TRUE(servers[0].IsMaster);
  // The lists come before the join, for the room chooser; nobody is in the lobby yet, she neither.
  ASSERT_TRUE(Pump([&] { return alice.Servers[0]->Rooms.size() == 2; }));
  EXPECT_TRUE(alice.Servers[0]->Clients.empty());
  EXPECT_EQ(alice.Servers[0]->Rooms[1].Name, "Newbies");
  EXPECT_EQ(alice.GetRoomMemberLimit(), 0u);  // not in the lobby yet

  alice.ChooseServer(servers[0].ServerID, 2);
  ASSERT_TRUE(Pump([&] { return alice.State == IN_LOBBY; }));
  EXPECT_NE(alice.ClientID, 0u);
  EXPECT_EQ(alice.DefaultRoomID, 2u);
  EXPECT_EQ(alice.GetRoomMemberLimit(), 101u);
  uint8_t session[16] = {};
  EXPECT_TRUE(alice.GetSessionID(session));
  EXPECT_NE(std::count(session, session + 16, 0), 16);
  ASSERT_TRUE(Pump([&] { return alice.ClientRoomIDs == std::vector<uint32_t>{2}; }));
  const LobbyClient::client* me = alice.Servers[0]->FindClient(alice.ClientID);
  ASSERT_NE(me, nullptr);
  EXPECT_STREQ(alice.GetPlayerStateText(me), "You");
}

TEST_F(LobbyClientNet, RefusedLoginsEndInLoginFailedWithTheKerberosCode) {
  StartServer();
  const std::string wrong = "not-the-password";
  struct row {
    const char* what;
    std::function<LobbyClient&()> make;
    bool bad_user_or_password;
  } rows[] = {
      {"wrong password", [&]() -> LobbyClient& { return Player("alice", &wrong); }, true},
      {"unknown user", [&]() -> LobbyClient& { return Player("mallory", &wrong); }, true},
  };
  for (auto& r : rows) {
    LobbyClient& c = r.make();
    c.SetStateChoosing();
    ASSERT_TRUE(Pump([&] { return c.State == LOGIN_FAILED; })) << r.what;
    EXPECT_NE(c.LoginError, 0) << r.what;
    EXPECT_EQ(async_krb5_wrapper::IsBadUserOrPassword(c.LoginError), r.bad_user_or_password)
        << r.what << ": " << c.LoginError;
    // The notice was queued before the switch, which moved it into the history.
    ASSERT_FALSE(c.LobbyMessageHistory.empty()) << r.what;
    EXPECT_EQ(c.LobbyMessageHistory.back().Text, "Problem connecting to lobby/localhost.") << r.what;
    EXPECT_TRUE(c.Servers.empty());
  }
}

TEST_F(LobbyClientNet, UnreachableKdcFailsTheLoginAndAStoppedLobbyIsOnlyRetried) {
  const service_ports::unused_port dead;  // no KDC behind this port
  ASSERT_NE(dead.port(), 0);
  krb5_settings::KdcPort = dead.port();
  StartServer();
  LobbyClient& c = Player("alice");
  c.SetStateChoosing();
  ASSERT_TRUE(Pump([&] { return c.State == LOGIN_FAILED; }, 60));
  EXPECT_EQ(c.LoginError, KRB5_KDC_UNREACH);

  // No lobby: the connection is refused, the record dropped, and discovery tries again.
  krb5_settings::KdcPort = kdc_->Port();
  server_.Stop();
  LobbyClient& bob = Player("bob");
  bob.SetStateChoosing();
  ClearCapturedLog();
  ASSERT_TRUE(Pump([&] {
    const std::string log = CapturedLog();
    size_t first = log.find("LobbyClient lobby \"lobby/localhost\" disconnected");
    return first != std::string::npos &&
           log.find("LobbyClient lobby \"lobby/localhost\" disconnected", first + 1) != std::string::npos;
  }));
  EXPECT_EQ(bob.State, CHOOSING);
  EXPECT_EQ(bob.LoginError, 0);
}

TEST_F(LobbyClientNet, TwoPlayersSeeEachOtherMoveBetweenRoomsWhisperAndLeave) {
  StartServer({"--rooms", "Lobby,Newbies"});
  LobbyClient& alice = Player("alice");
  ASSERT_TRUE(EnterLobby(alice));
  LobbyClient& bob = Player("bob");
  ASSERT_TRUE(EnterLobby(bob));
  ASSERT_TRUE(Pump([&] { return alice.Servers[0]->FindClient(bob.ClientID) && alice.PlayersChanged; }));
  EXPECT_EQ(alice.Servers[0]->FindClient(bob.ClientID)->Username, "bob");
  EXPECT_STREQ(alice.GetPlayerStateText(alice.Servers[0]->FindClient(bob.ClientID)), "In Room");
  ASSERT_TRUE(Pump([&] { return HasMessage(alice, 2, "bob joined Lobby."); }));

  // Bob moves his default room to Newbies: alice, watching Lobby, sees him go.
  alice.ClearLobbyMessages(false);
  bob.ClearLobbyMessages(false);
  bob.JoinRoom(2, 1);
  EXPECT_EQ(bob.DefaultRoomID, 2u);
  EXPECT_TRUE(bob.JoinRoomPending);
  ASSERT_TRUE(Pump([&] { return HasMessage(bob, 3, "joined room") && HasMessage(alice, 2, "bob left Lobby."); }));
  EXPECT_FALSE(bob.JoinRoomPending);
  EXPECT_EQ(bob.ClientRoomIDs, std::vector<uint32_t>{2});
  const LobbyClient::room* lobby_room = alice.Servers[0]->FindRoom(1);
  ASSERT_NE(lobby_room, nullptr);
  EXPECT_EQ(lobby_room->ClientIDs, std::vector<uint32_t>{alice.ClientID});

  // A room of her own, a line in it that only she hears about, and a whisper from bob.
  alice.CreateRoom("Den", 3, "quiet", 5);
  ASSERT_TRUE(Pump([&] { return HasMessage(alice, 3, "made room"); }));
  bob.SendChat(CHAT_COMMAND_ID_WHISPER, alice.ClientID, 0, "psst");
  ASSERT_TRUE(Pump([&] {
    return std::any_of(alice.LobbyMessages.begin(), alice.LobbyMessages.end(), [&](const lobby_message& m) {
      return m.Kind == 5 && m.Text == "psst" && m.FromID == bob.ClientID && m.Name == "bob";
    });
  }));
  alice.SendChat(CHAT_COMMAND_ID_SAY, 0, 1, "hello room");
  ASSERT_TRUE(Pump([&] { return HasMessage(alice, 2, "alice joined Den.") || alice.Servers[0]->Rooms.size() == 3; }));
  EXPECT_FALSE(HasMessage(alice, 4, "hello room"));  // her own line is not echoed into her queue

  // Bob goes: his record is kept as exiting for a moment, then removed.
  const uint32_t bob_id = bob.ClientID;
  players_.pop_back();
  ASSERT_TRUE(Pump([&] {
    const LobbyClient::client* b = alice.Servers[0]->FindClient(bob_id);
    return b && b->State == LOBBY_PLAYER_LIST_PLAYER_NUM_STATES;
  }));
  EXPECT_STREQ(alice.GetPlayerStateText(alice.Servers[0]->FindClient(bob_id)), "Exiting");
  ASSERT_TRUE(Pump([&] { return !alice.Servers[0]->FindClient(bob_id); }));
  EXPECT_EQ(alice.State, IN_LOBBY);
}

// Players leave and others arrive within the same second: the lobby may give a leaver's id to the
// newcomer while the clients still keep the leaver's record. A player at the room chooser and one
// in a room both stay where they are, and both list each newcomer by his name under his id.
TEST_F(LobbyClientNet, PlayersAtTheChooserAndInARoomStayWhileOthersLeaveAndArriveAtOnce) {
  StartServer();
  LobbyClient& alice = Player("alice");
  ASSERT_TRUE(EnterLobby(alice));
  LobbyClient& bob = Player("bob");
  bob.SetStateChoosing();
  ASSERT_TRUE(Pump([&] {
    return bob.Servers.size() == 1 && bob.Servers[0]->State == LobbyClient::server::ACTIVE &&
           !bob.Servers[0]->Rooms.empty();
  }));
  const uint32_t bob_server = bob.Servers[0]->ID;
  LobbyClient* present = &Player("carol");
  ASSERT_TRUE(EnterLobby(*present));
  // Each round the one present leaves and the other comes in at once, his ticket to the lobby
  // already in hand so that his login is quick.
  const char* names[2] = {"carol", "dave"};
  int taken_over = 0;
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    const std::string newcomer = names[round % 2];
    LobbyClient& next = Player(newcomer);
    async_krb5_wrapper& ticket = *players_.back()->krb5;
    ASSERT_TRUE(Pump([&] {
      ticket.ProcessReplies();
      krb5_creds* creds = nullptr;
      return ticket.GetCredsToServiceOrUser(kdc_->ServiceName().c_str(), &creds, nullptr, true) == 0;
    }));
    const uint32_t leaver = present->ClientID;
    ClearCapturedLog();
    players_.erase(std::find_if(players_.begin(), players_.end(),
                                [&](const std::unique_ptr<player>& p) { return p->lobby.get() == present; }));
    ASSERT_TRUE(Pump([&] {
      const LobbyClient::client* gone = alice.Servers[0]->FindClient(leaver);
      return gone && gone->State == LOBBY_PLAYER_LIST_PLAYER_NUM_STATES;
    }));
    ASSERT_TRUE(EnterLobby(next));
    present = &next;
    taken_over += next.ClientID == leaver;
    const auto stayed = [&] {
      return alice.State == IN_LOBBY && bob.State == CHOOSING && bob.Servers.size() == 1 &&
             bob.Servers[0]->ID == bob_server;
    };
    const auto lists_newcomer = [&](LobbyClient& c) {
      const LobbyClient::client* p = c.Servers.empty() ? nullptr : c.Servers[0]->FindClient(next.ClientID);
      return p && p->Username == newcomer && p->State == 0;
    };
    ASSERT_TRUE(Pump([&] { return !stayed() || (lists_newcomer(alice) && lists_newcomer(bob)); }));
    EXPECT_TRUE(stayed()) << CapturedLog();
    EXPECT_EQ(CapturedLog().find("bailing back to CHOOSING"), std::string::npos);
  }
  // How often the lobby gave a leaver's id on: it may hold ids back for a while.
  RecordProperty("ids_taken_over", taken_over);
}

// One step of the players' way in: a login (to the room chooser) or the join of a room.
struct entry_step {
  size_t player;
  bool join;
};

// Every order of n players' logins and joins in which each logs in before he joins, the players
// numbered by their first logins (any other order is one of these with the names swapped).
std::vector<std::vector<entry_step>> EntryOrders(size_t n) {
  std::vector<std::vector<entry_step>> out;
  std::vector<entry_step> order;
  std::vector<int> done(n, 0);  // steps taken by each player
  std::function<void(size_t)> extend = [&](size_t logged_in) {
    if (order.size() == 2 * n) {
      out.push_back(order);
      return;
    }
    for (size_t p = 0; p < n; ++p) {
      if (done[p] == 2 || (done[p] == 0 && p != logged_in)) continue;
      order.push_back({p, done[p] == 1});
      ++done[p];
      extend(logged_in + (done[p] == 1 ? 1 : 0));
      --done[p];
      order.pop_back();
    }
  };
  extend(0);
  return out;
}

std::string OrderText(const std::vector<entry_step>& order, const std::vector<std::string>& names) {
  std::string text;
  for (const auto& s : order) text += (text.empty() ? "" : ", ") + names[s.player] + (s.join ? " joins" : " logs in");
  return text;
}

// The players, in any order of logins and joins: whoever is still at the room chooser sees every
// join in his lists (the chooser shows each room's members), each joins into lists that hold
// everybody, and then each invites the next and is asked about by the inviter's name.
TEST_F(LobbyClientNet, PlayersWhoLogInAndJoinInAnyOrderSeeEachOtherAndInvite) {
  const std::vector<std::string> names{"alice", "bob", "carol"};
  size_t orders_run = 0;
  for (size_t n : {size_t(2), size_t(3)}) {
    const auto orders = EntryOrders(n);
    EXPECT_EQ(orders.size(), n == 2 ? 3u : 15u);
    for (const auto& order : orders) {
      const std::string what = OrderText(order, names);
      players_.clear();
      server_.Stop();
      StartServer();
      std::vector<LobbyClient*> c(n, nullptr);
      std::vector<uint32_t> ids(n, 0);
      std::vector<bool> joined(n, false);
      // What each player's lists say: every joined player by name, and room 1 holding exactly them.
      auto agree = [&] {
        std::set<uint32_t> in_room;
        for (size_t p = 0; p < n; ++p)
          if (joined[p]) in_room.insert(ids[p]);
        for (size_t p = 0; p < n; ++p) {
          if (!c[p]) continue;
          if (c[p]->Servers.size() != 1 || c[p]->Servers[0]->State != LobbyClient::server::ACTIVE) return false;
          LobbyClient::server& s = *c[p]->Servers[0];
          const LobbyClient::room* r = s.FindRoom(1);
          if (!r || std::set<uint32_t>(r->ClientIDs.begin(), r->ClientIDs.end()) != in_room ||
              r->ClientIDs.size() != in_room.size())
            return false;
          for (size_t q = 0; q < n; ++q) {
            const LobbyClient::client* other = joined[q] ? s.FindClient(ids[q]) : nullptr;
            if (joined[q] && (!other || other->Username != names[q] || other->State != 0)) return false;
          }
          if (joined[p] && (c[p]->State != IN_LOBBY || c[p]->ClientRoomIDs != std::vector<uint32_t>{1})) return false;
        }
        return true;
      };
      for (const entry_step& step : order) {
        const size_t p = step.player;
        if (!step.join) {
          c[p] = &Player(names[p]);
          c[p]->SetStateChoosing();
          ASSERT_TRUE(Pump([&] {
            return c[p]->Servers.size() == 1 && c[p]->Servers[0]->State == LobbyClient::server::ACTIVE &&
                   !c[p]->Servers[0]->Rooms.empty();
          })) << what << ": " << names[p] << " did not reach the room chooser";
          ids[p] = c[p]->Servers[0]->ClientID;
        } else {
          c[p]->ChooseServer(c[p]->Servers[0]->ID, 1);
          ASSERT_TRUE(Pump([&] { return c[p]->State == IN_LOBBY || c[p]->State < CHOOSING; }));
          ASSERT_EQ(c[p]->State, IN_LOBBY) << what << ": " << names[p] << " was not welcomed";
          EXPECT_EQ(c[p]->DefaultRoomID, 1u) << what;
          joined[p] = true;
        }
        ASSERT_TRUE(Pump(agree)) << what << ": the lists disagree after " << names[p]
                                 << (step.join ? " joined" : " logged in");
      }
      // Each invites the next; the invited one is asked about the inviter by name and declines.
      for (size_t p = 0; p < n; ++p) {
        LobbyClient& inviter = *c[p];
        LobbyClient& invited = *c[(p + 1) % n];
        ASSERT_TRUE(inviter.Invite(ids[(p + 1) % n], inviter.DefaultRoomID)) << what;
        ASSERT_TRUE(Pump([&] { return invited.State == INVITED || invited.State < IN_LOBBY || inviter.State < IN_LOBBY; }));
        ASSERT_EQ(invited.State, INVITED) << what << ": " << names[(p + 1) % n] << " was not invited by " << names[p];
        EXPECT_EQ(invited.PeerClientID, ids[p]) << what;
        EXPECT_EQ(invited.PeerClientName, names[p]) << what;
        EXPECT_EQ(invited.InviteRoomID, 1u) << what;
        EXPECT_EQ(inviter.State, INVITING) << what;
        invited.ReturnToLobby(true);
        ASSERT_TRUE(Pump([&] { return inviter.State == IN_LOBBY && invited.State == IN_LOBBY; }))
            << what << ": the declined invitation did not end for both";
      }
      ++orders_run;
    }
  }
  EXPECT_EQ(orders_run, 18u);
}

// bob's game leaves the match being set up on its own (its link failed, or its player pressed
// Escape) before it has read anything more from the lobby, where alice's withdrawal of the match
// and her next invitation to bob have come first. bob's withdrawal crosses them: the next
// invitation stands, and once bob's game reads it and accepts, the two play.
TEST_F(LobbyClientNet, AWithdrawalThatCrossesTheLobbysEndOfTheMatchLeavesTheNextInvitationStanding) {
  StartServer();
  LobbyClient& alice = Player("alice");
  LobbyClient& bob = Player("bob");
  ASSERT_TRUE(EnterLobby(alice));
  ASSERT_TRUE(EnterLobby(bob));
  uint32_t bob_id = 0;
  ASSERT_TRUE(Pump([&] {
    LobbyClient::server* s = alice.FindServer(0);
    LobbyClient::client* b = s ? s->FindClientByName("bob") : nullptr;
    bob_id = b && b->State == 0 ? b->ID : 0;
    return bob_id != 0;
  }));
  // Only alice's frames, until the lobby's log has said `part` more than `before` times.
  auto log_lines = [&](const std::string& part) {
    const std::string log = ReadFile(DataPath("server.log"));
    int n = 0;
    for (size_t at = 0; (at = log.find(part, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  auto alice_until_logged = [&](const std::string& part, int before) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log_lines(part) <= before && std::chrono::steady_clock::now() < give_up) {
      talk_base::Thread::Current()->ProcessMessages();
      alice.Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return log_lines(part) > before;
  };
  ASSERT_TRUE(alice.Invite(bob_id, alice.DefaultRoomID));
  ASSERT_TRUE(Pump([&] { return bob.State == INVITED; }));
  ASSERT_TRUE(bob.Invite(bob.PeerClientID, bob.InviteRoomID));
  ASSERT_TRUE(Pump([&] { return alice.State == CONNECTING_MATCH && bob.State == CONNECTING_MATCH; }));

  alice.ReturnToLobby(true);
  ASSERT_TRUE(alice_until_logged("leaves the match", 0));
  ASSERT_TRUE(alice.Invite(bob_id, alice.DefaultRoomID));
  ASSERT_TRUE(alice_until_logged(" invites client", 1));
  bob.ReturnToLobby(true);
  EXPECT_EQ(bob.State, IN_LOBBY);

  ASSERT_TRUE(Pump([&] { return bob.State == INVITED || alice.State != INVITING; }));
  ASSERT_EQ(bob.State, INVITED);
  EXPECT_EQ(bob.PeerClientName, "alice");
  ASSERT_TRUE(bob.Invite(bob.PeerClientID, bob.InviteRoomID));
  ASSERT_TRUE(Pump([&] { return alice.State != INVITING; }));
  ASSERT_EQ(alice.State, CONNECTING_MATCH) << "alice's invitation was taken as declined";
  ASSERT_TRUE(Pump([&] { return bob.State != INVITED; }));
  EXPECT_EQ(bob.State, CONNECTING_MATCH);
}

// Blocks the first read event of a socket it listens to until opened (the network thread then
// stays inside that delivery), and says when it got there.
struct read_gate : talk_base::has_slots {
  void OnRead(talk_base::AsyncSocket*) {
    std::unique_lock<std::mutex> hold(lock);
    if (open) return;
    entered = true;
    changed.notify_all();
    changed.wait(hold, [&] { return open; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
    changed.notify_all();
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(30), [&] { return entered; });
  }
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, open = false;
};

// Returns once the thread `tid` of this process has been asleep (blocked) for a while, or after
// ten seconds at the most.
void WaitUntilBlocked(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  int asleep = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (asleep < 20 && std::chrono::steady_clock::now() < give_up) {
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name_end = stat.rfind(')');
    asleep = name_end != std::string::npos && stat.compare(name_end + 2, 1, "S") == 0 ? asleep + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A player leaves (or a lobby record is dropped) while the network thread is still reading for it:
// each frame the client takes asks that thread to read on, so a busy frame leaves several such
// requests queued, and the thread may be delivering one when the record goes. The record waits for
// that delivery, and the ones queued behind it are dropped: the game goes on.
TEST_F(LobbyClientNet, ARecordDroppedWhileTheNetworkThreadStillReadsForItGoesQuietly) {
  StartServer({"--keep-alive", "55", "--drop-after", "3600"});
  LobbyClient& alice = Player("alice");
  ASSERT_TRUE(EnterLobby(alice));
  ASSERT_TRUE(Pump([&] { return !alice.ClientRoomIDs.empty(); }));
  LobbyClient::server& s = *alice.Servers[0];
  read_gate gate;
  s.socket->SignalReadEvent.connect(&gate, &read_gate::OnRead);
  // Two frames taken in one frame: two requests to read on.
  worker_.Post(s.nudge.get());
  worker_.Post(s.nudge.get());
  ASSERT_TRUE(gate.WaitEntered());
  // The network thread is inside the first request; the second waits behind it. The player goes
  // meanwhile, and the first request is let finish once his record waits for it.
  const pid_t main_tid = pid_t(syscall(SYS_gettid));
  std::thread opener([&] {
    WaitUntilBlocked(main_tid);
    gate.Open();
  });
  players_.clear();
  opener.join();
  // The network thread has handled (or dropped) both requests and is still there.
  bool alive = false;
  worker_.Invoke([&] { alive = true; });
  EXPECT_TRUE(alive);
}

// Bytes that arrived from loopback port `port` and wait unread in this process's TCP sockets.
unsigned long UnreadFrom(uint16_t port) {
  std::ifstream in("/proc/self/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  unsigned long unread = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues;
    if (!(fields >> sl >> local >> remote >> state >> queues)) continue;
    const size_t colon = remote.rfind(':'), queue_colon = queues.find(':');
    if (colon == std::string::npos || queue_colon == std::string::npos) continue;
    if (std::strtoul(remote.c_str() + colon + 1, nullptr, 16) == port)
      unread += std::strtoul(queues.c_str() + queue_colon + 1, nullptr, 16);
  }
  return unread;
}

TEST_F(LobbyClientNet, OneKeepAlivePerSilentStretchAndASilentLobbyIsDropped) {
  StartServer({"--keep-alive", "55", "--drop-after", "3600"});
  LobbyClient& alice = Player("alice");
  ASSERT_TRUE(EnterLobby(alice));
  ASSERT_TRUE(Pump([&] { return !alice.ClientRoomIDs.empty(); }));
  auto sent = [&] {
    uint32_t t = 0, count = 0;
    alice.Servers[0]->adapter.GetLastSend(&t, &count);
    return count;
  };
  // The lobby falls silent for real (stopped), and what it sent before has been read and answered:
  // a late packet of its greeting would otherwise count as heard, or draw an answer, after the
  // clock's jump.
  const pid_t lobby = server_.pid();
  ASSERT_EQ(kill(lobby, SIGSTOP), 0);
  int stopped = 0;
  ASSERT_EQ(waitpid(lobby, &stopped, WUNTRACED), lobby);
  ASSERT_TRUE(WIFSTOPPED(stopped));
  struct resume {
    pid_t pid;
    ~resume() { kill(pid, SIGCONT); }
  } resume_at_end{lobby};
  ASSERT_TRUE(Pump([&] {
    uint32_t t = 0, heard = 0;
    alice.Servers[0]->adapter.GetLastReceive(&t, &heard);
    return UnreadFrom(port_) == 0 && heard == 0 && sent() == 0 && !alice.Servers[0]->adapter.HasUnsentData();
  }));
  sent();
  alice.Tick();
  EXPECT_EQ(sent(), 0u);
  // 20 s without sending: exactly one keep-alive, then none until 20 s have passed again.
  talk_base::SetTimeOffsetForTesting(LOBBY_KEEP_ALIVE_MS + 1000);
  alice.Tick();
  EXPECT_EQ(sent(), 1u);
  alice.Tick();
  alice.Tick();
  EXPECT_EQ(sent(), 0u);
  // Nothing heard from the lobby for over a minute: dropped, and the client starts over.
  talk_base::SetTimeOffsetForTesting(LOBBY_SILENCE_TIMEOUT_MS + 2000);
  ClearCapturedLog();
  alice.Tick();
  EXPECT_NE(CapturedLog().find("LobbyClient lobby \"lobby/localhost\" timed out"), std::string::npos);
  EXPECT_EQ(alice.State, CHOOSING);
  EXPECT_EQ(alice.ClientID, 0u);
}

// A lobby whose database another program holds keeps its players, and stores what they sent
// once it is let go. Alice's reports wait for the database; meanwhile the lobby goes on serving
// her for longer than her silence margin (her clock stands six seconds short of her silence limit,
// so that keep-alives missed for that long drop her) and the lobby's own (it drops a player silent
// for 25 seconds, the least it takes); she speaks every half second.
TEST_F(LobbyClientNet, ADatabaseHeldByAnotherProgramLosesTheLobbyNoPlayer) {
  StartServer({"--keep-alive", "1", "--drop-after", "25"});
  LobbyClient& alice = Player("alice");
  ASSERT_TRUE(EnterLobby(alice));
  auto last_word = std::chrono::steady_clock::now();
  auto chatty = [&] {
    if (alice.State >= IN_LOBBY && std::chrono::steady_clock::now() - last_word > std::chrono::milliseconds(500)) {
      alice.SendChat(CHAT_COMMAND_ID_SAY, 0, 1, "still here");
      last_word = std::chrono::steady_clock::now();
    }
  };
  database_holder holder;
  ASSERT_TRUE(holder.Hold(DataPath("lobby.db")));
  alice.SendAssert("held up once");
  alice.SendAssert("held up twice");
  talk_base::SetTimeOffsetForTesting(LOBBY_SILENCE_TIMEOUT_MS - 6000);
  ClearCapturedLog();
  auto server_log = [&] { return ReadFile(DataPath("server.log")); };
  ASSERT_TRUE(Pump(
      [&] {
        chatty();
        return alice.State != IN_LOBBY || server_log().find("the database is busy") != std::string::npos;
      },
      60));
  // Served while the database stays held, longer than either silence limit.
  const auto after = std::chrono::steady_clock::now() + std::chrono::seconds(27);
  Pump(
      [&] {
        chatty();
        return alice.State != IN_LOBBY || std::chrono::steady_clock::now() > after;
      },
      60);
  EXPECT_EQ(alice.State, IN_LOBBY);
  EXPECT_EQ(CapturedLog().find("timed out"), std::string::npos) << CapturedLog();
  EXPECT_EQ(server_log().find("leaves"), std::string::npos) << server_log();
  holder.Release();
  // Her reports are stored once it is let go, and the lobby serves her as before.
  alice.ClearLobbyMessages(false);
  alice.CreateRoom("Den", 3, "quiet", 5);
  EXPECT_TRUE(Pump([&] {
    chatty();
    return HasMessage(alice, 3, "made room") &&
           server_log().find("the database took the writes that waited for it") != std::string::npos;
  }));
  EXPECT_EQ(server_log().find("not stored"), std::string::npos) << server_log();
}

// A lobby on the local network answers the query; it is offered, and only logged in to once chosen.
TEST_F(LobbyClientNet, LobbyAnnouncedOnTheLocalNetworkIsLoggedInToOnlyWhenChosen) {
  StartServer();
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  timeval tv{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::atomic<bool> stop{false};
  std::atomic<int> queries{0};
  std::thread responder([&] {
    uint8_t buffer[2048];
    while (!stop) {
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      lan_query_message q;
      if (n <= 0 || !Decode(std::span<const uint8_t>(buffer, size_t(n)), q)) continue;
      ++queries;
      from.sin_port = htons(q.Port);
      std::vector<uint8_t> reply;
      Encode(lan_reply_message{port_, kdc_->ServiceName()}, reply);
      sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
  });

  // A master lobby whose name never resolves: only the local network can offer a lobby.
  LobbyClient& c = Player("alice", nullptr, true, "master.invalid");
  c.LanQueryAddress = INADDR_LOOPBACK;
  c.LanPort = ntohs(addr.sin_port);
  c.SetStateChoosing();
  std::vector<available_server> servers;
  EXPECT_TRUE(Pump([&] {
    servers.clear();
    c.GetAvailableServers(servers);
    return !servers.empty();
  }));
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].Label, "Local lobby/localhost");
  EXPECT_FALSE(servers[0].IsMaster);
  EXPECT_TRUE(c.Servers.empty());  // not logged in, no ticket asked for
  EXPECT_EQ(CapturedLog().find("sending credentials"), std::string::npos);

  c.ChooseServer(servers[0].ServerID, 1);
  EXPECT_TRUE(Pump([&] { return c.State == IN_LOBBY; }));
  EXPECT_FALSE(c.Servers[0]->IsMaster);
  EXPECT_GE(queries.load(), 1);
  stop = true;
  responder.join();
  close(fd);
}

// An older client told of an update at login: the client stops and the download becomes ready.
TEST_F(LobbyClientNet, UpdateAnnouncedAtLoginIsDownloadedAndChecked) {
  std::filesystem::create_directories(DataPath("www"));
  std::filesystem::create_directories(DataPath("tmp"));
  const std::string archive(20000, 'v');
  key_pair keys;
  ASSERT_TRUE(WriteFile(DataPath("www/velquist-update.tar"), archive));
  ASSERT_TRUE(WriteFile(DataPath("www/velquist-update.tar.sig"), keys.Sign(archive)));
  UpdateTestServer web;
  ASSERT_TRUE(web.Start(DataPath("www"), DataPath("web.port")));
  const auto md5 = HexDigest(archive, false);
  StartServer({"--client-version", "0.1.2806.0", "--update-file", "velquist-update.tar", "--update-host", "127.0.0.1",
               "--update-path", "/velquist-update.tar", "--update-md5", std::string(md5.data(), md5.size()),
               "--update-size", std::to_string(archive.size())});
  LobbyClient& c = Player("alice");
  c.Update().SetPort(web.Port());
  c.Update().SetPublicKey(keys.pub);
  c.Update().SetTemporaryFolder(DataPath("tmp"));
  c.SetStateChoosing();
  ASSERT_TRUE(Pump([&] { return c.State == DISCONNECTED; }));
  EXPECT_EQ(c.UpdateState, WAITING_TO_DOWNLOAD);
  EXPECT_EQ(c.Update().Name(), "velquist-update.tar");
  ASSERT_TRUE(c.StartUpdating());
  ASSERT_TRUE(Pump([&] { return c.UpdateState == UPDATE_READY || c.UpdateState == UPDATE_FAILURE; }));
  ASSERT_EQ(c.UpdateState, UPDATE_READY) << c.Update().FailureText();
  EXPECT_EQ(ReadFile(c.UpdateFullPath), archive);
  EXPECT_EQ(c.Update().PercentComplete(), 100);
}

// A lobby that only redirects: it reads the login and names another lobby.
class redirecting_lobby {
 public:
  // junk: frames of a type no state takes, near the largest size, sent before the redirection.
  explicit redirecting_lobby(const redirection_message& to, bool close_at_once = false, int junk = 0)
      : close_at_once_(close_at_once) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    redirection_message m = to;
    if (!m.Port) m.Port = port_;  // to itself
    for (int i = 0; i < junk; ++i) {
      std::vector<uint8_t> frame(65000);
      arithmetic_encoder e(frame.data(), uint32_t(frame.size()));
      e.encode(LOBBY_HEADER_MARKER, LOBBY_HEADER_MARKER_LIMIT);
      e.encode(LOBBY_PROTOCOL_VERSION, LOBBY_PROTOCOL_VERSION_LIMIT);
      e.encode(7, LOBBY_TYPE_LIMIT);
      std::vector<uint8_t> filler(64000, 0x5A);
      e.encode_bytes(filler.data(), uint32_t(filler.size()));
      frame.resize(e.get_bytes(nullptr));
      junk_.push_back(frame);
    }
    Encode(m, reply_);
    thread_ = std::thread([this] { Run(); });
  }
  ~redirecting_lobby() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  std::atomic<int> logins{0};

 private:
  void Run() {
    while (!stop_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      uint8_t len[2];
      if (recv(c, len, 2, MSG_WAITALL) == 2) {
        std::vector<uint8_t> login(size_t(len[0]) << 8 | len[1]);
        if (recv(c, login.data(), login.size(), MSG_WAITALL) == ssize_t(login.size())) {
          ++logins;
          std::vector<uint8_t> out;
          for (const auto* payload : Payloads()) {
            out.push_back(uint8_t(payload->size() >> 8));
            out.push_back(uint8_t(payload->size()));
            out.insert(out.end(), payload->begin(), payload->end());
          }
          send(c, out.data(), out.size(), MSG_NOSIGNAL);
        }
      }
      uint8_t drain[256];
      while (!close_at_once_ && recv(c, drain, sizeof drain, 0) > 0) {
      }
      close(c);
    }
  }
  std::vector<const std::vector<uint8_t>*> Payloads() const {
    std::vector<const std::vector<uint8_t>*> all;
    for (const auto& j : junk_) all.push_back(&j);
    all.push_back(&reply_);
    return all;
  }
  bool close_at_once_;
  std::vector<std::vector<uint8_t>> junk_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<uint8_t> reply_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(LobbyClientNet, RedirectionLeadsToTheNamedLobbyAndARedirectionToItselfIsDropped) {
  StartServer();
  {
    redirecting_lobby master({"localhost", port_, kdc_->ServiceName()});
    LobbyClient& c = Player("alice", nullptr, false, "127.0.0.1", master.port());
    c.SetStateChoosing();
    ASSERT_TRUE(Pump([&] { return c.Servers.size() == 1 && c.Servers[0]->State == LobbyClient::server::ACTIVE; }));
    EXPECT_EQ(c.Servers[0]->Address.port(), port_);
    EXPECT_TRUE(c.Servers[0]->IsMaster);  // it takes the place of the master
    EXPECT_TRUE(c.IsMaskedAddress(INADDR_LOOPBACK, master.port()));
    EXPECT_EQ(master.logins.load(), 1);
    players_.clear();
  }
  {
    // The lobby closes right after its reply, and the close is seen before the reply is read.
    redirecting_lobby master({"localhost", port_, kdc_->ServiceName()}, true);
    LobbyClient& c = Player("alice", nullptr, false, "127.0.0.1", master.port());
    c.SetStateChoosing();
    ASSERT_TRUE(Pump([&] { return !c.Servers.empty() && c.Servers[0]->State == LobbyClient::server::LOGGING_IN; }));
    const auto waited = std::chrono::steady_clock::now();
    while (c.Servers[0]->adapter.GetState() != talk_base::AsyncSocket::CS_CLOSED &&
           std::chrono::steady_clock::now() - waited < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(Pump([&] { return c.Servers.size() == 1 && c.Servers[0]->State == LobbyClient::server::ACTIVE; }));
    EXPECT_EQ(c.Servers[0]->Address.port(), port_);
    players_.clear();
  }
  {
    // More than the framing buffer holds arrives at once: reading goes on as frames are taken.
    redirecting_lobby master({"localhost", port_, kdc_->ServiceName()}, false, 3);
    LobbyClient& c = Player("alice", nullptr, false, "127.0.0.1", master.port());
    c.SetStateChoosing();
    ASSERT_TRUE(Pump([&] { return c.Servers.size() == 1 && c.Servers[0]->State == LobbyClient::server::ACTIVE; }));
    EXPECT_EQ(c.Servers[0]->Address.port(), port_);
    players_.clear();
  }
  redirecting_lobby loop({"127.0.0.1", 0, kdc_->ServiceName()});
  LobbyClient& c = Player("alice", nullptr, false, "127.0.0.1", loop.port());
  c.SetStateChoosing();
  ASSERT_TRUE(Pump([&] { return CapturedLog().find("is masked or already present, ignoring") != std::string::npos; }));
  // The redirecting lobby is masked: discovery does not go back to it.
  ClearCapturedLog();
  talk_base::SetTimeOffsetForTesting(2 * LOBBY_QUERY_INTERVAL_MS);
  for (int i = 0; i < 20; ++i) c.Tick();
  EXPECT_EQ(CapturedLog().find("attempting master lobby server connection"), std::string::npos);
  EXPECT_TRUE(c.Servers.empty());
  EXPECT_EQ(loop.logins.load(), 1);
}

}  // namespace
