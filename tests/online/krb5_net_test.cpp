// The Kerberos wrapper against a real krb5kdc on loopback: login from a password, the error codes
// the login screens act on, ticket lifetimes, service and user-to-user tickets, and the AP-REQ /
// AP-REP / KRB-PRIV exchanges of the lobby login and of the peer authentication.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "online/async_krb5_wrapper.h"
#include "support/kdc.h"
#include "support/test_fixture.h"

namespace {

constexpr krb5_error_code InProgress = KRB5_WRAPPER_EINPROGRESS;

// Polls like the frame does. The bound only keeps a broken KDC from hanging the run.
template <typename F>
krb5_error_code Poll(async_krb5_wrapper& w, F call) {
  krb5_error_code err = InProgress;
  for (int i = 0; i < 3000 && err == InProgress; ++i) {
    w.ProcessReplies();
    err = call();
    if (err == InProgress) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return err;
}

int ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Text(const krb5_data& d) { return std::string(d.data, d.length); }

class Krb5Net : public KdcSuite<VqAssertTest> {
 protected:

  void SetUp() override {
    VqAssertTest::SetUp();
    ASSERT_NE(kdc_, nullptr) << start_error_;
    PointAt(*kdc_);
  }

  void TearDown() override {
    wrappers_.clear();
    // The log must never carry a password of the realm.
    const std::string log = CapturedLog();
    if (kdc_) {
      for (const char* user : {"alice", "bob", "carol", "dave"})
        EXPECT_EQ(log.find(kdc_->Password(user)), std::string::npos) << "password of " << user << " in the log";
    }
    if (HasFailure() && kdc_) fprintf(stderr, "---- KDC log ----\n%s", kdc_->KdcLog().c_str());
    VqAssertTest::TearDown();
  }

  static void PointAt(const TestKdc& kdc) {
    krb5_settings::Domain = kdc.Domain();
    krb5_settings::Realm = kdc.Realm();
    krb5_settings::KdcHost = "127.0.0.1";
    krb5_settings::KdcPort = kdc.Port();
  }

  // A wrapper with its own data folder, as one player's machine.
  async_krb5_wrapper& Player(const std::string& folder) {
    std::filesystem::create_directories(DataPath(folder));
    auto w = std::make_unique<async_krb5_wrapper>();
    w->SetClientDirectory(DataPath(folder).c_str(), "Velquist-");
    wrappers_.push_back(std::move(w));
    return *wrappers_.back();
  }

  // Keytab from the realm's password, then the ticket-granting ticket.
  async_krb5_wrapper& LoggedIn(const std::string& user) {
    async_krb5_wrapper& w = Player(user);
    EXPECT_EQ(w.CreateKeytab(user.c_str(), kdc_->Password(user).c_str()), 0);
    EXPECT_EQ(Poll(w, [&] { return w.Login(false); }), 0) << user;
    return w;
  }

  std::vector<std::unique_ptr<async_krb5_wrapper>> wrappers_;
};


TEST_F(Krb5Net, PasswordGivesKeytabThenTicketGrantingTicketKeptPrivate) {
  async_krb5_wrapper& w = Player("p");
  ASSERT_EQ(w.CreateKeytab("alice", kdc_->Password("alice").c_str()), 0);
  EXPECT_EQ(ModeOf(w.KeytabFilename()), 0600);
  EXPECT_EQ(ReadFile(w.KeytabFilename()).find(kdc_->Password("alice")), std::string::npos);

  EXPECT_EQ(w.Login(false), InProgress);
  EXPECT_EQ(Poll(w, [&] { return w.Login(false); }), 0);
  EXPECT_EQ(ModeOf(w.CacheFilename()), 0600);
  EXPECT_EQ(w.Login(false), 0);

  // Another start of the program: the keytab names the user, the cached ticket is used at once.
  async_krb5_wrapper& again = Player("p");
  again.SetUsername("alice");
  EXPECT_EQ(again.Login(false), 0);
  again.SetUsername("someone");
  EXPECT_EQ(again.ReadUsernameFromKeytab(), ENOENT);
  again.SetUsername("alice");
  EXPECT_EQ(again.ReadUsernameFromKeytab(), 0);
  EXPECT_EQ(again.ClientUsername(), "alice");
  // Another program's keytab in the same folder is not an account of ours.
  std::filesystem::copy_file(again.KeytabFilename(), DataPath("p/krb5-bob.keytab"));
  std::vector<std::string> names;
  EXPECT_EQ(again.GetKeytabUsernames(names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"alice"});
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(Krb5Net, RefusedLoginsGiveTheCodesTheLoginScreensAskAgainFor) {
  const struct {
    const char* user;
    bool right_password;
    krb5_error_code expected;
  } cases[] = {
      {"alice", false, KRB5KRB_AP_ERR_BAD_INTEGRITY},
      {"nobody", false, KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN},
      // Pre-authentication: the wrong password is refused by the KDC itself.
      {"carol", false, KRB5KDC_ERR_PREAUTH_FAILED},
      {"carol", true, 0},
  };
  for (const auto& c : cases) {
    async_krb5_wrapper& w = Player(std::string(c.user) + (c.right_password ? "-ok" : "-bad"));
    const std::string password = c.right_password ? kdc_->Password(c.user) : "not-the-password";
    ASSERT_EQ(w.CreateKeytab(c.user, password.c_str()), 0);
    const krb5_error_code err = Poll(w, [&] { return w.Login(false); });
    EXPECT_EQ(err, c.expected) << c.user;
    EXPECT_EQ(async_krb5_wrapper::IsBadUserOrPassword(err), c.expected != 0) << c.user;
    if (!err) continue;
    w.LogError(err, "while logging in");
    // Without Forget the failure stays; with it, it is told once and the next call starts anew.
    EXPECT_EQ(w.Login(false), c.expected);
    EXPECT_EQ(w.Login(true), c.expected);
    EXPECT_EQ(w.Login(true), InProgress);
    EXPECT_EQ(Poll(w, [&] { return w.Login(true); }), c.expected);
  }
  EXPECT_NE(CapturedLog().find("while logging in"), std::string::npos);
}

TEST_F(Krb5Net, StoppedKdcIsUnreachable) {
  TestKdc gone;
  std::string error;
  ASSERT_TRUE(gone.Start(&error)) << error;
  gone.Stop();
  PointAt(gone);
  async_krb5_wrapper& w = Player("p");
  ASSERT_EQ(w.CreateKeytab("alice", "whatever"), 0);
  EXPECT_EQ(Poll(w, [&] { return w.Login(false); }), KRB5_KDC_UNREACH);
}

TEST_F(Krb5Net, ShortLivedTicketIsFetchedAgainWhileLongOneIsReused) {
  const struct {
    const char* user;
    bool refetched;
  } cases[] = {{"alice", false}, {"dave", true}};
  for (const auto& c : cases) {
    async_krb5_wrapper& w = LoggedIn(c.user);
    w.ClearCredentials(false, false);  // forget what is in memory; the cache file stays
    EXPECT_EQ(w.Login(false), c.refetched ? InProgress : 0) << c.user;
    EXPECT_EQ(Poll(w, [&] { return w.Login(false); }), 0) << c.user;
  }
}

TEST_F(Krb5Net, CacheOfAnotherUserIsAdoptedAndTheWrapperStaysUsable) {
  async_krb5_wrapper& bob = LoggedIn("bob");
  const std::string bob_cache = bob.CacheFilename();
  bob.SetUsername("alice");
  std::filesystem::copy_file(bob_cache, bob.CacheFilename());
  EXPECT_EQ(bob.Login(false), 0);
  EXPECT_EQ(bob.ClientUsername(), "bob");
  krb5_creds* creds = nullptr;
  EXPECT_EQ(Poll(bob, [&] { return bob.GetCredsToServiceOrUser(kdc_->ServiceName().c_str(), &creds, nullptr, false); }),
            0);
  EXPECT_NE(creds, nullptr);
}

TEST_F(Krb5Net, LobbyLoginWithServiceTicketApReqApRepAndPrivateMessages) {
  async_krb5_wrapper& client = LoggedIn("alice");
  const std::string service = kdc_->ServiceName();
  EXPECT_EQ(client.GetCredsToServiceOrUser(service.c_str(), nullptr, nullptr, true), InProgress);
  krb5_creds* creds = nullptr;
  ASSERT_EQ(Poll(client, [&] { return client.GetCredsToServiceOrUser(service.c_str(), &creds, nullptr, false); }), 0);
  ASSERT_NE(creds, nullptr);
  krb5_creds* again = nullptr;
  EXPECT_EQ(client.GetCredsToServiceOrUser(service.c_str(), &again, nullptr, false), 0);
  EXPECT_EQ(again, creds);

  // The lobby's side: the service keytab, an acceptor context.
  async_krb5_wrapper& lobby = Player("lobby");
  krb5_context sctx = lobby.context();
  krb5_keytab kt = nullptr;
  krb5_principal server = nullptr;
  EXPECT_EQ(lobby.OpenServiceKeytab(&kt, service.c_str(), DataPath("missing.keytab").c_str(), nullptr), ENOENT);
  EXPECT_NE(lobby.OpenServiceKeytab(&kt, "lobby/elsewhere", kdc_->ServiceKeytab().c_str(), nullptr), 0);
  ASSERT_EQ(lobby.OpenServiceKeytab(&kt, service.c_str(), kdc_->ServiceKeytab().c_str(), &server), 0);

  krb5_context cctx = client.context();
  krb5_auth_context cac = nullptr, sac = nullptr;
  ASSERT_EQ(client.CreateClientAuthContext(&cac), 0);
  ASSERT_EQ(lobby.CreateServerAuthContext(&sac), 0);
  krb5_data apreq = {}, aprep = {};
  ASSERT_EQ(krb5_mk_req_extended(cctx, &cac, AP_OPTS_MUTUAL_REQUIRED | AP_OPTS_USE_SUBKEY, nullptr, creds, &apreq), 0);
  krb5_ticket* ticket = nullptr;
  ASSERT_EQ(krb5_rd_req(sctx, &sac, &apreq, server, kt, nullptr, &ticket), 0);
  EXPECT_TRUE(lobby.PrincipalIs(ticket->enc_part2->client, "alice"));
  ASSERT_EQ(krb5_mk_rep(sctx, sac, &aprep), 0);
  krb5_ap_rep_enc_part* rep = nullptr;
  ASSERT_EQ(krb5_rd_rep(cctx, cac, &aprep, &rep), 0);
  krb5_free_ap_rep_enc_part(cctx, rep);

  // Eight-byte version each way, sealed with the fixed addresses.
  for (int round = 0; round < 2; ++round) {
    const std::string text = round ? "lobbyver" : "version8";
    krb5_data in = {KV5M_DATA, 8, const_cast<char*>(text.data())}, sealed = {}, out = {};
    krb5_context from = round ? sctx : cctx, to = round ? cctx : sctx;
    ASSERT_EQ(krb5_mk_priv(from, round ? sac : cac, &in, &sealed, nullptr), 0);
    ASSERT_EQ(krb5_rd_priv(to, round ? cac : sac, &sealed, &out, nullptr), 0);
    EXPECT_EQ(Text(out), text);
    krb5_free_data_contents(from, &sealed);
    krb5_free_data_contents(to, &out);
  }
  krb5_free_ticket(sctx, ticket);
  krb5_free_data_contents(cctx, &apreq);
  krb5_free_data_contents(sctx, &aprep);
  krb5_auth_con_free(cctx, cac);
  krb5_auth_con_free(sctx, sac);
  krb5_free_principal(sctx, server);
  krb5_kt_close(sctx, kt);
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(Krb5Net, FailedTicketRequestStaysUntilRetriedAndBadNamesFailAtOnce) {
  async_krb5_wrapper& w = LoggedIn("alice");
  const char* unknown = "lobby/nowhere";
  EXPECT_EQ(w.GetCredsToServiceOrUser(unknown, nullptr, nullptr, true), InProgress);
  EXPECT_EQ(Poll(w, [&] { return w.GetCredsToServiceOrUser(unknown, nullptr, nullptr, false); }),
            KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN);
  EXPECT_EQ(w.GetCredsToServiceOrUser(unknown, nullptr, nullptr, false), KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN);
  EXPECT_EQ(w.GetCredsToServiceOrUser(unknown, nullptr, nullptr, true), InProgress);
  EXPECT_EQ(Poll(w, [&] { return w.GetCredsToServiceOrUser(unknown, nullptr, nullptr, false); }),
            KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN);

  // A name that does not parse never reaches the KDC thread and leaves no entry behind.
  for (int call = 0; call < 2; ++call)
    EXPECT_EQ(w.GetCredsToServiceOrUser("a@B@C", nullptr, nullptr, false), KRB5_PARSE_MALFORMED) << call;
  TakeAsserts();  // the parse failure is reported as a check
}

// The inviter (alice) offers her ticket-granting ticket; the invitee (bob) gets a user-to-user
// ticket with it and sends the AP-REQ.
class Krb5UserToUser : public Krb5Net {
 protected:
  struct side {
    async_krb5_wrapper* w = nullptr;
    krb5_auth_context ac = nullptr;
  };

  // The invitee's AP-REQ to the inviter; false when any step fails.
  bool MakeApReq(async_krb5_wrapper& invitee, const krb5_data& inviter_tgt, const char* inviter, krb5_data* apreq,
                 krb5_auth_context* ac) {
    if (invitee.GetCredsToServiceOrUser(inviter, nullptr, &inviter_tgt, true) != InProgress) return false;
    krb5_creds* creds = nullptr;
    if (Poll(invitee, [&] { return invitee.GetCredsToServiceOrUser(inviter, &creds, nullptr, false); }) != 0)
      return false;
    if (invitee.CreateUserToUserAuthContext(ac, nullptr) != 0) return false;
    return krb5_mk_req_extended(invitee.context(), ac, AP_OPTS_MUTUAL_REQUIRED | AP_OPTS_USE_SUBKEY, nullptr, creds,
                                apreq) == 0;
  }
};

TEST_F(Krb5UserToUser, MutualAuthenticationThenPrivateMessagesInOrder) {
  async_krb5_wrapper& alice = LoggedIn("alice");
  async_krb5_wrapper& bob = LoggedIn("bob");
  krb5_context actx = alice.context(), bctx = bob.context();

  krb5_auth_context aac = nullptr, bac = nullptr;
  krb5_data tgt = {};
  ASSERT_EQ(alice.CreateUserToUserAuthContext(&aac, &tgt), 0);
  ASSERT_GT(tgt.length, 0u);
  // What goes to the other player is the ticket alone: its session key is not in those bytes.
  krb5_keyblock* key = nullptr;
  ASSERT_EQ(krb5_auth_con_getkey(actx, aac, &key), 0);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(std::string(tgt.data, tgt.length).find(std::string(reinterpret_cast<char*>(key->contents), key->length)),
            std::string::npos);
  krb5_free_keyblock(actx, key);

  // Two calls while the first is in flight make one request to the KDC.
  const size_t before = Count(kdc_->KdcLog(), "for alice@");
  EXPECT_EQ(bob.GetCredsToServiceOrUser("alice", nullptr, &tgt, true), InProgress);
  EXPECT_EQ(bob.GetCredsToServiceOrUser("alice", nullptr, &tgt, true), InProgress);
  krb5_creds* creds = nullptr;
  ASSERT_EQ(Poll(bob, [&] { return bob.GetCredsToServiceOrUser("alice", &creds, nullptr, false); }), 0);
  EXPECT_EQ(Count(kdc_->KdcLog(), "for alice@") - before, 1u);

  ASSERT_EQ(bob.CreateUserToUserAuthContext(&bac, nullptr), 0);
  krb5_data apreq = {}, aprep = {};
  ASSERT_EQ(krb5_mk_req_extended(bctx, &bac, AP_OPTS_MUTUAL_REQUIRED | AP_OPTS_USE_SUBKEY, nullptr, creds, &apreq), 0);
  krb5_ticket* ticket = nullptr;
  ASSERT_EQ(krb5_rd_req(actx, &aac, &apreq, nullptr, nullptr, nullptr, &ticket), 0);
  EXPECT_TRUE(alice.PrincipalIs(ticket->enc_part2->client, "bob"));
  EXPECT_FALSE(alice.PrincipalIs(ticket->enc_part2->client, "bob@OTHER.REALM"));
  ASSERT_EQ(krb5_mk_rep(actx, aac, &aprep), 0);
  krb5_ap_rep_enc_part* rep = nullptr;
  ASSERT_EQ(krb5_rd_rep(bctx, bac, &aprep, &rep), 0);
  krb5_free_ap_rep_enc_part(bctx, rep);

  // Sealed messages both ways; one read out of order or twice is refused.
  std::vector<krb5_data> sealed(3);
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string text = "bob->alice " + std::to_string(i);
    krb5_data in = {KV5M_DATA, unsigned(text.size()), text.data()};
    ASSERT_EQ(krb5_mk_priv(bctx, bac, &in, &sealed[i], nullptr), 0);
  }
  krb5_data out = {};
  EXPECT_NE(krb5_rd_priv(actx, aac, &sealed[1], &out, nullptr), 0);  // skips message 0
  for (size_t i = 0; i < sealed.size(); ++i) {
    ASSERT_EQ(krb5_rd_priv(actx, aac, &sealed[i], &out, nullptr), 0) << i;
    EXPECT_EQ(Text(out), "bob->alice " + std::to_string(i));
    krb5_free_data_contents(actx, &out);
  }
  EXPECT_NE(krb5_rd_priv(actx, aac, &sealed[2], &out, nullptr), 0);  // replay
  std::string back = "alice->bob";
  krb5_data in = {KV5M_DATA, unsigned(back.size()), back.data()}, reply = {};
  ASSERT_EQ(krb5_mk_priv(actx, aac, &in, &reply, nullptr), 0);
  ASSERT_EQ(krb5_rd_priv(bctx, bac, &reply, &out, nullptr), 0);
  EXPECT_EQ(Text(out), back);
  krb5_free_data_contents(bctx, &out);
  krb5_free_data_contents(actx, &reply);
  for (auto& s : sealed) krb5_free_data_contents(bctx, &s);

  krb5_free_ticket(actx, ticket);
  krb5_free_data_contents(actx, &tgt);
  krb5_free_data_contents(bctx, &apreq);
  krb5_free_data_contents(actx, &aprep);
  krb5_auth_con_free(actx, aac);
  krb5_auth_con_free(bctx, bac);
  EXPECT_TRUE(TakeAsserts().empty());

  // Clearing forgets the user-to-user ticket: the same call asks again.
  bob.ClearCredentials(false, false);
  EXPECT_EQ(bob.GetCredsToServiceOrUser("alice", &creds, nullptr, false), InProgress);
}

TEST_F(Krb5UserToUser, ApReqOfTheWrongSenderIsRefused) {
  async_krb5_wrapper& alice = LoggedIn("alice");
  async_krb5_wrapper& carol = LoggedIn("carol");
  async_krb5_wrapper& dave = LoggedIn("dave");
  krb5_context actx = alice.context();

  // carol holds alice's ticket-granting ticket too: her AP-REQ opens, but it is not bob's.
  krb5_auth_context aac = nullptr, cac = nullptr;
  krb5_data tgt = {}, apreq = {};
  ASSERT_EQ(alice.CreateUserToUserAuthContext(&aac, &tgt), 0);
  ASSERT_TRUE(MakeApReq(carol, tgt, "alice", &apreq, &cac));
  krb5_ticket* ticket = nullptr;
  ASSERT_EQ(krb5_rd_req(actx, &aac, &apreq, nullptr, nullptr, nullptr, &ticket), 0);
  EXPECT_FALSE(alice.PrincipalIs(ticket->enc_part2->client, "bob"));
  krb5_free_ticket(actx, ticket);
  krb5_free_data_contents(actx, &apreq);
  krb5_free_data_contents(actx, &tgt);
  krb5_auth_con_free(carol.context(), cac);
  krb5_auth_con_free(actx, aac);

  // A ticket sealed with another user's ticket-granting ticket does not open at alice's.
  krb5_auth_context dac = nullptr, xac = nullptr;
  krb5_data dave_tgt = {};
  ASSERT_EQ(dave.CreateUserToUserAuthContext(&dac, &dave_tgt), 0);
  ASSERT_TRUE(MakeApReq(carol, dave_tgt, "dave", &apreq, &xac));
  ASSERT_EQ(alice.CreateUserToUserAuthContext(&aac, &tgt), 0);
  EXPECT_NE(krb5_rd_req(actx, &aac, &apreq, nullptr, nullptr, nullptr, &ticket), 0);
  krb5_free_data_contents(actx, &apreq);
  krb5_free_data_contents(actx, &tgt);
  krb5_free_data_contents(actx, &dave_tgt);
  krb5_auth_con_free(carol.context(), xac);
  krb5_auth_con_free(actx, aac);
  krb5_auth_con_free(dave.context(), dac);
}

TEST_F(Krb5UserToUser, AcceptorWithoutTicketGrantingTicketMakesNoContext) {
  async_krb5_wrapper& w = Player("p");
  w.SetUsername("alice");
  krb5_auth_context ac = nullptr;
  krb5_data tgt = {};
  EXPECT_NE(w.CreateUserToUserAuthContext(&ac, &tgt), 0);
  EXPECT_EQ(ac, nullptr);
  EXPECT_EQ(tgt.length, 0u);
  ASSERT_EQ(w.CreateUserToUserAuthContext(&ac, nullptr), 0);  // the initiator needs no cache
  krb5_auth_con_free(w.context(), ac);
}

}  // namespace
