// Two processes connect through the peer socket, directly and through a real TURN server: this
// test's process and a copy of it started as the peer. Candidates travel as candidate text over
// pipes, the way the lobby would carry them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "online/p2p_harness.h"
#include "support/test_fixture.h"
#include "support/child_process.h"
#include "support/turn_server.h"


namespace {

// Line-wise candidate exchange over a pair of file descriptors, never blocking.
class CandidatePipe {
 public:
  // Only the reading end is switched, keeping its other flags. An empty pipe then makes read
  // return -1 at once, so Exchange can run on every pass of PumpUntil without holding up the
  // wrapper's Think.
  CandidatePipe(int in, int out, bool relay_only) : in_(in), out_(out), relay_only_(relay_only) {
    fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK);
  }
  // Called repeatedly until the link is up, because candidates turn up over time on both sides.
  // Take empties the list, so each candidate is written at most once.
  void Exchange(RecordingNotify& notify, IP2PSocket* s) {
    for (auto& c : notify.Take(s)) {
      // With relay_only_ set, a candidate of another type is dropped for good. Both processes
      // filter what they send, so neither is told a direct address of the other.
      if (relay_only_ && c.type != "relay") continue;
      std::string line = FormatCandidateText(c) + "\n";
      EXPECT_EQ(write(out_, line.data(), line.size()), ssize_t(line.size()));
    }
    char buffer[1024];
    ssize_t n;
    while ((n = read(in_, buffer, sizeof buffer)) > 0) pending_.append(buffer, size_t(n));
    bool any = false;
    size_t end;
    // A read may end in the middle of a line. Whole lines are consumed here and the rest waits in
    // pending_: after "abc\nde" the "de" stays until its newline comes.
    while ((end = pending_.find('\n')) != std::string::npos) {
      p2p_candidate c;
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!ParseCandidateText(line.c_str(), line.size(), &c)) continue;
      // The |= does not short-circuit, so every parsed candidate is added even after an earlier
      // one was accepted. One commit then covers the whole batch.
      any |= s->AddRemoteCandidate(c.name.c_str(), c.protocol.c_str(), c.address.c_str(), c.port, c.preference,
                                   c.username.c_str(), c.password.c_str(), c.type.c_str(), c.network.c_str(),
                                   c.generation);
    }
    if (any) s->CommitRemoteCandidates();
  }

 private:
  // Not closed by this class; the tests that start a child close their ends themselves.
  int in_, out_;
  bool relay_only_;
  std::string pending_;
};

// The defaults describe a direct connection; the other fields matter only when relay is set.
struct peer_setup {
  bool relay = false;
  int turn_port = 0;
  std::string user, password;
};

// Sets process-wide p2p settings before it creates the socket, so it is called after the wrapper's
// Init and once per process in each test. The relay credentials stay set until the caller clears
// them.
IP2PSocket* MakeSocket(const peer_setup& setup) {
  p2p::local_addresses_ = {"127.0.0.1"};
  if (!setup.relay) return g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", nullptr, nullptr, 0);
  p2p::relay_username_ = setup.user;
  p2p::relay_password_ = setup.password;
  talk_base::SocketAddress server("127.0.0.1", setup.turn_port);
  return g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", &server, &server, P2P_ALLOCATOR_FORCE_RELAY);
}

// Sizes the buffer from the next packet, so callers first check HasPacket.
std::string ReadText(IP2PSocket* s) {
  std::string m(s->GetPacketSize(), '\0');
  s->ReadPacket(m.data(), uint32_t(m.size()));
  return m;
}

class P2PPeerProcess : public VqTest, public ::testing::WithParamInterface<bool> {};

