// The lobby server as a player meets it: the real velquist-lobby program on a free loopback port,
// logins with tickets from a real KDC, and clients that speak the protocol with the shared codec.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <profile.h>
#include <sqlite3.h>
#include <zlib.h>

#include "base/arithmetic_coder.h"
#include "lobby/codec_client.h"
#include "lobby/lobby_store.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_protocol.h"
#include "support/database_holder.h"
#include "support/kdc.h"
#include "support/server_process.h"
#include "support/service_ports.h"
#include "support/test_fixture.h"

using namespace lobby;

namespace {

// Whether `watcher` hears that player `id` has left before it hears nothing more.
bool SeesLeave(codec_client& watcher, uint32_t id) {
  player_list_update_message u;
  while (watcher.Await(u))
    for (const auto& pu : u.Updates)
      if (pu.Op == PLAYER_OP_LEAVE && pu.ID == id) return true;
  return false;
}

class LobbyServerNet : public KdcSuite<VqTest> {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    ASSERT_NE(kdc_, nullptr) << start_error_;
    krb5_settings::Domain = kdc_->Domain();
    krb5_settings::Realm = kdc_->Realm();
    krb5_settings::KdcHost = "127.0.0.1";
    krb5_settings::KdcPort = kdc_->Port();
    port_ = FreeLoopbackPort();
  }
  void TearDown() override {
    clients_.clear();
    server_.Stop(SIGTERM);
    const std::string log = ReadFile(DataPath("server.log"));
    for (const char* user : {"alice", "bob", "carol", "dave"})
      EXPECT_EQ(log.find(kdc_->Password(user)), std::string::npos) << "password of " << user << " in the log";
    // Candidates (with their ICE passwords) and tickets are secrets.
    for (const char* secret : {"alice host 1", "bob relay 2", "alice srflx 3", "alice's tgt"})
      EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log";
    if (HasFailure()) fprintf(stderr, "---- server log ----\n%s", log.c_str());
    wrappers_.clear();
    VqTest::TearDown();
  }

  // The server's command line. The test's own database, on its first start, is one a server ran
  // on and stopped cleanly (unless new_database_).
  std::vector<std::string> ServerArgs(const std::vector<std::string>& extra) {
    const std::string db = DataPath("lobby.db");
    std::vector<std::string> args{LobbyServerProgram(), "--port", std::to_string(port_), "--bind", "127.0.0.1", "--db", db,
                                  "--keytab", kdc_->ServiceKeytab(), "--service", kdc_->ServiceName(),
                                  "--realm", kdc_->Realm(), "--domain", kdc_->Domain()};
    if (!new_database_ && std::find(extra.begin(), extra.end(), "--db") == extra.end()) CopyCleanLobbyDatabase(args, db);
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // Whether the server starts; its log says why not.
  bool ServerStarts(const std::vector<std::string>& extra = {}) {
    return server_.Start(ServerArgs(extra), DataPath("server.log"), port_);
  }
  // Whether the server ends by itself before it serves, once, where ServerStarts tries other ports.
  bool ServerEndsAtItsStart(const std::vector<std::string>& extra) {
    if (!server_.Launch(ServerArgs(extra), DataPath("server.log"))) return false;
    // The bound is a guard against a hang, not a measured time.
    for (int i = 0; i < 1200 && server_.Running() && !service_ports::ProcessHolds(server_.pid(), port_, service_ports::TCP);
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool ended = !server_.Running();
    server_.Stop(SIGTERM);
    return ended;
  }
  void StartServer(const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(ServerStarts(extra)) << ReadFile(DataPath("server.log"));
  }

  async_krb5_wrapper& Player(const std::string& user) {
    auto found = players_.find(user);
    if (found != players_.end()) return *found->second;
    std::filesystem::create_directories(DataPath(user));
    auto w = std::make_unique<async_krb5_wrapper>();
    w->SetClientDirectory(DataPath(user).c_str(), "Velquist-");
    const auto added = added_passwords_.find(user);
    const std::string password = added != added_passwords_.end() ? added->second : kdc_->Password(user);
    EXPECT_EQ(w->CreateKeytab(user.c_str(), password.c_str()), 0);
    EXPECT_EQ(Poll(*w, [&] { return w->Login(false); }), 0) << user;
    players_[user] = w.get();
    wrappers_.push_back(std::move(w));
    return *players_[user];
  }
  codec_client& Client(const std::string& user) {
    clients_.push_back(std::make_unique<codec_client>(Player(user), port_));
    EXPECT_TRUE(clients_.back()->connected_);
    return *clients_.back();
  }
  std::string Service() const { return kdc_->ServiceName(); }
  // Closes c's connection; true once `watcher` has heard that its player left.
  bool LeaveSeenBy(codec_client& c, codec_client& watcher) {
    const uint32_t id = c.ID();
    std::erase_if(clients_, [&](const auto& p) { return p.get() == &c; });
    return SeesLeave(watcher, id);
  }

  // Users <prefix>0..<prefix><n-1> added to the realm (Player() knows their passwords); their
  // passwords, none when they could not be added.
  std::vector<std::string> AddUsers(const std::string& prefix, size_t n) {
    std::string commands;
    std::vector<std::string> passwords;
    for (size_t i = 0; i < n; ++i) {
      passwords.push_back("pw-" + std::to_string(std::random_device{}()) + std::to_string(i));
      commands += "addprinc -pw " + passwords.back() + " " + prefix + std::to_string(i) + "\n";
    }
    const std::string command = "env -i KRB5_CONFIG=" + kdc_->Folder() + "/krb5.conf KRB5_KDC_PROFILE=" +
                                kdc_->Folder() + "/kdc.conf PATH=/usr/sbin:/usr/bin:/sbin:/bin kadmin.local -r " +
                                kdc_->Realm() + " >> " + kdc_->Folder() + "/extra-tools.log 2>&1";
    FILE* kadmin = popen(command.c_str(), "w");
    if (!kadmin) return {};
    fwrite(commands.data(), 1, commands.size(), kadmin);
    if (pclose(kadmin) != 0) return {};
    for (size_t i = 0; i < n; ++i) added_passwords_[prefix + std::to_string(i)] = passwords[i];
    return passwords;
  }

  // Users <prefix>0..<prefix><n-1> added to the realm, and one login request (a fresh
  // authenticator) for each.
  std::vector<std::vector<uint8_t>> ExtraLogins(const std::string& prefix, size_t n) {
    const std::vector<std::string> passwords = AddUsers(prefix, n);
    if (passwords.size() != n) return {};
    // Tickets straight from the library, one user after another in memory caches: the game's own
    // path is the other tests' business.
    // Its own context names the primary KDC, or the library asks the DNS after every reply.
    const std::string profile_path = DataPath("extra-krb5.conf");
    WriteFile(profile_path, "[libdefaults]\n default_realm = " + kdc_->Realm() +
                                "\n dns_lookup_kdc = false\n dns_uri_lookup = false\n permitted_enctypes = "
                                "aes256-cts-hmac-sha1-96\n[realms]\n " + kdc_->Realm() + " = {\n  kdc = 127.0.0.1:" +
                                std::to_string(kdc_->Port()) + "\n  primary_kdc = 127.0.0.1:" +
                                std::to_string(kdc_->Port()) + "\n }\n");
    profile_t profile = nullptr;
    const char* files[] = {profile_path.c_str(), nullptr};
    krb5_context ctx = nullptr;
    if (profile_init_flags(files, 0, &profile)) return {};
    const krb5_error_code made_context = krb5_init_context_profile(profile, KRB5_INIT_CONTEXT_SECURE, &ctx);
    profile_release(profile);
    if (made_context) return {};
    std::unique_ptr<std::remove_pointer_t<krb5_context>, decltype(&krb5_free_context)> hold(ctx, krb5_free_context);
    async_krb5_wrapper& w = Player("alice");  // makes the authentication contexts, as for a player
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < n; ++i) {
      const std::string user = prefix + std::to_string(i) + "@" + kdc_->Realm();
      const std::string service = Service() + "@" + kdc_->Realm();
      krb5_principal client = nullptr;
      krb5_creds tgt{}, wanted{};
      krb5_creds* ticket = nullptr;
      krb5_ccache cache = nullptr;
      krb5_auth_context auth = nullptr;
      krb5_data apreq{}, sealed{};
      const auto packed = PackClientVersion({1, 0, 0, 0});
      krb5_data version{KV5M_DATA, 8, reinterpret_cast<char*>(const_cast<uint8_t*>(packed.data()))};
      const bool made =
          !krb5_parse_name(ctx, user.c_str(), &client) &&
          !krb5_get_init_creds_password(ctx, &tgt, client, passwords[i].c_str(), nullptr, nullptr, 0, nullptr,
                                        nullptr) &&
          !krb5_cc_new_unique(ctx, "MEMORY", nullptr, &cache) && !krb5_cc_initialize(ctx, cache, client) &&
          !krb5_cc_store_cred(ctx, cache, &tgt) && !krb5_copy_principal(ctx, client, &wanted.client) &&
          !krb5_parse_name(ctx, service.c_str(), &wanted.server) &&
          !krb5_get_credentials(ctx, 0, cache, &wanted, &ticket) && !w.CreateClientAuthContext(&auth) &&
          !krb5_mk_req_extended(ctx, &auth, AP_OPTS_MUTUAL_REQUIRED | AP_OPTS_USE_SUBKEY, nullptr, ticket, &apreq) &&
          !krb5_mk_priv(ctx, auth, &version, &sealed, nullptr);
      login_request_message m;
      if (made) {
        m.ApReq.assign(apreq.data, apreq.data + apreq.length);
        m.VersionPriv.assign(sealed.data, sealed.data + sealed.length);
      }
      krb5_free_data_contents(ctx, &apreq);
      krb5_free_data_contents(ctx, &sealed);
      if (auth) krb5_auth_con_free(w.context(), auth);
      if (ticket) krb5_free_creds(ctx, ticket);
      krb5_free_cred_contents(ctx, &wanted);
      krb5_free_cred_contents(ctx, &tgt);
      if (cache) krb5_cc_destroy(ctx, cache);
      if (client) krb5_free_principal(ctx, client);
      out.emplace_back();
      if (!made || !Encode(m, out.back())) return {};
    }
    return out;
  }

  uint16_t port_ = 0;
  bool new_database_ = false;  // the test's own database starts new
  ServerProcess server_;
  std::vector<std::unique_ptr<async_krb5_wrapper>> wrappers_;
  std::map<std::string, async_krb5_wrapper*> players_;
  std::map<std::string, std::string> added_passwords_;  // of the users AddUsers made
  std::vector<std::unique_ptr<codec_client>> clients_;
};

// Suites of their own, so that they run beside the others.
class LobbyReplayNet : public LobbyServerNet {};
class LobbyResultsNet : public LobbyServerNet {};
class LobbyLimitsNet : public LobbyServerNet {};

// A stopped server's log tells the first refusals of each minute in full (the lines `told` picks)
// and sums up the rest in one line a minute ("<summary><n><phrase>…, <k> <reason>, …"): every
// refusal sent is counted once, and each reason as often as it was sent.
void ExpectRefusalsSummedUp(const std::string& text, const std::function<bool(const std::string&)>& told,
                            const std::string& summary, const std::string& phrase, int64_t minutes,
                            const std::vector<std::pair<std::string, int>>& sent, int total) {
  std::istringstream log(text);
  int full = 0, summaries = 0;
  uint64_t summed = 0;
  std::map<std::string, uint64_t> reasons;
  for (std::string line; std::getline(log, line);) {
    if (told(line)) {
      ++full;
      for (const auto& r : sent)
        if (line.find(r.first) != std::string::npos) ++reasons[r.first];
    }
    const size_t at = line.find(summary);
    if (at == std::string::npos) continue;
    ++summaries;
    summed += std::stoull(line.substr(at + summary.size()));
    EXPECT_NE(line.find(phrase), std::string::npos) << line;
    for (const auto& r : sent) {
      const size_t named = line.find(r.first);
      if (named == std::string::npos) continue;
      const size_t count = line.rfind(' ', named - 2);
      reasons[r.first] += std::stoull(line.substr(count + 1, named - count - 2));
    }
  }
  EXPECT_GE(full, 1);
  EXPECT_LE(full, minutes);
  EXPECT_LE(summaries, minutes);
  EXPECT_EQ(uint64_t(full) + summed, uint64_t(total));
  for (const auto& r : sent) EXPECT_EQ(reasons[r.first], uint64_t(r.second)) << r.first;
}

template <typename T>
std::vector<uint8_t> Bytes(const T& m) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(Encode(m, out));
  return out;
}

chat_message Chat(uint32_t kind, const std::string& text, uint32_t room = 0, uint32_t target = 0) {
  chat_message m;
  m.Kind = kind;
  m.Text = text;
  m.ExtraID = room;
  m.TargetID = target;
  return m;
}

TEST_F(LobbyServerNet, ScriptedClientGetsTheRepliesOfEachMessage) {
  StartServer({"--rooms", "Lobby,Newbies"});
  codec_client& alice = Client("alice");
  ASSERT_EQ(alice.Login(Service()), TYPE_LOBBY_LOGIN_ACCEPTED_PACKET);
  EXPECT_EQ(alice.accepted.ClientID, 2u);  // 1 selects the players list's heading in the game
  EXPECT_FALSE(alice.accepted.HasUpdate);
  EXPECT_EQ(alice.accepted.RoomMemberLimit, 101u);
  EXPECT_EQ(alice.accepted.ExternalIP, INADDR_LOOPBACK);
  // The lists follow the login reply, before any join: nobody is in the lobby yet, she neither.
  ASSERT_TRUE(alice.Await(alice.players));
  EXPECT_TRUE(alice.players.Players.empty());
  ASSERT_TRUE(alice.AwaitRooms(alice.rooms));
  ASSERT_EQ(alice.rooms.Rooms.size(), 2u);
  EXPECT_EQ(alice.rooms.Rooms[1].Name, "Newbies");
  join_request_message join;
  join.RoomID = 1;
  ASSERT_TRUE(alice.Send(join));
  // The welcome, then both lists whole, with her in her room.
  std::vector<int> types;
  std::vector<uint8_t> payload;
  for (int type; types.size() < 3 && (type = alice.Next(payload)) >= 0;) {
    types.push_back(type);
    if (type == TYPE_LOBBY_PLAYER_LIST_PACKET) {
      ASSERT_TRUE(Decode(payload, alice.players));
    }
  }
  EXPECT_EQ(types,
            (std::vector<int>{TYPE_LOBBY_WELCOME_PACKET, TYPE_LOBBY_PLAYER_LIST_PACKET, TYPE_LOBBY_ROOM_LIST_PACKET}));
  ASSERT_EQ(alice.players.Players.size(), 1u);
  EXPECT_EQ(alice.players.Players[0].Username, "alice");
  EXPECT_EQ(alice.players.Players[0].Stats[3], 1u);  // the first login, counted
  EXPECT_EQ(alice.TypesUntilBarrier(), std::vector<int>{});

  const int PLAYERS = TYPE_LOBBY_PLAYER_LIST_UPDATE_PACKET, ROOMS = TYPE_LOBBY_ROOM_LIST_UPDATE_PACKET;
  const struct {
    const char* what;
    std::vector<uint8_t> message;
    std::vector<int> replies;
  } script[] = {
      {"say in the own room", Bytes(Chat(1, "hi", 1)), {TYPE_LOBBY_MESSAGE_PACKET}},
      {"emote in the own room", Bytes(Chat(2, "waves", 1)), {TYPE_LOBBY_MESSAGE_PACKET}},
      {"say in a room not joined", Bytes(Chat(1, "hi", 2)), {}},
      {"say in no room", Bytes(Chat(1, "hi", 77)), {}},
      {"create a room", Bytes(create_room_message{"Den", "quiet"}), {ROOMS, ROOMS, TYPE_LOBBY_CREATE_ROOM_RESULT_PACKET}},
      {"create a taken name", Bytes(create_room_message{"den", ""}), {TYPE_LOBBY_CREATE_ROOM_RESULT_PACKET}},
      {"join an unknown room", Bytes(join_room_message{99, 0}), {TYPE_LOBBY_JOIN_ROOM_RESULT_PACKET}},
      {"join a second room", Bytes(join_room_message{2, 0}), {ROOMS, TYPE_LOBBY_JOIN_ROOM_RESULT_PACKET}},
      {"leave the made room: it goes", Bytes(leave_room_message{3}), {ROOMS}},
      {"leave it again", Bytes(leave_room_message{3}), {}},
      {"idle", Bytes(set_idle_message{true}), {PLAYERS}},
      {"idle again", Bytes(set_idle_message{true}), {}},
      {"away", Bytes(Chat(6, "brb")), {PLAYERS}},
      {"whisper to nobody", Bytes(Chat(3, "psst", 0, 42)), {TYPE_LOBBY_MESSAGE_PACKET}},
      {"assert report", Bytes(assert_report_message{"x == y"}), {}},
      {"keep-alive", Bytes(keep_alive_message{}), {}},
  };
  for (const auto& step : script) {
    ASSERT_TRUE(alice.SendRaw(step.message)) << step.what;
    EXPECT_EQ(alice.TypesUntilBarrier(), step.replies) << step.what;
  }
  server_.Stop(SIGTERM);
  lobby_store store;
  ASSERT_TRUE(store.Open(DataPath("lobby.db"), nullptr));
  EXPECT_EQ(store.CountRows("asserts"), 1);
}

TEST_F(LobbyServerNet, TwoPlayersMeetInARoomAndChat) {
  StartServer();
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service()));
  const uint32_t a = alice.accepted.ClientID, b = bob.accepted.ClientID;
  EXPECT_NE(a, b);
  ASSERT_EQ(bob.players.Players.size(), 2u);  // alice, and bob himself
  ASSERT_EQ(bob.rooms.Rooms.size(), 1u);
  EXPECT_EQ(bob.rooms.Rooms[0].ClientIDs, (std::vector<uint32_t>{a, b}));

  player_list_addition_message added;
  ASSERT_TRUE(alice.Await(added));
  ASSERT_EQ(added.Players.size(), 1u);
  EXPECT_EQ(added.Players[0].Username, "bob");

  ASSERT_TRUE(alice.Send(Chat(1, "hello bob", 1)));
  lobby_message_list said;
  ASSERT_TRUE(bob.Await(said));
  ASSERT_EQ(said.Messages.size(), 1u);
  EXPECT_EQ(said.Messages[0].Kind, 4);
  EXPECT_EQ(said.Messages[0].FromID, a);
  EXPECT_EQ(said.Messages[0].ToID, 1u);
  EXPECT_EQ(said.Messages[0].Name, "alice");
  EXPECT_EQ(said.Messages[0].Text, "hello bob");

  ASSERT_TRUE(bob.Send(Chat(3, "just you", 0, a)));
  lobby_message_list whispered;
  do {
    ASSERT_TRUE(alice.Await(whispered));
  } while (whispered.Messages.empty() || whispered.Messages[0].Kind != 5);
  EXPECT_EQ(whispered.Messages[0].FromID, b);
  EXPECT_EQ(whispered.Messages[0].Name, "bob");
  EXPECT_EQ(whispered.Messages[0].Text, "just you");

  // Bob goes: alice sees him leave the room and the lobby.
  clients_.pop_back();
  player_list_update_message left;
  do {
    ASSERT_TRUE(alice.Await(left));
  } while (left.Updates.empty() || left.Updates[0].Op != PLAYER_OP_LEAVE);
  EXPECT_EQ(left.Updates[0].ID, b);
}

TEST_F(LobbyServerNet, ForbiddenActsAreRefusedAndCloseOnlyTheirConnection) {
  StartServer({"--rooms", "Lobby,Den", "--room-members", "2", "--message-burst", "30"});
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service(), 2));
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service(), 2));
  codec_client& carol = Client("carol");
  ASSERT_TRUE(carol.Enter(Service(), 1));

  // A full room: no place, by the join or by the result.
  join_room_result_message joined;
  ASSERT_TRUE(carol.Send(join_room_message{2, 0}));
  ASSERT_TRUE(carol.Await(joined));
  EXPECT_EQ(joined.RoomID, 0u);
  // Speaking into a room she is not in reaches nobody there.
  ASSERT_TRUE(carol.Send(Chat(1, "let me in", 2)));
  EXPECT_TRUE(carol.TypesUntilBarrier().empty());
  for (int t : alice.TypesUntilBarrier()) EXPECT_NE(t, TYPE_LOBBY_MESSAGE_PACKET);

  // The same account twice: refused with the address the lobby saw the request from; the first
  // one goes on.
  codec_client& alice2 = Client("alice");
  EXPECT_EQ(alice2.Login(Service()), TYPE_LOBBY_LOGIN_FAILED_PACKET);
  EXPECT_EQ(alice2.failed.Code, 1u);
  EXPECT_EQ(alice2.failed.IP, INADDR_LOOPBACK);
  EXPECT_EQ(alice2.failed.Port, alice2.LocalPort());
  EXPECT_TRUE(alice2.Closed());

  const struct {
    const char* what;
    std::function<void(codec_client&)> act;
  } acts[] = {
      {"a message before the login", [](codec_client& c) { c.Send(Chat(1, "hi", 1)); }},
      {"bytes that are no message", [](codec_client& c) { c.SendRaw({0xFF, 0x00, 0x13, 0x37}); }},
      {"a login with a forged ticket",
       [](codec_client& c) {
         login_request_message m;
         m.ApReq.assign(64, 0x6E);
         m.VersionPriv.assign(16, 1);
         c.Send(m);
       }},
      {"a flood of keep-alives",
       [](codec_client& c) {
         for (int i = 0; i < 200; ++i) c.Send(keep_alive_message{});
       }},
  };
  for (const auto& act : acts) {
    codec_client& dave = Client("dave");
    act.act(dave);
    EXPECT_TRUE(dave.Closed()) << act.what;
  }
  // A candidate sealed by another player's session, or by none, does not pass for one's own.
  const struct {
    const char* what;
    std::function<byte_string()> sealed;
  } forged[] = {
      {"sealed by alice", [&] { return alice.Seal("1 udp 127.0.0.1 5000 1.0 user pass local eth0 1"); }},
      {"sealed by nobody", [] { return byte_string(40, 0x42); }},
  };
  for (const auto& f : forged) {
    codec_client& dave = Client("dave");
    ASSERT_TRUE(dave.Enter(Service(), 1)) << f.what;
    candidate_message m;
    m.Generation = 1;
    m.SealedCandidate = f.sealed();
    ASSERT_TRUE(dave.Send(m));
    EXPECT_TRUE(dave.Closed()) << f.what;
  }
  // A logged-in flood is dropped too, and leaves as a player.
  for (int i = 0; i < 200; ++i) carol.Send(keep_alive_message{});
  EXPECT_TRUE(carol.Closed());
  player_list_update_message left;
  do {  // dave's leaves come first
    ASSERT_TRUE(alice.Await(left));
  } while (left.Updates.empty() || left.Updates[0].Op != PLAYER_OP_LEAVE ||
           left.Updates[0].ID != carol.accepted.ClientID);
  EXPECT_EQ(left.Updates[0].ID, carol.accepted.ClientID);

  // Everybody else is still served.
  const std::vector<int> types = alice.TypesUntilBarrier();
  EXPECT_EQ(std::count(types.begin(), types.end(), -1), 0);
  ASSERT_TRUE(alice.Send(Chat(1, "still here", 2)));
  lobby_message_list said;
  ASSERT_TRUE(bob.Await(said));
  EXPECT_EQ(said.Messages[0].Text, "still here");
}

TEST_F(LobbyServerNet, OutdatedClientIsToldToUpdate) {
  StartServer({"--client-version", "1.2.0.0", "--update-file", "velquist-1.2.exe", "--update-host", "updates.test",
               "--update-path", "/files", "--update-md5", "0123456789abcdef0123456789ABCDEF", "--update-size", "4096"});
  const struct {
    std::array<uint16_t, 4> version;
    bool update;
  } cases[] = {{{1, 1, 9, 9}, true}, {{1, 2, 0, 0}, false}, {{2, 0, 0, 0}, false}};
  for (const auto& c : cases) {
    codec_client& client = Client("bob");
    ASSERT_EQ(client.Login(Service(), c.version), TYPE_LOBBY_LOGIN_ACCEPTED_PACKET);
    EXPECT_EQ(client.accepted.HasUpdate, c.update) << c.version[1];
    if (c.update) {
      EXPECT_EQ(client.accepted.Update.FileName, "velquist-1.2.exe");
      EXPECT_EQ(client.accepted.Update.Size, 4096u);
      EXPECT_TRUE(client.Closed());
    }
    clients_.pop_back();
  }
}

TEST_F(LobbyServerNet, KilledServerRestartsWithNothingStoredLost) {
  StartServer();
  {
    codec_client& alice = Client("alice");
    ASSERT_TRUE(alice.Enter(Service()));
    EXPECT_EQ(alice.players.Players[0].Stats[3], 1u);
    ASSERT_TRUE(alice.Send(assert_report_message{"first"}));
    // Answered in order: the report was handled before this reply.
    EXPECT_EQ(alice.TypesUntilBarrier(), std::vector<int>{});
  }
  server_.Stop(SIGKILL);
  clients_.clear();
  StartServer();
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  EXPECT_EQ(alice.players.Players[0].Stats[3], 2u);
  server_.Stop(SIGTERM);
  lobby_store store;
  ASSERT_TRUE(store.Open(DataPath("lobby.db"), nullptr));
  EXPECT_EQ(store.SchemaVersion(), lobby_store::SCHEMA_VERSION);
  EXPECT_EQ(store.CountRows("accounts"), 1);
  EXPECT_EQ(store.CountRows("asserts"), 1);
}


invite_message Invite(uint32_t peer, uint32_t room = 1, const std::string& ticket = "tgt") {
  invite_message m;
  m.PeerID = peer;
  m.RoomID = room;
  m.Ticket.assign(ticket.begin(), ticket.end());
  return m;
}

journal_message Journal(const id16& game, uint32_t result, size_t size = 300) {
  journal_message m;
  m.GameID = game;
  m.Name[0] = uint8_t(result);
  m.Journal.assign(size, 0x5A);
  return m;
}

// The latest statistics of player id pushed to this client, after the barrier.
player_stats PushedStats(codec_client& c, uint32_t id, size_t index, uint32_t value) {
  player_list_update_message u;
  while (c.Await(u))
    for (const auto& pu : u.Updates)
      if (pu.ID == id && pu.HasStats && pu.Stats[index] == value) return pu.Stats;
  return {};
}

