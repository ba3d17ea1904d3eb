// Two players in two processes meet through the real lobby server: alice invites, bob (a copy of
// this test program) accepts, the lobby relays their sealed candidates, the peer socket connects
// and both authenticate each other over it before a game packet goes across.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "base/log.h"
#include "match/game_packets.h"
#include "match/peer_link.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_client.h"
#include "online/lobby_client_harness.h"
#include "online/p2p_socket.h"
#include "online/p2p_wrapper.h"
#include "support/child_process.h"
#include "support/kdc.h"
#include "support/test_fixture.h"

using namespace lobby;

namespace {

template <typename F>
krb5_error_code PollKrb5(async_krb5_wrapper& w, F call) {
  krb5_error_code err = KRB5_WRAPPER_EINPROGRESS;
  for (int i = 0; i < 3000 && err == KRB5_WRAPPER_EINPROGRESS; ++i) {
    w.ProcessReplies();
    err = call();
    if (err == KRB5_WRAPPER_EINPROGRESS) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return err;
}

// One side: its threads, Kerberos wrapper and lobby client with a real peer-to-peer wrapper.
struct lobby_side {
  talk_base::Thread worker, dns;
  std::unique_ptr<async_krb5_wrapper> krb5;
  std::unique_ptr<LobbyClient> c;
  bool accepted = false;

  bool Start(const std::string& user, const std::string& password, const std::string& dir, uint16_t port,
             const std::string& service) {
    if (!worker.Start() || !dns.Start()) return false;
    std::filesystem::create_directories(dir);
    krb5 = std::make_unique<async_krb5_wrapper>();
    krb5->SetClientDirectory(dir.c_str(), "Velquist-");
    if (krb5->CreateKeytab(user.c_str(), password.c_str())) return false;
    c = std::make_unique<LobbyClient>(0, 1, 2805, 0, false, talk_base::Thread::Current(), &worker, &dns,
                                      g_pJingleWrapper, "127.0.0.1", port, service.c_str(), false, krb5.get());
    return true;
  }
  ~lobby_side() {
    c.reset();
    worker.Stop();
    dns.Stop();
  }
  // Frames until done (a hang guard, not a timing check).
  bool Pump(const std::function<bool()>& done, int guard_seconds = 60) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(guard_seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      talk_base::Thread::Current()->ProcessMessages();
      c->Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool EnterLobby() {
    c->SetStateChoosing();
    std::vector<available_server> servers;
    if (!Pump([&] {
          servers.clear();
          c->GetAvailableServers(servers);
          return !servers.empty() || c->State == LOGIN_FAILED;
        }) ||
        servers.empty())
      return false;
    c->ChooseServer(servers[0].ServerID, 1);
    return Pump([&] { return c->State == IN_LOBBY; });
  }
  // Frames until an invitation sent or accepted has ended: true in the match.
  bool AwaitMatch() {
    return Pump([&] { return c->State == IN_MATCH || c->State == IN_LOBBY; }) && c->State == IN_MATCH;
  }
  // Frames until the other process closes our standard input (it is done with us).
  void AwaitEndOfInput() {
    char ch;
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    Pump([&] { return read(0, &ch, 1) == 0; });
  }
};

// Lines from the other process, read without blocking.
class line_reader {
 public:
  explicit line_reader(int fd) : fd_(fd) { fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK); }
  // The next whole line that starts with prefix, if one came.
  bool Take(const std::string& prefix, std::string* line) {
    char buffer[1024];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) pending_.append(buffer, size_t(n));
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      std::string l = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (l.rfind(prefix, 0) == 0) {
        *line = l;
        return true;
      }
    }
    return false;
  }
  // The next line of bob's, pumping `side`'s frames until it comes; "" when none came.
  std::string NextOfBob(lobby_side& side) {
    std::string line;
    return side.Pump([&] { return Take("bob: ", &line); }) ? line : "";
  }

 private:
  int fd_;
  std::string pending_;
};