TEST_P(P2PPeerProcess, ConnectsExchangesAndClosesThePeer) {
  peer_setup setup;
  setup.relay = GetParam();
  TurnServer turn;
  if (setup.relay) {
    ASSERT_TRUE(turn.Start(DataDir())) << turn.error();
    setup.turn_port = turn.port();
    setup.user = turn.username();
    setup.password = turn.password();
  }
  test_child child_process;
  // The TURN server has to be running by now, as its port and credentials reach the child through
  // the environment. The relay flag travels as "0" or "1", which the child reads back with atoi.
  ASSERT_TRUE(StartTestChild("P2PPeerChild.Peer",
                             {"VQ_P2P_PEER=1", "VQ_P2P_RELAY=" + std::to_string(setup.relay),
                              "VQ_P2P_TURN_PORT=" + std::to_string(setup.turn_port), "VQ_P2P_TURN_USER=" + setup.user,
                              "VQ_P2P_TURN_PASSWORD=" + setup.password},
                             &child_process));
  const pid_t child = child_process.pid;

  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* s = MakeSocket(setup);
  CandidatePipe pipe_end(child_process.from_child, child_process.to_child, setup.relay);
  bool connected = PumpUntil([&] {
    pipe_end.Exchange(notify, s);
    return Connected(s);
  });
  // Not an ASSERT: after a failed connection the code below must still destroy the socket and reap
  // the child.
  EXPECT_TRUE(connected) << turn.Log();
  if (connected) {
    EXPECT_EQ(s->IsRelayed(), setup.relay);
    // 28 is the length of the text without its terminating zero, so the echo compares equal to the
    // plain string.
    s->Send("hello from the first process", 28, true, true);
    std::string echoed, datagram;
    // The first packet read is taken as the echo and the next as the datagram, the order in which
    // the peer sends them.
    EXPECT_TRUE(PumpUntil([&] {
      while (s->HasPacket()) (echoed.empty() ? echoed : datagram) = ReadText(s);
      return !datagram.empty();
    }));
    EXPECT_EQ(echoed, "echo: hello from the first process");
    EXPECT_EQ(datagram, "datagram");
  }
  // The child waits for this close before it finishes, so it has to come before the wait for its
  // exit.
  g_pJingleWrapper->DestroySocket(s, true);
  g_pJingleWrapper->Shutdown();
  p2p::relay_username_.clear();
  p2p::relay_password_.clear();
  int status = 0;
  bool exited = false;
  // Polls for up to 3000 x 10 ms, about 30 seconds, so that a hung child cannot hang this test.
  for (int i = 0; i < 3000 && !exited; ++i) {
    exited = waitpid(child, &status, WNOHANG) == child;
    if (!exited) usleep(10000);
  }
  if (!exited) {
    // The second waitpid blocks, which is fine after SIGKILL, and reaps the child. exited stays
    // false, so the test still fails.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(exited);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "peer process status " << status;
  close(child_process.to_child);
  close(child_process.from_child);
}

INSTANTIATE_TEST_SUITE_P(DirectAndRelayed, P2PPeerProcess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Turn" : "Direct"; });

// The peer process stops dead for seconds (as a machine under load can stop a program) while
// this one goes on sending: the link holds (a silence that long is a passing problem, no more),
// and the messages held up on either side arrive once the peer runs again.
TEST(P2PPeerStall, LinkHoldsThroughAStalledPeerProcess) {
  test_child child_process;
  ASSERT_TRUE(StartTestChild("P2PPeerChild.Echo", {"VQ_P2P_ECHO=1"}, &child_process));
  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* s = MakeSocket(peer_setup{});
  s->SetTimeout(20000);
  CandidatePipe pipe_end(child_process.from_child, child_process.to_child, false);
  ASSERT_TRUE(PumpUntil([&] {
    pipe_end.Exchange(notify, s);
    return Connected(s);
  }));
  ASSERT_TRUE(PumpUntil([&] { return s->GetP2PState() == 1; }));
  // Taken only once state 1 is reached, so that the changes made while connecting are not counted
  // below.
  const size_t states_before = notify.states.size();
  int sent = 0;
  std::vector<std::string> echoes;
  auto frame = [&] {
    const std::string m = "message " + std::to_string(sent++);
    s->Send(m.data(), uint32_t(m.size()), true, false);
    while (s->HasPacket()) echoes.push_back(ReadText(s));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  // The predicate does the sending, so the wrapper's Think runs between frames. The longest run,
  // 12 seconds, is well inside PumpUntil's default guard of 60.
  auto run_for = [&](int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    PumpUntil([&] {
      frame();
      return std::chrono::steady_clock::now() > until;
    });
  };
  // Past the first checks the transport below makes of a working link, so that the stall falls
  // between two of them.
  run_for(12000);
  kill(child_process.pid, SIGSTOP);
  run_for(8000);
  kill(child_process.pid, SIGCONT);
  // Index of the newest message when the peer is resumed. With 900 sent, last is 899 and the wait
  // below needs 900 echoes; frame keeps sending meanwhile, and those later messages are not
  // checked.
  const int last = sent - 1;
  // Every message, those sent during the stall among them, comes back in order.
  EXPECT_TRUE(PumpUntil([&] {
    frame();
    return echoes.size() > size_t(last);
  }, 60)) << echoes.size() << " of " << last + 1 << " echoes";
  EXPECT_FALSE(s->IsClosed()) << s->GetCloseReasonText();
  EXPECT_TRUE(PumpUntil([&] { return s->GetP2PState() == 1; })) << "the link did not come back";
  EXPECT_TRUE(Connected(s));
  // One passing problem makes two changes, out of state 1 and back into it.
  EXPECT_LE(notify.states.size() - states_before, 2u) << "more than one passing problem";
  for (size_t i = 0; i < echoes.size() && i <= size_t(last); ++i)
    if (echoes[i] != "echo: message " + std::to_string(i)) {
      ADD_FAILURE() << "echo " << i << " is \"" << echoes[i] << "\"";
      // One missing echo would shift all that follow, so only the first mismatch is reported.
      break;
    }
  g_pJingleWrapper->DestroySocket(s, true);
  g_pJingleWrapper->Shutdown();
  // The echo peer's exit status is not part of this test, so it is killed whatever it is doing and
  // then reaped.
  kill(child_process.pid, SIGKILL);
  waitpid(child_process.pid, nullptr, 0);
  close(child_process.to_child);
  close(child_process.from_child);
}

// The echoing peer of the test above: every message back, until killed.
TEST(P2PPeerChild, Echo) {
  if (!std::getenv("VQ_P2P_ECHO")) GTEST_SKIP() << "only as the peer process of P2PPeerStall";
  // The copy must be made first: dup2 then points descriptor 1 at standard error, and
  // candidates_out is what still leads to the parent.
  int candidates_out = dup(1);
  dup2(2, 1);
  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* s = MakeSocket(peer_setup{});
  s->SetTimeout(20000);
  CandidatePipe pipe_end(0, candidates_out, false);
  ASSERT_TRUE(PumpUntil([&] {
    pipe_end.Exchange(notify, s);
    return Connected(s);
  }));
  // The 300 second guard outlasts the parent's 12 seconds of running, 8 of stall and up to 60 of
  // waiting for echoes.
  PumpUntil([&] {
    while (s->HasPacket()) {
      const std::string m = "echo: " + ReadText(s);
      s->Send(m.data(), uint32_t(m.size()), true, false);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return s->IsClosed();
  }, 300);
  std::exit(0);
}

// The peer's side, run only inside the process the test above starts.
TEST(P2PPeerChild, Peer) {
  if (!std::getenv("VQ_P2P_PEER")) GTEST_SKIP() << "only as the peer process of P2PPeerProcess";
  peer_setup setup;
  // The parent passes all of these variables in both modes, so getenv does not return null here;
  // in direct mode they are simply not used.
  setup.relay = std::atoi(std::getenv("VQ_P2P_RELAY")) != 0;
  setup.turn_port = std::atoi(std::getenv("VQ_P2P_TURN_PORT"));
  setup.user = std::getenv("VQ_P2P_TURN_USER");
  setup.password = std::getenv("VQ_P2P_TURN_PASSWORD");
  // Our standard output is the pipe: gtest's own lines must not go there.
  int candidates_out = dup(1);
  dup2(2, 1);
  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* s = MakeSocket(setup);
  CandidatePipe pipe_end(0, candidates_out, setup.relay);
  ASSERT_TRUE(PumpUntil([&] {
    pipe_end.Exchange(notify, s);
    return Connected(s);
  }));
  ASSERT_TRUE(PumpUntil([&] { return s->HasPacket(); }));
  std::string got = "echo: " + ReadText(s);
  s->Send(got.data(), uint32_t(got.size()), true, true);
  s->Send("datagram", 8, false, true);
  // Stays alive until the parent destroys its socket; leaving earlier would cut off the replies
  // just sent.
  ASSERT_TRUE(PumpUntil([&] { return s->IsClosed(); }));
  EXPECT_EQ(s->GetCloseReason(), P2P_CLOSE_REMOTE);
  g_pJingleWrapper->DestroySocket(s, false);
  g_pJingleWrapper->Shutdown();
  // Turns a failed EXPECT into the non-zero exit status that the parent checks. A failed ASSERT
  // returns from the test before this line.
  if (::testing::Test::HasFailure()) std::exit(1);
}

}  // namespace