TEST_F(LobbyResultsNet, MatchFromInvitationToJournalsAndStatistics) {
  StartServer();
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service()));
  codec_client& carol = Client("carol");
  ASSERT_TRUE(carol.Enter(Service()));
  const uint32_t a = alice.ID(), b = bob.ID();

  // Candidates gathered in the lobby wait at the server; a fresh socket voids the older ones.
  ASSERT_TRUE(alice.SendCandidate(1, "stale 1"));
  ASSERT_TRUE(alice.SendCandidate(0, ""));
  ASSERT_TRUE(alice.SendCandidate(1, "alice host 1"));
  ASSERT_TRUE(bob.SendCandidate(1, "bob old 1"));
  ASSERT_TRUE(bob.SendCandidate(2, "bob relay 2"));

  ASSERT_TRUE(alice.Send(Invite(b, 1, "alice's tgt")));
  invitation_message invited;
  ASSERT_TRUE(bob.Await(invited));
  EXPECT_EQ(invited.InviterID, a);
  EXPECT_EQ(invited.RoomID, 1u);
  EXPECT_NE(invited.Cookie, 0u);
  EXPECT_EQ(std::string(invited.Ticket.begin(), invited.Ticket.end()), "alice's tgt");

  // Another player cannot accept for bob, report his match or ask for its game id.
  ASSERT_TRUE(carol.Send(invite_answer_message{a, invited.Cookie}));
  ASSERT_TRUE(carol.Send(in_match_message{a, {}}));
  ASSERT_TRUE(carol.Send(game_id_request_message{1}));
  for (int t : carol.TypesUntilBarrier()) EXPECT_NE(t, TYPE_LOBBY_PLAY_PACKET);
  // Nor can bob with a wrong cookie.
  ASSERT_TRUE(bob.Send(invite_answer_message{a, invited.Cookie + 1}));
  for (int t : bob.TypesUntilBarrier()) EXPECT_NE(t, TYPE_LOBBY_PLAY_PACKET);

  ASSERT_TRUE(bob.Send(invite_answer_message{a, invited.Cookie}));
  play_message to_alice, to_bob;
  ASSERT_TRUE(alice.Await(to_alice));
  ASSERT_TRUE(bob.Await(to_bob));
  EXPECT_EQ(to_alice.PeerID, b);
  EXPECT_EQ(to_bob.PeerID, a);
  EXPECT_EQ(to_alice.Cookie, invited.Cookie);
  EXPECT_EQ(to_alice.MatchID, to_bob.MatchID);
  EXPECT_NE(to_alice.MatchID, id16{});
  // The waiting candidates follow the play, each opened with the receiver's own session.
  EXPECT_EQ(alice.NextCandidate(), "2:bob relay 2");
  EXPECT_EQ(bob.NextCandidate(), "1:alice host 1");
  ASSERT_TRUE(alice.Send(invite_answer_message{b, invited.Cookie}));  // the inviter's acknowledgement
  ASSERT_TRUE(alice.SendCandidate(3, "alice srflx 3"));
  EXPECT_EQ(bob.NextCandidate(), "3:alice srflx 3");
  ASSERT_TRUE(alice.Send(connection_string_message{"10.0.0.1:5000 -> 10.0.0.2:5001 "}));

  for (codec_client* c : {&alice, &bob}) {
    ASSERT_TRUE(c->Send(in_match_message{c == &alice ? b : a, to_alice.MatchID}));
    in_match_confirmed_message confirmed;
    ASSERT_TRUE(c->Await(confirmed));
    EXPECT_EQ(confirmed.MatchID, to_alice.MatchID);
  }

  // The spy asks; both get the one game id, once however often she asks.
  ASSERT_TRUE(alice.Send(game_id_request_message{7}));
  game_id_message ga, gb;
  ASSERT_TRUE(alice.Await(ga));
  ASSERT_TRUE(bob.Await(gb));
  EXPECT_EQ(ga, gb);
  EXPECT_EQ(ga.PlayID, 7);
  EXPECT_EQ(ga.SpyClientID, a);
  ASSERT_TRUE(alice.Send(game_id_request_message{7}));
  for (int t : alice.TypesUntilBarrier()) EXPECT_NE(t, TYPE_LOBBY_GAME_ID_PACKET);
  ASSERT_TRUE(alice.Send(game_id_confirmation_message{7, ga.GameID}));
  // Carol's journal for their game is refused.
  ASSERT_TRUE(carol.Send(Journal(ga.GameID, 0)));
  carol.TypesUntilBarrier();

  // The spy was shot: one game each, a loss for the spy and a hit for the sniper.
  ASSERT_TRUE(alice.Send(Journal(ga.GameID, 2)));
  ASSERT_TRUE(alice.Send(Journal(ga.GameID, 0)));  // a second one is not counted
  alice.TypesUntilBarrier();
  ASSERT_TRUE(bob.Send(Journal(ga.GameID, 2)));
  const player_stats sa = PushedStats(carol, a, 5, 1), sb = PushedStats(carol, b, 5, 1);
  EXPECT_EQ(sa[8], 1u);
  EXPECT_EQ(sa[6] + sa[7] + sa[9] + sa[10] + sa[11] + sa[12] + sa[13], 0u);
  EXPECT_EQ(sb[10], 1u);
  EXPECT_EQ(sb[6] + sb[7] + sb[8] + sb[9] + sb[11] + sb[12] + sb[13], 0u);
  EXPECT_EQ(sa[4], 1u);  // one match
  for (codec_client* c : {&alice, &bob}) {
    game_over_message over;
    ASSERT_TRUE(c->Await(over));
    EXPECT_EQ(over.PlayID, 7);
    EXPECT_EQ(over.GameID, ga.GameID);
  }

  // Bob leaves the match; alice is told.
  ASSERT_TRUE(bob.Send(invite_message{}));
  invitation_message left;
  ASSERT_TRUE(alice.Await(left));
  EXPECT_EQ(left.InviterID, 0u);

  server_.Stop(SIGKILL);
  lobby_store store;
  ASSERT_TRUE(store.Open(DataPath("lobby.db"), nullptr));
  EXPECT_EQ(store.CountRows("journals"), 2);
  EXPECT_EQ(store.CountRows("games"), 1);
  EXPECT_EQ(store.CountRows("matches"), 1);
  EXPECT_EQ(store.CountRows("connection_strings"), 1);
  EXPECT_EQ(store.GameConfirmations(ga.GameID), 1);
  player_stats stored{};
  ASSERT_TRUE(store.LoadStats("alice", stored));
  EXPECT_EQ(stored[8], 1u);
  EXPECT_EQ(stored[5], 1u);
  ASSERT_TRUE(store.LoadStats("bob", stored));
  EXPECT_EQ(stored[10], 1u);
}

// The lobby seals each candidate again for its receiver, in the receiver's session, whose number
// goes into it: one that would not fit a candidate message once sealed so is not sealed at all (it
// would spend a number that the receiver then waits for), and the receiver's later candidates
// open. Alice's session numbers from 0, the lobby's for bob from a number of up to 30 bits, so
// that her longest candidates fit her messages and not his. Whether they waited at the server for
// the play or came in the match, he gets every one that fits him, up to the very limit, in order.
TEST_F(LobbyServerNet, ACandidateTooLongOnceSealedForItsReceiverIsLeftOutAndTheNextOpens) {
  StartServer();
  codec_client& alice = Client("alice");
  alice.NumberFromZero();
  ASSERT_TRUE(alice.Enter(Service()));
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service()));
  ASSERT_LT(alice.NextSealedNumber(), 100u);  // her numbers take one byte throughout
  size_t longest = 0;  // the longest text alice's message carries
  size_t left_out = 0;
  while (alice.SealedLength(longest + 1) && alice.SealedLength(longest + 1) < CANDIDATE_PRIV_LENGTH_LIMIT) ++longest;
  ASSERT_GT(longest, 100u);
  auto text = [](uint32_t generation, size_t size) {
    const std::string head = std::to_string(generation) + " candidate of " + std::to_string(size) + " ";
    return head + std::string(size - head.size(), '.');
  };
  // Alice's ten longest, then a short one that closes the run.
  auto send_run = [&](uint32_t generation) {
    for (size_t size = longest - 9; size <= longest; ++size)
      ASSERT_TRUE(alice.SendCandidate(generation, text(generation, size)));
    ASSERT_TRUE(alice.SendCandidate(generation, "end " + std::to_string(generation)));
  };
  // What bob opens up to the short one: each opens, the longest just fits, the rest are left out.
  auto expect_run = [&](uint32_t generation) {
    SCOPED_TRACE(generation);
    std::vector<size_t> sealed;
    for (;;) {
      candidate_message m;
      ASSERT_TRUE(bob.Await(m));
      EXPECT_EQ(m.Generation, generation);
      const std::string opened = bob.Open(m.SealedCandidate);
      if (opened == "end " + std::to_string(generation)) break;
      ASSERT_EQ(opened, text(generation, longest - 9 + sealed.size())) << "sealed " << m.SealedCandidate.size();
      sealed.push_back(m.SealedCandidate.size());
    }
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.back(), CANDIDATE_PRIV_LENGTH_LIMIT - 1) << "the longest that fits goes";
    EXPECT_LT(sealed.size(), 10u) << "the lobby's numbers for bob code as short as alice's";
    left_out += 10 - sealed.size();
  };

  send_run(1);
  ASSERT_TRUE(alice.Send(Invite(bob.ID())));
  invitation_message invited;
  ASSERT_TRUE(bob.Await(invited));
  ASSERT_TRUE(bob.Send(invite_answer_message{alice.ID(), invited.Cookie}));
  expect_run(1);
  send_run(2);
  expect_run(2);
  server_.Stop(SIGTERM);
  const std::string log = ReadFile(DataPath("server.log"));
  size_t told = 0;
  for (size_t at = 0; (at = log.find("left out: too long once sealed", at)) != std::string::npos; ++at) ++told;
  EXPECT_EQ(told, left_out);
}

// The server killed (SIGKILL) in the middle of a match while reports and journals pour in: the
// database opens whole, keeps everything the server had answered for, counts every stored journal
// in the statistics exactly once, and the restarted server goes on from it.
TEST_F(LobbyResultsNet, KilledDuringAMatchLeavesTheDatabaseWholeAndConsistent) {
  const std::vector<std::string> open_budget{"--message-rate", "100000", "--message-burst", "100000",
                                             "--report-rate",  "100000", "--report-burst",  "100000",
                                             "--reports-kept", "100000"};
  StartServer(open_budget);
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service()));
  const uint32_t a = alice.ID(), b = bob.ID();
  ASSERT_TRUE(alice.Send(Invite(b)));
  invitation_message invited;
  ASSERT_TRUE(bob.Await(invited));
  ASSERT_TRUE(bob.Send(invite_answer_message{a, invited.Cookie}));
  play_message play;
  ASSERT_TRUE(alice.Await(play));
  for (codec_client* c : {&alice, &bob}) {
    ASSERT_TRUE(c->Send(in_match_message{c == &alice ? b : a, play.MatchID}));
    in_match_confirmed_message confirmed;
    ASSERT_TRUE(c->Await(confirmed));
  }
  ASSERT_TRUE(alice.Send(game_id_request_message{7}));
  game_id_message game;
  ASSERT_TRUE(alice.Await(game));
  ASSERT_TRUE(alice.Send(game_id_confirmation_message{7, game.GameID}));

  // Answered for: the server has handled these before it answers the barrier.
  const int answered = 300, in_flight = 600;
  for (int i = 0; i < answered; ++i) ASSERT_TRUE(alice.Send(assert_report_message{"before " + std::to_string(i)}));
  alice.TypesUntilBarrier();
  // Then the journals and more reports, and the kill while they are on their way.
  ASSERT_TRUE(alice.Send(Journal(game.GameID, 2)));
  ASSERT_TRUE(bob.Send(Journal(game.GameID, 2)));
  for (int i = 0; i < in_flight; ++i) ASSERT_TRUE(alice.Send(assert_report_message{"during " + std::to_string(i)}));
  server_.Stop(SIGKILL);
  clients_.clear();

  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(DataPath("lobby.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
  }
  {
    lobby_store store;
    ASSERT_TRUE(store.Open(DataPath("lobby.db"), nullptr));
    EXPECT_EQ(store.SchemaVersion(), lobby_store::SCHEMA_VERSION);
    const int64_t reports = store.CountRows("asserts");
    EXPECT_GE(reports, answered);
    EXPECT_LE(reports, answered + in_flight);
    EXPECT_EQ(store.CountRows("matches"), 1);
    EXPECT_EQ(store.CountRows("games"), 1);
    EXPECT_EQ(store.GameConfirmations(game.GameID), 1);
    // The second journal and the game it adds to both players' statistics are stored together or
    // not at all; one journal alone counts for nobody.
    player_stats sa{}, sb{};
    ASSERT_TRUE(store.LoadStats("alice", sa));
    ASSERT_TRUE(store.LoadStats("bob", sb));
    const int64_t journals = store.CountRows("journals");
    EXPECT_EQ(int64_t(sa[5] + sb[5]), journals == 2 ? 2 : 0) << journals << " journals";
    EXPECT_EQ(sa[8], sa[5]);   // alice's stored journal: a spy shot
    EXPECT_EQ(sb[10], sb[5]);  // bob's: the sniper's hit
  }

  StartServer(open_budget);
  codec_client& again = Client("alice");
  ASSERT_TRUE(again.Enter(Service()));
  EXPECT_EQ(again.players.Players[0].Stats[3], 2u) << "the second login is counted on the stored one";
}

TEST_F(LobbyServerNet, InvitationsEndForBothSides) {
  StartServer();
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service()));
  codec_client& carol = Client("carol");
  ASSERT_TRUE(carol.Enter(Service()));
  const uint32_t a = alice.ID(), b = bob.ID();

  // Declined by the invited side, or withdrawn by the inviter: the other side is told with id 0.
  const struct {
    const char* what;
    bool inviter_ends;
  } endings[] = {{"declined", false}, {"withdrawn", true}};
  for (const auto& e : endings) {
    ASSERT_TRUE(alice.Send(Invite(b)));
    invitation_message invited;
    ASSERT_TRUE(bob.Await(invited)) << e.what;
    codec_client& ender = e.inviter_ends ? alice : bob;
    codec_client& told = e.inviter_ends ? bob : alice;
    ASSERT_TRUE(ender.Send(invite_message{}));
    invitation_message ended;
    ASSERT_TRUE(told.Await(ended)) << e.what;
    EXPECT_EQ(ended.InviterID, 0u) << e.what;
  }

  // Crossed invitations: only the first reaches its player, who answers it; the match goes on.
  ASSERT_TRUE(alice.Send(Invite(b)));
  alice.TypesUntilBarrier();
  ASSERT_TRUE(bob.Send(Invite(a)));
  invitation_message to_bob;
  ASSERT_TRUE(bob.Await(to_bob));
  EXPECT_EQ(to_bob.InviterID, a);
  bob.TypesUntilBarrier();
  for (int t : alice.TypesUntilBarrier()) EXPECT_NE(t, TYPE_LOBBY_INVITATION_PACKET);
  // A third player meets a busy player: declined at once.
  ASSERT_TRUE(carol.Send(Invite(b)));
  invitation_message refused;
  ASSERT_TRUE(carol.Await(refused));
  EXPECT_EQ(refused.InviterID, 0u);
  ASSERT_TRUE(bob.Send(invite_answer_message{a, to_bob.Cookie}));
  play_message play;
  ASSERT_TRUE(alice.Await(play));
  EXPECT_EQ(play.PeerID, b);

  // A player who goes away ends the match for the other.
  clients_.erase(clients_.begin() + 1);
  invitation_message ended;
  ASSERT_TRUE(alice.Await(ended));
  EXPECT_EQ(ended.InviterID, 0u);
}

// What a game announces as it makes a fresh peer socket, which it does on leaving a set-up.
const candidate_message FreshSocket{0, {}};

bool HasType(const std::vector<int>& types, int type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// A game that leaves a match on its own (its link closed, say) tells the lobby with a withdrawal,
// then announces its fresh peer socket. When the other side's withdrawal got there first and a new
// invitation to this player followed it, the crossing withdrawal is of the match, not the player's
// answer to the invitation it has not read yet: the invitation stands, and its acceptance plays.
// A game that left on the lobby's word has only its fresh socket to announce, and its withdrawal
// after that is its answer.
TEST_F(LobbyServerNet, AWithdrawalThatCrossedTheLobbysEndOfItsMatchLeavesTheNextInvitationStanding) {
  StartServer();
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service()));
  const uint32_t a = alice.ID(), b = bob.ID();
  const struct {
    const char* what;
    bool left_on_its_own;
  } cases[] = {{"bob's game left the match on its own before it read the lobby's end", true},
               {"bob's game left on the lobby's word, then declines", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    invitation_message invited, ended, again;
    play_message play;
    ASSERT_TRUE(alice.Send(Invite(b)));
    ASSERT_TRUE(bob.Await(invited));
    ASSERT_TRUE(bob.Send(invite_answer_message{a, invited.Cookie}));
    ASSERT_TRUE(alice.Await(play));
    ASSERT_TRUE(bob.Await(play));
    // alice's game gives the match up first, and she invites bob again at once.
    ASSERT_TRUE(alice.Send(invite_message{}));
    ASSERT_TRUE(alice.Send(FreshSocket));
    if (!c.left_on_its_own) {
      ASSERT_TRUE(bob.Await(ended));
      ASSERT_EQ(ended.InviterID, 0u);
      ASSERT_TRUE(bob.Send(FreshSocket));
      bob.TypesUntilBarrier();
    }
    ASSERT_TRUE(alice.Send(Invite(b)));
    alice.TypesUntilBarrier();
    if (c.left_on_its_own) {
      // Sent before bob's game read what the lobby told it meanwhile.
      ASSERT_TRUE(bob.Send(invite_message{}));
      ASSERT_TRUE(bob.Send(FreshSocket));
      ASSERT_TRUE(bob.Await(ended));
      ASSERT_EQ(ended.InviterID, 0u);
    }
    ASSERT_TRUE(bob.Await(again));
    ASSERT_EQ(again.InviterID, a);
    if (c.left_on_its_own) {
      ASSERT_TRUE(bob.Send(invite_answer_message{a, again.Cookie}));
      bob.TypesUntilBarrier();
      const std::vector<int> told = alice.TypesUntilBarrier();
      EXPECT_FALSE(HasType(told, TYPE_LOBBY_INVITATION_PACKET)) << "alice's invitation was taken as declined";
      EXPECT_TRUE(HasType(told, TYPE_LOBBY_PLAY_PACKET));
      // The match ends as the first did, bob's game on the lobby's word.
      ASSERT_TRUE(alice.Send(invite_message{}));
      ASSERT_TRUE(alice.Send(FreshSocket));
      ASSERT_TRUE(bob.Await(ended));
      ASSERT_TRUE(bob.Send(FreshSocket));
    } else {
      ASSERT_TRUE(bob.Send(invite_message{}));
      ASSERT_TRUE(bob.Send(FreshSocket));
      ASSERT_TRUE(alice.Await(ended));
      EXPECT_EQ(ended.InviterID, 0u);
    }
  }
}

// A game leaves a set-up without a word to the lobby only when it takes what the lobby said for
// that set-up's end (the end of an earlier one that crossed its own withdrawal, read as the
// answer to its next invitation); leaving, it announces its fresh peer socket. The lobby then ends
// the invitation or match it still has it in, for the other side too, which would otherwise wait
// for a player who is not coming while the lobby refused every invitation of that player's. A
// player asked and yet to answer may not have read the question: its fresh socket leaves it asked.
TEST_F(LobbyServerNet, AGameThatLeftASetUpWithoutAWordEndsItForTheOtherSide) {
  StartServer();
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service()));
  const uint32_t a = alice.ID(), b = bob.ID();
  const struct {
    const char* what;
    bool accepted, inviter_leaves, ends;
  } cases[] = {{"the inviter, while its invitation is asked", false, true, true},
               {"the inviter, once the match started", true, true, true},
               {"the invited player, once the match started", true, false, true},
               {"the invited player, asked", false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    invitation_message invited, ended;
    play_message play;
    ASSERT_TRUE(alice.Send(Invite(b)));
    ASSERT_TRUE(bob.Await(invited));
    if (c.accepted) {
      ASSERT_TRUE(bob.Send(invite_answer_message{a, invited.Cookie}));
      ASSERT_TRUE(alice.Await(play));
      ASSERT_TRUE(bob.Await(play));
    }
    codec_client& leaver = c.inviter_leaves ? alice : bob;
    codec_client& other = c.inviter_leaves ? bob : alice;
    ASSERT_TRUE(leaver.Send(FreshSocket));
    leaver.TypesUntilBarrier();
    const std::vector<int> told = other.TypesUntilBarrier();
    ASSERT_EQ(HasType(told, TYPE_LOBBY_INVITATION_PACKET), c.ends) << "the other side told the set-up ended";
    if (c.ends) {
      ASSERT_TRUE(other.Send(FreshSocket));  // its game leaves on the lobby's word
    } else {
      // Still asked: the answer plays, and the inviter ends the match.
      ASSERT_TRUE(bob.Send(invite_answer_message{a, invited.Cookie}));
      ASSERT_TRUE(alice.Await(play));
      ASSERT_TRUE(alice.Send(invite_message{}));
      ASSERT_TRUE(bob.Await(ended));
      ASSERT_TRUE(bob.Send(FreshSocket));
    }
    // Nobody is left in the set-up: both can invite again.
    alice.TypesUntilBarrier();
    bob.TypesUntilBarrier();
  }
  EXPECT_EQ(ReadFile(DataPath("server.log")).find("in another invitation or match"), std::string::npos);
}

