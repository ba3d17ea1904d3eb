// The lobby server as a player meets it: the real velquist-lobby program on a free loopback port,
// logins with tickets from a real KDC, and clients that speak the protocol with the shared codec.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "lobby/lobby_store.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_protocol.h"
#include "support/kdc.h"
#include "support/test_fixture.h"

using namespace lobby;

namespace {

uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

template <typename F>
krb5_error_code Poll(async_krb5_wrapper& w, F call) {
  krb5_error_code err = KRB5_WRAPPER_EINPROGRESS;
  for (int i = 0; i < 3000 && err == KRB5_WRAPPER_EINPROGRESS; ++i) {
    w.ProcessReplies();
    err = call();
    if (err == KRB5_WRAPPER_EINPROGRESS) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return err;
}

// The velquist-lobby program, started with its settings and stopped by its PID.
class server_process {
 public:
  ~server_process() { Stop(SIGTERM); }
  bool Start(const std::vector<std::string>& args, const std::string& log, uint16_t port) {
    const std::string program = BinaryDir() + "/apps/velquist-lobby";
    if (access(program.c_str(), X_OK) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      // The server must not outlive a test that dies, nor hold the test runner's output open.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    // Ready once it accepts; the bound only keeps a broken start from hanging the run.
    for (int i = 0; i < 1000; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      close(fd);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Stop(int sig) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A player's side of the protocol: a blocking socket, the codec, and the Kerberos login.
class codec_client {
 public:
  codec_client(async_krb5_wrapper& krb5, uint16_t port) : krb5_(krb5) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{20, 0};  // a guard against a hang, not a measured time
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~codec_client() {
    if (auth_) krb5_auth_con_free(krb5_.context(), auth_);
    close(fd_);
  }

  bool SendRaw(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame{uint8_t(payload.size() >> 8), uint8_t(payload.size())};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
  }
  template <typename T>
  bool Send(const T& m) {
    std::vector<uint8_t> bytes;
    return Encode(m, bytes) && SendRaw(bytes);
  }
  // The next payload; false when the server closed the connection.
  bool Read(std::vector<uint8_t>& payload) {
    uint8_t len[2];
    if (!ReadAll(len, 2)) return false;
    payload.resize(size_t(len[0]) << 8 | len[1]);
    return ReadAll(payload.data(), payload.size());
  }
  // The next message that is not a keep-alive; its type, or -1 when the connection closed.
  int Next(std::vector<uint8_t>& payload) {
    // The server's keep-alives would otherwise keep a wait for a message that never comes alive
    // for ever; a few in a row mean it is not coming.
    for (int keep_alives = 0; keep_alives < 4; ++keep_alives) {
      if (!Read(payload)) return -1;
      message_header h;
      if (!PeekHeader(payload, h)) return -2;
      if (h.Type != TYPE_LOBBY_KEEP_ALIVE_PACKET) return int(h.Type);
    }
    return -3;
  }
  // Reads up to the first message of T's type, skipping others.
  template <typename T>
  bool Await(T& out) {
    std::vector<uint8_t> payload;
    for (int type; (type = Next(payload)) >= 0;)
      if (uint32_t(type) == T::TYPE) return Decode(payload, out);
    return false;
  }
  bool AwaitRooms(room_list_message& out) {
    std::vector<uint8_t> payload;
    for (int type; (type = Next(payload)) >= 0;)
      if (type == TYPE_LOBBY_ROOM_LIST_PACKET) return Decode(payload, out, limit_);
    return false;
  }
  // Types of everything before the answer to a time request, which the server answers in order.
  std::vector<int> TypesUntilBarrier() {
    chat_message time;
    time.Kind = 7;
    Send(time);
    std::vector<int> types;
    std::vector<uint8_t> payload;
    for (int type; (type = Next(payload)) >= 0;) {
      lobby_message_list list;
      if (type == TYPE_LOBBY_MESSAGE_PACKET && Decode(payload, list) && list.Messages.size() == 1 &&
          list.Messages[0].Kind == 3 && list.Messages[0].Text.rfind("Lobby time: ", 0) == 0)
        return types;
      types.push_back(type);
    }
    types.push_back(-1);
    return types;
  }
  // True once the server closed the connection; what it sent before is passed over. A receive
  // that times out is not a close.
  bool Closed() {
    std::vector<uint8_t> payload;
    uint8_t len[2];
    for (;;) {
      const ssize_t got = recv(fd_, len, 1, 0);
      if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
      if (got < 0) return false;
      if (!ReadAll(len + 1, 1)) return errno != EAGAIN;
      payload.resize(size_t(len[0]) << 8 | len[1]);
      if (!ReadAll(payload.data(), payload.size())) return errno != EAGAIN;
    }
  }

  // AP-REQ and the sealed version; the reply's type (3 accepted, 4 refused, -1 closed).
  int Login(const std::string& service, std::array<uint16_t, 4> version = {1, 0, 0, 0}) {
    krb5_creds* creds = nullptr;
    if (Poll(krb5_, [&] { return krb5_.GetCredsToServiceOrUser(service.c_str(), &creds, nullptr, false); }))
      return -3;
    krb5_context ctx = krb5_.context();
    if (krb5_.CreateClientAuthContext(&auth_)) return -3;
    krb5_data apreq{};
    if (krb5_mk_req_extended(ctx, &auth_, AP_OPTS_MUTUAL_REQUIRED | AP_OPTS_USE_SUBKEY, nullptr, creds, &apreq))
      return -3;
    const auto packed = PackClientVersion(version);
    krb5_data in{KV5M_DATA, 8, reinterpret_cast<char*>(const_cast<uint8_t*>(packed.data()))}, sealed{};
    if (krb5_mk_priv(ctx, auth_, &in, &sealed, nullptr)) return -3;
    login_request_message m;
    m.ApReq.assign(apreq.data, apreq.data + apreq.length);
    m.VersionPriv.assign(sealed.data, sealed.data + sealed.length);
    krb5_free_data_contents(ctx, &apreq);
    krb5_free_data_contents(ctx, &sealed);
    Send(m);
    std::vector<uint8_t> payload;
    const int type = Next(payload);
    if (type == TYPE_LOBBY_LOGIN_ACCEPTED_PACKET && Decode(payload, accepted)) {
      krb5_data aprep{KV5M_DATA, unsigned(accepted.ApRep.size()), reinterpret_cast<char*>(accepted.ApRep.data())};
      krb5_ap_rep_enc_part* rep = nullptr;
      if (krb5_rd_rep(ctx, auth_, &aprep, &rep)) return -4;  // the server proved nothing
      krb5_free_ap_rep_enc_part(ctx, rep);
      limit_ = accepted.RoomMemberLimit;
    }
    if (type == TYPE_LOBBY_LOGIN_FAILED_PACKET) Decode(payload, failed);
    return type;
  }
  // Login, the lists, the join and its welcome.
  bool Enter(const std::string& service, uint32_t room = 1) {
    if (Login(service) != TYPE_LOBBY_LOGIN_ACCEPTED_PACKET) return false;
    if (!Await(players) || !AwaitRooms(rooms)) return false;
    join_request_message join;
    join.RoomID = room;
    welcome_message w;
    return Send(join) && Await(w) && w.RoomID == room;
  }

  login_accepted_message accepted;
  login_failed_message failed;
  player_list_message players;
  room_list_message rooms;
  bool connected_ = false;
  uint32_t limit_ = 0;

 private:
  bool ReadAll(uint8_t* p, size_t n) {
    while (n) {
      const ssize_t got = recv(fd_, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= size_t(got);
    }
    return true;
  }
  async_krb5_wrapper& krb5_;
  int fd_ = -1;
  krb5_auth_context auth_ = nullptr;
};

class LobbyServerNet : public KdcSuite<VqTest> {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    ASSERT_NE(kdc_, nullptr) << start_error_;
    krb5_settings::Domain = kdc_->Domain();
    krb5_settings::Realm = kdc_->Realm();
    krb5_settings::KdcHost = "127.0.0.1";
    krb5_settings::KdcPort = kdc_->Port();
    port_ = FreePort();
  }
  void TearDown() override {
    clients_.clear();
    server_.Stop(SIGTERM);
    const std::string log = ReadFile(DataPath("server.log"));
    for (const char* user : {"alice", "bob", "carol", "dave"})
      EXPECT_EQ(log.find(kdc_->Password(user)), std::string::npos) << "password of " << user << " in the log";
    if (HasFailure()) fprintf(stderr, "---- server log ----\n%s", log.c_str());
    wrappers_.clear();
    VqTest::TearDown();
  }

  void StartServer(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--port", std::to_string(port_), "--bind", "127.0.0.1", "--db", DataPath("lobby.db"),
                                  "--keytab", kdc_->ServiceKeytab(), "--service", kdc_->ServiceName(),
                                  "--realm", kdc_->Realm(), "--domain", kdc_->Domain()};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(server_.Start(args, DataPath("server.log"), port_)) << ReadFile(DataPath("server.log"));
  }

  async_krb5_wrapper& Player(const std::string& user) {
    auto found = players_.find(user);
    if (found != players_.end()) return *found->second;
    std::filesystem::create_directories(DataPath(user));
    auto w = std::make_unique<async_krb5_wrapper>();
    w->SetClientDirectory(DataPath(user).c_str(), "Velquist-");
    EXPECT_EQ(w->CreateKeytab(user.c_str(), kdc_->Password(user).c_str()), 0);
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

  uint16_t port_ = 0;
  server_process server_;
  std::vector<std::unique_ptr<async_krb5_wrapper>> wrappers_;
  std::map<std::string, async_krb5_wrapper*> players_;
  std::vector<std::unique_ptr<codec_client>> clients_;
};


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
  EXPECT_EQ(alice.accepted.ClientID, 1u);
  EXPECT_FALSE(alice.accepted.HasUpdate);
  EXPECT_EQ(alice.accepted.RoomMemberLimit, 101u);
  EXPECT_EQ(alice.accepted.ExternalIP, INADDR_LOOPBACK);
  // The lists follow the login reply, before any join.
  ASSERT_TRUE(alice.Await(alice.players));
  ASSERT_EQ(alice.players.Players.size(), 1u);
  EXPECT_EQ(alice.players.Players[0].Username, "alice");
  EXPECT_EQ(alice.players.Players[0].Stats[3], 1u);  // the first login, counted
  ASSERT_TRUE(alice.AwaitRooms(alice.rooms));
  ASSERT_EQ(alice.rooms.Rooms.size(), 2u);
  EXPECT_EQ(alice.rooms.Rooms[1].Name, "Newbies");
  join_request_message join;
  join.RoomID = 1;
  ASSERT_TRUE(alice.Send(join));
  EXPECT_EQ(alice.TypesUntilBarrier(), (std::vector<int>{TYPE_LOBBY_WELCOME_PACKET, TYPE_LOBBY_ROOM_LIST_UPDATE_PACKET}));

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
  EXPECT_EQ(bob.rooms.Rooms[0].ClientIDs, std::vector<uint32_t>{a});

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

  // The same account twice: refused with the first session's address; the first one goes on.
  codec_client& alice2 = Client("alice");
  EXPECT_EQ(alice2.Login(Service()), TYPE_LOBBY_LOGIN_FAILED_PACKET);
  EXPECT_EQ(alice2.failed.Code, 1u);
  EXPECT_EQ(alice2.failed.IP, INADDR_LOOPBACK);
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
  // A logged-in flood is dropped too, and leaves as a player.
  for (int i = 0; i < 200; ++i) carol.Send(keep_alive_message{});
  EXPECT_TRUE(carol.Closed());
  player_list_update_message left;
  do {
    ASSERT_TRUE(alice.Await(left));
  } while (left.Updates.empty() || left.Updates[0].Op != PLAYER_OP_LEAVE);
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
    EXPECT_EQ(alice.TypesUntilBarrier(), std::vector<int>{TYPE_LOBBY_ROOM_LIST_UPDATE_PACKET});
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

}  // namespace
