// The two players' authentication over a real peer socket with tickets from a real KDC: the
// invited side's AP-REQ and the inviting side's AP-REP, the version rules both ways, a peer that is
// not the player the lobby named, and messages that are not authentication at all. The two
// clients stand where the lobby's invitation and play messages leave them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "base/arithmetic_coder.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_client.h"
#include "online/p2p_harness.h"
#include "support/kdc.h"
#include "support/test_fixture.h"

using namespace lobby;

namespace {

using version = std::array<uint16_t, 4>;
const version kOurs{0, 1, 2805, 0};

struct side {
  std::unique_ptr<async_krb5_wrapper> krb5;
  std::unique_ptr<LobbyClient> lobby;
};

class LobbyClientPeerNet : public KdcSuite<VqTest> {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    ASSERT_NE(kdc_, nullptr) << start_error_;
    krb5_settings::Domain = kdc_->Domain();
    krb5_settings::Realm = kdc_->Realm();
    krb5_settings::KdcHost = "127.0.0.1";
    krb5_settings::KdcPort = kdc_->Port();
    saved_addresses_ = p2p::local_addresses_;
    p2p::local_addresses_ = {"127.0.0.1"};
    ASSERT_TRUE(g_pJingleWrapper->Init(&notify_, "VelquistP2P", false));
    ASSERT_TRUE(worker_.Start());
    ASSERT_TRUE(dns_.Start());
  }
  void TearDown() override {
    sides_.clear();
    g_pJingleWrapper->Shutdown();
    p2p::local_addresses_ = saved_addresses_;
    worker_.Stop();
    dns_.Stop();
    VqTest::TearDown();
  }