TEST_F(LobbyServerNet, LanQueryGetsTheLobbyPortAndName) {
  StartServer({"--name", "lobby/lan.velquist.test"});
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{20, 0};  // a guard against a hang, not a measured time
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bytes that are no query are passed over; the query after them is answered.
  const uint8_t junk[] = {0xFF, 0xEE, 0x01};
  sendto(fd, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  std::vector<uint8_t> query;
  ASSERT_TRUE(Encode(lan_query_message{4242}, query));
  sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  uint8_t buffer[65536];
  const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  close(fd);
  ASSERT_GT(n, 0);
  lan_reply_message reply;
  ASSERT_TRUE(Decode(std::span<const uint8_t>(buffer, size_t(n)), reply));
  EXPECT_EQ(reply.Port, port_);
  EXPECT_EQ(reply.Name, "lobby/lan.velquist.test");
}


TEST_F(LobbyServerNet, OneCommandRunsTheServerOnADataFolder) {
  // The script's data folder with its configuration and keytab; the database is made there.
  const std::string folder = DataPath("lobby-data");
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(kdc_->ServiceKeytab(), folder + "/lobby.keytab");
  {
    std::ofstream conf(folder + "/velquist-lobby.conf");
    conf << "# test lobby\nbind = 127.0.0.1\nport = " << port_ << "\nservice = " << kdc_->ServiceName()
         << "\nrealm = " << kdc_->Realm() << "\ndomain = " << kdc_->Domain() << "\nrooms = Lobby, Den\n";
  }
  // The script replaces itself with the server, so its PID is the server's.
  ASSERT_TRUE(server_.Start({SourceDir() + "/scripts/lobby-server", folder}, DataPath("server.log"), port_))
      << ReadFile(DataPath("server.log"));
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  ASSERT_EQ(alice.rooms.Rooms.size(), 2u);
  EXPECT_EQ(alice.rooms.Rooms[1].Name, "Den");
  server_.Stop(SIGTERM);
  EXPECT_TRUE(std::filesystem::exists(folder + "/velquist-lobby.db"));
  EXPECT_NE(ReadFile(DataPath("server.log")).find("alice logged in"), std::string::npos);
}

TEST_F(LobbyServerNet, HelpListsEverySetting) {
  const std::string out = DataPath("help.txt");
  const std::string command = BinaryDir() + "/apps/velquist-lobby --help > " + out;
  ASSERT_EQ(system(command.c_str()), 0);
  const std::string help = ReadFile(out);
  for (const char* key : {"--data", "--config", "--port", "--db", "--keytab", "--service", "--rooms", "--room-members",
                          "--drop-after", "--message-rate", "--client-version", "--update-md5", "--lan-replies",
                          "--login-deadline", "--pending-per-address", "--pending-total", "--max-connections",
                          "--max-rooms", "--report-rate", "--report-burst", "--reports-kept", "--invite-rate", "--invite-burst",
                          "--pair-invite-rate", "--pair-invite-burst", "--login-rate", "--login-burst",
                          "--settle-after", "--round-seconds", "--pair-game-rate", "--pair-game-burst", "--journal-bytes",
                          "--waiting-bytes"})
    EXPECT_NE(help.find(key), std::string::npos) << key;
}

// Whether the program of `argv` ends by itself before it serves on `port`, its output in `log`.
bool EndsBeforeServing(ServerProcess& server, const std::vector<std::string>& argv, const std::string& log,
                       uint16_t port) {
  if (!server.Launch(argv, log)) return false;
  // The bound is a guard against a hang, not a measured time.
  for (int i = 0; i < 1200 && server.Running() && !service_ports::ProcessHolds(server.pid(), port, service_ports::TCP);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool ended = !server.Running();
  server.Stop(SIGTERM);
  return ended;
}

// A start that cannot work is refused, and says which setting or file is wrong and what to do:
// the data folder, the database's folder, the keytab, the configuration file, and settings that
// could be taken one by one but drop every idle player, never reach him, or contradict each other.
TEST_F(LobbyServerNet, AStartThatCannotWorkIsRefusedNamingWhatIsWrongAndWhatToDo) {
  namespace fs = std::filesystem;
  const std::string file = DataPath("a-file"), locked = DataPath("locked"), missing = DataPath("missing"),
                    folder = DataPath("a-folder"), log = DataPath("refused.log");
  ASSERT_TRUE(WriteFile(file, "not a folder"));
  fs::create_directories(folder);
  fs::create_directories(locked);
  // The keytab is there: only the database cannot be made.
  fs::copy_file(kdc_->ServiceKeytab(), locked + "/lobby.keytab");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // Root writes anywhere it may: in a user namespace of its own, its files are another's, and only
  // their owner's permission bits let it in.
  const std::vector<std::string> unprivileged =
      geteuid() == 0 ? std::vector<std::string>{ProgramPath("unshare"), "-U"} : std::vector<std::string>{};
  if (geteuid() == 0) {
    ASSERT_FALSE(unprivileged[0].empty()) << "unshare is not installed";
  }
  struct refusal {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> told;
    bool as_another = false;  // run where the test's own files are not the server's to write
  } cases[] = {
      {"a data folder that is a file", {"--data", file}, {"the data folder " + file + " is not a folder", "--data"}},
      {"a data folder that cannot be written",
       {"--data", locked},
       {"cannot use the database " + locked + "/velquist-lobby.db: the folder " + locked + " cannot be written",
        "let the server's user write there, or name another database with --db (or another data folder with --data)"},
       true},
      {"a database in a missing folder",
       {"--db", missing + "/lobby.db"},
       {"cannot use the database " + missing + "/lobby.db: the folder " + missing + " does not exist: make it"}},
      {"a database that is a folder", {"--db", folder}, {"cannot use the database " + folder + ": it is a folder"}},
      {"a keytab that is a folder",
       {"--keytab", folder},
       {"cannot use the service keytab " + folder + " for " + Service() + ": it is a folder, not a keytab",
        "put a keytab that holds " + Service() + " there"}},
      {"a missing keytab",
       {"--keytab", missing + "/lobby.keytab"},
       {"service keytab " + missing + "/lobby.keytab for " + Service() + ": it is missing: put a keytab"}},
      {"a configuration file that is a folder",
       {"--config", folder},
       {"cannot read the configuration file " + folder + ": it is a folder"}},
      {"two rooms of one name",
       {"--rooms", "Lobby, Den, lobby"},
       {"setting rooms: \"Lobby\" and \"lobby\" are one name"}},
      {"more permanent rooms than rooms at all",
       {"--rooms", "Lobby,Den,Bar", "--max-rooms", "2"},
       {"setting rooms: 3 permanent rooms are more than max-rooms (2) allows"}},
      {"a drop below the game's keep-alive",
       {"--drop-after", "20"},
       {"setting drop-after: 20 is out of its range, 25 to 3600 (see --help)"}},
      {"keep-alives too rare for the game",
       {"--keep-alive", "56"},
       {"setting keep-alive: 56 is out of its range, 1 to 55"}},
      {"an update notice without its digest",
       {"--update-file", "v.tar", "--update-host", "updates.test", "--update-path", "/v.tar"},
       {"setting update-md5: empty, where update-file announces an update"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's settings, with a database of its own unless the case names one.
    std::vector<std::string> argv = c.as_another ? unprivileged : std::vector<std::string>{};
    for (const std::string& a : {LobbyServerProgram(), std::string("--port"), std::to_string(port_),
                                 std::string("--bind"), std::string("127.0.0.1"), std::string("--service"), Service(),
                                 std::string("--realm"), kdc_->Realm(), std::string("--domain"), kdc_->Domain()})
      argv.push_back(a);
    const bool own_files = std::find(c.args.begin(), c.args.end(), "--data") != c.args.end();
    if (!own_files) argv.insert(argv.end(), {"--keytab", kdc_->ServiceKeytab(), "--db", DataPath("refused.db")});
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const size_t before = ReadFile(log).size();
    EXPECT_TRUE(EndsBeforeServing(server_, argv, log, port_));
    const std::string said = ReadFile(log).substr(before);
    for (const std::string& t : c.told)
      EXPECT_NE(said.find(t), std::string::npos) << "\"" << t << "\" not in: " << said;
  }
  EXPECT_FALSE(fs::exists(locked + "/velquist-lobby.db"));
  EXPECT_FALSE(fs::exists(missing));
}

// The defaults --help shows, written into the data folder's configuration file, are taken, and
// mean what no file means: the database is made in the data folder, and the keytab is read there,
// wherever the server was started from.
TEST_F(LobbyServerNet, TheHelpsDefaultsAsTheDataFoldersConfigurationMeanTheSameAsNone) {
  namespace fs = std::filesystem;
  const std::string help = DataPath("help.txt");
  ASSERT_EQ(system((LobbyServerProgram() + " --help > " + help).c_str()), 0);
  std::istringstream lines(ReadFile(help));
  std::string conf;
  int settings = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t flag = line.find("--"), open = line.rfind(" ["), close = line.rfind(']');
    if (flag == std::string::npos || open == std::string::npos || close + 1 != line.size()) continue;
    conf += line.substr(flag + 2, line.find(' ', flag) - flag - 2) + " = " + line.substr(open + 2, close - open - 2) +
            "\n";
    ++settings;
  }
  EXPECT_GE(settings, 40) << ReadFile(help);
  const std::string folder = DataPath("lobby-data"), elsewhere = DataPath("elsewhere");
  fs::create_directories(folder);
  fs::create_directories(elsewhere);
  ASSERT_TRUE(WriteFile(folder + "/velquist-lobby.conf", conf));
  fs::copy_file(kdc_->ServiceKeytab(), folder + "/lobby.keytab");
  // What the realm and the test's port need, on the command line.
  ASSERT_TRUE(server_.Start({ProgramPath("env"), "-C", elsewhere, LobbyServerProgram(), "--data", folder, "--port",
                             std::to_string(port_), "--bind", "127.0.0.1", "--service", Service(), "--realm",
                             kdc_->Realm(), "--domain", kdc_->Domain()},
                            DataPath("server.log"), port_))
      << conf << ReadFile(DataPath("server.log"));
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  server_.Stop(SIGTERM);
  EXPECT_TRUE(fs::exists(folder + "/velquist-lobby.db"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A hang-up stops the server as a stop request does: the stop is logged and recorded, and the
// next start finds the replay records complete.
TEST_F(LobbyServerNet, EveryStopSignalStopsTheServerCleanly) {
  const std::string db = DataPath("lobby.db"), log = DataPath("server.log");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    StartServer();
    const size_t before = ReadFile(log).size();
    server_.Stop(sig);
    const std::string said = ReadFile(log).substr(before);
    EXPECT_NE(said.find("velquist-lobby: stopped"), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::exists(db + "-stopped"));
  }
  const size_t before = ReadFile(log).size();
  StartServer();
  EXPECT_EQ(ReadFile(log).find("cannot be shown complete", before), std::string::npos) << ReadFile(log);
}

// The database and the files beside it are the server's alone, as the spool is: made so, and so
// made when an older server left them readable to all.
TEST_F(LobbyServerNet, TheDatabaseAndTheFilesBesideItAreTheServersAlone) {
  const std::string db = DataPath("lobby.db");
  auto mode = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
  };
  new_database_ = true;
  for (const char* when : {"made", "left readable to all"}) {
    SCOPED_TRACE(when);
    StartServer();
    codec_client& alice = Client("alice");
    ASSERT_TRUE(alice.Enter(Service()));
    for (const char* beside : {"", "-wal", "-shm"}) EXPECT_EQ(mode(db + beside), 0600u) << db + beside;
    clients_.clear();
    server_.Stop(SIGTERM);
    for (const char* beside : {"", "-stopped"}) EXPECT_EQ(mode(db + beside), 0600u) << db + beside;
    ASSERT_EQ(chmod(db.c_str(), 0644), 0);
  }
}


TEST_F(LobbyServerNet, ReaderThatFallsBehindIsDroppedAndItsPeerTold) {
  StartServer({"--rooms", "Lobby,Den", "--message-rate", "100000", "--message-burst", "100000"});
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service(), 2));
  clients_.push_back(std::make_unique<codec_client>(Player("bob"), port_, 4096));
  codec_client& bob = *clients_.back();
  ASSERT_TRUE(bob.Enter(Service(), 1));
  codec_client& carol = Client("carol");
  ASSERT_TRUE(carol.Enter(Service(), 1));
  ASSERT_TRUE(alice.Send(Invite(bob.ID(), 2)));
  invitation_message invited;
  ASSERT_TRUE(bob.Await(invited));
  carol.TypesUntilBarrier();

  // Carol talks in bob's room and reads her own lines back; bob reads nothing. Alice's and bob's
  // keep-alives go on as live games' do: on a loaded machine the backlog takes longer to fill than
  // silence may last.
  const std::string line(250, 'x');
  bool bob_left = false;
  for (int batch = 0; batch < 1000 && !bob_left; ++batch) {
    alice.Send(keep_alive_message{});
    bob.Send(keep_alive_message{});
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(carol.Send(Chat(1, line, 1)));
    for (int t : carol.TypesUntilBarrier()) {
      ASSERT_NE(t, -1);
      bob_left = bob_left || t == TYPE_LOBBY_PLAYER_LIST_UPDATE_PACKET;
    }
  }
  ASSERT_TRUE(bob_left);
  EXPECT_NE(ReadFile(DataPath("server.log")).find("bob (client 3) leaves: output backlog full"), std::string::npos);
  invitation_message ended;
  ASSERT_TRUE(alice.Await(ended));
  EXPECT_EQ(ended.InviterID, 0u);
  ASSERT_TRUE(carol.Send(Chat(3, "still here", 0, alice.ID())));
  lobby_message_list whispered;
  ASSERT_TRUE(alice.Await(whispered));
  EXPECT_EQ(whispered.Messages[0].Text, "still here");
}

}  // namespace

// --- the server under attack ---

namespace {

// A connection of its own, not a player's: nonblocking, so that a server that does not accept
// holds up nothing.
int RawConnect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

bool SendFrame(int fd, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame{uint8_t(payload.size() >> 8), uint8_t(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
}

// Whether the server closes fd within `seconds`, reading past whatever it sends; `seconds` is a
// guard for a loaded machine, not a measured time.
bool ClosedWithin(int fd, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, std::max(left, 0)) <= 0) return false;
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
}

// CPU seconds the process has used.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct fd_set_guard {
  std::vector<int> fds;
  ~fd_set_guard() {
    for (int fd : fds) close(fd);
  }
};

}  // namespace

TEST_F(LobbyReplayNet, ReplayedLoginIsRefusedWithTheRequestersAddress) {
  StartServer();
  auto& alice_krb5 = Player("alice");
  auto alice = std::make_unique<codec_client>(alice_krb5, port_);
  ASSERT_EQ(alice->Login(Service()), TYPE_LOBBY_LOGIN_ACCEPTED_PACKET);
  const std::vector<uint8_t> seen = alice->login_bytes;

  // The same bytes from an eavesdropper, while alice is on and after she has left.
  for (const char* when : {"alice on", "alice gone"}) {
    if (std::string(when) == "alice gone") {
      alice.reset();
      codec_client& barrier = Client("bob");  // answered after alice's connection has gone
      ASSERT_TRUE(barrier.Enter(Service()));
      EXPECT_FALSE(barrier.players.Players.empty());
    }
    codec_client& eve = Client("dave");
    EXPECT_EQ(eve.LoginWith(seen), TYPE_LOBBY_LOGIN_FAILED_PACKET) << when;
    EXPECT_EQ(eve.failed.Code, 0u) << when;
    EXPECT_EQ(eve.failed.IP, INADDR_LOOPBACK) << when;
    EXPECT_EQ(eve.failed.Port, eve.LocalPort()) << when;
    EXPECT_TRUE(eve.Closed()) << when;
  }
  // A fresh login of the same account goes through.
  codec_client& again = Client("alice");
  EXPECT_TRUE(again.Enter(Service()));
  EXPECT_NE(ReadFile(DataPath("server.log")).find("login refused: replayed authenticator"), std::string::npos);
}

namespace {

// Statements run on the database of a stopped server.
bool ExecSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace

TEST_F(LobbyReplayNet, ReplayedLoginIsRefusedWhateverBecomesOfAReplayCacheFile) {
  // The file where the library kept its replay cache; the server's records are in its database.
  const std::string cache = DataPath("lobby.db") + "-replay";
  std::mt19937 random(7);
  std::string junk(4096, '\0');
  for (char& ch : junk) ch = char(random());
  const struct {
    const char* what;
    bool while_running;  // damaged while the server runs, else while it is stopped
    std::function<void()> damage;
  } cases[] = {
      {"nothing done to it", false, [] {}},
      {"deleted", false, [&] { std::filesystem::remove(cache); }},
      {"emptied", false, [&] { WriteFile(cache, ""); }},
      {"overwritten with junk", false, [&] { WriteFile(cache, junk); }},
      {"deleted while the server runs", true, [&] { std::filesystem::remove(cache); }},
  };
  new_database_ = true;
  for (const auto& k : cases) {
    StartServer();
    codec_client& alice = Client("alice");
    ASSERT_EQ(alice.Login(Service()), TYPE_LOBBY_LOGIN_ACCEPTED_PACKET) << k.what;
    const std::vector<uint8_t> seen = alice.login_bytes;
    if (k.while_running) k.damage();
    codec_client& eve = Client("dave");
    EXPECT_EQ(eve.LoginWith(seen), TYPE_LOBBY_LOGIN_FAILED_PACKET) << k.what << ", alice on";
    server_.Stop(SIGTERM);
    clients_.clear();
    if (!k.while_running) k.damage();
    StartServer();
    codec_client& eve_again = Client("dave");
    EXPECT_EQ(eve_again.LoginWith(seen), TYPE_LOBBY_LOGIN_FAILED_PACKET) << k.what << ", after a restart";
    // Honest logins go through at once: nothing was lost.
    codec_client& again = Client("alice");
    EXPECT_TRUE(again.Enter(Service())) << k.what;
    server_.Stop(SIGTERM);
    clients_.clear();
    const std::string log = ReadFile(DataPath("server.log"));
    EXPECT_NE(log.find("login refused: replayed authenticator"), std::string::npos) << k.what;
    // The new database's first start alone could not show its records complete; the clean stops
    // after it did, whatever became of the file.
    const size_t first = log.find("replay records");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("replay records", first + 1), std::string::npos) << k.what;
  }
}

// The replay records lost while the server was stopped: every login whose authenticator the lost
// records could have held is refused, honest or not, until those would have expired; the server
// starts and says so, and a login dated after them goes through.
TEST_F(LobbyReplayNet, LostReplayRecordsRefuseTheLoginsTheyCouldHaveHeld) {
  const struct {
    const char* what;
    const char* damage;
  } cases[] = {
      {"records deleted", "DELETE FROM replays"},
      {"a database from before the records were kept",
       "DROP INDEX journals_with_body; DROP INDEX games_by_match; ALTER TABLE games DROP COLUMN left_by; ALTER TABLE games DROP COLUMN uncounted; "
       "ALTER TABLE accounts DROP COLUMN journal_bytes; "
       "DROP INDEX games_one_journal; ALTER TABLE games DROP COLUMN settled; ALTER TABLE games DROP COLUMN "
       "abandoned_by; ALTER TABLE games DROP COLUMN asked; ALTER TABLE accounts DROP COLUMN abandoned; DROP TABLE replays; "
       "DROP TABLE clean_stop; DROP TABLE spool_mark; DROP TABLE database_identity; DROP TABLE older_spool; "
       "PRAGMA user_version=3"},
  };
  for (const auto& k : cases) {
    const std::string db = DataPath(std::string(k.what) + ".db");
    StartServer({"--db", db});
    std::vector<uint8_t> seen;
    {
      codec_client& alice = Client("alice");
      ASSERT_EQ(alice.Login(Service()), TYPE_LOBBY_LOGIN_ACCEPTED_PACKET) << k.what;
      seen = alice.login_bytes;
    }
    server_.Stop(SIGTERM);
    clients_.clear();
    ASSERT_TRUE(ExecSql(db, k.damage)) << k.what;
    StartServer({"--db", db});
    codec_client& eve = Client("dave");
    EXPECT_EQ(eve.LoginWith(seen), TYPE_LOBBY_LOGIN_FAILED_PACKET) << k.what;
    EXPECT_EQ(Client("bob").Login(Service()), TYPE_LOBBY_LOGIN_FAILED_PACKET) << k.what << ": an honest one";
    server_.Stop(SIGTERM);
    clients_.clear();
    std::string log = ReadFile(DataPath("server.log"));
    EXPECT_NE(log.find("the replay records of the logins up to"), std::string::npos) << k.what;
    EXPECT_NE(log.find(", when the lost replay records may have held it"), std::string::npos) << k.what;

    // The same with the newest login one skew and a little (300 s and 10) in the past: a login of
    // now is dated after anything the lost records held.
    ASSERT_TRUE(ExecSql(db, "UPDATE accounts SET last_login=last_login-310; DELETE FROM replays")) << k.what;
    StartServer({"--db", db});
    codec_client& bob = Client("bob");
    EXPECT_TRUE(bob.Enter(Service())) << k.what;
    server_.Stop(SIGTERM);
    clients_.clear();
    log = ReadFile(DataPath("server.log"));
    EXPECT_NE(log.find("the replay records of the logins up to"), std::string::npos) << k.what;
    EXPECT_NE(log.find("bob logged in"), std::string::npos) << k.what;
  }
}

// The database loses its newest login: put back from a copy, deleted, or its write-ahead log gone
// after a kill. A login seen on the wire before is refused all the same, the server says why, and
// an honest login goes through at once. The Kerberos library syncs a client's clock to the KDC's in
// whole seconds: the captured login's clock runs most of a second ahead, the honest one's as far
// behind.
TEST_F(LobbyReplayNet, ACapturedLoginIsRefusedWhenTheDatabaseLostItsRecord) {
  namespace fs = std::filesystem;
  auto copy = [](const std::string& from, const std::string& to) {
    for (const char* part : {"", "-wal"}) {
      fs::remove(to + part);
      if (fs::exists(from + part)) fs::copy_file(from + part, to + part);
    }
  };
  auto remove = [](const std::string& db, std::vector<const char*> parts) {
    for (const char* part : parts) fs::remove(db + part);
  };
  const std::function<void(const std::string&)> none = [](const std::string&) {};
  const struct {
    const char* what;
    // After a first run that stopped cleanly; while the run of the login is on, before the
    // login; after that run ended by `stop`.
    std::function<void(const std::string&)> stopped, running;
    int stop;
    std::function<void(const std::string&)> lose;
  } cases[] = {
      {"put back from a copy taken before the login while the server was stopped",
       [&](const std::string& db) { copy(db, db + ".copy"); }, none, SIGTERM,
       [&](const std::string& db) {
         remove(db, {"-wal", "-shm"});
         copy(db + ".copy", db);
       }},
      {"put back from a copy taken before the login while the server ran", none,
       [&](const std::string& db) { copy(db, db + ".copy"); }, SIGTERM,
       [&](const std::string& db) {
         remove(db, {"-wal", "-shm"});
         copy(db + ".copy", db);
       }},
      {"deleted", none, none, SIGTERM, [&](const std::string& db) { remove(db, {"", "-wal", "-shm"}); }},
      {"its write-ahead log removed after a kill", none, none, SIGKILL,
       [&](const std::string& db) { remove(db, {"-wal", "-shm"}); }},
  };
  for (const auto& k : cases) {
    const std::string db = DataPath(std::string(k.what).substr(0, 24) + ".db");
    StartServer({"--db", db});
    codec_client& first = Client("bob");
    EXPECT_TRUE(first.Enter(Service())) << k.what << ": an honest login on a new database";
    server_.Stop(SIGTERM);
    clients_.clear();
    k.stopped(db);

    StartServer({"--db", db});
    k.running(db);
    std::vector<uint8_t> seen;
    {
      codec_client& alice = Client("alice");
      alice.DateAuthenticatorsBy(900000);
      ASSERT_EQ(alice.Login(Service()), TYPE_LOBBY_LOGIN_ACCEPTED_PACKET) << k.what;
      seen = alice.login_bytes;  // stored before it was answered
    }
    server_.Stop(k.stop);
    clients_.clear();
    k.lose(db);

    const size_t log_before = ReadFile(DataPath("server.log")).size();
    StartServer({"--db", db});
    codec_client& eve = Client("dave");
    EXPECT_EQ(eve.LoginWith(seen), TYPE_LOBBY_LOGIN_FAILED_PACKET) << k.what;
    codec_client& honest = Client("bob");
    honest.DateAuthenticatorsBy(-900000);
    EXPECT_TRUE(honest.Enter(Service())) << k.what << ": an honest login";
    server_.Stop(SIGTERM);
    clients_.clear();
    const std::string log = ReadFile(DataPath("server.log")).substr(log_before);
    EXPECT_NE(log.find("the replay records cannot be shown complete"), std::string::npos) << k.what;
    EXPECT_NE(log.find("the start, while the replay records cannot be shown complete"), std::string::npos) << k.what;
    EXPECT_NE(log.find("bob logged in"), std::string::npos) << k.what;
  }
}

// Churn from one address: messages before a login, forged tickets and replayed logins, each
// connection closed by the server. The log holds one line in full per minute and address and
// one line that sums up the rest of that minute, counting every connection once.
TEST_F(LobbyLimitsNet, ConnectionsRefusedBeforeALoginAreSummedUpPerAddressAndMinute) {
  StartServer();
  codec_client& alice = Client("alice");
  ASSERT_EQ(alice.Login(Service()), TYPE_LOBBY_LOGIN_ACCEPTED_PACKET);
  const std::vector<uint8_t> replay = alice.login_bytes;
  std::vector<uint8_t> forged;
  {
    login_request_message m;
    m.ApReq.assign(200, 0x6E);
    m.VersionPriv.assign(20, 1);
    ASSERT_TRUE(Encode(m, forged));
  }
  const struct {
    const char* reason;
    std::vector<uint8_t> message;
    int count;
  } churn[] = {
      {"closed: message before the login", Bytes(Chat(1, "hi", 1)), 300},
      {"login refused: bad AP-REQ", forged, 40},
      {"login refused: replayed authenticator", replay, 20},
  };
  const int64_t first_minute = int64_t(time(nullptr)) / 60;
  int connections = 0;
  for (const auto& c : churn)
    for (int i = 0; i < c.count; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port_);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ASSERT_TRUE(SendFrame(fd, c.message));
      // Closed by the server: it has taken note of the connection.
      EXPECT_TRUE(ClosedWithin(fd, 20)) << c.reason;
      close(fd);
      ++connections;
    }
  const int64_t minutes = int64_t(time(nullptr)) / 60 - first_minute + 1;
  server_.Stop(SIGTERM);  // a stopping server sums up the minute it is in
  clients_.clear();

  std::vector<std::pair<std::string, int>> sent;
  for (const auto& c : churn) sent.emplace_back(c.reason, c.count);
  ExpectRefusalsSummedUp(
      ReadFile(DataPath("server.log")),
      [](const std::string& line) { return line.find("connection from 127.0.0.1:") != std::string::npos; },
      "velquist-lobby: 127.0.0.1: ", " more connections closed or refused before a login in the minute from ",
      minutes, sent, connections);
}

TEST_F(LobbyLimitsNet, ConnectionsThatNeverLogInCannotKeepPlayersOut) {
  // 330 idle connections against 200 descriptors, all from the players' own address.
  std::vector<std::string> args{"/bin/sh", "-c", "ulimit -n 200 && exec \"$0\" \"$@\"", LobbyServerProgram(),
                                "--port", std::to_string(port_), "--bind", "127.0.0.1", "--db", DataPath("lobby.db"),
                                "--keytab", kdc_->ServiceKeytab(), "--service", kdc_->ServiceName(),
                                "--realm", kdc_->Realm(), "--domain", kdc_->Domain()};
  ASSERT_TRUE(server_.Start(args, DataPath("server.log"), port_)) << ReadFile(DataPath("server.log"));
  std::vector<uint8_t> keep_alive;
  ASSERT_TRUE(Encode(keep_alive_message{}, keep_alive));
  fd_set_guard idle;
  for (int i = 0; i < 330; ++i) {
    idle.fds.push_back(RawConnect(port_));
    if (i % 30 == 29) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lets the server look
  }
  for (int fd : idle.fds) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) SendFrame(fd, keep_alive);
  }

  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  // Held open, they cost the server no work: it does not spin on a listener it cannot serve.
  const double cpu = CpuSeconds(server_.pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(CpuSeconds(server_.pid()) - cpu, 0.5 * wall) << "a busy loop";
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service()));
  ASSERT_TRUE(alice.Send(Chat(1, "through", 1)));
  lobby_message_list said;
  ASSERT_TRUE(bob.Await(said));
  size_t closed = 0;
  for (int fd : idle.fds) closed += ClosedWithin(fd, 0) ? 1 : 0;
  EXPECT_GE(closed, 330u - 32u) << "no more than one address's share is kept";
}

TEST_F(LobbyLimitsNet, ConnectionsWithoutALoginAreBoundedInNumberTimeAndFrameSize) {
  StartServer({"--pending-per-address", "4", "--login-deadline", "2"});
  std::vector<uint8_t> keep_alive;
  ASSERT_TRUE(Encode(keep_alive_message{}, keep_alive));
  std::vector<uint8_t> long_keep_alive = keep_alive;
  long_keep_alive.resize(65535, 0);
  std::vector<uint8_t> long_login;
  {
    login_request_message m;
    m.ApReq.assign(1030, 0x6E);
    m.VersionPriv.assign(256, 1);
    ASSERT_TRUE(Encode(m, long_login));
  }
  // Frames that no login needs: closed at once, the long one already on its length.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } frames[] = {
      {"a keep-alive of 65,535 bytes", [&] {
         std::vector<uint8_t> f{0xFF, 0xFF};
         f.insert(f.end(), long_keep_alive.begin(), long_keep_alive.end());
         return f;
       }()},
      {"the length of a 65,535-byte frame alone", {0xFF, 0xFF, 0x00}},
      {"a keep-alive with a byte too many", [&] {
         std::vector<uint8_t> f = keep_alive;
         f.push_back(0);
         f.insert(f.begin(), {uint8_t(f.size() >> 8), uint8_t(f.size())});
         return f;
       }()},
  };
  for (const auto& f : frames) {
    codec_client& c = Client("dave");
    ASSERT_EQ(send(c.fd(), f.bytes.data(), f.bytes.size(), MSG_NOSIGNAL), ssize_t(f.bytes.size())) << f.what;
    EXPECT_TRUE(ClosedWithin(c.fd(), 10)) << f.what;
  }
  // The longest login there can be is read, and refused for its forged ticket.
  {
    codec_client& c = Client("dave");
    EXPECT_EQ(c.LoginWith(long_login), TYPE_LOBBY_LOGIN_FAILED_PACKET);
  }

  // One address holds four connections without a login: a fifth makes the oldest go.
  fd_set_guard waiting;
  for (int i = 0; i < 6; ++i) {
    waiting.fds.push_back(RawConnect(port_));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // accepted in this order
    pollfd p{waiting.fds.back(), POLLOUT, 0};
    poll(&p, 1, 5000);
    SendFrame(waiting.fds.back(), keep_alive);
  }
  EXPECT_TRUE(ClosedWithin(waiting.fds[0], 10));
  EXPECT_TRUE(ClosedWithin(waiting.fds[1], 10));
  // A player logs in among them.
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  alice.TypesUntilBarrier();

  // Keep-alives do not keep a connection that never logs in.
  const int lingering = RawConnect(port_);
  waiting.fds.push_back(lingering);
  bool closed = false;
  for (int i = 0; i < 50 && !closed; ++i) {  // 10 s, five times the deadline, for a loaded machine
    SendFrame(lingering, keep_alive);
    closed = ClosedWithin(lingering, 0.2);
  }
  EXPECT_TRUE(closed);
  ASSERT_TRUE(alice.Send(keep_alive_message{}));
  EXPECT_EQ(alice.TypesUntilBarrier(), std::vector<int>{}) << "a player is not held to the login deadline";
}