// The id of another player once the lobby lists them as present in a room.
uint32_t PresentPlayer(lobby_side& side, const std::string& name) {
  uint32_t id = 0;
  side.Pump([&] {
    LobbyClient::server* s = side.c->FindServer(0);
    LobbyClient::client* p = s ? s->FindClientByName(name) : nullptr;
    id = p && p->State == 0 ? p->ID : 0;
    return id != 0;
  });
  return id;
}

// One frame of a player who wants a match with `peer`: invites from the lobby, accepts an
// invitation once; true when in the match.
bool InviteOrAccept(lobby_side& side, uint32_t peer) {
  LobbyClient& c = *side.c;
  if (c.State == IN_LOBBY) {
    side.accepted = false;
    c.Invite(peer, c.DefaultRoomID);
  } else if (c.State == INVITED && !side.accepted) {
    side.accepted = c.Invite(c.PeerClientID, c.InviteRoomID);
  }
  return c.State == IN_MATCH;
}

class LobbyClientMatchNet : public KdcSuite<VqTest> {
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
    ASSERT_TRUE(g_pJingleWrapper->Init(nullptr, "VelquistP2P", false));
    port_ = FreeLoopbackPort();
    std::vector<std::string> args{LobbyServerProgram(), "--port", std::to_string(port_), "--bind", "127.0.0.1", "--db", DataPath("lobby.db"),
                                  "--keytab", kdc_->ServiceKeytab(), "--service", kdc_->ServiceName(),
                                  "--realm", kdc_->Realm(), "--domain", kdc_->Domain(),
                                  // Some tests invite one player again and again.
                                  "--invite-burst", "20", "--pair-invite-burst", "20"};
    CopyCleanLobbyDatabase(args, DataPath("lobby.db"));
    ASSERT_TRUE(server_.Start(args, DataPath("server.log"), port_)) << ReadFile(DataPath("server.log"));
  }
  void TearDown() override {
    if (child_.pid > 0) EndBob();
    from_bob_.reset();
    alice_.reset();
    talk_base::SetTimeOffsetForTesting(0);
    server_.Stop();
    if (HasFailure()) {
      fprintf(stderr, "---- server log ----\n%s", ReadFile(DataPath("server.log")).c_str());
      fprintf(stderr, "---- bob's log ----\n%s", ReadFile(DataPath("bob.log")).c_str());
    }
    g_pJingleWrapper->Shutdown();
    p2p::local_addresses_ = saved_addresses_;
    VqTest::TearDown();
  }
  // Bob's process started in `mode`, and alice (her files in DataPath(dir)) in the lobby where she
  // sees him; false (reported) when they do not meet. Those of an earlier meeting are gone first.
  bool Meet(const std::string& mode, const std::string& dir = "alice") {
    if (child_.pid > 0) EndBob();
    from_bob_.reset();
    alice_.reset();
    bob_id_ = 0;
    if (!StartBob(mode, &child_)) {
      ADD_FAILURE() << "bob's process did not start";
      return false;
    }
    alice_.emplace();
    if (!alice_->Start("alice", kdc_->Password("alice"), DataPath(dir), port_, kdc_->ServiceName()) ||
        !alice_->EnterLobby()) {
      ADD_FAILURE() << "alice did not get into the lobby";
      return false;
    }
    bob_id_ = PresentPlayer(*alice_, "bob");
    EXPECT_NE(bob_id_, 0u) << "alice does not see bob";
    from_bob_.emplace(child_.from_child);
    return bob_id_ != 0;
  }
  // The next line of bob's, pumping alice's frames until it comes; "" when none came.
  std::string NextOfBob() { return from_bob_->NextOfBob(*alice_); }
  bool StartBob(const std::string& mode, test_child* child) {
    return StartTestChild("LobbyClientMatchChild.Bob",
                          {"VQ_LOBBY_BOB=" + mode, "VQ_KDC_REALM=" + kdc_->Realm(), "VQ_KDC_DOMAIN=" + kdc_->Domain(),
                           "VQ_KDC_PORT=" + std::to_string(kdc_->Port()), "VQ_BOB_PASSWORD=" + kdc_->Password("bob"),
                           "VQ_LOBBY_PORT=" + std::to_string(port_), "VQ_BOB_DIR=" + DataPath("bob"),
                           "VQ_BOB_LOG=" + DataPath("bob.log")},
                          child);
  }
  // How often the lobby's log says `part` so far.
  int LobbyLines(const std::string& part) {
    const std::string log = ReadFile(DataPath("server.log"));
    int n = 0;
    for (size_t at = 0; (at = log.find(part, at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // Until the lobby's log says `part` more than `before` times, without a frame of ours (a hang
  // guard, not a timing check).
  bool AwaitLobbyLine(const std::string& part, int before) {
    for (int i = 0; i < 3000; ++i) {
      if (LobbyLines(part) > before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // An invitation of bob's that plays: both in the match, authenticated; then alice leaves it.
  void PlayAMatch() {
    ASSERT_TRUE(alice_->c->Invite(bob_id_, alice_->c->DefaultRoomID));
    ASSERT_TRUE(alice_->AwaitMatch()) << LobbyStateText(alice_->c->State);
    EXPECT_EQ(alice_->c->p2pauthn_state, AUTHN);
    ASSERT_EQ(NextOfBob(), "bob: in match");
    alice_->c->ReturnToLobby(true);
    ASSERT_EQ(NextOfBob(), "bob: match over");
  }
  static bool Said(const LobbyClient& c, const std::string& text) {
    for (const auto* list : {&c.LobbyMessages, &c.LobbyMessageHistory})
      for (const auto& m : *list)
        if (m.Text == text) return true;
    return false;
  }
  // Closes bob's input (we are done with him) and waits for his process to end: its exit status,
  // or -1 when it had to be killed or did not exit.
  int EndBob() {
    close(child_.to_child);
    int status = 0;
    bool exited = false;
    for (int i = 0; i < 3000 && !exited; ++i) {
      exited = waitpid(child_.pid, &status, WNOHANG) == child_.pid;
      if (!exited) usleep(10000);
    }
    if (!exited) {
      kill(child_.pid, SIGKILL);
      waitpid(child_.pid, &status, 0);
    }
    close(child_.from_child);
    child_ = test_child();
    return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  uint16_t port_ = 0;
  ServerProcess server_;
  std::vector<std::string> saved_addresses_;
  // The meeting: bob's process, alice, bob's id as she sees him, and his lines.
  test_child child_;
  std::optional<lobby_side> alice_;
  uint32_t bob_id_ = 0;
  std::optional<line_reader> from_bob_;
};

TEST_F(LobbyClientMatchNet, InvitationAcceptedLeadsToAnAuthenticatedPeerSocket) {
  ASSERT_TRUE(Meet("accept"));
  ASSERT_TRUE(alice_->c->Invite(bob_id_, alice_->c->DefaultRoomID));
  EXPECT_EQ(alice_->c->State, INVITING);

  LobbyClientConnection connection(alice_->c.get());
  network::PeerLink link;
  link.lobby = &connection;
  ASSERT_TRUE(alice_->AwaitMatch()) << alice_->c->State;
  EXPECT_EQ(alice_->c->p2pauthn_state, AUTHN);
  EXPECT_EQ(link.GetConnectionState(), 5);
  EXPECT_EQ(alice_->c->PeerClientName, "bob");
  uint8_t match[16];
  EXPECT_TRUE(alice_->c->GetMatchID(match));

  // A game packet there and back.
  const uint8_t hello[] = {30, 'h', 'i'};
  ASSERT_TRUE(link.SendPacket(hello, sizeof hello, true));
  uint8_t buffer[256];
  unsigned got = 0;
  ASSERT_TRUE(alice_->Pump([&] { return (got = link.ReceivePacket(buffer, sizeof buffer)) != 0; }));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), std::string("\x1e" "echo hi"));
  ASSERT_EQ(NextOfBob(), "bob: authenticated alice");

  // Alice leaves: bob hears of it and goes back to his lobby.
  alice_->c->ReturnToLobby(true);
  EXPECT_EQ(alice_->c->State, IN_LOBBY);
  ASSERT_EQ(NextOfBob(), "bob: back in the lobby");
  EXPECT_EQ(EndBob(), 0);
}

TEST_F(LobbyClientMatchNet, DeclinedInvitationReturnsTheInviterToTheLobby) {
  ASSERT_TRUE(Meet("decline"));
  ASSERT_TRUE(alice_->c->Invite(bob_id_, alice_->c->DefaultRoomID));
  ClearCapturedLog();
  ASSERT_TRUE(alice_->Pump([&] { return alice_->c->State == IN_LOBBY; }));
  EXPECT_NE(CapturedLog().find("got 0, bailing"), std::string::npos);
  EXPECT_EQ(alice_->c->p2pauthn_state, WAITING_AUTHN);
  EXPECT_FALSE(alice_->c->SetUpEndTold) << "a refusal is the screen's to tell";
  ASSERT_EQ(NextOfBob(), "bob: declined");
  EXPECT_EQ(EndBob(), 0);
}

TEST_F(LobbyClientMatchNet, InvitationWithdrawnWhileTheOtherIsAskedAndInvitationsThatCross) {
  {
    ASSERT_TRUE(Meet("withdrawn"));
    ASSERT_TRUE(alice_->c->Invite(bob_id_, alice_->c->DefaultRoomID));
    ASSERT_EQ(NextOfBob(), "bob: invited");
    alice_->c->ReturnToLobby(true);  // alice changes her mind while bob is being asked
    EXPECT_EQ(alice_->c->State, IN_LOBBY);
    ASSERT_EQ(NextOfBob(), "bob: withdrawn");
    EXPECT_EQ(EndBob(), 0);
  }
  // Both invite each other as soon as they see each other: whoever the lobby lets through, the
  // two end up in one authenticated match.
  ASSERT_TRUE(Meet("cross", "alice2"));
  ASSERT_TRUE(alice_->Pump([&] { return InviteOrAccept(*alice_, bob_id_); }));
  EXPECT_EQ(alice_->c->p2pauthn_state, AUTHN);
  ASSERT_EQ(NextOfBob(), "bob: in match with alice");
  EXPECT_EQ(EndBob(), 0);
}

// A player who leaves the match says so on the link just before; the lobby then tells the partner
// that the match is over, and the partner's link goes. The word on the link must reach the partner
// first, also when its first copies are lost and the link's close waits for it off the frame: the
// lobby hears of the leave only once the link has closed.
TEST_F(LobbyClientMatchNet, ALeaversLastWordOnTheLinkReachesThePartnerBeforeTheLobbysWord) {
  ASSERT_TRUE(Meet("farewell"));
  ASSERT_TRUE(alice_->c->Invite(bob_id_, alice_->c->DefaultRoomID));
  ASSERT_TRUE(alice_->AwaitMatch()) << alice_->c->State;
  ASSERT_EQ(alice_->c->p2pauthn_state, AUTHN);
  ASSERT_EQ(NextOfBob(), "bob: in match");

  // However long the lost copies take to go again on a slow machine, the close waits for the
  // acknowledgement: only the order of what reaches bob decides.
  struct linger {
    linger() { static_cast<CP2PJingleWrapper*>(g_pJingleWrapper)->SetCloseLingerForTesting(60000); }
    ~linger() { static_cast<CP2PJingleWrapper*>(g_pJingleWrapper)->SetCloseLingerForTesting(P2P_CLOSE_LINGER_MS); }
  } long_linger;
  // Shared with the hook: the link closes on after the test's frames.
  auto lost = std::make_shared<std::atomic<int>>(0);
  static_cast<CVivevSocketClient*>(alice_->c->p2psocket)->SetSendHookForTesting([lost](const uint8_t* p, size_t n) {
    if (n > 25 && p[0] == 1 && lost->load() < 3) {
      ++*lost;
      return false;
    }
    return true;
  });
  LobbyClientConnection connection(alice_->c.get());
  network::PeerLink link;
  link.lobby = &connection;
  const uint8_t farewell = network::TYPE_ESCAPE_TO_LOBBY;
  ASSERT_TRUE(link.SendPacket(&farewell, 1, true));
  alice_->c->ReturnToLobby(true);
  EXPECT_EQ(alice_->c->State, IN_LOBBY);
  ASSERT_EQ(NextOfBob(), "bob: back in the lobby, told " + std::to_string(network::TYPE_ESCAPE_TO_LOBBY));
  EXPECT_EQ(lost->load(), 3);
  EXPECT_EQ(EndBob(), 0);
}

// alice takes her invitation back (Escape, Yes) just as bob accepts it, and the lobby has taken his
// answer first: it starts the match and seals bob's candidates for her with her session, whatever
// her game does meanwhile. Her game may not have read the lobby's word yet, may read the start in
// the frame of her Yes (the candidates after it), or may have them all. Each time bob is told and
// both are back in the lobby, and the next invitation between them plays: what the lobby sealed
// for alice was opened in order, the last match's candidates too.
TEST_F(LobbyClientMatchNet, AnInvitationTakenBackAsItIsAcceptedLeavesBothSessionsWhole) {
  ASSERT_TRUE(Meet("again"));
  auto has = [](const std::string& part) { return CapturedLog().find(part) != std::string::npos; };
  const struct {
    const char* what;
    std::function<void()> before_the_yes;  // alice's frames between bob's answer and her Yes
    bool candidates_after_the_yes;
  } orders[] = {
      {"before her game reads the lobby's start", [] {}, true},
      {"in the frame that reads the start",
       [&] { ASSERT_TRUE(alice_->Pump([&] { return alice_->c->State != INVITING; })); }, true},
      {"once her game has the candidates",
       [&] {
         ASSERT_TRUE(alice_->Pump([&] {
           return alice_->c->State == IN_MATCH ||
                  (alice_->c->State == CONNECTING_MATCH && has("LobbyClient candidate from"));
         }));
       },
       false},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.what);
    const int accepted = LobbyLines("accepts the invitation");
    ASSERT_TRUE(alice_->c->Invite(bob_id_, alice_->c->DefaultRoomID));
    ASSERT_TRUE(AwaitLobbyLine("accepts the invitation", accepted)) << "bob's answer did not reach the lobby";
    ClearCapturedLog();
    order.before_the_yes();
    alice_->c->ReturnToLobby(true);
    ASSERT_EQ(alice_->c->State, IN_LOBBY);
    const std::string told = NextOfBob();
    if (order.candidates_after_the_yes) {
      EXPECT_EQ(told, "bob: back in the lobby: Problem connecting to alice.");
      EXPECT_TRUE(has("byte candidate in IN_LOBBY, dropped")) << CapturedLog();
    } else if (told == "bob: in match") {
      ASSERT_EQ(NextOfBob(), "bob: match over");
    } else {
      EXPECT_EQ(told, "bob: back in the lobby: Problem connecting to alice.");
    }
    EXPECT_FALSE(has("could not open") || has("couldn't open") || has("left out")) << CapturedLog();
    // The lobby's start came to her in the lobby: expected there, and dropped without a word.
    EXPECT_FALSE(has("LobbyClient unknown")) << CapturedLog();
    PlayAMatch();
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(EndBob(), 0);
}

// bob's game stops still as the match starts (its link never comes up). alice's set-up ends after
// the peer socket's time-out, not a while later: "Problem connecting to bob." and the lobby. bob's
// game, going on, is told the same of alice, and the next invitation between them plays.
TEST_F(LobbyClientMatchNet, ASetUpWhoseLinkNeverComesUpEndsOnBothSidesAndTheNextOnePlays) {
  ASSERT_TRUE(Meet("stall"));
  // bob goes on however the test ends; once he has been ended his number may be another's.
  struct resume {
    const test_child& bob;
    ~resume() {
      if (bob.pid > 0) kill(bob.pid, SIGCONT);
    }
  } resume_bob{child_};
  ASSERT_TRUE(alice_->c->Invite(bob_id_, alice_->c->DefaultRoomID));
  ASSERT_EQ(NextOfBob(), "bob: connecting");
  bool stopped = false;
  for (int i = 0; i < 3000 && !stopped; ++i) {
    int status = 0;
    stopped = waitpid(child_.pid, &status, WNOHANG | WUNTRACED) == child_.pid && WIFSTOPPED(status);
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(stopped) << "bob's game did not stop";
  ASSERT_TRUE(alice_->Pump([&] { return alice_->c->State != INVITING; }));
  ASSERT_EQ(alice_->c->State, CONNECTING_MATCH);
  // The time-out passes at once on alice's clock.
  talk_base::SetTimeOffsetForTesting(P2P_DEFAULT_TIMEOUT_MS);
  ClearCapturedLog();
  ASSERT_TRUE(alice_->Pump([&] { return alice_->c->State == IN_LOBBY; }));
  EXPECT_TRUE(Said(*alice_->c, "Problem connecting to bob."));
  EXPECT_TRUE(alice_->c->SetUpEndTold);
  EXPECT_NE(CapturedLog().find("LobbyClient match with bob not connected within"), std::string::npos)
      << CapturedLog();
  ASSERT_EQ(kill(child_.pid, SIGCONT), 0);
  EXPECT_EQ(NextOfBob(), "bob: back in the lobby: Problem connecting to alice.");
  PlayAMatch();
  EXPECT_FALSE(alice_->c->SetUpEndTold) << "the next set-up began afresh";
  EXPECT_EQ(EndBob(), 0);
}

// The lobby tells a game's end to both its players once it is stored: to one whose game has gone
// back to the match's menu meanwhile (the next play's request ends it), and to one who has left
// the match (which ends its game). Each takes it as expected, with no word of an unknown message.
TEST_F(LobbyClientMatchNet, AGamesEndThatComesAfterItsGameWasLeftIsExpected) {
  ASSERT_TRUE(Meet("again"));
  ASSERT_TRUE(alice_->c->Invite(bob_id_, alice_->c->DefaultRoomID));
  ASSERT_TRUE(alice_->AwaitMatch()) << LobbyStateText(alice_->c->State);
  ASSERT_EQ(NextOfBob(), "bob: in match");
  LobbyClient& c = *alice_->c;
  auto has = [](const std::string& part) { return CapturedLog().find(part) != std::string::npos; };
  // Until the lobby's word on the end of play `play` has been read, or an unknown message.
  auto game_over_read = [&](int play) {
    char end[16];
    snprintf(end, sizeof end, "/0x%02x", play);
    return alice_->Pump([&] {
      std::istringstream log(CapturedLog());
      for (std::string line; std::getline(log, line);)
        if (line.find("received game over for ") != std::string::npos &&
            (line.find(std::string(end) + ",") != std::string::npos ||
             line.find(std::string(end) + " in ") != std::string::npos))
          return true;
      return has("LobbyClient unknown");
    });
  };
  ClearCapturedLog();
  ASSERT_FALSE(c.GetGameID(1, nullptr, nullptr, true));
  ASSERT_TRUE(alice_->Pump([&] { return c.State == IN_GAME; }));
  // The round is over on the machines before the lobby says so: back in the match's menu.
  c.ReturnToMatch();
  ASSERT_EQ(c.State, IN_MATCH);
  ASSERT_FALSE(c.GetGameID(2, nullptr, nullptr, true));
  ASSERT_TRUE(game_over_read(1)) << CapturedLog();
  ASSERT_TRUE(alice_->Pump([&] { return c.GetGameID(2, nullptr, nullptr, false); }));
  // She leaves the match in its second game.
  c.ReturnToLobby(true);
  ASSERT_EQ(NextOfBob(), "bob: match over");
  ASSERT_TRUE(game_over_read(2)) << CapturedLog();
  EXPECT_FALSE(has("LobbyClient unknown")) << CapturedLog();
  EXPECT_EQ(c.State, IN_LOBBY);
  EXPECT_EQ(EndBob(), 0);
}

// A candidate whose text is too long for the candidate message once sealed (a long address, a long
// network name) is not sealed at all: sealed and not sent, it would part the session's sequence
// from the lobby's, and the lobby drops a player whose next candidate does not open.
TEST_F(LobbyClientMatchNet, ALocalCandidateTooLongOnceSealedIsNotSentAndThePlayerStays) {
  ASSERT_TRUE(Meet("again"));
  ClearCapturedLog();
  alice_->c->OnLocalCandidate(alice_->c->p2psocket, "VelquistP2P", "udp", "fd00:1234:5678:9abc:def0:1234:5678:9abc",
                              40002, 1.0f, "abcd", "0123456789abcdefghijkl", "local",
                              "a-network-interface-with-a-long-name", 0);
  alice_->c->OnLocalCandidate(alice_->c->p2psocket, "VelquistP2P", "udp", "127.0.0.1", 40003, 1.0f, "abcd",
                              "0123456789abcdefghijkl", "local", "2", 0);
  alice_->c->Tick();
  EXPECT_NE(CapturedLog().find("too long once sealed"), std::string::npos) << CapturedLog();
  // The lobby has opened the short one by the time it acts on what comes after it.
  PlayAMatch();
  EXPECT_EQ(LobbyLines("does not open"), 0);
  EXPECT_EQ(EndBob(), 0);
}

// Bob's part in `mode`, told on `say` as it goes.
void PlayBob(lobby_side& bob, const std::string& mode, const std::function<void(const std::string&)>& say) {
  if (mode == "again" || mode == "stall") {
    // Accepts every invitation until alice is done, and tells how each ended; with "stall" his
    // game stops still as the first match starts, until alice's side lets it go on.
    LobbyClient& c = *bob.c;
    bool stall = mode == "stall";
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    bool ended = false;
    auto notices = [&] {
      std::string text;
      for (const auto& m : c.LobbyMessages)
        if (m.Kind == 1) text += (text.empty() ? "" : "|") + m.Text;
      c.ClearLobbyMessages(false);
      return text;
    };
    for (;;) {
      char ch;
      ASSERT_TRUE(bob.Pump([&] { return c.State == INVITED || (ended = read(0, &ch, 1) == 0); }, 600));
      if (ended) return;
      notices();
      ASSERT_TRUE(c.Invite(c.PeerClientID, c.InviteRoomID));
      if (stall) {
        stall = false;
        ASSERT_TRUE(bob.Pump([&] { return c.State != INVITED; }));
        say("connecting");
        raise(SIGSTOP);
      }
      ASSERT_TRUE(bob.Pump([&] { return c.State == IN_MATCH || c.State == IN_LOBBY; }));
      if (c.State == IN_LOBBY) {
        // What the notice said is all his screens say of it.
        say("back in the lobby: " + notices() + (c.SetUpEndTold ? "" : " (said by the screen)"));
        continue;
      }
      say("in match");
      ASSERT_TRUE(bob.Pump([&] { return c.State == IN_LOBBY; }));
      notices();
      say("match over");
    }
  }
  if (mode == "cross") {
    const uint32_t alice_id = PresentPlayer(bob, "alice");
    ASSERT_NE(alice_id, 0u);
    ASSERT_TRUE(bob.Pump([&] { return InviteOrAccept(bob, alice_id); }));
    EXPECT_EQ(bob.c->p2pauthn_state, AUTHN);
    say("in match with " + bob.c->PeerClientName);
    return;
  }
  ASSERT_TRUE(bob.Pump([&] { return bob.c->State == INVITED; }));
  if (mode == "farewell") {
    // In the match, reading nothing from the link: what alice said last is what the link kept
    // when the lobby's word took bob back to the lobby.
    ASSERT_TRUE(bob.c->Invite(bob.c->PeerClientID, bob.c->InviteRoomID));
    ASSERT_TRUE(bob.AwaitMatch()) << bob.c->State;
    LobbyClientConnection connection(bob.c.get());
    network::PeerLink link;
    link.lobby = &connection;
    ASSERT_TRUE(bob.Pump([&] { return link.GetConnectionState() == 5; }));
    say("in match");
    ASSERT_TRUE(bob.Pump([&] { return bob.c->State == IN_LOBBY; }));
    say("back in the lobby, told " + std::to_string(link.TakePeerFarewell()));
    return;
  }
  if (mode == "withdrawn") {
    say("invited");
    ASSERT_TRUE(bob.Pump([&] { return bob.c->State == IN_LOBBY; }));
    say(bob.c->SetUpEndTold ? "withdrawn, told by a notice" : "withdrawn");
    return;
  }
  EXPECT_EQ(bob.c->PeerClientName, "alice");
  if (mode == "decline") {
    bob.c->ReturnToLobby(true);
    EXPECT_EQ(bob.c->State, IN_LOBBY);
    say("declined");
    return;
  }
  ASSERT_TRUE(bob.c->Invite(bob.c->PeerClientID, bob.c->InviteRoomID));
  ASSERT_TRUE(bob.AwaitMatch()) << bob.c->State;
  LobbyClientConnection connection(bob.c.get());
  network::PeerLink link;
  link.lobby = &connection;
  ASSERT_EQ(link.GetConnectionState(), 5);
  uint8_t buffer[256];
  unsigned got = 0;
  ASSERT_TRUE(bob.Pump([&] { return (got = link.ReceivePacket(buffer, sizeof buffer)) != 0; }));
  const std::string echo = "\x1e" "echo " + std::string(reinterpret_cast<char*>(buffer) + 1, got - 1);
  ASSERT_TRUE(link.SendPacket(reinterpret_cast<const uint8_t*>(echo.data()), int(echo.size()), true));
  say("authenticated " + bob.c->PeerClientName);
  ASSERT_TRUE(bob.Pump([&] { return bob.c->State == IN_LOBBY; }));
  say("back in the lobby");
}

// Bob's side, run only inside the process the tests above start.
TEST(LobbyClientMatchChild, Bob) {
  const char* mode = std::getenv("VQ_LOBBY_BOB");
  if (!mode) GTEST_SKIP() << "only as the peer process of LobbyClientMatchNet";
  // Our standard output is the pipe: gtest's own lines must not go there.
  const int out = dup(1);
  dup2(2, 1);
  // His log, for a failure's message: each line as it is written (the test may end him).
  FILE* log = std::fopen(std::getenv("VQ_BOB_LOG"), "a");
  if (log) {
    setvbuf(log, nullptr, _IOLBF, 0);
    SetLogOutput(log);
  }
  auto say = [&](const std::string& text) {
    const std::string l = "bob: " + text + "\n";
    EXPECT_EQ(write(out, l.data(), l.size()), ssize_t(l.size()));
  };
  krb5_settings::Realm = std::getenv("VQ_KDC_REALM");
  krb5_settings::Domain = std::getenv("VQ_KDC_DOMAIN");
  krb5_settings::KdcHost = "127.0.0.1";
  krb5_settings::KdcPort = uint16_t(std::atoi(std::getenv("VQ_KDC_PORT")));
  p2p::local_addresses_ = {"127.0.0.1"};
  ASSERT_TRUE(g_pJingleWrapper->Init(nullptr, "VelquistP2P", false));
  {
    lobby_side bob;
    ASSERT_TRUE(bob.Start("bob", std::getenv("VQ_BOB_PASSWORD"), std::getenv("VQ_BOB_DIR"),
                          uint16_t(std::atoi(std::getenv("VQ_LOBBY_PORT"))), "lobby/localhost"));
    ASSERT_TRUE(bob.EnterLobby());
    PlayBob(bob, mode, say);
    if (::testing::Test::HasFatalFailure()) return;
    // Until alice's side is done with us.
    bob.AwaitEndOfInput();
  }
  g_pJingleWrapper->Shutdown();
  if (::testing::Test::HasFailure()) std::exit(1);
}

}  // namespace