  template <typename F>
  static krb5_error_code Poll(async_krb5_wrapper& w, F call) {
    krb5_error_code err = KRB5_WRAPPER_EINPROGRESS;
    for (int i = 0; i < 3000 && err == KRB5_WRAPPER_EINPROGRESS; ++i) {
      w.ProcessReplies();
      err = call();
      if (err == KRB5_WRAPPER_EINPROGRESS) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return err;
  }

  // A logged-in player whose client is in a match set-up with an active lobby.
  LobbyClient& Side(const std::string& user, const version& v, bool accept_older) {
    auto s = std::make_unique<side>();
    std::filesystem::create_directories(DataPath(user));
    s->krb5 = std::make_unique<async_krb5_wrapper>();
    s->krb5->SetClientDirectory(DataPath(user).c_str(), "Velquist-");
    EXPECT_EQ(s->krb5->CreateKeytab(user.c_str(), kdc_->Password(user).c_str()), 0);
    EXPECT_EQ(Poll(*s->krb5, [&] { return s->krb5->Login(false); }), 0);
    s->lobby = std::make_unique<LobbyClient>(v[0], v[1], v[2], v[3], accept_older, talk_base::Thread::Current(),
                                             &worker_, &dns_, g_pJingleWrapper, "127.0.0.1", 1,
                                             "lobby/localhost", false, s->krb5.get());
    LobbyClient& c = *s->lobby;
    auto lobby = std::make_unique<LobbyClient::server>();
    lobby->ID = NextServerID();
    lobby->State = LobbyClient::server::ACTIVE;
    c.Servers.push_back(std::move(lobby));
    c.ConnectedServerID = c.Servers[0]->ID;
    c.State = CONNECTING_MATCH;
    sides_.push_back(std::move(s));
    return c;
  }
  async_krb5_wrapper& Krb5(LobbyClient& c) {
    for (auto& s : sides_)
      if (s->lobby.get() == &c) return *s->krb5;
    return *sides_[0]->krb5;
  }

  // Alice invited bob: her acceptor context and her TGT; his initiator context and his request
  // for a user-to-user ticket to her. Alice takes the AP-REQ from whoever she was told to expect.
  void Invite(LobbyClient& alice, LobbyClient& bob, const std::string& alice_expects) {
    krb5_data tgt{};
    ASSERT_EQ(Krb5(alice).CreateUserToUserAuthContext(&alice.p2pauth_con, &tgt), 0);
    alice.PeerClientName = alice_expects;
    alice.PeerClientID = 2;
    alice.p2pauthn_state = SERVER_WAIT_AP_REQ;
    bob.PeerClientName = "alice";
    bob.PeerClientID = 1;
    ASSERT_EQ(Krb5(bob).CreateUserToUserAuthContext(&bob.p2pauth_con, nullptr), 0);
    const krb5_error_code err = Krb5(bob).GetCredsToServiceOrUser("alice", nullptr, &tgt, true);
    EXPECT_TRUE(err == 0 || err == KRB5_WRAPPER_EINPROGRESS) << err;
    krb5_free_data_contents(Krb5(alice).context(), &tgt);
    bob.p2pauthn_state = CLIENT_SEND_AP_REQ;
  }

  // The peer sockets the lobby's candidates would have connected.
  void Connect(LobbyClient& a, LobbyClient& b) {
    a.p2psocket = g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", nullptr, nullptr, 0);
    b.p2psocket = g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", nullptr, nullptr, 0);
    ASSERT_TRUE(ConnectPair(notify_, a.p2psocket, b.p2psocket));
  }

  static bool Settled(const LobbyClient& c) {
    return c.p2pauthn_state == AUTHN || c.p2pauthn_state == WAITING_AUTHN;
  }
  static bool HasMessage(const LobbyClient& c, const std::string& text) {
    for (auto& m : c.LobbyMessages)
      if (m.Text == text) return true;
    return false;
  }

  void PumpPeers(LobbyClient& a, LobbyClient& b, const std::function<bool()>& done) {
    ASSERT_TRUE(PumpUntil([&] {
      talk_base::Thread::Current()->ProcessMessages();
      bool changed = false;
      if (a.p2psocket) a.TickPeer(&changed);
      if (b.p2psocket) b.TickPeer(&changed);
      return done();
    }));
  }

  RecordingNotify notify_;
  std::vector<std::string> saved_addresses_;
  talk_base::Thread worker_, dns_;
  std::vector<std::unique_ptr<side>> sides_;
};

TEST_F(LobbyClientPeerNet, BothSidesAuthenticateWhenVersionsAllowIt) {
  const struct {
    const char* what;
    version bob;
    bool alice_accepts_older;
    bool alice_authn, bob_authn;
    const char* alice_notice;
    const char* bob_notice;
  } rows[] = {
      {"same version", kOurs, false, true, true, nullptr, nullptr},
      {"bob older, alice takes older peers", {0, 1, 2804, 0}, true, true, false, nullptr,
       "Client version mismatch, can't connect to alice."},
      {"bob older", {0, 1, 2804, 0}, false, false, false, "Client version mismatch, can't connect to bob.", nullptr},
      {"bob newer in the last part", {0, 1, 2805, 1}, true, false, false,
       "Client version mismatch, can't connect to bob.", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    LobbyClient& alice = Side("alice", kOurs, r.alice_accepts_older);
    LobbyClient& bob = Side("bob", r.bob, false);
    Connect(alice, bob);
    Invite(alice, bob, "bob");
    // Bob's side ends either authenticated or back in the lobby; alice's likewise, or she waits
    // for a reply that her refusal means will never be needed.
    PumpPeers(alice, bob, [&] { return Settled(alice) && (Settled(bob) || !r.alice_authn); });
    if (r.alice_authn) PumpPeers(alice, bob, [&] { return Settled(bob); });
    EXPECT_EQ(alice.p2pauthn_state == AUTHN, r.alice_authn);
    EXPECT_EQ(bob.p2pauthn_state == AUTHN, r.bob_authn);
    EXPECT_EQ(alice.State, r.alice_authn ? CONNECTING_MATCH : IN_LOBBY);
    if (r.alice_notice) {
      EXPECT_TRUE(HasMessage(alice, r.alice_notice));
    }
    if (r.bob_notice) {
      EXPECT_TRUE(HasMessage(bob, r.bob_notice));
    }
    if (r.alice_authn && r.bob_authn) {
      std::string us, them;
      EXPECT_TRUE(alice.ConnectionNames(&us, &them, nullptr));
      EXPECT_EQ(us, "alice");
      EXPECT_EQ(them, "bob");
      // The win counts come from the first lobby's player records; bob is not listed there.
      LobbyClient::client me;
      me.ID = alice.ClientID = 1;
      for (uint32_t i = 0; i < lobby::NUM_PLAYER_STATS; ++i) me.Stats[i] = i + 1;
      alice.Servers[0]->Clients.push_back(me);
      uint32_t wins[4] = {9, 9, 9, 9};
      EXPECT_TRUE(alice.ConnectionNames(nullptr, nullptr, wins));
      EXPECT_EQ(wins[0], 7u + 10u);
      EXPECT_EQ(wins[1], 11u + 14u);
      EXPECT_EQ(wins[2], 0u);
      EXPECT_EQ(wins[3], 0u);
      ASSERT_NE(alice.Transport(), nullptr);
      EXPECT_TRUE(alice.Transport()->IsWritable());
    }
    sides_.clear();
  }
}

TEST_F(LobbyClientPeerNet, APeerOtherThanTheNamedPlayerIsRefused) {
  LobbyClient& alice = Side("alice", kOurs, false);
  LobbyClient& bob = Side("bob", kOurs, false);
  Connect(alice, bob);
  // The lobby told alice that carol accepted; the ticket shows bob.
  Invite(alice, bob, "carol");
  ClearCapturedLog();
  PumpPeers(alice, bob, [&] { return alice.p2pauthn_state == WAITING_AUTHN; });
  EXPECT_NE(CapturedLog().find("couldn't match other client name carol"), std::string::npos);
  EXPECT_TRUE(HasMessage(alice, "Problem connecting to carol."));
  EXPECT_EQ(alice.State, IN_LOBBY);
  EXPECT_NE(bob.p2pauthn_state, AUTHN);
}

TEST_F(LobbyClientPeerNet, MessagesThatAreNoAuthenticationEndTheSetUp) {
  auto junk_ap_req = [] {
    std::vector<uint8_t> out(64);
    arithmetic_encoder e(out.data(), uint32_t(out.size()));
    const uint8_t fake[20] = {0x6e, 1, 2, 3};
    e.encode(sizeof fake, 1031);
    e.encode_bytes(fake, sizeof fake);
    e.encode(0, 257);
    out.resize(e.get_bytes(nullptr));
    return out;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> message;
    const char* log;
  } rows[] = {
      {"a ticket that is no ticket", junk_ap_req(), "couldn't rd_req"},
      {"no authentication message", std::vector<uint8_t>(40, 0xAB), "bad authentication request"},
      {"too long", std::vector<uint8_t>(3000, 7), "too long"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    LobbyClient& alice = Side("alice", kOurs, false);
    LobbyClient& bob = Side("bob", kOurs, false);
    Connect(alice, bob);
    Invite(alice, bob, "bob");
    bob.p2pauthn_state = WAITING_AUTHN;  // bob's socket speaks for itself
    ASSERT_GT(bob.p2psocket->Send(r.message.data(), uint32_t(r.message.size()), true, true), 0);
    ClearCapturedLog();
    PumpPeers(alice, bob, [&] { return alice.p2pauthn_state == WAITING_AUTHN; });
    EXPECT_NE(CapturedLog().find(r.log), std::string::npos) << CapturedLog();
    EXPECT_TRUE(HasMessage(alice, "Problem connecting to bob."));
    EXPECT_EQ(alice.State, IN_LOBBY);
    sides_.clear();
  }
}

// A match set-up gets the peer socket's own time-out (the socket closes a link that stays down that
// long, but only once it has been up): a link that does not come up in that time from the start,
// or is not confirmed in that time from coming up, or closes, ends the set-up with the reason for
// the player, who is back in the lobby.
TEST_F(LobbyClientPeerNet, AMatchSetUpThatDoesNotConnectIsGivenUpWithinTheSocketsTimeOut) {
  const uint32_t t0 = talk_base::Time();
  const uint32_t T = P2P_DEFAULT_TIMEOUT_MS;
  auto gives_up = [&](LobbyClient& alice, uint32_t at, const char* log) {
    ClearCapturedLog();
    alice.TickMatchConnection(at);
    EXPECT_EQ(alice.State, IN_LOBBY) << "at " << at - t0;
    EXPECT_TRUE(HasMessage(alice, "Problem connecting to bob."));
    EXPECT_NE(CapturedLog().find(log), std::string::npos) << CapturedLog();
  };
  auto waits = [&](LobbyClient& alice, uint32_t at) {
    alice.TickMatchConnection(at);
    EXPECT_EQ(alice.State, CONNECTING_MATCH) << "at " << at - t0;
    EXPECT_TRUE(alice.LobbyMessages.empty());
  };
  {
    SCOPED_TRACE("the link never comes up");
    LobbyClient& alice = Side("alice", kOurs, false);
    alice.PeerClientName = "bob";
    alice.p2psocket = g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", nullptr, nullptr, 0);
    ASSERT_EQ(alice.p2psocket->GetTimeout(), T);
    waits(alice, t0);
    waits(alice, t0 + T - 1);
    gives_up(alice, t0 + T, "LobbyClient match with bob not connected within 15000 ms, giving up");
    sides_.clear();
  }
  {
    SCOPED_TRACE("the link comes up late and is never confirmed");
    LobbyClient& alice = Side("alice", kOurs, false);
    LobbyClient& bob = Side("bob", kOurs, false);
    alice.PeerClientName = "bob";
    waits(alice, t0);
    Connect(alice, bob);
    waits(alice, t0 + T - 1);  // up now: as long again from here
    waits(alice, t0 + 2 * T - 2);
    gives_up(alice, t0 + 2 * T - 1, "LobbyClient match with bob not confirmed within 15000 ms, giving up");
    sides_.clear();
  }
  {
    SCOPED_TRACE("the link closes");
    LobbyClient& alice = Side("alice", kOurs, false);
    LobbyClient& bob = Side("bob", kOurs, false);
    alice.PeerClientName = "bob";
    Connect(alice, bob);
    waits(alice, t0);
    g_pJingleWrapper->DestroySocket(bob.p2psocket, true);
    bob.p2psocket = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return alice.p2psocket->IsClosed(); }));
    gives_up(alice, t0 + 1, "LobbyClient p2p connection to bob closed while connecting (ClosedByRemoteEnd), giving up");
    sides_.clear();
  }
}

}  // namespace