TEST_F(LobbyServerNet, ListsTooLongForOneFrameArriveInParts) {
  // The room makers say nothing while the others arrive, which takes a while on a loaded machine.
  StartServer({"--rooms-per-client", "100", "--message-rate", "100000", "--message-burst", "100000", "--drop-after",
               "3600"});
  // 297 rooms with the longest names and descriptions.
  const std::string description(ROOM_DESCRIPTION_LENGTH_LIMIT - 1, 'd');
  for (const char* user : {"alice", "bob", "carol"}) {
    codec_client& c = Client(user);
    ASSERT_TRUE(c.Enter(Service()));
    for (int i = 0; i < 99; ++i) {
      std::string name = std::string(user) + "-" + std::to_string(i) + "-";
      name.resize(ROOM_NAME_LENGTH_LIMIT - 1, 'r');
      ASSERT_TRUE(c.Send(create_room_message{name, description}));
    }
    c.TypesUntilBarrier();
  }
  // 240 more players with long names, each away with the longest text.
  const size_t extra = 240;
  const std::vector<std::vector<uint8_t>> logins = ExtraLogins("a-player-with-a-long-name-", extra);
  ASSERT_EQ(logins.size(), extra);
  const std::string away(AWAY_TEXT_LIMIT - 1, 'a');
  fd_set_guard players;
  for (size_t i = 0; i < extra; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    players.fds.push_back(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(SendFrame(fd, logins[i]));
    ASSERT_TRUE(SendFrame(fd, Bytes(join_request_message{1})));
    ASSERT_TRUE(SendFrame(fd, Bytes(Chat(6, away))));
    if (i % 20 == 19) clients_[0]->TypesUntilBarrier();  // paced, as players arrive
  }
  // Each away text is told to everybody in the lobby: once bob, who reads nothing else meanwhile,
  // has heard of all of them, the lobby has every one (the barriers above answer alice alone).
  size_t away_heard = 0;
  player_list_update_message u;
  while (away_heard < extra && clients_[1]->Await(u))
    for (const auto& pu : u.Updates) away_heard += pu.AwayChange == 2 && pu.AwayText == away ? 1 : 0;
  ASSERT_EQ(away_heard, extra);

  // A newcomer gets both lists whole, each in several parts, before the welcome.
  codec_client& dave = Client("dave");
  ASSERT_EQ(dave.Login(Service()), TYPE_LOBBY_LOGIN_ACCEPTED_PACKET);
  ASSERT_TRUE(dave.Send(join_request_message{1}));
  std::vector<int> types;
  std::vector<player_record> players_seen;
  std::vector<room_record> rooms_seen;
  size_t player_bytes = 0, room_bytes = 0;
  std::vector<uint8_t> payload;
  for (int type; (type = dave.Next(payload)) != TYPE_LOBBY_WELCOME_PACKET;) {
    ASSERT_GE(type, 0);
    types.push_back(type);
    if (type == TYPE_LOBBY_PLAYER_LIST_PACKET || type == TYPE_LOBBY_PLAYER_LIST_ADDITION_PACKET) {
      player_list_addition_message m;
      ASSERT_TRUE(type == TYPE_LOBBY_PLAYER_LIST_PACKET ? Decode(payload, static_cast<player_list_message&>(m))
                                                        : Decode(payload, m));
      players_seen.insert(players_seen.end(), m.Players.begin(), m.Players.end());
      player_bytes += payload.size();
    } else if (type == TYPE_LOBBY_ROOM_LIST_PACKET) {
      room_list_message m;
      ASSERT_TRUE(Decode(payload, m, dave.limit_));
      rooms_seen.insert(rooms_seen.end(), m.Rooms.begin(), m.Rooms.end());
      room_bytes += payload.size();
    } else if (type == TYPE_LOBBY_ROOM_LIST_UPDATE_PACKET) {
      room_list_update_message m;
      ASSERT_TRUE(Decode(payload, m, dave.limit_));
      for (const auto& u : m.Updates) {
        ASSERT_EQ(u.Op, ROOM_OP_ADD);
        rooms_seen.push_back(u.Room);
      }
      room_bytes += payload.size();
    }
  }
  // The full list first, then additions: the client's own handlers of both kinds.
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types[0], TYPE_LOBBY_PLAYER_LIST_PACKET);
  const auto first_rooms = std::find(types.begin(), types.end(), TYPE_LOBBY_ROOM_LIST_PACKET);
  ASSERT_NE(first_rooms, types.end());
  EXPECT_TRUE(std::all_of(types.begin() + 1, first_rooms,
                          [](int t) { return t == TYPE_LOBBY_PLAYER_LIST_ADDITION_PACKET; }));
  EXPECT_TRUE(std::all_of(first_rooms + 1, types.end(), [](int t) { return t == TYPE_LOBBY_ROOM_LIST_UPDATE_PACKET; }));
  EXPECT_GT(player_bytes, MAX_PACKET_SIZE);
  EXPECT_GT(room_bytes, MAX_PACKET_SIZE);
  ASSERT_EQ(players_seen.size(), extra + 3);  // everybody in the lobby; dave has not joined yet
  EXPECT_EQ(std::count_if(players_seen.begin(), players_seen.end(), [&](const player_record& p) { return p.AwayText == away; }),
            ptrdiff_t(extra));
  std::vector<uint32_t> ids;
  for (const auto& p : players_seen) ids.push_back(p.ID);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a player twice";
  // The permanent room, the two opened when the players filled it, and the players' own.
  ASSERT_EQ(rooms_seen.size(), 3u + 3 * 99);
  EXPECT_EQ(std::count_if(rooms_seen.begin(), rooms_seen.end(),
                          [&](const room_record& r) { return r.Description == description && r.ClientIDs.size() == 1; }),
            3 * 99);
  fprintf(stderr, "lists: %zu players in %zu bytes, %zu rooms in %zu bytes, %zu frames\n", players_seen.size(),
          player_bytes, rooms_seen.size(), room_bytes, types.size());
}

namespace {

// One number from the database of a stopped server.
int64_t QueryNumber(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  int64_t out = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// Whether the number `sql` reads from the database at `path` comes to satisfy `done` (a guard
// against a hang, not a measured time).
bool AwaitNumber(const std::string& path, const std::string& sql, const std::function<bool(int64_t)>& done) {
  for (int i = 0; i < 600; ++i) {
    if (done(QueryNumber(path, sql))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Counters 5 on of alice's and bob's statistics in `store`: `n` in those each one's list names,
// 0 in every other.
void ExpectCountersFromFive(lobby_store& store, uint32_t n, std::initializer_list<size_t> alice,
                            std::initializer_list<size_t> bob) {
  player_stats a{}, b{};
  ASSERT_TRUE(store.LoadStats("alice", a));
  ASSERT_TRUE(store.LoadStats("bob", b));
  auto named = [](std::initializer_list<size_t> list, size_t i) {
    return std::find(list.begin(), list.end(), i) != list.end();
  };
  for (size_t i = 5; i < NUM_PLAYER_STATS; ++i) {
    EXPECT_EQ(a[i], named(alice, i) ? n : 0u) << "alice's counter " << i;
    EXPECT_EQ(b[i], named(bob, i) ? n : 0u) << "bob's counter " << i;
  }
}

// Games with one journal that the once-a-second sweep still reads.
const char* const kGamesLeftWithOneJournal =
    "SELECT COUNT(*) FROM games WHERE settled IS NULL AND (spy_outcome IS NULL) <> (sniper_outcome IS NULL)";

// A game id as an SQL blob literal.
std::string BlobLiteral(const id16& id) {
  static const char* hex = "0123456789abcdef";
  std::string literal = "x'";
  for (uint8_t b : id) literal += std::string{hex[b >> 4], hex[b & 15]};
  return literal + "'";
}

// Alice invites bob and bob accepts; both report their connection. The match id.
id16 MakeMatch(codec_client& alice, codec_client& bob) {
  alice.Send(Invite(bob.ID()));
  invitation_message invited;
  if (!bob.Await(invited)) return {};
  bob.Send(invite_answer_message{alice.ID(), invited.Cookie});
  play_message play;
  if (!alice.Await(play)) return {};
  for (codec_client* c : {&alice, &bob}) {
    c->Send(in_match_message{c == &alice ? bob.ID() : alice.ID(), play.MatchID});
    in_match_confirmed_message confirmed;
    if (!c->Await(confirmed)) return {};
  }
  return play.MatchID;
}

}  // namespace

namespace {

// The rooms as the room chooser of a player who has not joined yet shows them: his login's list
// with the room updates that came since applied, as the game's client applies them.
std::map<uint32_t, room_record> ChooserRooms(const room_list_message& at_login,
                                             const std::vector<std::vector<uint8_t>>& since, uint32_t limit) {
  std::map<uint32_t, room_record> rooms;
  for (const auto& r : at_login.Rooms) rooms[r.RoomID] = r;
  for (const auto& payload : since) {
    message_header h;
    room_list_update_message m;
    if (!PeekHeader(payload, h) || h.Type != TYPE_LOBBY_ROOM_LIST_UPDATE_PACKET || !Decode(payload, m, limit)) continue;
    for (const auto& u : m.Updates) {
      auto& ids = rooms[u.Room.RoomID].ClientIDs;
      if (u.Op == ROOM_OP_ADD) rooms[u.Room.RoomID] = u.Room;
      if (u.Op == ROOM_OP_JOIN) ids.insert(ids.end(), u.Room.ClientIDs.begin(), u.Room.ClientIDs.end());
      if (u.Op == ROOM_OP_LEAVE)
        for (uint32_t id : u.Room.ClientIDs) std::erase(ids, id);
      if (u.Op == ROOM_OP_DESTROY) rooms.erase(u.Room.RoomID);
    }
  }
  return rooms;
}

}  // namespace

TEST_F(LobbyServerNet, EveryPlayerIsWelcomedIntoARoomAndNoInvitationGoesIntoNone) {
  StartServer({"--room-members", "3"});
  ASSERT_EQ(AddUsers("roomie-", 3).size(), 3u);
  const std::vector<std::string> users{"alice", "bob", "carol", "dave", "roomie-0", "roomie-1", "roomie-2"};
  // The last of the seven waits at the room chooser while the others join.
  codec_client& last = Client(users[6]);
  ASSERT_EQ(last.Login(Service()), TYPE_LOBBY_LOGIN_ACCEPTED_PACKET);
  ASSERT_TRUE(last.Await(last.players) && last.AwaitRooms(last.rooms));
  const room_list_message last_at_login = last.rooms;
  std::vector<codec_client*> players;
  std::vector<uint32_t> welcomed;
  for (size_t i = 0; i < 6; ++i) {
    codec_client& c = Client(users[i]);
    ASSERT_EQ(c.Login(Service()), TYPE_LOBBY_LOGIN_ACCEPTED_PACKET) << users[i];
    ASSERT_TRUE(c.Await(c.players) && c.AwaitRooms(c.rooms)) << users[i];
    welcomed.push_back(c.Join(1));
    players.push_back(&c);
  }
  std::vector<std::vector<uint8_t>> seen_at_chooser;
  welcomed.push_back(last.Join(1, &seen_at_chooser));
  players.push_back(&last);
  // Three to a room: the permanent one, then rooms opened after it as each fills.
  EXPECT_EQ(welcomed, (std::vector<uint32_t>{1, 1, 1, 2, 2, 2, 3}));
  const std::map<uint32_t, std::pair<std::string, std::vector<uint32_t>>> rooms{
      {1, {"Lobby", {players[0]->ID(), players[1]->ID(), players[2]->ID()}}},
      {2, {"Lobby 2", {players[3]->ID(), players[4]->ID(), players[5]->ID()}}},
      {3, {"Lobby 3", {players[6]->ID()}}}};
  // The room chooser showed the second room open and fill while its player waited.
  const auto chooser = ChooserRooms(last_at_login, seen_at_chooser, last.limit_);
  ASSERT_EQ(chooser.size(), 2u);
  for (const auto& [id, r] : chooser) {
    EXPECT_EQ(r.Name, rooms.at(id).first);
    EXPECT_EQ(r.ClientIDs, rooms.at(id).second) << r.Name;
  }
  // Each player's lists after his join: the rooms as they were then, with him in his.
  for (size_t i = 0; i < players.size(); ++i) {
    const codec_client& c = *players[i];
    ASSERT_EQ(c.rooms.Rooms.size(), i < 3 ? 1u : i < 6 ? 2u : 3u) << users[i];
    for (const auto& r : c.rooms.Rooms) {
      EXPECT_EQ(r.Name, rooms.at(r.RoomID).first) << users[i];
      const auto& all = rooms.at(r.RoomID).second;
      const size_t there = r.RoomID == welcomed[i] ? i % 3 + 1 : all.size();
      EXPECT_EQ(r.ClientIDs, std::vector<uint32_t>(all.begin(), all.begin() + ptrdiff_t(there))) << users[i];
    }
    EXPECT_EQ(c.players.Players.size(), i + 1) << users[i];
  }

  // An invitation into no room is answered as a refused one (an invitation of id 0 alone) and
  // never reaches the player invited.
  codec_client& alice = *players[0];
  codec_client& bob = *players[1];
  ASSERT_TRUE(alice.Send(Invite(bob.ID(), 0)));
  std::vector<uint8_t> answer;
  int type;
  while ((type = alice.Next(answer)) >= 0 && type != TYPE_LOBBY_INVITATION_PACKET) {
  }
  arithmetic_encoder by_hand;
  by_hand.encode(2, 3);
  by_hand.encode(LOBBY_PROTOCOL_VERSION, 1009);
  by_hand.encode(TYPE_LOBBY_INVITATION_PACKET, 101);
  by_hand.encode_bits(0, 32);
  const uint8_t* bytes = nullptr;
  const uint32_t length = by_hand.get_bytes(&bytes);
  EXPECT_EQ(answer, std::vector<uint8_t>(bytes, bytes + length));
  const std::vector<int> bob_got = bob.TypesUntilBarrier();
  EXPECT_EQ(std::count(bob_got.begin(), bob_got.end(), TYPE_LOBBY_INVITATION_PACKET), 0);
  // Into their own room it goes through.
  ASSERT_TRUE(alice.Send(Invite(bob.ID(), 1)));
  invitation_message invited;
  ASSERT_TRUE(bob.Await(invited));
  EXPECT_EQ(invited.InviterID, alice.ID());
  EXPECT_EQ(invited.RoomID, 1u);
}

TEST_F(LobbyServerNet, RoomsStopAtTheirCap) {
  StartServer({"--max-rooms", "3", "--rooms", "Lobby,Den"});
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  const struct {
    const char* name;
    bool made;
  } rooms[] = {{"Third", true}, {"Fourth", false}};
  for (const auto& r : rooms) {
    ASSERT_TRUE(alice.Send(create_room_message{r.name, ""}));
    create_room_result_message result;
    ASSERT_TRUE(alice.Await(result)) << r.name;
    EXPECT_EQ(result.Result != 0, r.made) << r.name;
  }
}

TEST_F(LobbyResultsNet, StatisticsCountOnlyResultsBothJournalsAgreeOn) {
  StartServer();
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service()));
  ASSERT_NE(MakeMatch(alice, bob), id16{});
  // Alice asks for each game id and confirms its start, so she is the spy. Outcomes: 0 the spy's
  // missions, 2 the spy shot, 3 a civilian shot; -1 no journal.
  const struct {
    const char* what;
    int spy, sniper;
  } games[] = {
      {"each side claims the win", 0, 2},
      {"both saw a civilian shot", 3, 3},
      {"the spy's word alone", 0, -1},
      {"the sniper's word alone", -1, 2},
  };
  std::vector<id16> ids;
  for (size_t i = 0; i < std::size(games); ++i) {
    ASSERT_TRUE(alice.Send(game_id_request_message{uint16_t(i + 1)}));
    game_id_message g;
    ASSERT_TRUE(alice.Await(g)) << games[i].what;
    ASSERT_TRUE(alice.Send(game_id_confirmation_message{g.PlayID, g.GameID}));
    ids.push_back(g.GameID);
    if (games[i].spy >= 0) {
      ASSERT_TRUE(alice.Send(Journal(g.GameID, uint32_t(games[i].spy))));
    }
    if (games[i].sniper >= 0) {
      ASSERT_TRUE(bob.Send(Journal(g.GameID, uint32_t(games[i].sniper))));
    }
    alice.TypesUntilBarrier();
    bob.TypesUntilBarrier();
  }
  server_.Stop(SIGTERM);
  lobby_store store;
  ASSERT_TRUE(store.Open(DataPath("lobby.db"), nullptr));
  player_stats spy{}, sniper{};
  ASSERT_TRUE(store.LoadStats("alice", spy));
  ASSERT_TRUE(store.LoadStats("bob", sniper));
  // Two games had both journals; only the one they agree on has a result: a civilian shot.
  EXPECT_EQ(spy[5], 2u);
  EXPECT_EQ(sniper[5], 2u);
  for (size_t i = 6; i < NUM_PLAYER_STATS; ++i) {
    EXPECT_EQ(spy[i], i == 9 ? 1u : 0u) << "spy's counter " << i;
    EXPECT_EQ(sniper[i], i == 11 ? 1u : 0u) << "sniper's counter " << i;
  }
  for (size_t i = 0; i < std::size(games); ++i) {
    int spy_outcome = 0, sniper_outcome = 0;
    bool disputed = false;
    ASSERT_TRUE(store.GameOutcomes(ids[i], spy_outcome, sniper_outcome, disputed)) << games[i].what;
    EXPECT_EQ(spy_outcome, games[i].spy) << games[i].what;
    EXPECT_EQ(sniper_outcome, games[i].sniper) << games[i].what;
    EXPECT_EQ(disputed, i == 0) << games[i].what;
  }
  EXPECT_NE(ReadFile(DataPath("server.log")).find("disagree"), std::string::npos);
}

// Alice is the spy of each game and bob the sniper; each case is a match of its own with fresh
// connections. Outcome 2 is the spy shot, the sniper's win; -1 is no journal.
TEST_F(LobbyResultsNet, EveryJournalIsKeptAndAGameWithOneSettlesOnItWhenTheOtherIsOverdue) {
  const std::string db = DataPath("lobby.db");
  const struct {
    const char* what;
    int spy, sniper;    // the journals sent while the match is on
    int spy_quits;      // 1 before the sniper's journal, 2 after it
    int sniper_later;   // the sniper's journal, sent after a restart
    int journals;
    bool disputed, abandoned;
  } cases[] = {
      {"an honest pair", 2, 2, 0, -1, 2, false, false},
      {"a liar", 0, 2, 0, -1, 2, true, false},
      {"the spy quits before the sniper's journal", -1, 2, 1, -1, 1, false, true},
      {"the spy quits after the sniper's journal", -1, 2, 2, -1, 1, false, true},
      {"a restart between the game and the sniper's journal", -1, -1, 0, 2, 1, false, true},
  };
  // A long settlement time first: nothing may be settled on one journal yet.
  StartServer({"--settle-after", "3600"});
  codec_client& carol = Client("carol");  // sees who has left
  ASSERT_TRUE(carol.Enter(Service()));
  auto leave = [&](codec_client* c) { return LeaveSeenBy(*c, carol); };
  auto match_ended = [](codec_client& c) {
    invitation_message ended;
    return c.Await(ended) && ended.InviterID == 0;
  };
  std::vector<id16> games;
  for (const auto& k : cases) {
    codec_client* alice = &Client("alice");
    codec_client* bob = &Client("bob");
    ASSERT_TRUE(alice->Enter(Service()) && bob->Enter(Service())) << k.what;
    ASSERT_NE(MakeMatch(*alice, *bob), id16{}) << k.what;
    ASSERT_TRUE(alice->Send(game_id_request_message{1}));
    game_id_message g;
    ASSERT_TRUE(alice->Await(g)) << k.what;
    ASSERT_TRUE(alice->Send(game_id_confirmation_message{1, g.GameID}));
    games.push_back(g.GameID);
    if (k.spy_quits == 1) {
      ASSERT_TRUE(leave(alice)) << k.what;
      alice = nullptr;
      ASSERT_TRUE(match_ended(*bob)) << k.what;
    }
    if (k.spy >= 0) {
      ASSERT_TRUE(alice->Send(Journal(g.GameID, uint32_t(k.spy))));
    }
    if (k.sniper >= 0) {
      ASSERT_TRUE(bob->Send(Journal(g.GameID, uint32_t(k.sniper))));
    }
    if (alice) alice->TypesUntilBarrier();
    bob->TypesUntilBarrier();
    if (k.spy_quits == 2) {
      ASSERT_TRUE(leave(alice)) << k.what;
      alice = nullptr;
      ASSERT_TRUE(match_ended(*bob)) << k.what;
    }
    if (alice) {
      ASSERT_TRUE(leave(alice)) << k.what;
    }
    ASSERT_TRUE(leave(bob)) << k.what;
  }
  server_.Stop(SIGTERM);
  clients_.clear();
  auto game_number = [&](size_t i, const std::string& column) {
    const std::string literal = BlobLiteral(games[i]);
    if (column == "journals") return QueryNumber(db, "SELECT COUNT(*) FROM journals WHERE game_id=" + literal);
    return QueryNumber(db, "SELECT " + column + " FROM games WHERE game_id=" + literal);
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& k = cases[i];
    EXPECT_EQ(game_number(i, "journals"), k.journals - (k.sniper_later >= 0 ? 1 : 0)) << k.what;
    EXPECT_EQ(game_number(i, "settled IS NOT NULL"), k.abandoned ? 0 : 1) << k.what << ", before its time";
  }

  // Restarted with a settlement time of one second: the sniper's journal of the game made before
  // the restart is taken, and the games with one journal settle on it.
  StartServer({"--settle-after", "1"});
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service()));
  for (size_t i = 0; i < std::size(cases); ++i)
    if (cases[i].sniper_later >= 0) {
      ASSERT_TRUE(bob.Send(Journal(games[i], uint32_t(cases[i].sniper_later))));
    }
  bob.TypesUntilBarrier();
  ASSERT_TRUE(AwaitNumber(db, "SELECT COUNT(*) FROM games WHERE settled IS NULL", [](int64_t n) { return n == 0; }))
      << "the games with one journal were not settled";
  // Bob, who is on, is told of his new statistics.
  EXPECT_EQ(PushedStats(bob, bob.ID(), 10, 4)[5], 5u);
  server_.Stop(SIGTERM);
  clients_.clear();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& k = cases[i];
    EXPECT_EQ(game_number(i, "journals"), k.journals) << k.what;
    EXPECT_EQ(game_number(i, "disputed"), k.disputed ? 1 : 0) << k.what;
    EXPECT_EQ(game_number(i, "abandoned_by IS 'alice'"), k.abandoned ? 1 : 0) << k.what;
  }
  lobby_store store;
  ASSERT_TRUE(store.Open(db, nullptr));
  // Every game counts for both; the result of each but the disputed one: the spy shot, a loss for
  // alice and a win for bob, also in the three games she abandoned.
  player_stats spy{}, sniper{};
  ASSERT_TRUE(store.LoadStats("alice", spy));
  ASSERT_TRUE(store.LoadStats("bob", sniper));
  EXPECT_EQ(spy[5], 5u);
  EXPECT_EQ(sniper[5], 5u);
  for (size_t i = 6; i < NUM_PLAYER_STATS; ++i) {
    EXPECT_EQ(spy[i], i == 8 ? 4u : 0u) << "spy's counter " << i;
    EXPECT_EQ(sniper[i], i == 10 ? 4u : 0u) << "sniper's counter " << i;
  }
  EXPECT_EQ(store.AbandonedGames("alice"), 3);
  EXPECT_EQ(store.AbandonedGames("bob"), 0);
  EXPECT_NE(ReadFile(DataPath("server.log")).find("alice sent none within 1 s of its end and abandoned it"),
            std::string::npos);
}

// A match's messages coded by hand, as the lobby protocol lays them out.
std::vector<uint8_t> ByHand(uint32_t type, const std::function<void(arithmetic_encoder&)>& body) {
  arithmetic_encoder e;
  e.encode(2, 3);
  e.encode(LOBBY_PROTOCOL_VERSION, 1009);
  e.encode(type, 101);
  body(e);
  const uint8_t* bytes = nullptr;
  const uint32_t n = e.get_bytes(&bytes);
  return std::vector<uint8_t>(bytes, bytes + n);
}
std::vector<uint8_t> InMatchByHand(uint32_t peer, const id16& match) {
  return ByHand(24, [&](arithmetic_encoder& e) {
    e.encode_bits(peer, 32);
    e.encode_bytes(match.data(), 16);
  });
}
std::vector<uint8_t> GameIDRequestByHand(uint16_t play) {
  return ByHand(18, [&](arithmetic_encoder& e) { e.encode_bits(play, 16); });
}
std::vector<uint8_t> GameIDConfirmationByHand(uint16_t play, const id16& game) {
  return ByHand(26, [&](arithmetic_encoder& e) {
    e.encode_bits(play, 16);
    e.encode_bytes(game.data(), 16);
  });
}
// A journal whose summary reports `outcome`: 0 the spy's missions, 2 the spy shot.
std::vector<uint8_t> JournalByHand(const id16& game, uint32_t outcome) {
  return ByHand(20, [&](arithmetic_encoder& e) {
    e.encode_bytes(game.data(), 16);
    uint8_t summary[24] = {uint8_t(outcome), uint8_t(outcome >> 8), uint8_t(outcome >> 16), uint8_t(outcome >> 24)};
    e.encode(24, 256);
    e.encode_bytes(summary, 24);
    const std::vector<uint8_t> journal(300, 0x5A);
    e.encode(uint32_t(journal.size()), 16411);
    e.encode_bytes(journal.data(), uint32_t(journal.size()));
  });
}

// One player alone cannot credit himself a game that was never played, nor take the other's
// win. Alice attacks with messages coded by hand; bob's game is honest: it reports the match once
// connected, and as the sniper never asks for a game id, nor confirms one before it has accepted
// the spy's settings, which none of these games got to. After each attack both
// leave; a game bob set up as the spy and then abandoned is settled on alice's journal, and
// nothing else counts.
TEST_F(LobbyResultsNet, NoGameCountsThatWasNotPlayedAsTheGameSetsItUp) {
  StartServer({"--settle-after", "1"});
  codec_client& carol = Client("carol");  // sees who has left
  ASSERT_TRUE(carol.Enter(Service()));
  auto leave = [&](codec_client& c) { return LeaveSeenBy(c, carol); };
  // What each one's game does once bob has accepted alice's invitation.
  const struct {
    const char* what;
    std::function<void(codec_client& alice, codec_client& bob, const id16& match)> play;
  } games[] = {
      {"alice alone reports the match while bob's game still connects, asks, and sends a win",
       [&](codec_client& alice, codec_client& bob, const id16& match) {
         ASSERT_TRUE(alice.SendRaw(InMatchByHand(bob.ID(), match)));
         ASSERT_TRUE(alice.SendRaw(GameIDRequestByHand(1)));
         ASSERT_TRUE(alice.Send(Chat(7, "")));  // answered after the request
         std::vector<uint8_t> payload;
         game_id_message g;
         for (int t; (t = alice.Next(payload)) != TYPE_LOBBY_MESSAGE_PACKET;) {
           ASSERT_GE(t, 0);
           EXPECT_NE(t, TYPE_LOBBY_GAME_ID_PACKET) << "a game of one";
           if (t == TYPE_LOBBY_GAME_ID_PACKET) Decode(payload, g);
         }
         ASSERT_TRUE(alice.SendRaw(JournalByHand(g.GameID, 0)));
       }},
      {"alice asks, starts the game herself and sends a win; bob's game, the sniper's, stays silent",
       [&](codec_client& alice, codec_client& bob, const id16& match) {
         ASSERT_TRUE(alice.SendRaw(InMatchByHand(bob.ID(), match)));
         ASSERT_TRUE(alice.SendRaw(GameIDRequestByHand(1)));
         ASSERT_TRUE(bob.Send(in_match_message{alice.ID(), match}));
         game_id_message g;
         ASSERT_TRUE(alice.Await(g));
         ASSERT_TRUE(alice.SendRaw(GameIDConfirmationByHand(1, g.GameID)));
         ASSERT_TRUE(alice.SendRaw(JournalByHand(g.GameID, 0)));
         alice.TypesUntilBarrier();
       }},
      {"alice, the sniper, asks for the play bob's game is about to set up and starts it first",
       [&](codec_client& alice, codec_client& bob, const id16& match) {
         ASSERT_TRUE(alice.SendRaw(InMatchByHand(bob.ID(), match)));
         ASSERT_TRUE(bob.Send(in_match_message{alice.ID(), match}));
         bob.TypesUntilBarrier();
         ASSERT_TRUE(alice.SendRaw(GameIDRequestByHand(1)));
         game_id_message g;
         ASSERT_TRUE(alice.Await(g));
         ASSERT_TRUE(alice.SendRaw(GameIDConfirmationByHand(1, g.GameID)));
         alice.TypesUntilBarrier();
         // Bob's game, the spy's, asks for its play and starts it; the spy wins by his missions.
         ASSERT_TRUE(bob.Send(game_id_request_message{1}));
         ASSERT_TRUE(bob.Await(g));
         ASSERT_TRUE(bob.Send(game_id_confirmation_message{1, g.GameID}));
         ASSERT_TRUE(bob.Send(Journal(g.GameID, 0)));
         ASSERT_TRUE(alice.SendRaw(JournalByHand(g.GameID, 0)));
         alice.TypesUntilBarrier();
         bob.TypesUntilBarrier();
       }},
      {"both send the same result of a game nobody started",
       [&](codec_client& alice, codec_client& bob, const id16& match) {
         ASSERT_TRUE(alice.SendRaw(InMatchByHand(bob.ID(), match)));
         ASSERT_TRUE(bob.Send(in_match_message{alice.ID(), match}));
         bob.TypesUntilBarrier();
         ASSERT_TRUE(alice.SendRaw(GameIDRequestByHand(1)));
         game_id_message g;
         ASSERT_TRUE(alice.Await(g));
         ASSERT_TRUE(alice.SendRaw(JournalByHand(g.GameID, 0)));
         ASSERT_TRUE(bob.Send(Journal(g.GameID, 0)));
         alice.TypesUntilBarrier();
         bob.TypesUntilBarrier();
       }},
      {"bob's game sets a game up as the spy's and he leaves; alice's journal, the sniper's, settles it",
       [&](codec_client& alice, codec_client& bob, const id16& match) {
         ASSERT_TRUE(alice.SendRaw(InMatchByHand(bob.ID(), match)));
         ASSERT_TRUE(bob.Send(in_match_message{alice.ID(), match}));
         ASSERT_TRUE(bob.Send(game_id_request_message{1}));
         game_id_message g;
         ASSERT_TRUE(bob.Await(g));
         ASSERT_TRUE(bob.Send(game_id_confirmation_message{1, g.GameID}));
         bob.TypesUntilBarrier();
         ASSERT_TRUE(alice.SendRaw(JournalByHand(g.GameID, 2)));
         alice.TypesUntilBarrier();
       }},
  };
  for (const auto& k : games) {
    codec_client& alice = Client("alice");
    codec_client& bob = Client("bob");
    ASSERT_TRUE(alice.Enter(Service()) && bob.Enter(Service())) << k.what;
    ASSERT_TRUE(alice.Send(Invite(bob.ID())));
    invitation_message invited;
    ASSERT_TRUE(bob.Await(invited)) << k.what;
    ASSERT_TRUE(bob.Send(invite_answer_message{alice.ID(), invited.Cookie}));
    play_message play;
    ASSERT_TRUE(alice.Await(play)) << k.what;
    k.play(alice, bob, play.MatchID);
    ASSERT_TRUE(leave(bob)) << k.what;
    ASSERT_TRUE(leave(alice)) << k.what;
  }
  // The last game settles; a game with one journal that it cannot settle is settled for nobody once
  // its match is over, and no game with one journal is left for the sweep.
  const std::string db = DataPath("lobby.db");
  ASSERT_TRUE(AwaitNumber(db, kGamesLeftWithOneJournal, [](int64_t n) { return n == 0; }));
  server_.Stop(SIGTERM);
  clients_.clear();
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM games WHERE settled IS NOT NULL AND uncounted = 0"), 1);
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM games"), 4) << "a game of one player was made";
  lobby_store store;
  ASSERT_TRUE(store.Open(db, nullptr));
  // The one game: bob the spy, shot by alice.
  ExpectCountersFromFive(store, 1, {5, 10}, {5, 8});
  EXPECT_EQ(store.AbandonedGames("alice"), 0);
  EXPECT_EQ(store.AbandonedGames("bob"), 1);
  EXPECT_NE(ReadFile(DataPath("server.log")).find("was not played as a round is set up"), std::string::npos);
}

// A player who claims a win and leaves the match while the other stays, whose round is still on,
// credits himself nothing and costs the other nothing, in either role. The other side's leave is
// what lets one journal settle a game: the spy wins and his sniper quits without a journal, whether
// the sniper's game confirmed the game when it accepted the settings (as ours does) or never
// confirms one (the spy's journal then came after a round's play). Alice sends the one journal of
// each game; bob's game never sends its own.
TEST_F(LobbyResultsNet, OneJournalSettlesAGameOnlyWhenTheOtherSideWalkedOut) {
  StartServer({"--settle-after", "1", "--round-seconds", "1"});
  codec_client& carol = Client("carol");  // sees who has left
  ASSERT_TRUE(carol.Enter(Service()));
  auto leave = [&](codec_client& c) { return LeaveSeenBy(c, carol); };
  const struct {
    const char* what;
    bool alice_spy, sniper_confirms, alice_leaves, settles;
    bool next_play = false;  // alice's spy asks for another play before she leaves
  } cases[] = {
      {"the spy claims a win and walks out; the sniper stays", true, true, true, false},
      {"the sniper claims a win and walks out; the spy stays", false, true, true, false},
      {"the spy claims a win, ends the game with another play and walks out", true, true, true, false, true},
      {"the spy wins and the sniper quits without a journal", true, true, false, true},
      {"the spy wins and a sniper whose game never confirms quits without a journal", true, false, false, true},
  };
  std::vector<id16> games;
  for (const auto& k : cases) {
    codec_client& alice = Client("alice");
    codec_client& bob = Client("bob");
    ASSERT_TRUE(alice.Enter(Service()) && bob.Enter(Service())) << k.what;
    ASSERT_NE(MakeMatch(alice, bob), id16{}) << k.what;
    codec_client& spy = k.alice_spy ? alice : bob;
    codec_client& sniper = k.alice_spy ? bob : alice;
    ASSERT_TRUE(spy.Send(game_id_request_message{1}));
    game_id_message g;
    ASSERT_TRUE(sniper.Await(g)) << k.what;
    if (k.sniper_confirms) {
      ASSERT_TRUE(sniper.Send(game_id_confirmation_message{1, g.GameID}));
    }
    ASSERT_TRUE(spy.Send(game_id_confirmation_message{1, g.GameID}));
    games.push_back(g.GameID);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a round's play at the least
    // Alice's win: the spy's missions, or the spy shot.
    ASSERT_TRUE(alice.Send(Journal(g.GameID, k.alice_spy ? 0 : 2)));
    if (k.next_play) {
      ASSERT_TRUE(alice.Send(game_id_request_message{2}));
      game_over_message over;
      ASSERT_TRUE(bob.Await(over) && over.GameID == g.GameID) << k.what;
    }
    alice.TypesUntilBarrier();
    if (k.alice_leaves) {
      ASSERT_TRUE(leave(alice)) << k.what;
      invitation_message ended;
      ASSERT_TRUE(bob.Await(ended) && ended.InviterID == 0) << k.what;
      bob.TypesUntilBarrier();  // bob stays
      ASSERT_TRUE(leave(bob)) << k.what;
    } else {
      ASSERT_TRUE(leave(bob)) << k.what;
      ASSERT_TRUE(leave(alice)) << k.what;
    }
  }
  // The games that settle on the one journal do; the walk-outs, which it can never settle, are
  // settled for nobody once their match is over, and leave the sweep for good.
  const std::string db = DataPath("lobby.db");
  ASSERT_TRUE(AwaitNumber(db, kGamesLeftWithOneJournal, [](int64_t n) { return n == 0; }));
  server_.Stop(SIGTERM);
  clients_.clear();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(QueryNumber(db, "SELECT uncounted FROM games WHERE game_id=" + BlobLiteral(games[i])),
              cases[i].settles ? 0 : 1)
        << cases[i].what;
    EXPECT_EQ(QueryNumber(db, "SELECT abandoned_by IS NULL FROM games WHERE game_id=" + BlobLiteral(games[i])),
              cases[i].settles ? 0 : 1)
        << cases[i].what;
  }
  lobby_store store;
  ASSERT_TRUE(store.Open(db, nullptr));
  // Two games, both won by alice's spy by his missions; no loss for bob in the games he stayed in.
  ExpectCountersFromFive(store, 2, {5, 6}, {5, 12});
  EXPECT_EQ(store.AbandonedGames("alice"), 0);
  EXPECT_EQ(store.AbandonedGames("bob"), 2);
}

// Two accounts in league report games they never played, as fast as the lobby takes them, with
// the longest journals: their pair counts only as many games as real rounds allow, the rest is
// refused and logged once a minute, and each account stores only so many journal bytes, the
// newest journals' bodies. Two honest players meanwhile get their game counted and their journals
// kept.
TEST_F(LobbyResultsNet, FarmedResultsCountOnlyAsRealRoundsAllowAndJournalsOnlyUpToAQuota) {
  const int burst = 3, journal = 16000, quota = 100000, farmed = 20;
  StartServer({"--pair-game-burst", std::to_string(burst), "--pair-game-rate", "2", "--journal-bytes",
               std::to_string(quota), "--message-rate", "100000", "--message-burst", "100000", "--game-burst",
               "1000"});
  codec_client& alice = Client("alice");
  codec_client& bob = Client("bob");
  codec_client& carol = Client("carol");
  codec_client& dave = Client("dave");
  for (codec_client* c : {&alice, &bob, &carol, &dave}) ASSERT_TRUE(c->Enter(Service()));
  ASSERT_NE(MakeMatch(alice, bob), id16{});
  ASSERT_NE(MakeMatch(carol, dave), id16{});
  const int64_t first_minute = int64_t(time(nullptr)) / 60;
  const auto start = std::chrono::steady_clock::now();
  // The spy's missions, agreed on; the sniper's journal comes second and settles the game.
  auto play = [&](codec_client& spy, codec_client& sniper, uint16_t play_id) {
    ASSERT_TRUE(spy.Send(game_id_request_message{play_id}));
    game_id_message g;
    ASSERT_TRUE(sniper.Await(g));
    ASSERT_TRUE(sniper.Send(game_id_confirmation_message{play_id, g.GameID}));
    ASSERT_TRUE(spy.Send(game_id_confirmation_message{play_id, g.GameID}));
    ASSERT_TRUE(spy.Send(Journal(g.GameID, 0, journal)));
    spy.TypesUntilBarrier();
    ASSERT_TRUE(sniper.Send(Journal(g.GameID, 0, journal)));
    sniper.TypesUntilBarrier();
  };
  for (int i = 1; i <= farmed; ++i) {
    play(alice, bob, uint16_t(i));
    if (i == farmed / 2) play(carol, dave, 1);  // an honest game in the middle of it
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int64_t minutes = int64_t(time(nullptr)) / 60 - first_minute + 1;
  server_.Stop(SIGTERM);
  clients_.clear();

  lobby_store store;
  const std::string db = DataPath("lobby.db");
  ASSERT_TRUE(store.Open(db, nullptr));
  player_stats a{}, b{}, c{}, d{};
  ASSERT_TRUE(store.LoadStats("alice", a) && store.LoadStats("bob", b) && store.LoadStats("carol", c) &&
              store.LoadStats("dave", d));
  const int counted = int(a[5]);
  EXPECT_GE(counted, burst);
  EXPECT_LE(counted, burst + int(seconds * 2 / 60) + 1) << "in " << seconds << " s";
  EXPECT_EQ(a[6], a[5]);
  EXPECT_EQ(b[5], a[5]);
  EXPECT_EQ(b[12], a[5]);
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM games WHERE settled IS NOT NULL"), farmed + 1);
  EXPECT_EQ(c[5], 1u);
  EXPECT_EQ(c[6], 1u);
  EXPECT_EQ(d[12], 1u);
  // Every journal is kept with its result; the bodies of each account's newest only, up to its
  // quota, which the oldest gave up for them.
  const int kept = quota / journal;
  for (const char* who : {"alice", "bob"}) {
    const std::string of = std::string(" FROM journals WHERE principal='") + who + "'";
    EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*)" + of), farmed);
    EXPECT_EQ(QueryNumber(db, "SELECT SUM(length(journal))" + of), int64_t(kept) * journal) << who;
    EXPECT_EQ(QueryNumber(db, "SELECT MIN(rowid)" + of + " AND length(journal) > 0"),
              QueryNumber(db, "SELECT rowid" + of + " ORDER BY rowid DESC LIMIT 1 OFFSET " + std::to_string(kept - 1)))
        << who << "'s newest journals keep their bodies";
    EXPECT_EQ(QueryNumber(db, std::string("SELECT journal_bytes FROM accounts WHERE principal='") + who + "'"),
              int64_t(kept) * journal);
  }
  EXPECT_EQ(QueryNumber(db, "SELECT SUM(length(journal)) FROM journals WHERE principal='carol'"), journal);

  // Bob's journal settles each game: his account is told of the games beyond the pair's count.
  const std::string log = ReadFile(DataPath("server.log"));
  const auto refused_of = [](const std::string& who) {
    return [who](const std::string& line) {
      return line.find("velquist-lobby: " + who + " (client") != std::string::npos &&
             line.find(" refused: ") != std::string::npos;
    };
  };
  // Nothing of alice's is refused: her journals keep their bodies by giving up older ones.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) EXPECT_FALSE(refused_of("alice")(line)) << line;
  EXPECT_EQ(log.find("velquist-lobby: alice: "), std::string::npos);
  const std::string beyond_pair = "game beyond the games its pair or its players may have counted";
  ExpectRefusalsSummedUp(log, refused_of("bob"), "velquist-lobby: bob: ", " more refused messages in the minute from ",
                         minutes, {{beyond_pair, farmed - counted}}, farmed - counted);
}

TEST_F(LobbyServerNet, ReportsAreLimitedAndCappedPerAccount) {
  StartServer({"--message-rate", "100000", "--message-burst", "100000"});
  auto alice = std::make_unique<codec_client>(Player("alice"), port_);
  ASSERT_TRUE(alice->Enter(Service()));
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service()));
  ASSERT_NE(MakeMatch(*alice, bob), id16{});
  // A flood of assert reports and connection strings, and more of them after a new login.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(alice->Send(assert_report_message{"flood " + std::to_string(i)}));
    ASSERT_TRUE(alice->Send(connection_string_message{"10.0.0.1:5000 -> 10.0.0.2:" + std::to_string(i)}));
  }
  alice->TypesUntilBarrier();
  const uint32_t first_id = alice->ID();
  alice.reset();
  player_list_update_message left;
  do {
    ASSERT_TRUE(bob.Await(left));
  } while (left.Updates.empty() || left.Updates[0].Op != PLAYER_OP_LEAVE || left.Updates[0].ID != first_id);
  codec_client& again = Client("alice");
  ASSERT_TRUE(again.Enter(Service()));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(again.Send(assert_report_message{"again " + std::to_string(i)}));
  // Another account has its own budget; and everybody is still served.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(bob.Send(assert_report_message{"bob " + std::to_string(i)}));
  for (int t : again.TypesUntilBarrier()) EXPECT_NE(t, -1);
  for (int t : bob.TypesUntilBarrier()) EXPECT_NE(t, -1);
  server_.Stop(SIGTERM);
  const std::string db = DataPath("lobby.db");
  const int64_t alice_rows = QueryNumber(db, "SELECT COUNT(*) FROM asserts WHERE principal='alice'") +
                             QueryNumber(db, "SELECT COUNT(*) FROM connection_strings WHERE principal='alice'");
  // The burst of 20, and what refills at 6 a minute while the test runs (well under 20 seconds).
  EXPECT_GE(alice_rows, 20);
  EXPECT_LE(alice_rows, 20 + 2);
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM asserts WHERE principal='bob'"), 5);

  // An account keeps only its newest reports.
  StartServer({"--message-rate", "100000", "--message-burst", "100000", "--report-burst", "1000", "--reports-kept", "5"});
  codec_client& kept = Client("alice");
  ASSERT_TRUE(kept.Enter(Service()));
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(kept.Send(assert_report_message{"kept " + std::to_string(i)}));
  kept.TypesUntilBarrier();
  server_.Stop(SIGTERM);
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM asserts WHERE principal='alice'"), 5);
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM asserts WHERE principal='alice' AND text IN"
                            " ('kept 7', 'kept 8', 'kept 9', 'kept 10', 'kept 11')"),
            5);
}

// An inviter asks only so often, and asks one player only so often: a flood of invitations and
// withdrawals puts a few questions on the invited player's screen, the inviter is told at once
// that the rest were declined, and it spends nobody else's invitations: another player's
// invitations to the same player arrive each time, also while the flood goes on.
TEST_F(LobbyLimitsNet, InvitationsAreBoundedPerInviterAndPerPairAndLockNobodyOut) {
  StartServer({"--invite-burst", "5", "--invite-rate", "6", "--pair-invite-burst", "3", "--pair-invite-rate", "2",
               "--message-rate", "100000", "--message-burst", "100000"});
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service()));
  codec_client& carol = Client("carol");
  ASSERT_TRUE(carol.Enter(Service()));
  codec_client& dave = Client("dave");
  ASSERT_TRUE(dave.Enter(Service()));
  const auto start = std::chrono::steady_clock::now();
  // The invitations from `from` that reached `to` since the last call (from 0: the declines).
  auto asked = [](codec_client& to, uint32_t from) {
    int n = 0;
    std::vector<uint8_t> payload;
    EXPECT_TRUE(to.Send(Chat(7, "")));
    for (int t; (t = to.Next(payload)) != TYPE_LOBBY_MESSAGE_PACKET;) {
      if (t < 0) return -1;
      invitation_message m;
      if (t == TYPE_LOBBY_INVITATION_PACKET && Decode(payload, m) && m.InviterID == from) ++n;
    }
    return n;
  };
  // Alice's invitations and withdrawals; how many were declined at once.
  auto flood = [&](codec_client& to, int n) {
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(alice.Send(Invite(to.ID())));
      EXPECT_TRUE(alice.Send(invite_message{}));
    }
    return asked(alice, 0);
  };
  int sent = 0, declined = 0, bob_asked = 0;
  for (int round = 0; round < 3; ++round) {
    const int n = round ? 10 : 40;
    sent += n;
    declined += flood(bob, n);
    bob_asked += asked(bob, alice.ID());
    // Carol's own invitation reaches bob, who declines it.
    ASSERT_TRUE(carol.Send(Invite(bob.ID())));
    const std::vector<int> to_carol = carol.TypesUntilBarrier();
    ASSERT_EQ(std::count(to_carol.begin(), to_carol.end(), int(TYPE_LOBBY_INVITATION_PACKET)), 0)
        << "declined at once, round " << round;
    invitation_message invited;
    ASSERT_TRUE(bob.Await(invited));
    ASSERT_EQ(invited.InviterID, carol.ID()) << "round " << round;
    ASSERT_TRUE(bob.Send(invite_answer_message{0, invited.Cookie}));
    invitation_message declined_by_bob;
    ASSERT_TRUE(carol.Await(declined_by_bob));
    EXPECT_EQ(declined_by_bob.InviterID, 0u);
  }
  // What is left of alice's own budget reaches dave; no more.
  const int to_dave = 10;
  sent += to_dave;
  declined += flood(dave, to_dave);
  const int dave_asked = asked(dave, alice.ID());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(bob_asked, 3);
  EXPECT_LE(bob_asked, 3 + int(seconds * 2 / 60) + 1) << "in " << seconds << " s";
  EXPECT_GE(dave_asked, 1);
  EXPECT_LE(bob_asked + dave_asked, 5 + int(seconds * 6 / 60) + 1) << "in " << seconds << " s";
  EXPECT_EQ(declined, sent - bob_asked - dave_asked);
}

// One account that logs in and out without end gets a few logins at once and then a slow rate of
// them; the rest are refused as a login of an account that is already on (the game then asks its
// player to wait a little) and summed up in the log. Another account logs in meanwhile.
TEST_F(LobbyLimitsNet, LoginsOfOneAccountAreBoundedAndTheRestRefusedAndSummedUp) {
  StartServer({"--login-burst", "3", "--login-rate", "6"});
  codec_client& carol = Client("carol");  // sees who comes and goes
  ASSERT_TRUE(carol.Enter(Service()));
  const int64_t first_minute = int64_t(time(nullptr)) / 60;
  const auto start = std::chrono::steady_clock::now();
  const int attempts = 20;
  int accepted = 0, refused = 0;
  for (int i = 0; i < attempts; ++i) {
    auto alice = std::make_unique<codec_client>(Player("alice"), port_);
    const int type = alice->Login(Service());
    if (type == TYPE_LOBBY_LOGIN_FAILED_PACKET) {
      ++refused;
      EXPECT_EQ(alice->failed.Code, 1u);
      EXPECT_TRUE(alice->Closed());
      continue;
    }
    ASSERT_EQ(type, TYPE_LOBBY_LOGIN_ACCEPTED_PACKET) << "login " << i;
    ++accepted;
    ASSERT_TRUE(alice->Await(alice->players) && alice->AwaitRooms(alice->rooms));
    ASSERT_EQ(alice->Join(1), 1u);
    const uint32_t id = alice->ID();
    alice.reset();
    // Gone for the lobby before the next login, so that none is refused as a second one.
    ASSERT_TRUE(SeesLeave(carol, id));
    if (i == attempts / 2) {
      codec_client& bob = Client("bob");
      EXPECT_TRUE(bob.Enter(Service()));
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int64_t minutes = int64_t(time(nullptr)) / 60 - first_minute + 1;
  EXPECT_GE(accepted, 3);
  EXPECT_LE(accepted, 3 + int(seconds * 6 / 60) + 1) << "in " << seconds << " s";
  EXPECT_EQ(accepted + refused, attempts);
  for (int t : carol.TypesUntilBarrier()) EXPECT_NE(t, -1);
  server_.Stop(SIGTERM);
  clients_.clear();
  const std::string why = "login refused: too many logins of its account";
  ExpectRefusalsSummedUp(
      ReadFile(DataPath("server.log")),
      [&](const std::string& line) { return line.find("velquist-lobby: connection from 127.0.0.1:") != std::string::npos; },
      "velquist-lobby: 127.0.0.1: ", " more connections closed or refused before a login in the minute from ", minutes,
      {{why, refused}}, refused);
}

// Messages of a logged-in player that the lobby refuses are logged as refused connections are:
// the first of a minute in full, the rest of that minute summed up in one line per account,
// counting every one.
TEST_F(LobbyLimitsNet, RefusedMessagesAreSummedUpPerAccountAndMinute) {
  StartServer({"--message-rate", "100000", "--message-burst", "100000"});
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service()));
  arithmetic_encoder unknown;
  unknown.encode(2, 3);
  unknown.encode(LOBBY_PROTOCOL_VERSION, 1009);
  unknown.encode(50, 101);
  const uint8_t* bytes = nullptr;
  const uint32_t length = unknown.get_bytes(&bytes);
  const std::vector<uint8_t> unknown_type(bytes, bytes + length);
  const struct {
    const char* reason;
    std::vector<uint8_t> message;
    int count;
  } floods[] = {
      {"journal of an unknown game", Bytes(Journal(id16{1, 2, 3}, 0)), 200},
      {"answer to an invitation it is not in", Bytes(invite_answer_message{bob.ID(), 77}), 150},
      {"message of unknown type", unknown_type, 100},
  };
  const int64_t first_minute = int64_t(time(nullptr)) / 60;
  int total = 0;
  for (const auto& f : floods)
    for (int i = 0; i < f.count; ++i, ++total) ASSERT_TRUE(alice.SendRaw(f.message)) << f.reason;
  ASSERT_TRUE(bob.SendRaw(floods[0].message));
  for (int t : alice.TypesUntilBarrier()) ASSERT_NE(t, -1);
  bob.TypesUntilBarrier();
  const int64_t minutes = int64_t(time(nullptr)) / 60 - first_minute + 1;
  server_.Stop(SIGTERM);  // a stopping server sums up the minute it is in
  clients_.clear();

  const std::string log = ReadFile(DataPath("server.log"));
  const auto refused_of = [](const std::string& who) {
    return [who](const std::string& line) {
      return line.find("velquist-lobby: " + who + " (client") != std::string::npos &&
             line.find(" refused: ") != std::string::npos;
    };
  };
  std::vector<std::pair<std::string, int>> sent;
  for (const auto& f : floods) sent.emplace_back(f.reason, f.count);
  ExpectRefusalsSummedUp(log, refused_of("alice"), "velquist-lobby: alice: ",
                         " more refused messages in the minute from ", minutes, sent, total);
  std::istringstream lines(log);
  int bobs = 0;
  for (std::string line; std::getline(lines, line);) bobs += refused_of("bob")(line) ? 1 : 0;
  EXPECT_EQ(bobs, 1) << "another account's line is its own";
}

TEST_F(LobbyServerNet, LanQueryFloodGetsFewRepliesAndPlayersStayServed) {
  StartServer();
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  alice.TypesUntilBarrier();
  auto lan_socket = [] {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int big = 1 << 21;  // room for every reply, had the server sent them all
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    timeval tv{0, 250000};  // the wait for one more reply, not a measured time
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  };
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<uint8_t> query;
  ASSERT_TRUE(Encode(lan_query_message{4242}, query));
  fd_set_guard sockets;
  const int flood = lan_socket();
  sockets.fds.push_back(flood);
  const auto start = std::chrono::steady_clock::now();
  for (int batch = 0; batch < 10; ++batch) {
    for (int i = 0; i < 500; ++i)
      sendto(flood, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    for (int t : alice.TypesUntilBarrier()) ASSERT_NE(t, -1);
  }
  uint8_t buffer[65536];
  int replies = 0;
  while (recv(flood, buffer, sizeof buffer, 0) > 0) ++replies;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(replies, 1);
  EXPECT_LE(replies, 5 + int(2 * seconds) + 1) << "in " << seconds << " s";

  // An honest query from the same address is answered once that address's share is back.
  const int honest = lan_socket();
  sockets.fds.push_back(honest);
  bool answered = false;
  for (int i = 0; i < 40 && !answered; ++i) {  // 10 s for a loaded machine
    sendto(honest, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    answered = recv(honest, buffer, sizeof buffer, 0) > 0;
  }
  EXPECT_TRUE(answered);
}

// --- the database held by another program, and what rounds allow ---

namespace {

// Players talking in the first room on a thread of their own while a test goes on: each says a
// line in turn, at a player's pace, and waits for the room to bring it back to him.
class room_talk {
 public:
  explicit room_talk(std::vector<codec_client*> talkers) : talkers_(std::move(talkers)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~room_talk() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int said() const { return said_; }
  int heard() const { return heard_; }

 private:
  void Run() {
    for (int n = 0; !stop_; ++n) {
      for (codec_client* c : talkers_) {
        const std::string line = "line " + std::to_string(n) + " of " + std::to_string(c->ID());
        if (!c->Send(Chat(1, line, 1))) return;
        ++said_;
        bool back = false;
        lobby_message_list m;
        while (!back && c->Await(m))
          for (const auto& said : m.Messages) back = back || (said.FromID == c->ID() && said.Text == line);
        if (!back) return;
        ++heard_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pace, well inside the budget
    }
  }
  std::vector<codec_client*> talkers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> said_{0}, heard_{0};
  std::thread thread_;
};

// Whether the server's log comes to hold `text` (a guard against a hang, not a measured time).
bool LogComesToShow(const std::string& path, const std::string& text) {
  for (int i = 0; i < 1200; ++i) {
    std::ifstream in(path);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (log.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The types of what came before the barrier hold neither a game id nor a game's end.
void ExpectNoGameNews(codec_client& c, const char* when) {
  for (int t : c.TypesUntilBarrier()) {
    EXPECT_NE(t, -1) << when;
    EXPECT_NE(t, int(TYPE_LOBBY_GAME_ID_PACKET)) << when;
    EXPECT_NE(t, int(TYPE_LOBBY_GAME_OVER_PACKET)) << when;
  }
}

// A round as the game plays it: the spy's machine asks for the game and confirms its start, the
// sniper's confirms when it accepts the settings; both send their journal. The game's id.
id16 PlayRound(codec_client& spy, codec_client& sniper, uint16_t play_id, uint32_t outcome) {
  spy.Send(game_id_request_message{play_id});
  game_id_message g;
  if (!sniper.Await(g) || g.PlayID != play_id) return {};
  sniper.Send(game_id_confirmation_message{play_id, g.GameID});
  spy.Send(game_id_confirmation_message{play_id, g.GameID});
  spy.Send(Journal(g.GameID, outcome));
  sniper.Send(Journal(g.GameID, outcome));
  spy.TypesUntilBarrier();
  sniper.TypesUntilBarrier();
  return g.GameID;
}

}  // namespace

class LobbyHoldNet : public LobbyServerNet {
 protected:
  // Four players of their own, logged in, who talk in the first room through a hold, and an
  // account that is only made (it logs in during the hold): the talkers, or none.
  std::vector<codec_client*> TalkersAndALateAccount(const std::string& talker, const std::string& late) {
    if (AddUsers(talker, 4).size() != 4u || AddUsers(late, 1).size() != 1u) return {};
    std::vector<codec_client*> talkers;
    for (int i = 0; i < 4; ++i) {
      talkers.push_back(&Client(talker + std::to_string(i)));
      if (!talkers.back()->Enter(Service())) return {};
    }
    return talkers;
  }
};

// Another program holds the database for 30 s while players talk, a round ends and a new one is
// asked for, a match is made and a player logs in. The lobby serves everybody meanwhile, tells no
// one of a game id or a game's end before it is stored, refuses the login with the answer the game
// shows as "wait and try again", and stores everything, in order, once the database is let go:
// the result counts, with both journals and both confirmations, and survives a kill.
TEST_F(LobbyHoldNet, ThirtySecondsOfAHeldDatabaseLoseNothingAndTellNothingBeforeItIsStored) {
  StartServer();
  const std::string db = DataPath("lobby.db"), log = DataPath("server.log");
  const std::vector<codec_client*> talkers = TalkersAndALateAccount("talker", "late");
  ASSERT_EQ(talkers.size(), 4u);
  codec_client& alice = Client("alice");
  codec_client& bob = Client("bob");
  codec_client& carol = Client("carol");
  codec_client& dave = Client("dave");
  for (codec_client* c : {&alice, &bob, &carol, &dave}) ASSERT_TRUE(c->Enter(Service()));
  // Alice's spy and bob's sniper have their round's id before the hold.
  ASSERT_NE(MakeMatch(alice, bob), id16{});
  ASSERT_TRUE(alice.Send(game_id_request_message{1}));
  game_id_message first, hers;
  ASSERT_TRUE(bob.Await(first));
  ASSERT_TRUE(alice.Await(hers));

  room_talk talk(talkers);
  database_holder holder;
  ASSERT_TRUE(holder.Hold(db));
  const auto held = std::chrono::steady_clock::now();
  // The round starts, is played and both journals come.
  ASSERT_TRUE(alice.Send(game_id_confirmation_message{1, first.GameID}));
  ASSERT_TRUE(bob.Send(game_id_confirmation_message{1, first.GameID}));
  EXPECT_TRUE(LogComesToShow(log, "the database is busy"));
  ASSERT_TRUE(alice.Send(Journal(first.GameID, 0)));
  ASSERT_TRUE(bob.Send(Journal(first.GameID, 0)));
  // The next round is asked for; a report comes.
  ASSERT_TRUE(alice.Send(game_id_request_message{2}));
  ASSERT_TRUE(alice.Send(assert_report_message{"while held"}));
  // Two others meet in a match.
  ASSERT_NE(MakeMatch(carol, dave), id16{});
  // A login is refused as the game's "wait and try again", which keeps the player's credentials.
  {
    codec_client& late = Client("late0");
    EXPECT_EQ(late.Login(Service()), TYPE_LOBBY_LOGIN_FAILED_PACKET);
    EXPECT_EQ(late.failed.Code, 1u);
  }
  // Nothing of the games is told while the database is held; everybody speaks at a player's pace.
  do {
    for (codec_client* c : {&alice, &bob, &carol, &dave}) ExpectNoGameNews(*c, "while the database is held");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  } while (std::chrono::steady_clock::now() - held < std::chrono::seconds(30));
  holder.Release();

  // Then, in order: the first round's end and the next round's id.
  for (codec_client* c : {&alice, &bob}) {
    game_over_message over;
    ASSERT_TRUE(c->Await(over));
    EXPECT_EQ(over.GameID, first.GameID);
    game_id_message next;
    ASSERT_TRUE(c->Await(next));
    EXPECT_EQ(next.PlayID, 2);
  }
  // Its result counts for both, and the others hear of it.
  const player_stats spy = PushedStats(carol, alice.ID(), 5, 1);
  EXPECT_EQ(spy[6], 1u);
  EXPECT_TRUE(LogComesToShow(log, "the database took the writes that waited for it"));
  {
    codec_client& late = Client("late0");
    EXPECT_TRUE(late.Enter(Service())) << "logs in once the database is let go";
  }
  talk.Stop();
  EXPECT_GT(talk.said(), 40);
  EXPECT_EQ(talk.heard(), talk.said()) << "every line came back to the room";
  const std::string text = ReadFile(log);
  EXPECT_EQ(text.find(" leaves"), std::string::npos) << "nobody was dropped";

  server_.Stop(SIGKILL);
  clients_.clear();
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM games"), 2);
  const std::string g = " FROM games WHERE game_id=" + BlobLiteral(first.GameID);
  EXPECT_EQ(QueryNumber(db, "SELECT confirmed" + g), 3);
  EXPECT_EQ(QueryNumber(db, "SELECT spy_outcome = 0 AND sniper_outcome = 0" + g), 1);
  EXPECT_EQ(QueryNumber(db, "SELECT settled IS NOT NULL AND uncounted = 0 AND abandoned_by IS NULL" + g), 1);
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM journals WHERE game_id=" + BlobLiteral(first.GameID)), 2);
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM matches"), 2);
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM asserts"), 1);
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM accounts WHERE principal='late0'"), 1);
  lobby_store store;
  ASSERT_TRUE(store.Open(db, nullptr));
  ExpectCountersFromFive(store, 1, {5, 6}, {5, 12});
  player_stats c{}, d{};
  ASSERT_TRUE(store.LoadStats("carol", c) && store.LoadStats("dave", d));
  EXPECT_EQ(c[4], 1u);
  EXPECT_EQ(d[4], 1u);
  EXPECT_EQ(store.AbandonedGames("alice"), 0);
  EXPECT_EQ(store.AbandonedGames("bob"), 0);
}

// The server is killed while another program holds its database: whatever it told a player was
// stored before it told it, the game ids it handed out and the end of the round it announced with
// its result; the restarted server goes on from there.
TEST_F(LobbyHoldNet, AServerKilledWhileItsDatabaseIsHeldHadStoredWhatItTold) {
  StartServer();
  const std::string db = DataPath("lobby.db"), log = DataPath("server.log");
  const std::vector<codec_client*> talkers = TalkersAndALateAccount("speaker", "tardy");
  ASSERT_EQ(talkers.size(), 4u);
  codec_client& alice = Client("alice");
  codec_client& bob = Client("bob");
  for (codec_client* c : {&alice, &bob}) ASSERT_TRUE(c->Enter(Service()));
  ASSERT_NE(MakeMatch(alice, bob), id16{});
  const id16 first = PlayRound(alice, bob, 1, 2);
  ASSERT_NE(first, id16{});
  std::set<id16> told{first};

  room_talk talk(talkers);
  database_holder holder;
  ASSERT_TRUE(holder.Hold(db));
  const auto held = std::chrono::steady_clock::now();
  ASSERT_TRUE(alice.Send(game_id_request_message{2}));
  ASSERT_TRUE(alice.Send(assert_report_message{"while held"}));
  {
    codec_client& late = Client("tardy0");
    EXPECT_EQ(late.Login(Service()), TYPE_LOBBY_LOGIN_FAILED_PACKET);
    EXPECT_EQ(late.failed.Code, 1u);
  }
  EXPECT_TRUE(LogComesToShow(log, "the database is busy"));
  do {
    for (codec_client* c : {&alice, &bob}) {
      std::vector<uint8_t> payload;
      chat_message time;
      time.Kind = 7;
      c->Send(time);
      // Every game id that reaches a player is one he was told of.
      for (int type; (type = c->Next(payload)) >= 0;) {
        game_id_message g;
        if (type == TYPE_LOBBY_GAME_ID_PACKET && Decode(payload, g)) told.insert(g.GameID);
        lobby_message_list list;
        if (type == TYPE_LOBBY_MESSAGE_PACKET && Decode(payload, list) && list.Messages.size() == 1 &&
            list.Messages[0].Text.rfind("Lobby time: ", 0) == 0)
          break;
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  } while (std::chrono::steady_clock::now() - held < std::chrono::seconds(10));
  talk.Stop();
  EXPECT_EQ(talk.heard(), talk.said()) << "every line came back to the room";
  server_.Stop(SIGKILL);
  holder.Release();
  clients_.clear();

  for (const id16& id : told)
    EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM games WHERE game_id=" + BlobLiteral(id)), 1)
        << "a game id told but not stored";
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM games"), int64_t(told.size()));
  EXPECT_EQ(QueryNumber(db, "SELECT settled IS NOT NULL AND uncounted = 0 FROM games WHERE game_id=" +
                                BlobLiteral(first)),
            1);
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM journals"), 2);

  StartServer();
  codec_client& again = Client("alice");
  ASSERT_TRUE(again.Enter(Service()));
  EXPECT_EQ(again.players.Players[0].Stats[3], 2u);
  EXPECT_EQ(again.players.Players[0].Stats[5], 1u);
  EXPECT_EQ(again.players.Players[0].Stats[8], 1u);
  EXPECT_TRUE(Client("tardy0").Enter(Service()));
}

// The players of a game that ended while the database was held hear of its end once it is
// stored, also those who left its match meanwhile, as long as they are on; a player who is in
// another match by then does not, as his game would take it for that match's game.
TEST_F(LobbyHoldNet, PlayersWhoLeftAMatchHearOfItsGamesEndOnceItIsStored) {
  enum leave { sniper_leaves, sniper_goes, spy_leaves_for_another_match };
  const struct {
    const char* what;
    leave how;
    bool spy_hears, sniper_hears;
  } cases[] = {
      {"the sniper leaves the match", sniper_leaves, true, true},
      {"the sniper's connection closes", sniper_goes, true, false},
      {"the spy leaves it for a match with another player", spy_leaves_for_another_match, false, true},
  };
  for (const auto& k : cases) {
    const std::string db = DataPath(std::string(k.what) + ".db");
    StartServer({"--db", db});
    codec_client& alice = Client("alice");
    codec_client* bob = &Client("bob");
    codec_client& carol = Client("carol");
    for (codec_client* c : {&alice, bob, &carol}) ASSERT_TRUE(c->Enter(Service())) << k.what;
    ASSERT_NE(MakeMatch(alice, *bob), id16{}) << k.what;
    ASSERT_TRUE(alice.Send(game_id_request_message{1}));
    game_id_message game;
    ASSERT_TRUE(bob->Await(game)) << k.what;
    ASSERT_TRUE(alice.Await(game)) << k.what;
    ASSERT_TRUE(alice.Send(game_id_confirmation_message{1, game.GameID}));
    ASSERT_TRUE(bob->Send(game_id_confirmation_message{1, game.GameID}));

    database_holder holder;
    ASSERT_TRUE(holder.Hold(db)) << k.what;
    switch (k.how) {
      case sniper_leaves:
        ASSERT_TRUE(bob->Send(invite_message{}));
        break;
      case sniper_goes:
        ASSERT_TRUE(LeaveSeenBy(*bob, carol)) << k.what;
        bob = nullptr;
        break;
      case spy_leaves_for_another_match:
        ASSERT_TRUE(alice.Send(invite_message{}));
        ASSERT_NE(MakeMatch(alice, carol), id16{}) << k.what;
        break;
    }
    invitation_message ended;
    ASSERT_TRUE((k.how == spy_leaves_for_another_match ? *bob : alice).Await(ended)) << k.what;
    EXPECT_EQ(ended.InviterID, 0u) << k.what;
    for (codec_client* c : {&alice, bob})
      if (c) ExpectNoGameNews(*c, k.what);
    holder.Release();

    for (auto [c, hears] : {std::pair{&alice, k.spy_hears}, std::pair{bob, k.sniper_hears}}) {
      if (!hears) continue;
      game_over_message over;
      ASSERT_TRUE(c->Await(over)) << k.what;
      EXPECT_EQ(over.GameID, game.GameID) << k.what;
      EXPECT_EQ(over.PlayID, 1) << k.what;
    }
    // Those who hear of it heard of it at once, with the others.
    for (auto [c, hears] : {std::pair{&alice, k.spy_hears}, std::pair{bob, k.sniper_hears}}) {
      if (!c || hears) continue;
      for (int t : c->TypesUntilBarrier()) EXPECT_NE(t, int(TYPE_LOBBY_GAME_OVER_PACKET)) << k.what;
    }
    server_.Stop(SIGTERM);
    clients_.clear();
    EXPECT_EQ(QueryNumber(db, "SELECT ended IS NOT NULL FROM games WHERE game_id=" + BlobLiteral(game.GameID)), 1)
        << k.what;
  }
}

// Another program held the database while 20,000 writes came (reports, here, and among them a new
// game's row that the database will never take). Once it lets go, the lobby stores them a slice of
// each pass, many to a transaction, and serves everybody meanwhile: a chat line comes back to its
// sayer within half a second all through the drain (what a player sees of the lobby, bounded on a
// busy machine too), and a login goes through. The row that fails (and takes its whole transaction
// with it) fails alone: no report fails with it, and the game's match ends for both its players.
TEST_F(LobbyHoldNet, ChatAndLoginsGoOnWhileTwentyThousandWaitingWritesAreStored) {
  constexpr int64_t kWrites = 20000;
  StartServer({"--report-burst", "1000000", "--message-rate", "100000", "--message-burst", "100000"});
  const std::string db = DataPath("lobby.db"), log = DataPath("server.log");
  codec_client& alice = Client("alice");
  codec_client& bob = Client("bob");
  codec_client& dave = Client("dave");
  for (codec_client* c : {&alice, &bob, &dave}) ASSERT_TRUE(c->Enter(Service()));
  ASSERT_NE(MakeMatch(alice, dave), id16{});
  // The database refuses every game; it counts the reports it took, of which it keeps the newest.
  ASSERT_TRUE(ExecSql(db,
                      "CREATE TRIGGER no_games BEFORE INSERT ON games BEGIN SELECT RAISE(ROLLBACK, 'no room'); END;"
                      "CREATE TABLE reports_taken(n INTEGER); INSERT INTO reports_taken VALUES(0);"
                      "CREATE TRIGGER count_reports AFTER INSERT ON asserts BEGIN UPDATE reports_taken SET n=n+1; END"));
  Player("carol");
  database_holder holder;
  ASSERT_TRUE(holder.Hold(db));
  for (int64_t i = 0; i < kWrites - 1; ++i) {
    ASSERT_TRUE(alice.Send(assert_report_message{"report " + std::to_string(i)}));
    if (i == kWrites / 2) {
      ASSERT_TRUE(alice.Send(game_id_request_message{1}));
    }
  }
  alice.TypesUntilBarrier();
  holder.Release();

  // The spool's mark: the number of the last write stored.
  auto stored = [&] { return QueryNumber(db, "SELECT seq FROM spool_mark"); };
  using clock = std::chrono::steady_clock;
  const auto released = clock::now();
  double worst = 0;
  int during = 0;
  bool logged_in = false;
  for (int n = 0; clock::now() - released < std::chrono::minutes(2); ++n) {
    const std::string line = "line " + std::to_string(n);
    const auto said = clock::now();
    ASSERT_TRUE(bob.Send(Chat(1, line, 1)));
    bool back = false;
    lobby_message_list m;
    while (!back && bob.Await(m))
      for (const auto& l : m.Messages) back = back || (l.FromID == bob.ID() && l.Text == line);
    ASSERT_TRUE(back) << line;
    worst = std::max(worst, std::chrono::duration<double>(clock::now() - said).count());
    if (stored() >= kWrites) break;
    ++during;
    if (!logged_in) {
      codec_client& carol = Client("carol");
      EXPECT_EQ(carol.Login(Service()), TYPE_LOBBY_LOGIN_ACCEPTED_PACKET) << "a login while the writes drain";
      EXPECT_LT(stored(), kWrites) << "the login went through before the drain ended";
      logged_in = true;
    }
  }
  EXPECT_TRUE(logged_in);
  EXPECT_GE(during, 3) << "chat lines said and heard back while the writes were stored";
  EXPECT_LE(worst, 0.5) << "the slowest chat line's round trip, in seconds, of " << during << " during the drain";
  EXPECT_TRUE(LogComesToShow(log, "the database took the writes that waited for it"));
  for (codec_client* c : {&alice, &dave}) {
    const std::vector<int> types = c->TypesUntilBarrier();
    EXPECT_NE(std::find(types.begin(), types.end(), int(TYPE_LOBBY_INVITATION_PACKET)), types.end());
    EXPECT_EQ(std::find(types.begin(), types.end(), int(TYPE_LOBBY_GAME_ID_PACKET)), types.end());
  }
  server_.Stop(SIGTERM);
  clients_.clear();
  EXPECT_EQ(QueryNumber(db, "SELECT n FROM reports_taken"), kWrites - 1);
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM asserts"), 200) << "the newest reports kept";
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM games"), 0);
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("game of alice and dave not stored: no room"), std::string::npos);
  size_t failed = 0;
  for (size_t at = 0; (at = text.find(" not stored: ", at)) != std::string::npos; ++at) ++failed;
  EXPECT_EQ(failed, 1u) << "the game's row alone";
  EXPECT_EQ(ReadFile(db + "-spool"), "");
}

// Another program holds the database while players keep asking: the writes that wait grow only up
// to their room (waiting-bytes), so that a long hold fills neither the disk nor the memory. Beyond
// it an acceptance ends its invitation for both sides and an invitation is declined at once (the
// game's "Invite Failed"), a new game waits for its id, and reports and a second journal are not
// stored; what a game already on sends is kept (both confirmations, both players' journals) and
// stored once the database is let go, when the waiting game gets its id and invitations play again.
TEST_F(LobbyHoldNet, BeyondTheRoomOfTheWaitingWritesRequestsAreTurnedAwayAndAGameOnIsKept) {
  constexpr size_t kRoom = 16384;
  StartServer({"--waiting-bytes", std::to_string(kRoom), "--report-burst", "1000", "--message-rate", "1000",
               "--message-burst", "1000"});
  const std::string db = DataPath("lobby.db"), spool = db + "-spool", log = DataPath("server.log");
  codec_client& alice = Client("alice");
  codec_client& bob = Client("bob");
  codec_client& carol = Client("carol");
  codec_client& dave = Client("dave");
  for (codec_client* c : {&alice, &bob, &carol, &dave}) ASSERT_TRUE(c->Enter(Service()));
  ASSERT_NE(MakeMatch(alice, bob), id16{});
  ASSERT_TRUE(alice.Send(game_id_request_message{1}));
  game_id_message first;
  ASSERT_TRUE(bob.Await(first));
  ASSERT_TRUE(alice.Await(first));
  ASSERT_TRUE(carol.Send(Invite(dave.ID())));
  invitation_message asked;
  ASSERT_TRUE(dave.Await(asked));

  database_holder holder;
  ASSERT_TRUE(holder.Hold(db));
  ASSERT_TRUE(alice.Send(game_id_confirmation_message{1, first.GameID}));
  ASSERT_TRUE(bob.Send(game_id_confirmation_message{1, first.GameID}));
  constexpr int kReports = 100;
  for (int i = 0; i < kReports; ++i)
    ASSERT_TRUE(alice.Send(assert_report_message{std::string(200, 'r') + std::to_string(i)}));
  alice.TypesUntilBarrier();
  ASSERT_TRUE(dave.Send(invite_answer_message{carol.ID(), asked.Cookie}));
  for (codec_client* c : {&dave, &carol}) {
    const std::vector<int> types = c->TypesUntilBarrier();
    EXPECT_TRUE(HasType(types, TYPE_LOBBY_INVITATION_PACKET)) << "an acceptance ends its invitation for both";
    EXPECT_FALSE(HasType(types, TYPE_LOBBY_PLAY_PACKET));
  }
  ASSERT_TRUE(carol.Send(Invite(dave.ID())));
  EXPECT_TRUE(HasType(carol.TypesUntilBarrier(), TYPE_LOBBY_INVITATION_PACKET)) << "an invitation is declined at once";
  EXPECT_FALSE(HasType(dave.TypesUntilBarrier(), TYPE_LOBBY_INVITATION_PACKET));
  ASSERT_TRUE(alice.Send(game_id_request_message{2}));
  ASSERT_TRUE(alice.Send(Journal(first.GameID, 0)));
  ASSERT_TRUE(bob.Send(Journal(first.GameID, 0)));
  ASSERT_TRUE(alice.Send(Journal(first.GameID, 3)));
  for (codec_client* c : {&alice, &bob}) ExpectNoGameNews(*c, "while the database is held");
  // The requests up to the room, and what the game on sent beyond it: two confirmations and two
  // journals of a few hundred bytes.
  const size_t kept = ReadFile(spool).size();
  EXPECT_GT(kept, kRoom - 1024);
  EXPECT_LE(kept, kRoom + 2048);
  holder.Release();

  for (codec_client* c : {&alice, &bob}) {
    game_over_message over;
    ASSERT_TRUE(c->Await(over));
    EXPECT_EQ(over.GameID, first.GameID);
    game_id_message next;
    ASSERT_TRUE(c->Await(next)) << "the waiting game is made once the writes drain";
    EXPECT_EQ(next.PlayID, 2);
  }
  ASSERT_TRUE(carol.Send(Invite(dave.ID())));
  EXPECT_TRUE(dave.Await(asked)) << "invitations play again";
  server_.Stop(SIGTERM);
  clients_.clear();
  const std::string g = " FROM games WHERE game_id=" + BlobLiteral(first.GameID);
  EXPECT_EQ(QueryNumber(db, "SELECT confirmed" + g), 3);
  EXPECT_EQ(QueryNumber(db, "SELECT spy_outcome = 0 AND sniper_outcome = 0 AND settled IS NOT NULL AND uncounted = 0" + g),
            1);
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM games"), 2);
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM matches"), 1);
  const int64_t reports = QueryNumber(db, "SELECT COUNT(*) FROM asserts");
  EXPECT_GT(reports, 10);
  EXPECT_LT(reports, kReports);
  const std::string text = ReadFile(log);
  for (const char* refused : {"acceptance while the writes that wait for the database fill their room",
                              "invitation while the writes that wait for the database fill their room",
                              "game while the writes that wait for the database fill their room",
                              "report while the writes that wait for the database fill their room",
                              "journal while the writes that wait for the database fill their room"})
    EXPECT_NE(text.find(refused), std::string::npos) << refused;
}

// Suites of their own, so that they run beside the others.
class LobbySpoolNet : public LobbyServerNet {
 protected:
  static std::string Report(int i) { return "report " + std::to_string(i); }
  // alice's `n` reports ("report 0" on) wait in the spool for a held database, and the server is
  // killed: the database's image and the spool's bytes as that left them.
  void SpoolOfReportsKilled(int n, std::string* image, std::string* spool_bytes);
};

namespace {

// Bytes as an SQL blob literal.
template <typename Bytes>
std::string BytesLiteral(const Bytes& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string literal = "x'";
  for (uint8_t b : bytes) literal += std::string{hex[b >> 4], hex[b & 15]};
  return literal + "'";
}

// The little-endian 32-bit value at `at`.
uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
  return v;
}

// Checkpoints the database of a stopped server into its main file: that file alone is then all of it.
bool WholeInOneFile(const std::string& path) { return ExecSql(path, "PRAGMA wal_checkpoint(TRUNCATE)"); }

// The copies of the spool `spool` kept aside ("<spool>.bad-<time>"), their bytes by name.
std::map<std::string, std::string> KeptAside(const std::string& spool) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> kept;
  const std::string prefix = fs::path(spool).filename().string() + ".bad-";
  for (const auto& f : fs::directory_iterator(fs::path(spool).parent_path()))
    if (f.path().filename().string().rfind(prefix, 0) == 0) {
      std::ifstream in(f.path(), std::ios::binary);
      kept[f.path().string()].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  return kept;
}

// The spool's header as the server must write it for the database at `db`: "VQSPOOL", format 1,
// the database's identity and a CRC-32 of those.
std::string SpoolHeaderOf(const std::string& db) {
  std::string header = std::string("VQSPOOL") + char(1);
  sqlite3* handle = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(handle, "SELECT id FROM database_identity", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW && sqlite3_column_bytes(st, 0) == 16)
    header.append(static_cast<const char*>(sqlite3_column_blob(st, 0)), 16);
  sqlite3_finalize(st);
  sqlite3_close(handle);
  const uint32_t sum = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(header.data()), uInt(header.size())));
  for (int i = 0; i < 4; ++i) header += char(uint8_t(sum >> (8 * i)));
  return header;
}

}  // namespace

void LobbySpoolNet::SpoolOfReportsKilled(int n, std::string* image, std::string* spool_bytes) {
  StartServer();
  const std::string db = DataPath("lobby.db");
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  database_holder holder;
  ASSERT_TRUE(holder.Hold(db));
  for (int i = 0; i < n; ++i) ASSERT_TRUE(alice.Send(assert_report_message{Report(i)}));
  alice.TypesUntilBarrier();
  server_.Stop(SIGKILL);
  holder.Release();
  clients_.clear();
  ASSERT_TRUE(WholeInOneFile(db));
  *image = ReadFile(db);
  *spool_bytes = ReadFile(db + "-spool");
}

// The server is killed while the database is held, after a round's confirmations and journals, a
// result, a new game's request, a report and a connection string came: it had told nobody of
// them, but kept them in its spool. Started again once the database is let go, it stores them
// before it serves, as they were sent, and cuts the spool; a spool found again that it had stored
// already (killed before it was cut) stores nothing twice.
TEST_F(LobbySpoolNet, WritesWaitingForAHeldDatabaseSurviveAKillAndAreStoredOnce) {
  StartServer();
  const std::string db = DataPath("lobby.db"), spool = db + "-spool", log = DataPath("server.log");
  codec_client& alice = Client("alice");
  codec_client& bob = Client("bob");
  for (codec_client* c : {&alice, &bob}) ASSERT_TRUE(c->Enter(Service()));
  const id16 match = MakeMatch(alice, bob);
  ASSERT_NE(match, id16{});
  ASSERT_TRUE(alice.Send(game_id_request_message{1}));
  game_id_message first;
  ASSERT_TRUE(bob.Await(first));
  ASSERT_TRUE(alice.Await(first));

  journal_message spy_journal = Journal(first.GameID, 0), sniper_journal = Journal(first.GameID, 0);
  spy_journal.Journal.assign(301, 0xA1);
  sniper_journal.Journal.assign(302, 0xB2);
  sniper_journal.Name[5] = 0x77;
  const std::string report = "held 'and' \"quoted\"", link = "10.0.0.2:5001 -> 10.0.0.1:5000 ";
  database_holder holder;
  ASSERT_TRUE(holder.Hold(db));
  ASSERT_TRUE(alice.Send(game_id_confirmation_message{1, first.GameID}));
  ASSERT_TRUE(bob.Send(game_id_confirmation_message{1, first.GameID}));
  ASSERT_TRUE(alice.Send(spy_journal));
  ASSERT_TRUE(bob.Send(sniper_journal));
  ASSERT_TRUE(alice.Send(game_id_request_message{2}));
  ASSERT_TRUE(alice.Send(assert_report_message{report}));
  ASSERT_TRUE(bob.Send(connection_string_message{link}));
  // Handled, each side's messages before its barrier's answer; told to nobody.
  ExpectNoGameNews(alice, "while the database is held");
  ExpectNoGameNews(bob, "while the database is held");
  EXPECT_NE(ReadFile(log).find("the database is busy"), std::string::npos);
  server_.Stop(SIGKILL);
  holder.Release();
  clients_.clear();
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM journals"), 0) << "stored before the kill";
  struct stat st {};
  EXPECT_EQ(stat(spool.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string kept = ReadFile(spool);
  EXPECT_FALSE(kept.empty());

  auto expect_all_once = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::string g = " FROM games WHERE game_id=" + BlobLiteral(first.GameID);
    EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM games"), 2);
    EXPECT_EQ(QueryNumber(db, "SELECT confirmed" + g), 3);
    EXPECT_EQ(QueryNumber(db, "SELECT spy_outcome = 0 AND sniper_outcome = 0 AND disputed = 0" + g), 1);
    EXPECT_EQ(QueryNumber(db, "SELECT settled IS NOT NULL AND uncounted = 0 AND abandoned_by IS NULL" + g), 1);
    EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM games WHERE match_id=" + BlobLiteral(match) +
                                  " AND play_id=2 AND spy='alice' AND sniper='bob'"),
              1);
    EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM journals"), 2);
    for (auto [who, sent] : {std::pair{"alice", &spy_journal}, std::pair{"bob", &sniper_journal}})
      EXPECT_EQ(QueryNumber(db, std::string("SELECT COUNT(*) FROM journals WHERE principal='") + who +
                                    "' AND game_id=" + BlobLiteral(first.GameID) + " AND summary=" +
                                    BytesLiteral(sent->Name) + " AND journal=" + BytesLiteral(sent->Journal)),
                1)
          << who << "'s journal as sent";
    EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM asserts"), 1);
    EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM asserts WHERE principal='alice' AND CAST(text AS BLOB)=" +
                                  BytesLiteral(report)),
              1);
    EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM connection_strings"), 1);
    EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM connection_strings WHERE principal='bob' AND match_id=" +
                                  BlobLiteral(match) + " AND CAST(text AS BLOB)=" + BytesLiteral(link)),
              1);
    lobby_store store;
    ASSERT_TRUE(store.Open(db, nullptr));
    ExpectCountersFromFive(store, 1, {5, 6}, {5, 12});
  };

  StartServer();
  EXPECT_EQ(ReadFile(spool), "") << "cut once stored";
  server_.Stop(SIGTERM);
  expect_all_once("stored from the spool at the start");

  // The spool as a server killed before it was cut left it.
  ASSERT_TRUE(WriteFile(spool, kept));
  StartServer();
  codec_client& again = Client("alice");
  ASSERT_TRUE(again.Enter(Service()));
  EXPECT_EQ(again.players.Players[0].Stats[5], 1u);
  server_.Stop(SIGTERM);
  clients_.clear();
  expect_all_once("the spool found again");
  EXPECT_NE(ReadFile(log).find("-spool: of the writes that waited for the database when the server before this one "
                               "ended, 0 are stored now and"),
            std::string::npos);
  EXPECT_EQ(ReadFile(spool), "");
}

// A start while another program holds the database says which file is held and what to do, and
// leaves the writes that wait in the spool to the start after it, as without a spool; that start,
// once the database is let go, stores them.
TEST_F(LobbySpoolNet, AStartOnAHeldDatabaseSaysWhatToDoAndTheWritesThatWaitStayForTheNext) {
  constexpr int kReports = 3;
  std::string image, whole;
  SpoolOfReportsKilled(kReports, &image, &whole);
  if (HasFatalFailure()) return;
  const std::string db = DataPath("lobby.db"), spool = db + "-spool", log = DataPath("server.log");
  const std::string what_to_do = "end that program's transaction, or the program, and start the server again";
  for (bool waiting : {true, false}) {
    SCOPED_TRACE(waiting ? "writes wait in the spool" : "the spool is empty");
    if (!waiting) {
      ASSERT_TRUE(WriteFile(spool, ""));
    }
    const size_t before = ReadFile(log).size();
    {
      database_holder holder;
      ASSERT_TRUE(holder.Hold(db));
      EXPECT_TRUE(ServerEndsAtItsStart({}));
    }
    const std::string said = ReadFile(log).substr(before);
    EXPECT_NE(said.find("cannot start: " + db + " is held by another program (database is locked)"), std::string::npos)
        << said;
    EXPECT_NE(said.find(what_to_do), std::string::npos) << said;
    if (waiting) {
      EXPECT_NE(said.find(std::to_string(kReports) + " of the " + std::to_string(kReports) + " writes in " + spool +
                          " that wait for it are not stored yet: they stay there for the next start"),
                std::string::npos)
          << said;
      EXPECT_TRUE(ReadFile(spool) == whole);
    }
  }
  // The writes were put back above as they waited: restored, the next start stores them once.
  ASSERT_TRUE(WriteFile(spool, whole));
  StartServer();
  server_.Stop(SIGTERM);
  for (int i = 0; i < kReports; ++i)
    EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM asserts WHERE text='" + Report(i) + "'"), 1) << Report(i);
  EXPECT_EQ(ReadFile(spool), "");
}

// A spool whose last record was torn by the kill (cut at every part of it), or damaged: that record
// is dropped, said in the log, and every one before it stored; never a record read from bytes that
// are not whole. The whole spool found after such a start (as after a kill during it) stores only
// what was not stored yet.
TEST_F(LobbySpoolNet, ATornLastRecordIsDroppedAndTheRestStored) {
  const std::string db = DataPath("lobby.db"), log = DataPath("server.log");
  constexpr int kReports = 5;
  auto text = Report;
  std::string image, whole;
  SpoolOfReportsKilled(kReports, &image, &whole);
  if (HasFatalFailure()) return;
  const std::string header = SpoolHeaderOf(db);
  ASSERT_EQ(header.size(), 28u);
  ASSERT_EQ(whole.substr(0, header.size()), header);
  // Where its records start, by their lengths.
  std::vector<size_t> starts;
  size_t end = header.size();
  while (end + 8 <= whole.size()) {
    starts.push_back(end);
    end += 8 + U32At(whole, end);
  }
  ASSERT_EQ(starts.size(), size_t(kReports));
  ASSERT_EQ(end, whole.size());
  const size_t last = starts.back();
  const size_t digit = whole.find(text(kReports - 1), last) + text(kReports - 1).size() - 1;
  ASSERT_LT(digit, whole.size());

  const struct {
    const char* what;
    size_t keep;  // bytes of the spool kept
    bool changed;  // the last report's number changed in it
    int stored;
    bool torn;
  } cases[] = {
      {"cut inside the last record's length", last + 2, false, kReports - 1, true},
      {"cut after the last record's length", last + 4, false, kReports - 1, true},
      {"cut inside the last record's checksum", last + 6, false, kReports - 1, true},
      {"cut after the last record's checksum", last + 8, false, kReports - 1, true},
      {"cut inside the last record's body", (last + 8 + end) / 2, false, kReports - 1, true},
      {"the last record without its last byte", end - 1, false, kReports - 1, true},
      {"the last record whole, its report's number changed", end, true, kReports - 1, true},
      {"cut where the last record starts", last, false, kReports - 1, false},
      {"whole", end, false, kReports, false},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const auto& k = cases[n];
    const std::string copy = DataPath("case " + std::to_string(n) + ".db");
    ASSERT_TRUE(WriteFile(copy, image));
    std::string bytes = whole.substr(0, k.keep);
    if (k.changed) bytes[digit] = char(bytes[digit] + 1);  // "report 5", which was never sent
    ASSERT_TRUE(WriteFile(copy + "-spool", bytes));
    const size_t said_before = ReadFile(log).size();
    StartServer({"--db", copy});
    server_.Stop(SIGTERM);
    const std::string said = ReadFile(log).substr(said_before);
    EXPECT_EQ(said.find("-spool: the record at byte " + std::to_string(last) + " is torn or damaged") !=
                  std::string::npos,
              k.torn)
        << k.what << "\n" << said;
    for (int i = 0; i <= kReports; ++i)
      EXPECT_EQ(QueryNumber(copy, "SELECT COUNT(*) FROM asserts WHERE text='" + text(i) + "'"), i < k.stored ? 1 : 0)
          << k.what << ": " << text(i);
    EXPECT_EQ(ReadFile(copy + "-spool"), "") << k.what;
    // What could not be read is kept, with all the rest, for a person to look at.
    const auto kept = KeptAside(copy + "-spool");
    EXPECT_EQ(kept.size(), k.torn ? 1u : 0u) << k.what;
    if (k.torn && kept.size() == 1) {
      EXPECT_EQ(kept.begin()->second, bytes) << k.what;
      EXPECT_NE(said.find("kept whole as " + kept.begin()->first), std::string::npos) << k.what;
    }

    ASSERT_TRUE(WriteFile(copy + "-spool", whole));
    StartServer({"--db", copy});
    server_.Stop(SIGTERM);
    for (int i = 0; i <= kReports; ++i)
      EXPECT_EQ(QueryNumber(copy, "SELECT COUNT(*) FROM asserts WHERE text='" + text(i) + "'"), i < kReports ? 1 : 0)
          << k.what << ", then whole: " << text(i);
  }
}

// A spool is applied only to the database it names: another database's (placed where a fresh one
// would be made) stops the start with what to do, leaves it as it is and makes no database; an
// older server's, which named none, is applied only to a database such a server kept. A spool that
// cannot be read whole (a length garbled in the middle, a damaged header) is kept aside whole, as
// the log says, and what could be read before the damage is stored.
TEST_F(LobbySpoolNet, ASpoolIsAppliedOnlyToItsDatabaseAndOneDamagedIsKeptWhole) {
  const std::string db = DataPath("lobby.db"), spool = db + "-spool", log = DataPath("server.log");
  constexpr int kReports = 5;
  auto text = Report;
  std::string image, whole;
  SpoolOfReportsKilled(kReports, &image, &whole);
  if (HasFatalFailure()) return;
  const std::string header = SpoolHeaderOf(db);
  ASSERT_EQ(whole.substr(0, header.size()), header);
  std::string identity;
  for (size_t i = 8; i < 24; ++i) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02X", uint8_t(header[i]));
    identity += hex;
  }
  // The third record's length garbled: the records from it on cannot be found.
  const size_t second = header.size() + 8 + U32At(whole, header.size());
  const size_t third = second + 8 + U32At(whole, second);
  std::string garbled = whole;
  garbled[third + 3] = char(0x7F);
  std::string damaged_header = whole;
  damaged_header[12] = char(damaged_header[12] ^ 0x20);

  enum database { copy, fresh, older_copy };
  const struct {
    const char* what;
    std::string spool;
    database beside;
    bool starts;
    int stored;
    bool kept_aside;
    std::string said;
  } cases[] = {
      {"a length garbled in the middle", garbled, copy, true, 2, true,
       "-spool: the record at byte " + std::to_string(third) + " is torn or damaged: it and the " +
           std::to_string(whole.size() - third) + " bytes after it are not stored, and the spool is kept whole as "},
      {"a damaged header", damaged_header, copy, true, 0, true, "-spool: its header is torn or damaged: nothing of it is stored"},
      {"another database's beside a fresh one", whole, fresh, false, 0, false,
       "-spool holds the writes of another database (" + identity + "), not of "},
      {"an older server's beside a fresh database", whole.substr(header.size()), fresh, false, 0, false,
       "-spool is an older server's, which did not name its database, and "},
      {"an older server's beside the database it kept", whole.substr(header.size()), older_copy, true, kReports, false,
       "-spool: of the writes that waited for the database when the server before this one ended, 5 are stored now"},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const auto& k = cases[n];
    const std::string other = DataPath("case " + std::to_string(n) + ".db");
    if (k.beside != fresh) {
      ASSERT_TRUE(WriteFile(other, image)) << k.what;
    }
    if (k.beside == older_copy) {
      ASSERT_TRUE(ExecSql(other, "DROP TABLE database_identity; DROP TABLE older_spool; PRAGMA user_version=9"))
          << k.what;
    }
    ASSERT_TRUE(WriteFile(other + "-spool", k.spool)) << k.what;
    const size_t said_before = ReadFile(log).size();
    EXPECT_EQ(ServerStarts({"--db", other}), k.starts) << k.what;
    server_.Stop(SIGTERM);
    const std::string said = ReadFile(log).substr(said_before);
    EXPECT_NE(said.find(k.said), std::string::npos) << k.what << "\n" << said;
    if (!k.starts) {
      EXPECT_NE(said.find(": nothing of it is stored. Put it beside the database it belongs to and start the server on "
                          "that one, or move it away to start without its writes"),
                std::string::npos)
          << k.what;
    }
    if (k.beside == fresh && !k.starts) {
      EXPECT_FALSE(std::filesystem::exists(other)) << k.what << ": a database made";
    }
    for (int i = 0; i < kReports && std::filesystem::exists(other); ++i)
      EXPECT_EQ(QueryNumber(other, "SELECT COUNT(*) FROM asserts WHERE text='" + text(i) + "'"), i < k.stored ? 1 : 0)
          << k.what << ": " << text(i);
    const auto kept = KeptAside(other + "-spool");
    ASSERT_EQ(kept.size(), k.kept_aside ? 1u : 0u) << k.what;
    if (k.kept_aside) {
      EXPECT_EQ(kept.begin()->second, k.spool) << k.what;
      EXPECT_NE(said.find("kept whole as " + kept.begin()->first), std::string::npos) << k.what;
    }
    EXPECT_EQ(ReadFile(other + "-spool"), k.starts ? "" : k.spool) << k.what;
  }
}

// A lobby runs three times over one database: its first run's writes wait for a hold, are stored
// once it ends, and the server stops cleanly with its spool cut to nothing; the second run's wait
// for another hold and the server is killed (or stopped while the database is still held); the
// third start stores them. The second run numbers its writes past those the first stored, whatever
// the spool held at its start, so that none of them is taken for stored already and dropped.
TEST_F(LobbySpoolNet, WritesSpooledAfterARestartAreStoredWhateverTheSpoolHeldAtItsStart) {
  const std::string db = DataPath("lobby.db"), spool = db + "-spool", log = DataPath("server.log");
  int sent = 0;
  // alice's next `n` reports wait for a database another program holds.
  auto reports_wait = [&](int n, database_holder& holder) {
    codec_client& alice = Client("alice");
    ASSERT_TRUE(alice.Enter(Service()));
    ASSERT_TRUE(holder.Hold(db));
    for (const int end = sent + n; sent < end; ++sent) ASSERT_TRUE(alice.Send(assert_report_message{Report(sent)}));
    alice.TypesUntilBarrier();
  };
  StartServer();
  {
    database_holder holder;
    reports_wait(3, holder);
    if (HasFatalFailure()) return;
    holder.Release();
    ASSERT_TRUE(LogComesToShow(log, "the database took the writes that waited for it"));
  }
  server_.Stop(SIGTERM);
  clients_.clear();
  ASSERT_GT(QueryNumber(db, "SELECT seq FROM spool_mark"), 0);
  ASSERT_EQ(ReadFile(spool), "");

  const std::string header = SpoolHeaderOf(db);
  ASSERT_EQ(header.size(), 28u);
  std::string damaged_header = header;
  damaged_header[12] = char(damaged_header[12] ^ 0x20);
  // A record's length and a checksum that its ten bytes do not have.
  const std::string damaged_record = header + std::string("\x0a\0\0\0\x01\x02\x03\x04", 8) + std::string(10, 'x');
  const struct {
    const char* what;
    std::string spool;  // at the second run's start
    bool killed;        // or stopped while the database is held
  } cases[] = {
      {"nothing, as the clean stop cut it", "", true},
      {"nothing, and the server stopped while the database is held", "", false},
      {"its header alone", header, true},
      {"a torn header", header.substr(0, 12), true},
      {"a damaged header", damaged_header, true},
      {"a damaged record", damaged_record, true},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(WriteFile(spool, k.spool)) << k.what;
    StartServer();
    {
      database_holder holder;
      reports_wait(2, holder);
      if (HasFatalFailure()) return;
      // Stopped, the server waits for the database a while before it leaves its writes in the spool.
      server_.Stop(k.killed ? SIGKILL : SIGTERM);
    }
    clients_.clear();
    EXPECT_GT(ReadFile(spool).size(), 0u) << k.what;
    const size_t said_before = ReadFile(log).size();
    StartServer();
    server_.Stop(SIGTERM);
    const std::string said = ReadFile(log).substr(said_before);
    EXPECT_NE(said.find("-spool: of the writes that waited for the database when the server before this one ended, 2 "
                        "are stored now and 0 were before"),
              std::string::npos)
        << k.what << "\n" << said;
    for (int i = sent - 2; i < sent; ++i)
      EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM asserts WHERE text='" + Report(i) + "'"), 1)
          << k.what << ": " << Report(i);
  }
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM asserts"), sent);
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(DISTINCT text) FROM asserts"), sent);
}

// A database an older server kept, whose spool names no database, is brought up to date by the
// first start after it. A start while another program holds the database says so and what to do,
// and changes nothing; one that fails (the keytab missing) leaves the database as it was, and the
// spool to the next, which stores its writes, once. Found again after that, the spool is no longer
// taken for the database's own.
TEST_F(LobbySpoolNet, AnOlderServersSpoolIsStoredOnceByTheFirstStartThatGetsThroughAfterTheUpgrade) {
  constexpr int kReports = 5;
  std::string image, whole;
  SpoolOfReportsKilled(kReports, &image, &whole);
  if (HasFatalFailure()) return;
  const std::string older = DataPath("older.db"), spool = older + "-spool", log = DataPath("server.log");
  ASSERT_TRUE(WriteFile(older, image));
  ASSERT_TRUE(ExecSql(older, "DROP TABLE database_identity; DROP TABLE older_spool; PRAGMA user_version=9"));
  const std::string headerless = whole.substr(SpoolHeaderOf(DataPath("lobby.db")).size());
  ASSERT_TRUE(WriteFile(spool, headerless));
  auto expect_stored = [&](int times, const char* when) {
    for (int i = 0; i < kReports; ++i)
      EXPECT_EQ(QueryNumber(older, "SELECT COUNT(*) FROM asserts WHERE text='" + Report(i) + "'"), times)
          << when << ": " << Report(i);
  };
  // What the log says of a start on the database with these settings that is to fail; whether it
  // did in *ended.
  auto failing_start = [&](const std::vector<std::string>& extra, bool* ended) {
    const size_t said_before = ReadFile(log).size();
    std::vector<std::string> args{"--db", older};
    args.insert(args.end(), extra.begin(), extra.end());
    *ended = ServerEndsAtItsStart(args);
    return ReadFile(log).substr(said_before);
  };
  bool ended = false;
  std::string said;
  {
    database_holder holder;
    ASSERT_TRUE(holder.Hold(older));
    said = failing_start({}, &ended);
  }
  EXPECT_TRUE(ended);
  EXPECT_NE(said.find("cannot start: " + older + " is held by another program (database is locked), and must go from "
                      "schema 9 to " + std::to_string(lobby_store::SCHEMA_VERSION) +
                      " before the server can use it: nothing of it is changed; end that program's transaction, or "
                      "the program, and start the server again"),
            std::string::npos)
      << said;
  EXPECT_EQ(QueryNumber(older, "PRAGMA user_version"), 9);

  said = failing_start({"--keytab", DataPath("missing.keytab")}, &ended);
  EXPECT_TRUE(ended);
  EXPECT_NE(said.find("cannot use the service keytab"), std::string::npos) << said;
  EXPECT_EQ(QueryNumber(older, "PRAGMA user_version"), 9) << "brought up to date by a start that failed";
  EXPECT_TRUE(ReadFile(spool) == headerless);
  expect_stored(0, "after the start without a keytab");

  const size_t said_before = ReadFile(log).size();
  EXPECT_TRUE(ServerStarts({"--db", older}));
  server_.Stop(SIGTERM);
  said = ReadFile(log).substr(said_before);
  EXPECT_NE(said.find("-spool: of the writes that waited for the database when the server before this one ended, " +
                      std::to_string(kReports) + " are stored now and 0 were before"),
            std::string::npos)
      << said;
  EXPECT_EQ(ReadFile(spool).size(), 0u);
  expect_stored(1, "after the start that got through");

  ASSERT_TRUE(WriteFile(spool, headerless));
  said = failing_start({}, &ended);
  EXPECT_TRUE(ended);
  EXPECT_NE(said.find("-spool is an older server's, which did not name its database, and "), std::string::npos) << said;
  EXPECT_TRUE(ReadFile(spool) == headerless);
  expect_stored(1, "with the spool found again");
}

namespace {

// Where each record of a spool lies in its bytes, and its number.
struct spool_record {
  size_t At, Size;
  uint64_t Seq;
};
std::vector<spool_record> SpoolRecords(const std::string& bytes) {
  std::vector<spool_record> records;
  for (size_t at = 28; at + 8 <= bytes.size();) {
    const size_t size = 8 + U32At(bytes, at);
    if (size > bytes.size() - at) break;
    // After the length and checksum: the format byte, then the number.
    records.push_back({at, size, uint64_t(U32At(bytes, at + 9)) | uint64_t(U32At(bytes, at + 13)) << 32});
    at += size;
  }
  return records;
}

// The files a start kept aside beside the spool as "<spool>.<what>-<time>", their bytes by name.
std::map<std::string, std::string> KeptAsAside(const std::string& spool, const std::string& what) {
  std::map<std::string, std::string> kept;
  const std::string prefix = std::filesystem::path(spool).filename().string() + "." + what + "-";
  for (const auto& f : std::filesystem::directory_iterator(std::filesystem::path(spool).parent_path()))
    if (f.path().filename().string().rfind(prefix, 0) == 0) {
      std::ifstream in(f.path(), std::ios::binary);
      kept[f.path().string()].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  return kept;
}

}  // namespace

// The server before this one (schema 10) numbered the writes it spooled from 1 again after a clean
// stop, below its database's mark. Its files as it left them, stopped or killed during a hold for
// the database (made by that server, built from its commit: a first hold drained and a clean
// stop, then a round's confirmations and journals, its end, a new game and ten reports held; see
// tests/lobby/data/README), are brought up to date by this server's first start, which loses none
// of the writes and stores none twice. Numbers all below the mark were never stored: stored whole.
// Where the mark lies among them, those past it are stored, and of those up to it the database
// tells which it holds (stored before by that server, or not), and the reports, which it cannot
// tell, are kept aside, not stored. The same spool found again (a start killed before it cut it)
// stores nothing more.
TEST_F(LobbySpoolNet, AnUpgradeStoresOnceTheSpoolThatTheServerBeforeNumberedFromOneAgain) {
  const std::string log = DataPath("server.log"), data = SourceDir() + "/tests/lobby/data/";
  const struct {
    const char* what;
    const char* fixture;
    bool stored_up_to_the_mark;  // that server stored the writes up to the mark (made here by hand)
    int held, again;             // of those up to the mark, found stored and stored now
  } cases[] = {
      {"stopped, its numbers all below the mark", "older-spool-below-its-mark", false, 0, 0},
      {"killed, the mark among its numbers, none stored", "older-spool-around-its-mark", false, 0, 5},
      {"killed, the mark among its numbers, those up to it stored", "older-spool-around-its-mark", true, 5, 0},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const auto& k = cases[n];
    SCOPED_TRACE(k.what);
    const std::string db = DataPath("case " + std::to_string(n) + ".db"), spool = db + "-spool";
    ASSERT_TRUE(WriteFile(db, ReadFile(data + k.fixture + "/lobby.db")));
    const std::string older = ReadFile(data + k.fixture + "/lobby.db-spool");
    ASSERT_TRUE(WriteFile(spool, older));
    const std::vector<spool_record> records = SpoolRecords(older);
    ASSERT_EQ(records.size(), 16u);
    ASSERT_EQ(records.front().Seq, 1u);
    ASSERT_EQ(records.back().Seq, 16u);
    ASSERT_EQ(QueryNumber(db, "PRAGMA user_version"), 10);
    const int64_t mark = QueryNumber(db, "SELECT seq FROM spool_mark");
    ASSERT_EQ(mark, k.held + k.again ? 8 : 20);
    auto record_of = [&](const std::string& text) {
      for (const auto& r : records)
        if (older.substr(r.At, r.Size).find(text) != std::string::npos) return r;
      return spool_record{};
    };
    if (k.stored_up_to_the_mark) {
      // As that server leaves it once it stored the writes up to the mark (numbered from 1, its mark
      // lowered to the last it stored) and the rest waited in the same spool: a server of this
      // build stores them on a copy made to look up to date, which is then made schema 10 again.
      ASSERT_TRUE(ExecSql(db, "CREATE TABLE older_spool(beside INTEGER NOT NULL); INSERT INTO older_spool VALUES(0);"
                              "UPDATE spool_mark SET seq=0; PRAGMA user_version=11"));
      std::string first = older.substr(0, 28);
      for (const auto& r : records)
        if (int64_t(r.Seq) <= mark) first += older.substr(r.At, r.Size);
      ASSERT_TRUE(WriteFile(spool, first));
      StartServer({"--db", db});
      server_.Stop(SIGTERM);
      ASSERT_EQ(QueryNumber(db, "SELECT seq FROM spool_mark"), mark);
      ASSERT_TRUE(ExecSql(db, "DROP TABLE older_spool; PRAGMA user_version=10"));
      ASSERT_TRUE(WriteFile(spool, older));
    }
    // Every write of the spool stored once, or (a report the database cannot tell, which that
    // server may have stored) kept aside: those of the rounds, the new game, the reports.
    std::string aside = SpoolHeaderOf(db);
    for (int i = 0; i < 10; ++i) {
      const spool_record r = record_of("second run " + std::to_string(i));
      ASSERT_NE(r.Size, 0u);
      if (int64_t(r.Seq) <= mark) aside += older.substr(r.At, r.Size);
    }
    const bool keeps_aside = k.held + k.again > 0;
    auto expect_all_once = [&](const char* when) {
      SCOPED_TRACE(when);
      EXPECT_EQ(QueryNumber(db, "PRAGMA user_version"), lobby_store::SCHEMA_VERSION);
      EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM asserts WHERE text LIKE 'first run %'"), mark);
      EXPECT_EQ(QueryNumber(db, "SELECT COUNT(DISTINCT text) FROM asserts WHERE text LIKE 'first run %'"), mark);
      for (int i = 0; i < 10; ++i) {
        const std::string text = "second run " + std::to_string(i);
        const bool kept_aside = keeps_aside && int64_t(record_of(text).Seq) <= mark;
        EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM asserts WHERE text='" + text + "'"),
                  kept_aside && !k.stored_up_to_the_mark ? 0 : 1)
            << text;
      }
      EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM games"), 2);
      EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM games WHERE play_id=2 AND spy='alice' AND sniper='bob'"), 1);
      EXPECT_EQ(QueryNumber(db, "SELECT confirmed FROM games WHERE play_id=1"), 3);
      // Settled and counted once: on both journals, or (where the writes up to the mark were
      // stored long after the game's end) on the spy's alone, the sniper's kept when it came late.
      EXPECT_EQ(QueryNumber(db, "SELECT spy_outcome = 0 AND settled IS NOT NULL AND uncounted = 0 FROM games WHERE "
                                "play_id=1"),
                1);
      EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM journals"), 2);
      EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM journals WHERE principal='alice' AND journal=" +
                                    BytesLiteral(std::string(301, '\xA1'))),
                1);
      EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM journals WHERE principal='bob' AND journal=" +
                                    BytesLiteral(std::string(302, '\xB2'))),
                1);
      lobby_store store;
      ASSERT_TRUE(store.Open(db, nullptr));
      ExpectCountersFromFive(store, 1, {5, 6}, {5, 12});
      const auto kept = KeptAsAside(spool, "maybe-stored");
      ASSERT_EQ(kept.size(), keeps_aside ? 1u : 0u);
      if (keeps_aside) {
        EXPECT_TRUE(kept.begin()->second == aside) << "the reports up to the mark, as the spool held them";
      }
    };

    size_t said_before = ReadFile(log).size();
    StartServer({"--db", db});
    server_.Stop(SIGTERM);
    std::string said = ReadFile(log).substr(said_before);
    EXPECT_NE(said.find(db + " brought up to date from schema 10 to " + std::to_string(lobby_store::SCHEMA_VERSION)),
              std::string::npos)
        << said;
    if (!keeps_aside) {
      EXPECT_NE(said.find("-spool: the server before this one numbered these writes from 1 again: all of them (1 to 16) "
                          "lie below the database's mark (20), so none of them was stored, and all are stored now"),
                std::string::npos)
          << said;
    } else {
      const auto kept = KeptAsAside(spool, "maybe-stored");
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_NE(said.find("-spool: the server before this one may have numbered these writes from 1 again, below the "
                          "database's mark (8), which lies among their numbers (1 to 16): of the 8 up to the mark, "
                          "which it may have stored, " +
                          std::to_string(k.held) + " the database holds already, " + std::to_string(k.again) +
                          " it did not and are stored now, and 3 it cannot tell (statistics, reports, connection "
                          "strings) are not stored but kept as " + kept.begin()->first),
                std::string::npos)
          << said;
    }
    EXPECT_NE(said.find("-spool: of the writes that waited for the database when the server before this one ended, " +
                        std::to_string(keeps_aside ? 8 : 16) + " are stored now and 0 were before"),
              std::string::npos)
        << said;
    EXPECT_EQ(ReadFile(spool), "");
    expect_all_once("at the first start");

    ASSERT_TRUE(WriteFile(spool, older));
    said_before = ReadFile(log).size();
    StartServer({"--db", db});
    server_.Stop(SIGTERM);
    said = ReadFile(log).substr(said_before);
    EXPECT_NE(said.find("-spool: of the writes that waited for the database when the server before this one ended, 0 "
                        "are stored now and 16 were before"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("numbered these writes from 1 again"), std::string::npos) << said;
    expect_all_once("with the spool found again");
  }
}

// A second server started on the database that a running one serves, on another port or on the
// same, refuses before it touches anything, naming the process that holds the database: the
// first's match and game stay open and go on to their result, a report that waits in its spool
// meanwhile stays there and is stored once, and its clean stop is proven at the next start.
TEST_F(LobbyServerNet, ASecondServerOnTheDatabaseOfARunningOneRefusesAndTheFirstGoesOn) {
  StartServer();
  const std::string db = DataPath("lobby.db"), spool = db + "-spool", log = DataPath("server.log");
  codec_client& alice = Client("alice");
  codec_client& bob = Client("bob");
  for (codec_client* c : {&alice, &bob}) ASSERT_TRUE(c->Enter(Service()));
  ASSERT_NE(MakeMatch(alice, bob), id16{});
  ASSERT_TRUE(alice.Send(game_id_request_message{1}));
  game_id_message g;
  ASSERT_TRUE(bob.Await(g));
  ASSERT_TRUE(alice.Await(g));
  auto open_match_and_game = [&] {
    return QueryNumber(db, "SELECT (SELECT COUNT(*) FROM matches WHERE ended IS NULL) = 1 AND "
                           "(SELECT COUNT(*) FROM games WHERE ended IS NULL) = 1") == 1;
  };
  ASSERT_TRUE(open_match_and_game());
  const std::string refusal = "cannot start: " + db + " is in use by another lobby server (process " +
                              std::to_string(server_.pid()) + ", which holds " + db +
                              "-lock): nothing of it is changed; stop that server first, or start this one on "
                              "another database";
  const struct {
    const char* what;
    bool same_port, held;  // the report waits in the spool for a held database meanwhile
  } cases[] = {
      {"on another port", false, false},
      {"on the same port", true, false},
      {"on another port, while a report waits in the spool", false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    database_holder holder;
    std::string spooled;
    if (k.held) {
      ASSERT_TRUE(holder.Hold(db));
      ASSERT_TRUE(alice.Send(assert_report_message{"held"}));
      alice.TypesUntilBarrier();
      spooled = ReadFile(spool);
      ASSERT_FALSE(spooled.empty());
    }
    const uint16_t port = k.same_port ? port_ : FreeLoopbackPort();
    const std::string second_log = DataPath("second.log");
    ServerProcess second;
    ASSERT_TRUE(second.Launch(ServerArgs({"--port", std::to_string(port)}), second_log));
    // The bound is a guard against a hang, not a measured time.
    for (int i = 0; i < 1200 && second.Running() && !service_ports::ProcessHolds(second.pid(), port, service_ports::TCP);
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second.Running()) << "the second server serves";
    second.Stop(SIGKILL);
    EXPECT_NE(ReadFile(second_log).find(refusal), std::string::npos) << ReadFile(second_log);
    EXPECT_FALSE(std::filesystem::exists(db + "-stopped"));
    if (k.held) {
      EXPECT_TRUE(ReadFile(spool) == spooled);
      holder.Release();
      EXPECT_TRUE(AwaitNumber(db, "SELECT COUNT(*) FROM asserts WHERE text='held'", [](int64_t n) { return n == 1; }));
    }
    EXPECT_TRUE(open_match_and_game());
  }
  // The first goes on: the round is played to its result.
  ASSERT_TRUE(bob.Send(game_id_confirmation_message{1, g.GameID}));
  ASSERT_TRUE(alice.Send(game_id_confirmation_message{1, g.GameID}));
  ASSERT_TRUE(alice.Send(Journal(g.GameID, 0)));
  ASSERT_TRUE(bob.Send(Journal(g.GameID, 0)));
  EXPECT_TRUE(AwaitNumber(db, "SELECT COUNT(*) FROM games WHERE settled IS NOT NULL AND uncounted = 0",
                          [](int64_t n) { return n == 1; }));
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM asserts WHERE text='held'"), 1);
  server_.Stop(SIGTERM);
  clients_.clear();
  const size_t said_before = ReadFile(log).size();
  StartServer();
  const std::string said = ReadFile(log).substr(said_before);
  EXPECT_EQ(said.find("the replay records cannot be shown complete"), std::string::npos) << said;
}

// A start that fails changes nothing of what it finds: a database of an older schema stays at it
// when the keytab is missing, or when a spool of another database lies beside it; a start without
// its keytab, or with a refused setting, makes no folder; one that cannot have its port or its
// address keeps the clean stop, which the next start proves. The folder holds the same files with
// the same bytes after the failed start as before it.
TEST_F(LobbyServerNet, AStartThatFailsChangesNothing) {
  const std::string log = DataPath("server.log");
  // A folder as a server that ran on it and stopped cleanly leaves it, its database then made
  // one of schema `schema` as an older server's was (the steps up to this one's taken back).
  auto served_folder = [&](const std::string& folder, int schema) {
    std::filesystem::create_directories(folder);
    const std::string db = folder + "/lobby.db";
    ASSERT_TRUE(CopyCleanLobbyDatabase(ServerArgs({"--db", db}), db));
    StartServer({"--db", db});
    server_.Stop(SIGTERM);
    ASSERT_TRUE(std::filesystem::exists(db + "-stopped"));
    if (schema <= 10) {
      ASSERT_TRUE(ExecSql(db, "DROP TABLE older_spool; PRAGMA user_version=10"));
    }
    if (schema <= 9) {
      ASSERT_TRUE(ExecSql(db, "DROP TABLE database_identity; PRAGMA user_version=9"));
    }
    ASSERT_TRUE(WholeInOneFile(db));
  };
  // The files of a folder with their bytes; none when there is no folder.
  auto files_of = [](const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(folder, ec)) files[f.path().string()] = ReadFile(f.path());
    return files;
  };
  // The server's settings but for its database and keytab.
  const std::vector<std::string> bare{LobbyServerProgram(), "--port",  std::to_string(port_), "--bind",
                                      "127.0.0.1",          "--service", Service(),           "--realm",
                                      kdc_->Realm(),        "--domain",  kdc_->Domain()};
  // A spool that names another database: its header alone.
  std::string foreign = std::string("VQSPOOL") + char(1) + std::string(16, '\x5A');
  const uint32_t sum = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(foreign.data()), uInt(foreign.size())));
  for (int i = 0; i < 4; ++i) foreign += char(uint8_t(sum >> (8 * i)));
  // A port that another socket holds.
  const uint16_t taken = FreeLoopbackPort();
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(taken);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  const struct {
    const char* what;
    int schema;  // of the served folder's database; 0: no folder
    std::vector<std::string> args;  // after those of the server (bare ones for a data folder)
    std::string said;
    bool served_next;  // a start after it serves and proves the clean stop
  } cases[] = {
      {"without its keytab, a schema-9 database", 9, {"--keytab", DataPath("missing.keytab")},
       "cannot use the service keytab", false},
      {"without its keytab, a schema-10 database", 10, {"--keytab", DataPath("missing.keytab")},
       "cannot use the service keytab", false},
      {"a spool of another database beside a schema-10 one", 10, {}, "-spool holds the writes of another database", false},
      {"without its keytab, in a new folder", 0, {"--data", DataPath("case 3")}, "cannot use the service keytab", false},
      {"with a refused setting, in a new folder", 0, {"--data", DataPath("case 4"), "--no-such-setting", "1"},
       "unknown setting no-such-setting", false},
      {"without its port", lobby_store::SCHEMA_VERSION, {"--port", std::to_string(taken)},
       "cannot listen on 127.0.0.1:" + std::to_string(taken), true},
      {"without its address", lobby_store::SCHEMA_VERSION, {"--bind", "192.0.2.1"}, "cannot listen on 192.0.2.1:",
       true},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const auto& k = cases[n];
    SCOPED_TRACE(k.what);
    const std::string folder = DataPath("case " + std::to_string(n)), db = folder + "/lobby.db";
    std::vector<std::string> args = bare;
    if (k.schema) {
      served_folder(folder, k.schema);
      if (HasFatalFailure()) return;
      if (k.args.empty()) {
        ASSERT_TRUE(WriteFile(db + "-spool", foreign));
      }
      args = ServerArgs({"--db", db});
    }
    args.insert(args.end(), k.args.begin(), k.args.end());
    const auto before = files_of(folder);
    const size_t said_before = ReadFile(log).size();
    ASSERT_TRUE(server_.Launch(args, log));
    // The bound is a guard against a hang, not a measured time.
    for (int i = 0; i < 1200 && server_.Running() && !service_ports::ProcessHolds(server_.pid(), port_, service_ports::TCP);
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(server_.Running()) << "it serves";
    server_.Stop(SIGTERM);
    const std::string said = ReadFile(log).substr(said_before);
    EXPECT_NE(said.find(k.said), std::string::npos) << said;
    EXPECT_EQ(std::filesystem::exists(folder), k.schema != 0);
    EXPECT_TRUE(files_of(folder) == before) << "the files of the folder changed";
    if (k.schema) {
      EXPECT_EQ(QueryNumber(db, "PRAGMA user_version"), k.schema);
    }
    if (k.served_next) {
      const size_t next_before = ReadFile(log).size();
      StartServer({"--db", db});
      server_.Stop(SIGTERM);
      const std::string next = ReadFile(log).substr(next_before);
      EXPECT_EQ(next.find("the replay records cannot be shown complete"), std::string::npos) << next;
    }
  }
  close(holder);
}

// A player whose connection was lost without a close (his machine gone from the network) is
// told, when he logs in again, that his account is on and to wait up to 30 s: after that wait his
// login takes the lost connection's place, while an account whose game still speaks is kept.
TEST_F(LobbyServerNet, ALoginTakesThePlaceOfAConnectionLostWithoutACloseWithinTheWaitItIsTold) {
  StartServer();
  codec_client& bob = Client("bob");
  ASSERT_TRUE(bob.Enter(Service()));
  codec_client& lost = Client("alice");
  ASSERT_TRUE(lost.Enter(Service()));
  const auto silent_since = std::chrono::steady_clock::now();  // it sends nothing more, nor closes
  const uint32_t lost_id = lost.ID();
  {
    codec_client& at_once = Client("alice");
    EXPECT_EQ(at_once.Login(Service()), TYPE_LOBBY_LOGIN_FAILED_PACKET);
    EXPECT_EQ(at_once.failed.Code, 1u);
  }
  // The wait the game tells its player (a scenario's time, not a wait for progress).
  std::this_thread::sleep_until(silent_since + std::chrono::seconds(30));
  codec_client& back = Client("alice");
  ASSERT_TRUE(back.Enter(Service())) << "refused after the wait the player was told";
  EXPECT_NE(back.ID(), lost_id);
  EXPECT_TRUE(SeesLeave(bob, lost_id));
  EXPECT_NE(ReadFile(DataPath("server.log")).find("silent, and its account logs in again"), std::string::npos);
  // Bob's game speaks: his account stays his.
  ASSERT_TRUE(bob.Send(keep_alive_message{}));
  bob.TypesUntilBarrier();
  codec_client& other = Client("bob");
  EXPECT_EQ(other.Login(Service()), TYPE_LOBBY_LOGIN_FAILED_PACKET);
  EXPECT_EQ(other.failed.Code, 1u);
}

// The players' statistics count a match once both machines reported their connection: not an
// invitation accepted and withdrawn before, nor a match only one side ever connected to.
TEST_F(LobbyResultsNet, AMatchCountsOnlyOnceBothMachinesReportedItsConnection) {
  StartServer();
  codec_client& alice = Client("alice");
  codec_client& bob = Client("bob");
  codec_client& carol = Client("carol");
  for (codec_client* c : {&alice, &bob, &carol}) ASSERT_TRUE(c->Enter(Service()));
  const struct {
    const char* what;
    bool alice_reports, bob_reports;
  } cases[] = {
      {"accepted, and withdrawn before either machine connected", false, false},
      {"only alice's machine reported the connection", true, false},
      {"both reported it", true, true},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(alice.Send(Invite(bob.ID())));
    invitation_message invited;
    ASSERT_TRUE(bob.Await(invited)) << k.what;
    ASSERT_TRUE(bob.Send(invite_answer_message{alice.ID(), invited.Cookie}));
    play_message play;
    ASSERT_TRUE(alice.Await(play)) << k.what;
    for (auto [c, reports, peer] : {std::tuple{&alice, k.alice_reports, bob.ID()}, std::tuple{&bob, k.bob_reports, alice.ID()}})
      if (reports) {
        ASSERT_TRUE(c->Send(in_match_message{peer, play.MatchID}));
        in_match_confirmed_message confirmed;
        ASSERT_TRUE(c->Await(confirmed)) << k.what;
      }
    ASSERT_TRUE(alice.Send(invite_message{}));  // she leaves it
    invitation_message ended;
    ASSERT_TRUE(bob.Await(ended) && ended.InviterID == 0) << k.what;
  }
  carol.TypesUntilBarrier();
  server_.Stop(SIGTERM);
  clients_.clear();
  lobby_store store;
  ASSERT_TRUE(store.Open(DataPath("lobby.db"), nullptr));
  player_stats a{}, b{};
  ASSERT_TRUE(store.LoadStats("alice", a) && store.LoadStats("bob", b));
  EXPECT_EQ(a[4], 1u);
  EXPECT_EQ(b[4], 1u);
  EXPECT_EQ(QueryNumber(DataPath("lobby.db"), "SELECT COUNT(*) FROM matches"), 3);
}

// A machine that asks for new games as fast as the lobby takes them makes no more than rounds can
// be set up: the requests beyond the account's budget wait, the newest standing, and get their
// game once the budget allows. A real round's request is answered at once.
TEST_F(LobbyResultsNet, NewGamesOfAMatchAreBoundedAndARequestBeyondWaitsForItsTurn) {
  const int burst = 3, rate = 12, asked = 40;  // 12 a minute: one every 5 s
  StartServer({"--game-burst", std::to_string(burst), "--game-rate", std::to_string(rate), "--message-rate", "100000",
               "--message-burst", "100000"});
  codec_client& alice = Client("alice");
  codec_client& bob = Client("bob");
  for (codec_client* c : {&alice, &bob}) ASSERT_TRUE(c->Enter(Service()));
  ASSERT_NE(MakeMatch(alice, bob), id16{});
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= asked; ++i) ASSERT_TRUE(alice.Send(game_id_request_message{uint16_t(i)}));
  std::vector<uint8_t> payload;
  std::vector<uint16_t> made;
  // Up to the newest request's game.
  for (int type; (type = bob.Next(payload)) >= 0;) {
    game_id_message g;
    if (type != TYPE_LOBBY_GAME_ID_PACKET || !Decode(payload, g)) continue;
    made.push_back(g.PlayID);
    if (g.PlayID == asked) break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made.back(), asked);
  EXPECT_EQ(std::vector<uint16_t>(made.begin(), made.begin() + std::min<size_t>(burst, made.size())),
            (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_LE(made.size(), size_t(burst + int(seconds * rate / 60) + 1)) << "in " << seconds << " s";
  server_.Stop(SIGTERM);
  clients_.clear();
  EXPECT_EQ(QueryNumber(DataPath("lobby.db"), "SELECT COUNT(*) FROM games"), int64_t(made.size()));
}

// The budget of new games is the match's: its other side asking makes no more games at once, and
// an account whose match spent its budget gets the first game of its next match at once.
TEST_F(LobbyResultsNet, NewGamesAreBoundedPerMatchWhicheverSideAsks) {
  StartServer({"--game-burst", "2", "--game-rate", "0"});
  codec_client& alice = Client("alice");
  codec_client& bob = Client("bob");
  codec_client& carol = Client("carol");
  for (codec_client* c : {&alice, &bob, &carol}) ASSERT_TRUE(c->Enter(Service()));
  ASSERT_NE(MakeMatch(alice, bob), id16{});
  for (uint16_t play = 1; play <= 2; ++play) {
    ASSERT_TRUE(alice.Send(game_id_request_message{play}));
    game_id_message g;
    ASSERT_TRUE(bob.Await(g));
    EXPECT_EQ(g.PlayID, play);
  }
  for (codec_client* c : {&alice, &bob}) c->TypesUntilBarrier();
  ASSERT_TRUE(alice.Send(game_id_request_message{3}));
  ASSERT_TRUE(bob.Send(game_id_request_message{4}));
  for (codec_client* c : {&alice, &bob})
    for (int t : c->TypesUntilBarrier()) EXPECT_NE(t, int(TYPE_LOBBY_GAME_ID_PACKET)) << "beyond the match's budget";

  ASSERT_TRUE(alice.Send(invite_message{}));
  invitation_message ended;
  ASSERT_TRUE(bob.Await(ended));
  ASSERT_NE(MakeMatch(alice, carol), id16{});
  ASSERT_TRUE(alice.Send(game_id_request_message{1}));
  std::vector<int> types = carol.TypesUntilBarrier();
  EXPECT_NE(std::find(types.begin(), types.end(), int(TYPE_LOBBY_GAME_ID_PACKET)), types.end())
      << "the first game of a new match";
  server_.Stop(SIGTERM);
  clients_.clear();
  EXPECT_EQ(QueryNumber(DataPath("lobby.db"), "SELECT COUNT(*) FROM games"), 3);
}

// The database will not take a game's row for another reason than a busy lock (a trigger stands
// in for a full disk or a damaged file): both machines of the match are told that it is over, as
// for any set-up that failed, rather than wait for the game's id for ever. The lobby goes on, and
// once the database takes rows again a new match plays its round.
TEST_F(LobbyResultsNet, AGameWhoseRowIsNotStoredEndsItsMatchForBothSides) {
  StartServer();
  const std::string db = DataPath("lobby.db");
  codec_client& alice = Client("alice");
  codec_client& bob = Client("bob");
  for (codec_client* c : {&alice, &bob}) ASSERT_TRUE(c->Enter(Service()));
  ASSERT_NE(MakeMatch(alice, bob), id16{});
  ASSERT_TRUE(ExecSql(db, "CREATE TRIGGER no_games BEFORE INSERT ON games BEGIN SELECT RAISE(ABORT, 'no room'); END"));
  ASSERT_TRUE(alice.Send(game_id_request_message{1}));
  for (codec_client* c : {&alice, &bob}) {
    const std::vector<int> types = c->TypesUntilBarrier();
    EXPECT_NE(std::find(types.begin(), types.end(), int(TYPE_LOBBY_INVITATION_PACKET)), types.end())
        << (c == &alice ? "the asker" : "the other side") << " is told the match is over";
    EXPECT_EQ(std::find(types.begin(), types.end(), int(TYPE_LOBBY_GAME_ID_PACKET)), types.end());
  }
  const std::string log = ReadFile(DataPath("server.log"));
  EXPECT_NE(log.find("game of alice and bob not stored: no room"), std::string::npos);
  EXPECT_NE(log.find("leaves the match with client " + std::to_string(bob.ID()) + ": its game was not stored"),
            std::string::npos);

  ASSERT_TRUE(ExecSql(db, "DROP TRIGGER no_games"));
  ASSERT_NE(MakeMatch(alice, bob), id16{});
  EXPECT_NE(PlayRound(alice, bob, 1, 0), id16{});
  server_.Stop(SIGTERM);
  clients_.clear();
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM games"), 1);
  EXPECT_EQ(QueryNumber(db, "SELECT COUNT(*) FROM matches"), 2);
}

// One account farms games with partner after partner, each pair within its own count: the account
// is credited only as many games as real rounds allow, whoever its partners.
TEST_F(LobbyResultsNet, OneAccountIsCreditedOnlyAsRealRoundsAllowWhoeverItsPartners) {
  const int burst = 3, per_partner = 4;
  StartServer({"--account-game-burst", std::to_string(burst), "--account-game-rate", "2", "--pair-game-burst", "1000",
               "--game-burst", "1000", "--message-rate", "100000", "--message-burst", "100000"});
  codec_client& alice = Client("alice");
  ASSERT_TRUE(alice.Enter(Service()));
  const auto start = std::chrono::steady_clock::now();
  for (const char* partner : {"bob", "carol", "dave"}) {
    codec_client& p = Client(partner);
    ASSERT_TRUE(p.Enter(Service()));
    ASSERT_NE(MakeMatch(alice, p), id16{}) << partner;
    for (int i = 1; i <= per_partner; ++i) ASSERT_NE(PlayRound(alice, p, uint16_t(i), 0), id16{}) << partner;
    ASSERT_TRUE(alice.Send(invite_message{}));
    invitation_message ended;
    ASSERT_TRUE(p.Await(ended) && ended.InviterID == 0) << partner;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  server_.Stop(SIGTERM);
  clients_.clear();
  lobby_store store;
  ASSERT_TRUE(store.Open(DataPath("lobby.db"), nullptr));
  player_stats a{}, partners{};
  ASSERT_TRUE(store.LoadStats("alice", a));
  for (const char* partner : {"bob", "carol", "dave"}) {
    player_stats p{};
    ASSERT_TRUE(store.LoadStats(partner, p));
    for (size_t i = 0; i < NUM_PLAYER_STATS; ++i) partners[i] += p[i];
  }
  EXPECT_GE(a[5], uint32_t(burst));
  EXPECT_LE(a[5], uint32_t(burst + int(seconds * 2 / 60) + 1)) << "in " << seconds << " s";
  EXPECT_EQ(a[6], a[5]);
  EXPECT_EQ(partners[5], a[5]) << "each game counted counts for both";
  EXPECT_EQ(QueryNumber(DataPath("lobby.db"), "SELECT COUNT(*) FROM games WHERE settled IS NOT NULL"),
            3 * per_partner);
  EXPECT_NE(ReadFile(DataPath("server.log")).find("game beyond the games its pair or its players may have counted"),
            std::string::npos);
}
